// Pictures of toolbar buttons and picture buttons. They are kept as XPM
// images (C arrays of text rows, readable by any image viewer) and turned
// into Images here; "None" becomes the key colour that the toolbar leaves
// transparent. The runtime carries a set of standard pictures (file
// commands, help, zoom, the pointer ...) as Windows' common controls do;
// programs add their own and hand each toolbar its pictures by command.
#pragma once

#include "platform/win/window/resources.h"
#include "platform/win/window/win_defs.h"

#include <utility>
#include <vector>

class Image;

namespace win {

// Where a picture is transparent (XPM "None").
constexpr COLORREF kPictureKeyColour = RGB(255, 0, 255);

// A new 3-channel image (B, G, R) of an XPM picture with one character per
// pixel and colours written "#RRGGBB" or "None"; null, with one logged
// error, for anything else. The caller releases it.
Image* PictureFromXpm(const char* const* xpm);

enum class StandardPicture {
    FileNew,
    FileOpen,
    FileSave,
    Help,
    Info,
    ZoomIn,
    ZoomOut,
    ZoomNormal,
    Pointer,
    Magnifier,
    Photo,
    Panorama,
    RotateLeft,
    RotateRight,
    Copy,
    Print,
    Cancel,
    PageSetup,
};
const char* const* StandardPictureXpm(StandardPicture which);

// Registers icon `id` of `module` with its picture from an XPM picture; false,
// with one logged error, when the picture cannot be read.
bool AddIconPicture(ResourceModule& module, UINT id, const char* const* xpm);

// Gives a toolbar of `module` the strip of its buttons' pictures, in button
// order, as its bitmap (the template's, else the one of the toolbar's id). False, with one logged error,
// when the module has no such toolbar or a button's command has no picture.
using CommandPicture = std::pair<UINT, const char* const*>;
bool SetToolBarPictures(ResourceModule& module, UINT toolBarId, const std::vector<CommandPicture>& pictures);

}  // namespace win
