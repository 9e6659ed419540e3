// The file dialogs of a program shown on an X11 display: GTK 3's file
// chooser, which people know from their desktop (folders, bookmarks, recent
// files, type-ahead, the overwrite question), opened over the dialog's
// owner and answered as the platform's common dialog answers. Only the X11
// presenter's prompter uses it; the headless runtime never links GTK.
#pragma once

#include "platform/win/dialogs/file_dialog.h"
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

// Asks with GTK's chooser over `owner` (a top-level window of the program,
// or null), on the presenter's display. False when GTK cannot show it
// there; the caller then asks in its own way.
bool AskWithGtkChooser(const FileDialogRequest& request, HWND owner, FileDialogAnswer& answer);

}  // namespace win
