// The program's version as the log and the crash dumps name it. The engine
// names its crash dumps with it below the windows; the main frame forwards
// its own statics here.
#pragma once

#include <string>

// "1.8.0": the major version, then the build number's two base-36 places.
void MakeVersionText(std::string& out);
// A crash dump's name: the prefix, then "_<version>_".
void MakeDumpName(const char* prefix, std::string& out);
