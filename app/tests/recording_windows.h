// A recording stand-in for the windows of the engine (EngineWindows), for
// the tests of the manager, the matching and the stitching engine that run
// without a main frame: what the engine told the windows is kept for the
// test to check, and what it posted to the main window is queued.
#pragma once

#include "app/manager/engine_windows.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

// Windows with a status bar, a progress dialog and a main window that takes
// posted messages, but no stitch bar, tray, pair or panorama window: what a
// run tells a person who watches it. Workers step the progress and post, so
// everything is kept under one lock. The progress keeps its cancel mark as
// the dialog does: set by Cancel while open, cleared when it opens afresh or
// closes.
class RecordingWindows final : public EngineWindows {
public:
    // What one progress dialog was told between its Open and Close.
    struct Progress {
        int range = 0;
        int steps = 0;
        std::vector<std::string> texts;
        bool closed = false;
    };

    void SetStatusText(const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_statusTexts.push_back(text ? text : "");
    }
    void SetMessageText(const char*) override {}
    bool PostToMainWindow(unsigned message) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_posted.push_back(message);
        return true;
    }
    bool ShowPanoramaWindow(WorldMap*) override { return true; }

    bool OpenProgress(int, int range, bool) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open) {
            m_open = true;
            m_cancelled = false;
            m_progress.emplace_back();
        }
        m_progress.back().range = range;
        return !m_cancelled;
    }
    void CloseProgress() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open) return;
        m_open = false;
        m_cancelled = false;
        m_progress.back().closed = true;
    }
    bool StepProgress() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_open) return true;
        if (m_cancelled) return false;
        m_progress.back().steps += 1;
        return true;
    }
    void SetProgressText(const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open) m_progress.back().texts.push_back(text ? text : "");
    }
    bool IsProgressCancelled() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open && m_cancelled;
    }
    void CancelProgress() override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_open) m_cancelled = true;
    }

    void SetMainWindowTitle(const char*) override {}
    void AddToRecentFiles(const char*) override {}
    void PumpMessages() override {}
    bool HasPictureWindows() override { return false; }
    ITessiv* GetTourMaker() override { return nullptr; }
    void ClosePhotographWindows(const char*) override {}
    Pellicot* ShowImageTray(Pellicot*, ImageChain*) override { return nullptr; }
    bool AddTrayFrame(Pellicot*, ImageFrame*, const POINT*) override { return false; }
    void RemoveTrayFrame(Pellicot*, ImageFrame*) override {}
    void RepaintImageTray(Pellicot*) override {}
    void CloseImageTray(Pellicot*) override {}
    CView* ShowPairWindow(CView*, ImageFrame*, ImageFrame*, bool) override { return nullptr; }
    bool GetPairWindowFrames(CView*, ImageFrame**, ImageFrame**) override { return false; }
    void ClosePairWindow(CView*) override {}
    void ReleaseBrightnessFrame(CBrightContrastDlg*, ImageFrame*) override {}
    void CloseBrightnessDialog(CBrightContrastDlg*, bool) override {}
    void CloseOverlapDialog(CDialog*, bool) override {}
    void CloseScreenSaverTip(CDialog*) override {}
    void CloseImageBrowser(CImgBrowser*) override {}

    void SetStitchRunning(bool) override {}
    bool PressStitchBar(StitchBarButton) override { return false; }
    void ShowOutputSize(bool) override {}
    void ShowStitchSettingsText() override {}
    bool GetTrayNames(Pellicot*) override { return false; }
    void SetTrayNames(Pellicot*, bool) override {}
    void CommitPairWindow(CView*) override {}
    void StitchPairInWindow(CView*) override {}
    void ToggleFrontViewCrop() override {}
    bool CheckStitchSettings(bool) override { return true; }
    std::string AskFileName(const FileQuestion& question) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fileTitles.push_back(question.title ? question.title : "");
        if (m_fileAnswers.empty()) return {};
        std::string answer = m_fileAnswers.front();
        m_fileAnswers.pop_front();
        return answer;
    }
    void ShowHelpTopic(const char*) override {}

    // ---- For the test ------------------------------------------------------
    // The next file chooser answers `path`.
    void AnswerFile(const std::string& path)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fileAnswers.push_back(path);
    }
    // The titles of the file choosers asked, oldest first.
    std::vector<std::string> FileTitles()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_fileTitles;
    }
    std::vector<std::string> StatusTexts()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_statusTexts;
    }
    // Every progress dialog opened, oldest first.
    std::vector<Progress> ProgressDialogs()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_progress;
    }
    bool IsProgressOpen()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open;
    }
    // The line the open progress dialog shows; empty when none is open or
    // it was given none.
    std::string ShownProgressText()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_open && !m_progress.back().texts.empty() ? m_progress.back().texts.back() : std::string();
    }
    // Takes the messages posted so far, oldest first.
    std::vector<unsigned> TakePosted()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<unsigned> posted;
        posted.swap(m_posted);
        return posted;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_statusTexts;
    std::vector<unsigned> m_posted;
    bool m_open = false;
    bool m_cancelled = false;
    std::vector<Progress> m_progress;
    std::deque<std::string> m_fileAnswers;
    std::vector<std::string> m_fileTitles;
};
