// The program's resources written in code: dialogs, the main menu and
// toolbar, the string table, icons, cursors and the splash picture,
// registered in the application's resource module at start-up.
#pragma once

void RegisterAppResources();

// The image tray's toolbar, menus, tips and cursors (RegisterAppResources
// calls it).
void RegisterTrayResources();

// The menu bars of the main frame and of the child windows with their
// accelerator tables; the pictures of every toolbar's buttons and of the
// program's icons, what the desktop shows for its windows (called by
// RegisterAppResources, the pictures once every toolbar is registered).
void RegisterAppMenus();
void RegisterToolBarPictures();
void RegisterIconPictures();
