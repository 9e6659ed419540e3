#include "platform/htmlhelp/html_help_viewer.h"

#include "core/logger.h"
#include "platform/win/services/file_system.h"
#include "platform/win/services/shell.h"
#include "platform/win/window/message_box.h"
#include "platform/win/window/wnd.h"

#include <map>
#include <string>

#include <sys/stat.h>

namespace htmlhelp {

namespace {

constexpr char kStartPage[] = "index.htm";
constexpr char kCaption[] = "HTML Help";

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsFile(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A path or a page's part as a URL carries it: letters, digits, "-._~" and
// the path's slashes as they are, every other byte as %XX.
std::string UrlEncoded(const std::string& text, bool keepSlashes)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '.' || c == '_' || c == '~' || (keepSlashes && c == '/');
        if (plain) {
            out += ch;
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

// The questions go to the window that asked (the desktop's window asks for
// nobody in particular: the window the user works in takes them).
HWND OwnerOf(HWND caller)
{
    return caller == ::GetDesktopWindow() ? nullptr : caller;
}

void Tell(HWND caller, const std::string& text)
{
    Logger::log("ERROR HtmlHelpA: %s", 1, text.c_str());
    ::MessageBox(OwnerOf(caller), text.c_str(), kCaption, MB_OK | MB_ICONEXCLAMATION);
}

// The page's box when the desktop's opener ended with a failure.
void TellOpenerFailed(HWND caller, const std::string& pageFile, const std::string& why)
{
    Tell(caller, "The help page " + pageFile + "\ncannot be shown: " + why + ".");
}

// Hears how the desktop's opener of each page handed to it ended: xdg-open
// may try the desktop's browser entries for seconds before it fails, and
// the user works on meanwhile. A hidden window of the module's own, made
// on first use on the user-interface thread (again after the runtime was
// reset); the box it shows has the owner the page's request had, while
// that window lives.
class OpenerWatch : public CWnd {
public:
    static constexpr UINT kOpenerEnded = WM_APP + 0x48;

    static OpenerWatch& Get()
    {
        static OpenerWatch* watch = new OpenerWatch();  // lives for the process, as its window may
        return *watch;
    }

    // The window to post to, made when there is none; null when it cannot be made.
    HWND Window()
    {
        if (!m_hWnd || !::IsWindow(m_hWnd)) {
            m_pages.clear();
            if (!CreateEx(0, nullptr, "HTML Help opener watch", WS_POPUP, RECT{0, 0, 0, 0}, nullptr, 0)) return nullptr;
        }
        return m_hWnd;
    }

    LPARAM Expect(HWND caller, const std::string& pageFile)
    {
        const LPARAM cookie = ++m_lastCookie;
        m_pages[cookie] = Page{caller, pageFile};
        return cookie;
    }
    void Forget(LPARAM cookie) { m_pages.erase(cookie); }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != kOpenerEnded) return CWnd::WindowProc(message, wParam, lParam);
        const auto page = m_pages.find(lParam);
        if (page == m_pages.end()) return 0;
        const Page asked = page->second;
        m_pages.erase(page);
        const DWORD status = static_cast<DWORD>(wParam);
        if (status != 0) {
            const HWND owner = asked.caller && ::IsWindow(asked.caller) ? asked.caller : nullptr;
            TellOpenerFailed(owner, asked.pageFile, win::OpenerFailure(status));
        }
        return 0;
    }

private:
    struct Page {
        HWND caller;
        std::string pageFile;
    };
    std::map<LPARAM, Page> m_pages;
    LPARAM m_lastCookie = 0;
};

HWND DisplayTopic(HWND caller, const char* file)
{
    const Topic topic = ParseTopic(file ? file : "");
    if (topic.helpFile.empty() || !IsFolder(topic.helpFile)) {
        Tell(caller, "Cannot open the help file:\n" + (topic.helpFile.empty() ? std::string(file ? file : "")
                                                                               : topic.helpFile) +
                         "\nIt is not installed.");
        return nullptr;
    }
    if (!IsFile(topic.pageFile)) {
        Tell(caller, "The page " + topic.page + " is missing from the help file\n" + topic.helpFile + ".");
        return nullptr;
    }
    OpenerWatch& watch = OpenerWatch::Get();
    const HWND watcher = watch.Window();
    const LPARAM cookie = watcher ? watch.Expect(OwnerOf(caller), topic.pageFile) : 0;
    const HINSTANCE opened =
        win::ShellOpenAndWatch(watcher, OpenerWatch::kOpenerEnded, cookie, topic.address.c_str());
    if (reinterpret_cast<uintptr_t>(opened) <= 32) {
        if (watcher) watch.Forget(cookie);
        // The launcher's reason: there is no opener, or it could not start.
        const std::string why = win::ShellFailure();
        TellOpenerFailed(caller, topic.pageFile, why.empty() ? std::string("no web browser could be started") : why);
        return nullptr;
    }
    // Handed to the desktop: its opener's failure, if it fails, is said when
    // it comes.
    return ::GetDesktopWindow();
}

}  // namespace

Topic ParseTopic(const std::string& path)
{
    Topic topic;
    const size_t separator = path.find("::");
    const std::string file = path.substr(0, separator);
    if (file.empty()) return topic;
    std::string page = separator == std::string::npos ? std::string() : path.substr(separator + 2);
    while (!page.empty() && (page.front() == '/' || page.front() == '\\')) page.erase(page.begin());
    const size_t hash = page.find('#');
    if (hash != std::string::npos) {
        topic.part = page.substr(hash + 1);
        page.erase(hash);
    }
    topic.helpFile = win::ResolvePath(file);
    topic.page = page.empty() ? kStartPage : win::ToPosixPath(page);
    topic.pageFile = topic.helpFile + "/" + topic.page;
    topic.address = "file://";
    topic.address += UrlEncoded(topic.pageFile, true);
    if (!topic.part.empty()) {
        topic.address += '#';
        topic.address += UrlEncoded(topic.part, false);
    }
    return topic;
}

}  // namespace htmlhelp

extern "C" HWND HtmlHelpA(HWND caller, const char* file, UINT command, DWORD_PTR)
{
    if (command != HH_DISPLAY_TOPIC) return nullptr;
    return htmlhelp::DisplayTopic(caller, file);
}
