/*
 * Shows at most one tooltip window at a time, kept in `g_tip`. `ShowToolTip` hides any earlier
 * tip, registers the tooltip class on first use, measures the text, and moves the tip so it stays
 * on the screen. It then creates a topmost popup and shows it without activating it. The window's
 * model erases nothing and paints the frame and the single text line itself. The other functions
 * read `g_tip` and first check that it is still a live window, because the window may be destroyed
 * elsewhere.
 */
#include "platform/win/window/tool_tip.h"

#include "platform/win/gdi/gdi.h"
#include "platform/win/window/system.h"
#include "platform/win/window/window_system.h"

#include <algorithm>
#include <memory>

namespace win {

namespace {

constexpr const char* kToolTipClass = "tooltips_class32";
constexpr int kPaddingX = 4;
constexpr int kPaddingY = 2;

WindowSystem& System()
{
    return WindowSystem::Get();
}

// The one tip window, or null. It may be stale, so readers check it with `IsWindow` before use.
HWND g_tip = nullptr;

class ToolTipModel : public ControlModel {
public:
    bool Handle(WindowData&, UINT message, WPARAM, LPARAM, LRESULT& result) override
    {
        // Other messages are left to the default handling.
        if (message != WM_ERASEBKGND) return false;
        result = 1;  // Paint fills it all
        return true;
    }

    void Paint(WindowData& w, CDC& dc) override
    {
        const CRect client = System().ClientRect(w.hwnd);
        dc.FillSolidRect(0, 0, client.Width(), client.Height(), kToolTipColour);
        CBrush frame(GetSysColor(COLOR_WINDOWTEXT));
        dc.FrameRect(&client, &frame);
        dc.SetBkMode(TRANSPARENT);
        dc.SetTextColor(GetSysColor(COLOR_WINDOWTEXT));
        CRect text = client;
        text.DeflateRect(kPaddingX, kPaddingY);
        dc.DrawText(w.text, &text, DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
};

void RegisterTipClass()
{
    // Registers the class only once, however many tips are shown.
    if (System().FindClass(kToolTipClass)) return;
    WindowClass c;
    c.name = kToolTipClass;
    c.makeModel = [] { return std::make_unique<ToolTipModel>(); };
    c.backgroundColor = -1;
    System().RegisterClass(std::move(c));
}

SIZE TipSize(const std::string& text)
{
    CDC dc;
    RECT r{0, 0, 0, 0};
    dc.DrawText(text, &r, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    // The extra 2 in each sum makes room for the one-pixel frame that `Paint` draws on each side.
    // For example, text measuring 50 by 13 gives a tip of 50+8+2 = 60 by 13+4+2 = 19.
    return SIZE{r.right - r.left + 2 * kPaddingX + 2, r.bottom - r.top + 2 * kPaddingY + 2};
}

}  // namespace

void ShowToolTip(const std::string& text, POINT screen)
{
    HideToolTip();
    // An empty text leaves no tip shown, because the old one is already hidden.
    if (text.empty()) return;
    RegisterTipClass();
    const SIZE size = TipSize(text);
    const int screenW = ::GetSystemMetrics(SM_CXSCREEN), screenH = ::GetSystemMetrics(SM_CYSCREEN);
    // Keeps the whole tip on the screen. With a screen 1024 wide and a tip 60 wide, x = 1000
    // becomes 964. The `max(0, …)` keeps the upper bound from falling below zero when the tip is
    // wider than the screen, which `std::clamp` requires.
    const int x = std::clamp(static_cast<int>(screen.x), 0, std::max(0, screenW - static_cast<int>(size.cx)));
    const int y = std::clamp(static_cast<int>(screen.y), 0, std::max(0, screenH - static_cast<int>(size.cy)));
    g_tip = System().Create(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kToolTipClass, text.c_str(), WS_POPUP,
                            RECT{x, y, x + size.cx, y + size.cy}, nullptr, 0, nullptr, nullptr);
    // `SW_SHOWNA` shows the tip without taking activation from the window under it.
    if (g_tip) System().Show(g_tip, SW_SHOWNA);
}

void HideToolTip()
{
    if (g_tip && System().IsWindow(g_tip)) System().Destroy(g_tip);
    // Cleared even when the window was already gone, so later calls see no tip.
    g_tip = nullptr;
}

HWND ToolTipWindow()
{
    return (g_tip && System().IsWindow(g_tip)) ? g_tip : nullptr;
}

bool IsToolTip(HWND hwnd)
{
    const WindowData* w = System().Find(hwnd);
    return w && w->windowClass && w->windowClass->name == kToolTipClass;
}

std::string ToolTipText()
{
    WindowData* w = System().Find(ToolTipWindow());
    return w ? w->text : std::string();
}

}  // namespace win
