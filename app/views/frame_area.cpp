/*
 * Finds the main frame's area interface by casting the application's main window.
 */
#include "app/views/frame_area.h"

#include "platform/win/frames/win_app.h"
#include "platform/win/window/wnd.h"

MainFrameArea* GetMainFrameArea()
{
    return dynamic_cast<MainFrameArea*>(AfxGetMainWnd());
}
