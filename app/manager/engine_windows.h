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
// they go through the runtime's prompter (platform/win/window/message_box.h).
//
// Threads: install and uninstall on the user-interface thread while no
// stitching worker runs; workers may call what the comment of each member
// allows.
#pragma once

#include "platform/win/window/win_defs.h"

#include <string>

class CBrightContrastDlg;
class CDialog;
class CImgBrowser;
class CView;
class ITessiv;
class ImageChain;
class ImageFrame;
class Pellicot;
class WorldMap;

// The workers' finishing messages, posted with PostToMainWindow; the main
// window hands each to the manager on the user-interface thread.
constexpr UINT WM_CONTINUE_STITCHING = 0x814C;  // matching and pair workers: DoStitching
constexpr UINT WM_BLEND_FINISHED = 0x819A;      // the blending worker: FinishRemap

// The buttons of the stitch bar the engine presses.
enum class StitchBarButton { Stitch, Blend };

// What a file chooser is asked.
struct FileQuestion {
    bool save = false;                // a name to write to; else a file to read
    const char* extension = nullptr;  // added to a name typed without one
    const char* name = nullptr;       // offered in the name box
    const char* filter = nullptr;     // "Kind (*.ext)|*.ext||"
    const char* title = nullptr;
    const char* folder = nullptr;     // where the chooser opens
    bool askOverwrite = false;        // an existing file is confirmed first
    bool mustExist = false;           // only an existing file is taken
};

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
    // All on the user-interface thread. The windows the manager asked for
    // (tray, pair window, dialogs, browser) it keeps as opaque pointers and
    // hands back here, never null; with no windows it has none, so only the
    // members without a window are called: they do nothing, answer false or
    // null.
    // Sets the main window's title.
    virtual void SetMainWindowTitle(const char* title) = 0;
    // Puts `path` at the top of the recent-file list.
    virtual void AddToRecentFiles(const char* path) = 0;
    // Handles the waiting messages (the repaints after a change).
    virtual void PumpMessages() = 0;
    // Whether a panorama or image window is open.
    virtual bool HasPictureWindows() = 0;
    // The tour maker when it is open, else null.
    virtual ITessiv* GetTourMaker() = 0;
    // Closes the image windows showing the photograph at `path`.
    virtual void ClosePhotographWindows(const char* path) = 0;
    // Brings `tray` to the top, or (null or gone) makes a tray showing the
    // manager's `chain`; answers the tray, null when none could be made.
    virtual Pellicot* ShowImageTray(Pellicot* tray, ImageChain* chain) = 0;
    // The tray puts `frame` into its chain at the drop point (null: at the
    // end) and lays it out; false when it refuses the frame.
    virtual bool AddTrayFrame(Pellicot* tray, ImageFrame* frame, const POINT* drop) = 0;
    // The tray takes a frame the group is about to delete out of its chain
    // and forgets it.
    virtual void RemoveTrayFrame(Pellicot* tray, ImageFrame* frame) = 0;
    // Repaints the tray after its chain changed (pair states, the loop).
    virtual void RepaintImageTray(Pellicot* tray) = 0;
    // Destroys the tray window (the manager's chain stays).
    virtual void CloseImageTray(Pellicot* tray) = 0;
    // Opens a pair window on a and b with the marker or the overlay method
    // (window null), or shows a and b in `window`; answers the pair window.
    virtual CView* ShowPairWindow(CView* window, ImageFrame* a, ImageFrame* b, bool markers) = 0;
    // The pair the window shows; false when it shows none.
    virtual bool GetPairWindowFrames(CView* window, ImageFrame** a, ImageFrame** b) = 0;
    // Destroys the pair window's frame.
    virtual void ClosePairWindow(CView* window) = 0;
    // The brightness dialog lets go of `frame` when it is the one it shows.
    virtual void ReleaseBrightnessFrame(CBrightContrastDlg* dialog, ImageFrame* frame) = 0;
    // Delete the brightness dialog and the overlap dialog, destroying the
    // window first unless it is gone already.
    virtual void CloseBrightnessDialog(CBrightContrastDlg* dialog, bool alreadyGone) = 0;
    virtual void CloseOverlapDialog(CDialog* dialog, bool alreadyGone) = 0;
    // Closes the screen saver's tips note as its Cancel button does (a ticked
    // "do not show" box is kept in the settings); the note deletes itself.
    virtual void CloseScreenSaverTip(CDialog* tip) = 0;
    // Keeps the image browser's placement in the profile and destroys it.
    virtual void CloseImageBrowser(CImgBrowser* browser) = 0;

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
    // All on the user-interface thread. A window the manager holds (its tray
    // and pair window, opaque) is handed back here, never null.
    // The stitch bar's Stitch button shown as a run going (true) or idle; a
    // change presses it (Stitch starts a run, or marks it stopped). Nothing
    // without a stitch bar.
    virtual void SetStitchRunning(bool running) = 0;
    // Presses a stitch bar button as the user does; false when there is no
    // stitch bar (nothing happened).
    virtual bool PressStitchBar(StitchBarButton button) = 0;
    // The stitch bar's output size shown anew; with limit the bar's ratio is
    // first lowered so that the panorama's width stays within the bar's
    // limit. Nothing without a stitch bar.
    virtual void ShowOutputSize(bool limit) = 0;
    // The stitch bar's summary of the stitch settings written anew from the
    // manager's settings. Nothing without a stitch bar.
    virtual void ShowStitchSettingsText() = 0;
    // The tray's option to show the images' names.
    virtual bool GetTrayNames(Pellicot* tray) = 0;
    virtual void SetTrayNames(Pellicot* tray, bool on) = 0;
    // The pair window puts what the user set (the markers, or the overlap)
    // into its pair's links, as before it closes for a run.
    virtual void CommitPairWindow(CView* window) = 0;
    // The pair window's "Stitch this image pair" command.
    virtual void StitchPairInWindow(CView* window) = 0;
    // The front panorama view cropped to its selection, or its crop undone
    // (the view's Crop command). Nothing without a panorama view.
    virtual void ToggleFrontViewCrop() = 0;
    // The Stitch Settings after a project opened: afterOpen, the settings
    // checked against the images, the dialog shown only when they do not
    // fit; else the dialog shown. False when the user left settings that do
    // not fit the images.
    virtual bool CheckStitchSettings(bool afterOpen) = 0;
    // Asks the user for a file: the chosen path, empty when the user
    // cancelled.
    virtual std::string AskFileName(const FileQuestion& question) = 0;
    // Opens the help at `topic` ("page.htm#anchor").
    virtual void ShowHelpTopic(const char* topic) = 0;
};

// Installs the windows (null: none). The caller keeps ownership and
// uninstalls before it destroys them.
void InstallEngineWindows(EngineWindows* windows);
// The installed windows, or null.
EngineWindows* GetEngineWindows();
