// Fendrake, the stitching application: the application object, the X11
// presenter that shows its windows, and the class library's program run.
#include "app/shell/fendrake_app.h"
#include "app/shell/main_frame.h"
#include "core/huge_pages.h"
#include "platform/win/present_x11/x11_presenter.h"
#include "platform/win/frames/runtime.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Photographs, maps and their copies are large buffers written once each:
    // in huge pages they are faulted in a five-hundredth as often. The
    // matcher and blender programs inherit the setting.
    hugepages::RestartWithHugePages(argv);
    CFendrakeApp app;
    win::InitRuntime();
    CMainFrame::UseTourMakerLibrary();
    // Ctrl+C, SIGTERM and a hang-up end the program in order, helper programs
    // included.
    CFendrakeApp::EndOnStopSignals();
    if (!win::X11Presenter::Start()) {
        std::fprintf(stderr,
                     "fendrake: no X display is reachable; run it under xvfb-run (xvfb-run ./build.sh run) "
                     "or with DISPLAY set to a display\n");
        return 2;
    }
    const int code = AfxWinMain(argc, argv);
    win::X11Presenter::Stop();
    return code;
}
