/*
 * Turns embedded XPM pictures into Images and registers them with a ResourceModule. PictureFromXpm
 * accepts only one character per pixel and at most 256 colours, each "#RRGGBB" or "None"; it
 * returns a three-channel B,G,R image that the caller must release, or null after logging.
 * AddIconPicture stores one picture as an icon. SetToolBarPictures converts one picture per
 * non-separator command of a toolbar and joins them side by side into one bitmap.
 * StandardPictureXpm maps each StandardPicture to its included table.
 */
#include "platform/win/gdi/pictures.h"

#include "core/logger.h"
#include "imaging/image.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace win {

namespace {

#include "platform/win/gdi/pictures/cancel.xpm"
#include "platform/win/gdi/pictures/copy.xpm"
#include "platform/win/gdi/pictures/file_new.xpm"
#include "platform/win/gdi/pictures/file_open.xpm"
#include "platform/win/gdi/pictures/file_save.xpm"
#include "platform/win/gdi/pictures/help.xpm"
#include "platform/win/gdi/pictures/info.xpm"
#include "platform/win/gdi/pictures/magnifier.xpm"
#include "platform/win/gdi/pictures/page_setup.xpm"
#include "platform/win/gdi/pictures/panorama.xpm"
#include "platform/win/gdi/pictures/picture.xpm"
#include "platform/win/gdi/pictures/pointer.xpm"
#include "platform/win/gdi/pictures/print.xpm"
#include "platform/win/gdi/pictures/rotate_left.xpm"
#include "platform/win/gdi/pictures/rotate_right.xpm"
#include "platform/win/gdi/pictures/zoom_in.xpm"
#include "platform/win/gdi/pictures/zoom_normal.xpm"
#include "platform/win/gdi/pictures/zoom_out.xpm"

bool ParseColour(const char* value, COLORREF& colour)
{
    // "None" maps to kPictureKeyColour, so those pixels take the key colour.
    if (std::strcmp(value, "None") == 0) {
        colour = kPictureKeyColour;
        return true;
    }
    unsigned r = 0, g = 0, b = 0;
    // The value must be exactly seven characters, "#" and six hex digits; colour names and other
    // forms are rejected.
    if (std::strlen(value) != 7 || std::sscanf(value, "#%2x%2x%2x", &r, &g, &b) != 3) return false;
    colour = RGB(r, g, b);
    return true;
}

}  // namespace

Image* PictureFromXpm(const char* const* xpm)
{
    int width = 0, height = 0, colours = 0, perPixel = 0;
    // The header holds width, height, colour count and characters per pixel; any later fields are
    // ignored.
    if (!xpm || std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &perPixel) != 4 || perPixel != 1 ||
        width <= 0 || height <= 0 || colours <= 0 || colours > 256) {
        Logger::log("ERROR PictureFromXpm: not a one-character-per-pixel XPM picture", 1);
        return nullptr;
    }
    std::map<char, COLORREF> table;
    for (int i = 1; i <= colours; ++i) {
        const char* line = xpm[i];
        char value[32] = {};
        COLORREF colour = 0;
        // A colour line is the key character followed by " c value"; only the first value is read,
        // up to 31 characters.
        if (!line || std::strlen(line) < 5 || std::sscanf(line + 1, " c %31s", value) != 1 ||
            !ParseColour(value, colour)) {
            Logger::log("ERROR PictureFromXpm: colour %d is not \"#RRGGBB\" or \"None\"", 1, i);
            return nullptr;
        }
        // If a key character repeats, the later colour line wins.
        table[line[0]] = colour;
    }
    auto* image = new Image(width, height, 3);
    for (int y = 0; y < height; ++y) {
        // Pixel rows follow the header and the colour lines.
        const char* row = xpm[1 + colours + y];
        // Every row must be exactly width characters long; on any failure the partly filled image
        // is released.
        if (!row || std::strlen(row) != static_cast<size_t>(width)) {
            Logger::log("ERROR PictureFromXpm: row %d is not %d pixels long", 1, y, width);
            ReleaseImage(image);
            return nullptr;
        }
        unsigned char* out = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        for (int x = 0; x < width; ++x) {
            auto it = table.find(row[x]);
            if (it == table.end()) {
                Logger::log("ERROR PictureFromXpm: pixel (%d, %d) has no colour", 1, x, y);
                ReleaseImage(image);
                return nullptr;
            }
            // Stored as B, G, R.
            out[3 * x] = GetBValue(it->second);
            out[3 * x + 1] = GetGValue(it->second);
            out[3 * x + 2] = GetRValue(it->second);
        }
    }
    return image;
}

