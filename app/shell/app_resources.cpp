/*
 * Builds the application's resources in code at start-up. RegisterAppResources fills the
 * application's resource module with the string table, the menus, the main toolbar's command
 * layout, the dialogs, the other areas' resources, the icon and cursor ids and a generated splash
 * bitmap. The helpers in the anonymous namespace each add one kind of resource to the module
 * passed in. Order matters at the end: button and icon pictures are attached only after every
 * toolbar and icon id has been added. The splash image is allocated here and released right after
 * AddBitmap.
 */
#include "app/shell/app_resources.h"
#include "app/pairview/pairview_resources.h"
#include "app/shell/stitch_bar.h"
#include "app/shell/img_browser.h"

#include "app/panorama/rect_map_view.h"

#include "app/dialogs/distortion_adjust_dlg.h"
#include "app/views/exif_info_dlg.h"
#include "app/views/bright_contrast_dlg.h"
#include "app/views/image_size_dlg.h"
#include "app/views/reconvert_dlg.h"
#include "app/dialogs/select_cam_info_dlg.h"
#include "app/dialogs/stitch_settings_dlg.h"
#include "app/dialogs/save_cam_info_dlg.h"
#include "app/dialogs/cam_info_wizard.h"
#include "app/dialogs/init_config_dlg.h"
#include "imaging/image.h"
#include "platform/win/window/win_defs_menus.h"
#include "platform/win/window/resources.h"

