// The configuration file "TessivConfig.bin": the dialog's file of a default
// tour byte for byte (built here by hand from the documented layout), round
// trips of the dialog's and the full form, older versions, and files cut
// short or damaged anywhere, read up to the damage.
#include "tour/tessiv/tour_project.h"

#include "core/logger.h"
#include "testkit/testkit.h"
#include "tour/tessiv/tour_library.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using ImagePtr = RefPtr<Image>;

// Builds little-endian byte images by hand, in the layout the loader reads. W writes a 32-bit
// word, S a 16-bit value and B a byte. F writes a float's bits through W. T writes a length word
// and then the characters plus a zero, but only when the text is not empty. Block writes a run of
// bytes after its length word. Each call returns *this, so a whole record can be chained.
struct Writer {
    Bytes b;
    Writer& W(uint32_t v)
    {
        // Low byte first: W(0x0102) appends 02 01 00 00, which is the order WordAt reads back.
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    Writer& S(uint16_t v)
    {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
        return *this;
    }
    Writer& B(uint8_t v)
    {
        b.push_back(v);
        return *this;
    }
    Writer& F(float f)
    {
        uint32_t v;
        // memcpy moves the float's bit pattern into an integer without converting the value, so
        // 1.0f is written as its IEEE bits and not as the number 1.
        std::memcpy(&v, &f, 4);
        return W(v);
    }
    Writer& T(const std::string& s)
    {
        // The length counts the characters without the closing zero. An empty text is therefore
        // just four zero bytes, while "ab" takes 4 + 2 + 1 = 7 bytes.
        W(static_cast<uint32_t>(s.size()));
        if (!s.empty()) {
            b.insert(b.end(), s.begin(), s.end());
            b.push_back(0);
        }
        return *this;
    }
    // A text-style record (with the transparency unless `old`).
    Writer& Style(uint32_t text, uint32_t bg, uint16_t size, uint8_t style, uint8_t flags, uint8_t opacity,
                  const std::string& words, const std::string& face, uint16_t transparency = 100, bool old = false)
    {
        // Field order: text colour, background colour, size, style, flags, opacity, words, face.
        // With no words and the face "MS Serif" this is 4+4+2+1+1+1+4+(4+8+1) = 30 bytes, and the
        // transparency brings it to 32.
        W(text).W(bg).S(size).B(style).B(flags).B(opacity).T(words).T(face);
        // Old records stop before the transparency, so they are two bytes shorter than current
        // ones.
        if (!old) S(transparency);
        return *this;
    }
    Writer& Block(const Bytes& bytes)
    {
        // The length word counts only the bytes that follow it. A section written as
        // W(tag).Block(...) is therefore a tag, a size and then the data.
        W(static_cast<uint32_t>(bytes.size()));
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
};

// One default text-style record of 32 bytes (traced in Style). The main block stores this record
// with opacity 100 for field 33 and with the default 80 for fields 39 and 41.
Bytes DefaultStyle(uint8_t opacity = 80)
{
    return Writer().Style(0x000000, 0xFFFFFF, 200, 0, 0, opacity, "", "MS Serif").b;
}

// The main block of a default tour, version 116.
Bytes DefaultMainBlock()
{
    // The field widths add up to 246 bytes. Fields 1-9 take 36, fields 10-13 take 10, fields 14-32
    // take 76 and fields 34-38 take 8. The four 4-byte fields 40 and 42 take 8. The three records
    // take 3 × (4 + 32) = 108. The same sum gives the offsets the other tests use: field 14 at 46,
    // field 15 at 50, and the size word of field 33 at 122.
    Writer m;
    m.W(600).W(400).W(6).W(60).W(0xD8E9EC).W(0x0080FF).W(0x808000).W(0xD8E9EC).W(0);  // 1-9
    // Field 10 is a float, and fields 11 and 13 are single bytes. This is why the offsets after
    // field 10 are not all multiples of four.
    m.F(1.0f).B(0).W(3).B(1);                                                          // 10-13
    m.W(1).W(0);                                                                       // 14-15
    for (int i = 0; i < 4; ++i) m.W(0xD8E9EC);                                         // 16-19
    for (int i = 0; i < 4; ++i) m.W(0);                                                // 20-23
    m.W(0);                                                                            // 24
    m.W(20).W(20).W(10).W(10).W(10).W(10);                                             // 25-30
    m.W(0).W(10);                                                                      // 31-32
    m.Block(DefaultStyle(100));                                                        // 33
    m.B(0).B(0).B(0).B(1);                                                             // 34-37
    m.W(15);                                                                           // 38
    m.Block(DefaultStyle());                                                           // 39
    m.W(0);                                                                            // 40
    m.Block(DefaultStyle());                                                           // 41
    m.W(0);                                                                            // 42
    return m.b;
}

// Fourteen words followed by three style records that differ only in their colours: 14 × 4 + 3 ×
// 32 = 152 bytes. The words appear in the order that ProbesOfFullFile lists them.
Bytes DefaultTourMapRecord()
{
    Writer t;
    t.W(0x480).W(256).W(256).W(0).W(0).W(0xFF0080).W(0xFF0000).W(0x0000FF).W(0x00FF00).W(0xFF8080).W(0x0000FF);
    t.W(100).W(50).W(50);
    t.Style(0xFF0000, 0xFFFFE0, 200, 0, 0, 80, "", "MS Serif");
    t.Style(0x0000FF, 0xFFE0FF, 200, 0, 0, 80, "", "MS Serif");
    t.Style(0x00FF00, 0xE0FFFF, 200, 0, 0, 80, "", "MS Serif");
    return t.b;
}

// TourLibrary() holds values shared by every tour and by every test in the process. Without this
// reset, one test's library styles would leak into the next test's saved bytes.
class TourConfigFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The library-wide styles outlive a tour: start each test from their defaults.
        TourLibrary().hotSpotLabelStyle = TextStyle();
        TourLibrary().vistaLegendInViewer = false;
    }
};

TEST_F(TourConfigFile, DialogFileOfADefaultTourByteForByte)
{
    // Header: a format marker of 1 and the version 116. The dialog form then writes only sections
    // 2 (title), 4 (settings) and 8 (tour map), and a zero tag ends the list.
    Writer expected;
    expected.W(1).W(116);
    expected.W(2).Block(DefaultStyle());
    expected.W(4).Block(DefaultMainBlock());
    expected.W(8).Block(DefaultTourMapRecord());
    expected.W(0);
    ASSERT_EQ(DefaultStyle().size(), 32u);
    ASSERT_EQ(DefaultMainBlock().size(), 150u + 3 * 32);

    TourProject tour(1);
    // Setting the title and then clearing it leaves the text null while marking the tour changed.
    // This lets the test see SaveBytes clear the unsaved flag, and the null text gives an empty
    // words field in the title record.
    tour.SetTitleText("x");  // something unsaved
    tour.SetTitleText(nullptr);
    ASSERT_TRUE(tour.HasUnsavedChanges());
    const Bytes bytes = tour.SaveBytes(false);
    EXPECT_EQ(bytes, expected.b);
    // 8 header bytes + 40 for the title + 254 for the settings + 160 for the tour map + 4 for the
    // end tag = 466 bytes.
    EXPECT_EQ(bytes.size(), 8u + (8 + 32) + (8 + 246) + (8 + 152) + 4);
    EXPECT_FALSE(tour.HasUnsavedChanges());
}

