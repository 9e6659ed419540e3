/*
 * Parses the host's command line into options and runs a window that creates the viewer control by
 * its ProgID. The window hands the control the options as a property bag, keeps the control's
 * window sized to its own client area and destroys it with its own. The control exists only after
 * Open succeeds, and OnSize and OnDestroy touch it only once its window has been made.
 */
#include "viewer/lumivex/host/lumivex_host.h"

#include "core/logger.h"
#include "platform/olecontrol/control_module.h"
#include "viewer/lumivex/lumivex_ctrl.h"
#include "viewer/lumivex/lumivex_module.h"

#include <cerrno>
#include <cstdlib>

namespace {

bool ParseInt(const std::string& text, int lo, int hi, int& value)
{
    // errno is cleared first because strtol sets it on overflow but never clears it, so a stale
    // value would reject good text. The empty check comes after the call, and *end must be the
    // terminator, so "12x" fails. For example, "-5" with the range 1..10000 fails on v < lo.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    value = static_cast<int>(v);
    return true;
}

}  // namespace

bool ParseLumivexHostArgs(const std::vector<std::string>& args, LumivexHostOptions& options, std::string& error)
{
    // Flags take the next argument as their value and may come before or after the file name. The
    // first other argument is the file name and a second one is an error. For example, "-m p -s 20
    // pano.jpg" gives viewMode 1 and speed 20.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "-s" || a == "-w" || a == "-h" || a == "-m") {
            if (!hasValue) {
                error = "missing value after " + a;
                return false;
            }
            const std::string& v = args[++i];
            bool ok = true;
            // Speed is held to the 16-bit range because the control exchanges it as a short. -m
            // takes only w or p; anything else falls through to ok = false.
            if (a == "-s") ok = ParseInt(v, -32768, 32767, options.speed);
            else if (a == "-w") ok = ParseInt(v, 1, 10000, options.width);
            else if (a == "-h") ok = ParseInt(v, 1, 10000, options.height);
            else if (v == "w" || v == "p") options.viewMode = v == "p" ? 1 : 0;
            else ok = false;
            if (!ok) {
                error = "bad value for " + a + ": " + v;
                return false;
            }
        } else if (options.fileName.empty()) {
            options.fileName = a;
        } else {
            error = "unexpected argument: " + a;
            return false;
        }
    }
    // A file name is required, so flags alone are an error.
    if (options.fileName.empty()) {
        error = "no FileName given";
        return false;
    }
    return true;
}

CLumivexHostWnd::~CLumivexHostWnd()
{
    // The host window goes first, so its OnDestroy destroys the control's window before the
    // control object is deleted.
    if (m_hWnd) DestroyWindow();
    delete m_control;
}

bool CLumivexHostWnd::Open(const LumivexHostOptions& options)
{
    LumivexModule().InitInstance();
    // Registration is attempted only when the ProgID resolves to nothing. A failed registration
    // stops Open before any window is made.
    if (CLSIDFromProgID(kLumivexProgId).empty() && DllRegisterServer() != S_OK) {
        Logger::log("ERROR CLumivexHostWnd::Open the control cannot be registered", 1);
        return false;
    }
    m_control = CreateControlFromProgID(LumivexModule(), kLumivexProgId);
    if (!m_control) return false;
    PropertyBag bag{{"_Version", std::to_string(0x00010000)},
                    {"FileName", options.fileName},
                    {"Speed", std::to_string(options.speed)},
                    {"ViewMode", std::to_string(options.viewMode)}};
    m_control->LoadProperties(bag);
    const RECT frame{0, 0, options.width, options.height};
    const std::string title = "Lumivex - " + options.fileName;
    // The control loads when it is first drawn, or when its FileName is set;
    // a load that gives nothing is told in the title.
    if (auto* lumivex = dynamic_cast<CLumivexCtrl*>(m_control)) {
        // Runs on each load's outcome, where an empty reason means the load took. It does nothing
        // while the host has no window.
        lumivex->onLoadResult = [this, lumivex](const std::string& reason) {
            if (!m_hWnd) return;
            const std::string text = "Lumivex - " + lumivex->fileName;
            SetWindowText((reason.empty() ? text : text + " - not loaded: " + reason).c_str());
        };
    }
    if (!CreateEx(0, nullptr, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, frame, nullptr, 0)) {
        Logger::log("ERROR CLumivexHostWnd::Open the host window cannot be made", 1);
        return false;
    }
    RECT client;
    GetClientRect(&client);
    if (!m_control->CreateControl(this, client, 1)) {
        Logger::log("ERROR CLumivexHostWnd::Open the control window cannot be made", 1);
        return false;
    }
    return true;
}

void CLumivexHostWnd::OnSize(UINT type, int cx, int cy)
{
    CWnd::OnSize(type, cx, cy);
    // The control is moved only once its window exists, so a resize before that does nothing.
    if (m_control && m_control->m_hWnd) m_control->MoveWindow(0, 0, cx, cy);
}

void CLumivexHostWnd::OnDestroy()
{
    // The control's window is destroyed before the host's own, while its parent still exists.
    if (m_control && m_control->m_hWnd) m_control->DestroyWindow();
    CWnd::OnDestroy();
}
