// The manager's windows that only windows open, and the checks only windows
// make: the image browser, the brightness dialog, the overlap dialog, the
// Initial Configuration dialog and the settings check before a stitch
// (SuperManager members and global functions defined in the .cpp).
#pragma once

class CImgBrowser;

// Keeps the browser's placement in the profile and destroys it.
void CloseImageBrowserWindow(CImgBrowser& browser);
