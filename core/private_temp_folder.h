// The process's own folder for temporary files, inside the shared temporary
// folder. Other local users can write to the shared folder: a name there
// that can be guessed can be planted first (a link that makes the program
// overwrite a file of its user, or a file of theirs that receives the
// program's data). Inside this folder nothing can be planted, read or
// replaced by anyone else: it is made with mkdtemp (mode 0700, a name
// nobody can guess) on first use, once per run, and removed with everything
// in it when the process ends. The blend's temporary files, the chips and
// the output the blender program is told to write, and the web page
// dialog's preview pages live here. Its name, "fendrake-<process id>-" and
// six letters, tells whose it is, so that a later run can remove the folders
// of runs that were killed before they could.
#pragma once

#include <string>

// The shared temporary folder: $TMPDIR when set and not empty, else "/tmp";
// no trailing "/".
std::string SharedTempFolder();

// The private folder's path (no trailing "/"), made on the first call.
// Empty when it cannot be made; `error` (when given) then holds the C
// library's error number (for the text: std::strerror). A failed attempt is
// tried again at the next call, so a shared folder that was full or
// read-only for a while does not stop the rest of the run.
std::string PrivateTempFolder(int* error = nullptr);

// Removes the private folder and everything in it now; the next
// PrivateTempFolder makes a new one. The end of the process does the same
// (only the process that made the folder removes it, never a child that
// ends after a fork).
void RemovePrivateTempFolder();

// Removes, in the shared temporary folder, the private folders of this
// program's earlier runs that ended without removing them (killed): the
// directories named as above that belong to this user and whose process no
// longer exists. A running process's folder, other users' folders, links
// and names of any other form are left alone. The number removed; called
// at start-up.
int RemoveStalePrivateTempFolders();