// Sets every value the dialog's file keeps to something other than its default.
void ChangeEverythingSaved(TourProject& t)
{
    // Each value differs from the default written in DefaultMainBlock or DefaultTourMapRecord, so
    // a field dropped or misplaced on a round trip changes the bytes.
    t.SetTitleFont("Arial", 360, 3);
    t.SetTitleColor(0x0000FF);
    t.SetPageSize(1024, 768);
    t.SetSpinSpeed(-12);
    t.SetFieldOfView(95);
    t.SetControlBarColor(0x010203);
    t.SetVistaBenchColor(0x040506);
    t.SetPageBgColor(0x070809);
    t.SetFourthColor(0x0A0B0C);
    t.SetVistaBenchLocation(2);
    t.SetThumbnailRowsSetting(2.5f);
    t.SetAutomaticRows(true);
    t.SetStoredValueA(-4);
    t.SetStoredFlagB(false);
    t.SetImageQuality(2);
    t.SetViewerKind(1);
    for (int i = 0; i < 4; ++i) {
        // The background colours become 0x111111, 0x222222, 0x333333 and 0x444444. Index 2 is read
        // back as 0x333333.
        t.SetButtonBgColor(i, 0x111111u * static_cast<unsigned>(i + 1));
        t.SetButtonTextColor(i, 0x20u + static_cast<unsigned>(i));
    }
    t.SetPhotoSlideInitSize(31, 32);
    t.SetPhotoSlideMovieTime(33, 34);
    t.SetPhotoSlideZoomTime(35, 36);
    t.SetVistaLabelInViewer(2);
    t.SetViewerLabelValue(77);
    t.GetViewerLabelStyle().SetFace("Verdana", 180, 1);
    t.GetViewerLabelStyle().SetBgColor(0x123456);
    t.SetControlBarColored(true);
    t.SetVistaBenchColored(true);
    t.SetStripEnabled(false);
    // Field 38 defaults to 15. Clearing bit 0 leaves 14, which is the value the round trip
    // expects.
    t.SetVistaSoundPlayFlag(0, false);
    t.SetStoredValue(0, 99);
    // These three values belong to the library rather than to the tour. They are saved as fields
    // 39, 40 and 41 of the settings block.
    TourLibrary().vistaLabelStyle.SetFace("Tahoma", 260, 2);
    TourLibrary().vistaLegendInViewer = true;
    TourLibrary().hotSpotLabelStyle.SetTextColor(0xABCDEF);
    // The tour-map settings go to section 8. Both the dialog form and the full form write that
    // section.
    TourMapSettings& m = t.GetTourMap();
    m.SetPosition(12, 34);
    m.SetSize(300, 200);
    m.SetMapBgColor(0x224466);
    m.SetScanBeamLength(0);
    m.SetDockSide(3);
    m.GetVistaLabelStyle(2).SetText("over");
}

TEST_F(TourConfigFile, DialogRoundTripKeepsEveryLookValue)
{
    Bytes saved;
    {
        TourProject tour(1);
        ChangeEverythingSaved(tour);
        saved = tour.SaveBytes(false);
    }
    // Constructing a tour resets the library's vista label style, and the ASSERT confirms it. So
    // the 260 checked later can only come from the file.
    TourProject loaded(1);  // resets the library's vista label style
    ASSERT_NE(TourLibrary().vistaLabelStyle.GetSize(), 260);
    // The other two library values are not reset by the constructor, so they are cleared by hand
    // for the same reason.
    TourLibrary().vistaLegendInViewer = false;
    TourLibrary().hotSpotLabelStyle = TextStyle();
    // The page name is not in the dialog's file. Setting it beforehand shows that a dialog load
    // leaves untouched the values the file lacks.
    loaded.SetPageName("kept.htm");  // not in the dialog's file
    ASSERT_EQ(loaded.LoadBytes(saved.data(), saved.size(), false), kConfigLoaded);
    EXPECT_FALSE(loaded.HasUnsavedChanges());
    // Saving again must give the same bytes, so no field is lost, reordered or reformatted on the
    // way in.
    EXPECT_EQ(loaded.SaveBytes(false), saved);

    EXPECT_EQ(loaded.GetPageWidth(), 1024);
    EXPECT_EQ(loaded.GetSpinSpeed(), -12);
    EXPECT_EQ(loaded.GetThumbnailRowsSetting(), 2.5f);
    EXPECT_EQ(loaded.GetButtonBgColor(2), 0x333333u);
    EXPECT_EQ(loaded.GetPhotoSlideZoomTime(1), 36);
    EXPECT_STREQ(loaded.GetViewerLabelStyle().GetFaceName(), "Verdana");
    EXPECT_FALSE(loaded.GetStripEnabled());
    // Bit 0 cleared from the default 15 gives 14.
    EXPECT_EQ(loaded.GetVistaSoundPlayFlags(), 14);
    EXPECT_EQ(loaded.GetStoredValue(0), 99);
    EXPECT_EQ(TourLibrary().vistaLabelStyle.GetSize(), 260);
    EXPECT_TRUE(TourLibrary().vistaLegendInViewer);
    EXPECT_EQ(TourLibrary().hotSpotLabelStyle.GetTextColor(), 0xABCDEFu);
    EXPECT_EQ(loaded.GetTourMap().GetX(), 12);
    EXPECT_EQ(loaded.GetTourMap().GetScanBeamLength(), 0);
    EXPECT_STREQ(loaded.GetTourMap().GetVistaLabelStyle(2).GetText(), "over");
    EXPECT_STREQ(loaded.GetPageName(), "kept.htm");
    EXPECT_STREQ(loaded.GetTitle().GetFaceName(), "Arial");
    EXPECT_EQ(loaded.GetTitle().GetTextColor(), 0x0000FFu);
}

// A dialog load takes the title's look (face, size, colour) but clears its text and its shown
// flag. Only the full form carries those two.
TEST_F(TourConfigFile, DialogLoadDropsTheTitleTextButKeepsItsLook)
{
    TourProject tour(1);
    tour.SetTitleText("Tour");
    tour.SetTitleShown(true);
    tour.SetTitleFont("Georgia", 300, 1);
    tour.SetTitleColor(0x00FF00);
    const Bytes saved = tour.SaveBytes(false);

    TourProject loaded(1);
    ASSERT_EQ(loaded.LoadBytes(saved.data(), saved.size(), false), kConfigLoaded);
    // After the dialog load the text is null, not an empty string.
    EXPECT_EQ(loaded.GetTitle().GetText(), nullptr);
    EXPECT_FALSE(loaded.GetTitle().IsShown());
    EXPECT_STREQ(loaded.GetTitle().GetFaceName(), "Georgia");
    EXPECT_EQ(loaded.GetTitle().GetSize(), 300);
    EXPECT_EQ(loaded.GetTitle().GetTextColor(), 0x00FF00u);

    // The full form keeps the text.
    TourProject full(1);
    // The same tour is saved again, this time in the full form, and loaded with the full flag so
    // the text comes through.
    const Bytes all = tour.SaveBytes(true);
    ASSERT_EQ(full.LoadBytes(all.data(), all.size(), true), kConfigLoaded);
    EXPECT_STREQ(full.GetTitle().GetText(), "Tour");
    EXPECT_TRUE(full.GetTitle().IsShown());
}

// A version-105 (and 103) file: no fields 10-13, 15 and 39-42 (and 38), and
// text-style records without their transparency.
Bytes OldFile(int version)
{
    // The older layout: fields 1-9, then 14, 16-37, and 38 only from version 104. The records
    // carry no transparency. Field 14 follows field 9 directly here, unlike in version 116.
    Writer main;
    // These values are read back below: width 800, spin speed -5 and bench location 1.
    main.W(800).W(500).W(-5).W(70).W(1).W(2).W(3).W(4).W(1);  // 1-9
    main.W(2);                                                // 14
    for (int i = 0; i < 4; ++i) main.W(0x100u + i);           // 16-19
    for (int i = 0; i < 4; ++i) main.W(0x200u + i);           // 20-23
    main.W(0);                                                // 24
    // Fields 25-30. Field 30, the second zoom time, is 6.
    main.W(1).W(2).W(3).W(4).W(5).W(6);                       // 25-30
    main.W(1).W(12);                                          // 31-32
    // With old set, the trailing transparency argument of 0 is never written.
    const Bytes labelStyle = Writer().Style(9, 8, 160, 1, 0, 100, "", "Courier", 0, true).b;
    main.Block(labelStyle);                                   // 33
    main.B(1).B(0).B(1).B(1);                                 // 34-37
    // Only version 105 gets field 38 (value 5). Version 103 ends the main block after field 37.
    if (version >= 104) main.W(5);                            // 38
    Writer f;
    f.W(1).W(static_cast<uint32_t>(version));
    // The title record of the old layout, with no transparency either.
    f.W(2).Block(Writer().Style(0x0000FF, 0xFFFFFF, 280, 2, 0, 80, "", "Garamond", 0, true).b);
    f.W(4).Block(main.b);
    // There is no tour-map section: the zero tag follows the settings.
    f.W(0);
    return f.b;
}

