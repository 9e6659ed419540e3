// The program's menu bars and accelerator tables: the main frame's menu
// (130), shown while no child window is active; the menu of the project,
// pair and panorama windows (129); the menu of the image windows (273).
// Every child menu repeats the main frame's menus around the window's own,
// so that the whole program stays in reach whichever window is active.
#include "app/shell/app_resources.h"

#include "platform/win/window/resources.h"
#include "platform/win/window/win_defs_menus.h"

#include <vector>

namespace {

using win::MenuItemTemplate;
using Items = std::vector<MenuItemTemplate>;

// Builds a command entry from an id and its text. The part after a tab is only the label shown in
// the shortcut column; the key itself works only through the accelerator tables registered in
// RegisterAppMenus.
MenuItemTemplate Item(UINT id, const char* text)
{
    return MenuItemTemplate(id, text);
}

// A separator entry comes from the template's default constructor, with no id and no text given.
MenuItemTemplate Separator()
{
    return MenuItemTemplate();
}

// A popup is built with id 0 and holds its own items. The items vector is taken by value and moved
// in, so each call keeps its own copy.
MenuItemTemplate Popup(const char* text, Items items)
{
    return MenuItemTemplate(0, text, 0, std::move(items));
}

// Concatenates the parts in the order given, so a menu's entry order is the order of its lists.
// Empty parts add nothing: Join({{A, B}, {}, {C}}) gives A, B, C. StitchMenu and ToolsMenu rely on
// this to drop their separator when no window items are passed.
Items Join(std::initializer_list<Items> parts)
{
    Items all;
    for (const Items& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// ---- The menus every frame shares --------------------------------------------------

Items ProjectFileItems()
{
    // Every File menu opens with these project commands. Each call returns a fresh vector, so each
    // bar can join its own copy.
    return {Item(57600, "&New Project\tCtrl+N"), Item(57601, "&Open Project ...\tCtrl+O"),
            Item(32898, "&Close Project"), Item(32866, "&Save Project\tCtrl+S"), Item(32867, "Save Project As ..."),
            Separator(), Item(32771, "Open Image"), Item(32880, "Load Images To Pellicot")};
}

// Every File menu ends with this group. Its leading separator divides it from whatever the bar
// inserts before it.
Items FileEndItems()
{
    return {Separator(), Item(32775, "Page Setup"), Item(57606, "P&rint Setup..."), Separator(),
            Item(0xE110, "Recent File"), Separator(), Item(57665, "E&xit")};
}

// Every View menu starts with these entries. The child and image bars then append a separator, the
// zoom steps and their own entries.
Items ViewItems()
{
    return {Item(32780, "Show Pellicot"), Item(32781, "Show Stitch Toolbar"), Item(33106, "Show Main Toolbar"),
            Item(32808, "Show panorama window"), Item(32842, "Brightness/Contrast ...")};
}

// Only the child and image bars include the zoom steps; the main bar's View menu has just the
// shared entries.
Items ZoomItems()
{
    return {Item(32801, "Zoom to 25 %"), Item(32802, "Zoom to 50 %"), Item(32803, "Zoom to 75 %"),
            Item(32804, "Zoom to 100 %"), Item(32805, "Zoom to 150 %"), Item(32806, "Zoom to 200 %"),
            Item(32831, "Zoom to Fit"), Item(32887, "Zoom ...")};
}

// The window's own items come first, then a separator only if there are any, then the four shared
// stitch entries. With no argument, as on the main and image bars, the menu is just the four. The
// child bar passes two pair commands, giving 2 + 1 + 4 = 7 entries.
MenuItemTemplate StitchMenu(Items own = {})
{
    return Popup("&Stitch", Join({own, own.empty() ? Items{} : Items{Separator()},
                                  {Item(33107, "&Stitch Settings..."), Item(32807, "&Reset Stitching"),
                                   Item(32879, "&Predict Photo Number..."), Item(32896, "C&onfiguration...")}}));
}

// Unlike StitchMenu, the shared tools come first and the window's items are appended after a
// separator. The image bar's three conversion entries therefore end its menu; with no argument,
// the menu has no trailing separator.
MenuItemTemplate ToolsMenu(Items own = {})
{
    return Popup("&Tools",
                 Join({{Item(33153, "Create &Web Virtual Tour..."), Item(33137, "Create Web &Page for a QuickTime Movie..."),
                        Item(40016, "Quorvane Marrowick..."), Item(33173, "Launch Optarvo for Distortion/Aberration"),
                        Separator(), Item(33179, "Save to Camera Info File"),
                        Item(33171, "Add Focal Length to Camera Info File"),
                        Item(33180, "Make Camera Info File Wizard..."), Separator(), Item(33148, "&Turn On Logging")},
                       own.empty() ? Items{} : Items{Separator()}, own}));
}

// Built the same way for all three bars; the topic and web entries are nested popups inside Help.
MenuItemTemplate HelpMenu()
{
    return Popup("&Help",
                 {Item(32778, "Launch help manual"), Item(33159, "Tutorial"), Separator(),
                  Popup("&Topics", {Item(33121, "&Introduction"), Item(33118, "&Project"), Item(33114, "&Load"),
                                    Item(33124, "&Sort"), Item(33125, "&Settings"), Item(33115, "&Stitch"),
                                    Item(33116, "&Blend"), Item(33119, "&Edit"), Item(33120, "S&ave"),
                                    Item(33117, "P&ost"), Item(33122, "&Advanced Topics"),
                                    Item(33126, "&Express Stitch"), Item(33156, "&Create Virtual Tour"),
                                    Item(33157, "&Diagnostics and Feedback"),
                                    Item(33108, "&Make Custom Camera Info File"), Item(33175, "&Optarvo Help")}),
                  Popup("Quorvane on the &Web", {Item(32882, "Product Update"), Item(32883, "Online &Support"),
                                                 Item(32885, "Quorvane &Home Page"), Item(32886, "&Product News"),
                                                 Item(32884, "Web &Tutorial")}),
                  Separator(), Item(57664, "&About Quorvane Fendrake...")});
}

// ---- The three menu bars --------------------------------------------------------------

win::MenuTemplate MainMenu()
{
    // File holds only the project items and the closing group, with no save, print or upload
    // entries. This bar has no Edit or Publish menu.
    win::MenuTemplate menu;
    menu.items = {Popup("&File", Join({ProjectFileItems(), FileEndItems()})), Popup("&View", ViewItems()),
                  StitchMenu(), ToolsMenu(), HelpMenu()};
    return menu;
}

// Project, pair and panorama windows: the panorama's saving, editing,
// zoom and publishing commands, the pair's stitching and magnifier.
win::MenuTemplate ChildMenu()
{
    // Several ids carry different texts on different bars. 32774 reads "Save Panorama As" here and
    // "Save Image As" on the image bar; 32794 and 32795 are cropping here but line display there.
    // Renumbering one label splits what were the same command.
    win::MenuTemplate menu;
    menu.items = {
        Popup("&File", Join({ProjectFileItems(),
                             {Separator(), Item(32774, "Save Panorama &As ..."),
                              Item(32873, "Save Panorama at Screen Resolution ..."), Item(57607, "&Print...\tCtrl+P")},
                             FileEndItems()})),
        Popup("&Edit", {Item(57634, "&Copy\tCtrl+C"), Separator(), Item(32794, "Select cropping region"),
                        Item(32795, "Crop"), Item(32860, "Select perspective region"),
                        Item(32861, "Create perspective view"), Item(32793, "Horizontal rolling"), Separator(),
                        Item(32889, "Create 90 degree image"), Item(33138, "Create Grivelle image..."),
                        Item(32888, "Upload image to the web")}),
        Popup("&View", Join({ViewItems(), {Separator()}, ZoomItems(),
                             {Item(32791, "Zoom in image"), Item(32792, "Zoom out image"), Separator(),
                              Item(32923, "Use Magnifying Glass"), Item(33012, "Show Marker Index")}})),
        StitchMenu({Item(32826, "Stitch This Pair"), Item(33128, "Switch to Overlay method")}),
        Popup("&Publish", {Item(32800, "View in Vistrel ..."), Item(33154, "Create Web Virtual Tour..."),
                           Item(33135, "Make QuickTime Tour..."), Item(33113, "Set as Screen Saver..."),
                           Item(33111, "Send by E-mail ...")}),
        ToolsMenu(),
        HelpMenu(),
    };
    return menu;
}

// Image windows: turning, cropping, saving and printing the image.
win::MenuTemplate ImageMenu()
{
    // Image windows get their own Edit menu of rotations, flips and cropping. ToolsMenu receives
    // the three conversion entries to append after its separator.
    win::MenuTemplate menu;
    menu.items = {
        Popup("&File", Join({ProjectFileItems(),
                             {Separator(), Item(32774, "Save Image As ..."), Item(32876, "Save at 100% Resolution"),
                              Item(32878, "Save at screen resolution"), Item(57607, "&Print...\tCtrl+P"),
                              Item(32812, "Printer setup"), Item(32888, "Upload image to the web")},
                             FileEndItems()})),
        Popup("&Edit", {Item(32849, "Rotate Left 90"), Item(33021, "Rotate right 90"), Item(33022, "Rotate 180"),
                        Item(33023, "Flip Left-right"), Item(33024, "Flip Up-down"), Separator(),
                        Item(32871, "Select crop region"), Item(32872, "Crop"), Separator(),
                        Item(33132, "Correct distortion")}),
        Popup("&View", Join({ViewItems(), {Separator()}, ZoomItems(),
                             {Item(32813, "Zoom in image window"), Item(32814, "Zoom out image window"),
                              Item(32815, "Set image window to normal size"), Separator(),
                              Item(33174, "Show Image Info"), Item(33169, "Show Marker Index"),
                              Item(32794, "Show Lines"), Item(32795, "Show Line Index")}})),
        StitchMenu(),
        ToolsMenu({Item(32870, "Re-convert to panorama format"), Item(33176, "Convert Lagacy CamInfo File"),
                   Item(33177, "Create CamInfo Lib  List")}),
        HelpMenu(),
    };
    return menu;
}

}  // namespace

// Each menu bar and its accelerator table are registered under the same number, 130, 129 or 273,
// in the application's resource module.
void RegisterAppMenus()
{
    win::ResourceModule& app = win::Resources::App();
    app.AddMenu(130, MainMenu());
    app.AddMenu(129, ChildMenu());
    app.AddMenu(273, ImageMenu());
    // What the menus' texts promise after their tabs, and F1 for help. A
    // child frame's table is tried before the main frame's.
    app.AddAccelerators(130, {{FCONTROL, 'N', 57600}, {FCONTROL, 'O', 57601}, {FCONTROL, 'S', 32866}, {0, VK_F1, ID_HELP}});
    // Only the child bar adds Ctrl+C, because only its Edit menu has Copy. Ctrl+N, O and S are
    // absent because, as noted above, the main frame's table is tried after the child's.
    app.AddAccelerators(129, {{FCONTROL, 'C', 57634}, {FCONTROL, 'P', 57607}});
    // Image windows get Ctrl+P for their Print entry but no Ctrl+C, since their Edit menu has no
    // Copy.
    app.AddAccelerators(273, {{FCONTROL, 'P', 57607}});
}
