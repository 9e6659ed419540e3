/*
 * Draws the scrolling panorama saver, full screen or embedded in a foreign preview window.
 * Creation reaches OnCreate, which loads the settings and the picture, or an album's first entry,
 * and starts a timer whose interval follows the speed. Each tick runs Step, which moves the scroll
 * offset and caption by the time passed since the last tick and switches album entries when their
 * time is up; DrawFrame then paints the caption and up to two strips of the picture. In full
 * screen WindowProc ends the saver on keys, clicks, pointer movement or loss of activation.
 */
#include "viewer/drowsel/drowsel_wnd.h"

#include "viewer/drowsel/album_files.h"
#include "viewer/drowsel/picture_loader.h"

#include "core/logger.h"
#include "platform/win/services/profile.h"
#include "platform/win/window/screen_session.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "platform/win/window/window_system.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifndef DROWSEL_CAPTION
#define DROWSEL_CAPTION "www.quorvane.com"
#endif

namespace drowsel {

// Ticks 1000/|speed| ms apart up to speed 30 (4 gives 250 ms, 30 gives 33 ms), then a fixed 30 ms;
// speed 0 gives 0, which SetSpeedTimer takes as no timer.
UINT SpeedTimerInterval(int speed)
{
    const int magnitude = std::abs(speed);
    if (magnitude == 0) return 0;
    return magnitude <= 30 ? static_cast<UINT>(1000 / magnitude) : 30u;
}

// Rounds half away from zero: 250 ms at 4 pixels a second is exactly 1, while 100 ms at -4 is
// -0.4, which rounds to 0 and is then raised to -1, so the result is never zero.
int StepPixels(int64_t elapsedMs, int pixelsPerSecond)
{
    const double exact = static_cast<double>(elapsedMs) * pixelsPerSecond / 1000.0;
    int pixels = static_cast<int>(exact < 0 ? std::ceil(exact - 0.5) : std::floor(exact + 0.5));
    if (pixels == 0) pixels = pixelsPerSecond < 0 ? -1 : 1;
    return pixels;
}

namespace {

// Same reading rules as the dialog: default on a missing, empty or non-numeric entry, otherwise
// clamped to plus or minus one billion.
int ProfileInt(const char* entry, int defaultValue)
{
    const auto value = win::Profile::Get().ReadString(kConfigSection, entry);
    if (!value || value->empty()) return defaultValue;
    char* end = nullptr;
    const long v = std::strtol(value->c_str(), &end, 10);
    if (end == value->c_str()) return defaultValue;
    return static_cast<int>(std::clamp<long>(v, -1000000000L, 1000000000L));
}

bool EndsWithTxt(const std::string& name)
{
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".txt";
}

const char* kFullScreenClass = "DrowselSaver";

}  // namespace

}  // namespace drowsel

using namespace drowsel;

CDrowselWnd::CDrowselWnd()
{
    // Room for the header and a 256-entry palette, used as a BITMAPINFO through BitmapInfo and
    // filled by SetBitmapHeader.
    bitmapInfo.assign(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD), 0);
}

CDrowselWnd::~CDrowselWnd()
{
    if (m_hWnd) DestroyWindow();
}

std::string CDrowselWnd::CaptionText()
{
    return DROWSEL_CAPTION;
}

void CDrowselWnd::ReadSettings()
{
    speed = std::clamp(ProfileInt("Speed", 1), -200, 200);
    // Zero is raised to 1 so a saver started with the slider at 0 still gets a timer.
    if (speed == 0) speed = 1;
    fovPercent = std::clamp(ProfileInt("FieldOfView", 70), 50, 90);
    // The dialog keeps the period within 1..10000 minutes; a hand-edited
    // profile is held to the same range.
    period = std::clamp(ProfileInt("Period", 1), 1, 10000);
}

