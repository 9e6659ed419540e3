// The camera-information record on its own: its kind, the correction it
// hands out, the stitch panel's summary text and the update check.
#include "app/camera/cam_info.h"
#include "app/tests/app_test_fixture.h"
#include "platform/imgcore/exif_info.h"
#include "platform/utilkit/fl2_apperture.h"

#include <cmath>
#include <cstring>

namespace {

class CamInfoTest : public AppTest {};

// Each case sets the calibration method, the Exif make, a focal length and the two correction
// flags, then checks the kind ComputeKind derives. For example, calMethod 2 with no make, a focal
// length and both corrections gives 2, while the same method with a make and a focal length gives
// 5, and either correction alone with nothing else gives 1.
TEST_F(CamInfoTest, KindFollowsTheCalibrationAndTheExifIdentity)
{
    struct Case {
        int calMethod;
        const char* make;
        bool focal;
        bool distortion;
        bool colour;
        int kind;
    };
    const Case cases[] = {
        {0, nullptr, false, false, false, 0}, {0, nullptr, false, true, false, 1}, {0, nullptr, false, false, true, 1},
        {2, nullptr, true, true, true, 2},    {0, "Canon", true, false, false, 2}, {1, "Canon", false, true, true, 3},
        {2, "Canon", true, false, false, 5},  {1, "", true, false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.calMethod << " " << (c.make ? c.make : "-") << " " << c.focal << " "
                                          << c.distortion << " " << c.colour);
        CamInfo info;
        // The kind is preset to 4, which no case expects, so every checked value has to come from
        // ComputeKind and not from what the record held before.
        info.kind = 4;
        info.calMethod = c.calMethod;
        info.SetExifMake(c.make);
        // SetFocalLength is only called for cases marked focal, so the other cases leave the
        // record's focal length as constructed.
        if (c.focal) info.SetFocalLength(24.0f);
        info.hasDistortion = c.distortion;
        info.hasColorRegistration = c.colour;
        info.ComputeKind();
        EXPECT_EQ(info.kind, c.kind);
    }
}

// SetCorrection copies the distortion terms, the colour registration or both from the source
// according to its two flags. GetCorrectionParams then writes back only the parts the record
// holds, and returns true when it holds at least one.
TEST_F(CamInfoTest, CorrectionParamsWriteOnlyWhatTheRecordHolds)
{
    DistortionRecord source;
    source.a = 0.1f;
    source.b = 0.2f;
    source.c = 0.3f;
    source.d = 0.4f;
    source.exifFocalLength = 99.0f;  // not taken by SetCorrection
    // The six registration values run from 1 to 6, so the fourth is 4, which the check on
    // GetColorRegistration3 relies on.
    for (int i = 0; i < 6; ++i) source.colourRegistration[i] = 1.0f + static_cast<float>(i);
    struct Case {
        bool distortion;
        bool colour;
        bool result;
    };
    for (const Case& c : {Case{false, false, false}, Case{true, false, true}, Case{false, true, true},
                          Case{true, true, true}}) {
        SCOPED_TRACE(::testing::Message() << c.distortion << c.colour);
        CamInfo info;
        info.exifFocalLength = 4.3f;
        info.SetCorrection(&source, c.distortion, c.colour);
        EXPECT_EQ(info.GetDistortion() != nullptr, c.distortion);
        EXPECT_EQ(info.GetColorRegistration() != nullptr, c.colour);
        if (c.colour) {
            // GetColorRegistration3 points three floats past the start of the held registration,
            // so its first value is the source's fourth.
            EXPECT_EQ(info.GetColorRegistration3(), info.GetColorRegistration() + 3);
            EXPECT_EQ(info.GetColorRegistration3()[0], 4.0f);
        }
        DistortionRecord out;
        // -7 is a value neither the source nor the record holds, so a field that
        // GetCorrectionParams leaves alone still reads -7 afterwards. With distortion only, a to d
        // and the focal length change while both registration ends stay -7.
        const float sentinel = -7.0f;
        out.a = out.b = out.c = out.d = out.exifFocalLength = sentinel;
        for (float& v : out.colourRegistration) v = sentinel;
        EXPECT_EQ(info.GetCorrectionParams(&out), c.result);
        EXPECT_EQ(out.a, c.distortion ? 0.1f : sentinel);
        EXPECT_EQ(out.d, c.distortion ? 0.4f : sentinel);
        // The focal length handed out is the record's own 4.3, not the source's 99, and it is
        // written only together with the distortion terms.
        EXPECT_EQ(out.exifFocalLength, c.distortion ? 4.3f : sentinel);
        EXPECT_EQ(out.colourRegistration[0], c.colour ? 1.0f : sentinel);
        EXPECT_EQ(out.colourRegistration[5], c.colour ? 6.0f : sentinel);
    }
}

TEST_F(CamInfoTest, TheApertureAngleIsThePortraitAngleOfTheFocalLength)
{
    CamInfo info;
    info.SetFocalLength(24.0f);
    EXPECT_EQ(info.hasFocalLength, 1);
    EXPECT_EQ(info.GetApertureAngle(), FL2Apperture::FL2ApperturePortrait_35mm(24.0f));
    // 24 mm short side at 24 mm: 2 atan(0.5) radians.
    EXPECT_NEAR(info.GetApertureAngle(), 2.0 * std::atan(0.5), 1e-5);
}

// GetSummaryText first writes the name, cut at its first blank or its extension and capped at
// twelve characters, followed by a colon line. When an Exif make is set, the make follows on one
// line, with the model and external lens run together on the next. Then comes a line for each
// correction held. A null name gives an empty string even when a make and a correction are set.
// With size 12 the text stops after 11 characters, the seven of the name line plus four of the
// make, leaving room for the terminator.
TEST_F(CamInfoTest, SummaryTextCutsTheNameAndListsTheCorrection)
{
    struct Case {
        const char* name;
        const char* make;
        const char* model;
        const char* lens;
        bool distortion;
        bool colour;
        size_t size;
        const char* text;
    };
    const Case cases[] = {
        {"Canon1 lens 50mm.camInfo", nullptr, nullptr, nullptr, false, false, 64, "Canon1:\n"},
        {"Nikon.camInfo", nullptr, nullptr, nullptr, true, false, 64, "Nikon:\nDistortion\n"},
        {"ABCDEFGHIJKLM.camInfo", nullptr, nullptr, nullptr, false, true, 64, "ABCDEFGHIJKL:\nAberration\n"},
        {"ABCDEFGHIJKLMNOPQ", nullptr, nullptr, nullptr, false, false, 64, "ABCDEFGHIJKL:\n"},
        {"ab.cd efgh", nullptr, nullptr, nullptr, false, false, 64, "ab.cd:\n"},
        {"Kodak.camInfo", "Kodak", nullptr, nullptr, true, true, 64, "Kodak:\nKodak\n\nDistortion\nAberration\n"},
        {"Pana.camInfo", "Panasonic", "DMC-TZ41", "Raynox", false, false, 64, "Pana:\nPanasonic\nDMC-TZ41Raynox\n"},
        {"Nikon.camInfo", "NIKON CORPORATION", "NIKON D7000", nullptr, true, false, 12, "Nikon:\nNIKO"},
        {nullptr, "Kodak", nullptr, nullptr, true, false, 64, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(none)");
        CamInfo info;
        info.SetName(c.name);
        info.SetExifMake(c.make);
        info.SetExifModel(c.model);
        if (c.lens) info.SetExternalLens(c.lens);
        info.hasDistortion = c.distortion;
        info.hasColorRegistration = c.colour;
        char buffer[80];
        // Filling with '#' leaves no terminator in the buffer, so the string check only passes if
        // GetSummaryText wrote one itself.
        std::memset(buffer, '#', sizeof buffer);
        info.GetSummaryText(buffer, c.size);
        EXPECT_STREQ(buffer, c.text);
        EXPECT_EQ(buffer[c.size], '#');  // nothing written past the size given
    }
}

// CheckUpdateAllowed compares the record with the calibrating image's Exif data and lens flag.
// Exif on one side only, a different make, model or focal length, or an external lens on one side
// only each refuse the update with a message box. Matching identity and lens, or neither side
// having Exif or a lens, allow it.
TEST_F(CamInfoTest, UpdateCheckRefusesWithItsMessages)
{
    struct Side {
        const char* make;
        const char* model;
        float focal;
        bool lens;
    };
    struct Case {
        Side record;
        Side image;  // make null: the image has no Exif identity
        const char* message;  // null: allowed
    };
    // A null record model appears as empty parentheses, and the image's model text is printed as
    // given even when it holds "%s". Focal lengths are printed with six decimals, so 18 appears as
    // 18.000000.
    const Case cases[] = {
        {{nullptr, nullptr, 0, false}, {"Canon", "EOS", 18, false},
         "Cannot update camera info file: it does not contain exif info while the calibrating image does!"},
        {{nullptr, nullptr, 0, false}, {nullptr, nullptr, 0, false}, nullptr},
        {{"Canon", "EOS", 18, false}, {nullptr, nullptr, 0, false},
         "Cannot update camera info file: it contains exif info while the calibrating image does not!"},
        {{"Canon", "EOS", 18, false}, {"Nikon", "EOS", 18, false},
         "Cannot update camera info file: its camera make (Canon) \nis different from (Nikon) of the calibrating "
         "image!"},
        {{"Canon", nullptr, 18, false}, {"Canon", "EOS %s", 18, false},
         "Cannot update camera info file: its camera model () \nis different from (EOS %s) of the calibrating image!"},
        {{"Canon", "EOS", 18, false}, {"Canon", "EOS", 24, false},
         "Cannot update camera info file: its image focoal length (18.000000) \nis different from (24.000000) of the "
         "calibrating image!"},
        {{"Canon", "EOS", 18, true}, {"Canon", "EOS", 18, false},
         "Cannot update camera info file: it used external lens \n but the calibrating image does not!"},
        {{nullptr, nullptr, 0, false}, {nullptr, nullptr, 0, true},
         "Cannot update camera info file: it did not use external lens \n but the calibrating image does!"},
        {{"Canon", "EOS", 18, true}, {"Canon", "EOS", 18, true}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message ? c.message : "allowed");
        CamInfo info;
        info.SetExifMake(c.record.make);
        info.SetExifModel(c.record.model);
        info.exifFocalLength = c.record.focal;
        if (c.record.lens) info.SetExternalLens("Raynox");
        ExifInfo exif;
        if (c.image.make) exif.SetMake(c.image.make);
        if (c.image.model) exif.SetModel(c.image.model);
        exif.m_focalLength = c.image.focal;
        // A box is queued only for refusals, so an empty list of unused expectations after the
        // call shows the refusal raised its box, and an allowed case raised none that was
        // expected.
        if (c.message) Prompter().ExpectMessageBox(c.message, IDOK);
        EXPECT_EQ(info.CheckUpdateAllowed(&exif, c.image.lens), c.message == nullptr);
        EXPECT_EQ(Prompter().Unused().size(), 0u);
    }
}

// Reset clears the name, comment, external lens name and flag, the focal length and its flag, the
// calibration method and the kind, and sets exifWd2Ht back to 0.75.
TEST_F(CamInfoTest, ResetEmptiesTheRecord)
{
    CamInfo info;
    info.SetName("a.camInfo");
    info.SetComment("c");
    info.SetExternalLens("lens");
    info.SetFocalLength(20.0f);
    info.calMethod = 1;
    info.kind = 5;
    info.Reset();
    EXPECT_EQ(info.GetName(), nullptr);
    EXPECT_EQ(info.GetComment(), nullptr);
    EXPECT_EQ(info.GetExternalLensName(), nullptr);
    EXPECT_EQ(info.externalLens, 0);
    EXPECT_EQ(info.hasFocalLength, 0);
    EXPECT_EQ(info.GetFocalLength(), 0.0f);
    EXPECT_EQ(info.calMethod, 0);
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.exifWd2Ht, 0.75f);
    // SetExternalLens with null still sets the external lens flag to 1 but leaves no name, so the
    // flag and the name are held apart.
    info.SetExternalLens(nullptr);
    EXPECT_EQ(info.externalLens, 1);
    EXPECT_EQ(info.GetExternalLensName(), nullptr);
}

}  // namespace
