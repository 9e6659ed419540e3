// Photographs read ahead of their loads: handed to the first load of their
// file with the pixels the load would read, once; never when the file changed
// after the reading; a photograph the reading has not begun is left to the
// load; a photograph the reading prepared goes only to a load that asks for
// that preparation; and the application's loader takes them.
#include "app/manager/image_loaders.h"
#include "app/manager/photo_read_ahead.h"
#include "imaging/image.h"
#include "imaging/ref_count.h"
#include "testkit/testkit.h"
#include "worldmap/image_file.h"
#include "worldmap/world_map.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The photograph as the file front door reads it, without reading ahead.
RefPtr<Image> ReadDirectly(const std::string& path)
{
    Image* image = nullptr;
    WorldMap* map = nullptr;
    EXPECT_EQ(LoadImageWMap(path.c_str(), &image, &map, true), 1) << path;
    if (map) map->Release();
    return RefPtr<Image>::adopt(image);
}

// Whether the reading comes to rest (waits for room, or has ended) within
// 60 s: a hang guard, not a measure.
bool ReadingSettles()
{
    for (int waited = 0; !readahead::AtRest() && waited < 60000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return readahead::AtRest();
}

class ReadAheadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SKIP_WITHOUT_TESTDATA();
        const std::filesystem::path source = testkit::TestData("huginsample-durlach/half");
        for (const char* name : {"P1060369.JPG", "P1060370.JPG", "P1060371.JPG"}) {
            m_paths.push_back(m_folder.file(name));
            std::filesystem::copy_file(source / name, m_paths.back());
        }
    }
    void TearDown() override { readahead::Stop(); }

    testkit::TempDir m_folder;
    std::vector<std::string> m_paths;
};

TEST_F(ReadAheadTest, APhotographIsHandedOverOnceWithThePixelsOfItsFile)
{
    readahead::Start(m_paths);
    for (const std::string& path : m_paths) {
        RefPtr<Image> ahead = RefPtr<Image>::adopt(readahead::Take(path));
        ASSERT_TRUE(ahead) << path;
        EXPECT_TRUE(testkit::SamePixels(*ahead, *ReadDirectly(path))) << path;
        EXPECT_EQ(readahead::Take(path), nullptr) << "handed over twice: " << path;
    }
    EXPECT_EQ(readahead::Take(m_folder.file("never-listed.jpg")), nullptr);
}