bool CDrowselWnd::LoadSaver(const std::string& handedOver, int w, int h)
{
    ReadSettings();
    // A handed-over picture comes before the profile's "ImageName".
    imageName = handedOver;
    if (imageName.empty()) imageName = win::Profile::Get().ReadString(kConfigSection, "ImageName").value_or("");
    if (imageName.empty()) {
        Logger::log("ERROR CDrowselWnd::LoadSaver no picture or album is set (\"ImageName\" in \"%s\")", 1,
                    kConfigSection);
        return false;
    }
    // Album state is reset so a second load keeps nothing of an earlier album.
    albumEntries.clear();
    albumCount = 0;
    albumIndex = 0;
    if (EndsWithTxt(imageName)) {
        albumPath = imageName;
        if (!ReadAlbum(albumPath, albumEntries)) return false;
        if (albumEntries.empty()) {
            Logger::log("ERROR CDrowselWnd::LoadSaver the album %s names no picture that can be opened", 1,
                        albumPath.c_str());
            return false;
        }
        albumCount = static_cast<int>(albumEntries.size());
        // Only the first entry loads now; Step moves on to the others.
        imageName = albumEntries[0];
    }
    if (!LoadPicture(w, h)) return false;
    // Both clocks start at the load, so the first step and the first album period count from here.
    imageStart = lastTick = win::Clock::Now();
    SetSpeedTimer(speed);
    return true;
}

bool CDrowselWnd::LoadPicture(int w, int h)
{
    DisplayPicture loaded;
    // Loads into a local first, so a failure leaves the current picture and layout untouched.
    if (!LoadDisplayPicture(imageName, w, h, fovPercent, preview, loaded)) return false;
    picture = std::move(loaded.picture);
    offsetX = loaded.plan.offsetX;
    offsetY = loaded.plan.offsetY;
    scrolls = loaded.plan.scrolls;
    bounces = loaded.plan.bounces;
    windowWidth = w;
    scrollX = 0;
    // The next frame blackens the whole window, which clears what a picture of another size left.
    cleared = false;
    SetBitmapHeader();
    return true;
}

void CDrowselWnd::SetBitmapHeader()
{
    std::fill(bitmapInfo.begin(), bitmapInfo.end(), 0);
    BITMAPINFOHEADER& header = BitmapInfo()->bmiHeader;
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biPlanes = 1;
    header.biWidth = picture->GetWidth();
    // A negative height makes the bitmap top-down, so the data's first row is the top line.
    header.biHeight = -picture->GetHeight();
    // One channel draws as 8 bits through the grey palette below; more channels draw as 24 bits.
    header.biBitCount = picture->GetChannels() == 1 ? 8 : 24;
    header.biCompression = BI_RGB;
    RGBQUAD* palette = BitmapInfo()->bmiColors;
    for (int i = 0; i < 256; ++i) {
        const BYTE v = static_cast<BYTE>(i);
        palette[i] = RGBQUAD{v, v, v, 0};
    }
}

void CDrowselWnd::SetSpeedTimer(int newSpeed)
{
    // The running timer always stops first; a zero interval or no window leaves none running.
    if (timerId) {
        KillTimer(timerId);
        timerId = 0;
    }
    const UINT interval = SpeedTimerInterval(newSpeed);
    if (interval && m_hWnd) timerId = SetTimer(kSpeedTimerId, interval);
}

