// The Exif summary of an image set: the state table from hand-made records,
// then real photographs read by our Exif reader, with the state that
// exiftool's make, model and focal length values predict.
#include "app/camera/exif_summary.h"
#include "platform/imgcore/exif_info.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

namespace {

// One hand-made image identity, copied into an ExifInfo before it is added to a summary.
struct Shot {
    const char* make;  // null: no Exif identity
    const char* model;
    float focal;
};

// The cases fix what each state means. State 0 is when no image has both a make and a model, and 1
// is more than one make and model pair. States 2 and 3 are one pair with some images lacking Exif,
// at several focal lengths or one. States 4 and 5 are every image with Exif, at several focal
// lengths or one. Once a focal length differs the set stays at 4, even if a later image returns to
// the first value.
TEST(ExifSummaryTest, StatesOfHandMadeSets)
{
    const Shot none{nullptr, nullptr, 0};
    const Shot a5{"Canon", "EOS", 5}, a7{"Canon", "EOS", 7}, b5{"Nikon", "D70", 5};
    const Shot makeOnly{"Canon", nullptr, 5};
    struct Case {
        const char* label;
        std::vector<Shot> shots;
        int state;
    };
    const std::vector<Case> cases = {
        {"empty", {}, 0},
        {"all without Exif", {none, none}, 0},
        {"make without model counts as none", {makeOnly, none}, 0},
        {"several models", {a5, b5}, 1},
        {"one model, some without, focal lengths differ", {a5, a7, none}, 2},
        {"one with and one without", {a5, none}, 3},
        {"the first Exif image after one without", {none, a7}, 3},
        {"all with Exif, focal lengths differ", {a5, a5, a7}, 4},
        {"all with Exif, one focal length", {a5, a5, a5}, 5},
        {"back to the first focal length still differs", {a5, a7, a5}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ExifSummary summary;
        int withIdentity = 0;
        for (const Shot& shot : c.shots) {
            ExifInfo exif;
            if (shot.make) exif.SetMake(shot.make);
            if (shot.model) exif.SetModel(shot.model);
            exif.m_focalLength = shot.focal;
            // Add is handed null for a shot without a make and answers true only when both make
            // and model are set, so a make alone counts as no Exif.
            const bool counted = summary.Add(shot.make ? &exif : nullptr);
            EXPECT_EQ(counted, shot.make && shot.model);
            withIdentity += counted;
        }
        EXPECT_EQ(summary.GetState(), c.state);
        EXPECT_EQ(summary.state, c.state);
        EXPECT_EQ(summary.imageCount, static_cast<int>(c.shots.size()));
        EXPECT_EQ(summary.noExifCount, static_cast<int>(c.shots.size()) - withIdentity);
    }
}

// Pairs are keyed as make:model and numbered from 1 in the order they first appear, with a
// repeated pair keeping its number. The focal range spans every add, lastFocal is the latest, and
// sameFocal is 0 once 18 and 50 differ.
TEST(ExifSummaryTest, IdsAndFocalRange)
{
    ExifSummary summary;
    for (const Shot& shot : {Shot{"Nikon", "D70", 18}, Shot{"Canon", "EOS", 50}, Shot{"Nikon", "D70", 35}}) {
        ExifInfo exif;
        exif.SetMake(shot.make);
        exif.SetModel(shot.model);
        exif.m_focalLength = shot.focal;
        summary.Add(&exif);
    }
    EXPECT_EQ(summary.modelCount, 2);
    EXPECT_EQ(summary.modelIds.at("Nikon:D70"), 1);
    EXPECT_EQ(summary.modelIds.at("Canon:EOS"), 2);
    EXPECT_EQ(summary.minFocal, 18.0f);
    EXPECT_EQ(summary.maxFocal, 50.0f);
    EXPECT_EQ(summary.lastFocal, 35.0f);
    EXPECT_EQ(summary.sameFocal, 0);
}

// ---- Real photographs -------------------------------------------------------

struct ToolValues {
    std::string make, model;  // empty when exiftool names none
    // -1 marks a file for which exiftool gave no focal length.
    double focal = -1;
};

// exiftool -T -n prints one tab-separated line per file, "-" for a missing tag.
std::vector<ToolValues> ExiftoolValues(const std::vector<std::string>& files)
{
    std::string command = "exiftool -T -n -Make -Model -FocalLength";
    // Each file name is wrapped in single quotes so a blank in a path stays inside one shell
    // argument.
    for (const std::string& f : files) command += " '" + f + "'";
    const testkit::CommandResult result = testkit::Run(command);
    EXPECT_EQ(result.status, 0) << result.output;
    std::vector<ToolValues> values;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream cells(line);
        std::string cell;
        while (std::getline(cells, cell, '\t')) fields.push_back(cell == "-" ? std::string() : cell);
        // Resizing to three gives a short line empty cells, so a line such as "A\tB" still yields
        // a make, a model and a focal length of -1.
        fields.resize(3);
        values.push_back({fields[0], fields[1], fields[2].empty() ? -1.0 : std::atof(fields[2].c_str())});
    }
    return values;
}

// The state the Exif data of the set calls for, from exiftool's values.
int PredictedState(const std::vector<ToolValues>& values)
{
    // Works out the state from exiftool's values alone, following the rules the hand-made cases
    // fix. A file counts toward a model only with both make and model, and its focal length, -1
    // when missing, joins the set of distinct values.
    std::set<std::string> models;
    std::set<double> focals;
    int without = 0;
    for (const ToolValues& v : values) {
        if (v.make.empty() || v.model.empty()) {
            ++without;
            continue;
        }
        models.insert(v.make + ":" + v.model);
        focals.insert(v.focal);
    }
    if (models.empty()) return 0;
    if (models.size() > 1) return 1;
    const bool oneFocal = focals.size() == 1;
    if (without > 0) return oneFocal ? 3 : 2;
    return oneFocal ? 5 : 4;
}

std::vector<std::string> Photos(const std::string& folder)
{
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(testkit::TestData(folder)))
        files.push_back(entry.path().string());
    // Directory order is unspecified, so sorting keeps the file order the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

// Each real set is read both by exiftool and by ExtractExif::Run. Make and model must match
// exactly, and the focal length must match within 1e-3 where exiftool has one. The summary's state
// must equal both the state predicted from exiftool's values and the state the set is known to
// have.
TEST(ExifSummaryTest, RealPhotographsGiveTheStateExiftoolPredicts)
{
    SKIP_WITHOUT_TESTDATA();
    ASSERT_TRUE(testkit::RequireTool("exiftool"));
    const std::vector<std::string> durlach = Photos("huginsample-durlach/half");
    ASSERT_EQ(durlach.size(), 25u);
    const std::vector<std::string> nikon = Photos("skimage-tutorials-pano");
    ASSERT_FALSE(nikon.empty());
    const std::string noExif = testkit::TestData("pannellum/examplepano.jpg").string();
    struct Case {
        const char* label;
        std::vector<std::string> files;
        int state;  // what the sets are known to be, beside exiftool's prediction
    };
    // Adding one file without Exif to the first set moves it from 5 to 3, and adding a photograph
    // from the second folder makes two models and state 1.
    std::vector<std::string> mixed = durlach;
    mixed.push_back(noExif);
    std::vector<std::string> twoCameras = durlach;
    twoCameras.push_back(nikon.front());
    const std::vector<Case> cases = {
        {"Durlach alone", durlach, 5},
        {"Durlach and a photograph without Exif", mixed, 3},
        {"Durlach and a Nikon photograph", twoCameras, 1},
        {"Nikon at two focal lengths", nikon, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<ToolValues> tool = ExiftoolValues(c.files);
        ASSERT_EQ(tool.size(), c.files.size());
        ExifSummary summary;
        for (size_t i = 0; i < c.files.size(); ++i) {
            ExifInfo exif;
            ExtractExif::Run(c.files[i].c_str(), exif);
            EXPECT_STREQ(exif.GetMake() ? exif.GetMake() : "", tool[i].make.c_str()) << c.files[i];
            EXPECT_STREQ(exif.GetModel() ? exif.GetModel() : "", tool[i].model.c_str()) << c.files[i];
            if (tool[i].focal >= 0) {
                EXPECT_NEAR(exif.m_focalLength, tool[i].focal, 1e-3) << c.files[i];
            }
            summary.Add(&exif);
        }
        EXPECT_EQ(summary.GetState(), PredictedState(tool));
        EXPECT_EQ(summary.state, c.state);
    }
}

}  // namespace
