#include "app/views/frame_area.h"

#include "platform/win/win_app.h"
#include "platform/win/wnd.h"

MainFrameArea* GetMainFrameArea()
{
    return dynamic_cast<MainFrameArea*>(AfxGetMainWnd());
}