bool CDrowselWnd::Step()
{
    if (!picture) return false;
    const int64_t now = win::Clock::Now();
    // Album switching happens only with more than one entry.
    if (albumCount > 1) {
        // A scrolling picture stays for period minutes, a still one for one minute: period 5 gives
        // 300000 ms.
        const int64_t minutes = scrolls ? period : 1;
        if (now - imageStart > minutes * 60000) {
            // The timer stops during the load so no tick draws a half-loaded picture.
            SetSpeedTimer(0);
            imageStart = lastTick = now;
            albumIndex = (albumIndex + 1) % albumCount;
            imageName = albumEntries[static_cast<size_t>(albumIndex)];
            RECT client{0, 0, windowWidth, 0};
            if (m_hWnd) GetClientRect(&client);
            // On a failed load the timer stays stopped, so the saver halts on that entry.
            if (!LoadPicture(client.right, client.bottom)) return false;
            SetSpeedTimer(speed);
            return true;
        }
    }
    // Speed is negated: a positive speed gives a negative step, which lowers scrollX and raises
    // captionX.
    const int step = StepPixels(now - lastTick, -speed);
    lastTick = now;
    const int width = picture->GetWidth();
    if (scrolls) {
        if (!bounces) {
            // Wraps into 0..width-1 even for negative steps: width 1000, scrollX 2, step -5 gives
            // (-3 % 1000 + 1000) % 1000 = 997.
            scrollX = static_cast<int>(((static_cast<int64_t>(scrollX) + step) % width + width) % width);
        } else {
            scrollX += direction ? step : -step;
            // At either end scrollX is clamped and the direction flips; a picture no wider than
            // the window stays at 0.
            if (scrollX <= 0) {
                scrollX = 0;
                direction = !direction;
            } else if (scrollX + windowWidth >= width) {
                scrollX = std::max(0, width - windowWidth);
                direction = !direction;
            }
        }
    }
    // The old position lets DrawFrame blank where the caption was.
    captionOldX = captionX;
    captionX -= step;
    // Past the left margin the caption reappears at the right one, and past the right one at the
    // left.
    if (captionX < kCaptionMargin)
        captionX = windowWidth - kCaptionMargin;
    else if (captionX > windowWidth - kCaptionMargin)
        captionX = kCaptionMargin;
    return true;
}

void CDrowselWnd::DrawFrame(CDC& dc)
{
    if (!picture) return;
    // Set while painting so OnTimer skips ticks that arrive meanwhile.
    drawing = true;
    RECT client{0, 0, windowWidth, 0};
    if (m_hWnd) GetClientRect(&client);
    if (!cleared) {
        dc.FillSolidRect(0, 0, client.right, client.bottom, RGB(0, 0, 0));
        cleared = true;
    }
    const int width = picture->GetWidth(), height = picture->GetHeight();
    // The caption: 10 pixels below the picture, at most 30 above the bottom.
    const std::string caption = CaptionText();
    const SIZE extent = dc.GetTextExtent(caption);
    // Ten pixels below the picture, but never lower than 30 pixels above the bottom.
    const int captionY = std::min(offsetY + height + 10, static_cast<int>(client.bottom) - 30);
    // Blanks at least 100 pixels, or the text width plus 4, at the old position before drawing at
    // the new one.
    dc.FillSolidRect(captionOldX, captionY, std::max(100, static_cast<int>(extent.cx) + 4), 25, RGB(0, 0, 0));
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(255, 255, 128));
    dc.TextOut(captionX, captionY, caption);
    // The picture from column scrollX on, then from column 0 again where it
    // ends before the window does.
    const int room = std::max(0, windowWidth - 2 * offsetX);
    // Example: width 1000, scrollX 900, room 800 gives a first strip of 100 columns and then a
    // rest of min(700, 1000) = 700 columns from column 0.
    const int first = std::min(width - scrollX, room);
    const void* bits = picture->GetData();
    if (first > 0)
        SetDIBitsToDevice(dc.GetSafeHdc(), offsetX, offsetY, static_cast<DWORD>(first), static_cast<DWORD>(height),
                          scrollX, 0, 0, static_cast<UINT>(height), bits, BitmapInfo(), DIB_RGB_COLORS);
    const int rest = std::min(room - std::max(first, 0), width);
    if (rest > 0)
        SetDIBitsToDevice(dc.GetSafeHdc(), offsetX + std::max(first, 0), offsetY, static_cast<DWORD>(rest),
                          static_cast<DWORD>(height), 0, 0, 0, static_cast<UINT>(height), bits, BitmapInfo(),
                          DIB_RGB_COLORS);
    drawing = false;
}

BOOL CDrowselWnd::CreateFullScreen(const std::string& handedOver)
{
    preview = false;
    m_handedOver = handedOver;
    win::WindowSystem& system = win::WindowSystem::Get();
    // The class is registered once per process and reused by later windows.
    if (!system.FindClass(kFullScreenClass))
        system.RegisterClass(win::WindowClass{kFullScreenClass, nullptr, nullptr, -1, kSaverCursorId});
    const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    // CreateEx leads to OnCreate, which loads the picture, so a load failure makes creation fail.
    if (!CreateEx(WS_EX_TOPMOST, kFullScreenClass, "Drowsel", WS_POPUP | WS_VISIBLE, screen, nullptr, 0))
        return FALSE;
    // OnDestroy shows the pointer again.
    ShowCursor(FALSE);
    SetActiveWindow();
    SetFocus();
    return TRUE;
}

