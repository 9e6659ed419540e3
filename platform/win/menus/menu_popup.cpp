/*
 * Creates and draws the popup windows that show a menu's items, and answers the menu loop's
 * questions about them. LayoutMenuPopup measures the items to get each row's rectangle and the
 * popup's size. CreateMenuPopup registers the window class once, places the popup on screen, and
 * stores the menu and that layout in the window's MenuPopupModel. The model paints from the stored
 * layout and its hot index. The exported helpers find the model through the window's class name
 * and give null, -1 or an empty rectangle for any other window. The layout is stored only at
 * creation, so an open popup keeps its rows even if its menu changes.
 */
#include "platform/win/menus/menu_popup.h"

#include "platform/win/gdi/gdi.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"

#include <algorithm>
#include <memory>

namespace win {

namespace {

WindowSystem& System()
{
    return WindowSystem::Get();
}

// The text of an item before and after its tab: the label and the
// accelerator's name ("&Open...\tCtrl+O").
std::pair<std::string, std::string> SplitAtTab(const std::string& text)
{
    // Only the first tab splits; everything after it, further tabs included, is the accelerator.
    const size_t tab = text.find('\t');
    if (tab == std::string::npos) return {text, std::string()};
    return {text.substr(0, tab), text.substr(tab + 1)};
}

int TextWidth(const std::string& text)
{
    CDC dc;
    RECT r{0, 0, 0, 0};
    dc.DrawText(text, &r, DT_CALCRECT | DT_SINGLELINE);
    return r.right - r.left;
}

// Text as a menu draws it: embossed when greyed and not highlighted.
void ItemText(CDC& dc, const std::string& text, CRect r, UINT format, bool greyed, bool hot)
{
    dc.SetBkMode(TRANSPARENT);
    // Greyed, unhighlighted text first gets a copy in the highlight colour one pixel down and
    // right, which the grey text then overlays.
    if (greyed && !hot) {
        CRect shadow = r;
        shadow.OffsetRect(1, 1);
        dc.SetTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
        dc.DrawText(text, &shadow, format);
    }
    dc.SetTextColor(greyed ? GetSysColor(COLOR_GRAYTEXT)
                           : GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT));
    dc.DrawText(text, &r, format);
}

// A tick in the check column, centred on the row.
void CheckMark(CDC& dc, const CRect& row, COLORREF colour)
{
    // A tick made of a 3-pixel stroke going down and right and a 5-pixel stroke going up and
    // right, each drawn twice one row apart to be two pixels thick, starting 6 pixels in from the
    // row's left edge.
    const int x = row.left + 6, y = row.top + row.Height() / 2 - 3;
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 3; ++i) dc.SetPixel(x + i, y + 2 + i + t, colour);
        for (int i = 0; i < 5; ++i) dc.SetPixel(x + 3 + i, y + 3 - i + t, colour);
    }
}

// The small right-pointing triangle of a submenu item.
void SubmenuArrow(CDC& dc, const CRect& row, COLORREF colour)
{
    const int x = row.right - 10, y = row.top + row.Height() / 2;
    // Four columns of 7, 5, 3 and 1 pixels, each starting one row lower, form a triangle pointing
    // right whose tip is 3 pixels right of x.
    for (int i = 0; i < 4; ++i) dc.FillSolidRect(x + i, y - 3 + i, 1, 7 - 2 * i, colour);
}

class MenuPopupModel : public ControlModel {
public:
    HMENU menu = nullptr;
    int hot = -1;
    MenuPopupLayout layout;

    bool Handle(WindowData&, UINT message, WPARAM, LPARAM, LRESULT& result) override
    {
        // A menu never takes the focus or activation; the loop reads the input.
        if (message == WM_ERASEBKGND) {
            // Reporting the erase as done leaves Paint alone to draw the background; every other
            // message gets default handling.
            result = 1;
            return true;
        }
        return false;
    }

