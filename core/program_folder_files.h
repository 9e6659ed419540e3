// The files the suite finds by name in its program folder: the modules it
// loads at run time and the programs it starts. The lookups name them
// through these constants, written as the platform layer converts them
// ("X.dll" is libX.so beside the application, "\\X.exe" the program X
// there); the build lays the folder out under exactly those names
// (cmake/ProgramFolder.cmake), and the program-folder test resolves every
// entry in the built and in an installed folder.
#pragma once

namespace programfolder {

// Modules: libraries loaded by file name while the program runs.
inline constexpr char kJpegkit[] = "Jpegkit.dll";  // the JPEG codec the world-map library binds
inline constexpr char kGifkit[] = "Gifkit.dll";    // the GIF codec it binds
inline constexpr char kCinvora[] = "Cinvora.dll";  // the QuickTime VR writer, loaded for each movie save
inline constexpr char kHtmlHelp[] = "hhctrl.ocx";  // the help viewer, loaded at the first help request

// Programs: started from the program folder.
inline constexpr char kHollet[] = "\\Hollet.exe";    // the matcher of consecutive pairs
inline constexpr char kNerrow[] = "\\Nerrow.exe";    // the matcher of all pairs
inline constexpr char kSwelder[] = "\\Swelder.exe";  // the elastic blender
inline constexpr char kLoud[] = "\\loud.exe";        // the tours' sound converter
inline constexpr char kVistrel[] = "\\Vistrel.exe";  // the viewer ("View in Vistrel")
inline constexpr char kDrowsel[] = "\\Drowsel.exe";  // the screen saver ("Set as Screen Saver")

// Beside the program folder, in its parent: the tutorial page that Help >
// Tutorial opens (build/Skelwin beside build/app; <prefix>/lib/Skelwin
// beside the installed <prefix>/lib/fendrake).
inline constexpr char kTutorial[] = "\\Skelwin\\Skelwin.htm";

enum class Kind { Module, Program };

struct Entry {
    const char* name;
    Kind kind;
};

inline constexpr Entry kEntries[] = {
    {kJpegkit, Kind::Module},  {kGifkit, Kind::Module},   {kCinvora, Kind::Module},  {kHtmlHelp, Kind::Module},
    {kHollet, Kind::Program},  {kNerrow, Kind::Program},  {kSwelder, Kind::Program},
    {kLoud, Kind::Program},    {kVistrel, Kind::Program}, {kDrowsel, Kind::Program},
};

}  // namespace programfolder