TEST_F(TourConfigFile, OlderVersionsReadTheFieldsTheyHave)
{
    for (int version : {105, 103}) {
        TourProject tour(1);
        tour.SetThumbnailRowsSetting(3.0f);  // field 10 is not in these files
        tour.SetViewerKind(1);               // nor 15
        // Bit 3 cleared from 15 leaves 7. Version 103 has no field 38 and keeps the 7, while
        // version 105 overwrites it with 5.
        tour.SetVistaSoundPlayFlag(3, false);  // 38 only from 104
        tour.SetStoredValue(0, 42);          // 42 only from 111
        TourLibrary().vistaLabelStyle.SetFace("Keep", 100, 0);  // 39 only from 106
        // The old records have no transparency, so the 33 set here must survive the load.
        tour.GetViewerLabelStyle().SetTransparency(33);  // records without transparency keep it
        const Bytes file = OldFile(version);
        // The same tour object is reloaded for each version. The values set above are set again
        // before each load, so each version starts from the same state.
        ASSERT_EQ(tour.LoadBytes(file.data(), file.size(), false), kConfigLoaded) << version;
        EXPECT_EQ(tour.GetPageWidth(), 800);
        EXPECT_EQ(tour.GetSpinSpeed(), -5);
        EXPECT_EQ(tour.GetImageQuality(), 2);
        EXPECT_EQ(tour.GetButtonTextColor(3), 0x203u);
        EXPECT_EQ(tour.GetPhotoSlideZoomTime(1), 6);
        // Fields 31 and 32 of OldFile are 1 and 12.
        EXPECT_EQ(tour.GetVistaLabelInViewer(), 1);
        EXPECT_EQ(tour.GetViewerLabelValue(), 12);
        EXPECT_STREQ(tour.GetViewerLabelStyle().GetFaceName(), "Courier");
        EXPECT_EQ(tour.GetViewerLabelStyle().GetTransparency(), 33);
        EXPECT_TRUE(tour.GetControlBarColored());
        // Field 36 of OldFile is 1, which turns on the use-sound flag.
        EXPECT_TRUE(tour.GetUseSound());
        EXPECT_STREQ(tour.GetTitle().GetFaceName(), "Garamond");
        EXPECT_EQ(tour.GetTitle().GetSize(), 280);
        // What the version does not hold keeps its value.
        EXPECT_EQ(tour.GetThumbnailRowsSetting(), 3.0f);
        EXPECT_EQ(tour.GetViewerKind(), 1);
        EXPECT_EQ(tour.GetStoredValue(0), 42);
        EXPECT_STREQ(TourLibrary().vistaLabelStyle.GetFaceName(), "Keep");
        // 5 comes from field 38 in version 105. 7 is the value set above, kept by version 103.
        EXPECT_EQ(tour.GetVistaSoundPlayFlags(), version >= 104 ? 5 : 7) << version;
    }
}

TEST_F(TourConfigFile, AnotherFormatMarkerChangesNothing)
{
    TourProject tour(1);
    Bytes file = tour.SaveBytes(false);
    // The first word is the format marker. Any value other than 1 makes the file no configuration
    // of this kind.
    file[0] = 2;
    // The page size changes after the file is taken, so a load that did read the file would show
    // in the saved bytes.
    tour.SetPageSize(900, 700);
    const Bytes before = tour.SaveBytes(true);
    EXPECT_EQ(tour.LoadBytes(file.data(), file.size(), false), kConfigNotTessiv);
    EXPECT_EQ(tour.SaveBytes(true), before);
}

// A tour with everything the full form holds.
void BuildFullTour(TourProject& t, std::vector<ImagePtr>& keep)
{
    // Starts from every look value changed, then adds what only the full form holds: title text,
    // vistas, hot spots, sounds, folder, page name, stored text, the active vista, and a map with
    // two compasses.
    ChangeEverythingSaved(t);
    t.SetTitleText("Grand tour");
    t.SetTitleShown(true);
    ImagePtr thumb = ImagePtr::adopt(new Image(8, 4, 3));
    // keep receives each image pointer, so the caller holds the images for as long as the tour may
    // use them.
    keep.push_back(thumb);
    t.AddVista(thumb.get(), "C:\\pano\\hall.jpg", 2, 6000, 1500, 6000, 0, 0);
    t.AddVista(thumb.get(), "C:\\pano\\garden room.jpg", 2, 4000, 1000, 5000, 500, 200);
    t.AddVista(thumb.get(), "C:\\photo\\door.jpg", 1, 800, 600, 0, 0, 0);
    Vista* hall = t.FindVista("C:\\pano\\hall.jpg");
    Vista* garden = t.FindVista("C:\\pano\\garden room.jpg");
    hall->SetLabel("Hall");
    hall->SetInitialView(0.25f, -0.5f);
    hall->SetLabelStyleText("Legend of the hall");
    hall->GetColorCtrl(true)->SetGamma(1.5f, 1);
    hall->SetVerticalPano(true);
    HotSpot* h = hall->AddHotSpot();
    h->SetPosition(0.5f, 0.25f);
    // The hot spot refers to its target by the vista's id. The loaded tour must find the target
    // again by that id.
    h->SetTargetVistaId(garden->GetId());
    h->SetFlagBit(HotSpot::kHasAction | HotSpot::kDynamic, true);
    h->SetValue(3);
    h->GetLabelStyle(true)->SetText("To the garden");
    HotSpot* link = hall->AddHotSpot();
    // The second hot spot carries a link, an image file and a crop instead of a target vista.
    link->SetLinkText("www.example.com");
    link->SetImageFile("C:\\pics\\sign.png");
    link->SetCrop(1, 2, 30, 40);
    t.SetBgSound("C:\\sound\\wind.wav");
    t.SetVistaSound(garden, "C:\\sound\\birds.mp3");
    // The sound value is looked up through the vista's sound id, which SetVistaSound assigned.
    t.SetSoundValue(garden->GetSoundId(), 12.5f);
    t.SetFolder("C:\\tours\\out");
    t.SetPageName("tour.htm");
    t.SetStoredText(0, "kept text");
    t.SetActiveVista(garden);
    TourMapSettings& m = t.GetTourMap();
    const int first = m.AddMap();
    ImagePtr plan = ImagePtr::adopt(new Image(50, 40, 3));
    keep.push_back(plan);
    m.GetMap(first)->SetImage(plan.get());
    m.GetMap(first)->SetImageFile("C:\\maps\\plan.png");
    m.GetMap(first)->SetLabel("Plan");
    m.GetMap(first)->SetCentre(25, 20);
    // Compasses are tied to vistas. The file stores a vista index that must match the loaded
    // order, as checked at the end of FullFormRoundTrip.
    m.GetMap(first)->AddCompass(hall, 10, 12, 0.5f, 0.0f);
    m.GetMap(first)->AddCompass(garden, 30, 22, -1.0f, 0.25f);
}

