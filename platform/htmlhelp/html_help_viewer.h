// The HTML Help viewer as the suite finds it on Linux: the module
// "hhctrl.ocx" in the program folder, which the application loads by name
// and binds by its one entry, HtmlHelpA. A compiled help file "X.chm" is
// here the folder of that name holding its pages as plain HTML: the topic
// "X.chm::/Page.htm#part" is the page Page.htm of that folder at its part
// "part", and "X.chm" alone its start page "index.htm". A page opens in the
// desktop's browser through the runtime's shell launcher (xdg-open); a help
// file or a page that is not installed, or a page the desktop could not open
// (there is no opener, or it failed), says so in a message box. The opener
// is not waited for: its failure is said when it ends, however late, while
// the user works on. The browser is the user's: nothing stays open here to
// close.
#pragma once

#include "platform/win/window/win_defs.h"

#include <string>

constexpr UINT HH_DISPLAY_TOPIC = 0x0000;
constexpr UINT HH_CLOSE_ALL = 0x0012;

// Shows `file`'s topic for HH_DISPLAY_TOPIC and answers the window that
// shows it (the desktop's, once the page is handed to it; null when it
// could not be); every other command does nothing and answers null.
// `caller` owns the messages, those said later too while it lives.
extern "C" HWND HtmlHelpA(HWND caller, const char* file, UINT command, DWORD_PTR data);

namespace htmlhelp {

// A topic path taken apart: the help file's folder, the page's file in it
// and the part of the page, with the address a browser opens
// ("file:///.../X.chm/Page.htm#part", bytes outside a URL's plain
// characters written as %XX). Empty fields when the path names no help file.
struct Topic {
    std::string helpFile;  // the folder "X.chm", a POSIX path
    std::string page;      // "Page.htm" within it
    std::string part;      // after '#', without it
    std::string pageFile;  // helpFile + "/" + page
    std::string address;
};
Topic ParseTopic(const std::string& path);

}  // namespace htmlhelp