BOOL CDrowselWnd::CreatePreview(uint64_t foreignParent, const std::string& handedOver)
{
    int width = 0, height = 0;
    if (!win::ForeignWindowSize(foreignParent, width, height)) {
        Logger::log("ERROR CDrowselWnd::CreatePreview no window %llu to show the preview in", 1,
                    static_cast<unsigned long long>(foreignParent));
        return FALSE;
    }
    preview = true;
    m_handedOver = handedOver;
    // Created at the foreign window's size and embedded only afterwards, so OnCreate lays out the
    // picture for the preview size.
    if (!CreateEx(0, nullptr, "Drowsel Preview", WS_POPUP, RECT{0, 0, width, height}, nullptr, 0)) return FALSE;
    win::EmbedInForeignWindow(m_hWnd, foreignParent);
    ShowWindow(SW_SHOW);
    return TRUE;
}

int CDrowselWnd::OnCreate(LPCREATESTRUCT cs)
{
    if (!LoadSaver(m_handedOver, cs->cx, cs->cy)) return -1;
    // Only a saver that loaded posts the quit message when destroyed.
    m_created = true;
    return 0;
}

BOOL CDrowselWnd::OnEraseBkgnd(CDC*)
{
    return TRUE;  // the frame covers everything it needs; the first one is black
}

void CDrowselWnd::OnPaint()
{
    CPaintDC dc(this);
    // OnEraseBkgnd erases nothing, so a repaint blackens the whole window before drawing.
    cleared = false;
    DrawFrame(dc);
}

void CDrowselWnd::OnTimer(UINT_PTR id)
{
    // Stale ids from a replaced timer are ignored.
    if (id != timerId || drawing) return;
    if (!Step()) return;
    CClientDC dc(this);
    DrawFrame(dc);
}

void CDrowselWnd::OnDestroy()
{
    SetSpeedTimer(0);
    if (!preview) ShowCursor(TRUE);
    CWnd::OnDestroy();
    // Ends the message loop only for a window whose OnCreate succeeded.
    if (m_created) PostQuitMessage(0);
}

bool CDrowselWnd::HandleInput(UINT message, LPARAM lParam)
{
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        PostMessage(WM_CLOSE);
        return true;
    case WM_MOUSEMOVE: {
        const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        // The first move only records the pointer's place; a later move to another point ends the
        // saver, while repeats at the same point do not.
        if (!m_sawPointer) {
            m_sawPointer = true;
            m_firstPointer = at;
        } else if (at.x != m_firstPointer.x || at.y != m_firstPointer.y) {
            PostMessage(WM_CLOSE);
        }
        return true;
    }
    default: return false;
    }
}

LRESULT CDrowselWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The preview never ends itself on input or focus changes; the program it is embedded in does
    // that.
    if (!preview && m_hWnd) {
        switch (message) {
        case WM_SYSCOMMAND: {
            const UINT command = static_cast<UINT>(wParam & 0xFFF0);
            // Screen-save and close commands are swallowed; the saver closes only by posting
            // WM_CLOSE.
            if (command == SC_SCREENSAVE || command == SC_CLOSE) return 0;
            break;
        }
        case WM_NCACTIVATE:
            if (!wParam) return FALSE;  // never drawn as inactive
            break;
        case WM_ACTIVATE:
            // Losing activation to another window or program ends the saver.
            if (LOWORD(static_cast<DWORD>(wParam)) == WA_INACTIVE) PostMessage(WM_CLOSE);
            break;
        case WM_ACTIVATEAPP:
            if (!wParam) PostMessage(WM_CLOSE);
            break;
        default:
            if (HandleInput(message, lParam)) return 0;
            break;
        }
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
