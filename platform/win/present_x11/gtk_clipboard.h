// The program's clipboard on the desktop: the CLIPBOARD selection through
// GTK. Text the program copies is offered as UTF-8 text and pictures
// (CF_DIB) as images, PNG among them; while another program holds the
// clipboard, pasting in the program reads its text or picture. The X11
// presenter installs it while it runs (clipboard.h's DesktopClipboard).
#pragma once

#include "platform/win/services/clipboard.h"

#include <string>

typedef struct _GdkPixbuf GdkPixbuf;
typedef struct _GtkClipboard GtkClipboard;
typedef struct _GtkSelectionData GtkSelectionData;

namespace win {

class GtkClipboardBridge : public DesktopClipboard {
public:
    GtkClipboardBridge() = default;
    ~GtkClipboardBridge() override;
    GtkClipboardBridge(const GtkClipboardBridge&) = delete;
    GtkClipboardBridge& operator=(const GtkClipboardBridge&) = delete;

    void Offer(const std::map<UINT, std::vector<unsigned char>>& formats) override;
    bool HoldsOwnOffer() override;
    bool Has(UINT format) override;
    bool Take(UINT format, std::vector<unsigned char>& bytes) override;
    // Leaves the offer with the desktop's clipboard manager, when one runs,
    // so that it outlives the program.
    void Store();
    // Gives the desktop's clipboard up (before GTK's connection closes: GTK
    // would otherwise tell a window of the closed display it lost it).
    void Release();

private:
    static void Give(GtkClipboard* clipboard, GtkSelectionData* data, unsigned int info, void* self);
    static void Cleared(GtkClipboard* clipboard, void* self);
    void Drop();

    std::string m_text;  // UTF-8
    bool m_hasText = false;
    GdkPixbuf* m_picture = nullptr;
    bool m_own = false;
};

// A packed bitmap (CF_DIB: 8-bit grey or palette, 24 or 32 bits, either
// row order) as a picture; null when the block is not one.
GdkPixbuf* PixbufFromDib(const std::vector<unsigned char>& dib);
// A picture as a packed 24-bit bitmap, rows bottom-up (transparent pixels
// over white).
std::vector<unsigned char> DibFromPixbuf(GdkPixbuf* picture);

}  // namespace win
