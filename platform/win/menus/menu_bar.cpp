/*
 * Keeps a cached picture of each top-level window's menu bar (B, G, R, unused bytes per pixel) and
 * the geometry that hit-tests and places its titles. Titles are laid out left to right from the
 * menu's items by measuring their text. Painting, hit-testing and the screen rectangles all use
 * the same MenuBarLayout. MenuBarSurface repaints the cached pixels only when the width, the menu
 * handle, the menu generation or the highlight changed, and then raises a version number.
 * SetMenuBarHighlight only marks the state stale, so the painting waits for the next surface
 * request.
 */
#include "platform/win/menus/menu_bar.h"

#include "imaging/image.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/window/menu.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"

#include <cstring>
#include <map>
#include <memory>

namespace win {

namespace {

// Also used as the whole width of a separator item in the bar's layout.
constexpr int kTitlePadding = 7;  // left and right of a title's text
// X offset of the first title from the bar's left edge.
constexpr int kBarIndent = 2;

WindowSystem& System()
{
    return WindowSystem::Get();
}

// One window's cached bar picture and what it was painted from; `stale` makes the next
// MenuBarSurface repaint.
struct BarState {
    std::shared_ptr<std::vector<unsigned char>> pixels;
    int width = 0;
    HMENU menu = nullptr;
    uint64_t generation = 0;  // the menus' change count when painted
    int highlight = -1;
    bool open = false;
    bool stale = true;
    // Increases by one with each repaint and goes out in the SurfaceView, so a viewer comparing
    // versions redraws only after a change.
    uint64_t version = 0;
};

// Per top-level window; entries of windows that went are dropped on the way.
std::map<HWND, BarState>& Bars()
{
    // Allocated once and never deleted, so the map stays usable however late it is reached.
    static auto* bars = new std::map<HWND, BarState>();
    return *bars;
}

// Erases entries whose handle is no longer a window; erase returns the next iterator, so the loop
// advances only past kept entries.
void ForgetGoneWindows()
{
    auto& bars = Bars();
    for (auto it = bars.begin(); it != bars.end();) {
        if (System().IsWindow(it->first)) ++it;
        else it = bars.erase(it);
    }
}

// A bar exists only for a non-child window whose menu handle is still a live menu; the geometry
// functions and MenuBarSurface all start from this check.
HMENU BarMenu(HWND window)
{
    WindowData* w = System().Find(window);
    if (!w || (w->style & WS_CHILD) || !w->menu || !win::IsMenu(w->menu)) return nullptr;
    return w->menu;
}

// DT_CALCRECT only sizes the rectangle without drawing; padding is added on both sides, e.g. text
// 30 pixels wide gives 30 + 2 * 7 = 44.
int TitleWidth(const std::string& text)
{
    CDC dc;
    RECT r{0, 0, 0, 0};
    dc.DrawText(text, &r, DT_CALCRECT | DT_SINGLELINE);
    return r.right - r.left + 2 * kTitlePadding;
}

// Draws into the state's own buffer, with a stride of width * 4. The highlighted title is filled
// when its menu is open and drawn raised when it is only highlighted.
void Paint(HWND window, BarState& state, HMENU menu)
{
    const int width = state.width, height = kMenuHeight;
    CDC dc;
    dc.AttachPixels(state.pixels, state.pixels->data(), width, height, width * 4, 4);
    dc.FillSolidRect(0, 0, width, height, GetSysColor(COLOR_BTNFACE));
    dc.SetBkMode(TRANSPARENT);
    const std::vector<MenuItem> items = MenuItems(menu);
    const std::vector<RECT> places = MenuBarLayout(window);
    // Stops at the shorter of the two lists in case the items and the places differ in number.
    for (size_t i = 0; i < items.size() && i < places.size(); ++i) {
        CRect r(places[i]);
        const bool lit = static_cast<int>(i) == state.highlight;
        if (lit && state.open) {
            dc.FillSolidRect(r.left, r.top, r.Width(), r.Height(), GetSysColor(COLOR_HIGHLIGHT));
        } else if (lit) {
            dc.Draw3dRect(&r, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_BTNSHADOW));
        }
        const bool greyed = (items[i].state & (MF_GRAYED | MF_DISABLED)) != 0;
        // Grey wins over the highlight: a disabled title keeps grey text even when it is lit and
        // open.
        dc.SetTextColor(GetSysColor(greyed ? COLOR_GRAYTEXT : (lit && state.open) ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT));
        dc.DrawText(items[i].text, &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
    // The line that parts the bar from the client area below it.
    dc.FillSolidRect(0, height - 1, width, 1, GetSysColor(COLOR_BTNSHADOW));
}

}  // namespace

// The bar sits directly above the client area and spans its width: a client origin of (100,200)
// with width 300 and kMenuHeight 20 gives (100,180)-(400,200).
RECT MenuBarRect(HWND window)
{
    if (!BarMenu(window)) return RECT{0, 0, 0, 0};
    const POINT origin = System().ClientOriginScreen(window);
    const RECT client = System().ClientRect(window);
    return RECT{origin.x, origin.y - kMenuHeight, origin.x + client.right, origin.y};
}

std::vector<RECT> MenuBarLayout(HWND window)
{
    std::vector<RECT> places;
    const HMENU menu = BarMenu(window);
    if (!menu) return places;
    int x = kBarIndent;
    for (const MenuItem& item : MenuItems(menu)) {
        const int w = item.separator ? kTitlePadding : TitleWidth(item.text);
        // Each title's place is inset one pixel at the top and two at the bottom, and x
        // accumulates: titles 44 and 50 wide get [2,46) and [46,96).
        places.push_back(RECT{x, 1, x + w, kMenuHeight - 2});
        x += w;
    }
    return places;
}

int MenuBarItemAt(HWND window, POINT screen)
{
    const RECT bar = MenuBarRect(window);
    // Layout places are relative to the bar's top-left corner, so the point is shifted into that
    // frame.
    if (!CRect(bar).PtInRect(screen)) return -1;
    const POINT p{screen.x - bar.left, screen.y - bar.top};
    const std::vector<RECT> places = MenuBarLayout(window);
    const std::vector<MenuItem> items = MenuItems(BarMenu(window));
    for (size_t i = 0; i < places.size(); ++i) {
        // Separators are skipped, so a point on one gives -1; the size check guards against the
        // two lists differing.
        if (i < items.size() && items[i].separator) continue;
        // Only x is tested; any y inside the bar counts, the row margins included.
        if (p.x >= places[i].left && p.x < places[i].right) return static_cast<int>(i);
    }
    return -1;
}

RECT MenuBarItemRect(HWND window, int index)
{
    const std::vector<RECT> places = MenuBarLayout(window);
    // Out-of-range indices, and any index for a window without a bar, give an empty rectangle.
    if (index < 0 || static_cast<size_t>(index) >= places.size()) return RECT{0, 0, 0, 0};
    const RECT bar = MenuBarRect(window);
    CRect r(places[static_cast<size_t>(index)]);
    r.OffsetRect(bar.left, bar.top);
    return r;
}

void SetMenuBarHighlight(HWND window, int index, bool open)
{
    // operator[] creates the entry on first use, so a highlight can be set before any surface was
    // asked for.
    BarState& state = Bars()[window];
    // An unchanged highlight leaves `stale` alone, so there is no repaint and no version bump.
    if (state.highlight == index && state.open == open) return;
    state.highlight = index;
    state.open = open;
    state.stale = true;
}

// -1 for a window that was never highlighted; this does not check that the window still has a bar.
int MenuBarHighlight(HWND window)
{
    auto it = Bars().find(window);
    return it == Bars().end() ? -1 : it->second.highlight;
}

bool MenuBarSurface(HWND window, SurfaceView& view)
{
    ForgetGoneWindows();
    const HMENU menu = BarMenu(window);
    if (!menu) return false;
    BarState& state = Bars()[window];
    // At least 1 pixel wide, so a zero-width client area still gets a usable buffer.
    const int width = std::max(1, static_cast<int>(System().ClientRect(window).right));
    // A width change allocates a fresh zero-filled buffer and forces a repaint.
    if (!state.pixels || state.width != width) {
        state.pixels = std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(width) * kMenuHeight * 4, 0);
        state.width = width;
        state.stale = true;
    }
    // A different menu handle, or a generation that moved since the last painting, means the
    // titles may have changed.
    if (state.menu != menu || state.generation != MenuGeneration()) state.stale = true;
    if (state.stale) {
        state.menu = menu;
        state.generation = MenuGeneration();
        Paint(window, state, menu);
        state.stale = false;
        ++state.version;
    }
    // The view points into the cached buffer; no pixels are copied.
    view = SurfaceView{state.pixels->data(), width, kMenuHeight, width * 4, state.version};
    return true;
}

Image* CaptureMenuBar(HWND window)
{
    SurfaceView view;
    if (!MenuBarSurface(window, view)) return nullptr;
    // Copies the first three bytes of every 4-byte pixel, dropping the unused one. Rows are
    // addressed by each side's own stride, because the image's row bytes may differ from width *
    // 3.
    auto* image = new Image(view.width, view.height, 3);
    for (int y = 0; y < view.height; ++y) {
        unsigned char* out = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        const unsigned char* in = view.data + static_cast<size_t>(y) * view.rowBytes;
        for (int x = 0; x < view.width; ++x) std::memcpy(out + x * 3, in + x * 4, 3);
    }
    return image;
}

}  // namespace win
