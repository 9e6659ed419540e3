// The shell's side of the manager's windows that only windows open: the
// image browser, the brightness dialog, the overlap dialog and the Initial
// Configuration dialog (SuperManager members defined in the .cpp).
#pragma once

class CImgBrowser;

// Keeps the browser's placement in the profile and destroys it.
void CloseImageBrowserWindow(CImgBrowser& browser);
