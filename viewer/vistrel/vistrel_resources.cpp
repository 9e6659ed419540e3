/*
 * Builds every resource of the viewer in code and registers it with the application's resource
 * module: strings, the main menu, two toolbars with their pictures and one accelerator, the help
 * and about dialog templates, the icon and the cursors. RegisterVistrelResources is the one entry
 * point, and each helper adds one kind. The ids must match the handlers elsewhere: the view's
 * message map takes 32771 to 32785, the web-link commands are 32791 to 32795, and 32796 and 32797
 * step through the folder.
 */
#include "viewer/vistrel/vistrel_resources.h"

#include "platform/win/gdi/pictures.h"
#include "platform/win/window/resources.h"
#include "platform/win/window/win_defs_menus.h"
#include "viewer/vistrel/vistrel_dialogs.h"

#ifndef VISTREL_VERSION
#define VISTREL_VERSION "1.0"
#endif

namespace {

#include "viewer/vistrel/icons/next.xpm"
#include "viewer/vistrel/icons/perspective.xpm"
#include "viewer/vistrel/icons/prev.xpm"
#include "viewer/vistrel/icons/vistrel.xpm"

using win::ControlKind;
using win::ControlTemplate;
using win::DialogTemplate;
using win::MenuItemTemplate;

MenuItemTemplate Item(UINT id, const char* text)
{
    // A plain command item with its menu text; an ampersand marks the access key and a tab puts
    // the shortcut on the right.
    return MenuItemTemplate(id, text);
}

MenuItemTemplate Popup(const char* text, std::vector<MenuItemTemplate> items)
{
    // Popups carry id 0 and hold their items as children; a popup can nest inside another, as the
    // web-link submenu does.
    return MenuItemTemplate(0, text, 0, std::move(items));
}

void AddStrings(win::ResourceModule& app)
{
    app.AddString(100, "OLE initialization failed.  Make sure that the OLE libraries are the correct version.");
    // Its newline-separated fields describe the one document type and its ".qxl" file filter.
    app.AddString(128, "Quorvane Viewer\n\nQuorvane\nQuorvane Files (*.qxl)\n.qxl\nVistrel\nQuorvane Viewer");
    // Each command string holds a status-bar prompt, then, after the newline, a short tooltip.
    app.AddString(32781, "Enlarge image by 20%\nzoom in");
    app.AddString(32771, "Reduce image by 20%\nzoom out");
    app.AddString(32774, "Change to panorama viewing mode\npanorama mode");
    app.AddString(32775, "Change to perspective viewing mode\nperspective mode");
    app.AddString(32785, "Rotate image to the left by 90 degrees.\nrotate");
    app.AddString(32796, "open next image in current folder\nopen next");
    app.AddString(32797, "open previous image in current folder\nopen previous");
}

void AddMenus(win::ResourceModule& app)
{
    win::MenuTemplate menu;
    // Default-constructed items separate the groups of a popup. The view's floating menu takes a
    // popup of this bar by its index, so reordering the popups changes what that menu shows.
    menu.items = {
        Popup("&File", {Item(57601, "&Open...\tCtrl+O"), Item(32796, "Open &Next"), Item(32797, "Open &Previous"),
                        MenuItemTemplate(), Item(57616, "Recent File"), MenuItemTemplate(), Item(57665, "E&xit")}),
        Popup("&View", {Item(32774, "&Panorama"), Item(32775, "P&erspective"), MenuItemTemplate(),
                        Item(32781, "Zoom &+"), Item(32771, "Zoom &-"), Item(32773, "&No Zoom"),
                        Item(32785, "&Rotate")}),
        Popup("&Help", {Item(57670, "Help"),
                        Popup("Quorvane On the Web",
                              {Item(32791, "Frequently Asked &Questions"), Item(32792, "Online &Support"),
                               Item(32793, "&Product News"), Item(32794, "Web &Tutorial"),
                               Item(32795, "Quorvane &Home Page")}),
                        Item(57664, "&About Vistrel...")}),
    };
    app.AddMenu(128, menu);
}

void AddToolBars(win::ResourceModule& app)
{
    win::ToolBarTemplate main;
    // The 0 entries are gaps between button groups, not commands.
    main.commands = {57601, 0, 32797, 32796, 0, 32774, 32775, 0, 32781, 32771, 32773, 32785, 0, 57670};
    app.AddToolBar(128, main);
    win::ToolBarTemplate inPlace;
    // The in-place bar, id 4, carries only the view's mode and zoom commands.
    inPlace.commands = {32774, 32775, 0, 32781, 32771, 32773};
    app.AddToolBar(4, inPlace);
    // One picture per command: the runtime's standard ones and our own.
    using win::StandardPicture;
    using win::StandardPictureXpm;
    // The same list is given to both bars, so a command shows one picture wherever it appears.
    const std::vector<win::CommandPicture> pictures = {
        {57601, StandardPictureXpm(StandardPicture::FileOpen)},
        {32797, prev_xpm},
        {32796, next_xpm},
        {32774, StandardPictureXpm(StandardPicture::Panorama)},
        {32775, perspective_xpm},
        {32781, StandardPictureXpm(StandardPicture::ZoomIn)},
        {32771, StandardPictureXpm(StandardPicture::ZoomOut)},
        {32773, StandardPictureXpm(StandardPicture::ZoomNormal)},
        {32785, StandardPictureXpm(StandardPicture::RotateLeft)},
        {57670, StandardPictureXpm(StandardPicture::Help)},
    };
    win::SetToolBarPictures(app, 128, pictures);
    win::SetToolBarPictures(app, 4, pictures);
    // What the File menu's "Open..." promises.
    app.AddAccelerators(128, {{FCONTROL, 'O', 57601}});
}

void AddDialogs(win::ResourceModule& app)
{
    DialogTemplate help;
    help.id = CVistrelHelpDlg::kTemplateId;
    help.caption = "Vistrel Help";
    help.size = SIZE{460, 300};
    // WS_VISIBLE lets the modeless help appear as soon as it is created.
    help.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    help.controls = {
        ControlTemplate(1001, ControlKind::Static, RECT{10, 10, 450, 70},
                        "View mode:\n    Right-click in the image area for the floating menu, then choose the\n"
                        "    world-map (curved) view or the perspective (straightened) view."),
        ControlTemplate(1002, ControlKind::Static, RECT{10, 75, 450, 135},
                        "Pan:\n    Put the cursor on image in an off-center area where it becomes a 4-headed\n"
                        "    arrow. Click and drag. A longer dragging distance gives a faster speed."),
        ControlTemplate(1003, ControlKind::Static, RECT{10, 140, 450, 190},
                        "Zoom:\n    Put the cursor on image center area where it becomes a magnifying glass.\n"
                        "    Move right/left to zoom in/out."),
        ControlTemplate(1004, ControlKind::Static, RECT{10, 195, 450, 250},
                        "Auto-spin:\n    Click and drag the mouse as in panning. Image will continue moving even \n"
                        "    when the mouse is released."),
        ControlTemplate(IDCANCEL, ControlKind::PushButton, RECT{380, 260, 450, 285}, "Close"),
    };
    app.AddDialog(help);

    DialogTemplate about;
    about.id = CVistrelAboutDlg::kTemplateId;
    about.caption = "About Vistrel";
    about.size = SIZE{300, 120};
    about.controls = {
        ControlTemplate(1010, ControlKind::Static, RECT{60, 15, 290, 35}, "Vistrel Version " VISTREL_VERSION),
        ControlTemplate(CVistrelAboutDlg::kLinkButton, ControlKind::PushButton, RECT{60, 45, 290, 70},
                        VistrelSiteRoot()),
        ControlTemplate(IDOK, ControlKind::DefPushButton, RECT{220, 85, 290, 110}, "OK"),
    };
    app.AddDialog(about);
}

}  // namespace

void RegisterVistrelResources()
{
    win::ResourceModule& app = win::Resources::App();
    AddStrings(app);
    AddMenus(app);
    AddToolBars(app);
    AddDialogs(app);
    // The program's icon, what the desktop shows for its windows.
    win::AddIconPicture(app, 128, vistrel_xpm);
    // The hit-zone, direction and zoom cursors.
    for (UINT id = 130; id <= 141; ++id) app.AddCursor(id);
}
