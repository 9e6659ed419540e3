// app/shell: the application object (this file), the main frame with its
// bars, the tray and the image browser, the tour maker's frame, and the
// shell's side of the engine's windows (shell_engine_windows.h). main()
// calls it; it stands on every folder but app/publish.
//
// The application object of Fendrake: start-up, the five document
// templates, the File and Help commands no frame handles, the files given on
// the command line or picked in the recent-file list, and the topics of the
// compiled help file. All project work goes to the one SuperManager, which
// the main frame creates.
#pragma once

#include "platform/win/frames/doc_view.h"
#include "platform/win/frames/win_app.h"

#include <string>

class CFendrakeDoc : public CDocument {
public:
    BOOL OnNewDocument() override { return CDocument::OnNewDocument(); }
};

class CFendrakeView : public CView {
public:
    void OnDraw(CDC*) override {}
    BOOL OnPreparePrinting(CPrintInfo* info) override { return DoPreparePrinting(info); }
};

class UnreadableFiles;

class CFendrakeApp : public CWinApp {
public:
    CFendrakeApp();

    BOOL InitInstance() override;
    int ExitInstance() override;
    // Nonzero on success: the document of the window it opened, or the
    // application's project document for a project; null on failure. A
    // file that gives no image is named to the user with why.
    CDocument* OpenDocumentFile(const char* path) override;
    void WinHelp(DWORD_PTR data, UINT command = HELP_CONTEXT) override;

    void OnFileSave();
    void OnFileSaveAs();
    void OnOpenImage();
    // The maker's web site with `path` appended (nothing when null).
    void OpenWebPage(const char* path);
    void ShowHelpTopic(const char* topic);

    // The folder of the running program (no trailing separator) and its
    // parent. Files that lie beside the program are found here.
    static std::string GetProgramDir();
    static std::string GetProgramParentDir();
    // Points the program folder elsewhere (tests, or an installed layout).
    static void SetProgramDir(const std::string& folder);
    // How long the splash stays up during start-up, in milliseconds.
    static void SetSplashTime(DWORD ms);
    // Makes SIGINT, SIGTERM and SIGHUP end the program as closing it does,
    // without questions: the start-up that follows installs the watch (the
    // program calls this once before its application starts; tests do not).
    static void EndOnStopSignals();

    CDocTemplate* GetPairMarkerTemplate() const { return m_pairMarkerTemplate; }
    CDocTemplate* GetPanoramaTemplate() const { return m_panoramaTemplate; }
    CDocTemplate* GetImageTemplate() const { return m_imageTemplate; }
    CDocTemplate* GetOverlapTemplate() const { return m_overlapTemplate; }
    int GetImageFilterIndex() const { return m_imageFilterIndex; }

    // Help > Tutorial's page as a POSIX path: "Skelwin/Skelwin.htm" in the
    // program's parent folder.
    static std::string GetTutorialFile();
    // How the desktop's opener of the tutorial page ended (the main frame
    // is told, WM_TUTORIAL_OPENED): a failure is said in a box.
    void TutorialOpenerEnded(DWORD status);

    const win::MessageMap* GetMessageMap() const override;

protected:
    void OnAppAbout();
    void OnNewProject();
    void OnOpenProject();
    void OnLoadImagesToPellicot();
    void OnTutorial();
    void OnLaunchHelpManual();
    void OnUpdateNeedsProjectName(CCmdUI* ui);

private:
    void RegisterTemplates();
    static void TellTutorialNotShown(const std::string& why);
    // OpenDocumentFile for one file of an action that opens several: an
    // unreadable file is added to `unreadable`, which the action tells.
    CDocument* OpenDocumentFile(const char* path, UnreadableFiles& unreadable);

    CDocTemplate* m_pairMarkerTemplate = nullptr;
    CDocTemplate* m_panoramaTemplate = nullptr;
    CDocTemplate* m_imageTemplate = nullptr;
    CDocTemplate* m_overlapTemplate = nullptr;
    int32_t m_imageFilterIndex = 1;
    CFendrakeDoc m_projectDoc;
};

CFendrakeApp* GetFendrakeApp();