namespace {

using win::ControlKind;
using win::ControlTemplate;
using win::DialogTemplate;
// Each string is keyed by its id. Command strings carry a long prompt and, after the newline, a
// short name, such as 32791 with "Zoom in image" and "Zoom in".
void AddStrings(win::ResourceModule& app)
{
    app.AddString(128, "Fendrake");
    // One string of seven newline-separated fields, the first of them empty, among them the
    // project file filter and its extension.
    app.AddString(129, "\nFendrake\nFendrake\nFendrake Files (*.kzp)\n.kzp\nFendrake.kzp\nFendrake Project File");
    app.AddString(130, "Quorvane Fendrake");
    app.AddString(273, "\nImage\nImage\n\n\n\n");
    app.AddString(59000, "                    ");
    app.AddString(59001, "                              ");
    app.AddString(59002, "   ");
    // The camera wizard's refusals.
    app.AddString(40030, "There is already a camera info file being used.\nNo need to save it again!\nCheck Edit/Stitch Settings...");
    app.AddString(40031, "The focal length is set as \\\"Different Unknown\\\".\nCamera info file is only meaningful with "
                         "\\\"Known\\\" or \\\"Same Unknown\\\"!\nCheck Edit/Stitch Settings...");
    app.AddString(61700, "Failed to create empty document.");
    app.AddString(32780, "Show Pellicot\nPellicot");
    app.AddString(32808, "Show panorama window\nPanorama window");
    app.AddString(32771, "Open Image\nOpen Image");
    app.AddString(57600, "Create a new project\nNew Project");
    app.AddString(57601, "Open a project\nOpen Project");
    app.AddString(32866, "Save the project\nSave Project");
    app.AddString(57664, "Program information\nAbout");
    app.AddString(32842, "Adjust the brightness and contrast of the images\nBrightness/Contrast");
    app.AddString(33000, "Put the current tool away\nNo tool");
    app.AddString(32791, "Zoom in image\nZoom in");
    app.AddString(32792, "Zoom out image\nZoom out");
    // The print layout's toolbar (its buttons' pictures are the layout's).
    app.AddString(32810, "Send selected images to printer");
    app.AddString(32811, "cancel print");
    app.AddString(32812, "Printer setup");
    app.AddString(32813, "Zoom in image window");
    app.AddString(32814, "Zoom out image window");
    app.AddString(32815, "Set image window to normal size");
    // From here on come confirmations and warnings. 40028 and 40029 word the same panorama-width
    // check two ways, the second also naming the vertical offset.
    app.AddString(40014, "Please confirm :\n  The first and last image have overlap.");
    app.AddString(40017, "Please save panorama to a file first.");
    app.AddString(40020, "Do you want to save current project?");
    app.AddString(40023, "Distortion correction will be applied to all images.\nIt may take a while...\nPlease confirm!");
    app.AddString(40024, "Distortion correction will be removed from all images.\nIt may take a while...\nPlease confirm!");
    app.AddString(40027, "Please first save panorama to .jpg or .tif file format.");
    app.AddString(40028, "Angular width seems too big, or this is not a rectilinear panorama image?");
    app.AddString(40029,
                  "Angular width is too big, or vertical offset is too much, or this is not a rectilinear panorama "
                  "image?");
    app.AddString(40034, "Do you want save change to current project file:\n   ");
}

// Adds the templates built here and calls the other areas' Add functions for theirs. Each template
// is moved into the module, so its local variable is not relied on after AddDialog.
void AddDialogs(win::ResourceModule& app)
{
    DialogTemplate about;
    about.id = 100;
    about.caption = "About Fendrake";
    about.size = SIZE{300, 120};
    // Plain labels all share id 0xFFFF, so only controls with their own id, such as button 1229,
    // can be told apart by id. WS_GROUP on OK starts a new control group after the web-site
    // button.
    about.controls = {
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{70, 16, 290, 32}, "Quorvane Fendrake"),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{70, 36, 290, 52}, "1.8.0.0"),
        ControlTemplate(1229, ControlKind::PushButton, RECT{70, 80, 180, 104}, "Web site"),
        ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{200, 80, 280, 104}, "OK", WS_GROUP),
    };
    app.AddDialog(std::move(about));

    // A captionless popup whose one control, 1000, is a static bitmap covering the whole 320 by
    // 200 dialog, the same size as the picture MakeSplashPicture builds for bitmap 262.
    DialogTemplate splash;
    splash.id = 161;
    splash.size = SIZE{320, 200};
    splash.style = WS_POPUP;
    splash.controls = {ControlTemplate(1000, ControlKind::StaticBitmap, RECT{0, 0, 320, 200})};
    app.AddDialog(std::move(splash));

    AddStitchBarResources(app);

    AddBrightContrastDialog(app);

    DialogTemplate photos;
    photos.id = 213;
    photos.caption = "Number of Photos Needed for a Full Panorama";
    photos.size = SIZE{330, 200};
    // The combo's rectangle is 108 units tall because a drop-down combo's template height covers
    // its open list. Portrait carries WS_GROUP and Landscape joins its group, so arrow keys move
    // between the two; the next WS_GROUP, on button 1149, closes that group.
    photos.controls = {
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{12, 16, 160, 32}, "Camera focal length"),
        ControlTemplate(1147, ControlKind::ComboDropDown, RECT{166, 12, 226, 120}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{232, 16, 256, 32}, "mm"),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{12, 46, 160, 62}, "Neighbor photo overlap"),
        ControlTemplate(1148, ControlKind::Edit, RECT{166, 42, 226, 62}, "", WS_GROUP),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{232, 46, 256, 62}, "%"),
        ControlTemplate(0xFFFF, ControlKind::GroupBox, RECT{12, 72, 256, 120}, "Photo orientation"),
        ControlTemplate(1222, ControlKind::RadioButton, RECT{24, 90, 120, 108}, "Portrait", WS_GROUP),
        ControlTemplate(1226, ControlKind::RadioButton, RECT{130, 90, 246, 108}, "Landscape"),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{12, 134, 170, 150}, "Number of photos needed"),
        ControlTemplate(1150, ControlKind::Static, RECT{176, 134, 256, 150}, ""),
        ControlTemplate(1149, ControlKind::PushButton, RECT{260, 12, 316, 36}, "??", WS_GROUP),
        ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{260, 160, 316, 184}, "OK"),
    };
    app.AddDialog(std::move(photos));

    // The statics 1163 and 1164 start empty, to be filled with the file and the web address. Close
    // carries IDCANCEL, so it ends the dialog as Escape does.
    DialogTemplate upload;
    upload.id = 219;
    upload.caption = "Upload Image for Web Printing";
    upload.size = SIZE{400, 130};
    upload.controls = {
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{12, 16, 100, 32}, "Image file:"),
        ControlTemplate(1163, ControlKind::Static, RECT{104, 16, 390, 32}, ""),
        ControlTemplate(0xFFFF, ControlKind::Static, RECT{12, 42, 100, 58}, "Web address:"),
        ControlTemplate(1164, ControlKind::Static, RECT{104, 42, 390, 58}, ""),
        ControlTemplate(1061, ControlKind::PushButton, RECT{104, 80, 240, 104}, "Upload image now", WS_GROUP),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{300, 80, 390, 104}, "Close"),
    };
    app.AddDialog(std::move(upload));

    DialogTemplate progress;
    progress.id = 297;
    progress.size = SIZE{360, 106};
    progress.style = WS_POPUP | WS_BORDER;
    // The text line wraps its longer messages (a child program that keeps
    // quiet, with what Cancel does) onto a second line, and shows an
    // ampersand as itself ("Stitching images   8 & 9").
    progress.controls = {
        ControlTemplate(1312, ControlKind::Static, RECT{12, 8, 348, 40}, " ", SS_NOPREFIX),
        ControlTemplate(1311, ControlKind::Progress, RECT{12, 48, 348, 66}),
        ControlTemplate(1310, ControlKind::PushButton, RECT{140, 74, 220, 98}, "Cancel", WS_GROUP),
    };
    app.AddDialog(std::move(progress));

    AddDistortionAdjustDialog(app);
    AddExifInfoDialog(app);
    AddSelectCamInfoDialog(app);
    AddStitchSettingsDialog(app);
    AddSaveCamInfoDialog(app);
    AddCamInfoWizardDialogs(app);
}

