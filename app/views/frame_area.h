// What the image, pair and panorama windows ask of the main frame that
// holds them: the free part of its client area, which a window fits itself
// to, and the status bar's pixel pane. The main frame implements it; the
// windows find it through the application's main window, so they include
// nothing of the shell above them.
#pragma once

#include "core/win_types.h"

class MainFrameArea {
public:
    virtual ~MainFrameArea() = default;
    // The client rectangle less the caption band, a 4-pixel margin and the
    // docked stitch bar; never smaller than 100 x 100. Places MDI children.
    virtual void GetFreeClientRect(RECT* out) = 0;
    // The status bar's pane 59001 (the value under the pointer).
    virtual void SetPaneText59001(const char* text) = 0;
};

// The main window as a MainFrameArea, or null (no main window, or one that
// is not the main frame).
MainFrameArea* GetMainFrameArea();
