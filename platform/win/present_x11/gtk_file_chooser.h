// The file dialogs of a program shown on an X11 display: GTK 3's file
// chooser, which people know from their desktop (folders, bookmarks, recent
// files, type-ahead, the overwrite question), opened over the dialog's
// owner and answered as the platform's common dialog answers. Only the X11
// presenter's prompter uses it; the headless runtime never links GTK.
#pragma once

#include "platform/win/window/prompter.h"

#include <string>
#include <vector>

namespace win {

// What the chooser starts with: a folder that exists (a file's path given
// as the start gives its folder) and the name in the name box (a save
// dialog's name carries the default extension).
struct ChooserStart {
    std::string folder;
    std::string name;
};
ChooserStart StartOfFileDialog(const FileDialogRequest& request);

// One entry of a filter text ("Name|*.a;*.b|Name|*.c||").
struct FilterEntry {
    std::string name;
    std::vector<std::string> patterns;
};
std::vector<FilterEntry> ParseFilter(const std::string& filter);
// The extension a save dialog gives a name typed without one: the filter's
// when it names exactly one ("*.tif"), else the default extension.
std::string ExtensionForFilter(const FilterEntry* entry, const std::string& defaultExt);

// Asks with GTK's chooser over `owner` (a top-level window of the program,
// or null), on the presenter's display. False when GTK cannot show it
// there; the caller then asks in its own way.
bool AskWithGtkChooser(const FileDialogRequest& request, HWND owner, FileDialogAnswer& answer);

}  // namespace win
