/*
 * Registers the tour maker's resources in the module named "Tessiv": the vista strip's popup menu
 * and cursor, and the "Create Virtual Tour" dialog with its icon and button bitmaps.
 * TessivResources is the entry point. It adds everything only when the popup menu is missing, so
 * that menu acts as the sign that the rest is present. The owner-drawn buttons' bitmaps are not
 * loaded from files: AddButtonPicture paints each one with GDI in one of four looks before handing
 * it to the module.
 */
#include "tour/tessiv/tessiv_resources.h"

#include "tour/tessiv/bench_wnd.h"
#include "tour/tessiv/tour_maker_dlg.h"

#include "platform/win/gdi/gdi.h"
#include "platform/win/window/system.h"

#include <initializer_list>

win::ResourceModule& TessivResources()
{
    win::ResourceModule& module = win::Resources::Module("Tessiv");
    // The popup menu stands for the whole set. Once it is found, the cursor, icon, bitmaps and
    // dialog are taken as registered, so repeat calls add nothing and return the same module.
    if (!module.FindMenu(BenchWnd::kPopupMenu)) {
        win::MenuTemplate strip;
        // One top-level item holds the four move commands as its submenu, and their ids are
        // BenchWnd's constants.
        strip.items.push_back(win::MenuItemTemplate(0, "TmbnailWndPopup", 0,
                                                    {
                                                        {BenchWnd::kMoveBeforeActive, "Move to befor active vista"},
                                                        {BenchWnd::kMoveAfterActive, "Move to after active vista"},
                                                        {BenchWnd::kMoveToLeft, "Move to Left"},
                                                        {BenchWnd::kMoveToRight, "Move to Right"},
                                                    }));
        module.AddMenu(BenchWnd::kPopupMenu, std::move(strip));
        module.AddCursor(BenchWnd::kOutsideCursor);
        // AddTourMakerDialog does no check of its own. Repeat registration is kept out only by the
        // menu test above.
        AddTourMakerDialog(module);
    }
    return module;
}

