// The windows as the manager and the stitching engine see them. Everything
// in app/camera, app/manager, app/matching and app/stitch reaches a window
// (the progress dialog, the status bar, the stitch bar, the tray, the pair
// and panorama windows, a file chooser) only through this interface. The
// shell implements it and installs it with one explicit call when the main
// frame is created; nothing installs it behind the caller's back.
//
// With no windows installed, as in the engine's own tests, every call does
// nothing and answers as a run nobody watches: progress is never cancelled,
// nothing is chosen, no window is found. Message boxes are not part of it:
// they go through the runtime's prompter (platform/win/message_box.h).
//
// Threads: install and uninstall on the user-interface thread while no
// stitching worker runs; workers may call what the comment of each member
// allows.
#pragma once

class WorldMap;

class EngineWindows {
public:
    virtual ~EngineWindows() = default;

    // ---- The main frame (user-interface thread unless said) ----------------
    // The status bar's pane 59000 (the stitch and blend state) and its
    // message pane.
    virtual void SetStatusText(const char* text) = 0;
    virtual void SetMessageText(const char* text) = 0;
    // Posts `message` to the main window, from any thread; false when there
    // is no main window.
    virtual bool PostToMainWindow(unsigned message) = 0;
    // Shows the panorama window of `map`, making it when there is none.
    virtual bool ShowPanoramaWindow(WorldMap* map) = 0;

    // ---- The manager's windows ---------------------------------------------

    // ---- The one progress dialog of long operations ------------------------
    // Any thread but Open and Close (user-interface thread). Open answers
    // false when Cancel had already been pressed; Step false once it is.
    virtual bool OpenProgress(int position, int range, bool showCancel) = 0;
    virtual void CloseProgress() = 0;
    virtual bool StepProgress() = 0;
    virtual void SetProgressText(const char* text) = 0;
    virtual bool IsProgressCancelled() = 0;
    virtual void CancelProgress() = 0;

    // ---- The stitching engine's windows ------------------------------------
};

// Installs the windows (null: none). The caller keeps ownership and
// uninstalls before it destroys them.
void InstallEngineWindows(EngineWindows* windows);
// The installed windows, or null.
EngineWindows* GetEngineWindows();