// The splash picture: the program's name band over a dark blue field.
Image* MakeSplashPicture()
{
    // The caller owns the returned image; RegisterAppResources releases it after handing it to
    // AddBitmap.
    auto* picture = new Image(320, 200, 3);
    unsigned char* data = picture->GetData();
    // Rows are addressed through GetRowByte rather than 320 * 3, so any padding at the row ends is
    // stepped over.
    const size_t rowBytes = static_cast<size_t>(picture->GetRowByte());
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            unsigned char* p = data + y * rowBytes + static_cast<size_t>(x) * 3;
            // Rows 80 to 119, forty rows, form the band, leaving eighty rows of field above it and
            // eighty below.
            const bool band = y >= 80 && y < 120;
            p[0] = band ? 220 : 120;  // B, G, R
            p[1] = band ? 200 : 60;
            p[2] = band ? 180 : 20;
        }
    return picture;
}

}  // namespace

// Strings and menus come first, then the main toolbar and the dialogs, then each area's own
// resources. The two picture calls come last, so every toolbar and icon they dress is already
// registered.
void RegisterAppResources()
{
    win::ResourceModule& app = win::Resources::App();
    AddStrings(app);
    RegisterAppMenus();
    win::ToolBarTemplate toolBar;
    // Eleven buttons in the order shown. The zeros mark separators and give five groups: project
    // files, views, adjustment with tool reset, zoom, and the about box.
    toolBar.commands = {57600, 57601, 32866, 0, 32771, 32780, 32808, 0, 32842, 33000, 0, 32791, 32792, 0, 57664};
    app.AddToolBar(128, toolBar);
    AddDialogs(app);
    AddInitConfigDialogTemplate(app);
    RegisterTrayResources();
    RegisterPairViewResources();
    RegisterBrowserResources();
    RegisterPanoramaResources();
    RegisterImageSizeDialog();
    RegisterReconvertDialog();
    // Only the ids are added here; 128 and 130 get their pictures from RegisterIconPictures below.
    for (UINT icon : {128u, 130u, 247u, 248u, 274u}) app.AddIcon(icon);
    for (UINT cursor : {145u, 166u, 244u, 245u, 281u, 282u}) app.AddCursor(cursor);
    Image* splash = MakeSplashPicture();
    app.AddBitmap(262, splash);
    ReleaseImage(splash);
    RegisterToolBarPictures();
    RegisterIconPictures();
}
