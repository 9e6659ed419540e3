// Every text of the program's dialogs and bars shows whole in its control,
// measured with the font the controls draw with: a label's lines (words
// wrapped where the label wraps) within its rectangle, a button's caption
// within the button, a check box's beside its box, a group's title on its
// frame. And the texts the program puts into controls while it runs: the
// progress line's longest messages.
#include "app/shell/app_resources.h"
#include "app/tests/app_test_fixture.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/resources.h"
#include "platform/win/gdi/text_layout.h"
#include "platform/win/window/win_defs_menus.h"
#include "tour/tessiv/tessiv_resources.h"

#include <string>
#include <vector>

namespace dialog_texts_test {

using win::ControlKind;
using win::ControlTemplate;

constexpr int kCheckBoxText = 17;  // the box and the gap before the text
constexpr int kButtonEdges = 6;     // a button's frame and the room inside it
constexpr int kGroupTitle = 16;     // the frame's corner on each side of the title

int Width(const std::string& text)
{
    CDC dc;
    return dc.GetTextExtent(win::ParsePrefix(text).shown).cx;
}

int LineHeight()
{
    CDC dc;
    return dc.GetTextExtent("Ag").cy;
}

// Why a control's text does not show whole ("" when it does).
std::string Cut(const ControlTemplate& c)
{
    const int width = c.rect.right - c.rect.left, height = c.rect.bottom - c.rect.top;
    if (c.text.empty()) return "";
    switch (c.kind) {
    case ControlKind::Static: {
        const DWORD type = c.style & SS_TYPEMASK;
        if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) {
            const int need = Width(c.text);
            return need <= width ? "" : "one line of " + std::to_string(need) + " px";
        }
        const auto lines = win::LayOutText(c.text, width, DT_WORDBREAK, Width);
        for (const win::TextLine& line : lines)
            if (line.width > width) return "the word line \"" + line.text + "\" is " + std::to_string(line.width) + " px";
        const int need = static_cast<int>(lines.size()) * LineHeight();
        return need <= height ? "" : std::to_string(lines.size()) + " lines need " + std::to_string(need) + " px high";
    }
    case ControlKind::CheckBox:
    case ControlKind::RadioButton: {
        const int need = kCheckBoxText + Width(c.text);
        return need <= width ? "" : "needs " + std::to_string(need) + " px";
    }
    case ControlKind::PushButton:
    case ControlKind::DefPushButton:
    case ControlKind::OwnerDrawButton: {
        const int need = kButtonEdges + Width(c.text);
        return need <= width && LineHeight() <= height ? "" : "needs " + std::to_string(need) + " px";
    }
    case ControlKind::GroupBox: {
        const int need = kGroupTitle + Width(c.text);
        return need <= width ? "" : "needs " + std::to_string(need) + " px";
    }
    default: return "";
    }
}

class DialogTextsTest : public AppTest {};

TEST_F(DialogTextsTest, EveryTemplateTextShowsWholeInItsControl)
{
    ASSERT_TRUE(!CDC::FindFontFile(false).empty()) << "DejaVuSans.ttf not found: install fonts-dejavu-core";
    RegisterAppResources();
    TessivResources();
    int checked = 0;
    for (const char* name : {"app", "Tessiv"}) {
        win::ResourceModule& module = win::Resources::Module(name);
        for (UINT id : module.DialogIds()) {
            const win::DialogTemplate* t = module.FindDialog(id);
            ASSERT_NE(t, nullptr);
            for (const ControlTemplate& c : t->controls) {
                const std::string why = Cut(c);
                EXPECT_EQ(why, "") << name << " dialog " << id << " control " << c.id << " \"" << c.text << "\" in "
                                   << c.rect.right - c.rect.left << " x " << c.rect.bottom - c.rect.top;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100);
}

TEST_F(DialogTextsTest, TheProgressLinesLongestMessagesShowWhole)
{
    ASSERT_TRUE(!CDC::FindFontFile(false).empty());
    RegisterAppResources();
    const win::DialogTemplate* progress = win::Resources::App().FindDialog(297);
    ASSERT_NE(progress, nullptr);
    for (const ControlTemplate& c : progress->controls) {
        if (c.id != 1312) continue;
        for (const char* text : {"The blending program Swelder is stopped: no news for 3600 s. Cancel ends it; it is ended "
                                 "after 60 minutes.",
                                 "Waiting for the matching program Hollet: no news for 30 s. Cancel ends it; it is "
                                 "ended after 60 minutes.",
                                 "Finding auto markers...can take awhile"}) {
            ControlTemplate shown = c;
            shown.text = text;
            EXPECT_EQ(Cut(shown), "") << text;
        }
        return;
    }
    FAIL() << "the progress dialog has no text line";
}

}  // namespace dialog_texts_test
