/*
 * Bridges the program's clipboard formats to the desktop's CLIPBOARD selection through GTK,
 * converting in both directions. Offer turns CF_TEXT into UTF-8 text and CF_DIB into a GdkPixbuf,
 * keeps both in the bridge and registers Give and Cleared as GTK callbacks. Give hands the kept
 * data out when another program asks, and Cleared records that ownership was lost. Has and Take
 * block on GTK to read another program's clipboard, turning an image back into a 24-bit DIB.
 */
#include "platform/win/present_x11/gtk_clipboard.h"

#include "core/logger.h"
#include "platform/win/present_x11/gtk_session.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace win {

namespace {

// Info tags registered with the target list; Give gets one back and uses it to tell which kept
// data to hand out.
enum Target : unsigned { kText = 1, kPicture = 2 };

// Pictures larger than this are refused (the program's own limits for a
// pasted picture are smaller still).
constexpr int64_t kMaxSide = 65535;

GtkClipboard* Clipboard()
{
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

// Little-endian reads, as the DIB header stores its fields; p must have four bytes behind it.
uint32_t Read32(const unsigned char* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Read16(const unsigned char* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void Write32(unsigned char* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

void Write16(unsigned char* p, uint16_t v)
{
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The program's text as the desktop takes it: UTF-8 (bytes that are not
// are read as Latin-1, as the program draws them), lines ended by "\n".
std::string DesktopText(const std::vector<unsigned char>& block)
{
    // The text ends at the first NUL, or at the block's end when there is none.
    const size_t length = strnlen(reinterpret_cast<const char*>(block.data()), block.size());
    std::string text(reinterpret_cast<const char*>(block.data()), length);
    if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
        // When the conversion fails, the text becomes empty.
        gchar* converted = g_convert(text.c_str(), static_cast<gssize>(text.size()), "UTF-8", "ISO-8859-1", nullptr,
                                     nullptr, nullptr);
        text = converted ? converted : "";
        g_free(converted);
    }
    std::string lines;
    lines.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lines.push_back(text[i]);
    return lines;
}

}  // namespace

GdkPixbuf* PixbufFromDib(const std::vector<unsigned char>& dib)
{
    // Nothing of the header is trusted: its size, the depth and the rows
    // must all fit in the block.
    if (dib.size() < 40) return nullptr;
    const unsigned char* h = dib.data();
    const uint32_t headerSize = Read32(h);
    // Width and height are read as signed 32-bit so that a negative height, meaning top-down rows,
    // survives, and int64 keeps the later products from overflowing.
    const auto width = static_cast<int64_t>(static_cast<int32_t>(Read32(h + 4)));
    const auto rawHeight = static_cast<int64_t>(static_cast<int32_t>(Read32(h + 8)));
    const uint16_t bits = Read16(h + 14);
    const uint32_t compression = Read32(h + 16);
    uint32_t colours = Read32(h + 32);
    const int64_t height = rawHeight < 0 ? -rawHeight : rawHeight;
    if (headerSize < 40 || headerSize > dib.size() || width <= 0 || height <= 0 || width > kMaxSide ||
        height > kMaxSide || compression != 0 || (bits != 8 && bits != 24 && bits != 32))
        return nullptr;
    // A colour count of zero on an 8-bit bitmap means a full 256-entry palette; other depths
    // ignore the field, so their pixels start right after the header.
    if (bits == 8 && colours == 0) colours = 256;
    if (bits != 8) colours = 0;
    if (colours > 256) return nullptr;
    const size_t palette = headerSize;
    const size_t pixels = palette + size_t{colours} * 4;
    // Rows are padded to whole 32-bit words: width 3 at 24 bits gives (72 + 31) / 32 * 4 = 12
    // bytes.
    const size_t rowBytes = static_cast<size_t>((width * bits + 31) / 32 * 4);
    // The pixel start is checked first, so the subtraction cannot wrap.
    if (pixels > dib.size() || rowBytes * static_cast<size_t>(height) > dib.size() - pixels) return nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, static_cast<int>(width), static_cast<int>(height));
    if (!picture) return nullptr;
    guchar* out = gdk_pixbuf_get_pixels(picture);
    const int stride = gdk_pixbuf_get_rowstride(picture);
    for (int64_t y = 0; y < height; ++y) {
        const int64_t from = rawHeight < 0 ? y : height - 1 - y;  // bottom-up unless the height is negative
        const unsigned char* row = dib.data() + pixels + rowBytes * static_cast<size_t>(from);
        guchar* to = out + static_cast<ptrdiff_t>(y) * stride;
        for (int64_t x = 0; x < width; ++x, to += 3) {
            if (bits == 8) {
                const unsigned index = row[x];
                // An index past the palette takes its last entry, so the read stays in the
                // palette; entries are stored blue, green, red.
                const unsigned char* entry = dib.data() + palette + 4 * std::min<unsigned>(index, colours - 1);
                to[0] = entry[2];
                to[1] = entry[1];
                to[2] = entry[0];
            } else {
                // Pixels are stored blue, green, red; the fourth byte of a 32-bit pixel is
                // skipped.
                const unsigned char* p = row + x * (bits / 8);
                to[0] = p[2];
                to[1] = p[1];
                to[2] = p[0];
            }
        }
    }
    return picture;
}

std::vector<unsigned char> DibFromPixbuf(GdkPixbuf* picture)
{
    std::vector<unsigned char> dib;
    // An empty result means the picture cannot be turned into a bitmap, and Take reports that as
    // failure.
    if (!picture || gdk_pixbuf_get_bits_per_sample(picture) != 8 || gdk_pixbuf_get_colorspace(picture) != GDK_COLORSPACE_RGB)
        return dib;
    const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
    const int channels = gdk_pixbuf_get_n_channels(picture), stride = gdk_pixbuf_get_rowstride(picture);
    if (width <= 0 || height <= 0 || channels < 3) return dib;
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
    // The zero fill leaves compression, palette count and resolution at zero and pads each row.
    dib.assign(40 + rowBytes * static_cast<size_t>(height), 0);
    unsigned char* h = dib.data();
    Write32(h, 40);
    Write32(h + 4, static_cast<uint32_t>(width));
    Write32(h + 8, static_cast<uint32_t>(height));
    Write16(h + 12, 1);
    Write16(h + 14, 24);
    Write32(h + 20, static_cast<uint32_t>(rowBytes * static_cast<size_t>(height)));
    const guchar* pixels = gdk_pixbuf_read_pixels(picture);
    for (int y = 0; y < height; ++y) {
        const guchar* row = pixels + static_cast<ptrdiff_t>(y) * stride;
        // The pixbuf's first row goes last, because a positive height means bottom-up rows.
        unsigned char* to = dib.data() + 40 + rowBytes * static_cast<size_t>(height - 1 - y);
        for (int x = 0; x < width; ++x, row += channels, to += 3) {
            const unsigned alpha = channels == 4 ? row[3] : 255;
            for (int c = 0; c < 3; ++c)
                to[2 - c] = static_cast<unsigned char>((row[c] * alpha + 255 * (255 - alpha) + 127) / 255);
        }
    }
    return dib;
}

GtkClipboardBridge::~GtkClipboardBridge()
{
    Release();
}

void GtkClipboardBridge::Release()
{
    // The selection can only be given up while the session runs; the kept data are dropped either
    // way.
    if (m_own && GtkSessionRunning()) gtk_clipboard_clear(Clipboard());
    m_own = false;
    Drop();
}

void GtkClipboardBridge::Drop()
{
    if (m_picture) g_object_unref(m_picture);
    m_picture = nullptr;
    m_text.clear();
    m_hasText = false;
}

void GtkClipboardBridge::Offer(const std::map<UINT, std::vector<unsigned char>>& formats)
{
    if (!StartGtkSession()) return;
    Drop();
    // The list gets only the formats present; other formats in the map are not offered.
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    if (auto text = formats.find(CF_TEXT); text != formats.end()) {
        m_text = DesktopText(text->second);
        m_hasText = true;
        gtk_target_list_add_text_targets(targets, kText);
    }
    if (auto dib = formats.find(CF_DIB); dib != formats.end()) {
        m_picture = PixbufFromDib(dib->second);
        if (m_picture) gtk_target_list_add_image_targets(targets, kPicture, TRUE);
        else Logger::log("ERROR GtkClipboardBridge::Offer the picture on the clipboard is not a bitmap GTK can show", 1);
    }
    int count = 0;
    GtkTargetEntry* table = gtk_target_table_new_from_list(targets, &count);
    gtk_target_list_unref(targets);
    // The program holds the desktop's clipboard now, also with nothing on it.
    const bool taken = gtk_clipboard_set_with_data(Clipboard(), table, static_cast<guint>(count), Give, Cleared, this);
    // Lets a clipboard manager keep every offered target when Store runs.
    if (taken && count > 0) gtk_clipboard_set_can_store(Clipboard(), nullptr, 0);
    gtk_target_table_free(table, count);
    // Assigned after the call: replacing an earlier offer of this bridge makes GTK run Cleared,
    // which would otherwise leave m_own false.
    m_own = taken;
    if (!taken) Logger::log("ERROR GtkClipboardBridge::Offer the desktop's clipboard refused the program", 1);
    DispatchGtkEvents();
}

bool GtkClipboardBridge::HoldsOwnOffer()
{
    // Another program taking the clipboard is an event still to be read.
    DispatchGtkEvents();
    return m_own;
}

bool GtkClipboardBridge::Has(UINT format)
{
    if (!StartGtkSession()) return false;
    if (format == CF_TEXT) return gtk_clipboard_wait_is_text_available(Clipboard());
    if (format == CF_DIB) return gtk_clipboard_wait_is_image_available(Clipboard());
    return false;
}

bool GtkClipboardBridge::Take(UINT format, std::vector<unsigned char>& bytes)
{
    if (!StartGtkSession()) return false;
    if (format == CF_TEXT) {
        gchar* text = gtk_clipboard_wait_for_text(Clipboard());
        if (!text) return false;
        const size_t length = std::strlen(text);
        // The copy keeps the terminating NUL, as a CF_TEXT block ends with one; the text stays
        // UTF-8.
        bytes.assign(text, text + length + 1);
        g_free(text);
        return true;
    }
    if (format == CF_DIB) {
        GdkPixbuf* picture = gtk_clipboard_wait_for_image(Clipboard());
        if (!picture) return false;
        bytes = DibFromPixbuf(picture);
        g_object_unref(picture);
        return !bytes.empty();
    }
    return false;
}

void GtkClipboardBridge::Store()
{
    if (m_own && GtkSessionRunning()) gtk_clipboard_store(Clipboard());
}

void GtkClipboardBridge::Give(GtkClipboard*, GtkSelectionData* data, unsigned int info, void* self)
{
    auto* bridge = static_cast<GtkClipboardBridge*>(self);
    // A request for data the bridge no longer keeps leaves the selection data unset.
    if (info == kText && bridge->m_hasText)
        gtk_selection_data_set_text(data, bridge->m_text.c_str(), static_cast<gint>(bridge->m_text.size()));
    else if (info == kPicture && bridge->m_picture)
        gtk_selection_data_set_pixbuf(data, bridge->m_picture);
}

void GtkClipboardBridge::Cleared(GtkClipboard*, void* self)
{
    // Another program took the clipboard (or the program offered anew).
    static_cast<GtkClipboardBridge*>(self)->m_own = false;
}

}  // namespace win