    void Paint(WindowData& w, CDC& dc) override
    {
        const CRect client = System().ClientRect(w.hwnd);
        dc.FillSolidRect(0, 0, client.Width(), client.Height(), GetSysColor(COLOR_BTNFACE));
        // Two nested 3D borders: the outer one in face and dark-shadow colours, the inner one in
        // highlight and shadow colours.
        dc.Draw3dRect(&client, GetSysColor(COLOR_BTNFACE), GetSysColor(COLOR_3DDKSHADOW));
        CRect inner = client;
        inner.DeflateRect(1, 1);
        dc.Draw3dRect(&inner, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
        const std::vector<MenuItem> items = MenuItems(menu);
        // Stops at the shorter of items and rows, since the menu may have changed after the layout
        // was made.
        for (size_t i = 0; i < items.size() && i < layout.rows.size(); ++i) PaintItem(dc, items[i], CRect(layout.rows[i]), static_cast<int>(i) == hot);
    }

private:
    static void PaintItem(CDC& dc, const MenuItem& item, const CRect& row, bool hot)
    {
        if (item.separator) {
            // A separator is a 2-pixel etched line across the middle of its row, one pixel in from
            // each side.
            const int y = row.top + row.Height() / 2 - 1;
            dc.Draw3dRect(row.left + 1, y, row.Width() - 2, 2, GetSysColor(COLOR_BTNSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
            return;
        }
        const bool greyed = (item.state & (MF_GRAYED | MF_DISABLED)) != 0;
        if (hot) dc.FillSolidRect(row.left, row.top, row.Width(), row.Height(), GetSysColor(COLOR_HIGHLIGHT));
        const COLORREF ink = greyed ? GetSysColor(COLOR_GRAYTEXT) : GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
        if (item.state & MF_CHECKED) CheckMark(dc, row, ink);
        const auto [label, accelerator] = SplitAtTab(item.text);
        // The label is left-aligned and the accelerator right-aligned within the same rectangle
        // between the check and arrow columns.
        CRect text(row.left + kMenuCheckColumn, row.top, row.right - kMenuArrowColumn, row.bottom);
        ItemText(dc, label, text, DT_LEFT | DT_VCENTER | DT_SINGLELINE, greyed, hot);
        if (!accelerator.empty()) ItemText(dc, accelerator, text, DT_RIGHT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX, greyed, hot);
        if (item.popup) SubmenuArrow(dc, row, ink);
    }
};

MenuPopupModel* ModelOf(HWND popup)
{
    WindowData* w = System().Find(popup);
    // The class-name check is what makes the static_cast to MenuPopupModel valid.
    if (!w || w->windowClass->name != kMenuPopupClass) return nullptr;
    return static_cast<MenuPopupModel*>(w->model.get());
}

void RegisterPopupClass()
{
    // Registration happens once; later calls return here.
    if (System().FindClass(kMenuPopupClass)) return;
    WindowClass c;
    c.name = kMenuPopupClass;
    c.makeModel = [] { return std::make_unique<MenuPopupModel>(); };
    c.backgroundColor = COLOR_BTNFACE;
    System().RegisterClass(std::move(c));
}

// Places a popup of `size` at `at`, kept on the screen: past the right edge
// it goes to the left of `avoid` (or of the point), past the bottom it goes up.
POINT PlaceOnScreen(POINT at, SIZE size, const RECT& avoid)
{
    const int screenW = ::GetSystemMetrics(SM_CXSCREEN), screenH = ::GetSystemMetrics(SM_CYSCREEN);
    // An empty rectangle means nothing to avoid. For example, a 150-wide submenu at x=900 on a
    // 1024-wide screen, beside a parent spanning 750-900, moves to x=600.
    const bool hasAvoid = avoid.right > avoid.left;
    if (at.x + size.cx > screenW) at.x = (hasAvoid ? avoid.left : at.x) - size.cx;
    // Past the bottom, the popup moves up just far enough to fit.
    if (at.y + size.cy > screenH) at.y = screenH - size.cy;
    // Clamped to the screen's top-left, so a popup larger than the screen starts at 0.
    return POINT{std::max(0, static_cast<int>(at.x)), std::max(0, static_cast<int>(at.y))};
}

}  // namespace

MenuPopupLayout LayoutMenuPopup(HMENU menu)
{
    MenuPopupLayout layout;
    // Labels take at least 40 pixels, even when all texts are shorter or empty.
    int labelWidth = 40, acceleratorWidth = 0;
    const std::vector<MenuItem> items = MenuItems(menu);
    for (const MenuItem& item : items) {
        if (item.separator) continue;
        const auto [label, accelerator] = SplitAtTab(item.text);
        labelWidth = std::max(labelWidth, TextWidth(label));
        if (!accelerator.empty()) acceleratorWidth = std::max(acceleratorWidth, TextWidth(accelerator));
    }
    // The 24-pixel gap between label and accelerator appears only when some item has an
    // accelerator.
    const int gap = acceleratorWidth > 0 ? 24 : 0;
    const int width = kMenuPopupBorder * 2 + kMenuCheckColumn + labelWidth + gap + acceleratorWidth + kMenuArrowColumn;
    int y = kMenuPopupBorder;
    for (const MenuItem& item : items) {
        // Separators get their own row height and are left out of the width measure.
        const int h = item.separator ? kMenuSeparatorHeight : kMenuItemHeight;
        layout.rows.push_back(RECT{kMenuPopupBorder, y, width - kMenuPopupBorder, y + h});
        y += h;
    }
    layout.size = SIZE{width, y + kMenuPopupBorder};
    return layout;
}

HWND CreateMenuPopup(HMENU menu, POINT screen, const RECT& avoid)
{
    RegisterPopupClass();
    const MenuPopupLayout layout = LayoutMenuPopup(menu);
    const POINT at = PlaceOnScreen(screen, layout.size, avoid);
    const RECT rect{at.x, at.y, at.x + layout.size.cx, at.y + layout.size.cy};
    // A top-most tool window with no parent or owner.
    const HWND popup = System().Create(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kMenuPopupClass, "", WS_POPUP, rect, nullptr,
                                       0, nullptr, nullptr);
    MenuPopupModel* model = ModelOf(popup);
    // Null when the window was not created with a MenuPopupModel.
    if (!model) return nullptr;
    model->menu = menu;
    model->layout = layout;
    // SW_SHOWNA shows the popup without activating it.
    System().Show(popup, SW_SHOWNA);
    return popup;
}

HMENU MenuOfPopup(HWND popup)
{
    MenuPopupModel* model = ModelOf(popup);
    return model ? model->menu : nullptr;
}

int MenuPopupHot(HWND popup)
{
    MenuPopupModel* model = ModelOf(popup);
    return model ? model->hot : -1;
}

void SetMenuPopupHot(HWND popup, int index)
{
    MenuPopupModel* model = ModelOf(popup);
    // An unchanged hot index skips the repaint.
    if (!model || model->hot == index) return;
    model->hot = index;
    System().Invalidate(popup, nullptr, false);
}

int MenuPopupItemAt(HWND popup, POINT screen)
{
    MenuPopupModel* model = ModelOf(popup);
    if (!model) return -1;
    const POINT o = System().ClientOriginScreen(popup);
    // Converted to client coordinates, the frame of the rows; a point on the border lies in no row
    // and gives -1.
    const POINT p{screen.x - o.x, screen.y - o.y};
    for (size_t i = 0; i < model->layout.rows.size(); ++i) {
        if (CRect(model->layout.rows[i]).PtInRect(p)) return static_cast<int>(i);
    }
    return -1;
}

RECT MenuPopupItemRect(HWND popup, int index)
{
    MenuPopupModel* model = ModelOf(popup);
    if (!model || index < 0 || static_cast<size_t>(index) >= model->layout.rows.size()) return RECT{0, 0, 0, 0};
    CRect r(model->layout.rows[static_cast<size_t>(index)]);
    // The row is moved from client to screen coordinates.
    r.OffsetRect(System().ClientOriginScreen(popup));
    return r;
}

}  // namespace win