bool AddIconPicture(ResourceModule& module, UINT id, const char* const* xpm)
{
    Image* picture = PictureFromXpm(xpm);
    if (!picture) return false;
    // This function's own reference is released after the picture is handed to the module.
    module.AddIcon(id, picture);
    ReleaseImage(picture);
    return true;
}

const char* const* StandardPictureXpm(StandardPicture which)
{
    switch (which) {
    case StandardPicture::FileNew: return file_new_xpm;
    case StandardPicture::FileOpen: return file_open_xpm;
    case StandardPicture::FileSave: return file_save_xpm;
    case StandardPicture::Help: return help_xpm;
    case StandardPicture::Info: return info_xpm;
    case StandardPicture::ZoomIn: return zoom_in_xpm;
    case StandardPicture::ZoomOut: return zoom_out_xpm;
    case StandardPicture::ZoomNormal: return zoom_normal_xpm;
    case StandardPicture::Print: return print_xpm;
    case StandardPicture::Cancel: return cancel_xpm;
    case StandardPicture::PageSetup: return page_setup_xpm;
    case StandardPicture::Pointer: return pointer_xpm;
    case StandardPicture::Magnifier: return magnifier_xpm;
    case StandardPicture::Photo: return picture_xpm;
    case StandardPicture::Panorama: return panorama_xpm;
    case StandardPicture::RotateLeft: return rotate_left_xpm;
    case StandardPicture::RotateRight: return rotate_right_xpm;
    case StandardPicture::Copy: return copy_xpm;
    }
    // Reached only for a value outside the listed cases.
    return nullptr;
}

bool SetToolBarPictures(ResourceModule& module, UINT toolBarId, const std::vector<CommandPicture>& pictures)
{
    const ToolBarTemplate* bar = module.FindToolBar(toolBarId);
    if (!bar) {
        Logger::log("ERROR SetToolBarPictures: no toolbar %u", 1, toolBarId);
        return false;
    }
    std::vector<RefPtr<Image>> slots;
    for (UINT command : bar->commands) {
        if (command == 0) continue;  // a separator has no picture
        const char* const* xpm = nullptr;
        // If a command is listed more than once, the last entry is used.
        for (const auto& [id, art] : pictures) {
            if (id == command) xpm = art;
        }
        // adopt takes over the reference from PictureFromXpm. A missing entry or an unreadable XPM
        // aborts the whole toolbar.
        RefPtr<Image> picture = RefPtr<Image>::adopt(xpm ? PictureFromXpm(xpm) : nullptr);
        if (!picture) {
            Logger::log("ERROR SetToolBarPictures: toolbar %u has no picture for command %u", 1, toolBarId, command);
            return false;
        }
        slots.push_back(picture);
    }
    // A toolbar made only of separators gets no bitmap.
    if (slots.empty()) return false;
    // Every slot takes the first picture's size. Larger pictures are cropped, and smaller ones
    // leave the rest of their slot unwritten. Three 16x15 pictures give a 48x15 strip, with
    // picture i starting at x=16i.
    const int width = slots.front()->GetWidth(), height = slots.front()->GetHeight();
    auto* strip = new Image(width * static_cast<int>(slots.size()), height, 3);
    for (size_t i = 0; i < slots.size(); ++i) {
        for (int y = 0; y < height && y < slots[i]->GetHeight(); ++y) {
            const unsigned char* in = slots[i]->GetData() + static_cast<size_t>(y) * slots[i]->GetRowByte();
            unsigned char* out = strip->GetData() + static_cast<size_t>(y) * strip->GetRowByte() + i * width * 3;
            std::memcpy(out, in, static_cast<size_t>(std::min(width, slots[i]->GetWidth())) * 3);
        }
    }
    // The strip is stored under the toolbar's bitmapId, or under toolBarId when bitmapId is 0.
    module.AddBitmap(bar->bitmapId ? bar->bitmapId : toolBarId, strip);
    ReleaseImage(strip);
    return true;
}

}  // namespace win