// A file written again after it was read gives nothing: the load reads the
// new file.
TEST_F(ReadAheadTest, AFileChangedAfterTheReadingIsReadAgainByTheLoad)
{
    readahead::Start({m_paths[0]});
    for (int waited = 0; readahead::HeldBytes() == 0 && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(readahead::HeldBytes(), 0u) << "the photograph was never read";
    std::filesystem::remove(m_paths[0]);
    std::filesystem::copy_file(m_paths[1], m_paths[0]);
    EXPECT_EQ(readahead::Take(m_paths[0]), nullptr);
    EXPECT_EQ(readahead::HeldBytes(), 0u);
    Image* loaded = nullptr;
    ASSERT_EQ(LoadImage(m_paths[0].c_str(), &loaded), 1);
    RefPtr<Image> held = RefPtr<Image>::adopt(loaded);
    EXPECT_TRUE(testkit::SamePixels(*held, *ReadDirectly(m_paths[1])));
}

// The reading goes on only while it holds less than its budget: with room
// for one photograph, it reads the first and then waits, holding it, and
// begins the second only once the first is taken; a load of the second
// meanwhile reads the file itself, and the reading then passes it by. What
// the reading holds is seen by its step, which notes the bytes held each
// time it runs, and once the reading is at rest (it waits, or has ended).
TEST_F(ReadAheadTest, APhotographNotBegunIsLeftToTheLoad)
{
    std::mutex lock;
    std::vector<size_t> heldAtStep;  // the bytes held as each photograph was prepared
    const auto note = [&](Image*) {
        const size_t held = readahead::HeldBytes();
        std::lock_guard<std::mutex> guard(lock);
        heldAtStep.push_back(held);
        return true;
    };
    constexpr int kTag = 5;
    readahead::Start(m_paths, 1, {kTag, note});
    for (int waited = 0; readahead::HeldBytes() == 0 && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(readahead::HeldBytes(), 0u) << "the first photograph was never read";
    ASSERT_TRUE(ReadingSettles()) << "the reading neither waits nor ends";
    const size_t held = readahead::HeldBytes();
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(heldAtStep.size(), 1u) << "the reading went on past its budget: it read " << heldAtStep.size()
                                         << " photographs with room for one, and holds " << held << " bytes";
    }

    RefPtr<Image> second = RefPtr<Image>::adopt(readahead::Take(m_paths[1], kTag));
    EXPECT_FALSE(second) << "the second photograph was read with the first held";
    RefPtr<Image> first = RefPtr<Image>::adopt(readahead::Take(m_paths[0], kTag));
    ASSERT_TRUE(first);
    EXPECT_EQ(held, static_cast<size_t>(first->GetRowByte()) * static_cast<size_t>(first->GetHeight()))
        << "the reading held more than the first photograph";
    RefPtr<Image> third = RefPtr<Image>::adopt(readahead::Take(m_paths[2], kTag));
    ASSERT_TRUE(third) << "the reading stopped at the photograph left to the load";
    EXPECT_TRUE(testkit::SamePixels(*third, *ReadDirectly(m_paths[2])));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(heldAtStep, (std::vector<size_t>{0, 0})) << "a photograph was begun while another was held";
}

// The reading's step (here: the pixels inverted) runs on every photograph;
// a load asking for the photograph as read gets nothing and leaves it to the
// load asking for the step's tag. A step that fails drops the photograph:
// its load reads the file.
TEST_F(ReadAheadTest, APreparedPhotographGoesOnlyToALoadAskingForItsPreparation)
{
    const auto invert = [](Image* image) {
        for (int y = 0; y < image->GetHeight(); ++y) {
            unsigned char* row = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
            for (int x = 0; x < image->GetWidth() * image->GetChannels(); ++x)
                row[x] = static_cast<unsigned char>(255 - row[x]);
        }
        return true;
    };
    readahead::Start(m_paths, readahead::kDefaultBudgetBytes, {7, invert});
    EXPECT_EQ(readahead::Take(m_paths[0]), nullptr);
    EXPECT_EQ(readahead::Take(m_paths[0], 3), nullptr);
    RefPtr<Image> prepared = RefPtr<Image>::adopt(readahead::Take(m_paths[0], 7));
    ASSERT_TRUE(prepared) << "the load asking for the other tags took it away";
    RefPtr<Image> expected = ReadDirectly(m_paths[0]);
    ASSERT_TRUE(invert(expected.get()));
    EXPECT_TRUE(testkit::SamePixels(*prepared, *expected));

    readahead::Start({m_paths[1]}, readahead::kDefaultBudgetBytes, {7, [](Image*) { return false; }});
    EXPECT_EQ(readahead::Take(m_paths[1], 7), nullptr);
    EXPECT_EQ(readahead::HeldBytes(), 0u);
}

// Which reading runs: the photographs and the preparation it was started
// with, until it is stopped.
TEST_F(ReadAheadTest, AReadingKnowsWhatItReads)
{
    readahead::Start(m_paths, readahead::kDefaultBudgetBytes, {3, [](Image*) { return true; }});
    EXPECT_TRUE(readahead::Reads(m_paths, 3));
    EXPECT_FALSE(readahead::Reads(m_paths, 0));
    EXPECT_FALSE(readahead::Reads({m_paths[0], m_paths[1]}, 3));
    readahead::Stop();
    EXPECT_FALSE(readahead::Reads(m_paths, 3));
    readahead::Start(m_paths);
    EXPECT_TRUE(readahead::Reads(m_paths, 0));
}

// The application's loader takes a photograph read ahead.
TEST_F(ReadAheadTest, TheLoaderTakesWhatWasReadAhead)
{
    readahead::Start({m_paths[2]});
    for (int waited = 0; readahead::HeldBytes() == 0 && waited < 10000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_GT(readahead::HeldBytes(), 0u) << "the photograph was never read";
    Image* loaded = nullptr;
    ASSERT_EQ(LoadImage(m_paths[2].c_str(), &loaded), 1);
    RefPtr<Image> held = RefPtr<Image>::adopt(loaded);
    EXPECT_EQ(readahead::HeldBytes(), 0u) << "the load read the file instead";
    EXPECT_TRUE(testkit::SamePixels(*held, *ReadDirectly(m_paths[2])));
}

}  // namespace
