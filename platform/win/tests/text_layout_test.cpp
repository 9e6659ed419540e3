// Text as Windows draws it: "&" marks the mnemonic (underlined, "&&" shows
// one ampersand, DT_NOPREFIX shows them all), an underscore is a character
// that shows, line breaks and word wrapping give lines, and a static text
// control draws its lines instead of one cut-off line with a box for the
// line break.
#include "platform/win/controls/controls.h"
#include "platform/win/dialogs/dialog.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/gdi/text_layout.h"
#include "platform/win/gdi/window_dc.h"

#include "imaging/image.h"
#include "imaging/ref_count.h"

#include <string>
#include <vector>

namespace {

// Black text on white drawn into a fresh picture.
RefPtr<Image> Drawn(const std::string& text, UINT format, int width = 200, int height = 40)
{
    RefPtr<Image> image = RefPtr<Image>::adopt(new Image(width, height, 3));
    std::fill(image->GetData(), image->GetData() + static_cast<size_t>(image->GetRowByte()) * height, 255);
    CDC dc(image.get());
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 0, 0));
    RECT r{0, 0, width, height};
    dc.DrawText(text, &r, format);
    return image;
}

// Dark pixels in a band of rows.
int Ink(const Image& image, int top, int bottom, int left = 0, int right = -1)
{
    if (right < 0) right = image.GetWidth();
    int ink = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) ink += image.GetData()[y * image.GetRowByte() + x * 3] < 128;
    return ink;
}

using TextLayoutTest = WinTest;

TEST_F(TextLayoutTest, AmpersandsMarkTheMnemonic)
{
    struct Case {
        const char* text;
        const char* shown;
        int underline;
        char mnemonic;
    } cases[] = {
        {"&File", "File", 0, 'F'},     {"E&xit", "Exit", 1, 'X'},
        {"Fish && Chips", "Fish & Chips", -1, 0}, {"Save &As ...", "Save As ...", 5, 'A'},
        {"Trailing&", "Trailing", -1, 0},  {"S&ave", "Save", 1, 'A'},
    };
    for (const Case& c : cases) {
        const win::PrefixedText parsed = win::ParsePrefix(c.text);
        EXPECT_EQ(parsed.shown, c.shown) << c.text;
        EXPECT_EQ(parsed.underline, c.underline) << c.text;
        EXPECT_EQ(win::MnemonicOf(c.text), c.mnemonic) << c.text;
    }
}

TEST_F(TextLayoutTest, TheMnemonicIsUnderlinedAndNoPrefixShowsTheAmpersand)
{
    CDC measure;
    const int height = measure.GetTextExtent("Ag").cy;
    const RefPtr<Image> marked = Drawn("&File", DT_LEFT | DT_SINGLELINE);
    const RefPtr<Image> plain = Drawn("File", DT_LEFT | DT_SINGLELINE);
    const RefPtr<Image> literal = Drawn("&File", DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    EXPECT_FALSE(testkit::SamePixels(*marked, *plain)) << "no underline under the F";
    // The underline lies under the first letter only, below the baseline.
    const int fWidth = measure.GetTextExtent("F").cx;
    EXPECT_GT(Ink(*marked, height - 3, height, 0, fWidth), Ink(*plain, height - 3, height, 0, fWidth));
    EXPECT_EQ(Ink(*marked, height - 3, height, fWidth + 1, 200), Ink(*plain, height - 3, height, fWidth + 1, 200));
    EXPECT_GT(measure.GetTextExtent("&File").cx, measure.GetTextExtent("File").cx);
    EXPECT_FALSE(testkit::SamePixels(*literal, *plain)) << "DT_NOPREFIX draws the ampersand";
}

TEST_F(TextLayoutTest, AnUnderscoreShows)
{
    // Without the lift the underscore fell below the character cell and the
    // name read "JDW 9518.jpg".
    const RefPtr<Image> name = Drawn("JDW_", DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    CDC measure;
    const int left = measure.GetTextExtent("JDW").cx, right = measure.GetTextExtent("JDW_").cx;
    EXPECT_GT(Ink(*name, 0, 40, left, right), 2) << "no underscore after JDW";
    // Within the text's own height.
    EXPECT_EQ(Ink(*name, measure.GetTextExtent("Ag").cy, 40), 0);
}

TEST_F(TextLayoutTest, LineBreaksAndWordWrapGiveLines)
{
    const auto width = [](const std::string& s) { return static_cast<int>(s.size()) * 10; };
    struct Case {
        const char* text;
        int width;
        bool wrap;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\ntwo", 1000, false, {"one", "two"}},
        {"one\r\ntwo", 1000, false, {"one", "two"}},
        {"alpha beta gamma", 100, true, {"alpha beta", "gamma"}},
        {"alpha beta gamma", 1000, true, {"alpha beta gamma"}},
        {"averyveryverylongword next", 50, true, {"averyveryverylongword", "next"}},
        {"a\n\nb", 1000, true, {"a", "", "b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(win::BreakLines(c.text, c.width, c.wrap, width), c.lines) << c.text;
    // DT_SINGLELINE keeps one line; a line break shows as a space, not a box.
    const std::vector<win::TextLine> single = win::LayOutText("one\ntwo", 1000, DT_SINGLELINE, width);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].text, "one two");
}

TEST_F(TextLayoutTest, AStaticTextDrawsItsLines)
{
    // The Exif summary of the Stitch Settings dialog: two lines in a box
    // wide and tall enough for them.
    win::DialogTemplate t;
    t.id = 300;
    t.size = SIZE{360, 80};
    t.style = WS_POPUP | WS_VISIBLE;
    t.controls = {{1000, win::ControlKind::Static, RECT{8, 8, 352, 72},
                   "Camera model: Canon EOS 5D\nImages have same focal length: 24.0"}};
    win::Resources::App().AddDialog(t);
    CDialog dialog(300);
    ASSERT_TRUE(dialog.Create(300));
    win::PaintAll();
    RefPtr<Image> shown = RefPtr<Image>::adopt(win::CaptureWindow(dialog.GetDlgItem(1000)->m_hWnd));
    ASSERT_TRUE(shown);
    CDC measure;
    const int line = measure.GetTextExtent("Ag").cy;
    EXPECT_GT(Ink(*shown, 0, line), 20) << "the first line";
    EXPECT_GT(Ink(*shown, line, 2 * line), 20) << "the second line";
    // The second line starts at the left edge again: it is not the tail of
    // one long line.
    EXPECT_GT(Ink(*shown, line, 2 * line, 0, 40), 5);
    dialog.DestroyWindow();
}

}  // namespace