namespace {

// These are the states a button picture is drawn in. Focus and Disabled share Up's raised frame
// and differ only in their caption and focus marks.
enum class Look { Up, Down, Focus, Disabled };

// A picture of a bitmap button: its caption on a raised face; sunken and
// one pixel on while pressed, with a dotted frame when it has the keyboard,
// embossed when greyed.
void AddButtonPicture(win::ResourceModule& module, UINT id, int width, int height, const char* caption, Look look)
{
    Image* picture = new Image(width, height, 3);
    {
        // The device context lives in this inner block, so drawing into picture is finished before
        // the image is handed to the module.
        CDC dc(picture);
        const CRect all(0, 0, width, height);
        const COLORREF face = GetSysColor(COLOR_BTNFACE);
        dc.FillSolidRect(0, 0, width, height, face);
        if (look == Look::Down) {
            // A pressed button gets a single frame, with the dark shadow on its top-left and the
            // highlight on its bottom-right. Draw3dRect takes the top-left colour first, so
            // swapping the pair turns raised into sunken.
            dc.Draw3dRect(&all, GetSysColor(COLOR_3DDKSHADOW), GetSysColor(COLOR_BTNHIGHLIGHT));
        } else {
            // For the raised looks, an outer frame (highlight, dark shadow) and an inner one
            // (face, shadow) together make a two-pixel edge.
            dc.Draw3dRect(&all, GetSysColor(COLOR_BTNHIGHLIGHT), GetSysColor(COLOR_3DDKSHADOW));
            CRect inner = all;
            inner.DeflateRect(1, 1);
            dc.Draw3dRect(&inner, face, GetSysColor(COLOR_BTNSHADOW));
        }
        CRect text = all;
        // When pressed, the caption moves one pixel right and down. On a 90 by 30 button its
        // rectangle becomes (1, 1, 91, 31), and it stays centred within that.
        if (look == Look::Down) text.OffsetRect(1, 1);
        dc.SetBkMode(TRANSPARENT);
        const UINT format = DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX;
        // For the embossed look, a highlight copy one pixel down-right is drawn first, and the
        // grey caption is drawn over it.
        if (look == Look::Disabled) {
            CRect shadow = text;
            shadow.OffsetRect(1, 1);
            dc.SetTextColor(GetSysColor(COLOR_BTNHIGHLIGHT));
            dc.DrawText(caption, &shadow, format);
        }
        dc.SetTextColor(GetSysColor(look == Look::Disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
        dc.DrawText(caption, &text, format);
        if (look == Look::Focus) {
            CRect focus = all;
            // The dotted frame is inset four pixels, inside the two-pixel raised edge. On a 90 by
            // 30 button it runs from (4, 4) to (86, 26).
            focus.DeflateRect(4, 4);
            dc.DrawFocusRect(&focus);
        }
    }
    module.AddBitmap(id, picture);
    ReleaseImage(picture);
}

}  // namespace

void AddTourMakerDialog(win::ResourceModule& module)
{
    using win::ControlKind;
    using win::ControlTemplate;
    using D = PTourMakerDlg;
    module.AddIcon(128);
    // "Load..." (up, disabled, down, focus), "publish" likewise, and "..."
    // (up, and down also for the focus and greyed states).
    struct Picture {
        UINT id;
        int width, height;
        const char* caption;
        Look look;
    };
    // The ids 295–302 are the two 90 by 30 buttons, in the order up, disabled, down, focus. The
    // ids 289 and 290 are the small 28 by 24 "..." button, with only up and down pictures.
    static const Picture pictures[] = {
        {295, 90, 30, "Load...", Look::Up},   {296, 90, 30, "Load...", Look::Disabled},
        {297, 90, 30, "Load...", Look::Down}, {298, 90, 30, "Load...", Look::Focus},
        {299, 90, 30, "publish", Look::Up},   {300, 90, 30, "publish", Look::Disabled},
        {301, 90, 30, "publish", Look::Down}, {302, 90, 30, "publish", Look::Focus},
        {289, 28, 24, "...", Look::Up},       {290, 28, 24, "...", Look::Down},
    };
    // Each table row becomes one bitmap under its id, painted by AddButtonPicture with that row's
    // size, caption and look.
    for (const Picture& p : pictures) AddButtonPicture(module, p.id, p.width, p.height, p.caption, p.look);

    win::DialogTemplate d;
    d.id = D::kTemplateId;
    d.caption = "Create Virtual Tour";
    d.size = SIZE{864, 512};  // 576 x 315 dialog units of "MS Sans Serif" 8
    // WS_CHILD without WS_POPUP means the dialog is created as a child window of whatever parent
    // it is given.
    d.style = WS_CHILD | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    // Plain labels and group boxes all share this one id (IDC_STATIC's value), so none of them can
    // be found by id.
    const UINT label = 0xFFFF;
    // Each RECT is left, top, right, bottom in the same units as d.size. WS_GROUP starts a new
    // group: kHigh carries it and kMedium and kLow do not, so the three radio buttons form one
    // group, closed by the combo's WS_GROUP. The progress bar's rectangle lies inside the publish
    // button's.
    d.controls = {
        ControlTemplate(D::kTitle, ControlKind::Edit, RECT{20, 28, 320, 48}, "", WS_GROUP),
        ControlTemplate(D::kShowTitle, ControlKind::CheckBox, RECT{20, 50, 200, 66}, "Show in Web Page", WS_GROUP),
        ControlTemplate(D::kVistaFile, ControlKind::Static, RECT{20, 94, 320, 110}, "Vista file name:"),
        ControlTemplate(D::kVistaSize, ControlKind::Static, RECT{20, 112, 210, 128}, "Vista Size"),
        ControlTemplate(D::kInitialView, ControlKind::Static, RECT{20, 130, 210, 146}, "(H,V):"),
        ControlTemplate(D::kVistaLoad, ControlKind::OwnerDrawButton, RECT{220, 112, 310, 142}, "Load...", WS_GROUP),
        ControlTemplate(D::kStrip, ControlKind::StaticFrame, RECT{10, 184, 560, 331}),
        ControlTemplate(label, ControlKind::Static, RECT{350, 30, 388, 46}, "Width"),
        ControlTemplate(D::kPageWidth, ControlKind::Edit, RECT{390, 26, 446, 46}, "", WS_GROUP),
        ControlTemplate(label, ControlKind::Static, RECT{454, 30, 496, 46}, "Height"),
        ControlTemplate(D::kPageHeight, ControlKind::Edit, RECT{498, 26, 552, 46}, "", WS_GROUP),
        ControlTemplate(label, ControlKind::Static, RECT{350, 96, 436, 112}, "Spin speed"),
        ControlTemplate(D::kSpinSpeed, ControlKind::Edit, RECT{440, 94, 500, 114}, "", WS_GROUP),
        ControlTemplate(D::kTurnTime, ControlKind::Static, RECT{440, 118, 552, 134}, "15 second"),
        ControlTemplate(label, ControlKind::Static, RECT{350, 142, 436, 158}, "Field of view"),
        ControlTemplate(D::kFieldOfView, ControlKind::Edit, RECT{440, 140, 500, 160}, "", WS_GROUP),
        ControlTemplate(D::kSoundLoad, ControlKind::PushButton, RECT{20, 358, 100, 382}, "Load...", WS_GROUP),
        ControlTemplate(D::kSoundName, ControlKind::Static, RECT{110, 362, 320, 378}, "None"),
        ControlTemplate(D::kSoundPlay, ControlKind::PushButton, RECT{20, 388, 100, 412}, "play", WS_GROUP),
        ControlTemplate(D::kSoundUse, ControlKind::CheckBox, RECT{110, 392, 200, 408}, "use", WS_GROUP),
        ControlTemplate(D::kFolder, ControlKind::Edit, RECT{350, 358, 520, 378}, "", WS_GROUP),
        ControlTemplate(D::kPageFile, ControlKind::OwnerDrawButton, RECT{524, 356, 552, 380}, "...", WS_GROUP),
        ControlTemplate(D::kPageName, ControlKind::Edit, RECT{350, 384, 552, 404}, "", WS_GROUP),
        ControlTemplate(D::kHigh, ControlKind::RadioButton, RECT{350, 410, 410, 426}, "High", WS_GROUP),
        ControlTemplate(D::kMedium, ControlKind::RadioButton, RECT{414, 410, 484, 426}, "Medium"),
        ControlTemplate(D::kLow, ControlKind::RadioButton, RECT{488, 410, 552, 426}, "Low"),
        ControlTemplate(D::kViewerKind, ControlKind::ComboDropList, RECT{350, 430, 552, 450}, "", WS_GROUP),
        ControlTemplate(D::kPublish, ControlKind::OwnerDrawButton, RECT{350, 456, 440, 486}, "publish", WS_GROUP),
        ControlTemplate(D::kProgress, ControlKind::Progress, RECT{350, 462, 440, 480}),
        ControlTemplate(D::kPreview, ControlKind::PushButton, RECT{450, 456, 552, 486}, "Preview", WS_GROUP),
        ControlTemplate(label, ControlKind::Static, RECT{580, 30, 700, 46}, "Tour Title"),
        ControlTemplate(D::kTitleColor, ControlKind::OwnerDrawButton, RECT{704, 26, 744, 46}, "...", WS_GROUP),
        ControlTemplate(D::kTitleFont, ControlKind::PushButton, RECT{754, 26, 824, 46}, "Font...", WS_GROUP),
        ControlTemplate(label, ControlKind::Static, RECT{580, 54, 700, 70}, "Control Bar"),
        ControlTemplate(D::kBarColor, ControlKind::OwnerDrawButton, RECT{704, 50, 744, 70}, "...", WS_GROUP),
        ControlTemplate(D::kNoColor, ControlKind::CheckBox, RECT{754, 52, 844, 68}, "no color", WS_GROUP),
        ControlTemplate(label, ControlKind::Static, RECT{580, 78, 700, 94}, "Page Background"),
        ControlTemplate(D::kPageColor, ControlKind::OwnerDrawButton, RECT{704, 74, 744, 94}, "...", WS_GROUP),
        ControlTemplate(D::kPreviewFrame, ControlKind::StaticFrame, RECT{570, 130, 854, 330}),
        ControlTemplate(D::kSaveConfig, ControlKind::PushButton, RECT{570, 440, 720, 466}, "Save Configuration",
                        WS_GROUP),
        ControlTemplate(D::kDone, ControlKind::PushButton, RECT{730, 440, 854, 466}, "Done", WS_GROUP),
        ControlTemplate(label, ControlKind::GroupBox, RECT{10, 8, 330, 70}, "Tour title"),
        ControlTemplate(label, ControlKind::GroupBox, RECT{10, 76, 330, 176}, "Vista"),
        ControlTemplate(label, ControlKind::GroupBox, RECT{340, 8, 560, 70}, "Viewer"),
        ControlTemplate(label, ControlKind::GroupBox, RECT{340, 76, 560, 176}, "Initial Behavior"),
        ControlTemplate(label, ControlKind::GroupBox, RECT{10, 340, 330, 420}, "Tour Sound"),
        ControlTemplate(label, ControlKind::GroupBox, RECT{340, 340, 560, 500}, "Publish"),
        ControlTemplate(label, ControlKind::GroupBox, RECT{570, 8, 854, 120}, "Colors / Fonts"),
    };
    // The template is moved into the module, so d is left moved-from after this call.
    module.AddDialog(std::move(d));
}
