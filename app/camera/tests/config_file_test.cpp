// The settings file "fendrake.cfg": what the manager reads from it at start,
// which file it reads and writes, what it writes back at exit, the camera
// file it names, and the focal values the manager derives.
#include "app/manager/super_manager.h"
#include "app/camera/app_config.h"
#include "app/camera/cam_info.h"
#include "app/camera/cam_info_file.h"
#include "app/matching/tests/matching_test_helpers.h"
#include "app/tests/app_test_fixture.h"
#include "platform/win/services/file_system.h"
#include "core/logger.h"
#include "testkit/testkit.h"

#include <functional>

namespace {

namespace fs = std::filesystem;

using matching_test::ReadAll;
using matching_test::WriteAll;

// Lower and Upper name the same settings file with its first letter in different case, so the
// tests can see which of the two the manager reads and writes.
class ConfigFileTest : public AppTest {
protected:
    std::string ConfigDir() const { return Home().file("appdata") + "/Quorvane/config"; }
    std::string Lower() const { return ConfigDir() + "/fendrake.cfg"; }
    std::string Upper() const { return ConfigDir() + "/Fendrake.cfg"; }
    // The manager reads the settings file while it is built and writes it back, when modified, as
    // it is destroyed. That is why the tests end a scope or reset the pointer to trigger the
    // write. SetSuperManager registers it before the test makes any call.
    std::unique_ptr<SuperManager> MakeManager()
    {
        auto manager = std::make_unique<SuperManager>();
        SetSuperManager(manager.get());
        return manager;
    }
    void WriteCamFile(const std::string& name, const std::string& text)
    {
        // Camera files go into CamInfoFolder, turned into a POSIX path for WriteAll, so a settings
        // line can name them by file name alone.
        WriteAll(win::ToPosixPath(CamInfoFolder()) + "/" + name, text);
    }
};

// Each case writes one settings text, builds a manager and checks every value read against the
// defaults kept otherwise: no camera file, camera type 1, focal length 35 with mode 0, autoBalance
// 1, blend width 20, blend method 1 and hint 1.
TEST_F(ConfigFileTest, LinesAreReadByTheirRules)
{
    struct Case {
        const char* label;
        std::string text;
        const char* camInfoFile;
        int cameraType;
        float focal;
        int focalMode;
        int autoBalance;
        int blendWidth;
        int blendMethod;
        int hint;
    };
    // A path of over 600 characters holding a blank checks that the camera file name is cut
    // neither at a length nor at a blank.
    const std::string longPath = "/photos/" + std::string(600, 'p') + " calibrated.camInfo";
    // A Focal value is kept only from 3 to 150, and any Focal line with values sets the mode to 3.
    // A Blend width is kept only from 0 to 50, while its y or n still applies. A camera type
    // starting with d gives 0 and any other gives 1. Up to two blanks after the CamInfoFile key
    // are skipped. The later of two equal keys wins. Keys match with their letter case, and lines
    // starting with // and unknown keys are skipped.
    const Case cases[] = {
        {"only the focal line", "[Focal] 28.5 2\n", nullptr, 1, 28.5f, 3, 1, 20, 1, 1},
        {"camera file after two blanks", "[CamInfoFile]  my cam.camInfo\n", "my cam.camInfo", 1, 35, 0, 1, 20, 1, 1},
        {"camera file after three blanks", "[CamInfoFile]   my cam.camInfo\n", " my cam.camInfo", 1, 35, 0, 1, 20, 1,
         1},
        {"a long camera path", "[CamInfoFile] " + longPath + "\n[Focal] 50 1\n", longPath.c_str(), 1, 50, 3, 1, 20,
         1, 1},
        {"camera type not d", "[CameraType] x\n", nullptr, 1, 35, 0, 1, 20, 1, 1},
        {"camera type d", "[CameraType] digital\n", nullptr, 0, 35, 0, 1, 20, 1, 1},
        {"a repeated key takes the later line", "[Blend] y 10\n[Blend] n 30\n[BlendMethod] 0\n", nullptr, 1, 35, 0, 0,
         30, 0, 1},
        {"keys without values", "[Blend] \n[Blend]\n[BlendMethod] \n[Focal] \n[ScrSaverHint]  \n[CamInfoFile] \n",
         nullptr, 1, 35, 0, 1, 20, 1, 1},
        {"out of range keeps the values", "[Focal] 0 2\n[Blend] n 51\n", nullptr, 1, 35, 3, 0, 20, 1, 1},
        {"too long and negative", "[Focal] 150.5 0\n[Blend] y -1\n", nullptr, 1, 35, 3, 1, 20, 1, 1},
        {"range ends", "[Focal] 3 0\n[Blend] y 0\n", nullptr, 1, 3, 3, 1, 0, 1, 1},
        {"hint and leading blanks", "   [ScrSaverHint] n 1\n  [Focal] 150 1\n", nullptr, 1, 150, 3, 1, 20, 1, 0},
        {"letter case, comments and unknown keys", "[focal] 50 0\n// [Focal] 50 0\n[Other] 1\n\n", nullptr, 1, 35, 0,
         1, 20, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteAll(Lower(), c.text);
        auto manager = MakeManager();
        const AppConfig& config = *manager->GetConfig();
        EXPECT_STREQ(config.GetCamInfoFile(), c.camInfoFile);
        EXPECT_EQ(config.cameraType, c.cameraType);
        EXPECT_EQ(config.focalLength, c.focal);
        EXPECT_EQ(config.focalMode, c.focalMode);
        EXPECT_EQ(config.autoBalance, c.autoBalance);
        EXPECT_EQ(config.blendWidth, c.blendWidth);
        EXPECT_EQ(config.blendMethod, c.blendMethod);
        EXPECT_EQ(config.screenSaverHint, c.hint);
        EXPECT_FALSE(config.IsModified());
        // The live settings follow the record.
        EXPECT_EQ(manager->GetStitchSettings()->focalLength, c.focal);
        EXPECT_EQ(manager->GetBlendSettings()->autoBalance, c.autoBalance);
        EXPECT_EQ(manager->GetBlendSettings()->blendWidth, c.blendWidth);
        // Blend method 0 turns IsElasticBlend on and the default 1 leaves it off.
        EXPECT_EQ(manager->IsElasticBlend(), c.blendMethod == 0);
        manager.reset();
        EXPECT_EQ(ReadAll(Lower()), c.text);  // not modified: not rewritten
    }
}

// The comment and the unknown key that were read in are dropped. The lines come back in a fixed
// order, with CamInfoFile only when a camera file is named. The Focal value is written with six
// decimals beside its mode, so 28.5 read with mode 2 returns as 28.500000 3.
TEST_F(ConfigFileTest, AChangedRecordIsWrittenAsTheSixKindsOfLines)
{
    const std::string longPath = "/photos/" + std::string(600, 'q') + ".camInfo";
    WriteAll(Lower(), "// my settings\n[CameraType] d\n[Focal] 28.5 2\n[Unknown] 1\n[Blend] n 33\n");
    {
        auto manager = MakeManager();
        AppConfig& config = *manager->GetConfig();
        // SetCamInfoFile answers true because the name changes from none, but it does not mark the
        // record modified, so SetModified is still needed for the write.
        ASSERT_TRUE(config.SetCamInfoFile(longPath.c_str()));
        config.screenSaverHint = 0;
        config.SetModified();
    }
    EXPECT_EQ(ReadAll(Lower()), "[CamInfoFile] " + longPath +
                                    "\n"
                                    "[CameraType] d\n"
                                    "[Focal] 28.500000 3\n"
                                    "[Blend] n 33\n"
                                    "[BlendMethod] 1\n"
                                    "[ScrSaverHint] n 1\n");
    {
        auto manager = MakeManager();
        EXPECT_STREQ(manager->GetConfig()->GetCamInfoFile(), longPath.c_str());
    }
    // Any camera type but one beginning with 'd' is written back as "f".
    WriteAll(Lower(), "[CameraType] x\n");
    {
        auto manager = MakeManager();
        manager->GetConfig()->SetModified();
    }
    // With no Focal, Blend or hint lines read, the written file carries the defaults, 35 with mode
    // 0, y 20, method 1 and y 1, and has no CamInfoFile line.
    EXPECT_EQ(ReadAll(Lower()), "[CameraType] f\n[Focal] 35.000000 0\n[Blend] y 20\n[BlendMethod] 1\n[ScrSaverHint] y 1\n");
    WriteAll(Lower(), "[CamInfoFile] " + longPath + "\n[ScrSaverHint] n 1\n");
    auto manager = MakeManager();
    EXPECT_EQ(manager->GetConfig()->screenSaverHint, 0);
    // The camera file does not exist: it is not used, and its name stays.
    EXPECT_FALSE(manager->GetCameraInfoFlag());
    EXPECT_EQ(manager->GetCamInfo(), nullptr);
}

// When only the capitalised file exists, it is read and later written in place. When both exist,
// the lower-case one wins and the other is left untouched. When neither exists, a Fendrake.cfg in
// the program folder is copied to the lower-case name at start and read from there. With no seed
// either, the defaults hold and no file appears until a change is written.
TEST_F(ConfigFileTest, TheFileReadIsTheFileWritten)
{
    const std::string seed = "[CameraType] f\n[Focal] 24.000000 0\n[Blend] y 15\n[BlendMethod] 1\n[ScrSaverHint] y 1\n";
    struct Case {
        const char* label;
        bool lower;
        bool upper;
        bool seed;
        int blendWidth;   // read at start
        bool lowerAfter;  // which files exist after a change was written
        bool upperAfter;
    };
    const Case cases[] = {
        {"only the capitalised file", false, true, false, 25, false, true},
        {"both: the lower-case one", true, true, false, 35, true, true},
        {"neither: seeded from the program folder", false, false, true, 15, true, false},
        {"neither and no seed: defaults, written on change", false, false, false, 20, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The config folder and the seed are removed first, so each case starts from only the
        // files it writes itself.
        fs::remove_all(ConfigDir());
        fs::remove(ProgramDir() + "/Fendrake.cfg");
        if (c.lower) WriteAll(Lower(), "[Blend] y 35\n");
        if (c.upper) WriteAll(Upper(), "[Blend] y 25\n");
        if (c.seed) WriteAll(ProgramDir() + "/Fendrake.cfg", seed);
        {
            auto manager = MakeManager();
            EXPECT_EQ(manager->GetConfig()->blendWidth, c.blendWidth);
            if (c.seed) {
                // The seed is copied unchanged at start, before any change, and its Focal 24
                // already reaches the stitch settings.
                EXPECT_EQ(ReadAll(Lower()), seed);
                EXPECT_EQ(manager->GetStitchSettings()->focalLength, 24.0f);
            }
            if (!c.seed && !c.lower && !c.upper) {
                EXPECT_FALSE(fs::exists(Lower()));
                EXPECT_EQ(manager->GetStitchSettings()->focalLength, 35.0f);
                EXPECT_EQ(manager->GetBlendSettings()->autoBalance, 1);
            }
            manager->GetConfig()->blendWidth = 44;
            manager->GetConfig()->SetModified();
        }
        EXPECT_EQ(fs::exists(Lower()), c.lowerAfter);
        EXPECT_EQ(fs::exists(Upper()), c.upperAfter);
        // The change lands in the lower-case file unless the capitalised one was the only file
        // present.
        const std::string written = ReadAll(c.lower || !c.upper ? Lower() : Upper());
        EXPECT_NE(written.find("[Blend] y 44\n"), std::string::npos) << written;
    }
}

TEST_F(ConfigFileTest, NothingIsWrittenWithoutAChange)
{
    { auto manager = MakeManager(); }
    EXPECT_FALSE(fs::exists(Lower()));
    EXPECT_FALSE(fs::exists(Upper()));
}

// When the file cannot be opened for writing, SaveConfigFile shows this message and leaves the
// record modified with its values kept.
TEST_F(ConfigFileTest, AFolderThatCannotBeWrittenIsReported)
{
    // A folder in the file's place cannot be opened for writing.
    fs::create_directories(Lower());
    auto manager = MakeManager();
    AppConfig& config = *manager->GetConfig();
    config.blendWidth = 12;
    config.SetModified();
    Prompter().ExpectMessageBox("Can not open file fendrake.cfg for saving config info.", IDOK);
    manager->SaveConfigFile();
    EXPECT_TRUE(config.IsModified());
    EXPECT_EQ(config.blendWidth, 12);
    // The flag is cleared by hand so the manager's destruction does not save again and raise a
    // second box that nothing expects.
    config.modified = 0;
}

// What cannot be a settings file is not read at all: the defaults stay, as
// for a file that cannot be opened, and nothing is read without end.
TEST_F(ConfigFileTest, WhatIsNoSettingsFileIsNotRead)
{
    // Valid lines come first in every broken file, so finding the defaults 20 and 35 afterwards
    // shows that a rejected file is not read in part.
    const std::string good = "[Blend] y 35\n[Focal] 50 0\n";
    struct Case {
        const char* label;
        std::function<void()> make;
    };
    // A link to /dev/zero never ends and a folder cannot be read as a file. The 5000-byte line and
    // the 100 KB file are rejected as well, although the text before them is valid.
    const Case cases[] = {
        {"an endless device", [&] { fs::create_symlink("/dev/zero", Lower()); }},
        {"a folder", [&] { fs::create_directories(Lower()); }},
        {"a line of 5000 bytes", [&] { WriteAll(Lower(), good + "[Comment] " + std::string(5000, 'x') + "\n"); }},
        {"a file of 100 KB", [&] { WriteAll(Lower(), good + std::string(100 * 1024, '\n')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(ConfigDir());
        fs::create_directories(ConfigDir());
        c.make();
        // The capture starts before the manager is built, so the error logged while loading is
        // caught.
        LogCapture log;
        auto manager = MakeManager();
        EXPECT_EQ(manager->GetConfig()->blendWidth, 20);
        EXPECT_EQ(manager->GetConfig()->focalLength, 35.0f);
        EXPECT_EQ(manager->GetBlendSettings()->blendWidth, 20);
        EXPECT_TRUE(log.contains("ERROR SuperManager::LoadConfigFile")) << log.text();
    }
}

// A write failing part-way keeps the settings file that was there.
TEST_F(ConfigFileTest, AFailedWriteKeepsTheOldFile)
{
    const std::string old = "[CameraType] d\n[Focal] 28.500000 3\n[Blend] n 33\n";
    WriteAll(Lower(), old);
    {
        auto manager = MakeManager();
        manager->GetConfig()->blendWidth = 44;
        manager->GetConfig()->SetModified();
        // While FailingWrite lives the save fails. Afterwards the old text is still in place and
        // the folder holds only fendrake.cfg, so no partly written file is left beside it.
        testkit::FailingWrite failing(1);
        manager->SaveConfigFile();
        EXPECT_EQ(ReadAll(Lower()), old);
        EXPECT_EQ(testkit::FolderNames(ConfigDir()), std::vector<std::string>{"fendrake.cfg"});
        // Clearing the flag stops the destructor from saving again once the failing write is gone,
        // which lets the last check show the old file survived.
        manager->GetConfig()->modified = 0;
    }
    EXPECT_EQ(ReadAll(Lower()), old);
}

// The camera file named in the settings sets the focal type and can replace the settings' focal
// length. An Exif focal length plus a focal length gives 4 and takes 24. A focal length alone
// gives 2 and takes 26. An Exif focal length alone gives 3 and keeps the settings' 28.5, and
// neither gives 0 and keeps 28.5.
TEST_F(ConfigFileTest, TheCameraFileSetsTheCorrectionAndTheFocalType)
{
    struct Case {
        const char* label;
        std::string camText;
        int focalType;
        float focal;
        bool distortion;
    };
    const Case cases[] = {
        {"calibrated with Exif", "[exifFocalLength] 4.3\n[focal length] 24.000000 mm\n[distortion] 0.1 0.2 0.3 0.4\n",
         4, 24.0f, true},
        {"calibrated without Exif", "[focal length] 26.000000 mm\n", 2, 26.0f, false},
        {"Exif only", "[exifFocalLength] 4.3\n[distortion] 0.1 0.2 0.3 0.4\n", 3, 28.5f, true},
        {"neither", "[Comment] nothing known\n", 0, 28.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteCamFile("cam one.camInfo", c.camText);
        WriteAll(Lower(), "[CamInfoFile] cam one.camInfo\n[Focal] 28.5 2\n");
        auto manager = MakeManager();
        EXPECT_TRUE(manager->GetCameraInfoFlag());
        EXPECT_STREQ(manager->GetCamInfoFileName(), "cam one.camInfo");
        ASSERT_NE(manager->GetCamInfo(), nullptr);
        EXPECT_STREQ(manager->GetCamInfo()->GetName(), "cam one.camInfo");
        EXPECT_EQ(manager->GetStitchSettings()->focalType, c.focalType);
        EXPECT_EQ(manager->GetStitchSettings()->focalLength, c.focal);
        // Once a camera file loads, a distortion record is returned whether or not the file held a
        // distortion line.
        DistortionRecord* record = manager->GetDistortionRecord(false);
        ASSERT_NE(record, nullptr);
        if (c.distortion) {
            EXPECT_FLOAT_EQ(record->a, 0.1f);
            EXPECT_FLOAT_EQ(record->d, 0.4f);
            EXPECT_FLOAT_EQ(record->exifFocalLength, 4.3f);
        } else {
            EXPECT_EQ(record->a, 0.0f);
            EXPECT_EQ(record->d, 1.0f);  // the identity it was created with
        }
    }
    // A camera file that no longer loads changes nothing and keeps its name.
    WriteAll(Lower(), "[CamInfoFile] gone.camInfo\n[Focal] 28.5 2\n");
    auto manager = MakeManager();
    EXPECT_FALSE(manager->GetCameraInfoFlag());
    EXPECT_EQ(manager->GetCamInfo(), nullptr);
    EXPECT_EQ(manager->GetCamInfoFileName(), nullptr);
    EXPECT_EQ(manager->GetDistortionRecord(false), nullptr);
    EXPECT_STREQ(manager->GetConfig()->GetCamInfoFile(), "gone.camInfo");
    // With no camera record loaded, the focal type is 3, as UpdateFocalType gives below for no
    // record.
    EXPECT_EQ(manager->GetStitchSettings()->focalType, 3);
}

// UpdateFocalType reads only the current camera record. No record gives 3. An Exif focal length
// above zero gives 4 with a focal length and 3 without. A zero or negative Exif focal length gives
// 2 with a focal length and 0 without.
TEST_F(ConfigFileTest, FocalTypeFollowsTheCameraRecord)
{
    struct Case {
        bool record;
        float exifFocal;
        float focal;
        int type;
    };
    const Case cases[] = {{false, 0, 0, 3}, {true, 4.3f, 24, 4}, {true, 4.3f, 0, 3}, {true, 0, 24, 2},
                          {true, -1, 24, 2}, {true, 0, 0, 0}};
    auto manager = MakeManager();
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.record << " " << c.exifFocal << " " << c.focal);
        std::unique_ptr<CamInfo> info;
        if (c.record) {
            info = std::make_unique<CamInfo>();
            info->exifFocalLength = c.exifFocal;
            if (c.focal != 0) info->SetFocalLength(c.focal);
        }
        manager->SetCamInfo(std::move(info));
        // The type is preset to -1 so each expected value has to come from UpdateFocalType. The
        // same manager is reused, and each SetCamInfo replaces the previous record.
        manager->GetStitchSettings()->focalType = -1;
        manager->UpdateFocalType();
        EXPECT_EQ(manager->GetStitchSettings()->focalType, c.type);
    }
}

// SetCamInfoFileName keeps its own copy, so changing the caller's string afterwards leaves it as
// it was. Passing its current value back still leaves the same name, and an empty string or null
// leaves no name.
TEST_F(ConfigFileTest, CamInfoFileNameKeepsACopy)
{
    auto manager = MakeManager();
    std::string name = "first.camInfo";
    manager->SetCamInfoFileName(name.c_str());
    name = "changed";
    EXPECT_STREQ(manager->GetCamInfoFileName(), "first.camInfo");
    manager->SetCamInfoFileName(manager->GetCamInfoFileName());
    EXPECT_STREQ(manager->GetCamInfoFileName(), "first.camInfo");
    manager->SetCamInfoFileName("");
    EXPECT_EQ(manager->GetCamInfoFileName(), nullptr);
    manager->SetCamInfoFileName("second.camInfo");
    manager->SetCamInfoFileName(nullptr);
    EXPECT_EQ(manager->GetCamInfoFileName(), nullptr);
}

// SetCamInfoFile answers whether the name changed: null to null and a name to the same name give
// false, while a new name or a name to null give true. None of these marks the record modified.
TEST_F(ConfigFileTest, AppConfigCamInfoFileAnswersWhetherItChanged)
{
    AppConfig config;
    EXPECT_FALSE(config.SetCamInfoFile(nullptr));
    EXPECT_TRUE(config.SetCamInfoFile("a.camInfo"));
    EXPECT_FALSE(config.SetCamInfoFile("a.camInfo"));
    EXPECT_TRUE(config.SetCamInfoFile("b.camInfo"));
    EXPECT_STREQ(config.GetCamInfoFile(), "b.camInfo");
    EXPECT_TRUE(config.SetCamInfoFile(nullptr));
    EXPECT_EQ(config.GetCamInfoFile(), nullptr);
    EXPECT_FALSE(config.IsModified());
    config.SetModified();
    EXPECT_TRUE(config.IsModified());
}

// ---- Equivalent focal length ------------------------------------------------

using EquivalentFocalTest = ConfigFileTest;
using matching_test::MakeMergedPair;

// GetEquivalentFocalLength scales the merged frame's focal length in pixels to 24 mm across the
// shorter side, so 1000 pixels on a 1200 by 800 frame gives 24 × 1000 / 800 = 30 mm. Without a
// usable frame, with a zero side, or with a focal length of zero or below, true falls back to the
// stitch settings' focal length and false gives 0.
TEST_F(EquivalentFocalTest, TheFirstMergedFrameGivesThe35mmFocalLength)
{
    struct Case {
        const char* label;
        int width;
        int height;
        float focalPixels;
        bool fromFrame;
    };
    const Case cases[] = {
        {"landscape", 1200, 800, 1000.0f, true},
        {"portrait", 600, 900, 750.0f, true},
        {"no image", 0, 0, 1000.0f, false},
        {"a zero side", 1200, 0, 1000.0f, false},
        {"no focal length", 1200, 800, 0.0f, false},
        {"negative focal length", 1200, 800, -10.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto manager = MakeManager();
        manager->GetStitchSettings()->focalLength = 31.0f;
        MakeMergedPair(*manager, c.width, c.height, c.focalPixels);
        const float shorter = static_cast<float>(std::min(c.width, c.height));
        if (c.fromFrame) {
            // 24 mm across the shorter side.
            EXPECT_FLOAT_EQ(manager->GetEquivalentFocalLength(true), 24.0f * c.focalPixels / shorter);
            EXPECT_FLOAT_EQ(manager->GetEquivalentFocalLength(false), 24.0f * c.focalPixels / shorter);
        } else {
            EXPECT_EQ(manager->GetEquivalentFocalLength(true), 31.0f);
            EXPECT_EQ(manager->GetEquivalentFocalLength(false), 0.0f);
        }
    }
    auto manager = MakeManager();
    manager->GetStitchSettings()->focalLength = 31.0f;
    EXPECT_EQ(manager->GetEquivalentFocalLength(true), 31.0f);  // no group
    manager->GetImageGroup(true)->AppendImageFrame(new ImageFrame);
    EXPECT_EQ(manager->GetEquivalentFocalLength(false), 0.0f);  // no merged frame
}

}  // namespace