TEST_F(TourConfigFile, FullFormRoundTrip)
{
    std::vector<ImagePtr> keep;
    Bytes saved;
    {
        TourProject tour(5);
        BuildFullTour(tour, keep);
        saved = tour.SaveBytes(true);
    }
    TourProject loaded(5);
    ASSERT_EQ(loaded.LoadBytes(saved.data(), saved.size(), true), kConfigLoaded);
    // Byte-for-byte equality of a second save covers every field, including those not checked one
    // by one below.
    EXPECT_EQ(loaded.SaveBytes(true), saved);

    ASSERT_EQ(loaded.GetVistaCount(), 3);
    Vista* hall = loaded.FindVista("C:\\pano\\hall.jpg");
    Vista* garden = loaded.FindVista("C:\\pano\\garden room.jpg");
    ASSERT_TRUE(hall && garden);
    EXPECT_EQ(loaded.GetActiveVista(), garden);
    EXPECT_STREQ(hall->GetLabelText(), "Hall");
    EXPECT_EQ(hall->GetInitialViewV(), -0.5f);
    EXPECT_STREQ(hall->GetLabelStyleText(), "Legend of the hall");
    EXPECT_EQ(hall->GetColorCtrl(false)->GetGamma(1), 1.5f);
    EXPECT_TRUE(hall->IsVerticalPano());
    EXPECT_TRUE(hall->IsFlatView());
    ASSERT_EQ(hall->GetHotSpotCount(), 2);
    // The hot spot's target is resolved through the stored id, not through a pointer held in the
    // file.
    EXPECT_EQ(hall->GetHotSpot(0)->GetTargetVista(), garden);  // relinked by id
    EXPECT_STREQ(hall->GetHotSpot(0)->GetLabelStyle()->GetText(), "To the garden");
    EXPECT_STREQ(hall->GetHotSpot(1)->GetLinkText(), "www.example.com");
    EXPECT_STREQ(loaded.GetBgSoundPath(), "C:\\sound\\wind.wav");
    EXPECT_STREQ(loaded.GetVistaSoundPath(garden), "C:\\sound\\birds.mp3");
    EXPECT_EQ(loaded.GetVistaSoundValue(garden), 12.5f);
    EXPECT_STREQ(loaded.GetFolder(), "C:\\tours\\out");
    EXPECT_STREQ(loaded.GetPageName(), "tour.htm");
    EXPECT_STREQ(loaded.GetStoredText(0), "kept text");
    const TourMap* map = loaded.GetTourMap().GetMap(0);
    ASSERT_NE(map, nullptr);
    EXPECT_STREQ(map->GetLabel(), "Plan");
    // Only the map's file name, label, centre and compasses are saved, so the loaded map has no
    // picture and is not valid.
    EXPECT_FALSE(map->IsValid());  // the picture itself is not in the file
    ASSERT_EQ(map->GetCompassCount(), 2);
    EXPECT_EQ(const_cast<TourMap*>(map)->FindCompass(garden)->direction, -1.0f);
    // The compass's vistaIndex must agree with the index the loaded tour gives the garden's id.
    EXPECT_EQ(const_cast<TourMap*>(map)->FindCompass(garden)->vistaIndex, loaded.GetVistaIndex(garden->GetId()));
    // New ids continue above the loaded ones.
    EXPECT_GT(loaded.AddVista(nullptr, "new.jpg", 2, 1, 1, 1, 0, 0), garden->GetId());
}

TEST_F(TourConfigFile, DialogLoadOfAFullFileTakesOnlyTheLook)
{
    std::vector<ImagePtr> keep;
    Bytes saved;
    {
        TourProject tour(5);
        BuildFullTour(tour, keep);
        saved = tour.SaveBytes(true);
    }
    TourProject loaded(5);
    ASSERT_EQ(loaded.LoadBytes(saved.data(), saved.size(), false), kConfigLoaded);
    // In dialog mode the reader passes over the lists and text sections of the full file: vistas,
    // sounds, folder and stored text all stay empty.
    EXPECT_EQ(loaded.GetVistaCount(), 0);
    EXPECT_EQ(loaded.GetSoundCount(), 0);
    EXPECT_EQ(loaded.GetFolder(), nullptr);
    EXPECT_EQ(loaded.GetStoredText(0), nullptr);
    EXPECT_EQ(loaded.GetTourMap().GetMapCount(), 0);  // maps stay as the reset made them
    // Section 8 still holds settings, and those are read even though its map list is not.
    EXPECT_EQ(loaded.GetTourMap().GetX(), 12);        // but the settings are read
    EXPECT_EQ(loaded.GetPageWidth(), 1024);
    EXPECT_EQ(loaded.GetTitle().GetText(), nullptr);
}

