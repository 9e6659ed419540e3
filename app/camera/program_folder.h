// The folder the program runs from. The files that lie beside the program
// (camera information, the settings file, the share library, the help and
// the page templates) are found here, by the engine below the windows and by
// the application object alike.
#pragma once

#include <string>

// The running program's folder, without a trailing separator.
std::string ProgramFolder();
// Its parent folder.
std::string ProgramParentFolder();
// Points the program folder elsewhere (tests, or an installed layout);
// trailing separators are dropped.
void SetProgramFolder(const std::string& folder);