// Reads a little-endian word, the reverse of Writer::W. The caller must keep at + 3 inside b.
uint32_t WordAt(const Bytes& b, size_t at)
{
    return static_cast<uint32_t>(b[at]) | (static_cast<uint32_t>(b[at + 1]) << 8) |
           (static_cast<uint32_t>(b[at + 2]) << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string StyleText(const TextStyle& s)
{
    // Null text and null face show as "-". Every numeric field follows, so two styles give the
    // same string only when all of them match.
    std::string text = s.GetText() ? s.GetText() : "-";
    text += std::string("|") + (s.GetFaceName() ? s.GetFaceName() : "-");
    for (long v : {long{s.GetSize()}, long{s.GetStyle()}, long{s.GetFlags()}, long{s.GetTextColor()},
                   long{s.GetBgColor()}, long{s.GetOpacity()}, long{s.GetTransparency()}})
        text += "|" + std::to_string(v);
    return text;
}

std::string Num(double v)
{
    char buffer[40];
    // Nine significant digits are enough to tell any two float values apart, so a single changed
    // bit in a float shows in the text.
    std::snprintf(buffer, sizeof buffer, "%.9g", v);
    return buffer;
}

// One value of a tour that the configuration file holds: the file offset at
// which the reader has all of it, the offset from which the reader has
// started it afresh (the lists and the tour map, when their section is
// reached) with the value it then has, and how to show it.
struct Probe {
    std::string name;
    // Offset just past the value's last byte. A file cut at this offset or later holds the whole
    // value.
    size_t end;
    // Offset of the section's data. Once a reader reaches it, that list or the tour map is started
    // afresh. kNever for values that are only overwritten.
    size_t resetAt;
    // How show prints the value right after that fresh start: "-" for an emptied list, or the
    // value of a default TourMapSettings.
    std::string resetValue;
    std::function<std::string(const TourProject&)> show;
};

// Marks a probe whose value has no fresh-start state.
constexpr size_t kNever = std::numeric_limits<size_t>::max();

std::string VistaText(const TourProject& t, int index)
{
    const Vista* v = t.GetVista(index);
    // An index past the end of the list shows as "-", the same text used as the reset value for
    // lists.
    if (!v) return "-";
    return std::string(v->GetFileName() ? v->GetFileName() : "") + "|" +
           (v->GetLabelText() ? v->GetLabelText() : "") + "|" + std::to_string(v->GetHotSpotCount());
}

std::string SoundText(const TourProject& t, int index)
{
    const TourSound* s = t.GetSound(index);
    return s ? s->path + "|" + Num(s->value) + "|" + std::to_string(s->id) : "-";
}

std::string MapsText(const TourMapSettings& m)
{
    // The map count first, then each map's label and compass count, so adding, removing or
    // relabelling a map changes the text.
    std::string text = std::to_string(m.GetMapCount());
    for (int i = 0; i < m.GetMapCount(); ++i)
        text += std::string("|") + (m.GetMap(i)->GetLabel() ? m.GetMap(i)->GetLabel() : "") + "/" +
                std::to_string(m.GetMap(i)->GetCompassCount());
    return text;
}

// Walks a full-form file as its layout documents it (sections, the main
// block's fields in their order, the tour map's words and styles at the end
// of its section) and lists every value with the offset where it ends.
std::vector<Probe> ProbesOfFullFile(const Bytes& f, const TourProject& source)
{
    std::vector<Probe> probes;
    auto add = [&probes](std::string name, size_t end, std::function<std::string(const TourProject&)> show,
                         size_t resetAt = kNever, std::string resetValue = std::string()) {
        probes.push_back({std::move(name), end, resetAt, std::move(resetValue), std::move(show)});
    };
    const TourMapSettings defaults;
    // Offset 8 skips the format marker and the version word.
    size_t pos = 8;
    for (;;) {
        const uint32_t tag = WordAt(f, pos);
        // A zero tag ends the file, as the writer puts one after the last section.
        if (tag == 0) break;
        // For most sections this word is the byte size of the data. For tags 3 and 5 it is an item
        // count, and for tag 7 it packs two 16-bit lengths. The cases below recompute next for
        // those.
        const uint32_t second = WordAt(f, pos + 4);
        const size_t data = pos + 8;
        size_t next = data + second;
        switch (tag) {
        case 2:
            add("title", next, [](const TourProject& t) {
                return StyleText(t.GetTitle()) + (t.GetTitle().IsShown() ? "|shown" : "|hidden");
            });
            break;
        case 3:
        case 5: {
            size_t at = data;
            for (uint32_t i = 0; i < second; ++i) {
                // Each sound or vista is a record with its own length word. at moves past the
                // 4-byte length and the record, giving the offset where item i ends.
                at += 4 + WordAt(f, at);
                const int index = static_cast<int>(i);
                if (tag == 3) {
                    add("sound " + std::to_string(i), at, [index](const TourProject& t) { return SoundText(t, index); },
                        data, "-");
                } else {
                    add("vista " + std::to_string(i), at, [index](const TourProject& t) { return VistaText(t, index); },
                        data, "-");
                }
            }
            if (tag == 5) {
                // After the vista records, one more 4-byte word follows for the active vista.
                at += 4;
                add("active vista", at, [](const TourProject& t) {
                    return std::string(t.GetActiveVista() ? t.GetActiveVista()->GetFileName() : "-");
                }, data, "-");
            }
            // The second word here was a count, not a size, so the section ends where the last
            // item ended.
            next = at;
            break;
        }
        case 4: {
            size_t at = data;
            auto field = [&](const std::string& name, size_t width, std::function<std::string(const TourProject&)> show) {
                // Each field's probe records the offset just past the field's own bytes.
                at += width;
                add("settings " + name, at, std::move(show));
            };
            auto sized = [&](const std::string& name, std::function<std::string(const TourProject&)> show) {
                // A record inside the main block: its width is its length word plus the four bytes
                // of that word.
                field(name, 4 + WordAt(f, at), std::move(show));
            };
            auto n = [](int v) { return std::to_string(v); };
            field("1", 4, [n](const TourProject& t) { return n(t.GetPageWidth()); });
            field("2", 4, [n](const TourProject& t) { return n(t.GetPageHeight()); });
            field("3", 4, [n](const TourProject& t) { return n(t.GetSpinSpeed()); });
            field("4", 4, [n](const TourProject& t) { return n(t.GetFieldOfView()); });
            field("5", 4, [](const TourProject& t) { return std::to_string(t.GetControlBarColor()); });
            field("6", 4, [](const TourProject& t) { return std::to_string(t.GetVistaBenchColor()); });
            field("7", 4, [](const TourProject& t) { return std::to_string(t.GetPageBgColor()); });
            field("8", 4, [](const TourProject& t) { return std::to_string(t.GetFourthColor()); });
            field("9", 4, [n](const TourProject& t) { return n(t.GetVistaBenchLocation()); });
            field("10", 4, [](const TourProject& t) { return Num(t.GetThumbnailRowsSetting()); });
            field("11", 1, [n](const TourProject& t) { return n(t.GetAutomaticRows()); });
            field("12", 4, [n](const TourProject& t) { return n(t.GetStoredValueA()); });
            field("13", 1, [n](const TourProject& t) { return n(t.GetStoredFlagB()); });
            field("14", 4, [n](const TourProject& t) { return n(t.GetImageQuality()); });
            field("15", 4, [n](const TourProject& t) { return n(t.GetViewerKind()); });
            for (int i = 0; i < 4; ++i)
                field(n(16 + i), 4, [i](const TourProject& t) { return std::to_string(t.GetButtonBgColor(i)); });
            for (int i = 0; i < 4; ++i)
                field(n(20 + i), 4, [i](const TourProject& t) { return std::to_string(t.GetButtonTextColor(i)); });
            field("24", 4, [n](const TourProject& t) { return n(t.GetBgSoundId()); });
            for (int i = 0; i < 2; ++i)
                field(n(25 + i), 4, [n, i](const TourProject& t) { return n(t.GetPhotoSlideInitSize(i)); });
            for (int i = 0; i < 2; ++i)
                field(n(27 + i), 4, [n, i](const TourProject& t) { return n(t.GetPhotoSlideMovieTime(i)); });
            for (int i = 0; i < 2; ++i)
                field(n(29 + i), 4, [n, i](const TourProject& t) { return n(t.GetPhotoSlideZoomTime(i)); });
            field("31", 4, [n](const TourProject& t) { return n(t.GetVistaLabelInViewer()); });
            field("32", 4, [n](const TourProject& t) { return n(t.GetViewerLabelValue()); });
            sized("33", [](const TourProject& t) { return StyleText(t.GetViewerLabelStyle()); });
            field("34", 1, [n](const TourProject& t) { return n(t.GetControlBarColored()); });
            field("35", 1, [n](const TourProject& t) { return n(t.GetVistaBenchColored()); });
            field("36", 1, [n](const TourProject& t) { return n(t.GetUseSound()); });
            field("37", 1, [n](const TourProject& t) { return n(t.GetStripEnabled()); });
            field("38", 4, [n](const TourProject& t) { return n(t.GetVistaSoundPlayFlags()); });
            sized("39", [](const TourProject&) { return StyleText(TourLibrary().vistaLabelStyle); });
            field("40", 4, [n](const TourProject&) { return n(TourLibrary().vistaLegendInViewer); });
            sized("41", [](const TourProject&) { return StyleText(TourLibrary().hotSpotLabelStyle); });
            field("42", 4, [n](const TourProject& t) { return n(t.GetStoredValue(0)); });
            // If the listed widths do not add up to the section's size, the layout walked here
            // differs from the one written, and every later offset would be wrong.
            EXPECT_EQ(at, next) << "the main block's fields fill its section";
            break;
        }
        case 7: {
            // Low half: the folder's byte count. High half: the page name's. For example,
            // 0x0005000C puts the folder in data..data+12 and the page name in data+12..data+17.
            const size_t folderEnd = data + (second & 0xFFFF);
            add("folder", folderEnd, [](const TourProject& t) { return std::string(t.GetFolder() ? t.GetFolder() : "-"); });
            next = folderEnd + (second >> 16);
            add("page name", next, [](const TourProject& t) { return std::string(t.GetPageName() ? t.GetPageName() : "-"); });
            break;
        }
        case 8: {
            // The words and styles close the section; the maps come before them.
            const TourMapSettings& m = source.GetTourMap();
            // The section ends with 14 words and three style records. Stepping back 56 bytes and
            // then the three record sizes lands on the end of the maps part. The record sizes come
            // from the source tour because they grow with each style's text.
            size_t at = next - 14 * 4;
            for (int i = 0; i < 3; ++i) at -= m.GetVistaLabelStyle(i).GetRecordSize();
            // When the section is reached, the map list starts afresh as a default TourMapSettings
            // shows it.
            add("tour map maps", at, [](const TourProject& t) { return MapsText(t.GetTourMap()); }, data,
                MapsText(defaults));
            using Getter = std::function<long(const TourMapSettings&)>;
            // The same order as the 14 words of DefaultTourMapRecord.
            const Getter words[14] = {
                [](const TourMapSettings& s) { return long{s.GetFlags()}; },
                [](const TourMapSettings& s) { return long{s.GetWidth()}; },
                [](const TourMapSettings& s) { return long{s.GetHeight()}; },
                [](const TourMapSettings& s) { return long{s.GetX()}; },
                [](const TourMapSettings& s) { return long{s.GetY()}; },
                [](const TourMapSettings& s) { return long{s.GetMapBgColor()}; },
                [](const TourMapSettings& s) { return long{s.GetCompassIconColor(0)}; },
                [](const TourMapSettings& s) { return long{s.GetCompassIconColor(1)}; },
                [](const TourMapSettings& s) { return long{s.GetCompassIconColor(2)}; },
                [](const TourMapSettings& s) { return long{s.GetScanBeamColor()}; },
                [](const TourMapSettings& s) { return long{s.GetScanBeamLineColor()}; },
                [](const TourMapSettings& s) { return long{s.GetScanBeamLength()}; },
                [](const TourMapSettings& s) { return long{s.GetScanBeamTransparency()}; },
                [](const TourMapSettings& s) { return long{s.GetCompassIconTransparency()}; },
            };
            for (int i = 0; i < 14; ++i) {
                at += 4;
                const Getter get = words[i];
                // Once the section starts, each word reads as the default's value until the file
                // supplies it.
                add("tour map word " + std::to_string(i + 1), at,
                    [get](const TourProject& t) { return std::to_string(get(t.GetTourMap())); }, data,
                    std::to_string(get(defaults)));
            }
            for (int i = 0; i < 3; ++i) {
                at += m.GetVistaLabelStyle(i).GetRecordSize();
                add("tour map style " + std::to_string(i), at,
                    [i](const TourProject& t) { return StyleText(t.GetTourMap().GetVistaLabelStyle(i)); }, data,
                    StyleText(defaults.GetVistaLabelStyle(i)));
            }
            break;
        }
        case 9:
            add("stored text", next,
                [](const TourProject& t) { return std::string(t.GetStoredText(0) ? t.GetStoredText(0) : "-"); });
            break;
        default:
            // A tag outside this list means the walk has lost its place. The test fails and stops
            // here.
            ADD_FAILURE() << "unexpected tag " << tag;
            return probes;
        }
        pos = next;
    }
    return probes;
}

// Tour-map values unlike the defaults and unlike those of another `seed`.
void SetEveryTourMapValue(TourMapSettings& m, int seed)
{
    // c is 0x010101 for seed 1 and 0x020202 for seed 2. The compass colours are c, c+1 and c+2,
    // the beam colours c+3 and c+4, and the labels run "label 10"-"label 12" or "label 20"-"label
    // 22". Two seeds therefore never share a value.
    const COLORREF c = 0x010101u * static_cast<COLORREF>(seed);
    for (int i = 0; i < 3; ++i) {
        m.SetCompassIconColor(i, c + static_cast<COLORREF>(i));
        m.GetVistaLabelStyle(i).SetText(("label " + std::to_string(seed * 10 + i)).c_str());
    }
    m.SetScanBeamColor(c + 3);
    m.SetScanBeamLineColor(c + 4);
    m.SetScanBeamTransparency(10 + seed);
    m.SetCompassIconTransparency(20 + seed);
}

// The tour a cut file is loaded into: a value of its own wherever it can.
std::unique_ptr<TourProject> TargetTour()
{
    // The library values live outside the tour, so they are reset here. Every target then starts
    // from the same library state.
    TourLibrary().hotSpotLabelStyle = TextStyle();
    TourLibrary().vistaLegendInViewer = false;
    auto t = std::make_unique<TourProject>(5);
    // Three vistas and one map: a load that started these lists afresh, or added to them, would
    // show in VistaText and MapsText.
    for (const char* name : {"existing.jpg", "second.jpg", "third.jpg"})
        t->AddVista(nullptr, name, 2, 1, 1, 1, 0, 0);
    t->SetBgSound("C:\\sound\\mine.wav");
    t->SetVistaSound(t->GetVista(1), "C:\\sound\\mine too.wav");
    t->GetTourMap().GetMap(t->GetTourMap().AddMap())->SetLabel("my map");
    // The title text, face, folder, page name and stored text all differ from both the source tour
    // and the defaults.
    t->SetTitleText("mine");
    t->SetTitleFont("Impact", 240, 0);
    t->SetFolder("C:\\mine");
    t->SetPageName("mine.htm");
    t->SetStoredText(0, "my text");
    // The thumbnail rows and movie time are picked to differ from the file, and the tour map
    // position, size, colour, beam length and dock side from both the file and the defaults.
    t->SetThumbnailRowsSetting(3.0f);
    t->SetPhotoSlideMovieTime(1, 2);
    t->SetUseSound(false);
    t->GetTourMap().SetPosition(5, 6);
    t->GetTourMap().SetSize(250, 150);
    t->GetTourMap().SetMapBgColor(0x336699);
    t->GetTourMap().SetScanBeamLength(7);
    t->GetTourMap().SetDockSide(1);
    // Seed 2 against the source's seed 1, so every tour-map word and style differs between the
    // file and the target.
    SetEveryTourMapValue(t->GetTourMap(), 2);
    t->SetStripPosition(0.5f, 0.5f);
    return t;
}

// A full-form file cut at every offset is refused, one ERROR line saying
// where the reading stopped, and every value keeps what the tour held: a
// cut file is never taken in part. Only the whole file gives the written
// values.
TEST_F(TourConfigFile, AFileCutAnywhereIsRefusedAndChangesNothing)
{
    std::vector<ImagePtr> keep;
    TourProject source(5);
    BuildFullTour(source, keep);
    // Seed 1 gives the source tour-map values unlike both the defaults and the target's seed 2.
    SetEveryTourMapValue(source.GetTourMap(), 1);
    const Bytes file = source.SaveBytes(true);
    const std::vector<Probe> probes = ProbesOfFullFile(file, source);
    // The settings section alone gives 42 probes, so a much smaller count means the walk stopped
    // early.
    ASSERT_GT(probes.size(), 60u);
    std::vector<std::string> written, before;
    for (const Probe& p : probes) written.push_back(p.show(source));
    {
        const std::unique_ptr<TourProject> t = TargetTour();
        for (const Probe& p : probes) before.push_back(p.show(*t));
    }
    // Each value tells the three cases apart (the background sound's id is
    // given by a counter, so it may coincide).
    for (size_t i = 0; i < probes.size(); ++i) {
        // The background sound's id comes from a counter, so it may come out equal between the
        // source and the target. Its probe cannot tell them apart.
        if (probes[i].name == "settings 24") continue;
        // Each probe must show different text for the file's value and the target's own. Otherwise
        // a cut that took the value in part could pass unseen.
        EXPECT_NE(written[i], before[i]) << probes[i].name;
        if (probes[i].resetAt == kNever) continue;
        // For probes that restart, all three states must differ, so a list emptied but not
        // refilled also shows.
        EXPECT_NE(written[i], probes[i].resetValue) << probes[i].name;
        EXPECT_NE(before[i], probes[i].resetValue) << probes[i].name;
    }

    // The bound includes file.size(), so the last pass loads the whole file and must take every
    // written value.
    for (size_t n = 0; n <= file.size(); ++n) {
        const std::unique_ptr<TourProject> target = TargetTour();
        const bool whole = n == file.size();
        LogCapture log;
        // Every cut, from zero bytes up to one short of the whole, is refused, and the tour must
        // be left exactly as TargetTour made it.
        ASSERT_EQ(target->LoadBytes(file.data(), n, true), whole ? kConfigLoaded : kConfigNotTessiv) << n;
        // One ERROR line per refused load. The whole file logs none.
        ASSERT_EQ(log.errorCount(), whole ? 0 : 1) << n << log.text();
        // TargetTour leaves unsaved changes. A refused load keeps them, and only a completed load
        // clears the flag.
        EXPECT_EQ(target->HasUnsavedChanges(), !whole) << n;
        for (size_t i = 0; i < probes.size(); ++i) {
            const Probe& p = probes[i];
            ASSERT_EQ(p.show(*target), whole ? written[i] : before[i]) << p.name << " cut at " << n << " of " << file.size();
        }
    }
}

// The dialog's file cut at three places: refused, with the ERROR line naming
// the section, and every field checked by name as the tour held it.
TEST_F(TourConfigFile, DialogFileCutInsideARecordTheSettingsOrTheTourMapIsRefused)
{
    Bytes file;
    {
        TourProject tour(1);
        ChangeEverythingSaved(tour);
        file = tour.SaveBytes(false);
    }
    // Header (8) + title tag and size (8): the title record starts at 16, and its size word is at
    // 12.
    const size_t title = 16;
    // Past the title record, past the settings tag and past the settings size, so main is the
    // first byte of the settings data.
    const size_t main = title + WordAt(file, 12) + 8;
    // The same step over the settings data and the tour-map tag and size. The two ASSERTs confirm
    // that tags 4 and 8 sit where expected.
    const size_t tourMap = main + WordAt(file, main - 4) + 8;
    ASSERT_EQ(WordAt(file, main - 8), 4u);
    ASSERT_EQ(WordAt(file, tourMap - 8), 8u);
    struct Cut {
        const char* where;
        size_t at;
        const char* section;
    };
    // The cuts fall 10 bytes into the title record, 2 bytes into field 10, and 2 bytes into the
    // fifth tour-map word. Each cut splits a value rather than falling on a boundary.
    const Cut cuts[] = {
        {"inside the title record", title + 10, "title"},
        {"inside the settings after field 9", main + 9 * 4 + 2, "settings"},
        {"inside the tour map after its fourth word", tourMap + 4 * 4 + 2, "tour map"},
    };
    for (const Cut& c : cuts) {
        const std::unique_ptr<TourProject> t = TargetTour();
        LogCapture log;
        ASSERT_EQ(t->LoadBytes(file.data(), c.at, false), kConfigNotTessiv) << c.where;
        EXPECT_EQ(log.errorCount(), 1) << c.where;
        EXPECT_TRUE(log.contains(std::string("the ") + c.section + " section")) << c.where << log.text();
        EXPECT_TRUE(t->HasUnsavedChanges());
        EXPECT_STREQ(t->GetTitle().GetFaceName(), "Impact") << c.where;
        // TargetTour never sets the title colour, so 0 shows the file's 0x0000FF was not taken.
        EXPECT_EQ(t->GetTitle().GetTextColor(), 0u) << c.where;
        EXPECT_STREQ(t->GetTitle().GetText(), "mine") << c.where;
        // 600, 400, 6, 60 and 0xD8E9EC are the default values the target kept. The file would have
        // brought 1024, 768, -12, 95 and 0x0A0B0C.
        EXPECT_EQ(t->GetPageWidth(), 600) << c.where;
        EXPECT_EQ(t->GetPageHeight(), 400) << c.where;
        EXPECT_EQ(t->GetSpinSpeed(), 6) << c.where;
        EXPECT_EQ(t->GetFieldOfView(), 60) << c.where;
        EXPECT_EQ(t->GetFourthColor(), 0xD8E9ECu) << c.where;
        EXPECT_EQ(t->GetVistaBenchLocation(), 0) << c.where;
        EXPECT_EQ(t->GetThumbnailRowsSetting(), 3.0f) << c.where;
        EXPECT_EQ(t->GetPhotoSlideMovieTime(1), 2) << c.where;
        EXPECT_EQ(t->GetStoredValue(0), 0) << c.where;
        EXPECT_EQ(t->GetTourMap().GetX(), 5) << c.where;
        EXPECT_EQ(t->GetTourMap().GetScanBeamLength(), 7) << c.where;
        EXPECT_EQ(t->GetVistaCount(), 3) << c.where;
        EXPECT_STREQ(t->GetPageName(), "mine.htm") << c.where;
    }
}

// A length running past its section or the file is a damaged file: it is
// refused, as a cut one, and nothing of it is taken.
TEST_F(TourConfigFile, LengthPastItsSectionIsRefused)
{
    Bytes good;
    {
        TourProject source(1);
        ChangeEverythingSaved(source);
        source.SetTitleText("Title");
        good = source.SaveBytes(true);
    }
    // Same header arithmetic as above. In the full form the title record is followed by the sound
    // section, tag 3.
    const size_t titleRecord = 16;
    const size_t soundTag = titleRecord + WordAt(good, 12);
    // The sound section has a zero count and no items, so the settings data starts 8 bytes after
    // its tag and 8 more after its own tag and size.
    const size_t main = soundTag + 8 + 8;  // no sounds
    ASSERT_EQ(WordAt(good, soundTag), 3u);
    ASSERT_EQ(WordAt(good, soundTag + 4), 0u);
    ASSERT_EQ(WordAt(good, main - 8), 4u);
    struct Mutation {
        const char* what;
        size_t at;
        uint32_t value;
        const char* section;
    };
    // Offset 13 of the title record is the words' length word (4+4+2+1+1+1). Offset 122 of the
    // settings is the size word of field 33. Each value claims more bytes than the record, section
    // or file holds, except the title size of 20, which is less than the record needs.
    const Mutation cases[] = {
        {"title size past the file", 12, 0x7F000000, "title"},
        {"title size shorter than its record", 12, 20, "title"},
        {"title text length past the record", titleRecord + 13, 0x60, "title"},
        {"sound count past the file", soundTag + 4, 0x100000, "sound"},
        {"main block size past the file", main - 4, 0x100000, "settings"},
        {"viewer label style size past the block", main + 122, 0x10000, "settings"},
    };
    for (const Mutation& m : cases) {
        Bytes bad = good;
        // Overwrites the four bytes at m.at with value, low byte first.
        for (int i = 0; i < 4; ++i) bad[m.at + i] = static_cast<uint8_t>(m.value >> (8 * i));
        const std::unique_ptr<TourProject> t = TargetTour();
        // A copy of the library style taken before the load, so the check can see that the damaged
        // file left it alone.
        const TextStyle libraryStyle = TourLibrary().vistaLabelStyle;
        LogCapture log;
        EXPECT_EQ(t->LoadBytes(bad.data(), bad.size(), true), kConfigNotTessiv) << m.what;
        EXPECT_EQ(log.errorCount(), 1) << m.what;
        EXPECT_TRUE(log.contains(std::string("the ") + m.section + " section")) << m.what << log.text();
        EXPECT_STREQ(t->GetTitle().GetText(), "mine") << m.what;
        EXPECT_STREQ(t->GetTitle().GetFaceName(), "Impact") << m.what;
        EXPECT_EQ(t->GetPageWidth(), 600) << m.what;
        EXPECT_EQ(t->GetViewerLabelValue(), 10) << m.what;
        EXPECT_STREQ(t->GetViewerLabelStyle().GetFaceName(), "MS Serif") << m.what;
        EXPECT_EQ(t->GetStoredValue(0), 0) << m.what;
        EXPECT_STREQ(t->GetPageName(), "mine.htm") << m.what;
        EXPECT_EQ(t->GetTourMap().GetX(), 5) << m.what;
        // Even the library-wide style, which lies outside the tour, is untouched by a refused
        // file.
        EXPECT_TRUE(TourLibrary().vistaLabelStyle == libraryStyle) << m.what;
    }
}

TEST_F(TourConfigFile, UnknownTagEndsTheReadingKeepingWhatCameBefore)
{
    Writer f;
    f.W(1).W(116);
    f.W(2).Block(Writer().Style(0x0000FF, 0xFFFFFF, 300, 1, 0, 80, "", "Georgia").b);
    // Tag 12 with size 0. The reader stops at the first tag it does not know and keeps what it has
    // read.
    f.W(12).W(0);  // not a section of this format
    // A size this large would be refused if read, so a loaded result shows that the reader stopped
    // before it.
    f.W(4).W(0x7FFFFFFF);  // never read
    TourProject tour(1);
    ASSERT_EQ(tour.LoadBytes(f.b.data(), f.b.size(), false), kConfigLoaded);
    EXPECT_STREQ(tour.GetTitle().GetFaceName(), "Georgia");
    // No settings section was read, so the default width of 600 remains.
    EXPECT_EQ(tour.GetPageWidth(), 600);
}

TEST_F(TourConfigFile, ValuesOutsideTheDialogRangesAreBroughtIn)
{
    Bytes main = DefaultMainBlock();
    // Overwrites one little-endian word of the main block at the given offset.
    auto put = [&main](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) main[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, 50000);      // page width
    put(4, 0);          // page height
    put(8, 0);          // spin speed 0 turns nothing
    put(12, 1000);      // field of view
    // Offset 46 is field 14 and offset 50 is field 15 (see DefaultMainBlock's layout).
    put(46, 7);         // image quality
    put(50, 0xFFFFFFFF);  // viewer kind -1
    Writer f;
    // Only the settings section, with no title or tour map, is enough for a load.
    f.W(1).W(116).W(4).Block(main).W(0);
    TourProject tour(1);
    ASSERT_EQ(tour.LoadBytes(f.b.data(), f.b.size(), false), kConfigLoaded);
    // Each value out of range is brought to the nearest allowed value: 50000 → 1200, 0 → 200, spin
    // 0 → 1, 1000 → 120, quality 7 → 2, and -1 → 0.
    EXPECT_EQ(tour.GetPageWidth(), 1200);
    EXPECT_EQ(tour.GetPageHeight(), 200);
    EXPECT_EQ(tour.GetSpinSpeed(), 1);
    EXPECT_EQ(tour.GetFieldOfView(), 120);
    EXPECT_EQ(tour.GetImageQuality(), 2);
    EXPECT_EQ(tour.GetViewerKind(), 0);
}

// Any byte of the file changed to any of a few values: never a crash or a
// read outside the data (the sanitizer build watches); a file that is not
// ours changes nothing.
TEST_F(TourConfigFile, ChangedBytesNeverReadOutsideTheFile)
{
    std::vector<ImagePtr> keep;
    Bytes file;
    {
        TourProject tour(5);
        BuildFullTour(tour, keep);
        file = tour.SaveBytes(true);
    }
    // A fresh tour (and fresh library-wide styles) for each attempt.
    auto fresh = [] {
        TourLibrary().hotSpotLabelStyle = TextStyle();
        TourLibrary().vistaLegendInViewer = false;
        return std::make_unique<TourProject>(5);
    };
    // The full save of an untouched tour, which every refused load must still give.
    const Bytes before = fresh()->SaveBytes(true);
    for (size_t at = 0; at < file.size(); ++at)
        for (uint8_t value : {uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(file[at] ^ 0x01)}) {
            Bytes bad = file;
            bad[at] = value;
            std::unique_ptr<TourProject> target = fresh();
            LogCapture log;
            const int result = target->LoadBytes(bad.data(), bad.size(), true);
            // Any damage is either read as a valid file or refused. Nothing else, such as a crash
            // or a third result code, is accepted.
            ASSERT_TRUE(result == kConfigLoaded || result == kConfigNotTessiv) << at;
            if (result == kConfigNotTessiv) {
                // Only refused loads are compared. A damaged file that still reads can change
                // values, so those are not checked.
                ASSERT_EQ(target->SaveBytes(true), before) << at;
            }
        }
}

// The full form through a file: the file holds what SaveBytes makes, and a
// fresh tour (with the library-wide styles back at their defaults) reads
// back every field of it.
TEST_F(TourConfigFile, SaveAndLoadThroughAFile)
{
    testkit::TempDir dir;
    const std::string path = dir.file("TessivConfig.bin");
    std::vector<ImagePtr> keep;
    // The extra vistas need room in the tour, so it is created with 64 where the other tests use 1
    // or 5.
    TourProject tour(64);
    BuildFullTour(tour, keep);
    // Vistas enough for a file of several of the loader's read chunks.
    for (int i = 0; i < 60; ++i)
        tour.AddVista(keep[0].get(), ("C:\\pano\\a room in the east wing of the house, seen from its door " +
                                      std::to_string(i) + ".jpg").c_str(),
                      2, 4000, 1000, 5000, 0, 0);
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(tour.Save(out, true));
    std::fclose(out);
    // Saving through a FILE clears the unsaved flag in the same way SaveBytes does.
    EXPECT_FALSE(tour.HasUnsavedChanges());
    const Bytes file = testkit::ReadBytes(path);
    EXPECT_EQ(file, tour.SaveBytes(true));
    // Over 8192 bytes, so the load has to read in more than one chunk.
    ASSERT_GT(file.size(), 2 * 4096u);

    TourProject loaded(64);  // resets the library's vista label style
    TourLibrary().vistaLegendInViewer = false;
    TourLibrary().hotSpotLabelStyle = TextStyle();
    // A fresh tour saves something different, so the equality after the load must come from the
    // file.
    ASSERT_NE(loaded.SaveBytes(true), file);
    FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(loaded.Load(in, true), kConfigLoaded);
    std::fclose(in);
    EXPECT_FALSE(loaded.HasUnsavedChanges());
    EXPECT_EQ(loaded.SaveBytes(true), file);
    // 3 vistas from BuildFullTour and 60 added here.
    EXPECT_EQ(loaded.GetVistaCount(), 63);
    EXPECT_STREQ(loaded.GetTitle().GetText(), "Grand tour");
    EXPECT_EQ(TourLibrary().hotSpotLabelStyle.GetTextColor(), 0xABCDEFu);

    // No file: nothing is read.
    {
        LogCapture log;
        loaded.SetPageSize(640, 480);
        // A null FILE is refused with one ERROR line, and the change made just before stays
        // unsaved.
        EXPECT_EQ(loaded.Load(nullptr, false), kConfigNotTessiv);
        EXPECT_EQ(loaded.GetPageWidth(), 640);
        EXPECT_TRUE(loaded.HasUnsavedChanges());
        EXPECT_TRUE(log.contains("ERROR TourProject::Load"));
    }

    // A file opened for reading cannot be written: the save fails and the
    // changes stay unsaved.
    tour.SetPageSize(800, 480);
    FILE* readOnly = std::fopen(path.c_str(), "rb");
    LogCapture log;
    // Writing fails on a handle opened for reading. Save reports false and logs the failure.
    EXPECT_FALSE(tour.Save(readOnly, false));
    std::fclose(readOnly);
    // A failed save must not clear the flag, or the changes would look saved.
    EXPECT_TRUE(tour.HasUnsavedChanges());
    EXPECT_TRUE(log.contains("ERROR TourProject::Save"));
}

// An empty file and a folder are no configuration: refused, nothing changed.
TEST_F(TourConfigFile, AnEmptyFileOrAFolderIsNoConfiguration)
{
    testkit::TempDir dir;
    std::fclose(std::fopen(dir.file("empty.bin").c_str(), "wb"));
    // A folder named like a file. The ASSERT below needs fopen to give a handle for it, and
    // reading from it yields no configuration.
    std::filesystem::create_directories(dir.file("folder.bin"));
    for (const char* name : {"empty.bin", "folder.bin"}) {
        SCOPED_TRACE(name);
        const std::unique_ptr<TourProject> t = TargetTour();
        t->SetPageSize(640, 480);
        FILE* file = std::fopen(dir.file(name).c_str(), "rb");
        ASSERT_NE(file, nullptr);
        LogCapture log;
        // Neither gives the four-byte format marker, so each load is refused with one ERROR line.
        EXPECT_EQ(t->Load(file, false), kConfigNotTessiv);
        std::fclose(file);
        EXPECT_EQ(log.errorCount(), 1) << log.text();
        EXPECT_EQ(t->GetPageWidth(), 640);
        EXPECT_TRUE(t->HasUnsavedChanges());
        // The target's three vistas remain, so nothing of the tour was started afresh.
        EXPECT_EQ(t->GetVistaCount(), 3);
    }
}

}  // namespace
