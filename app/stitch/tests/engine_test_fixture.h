// The stitching engine's tests without a main frame: the platform runtime's
// fixture (fresh runtime, scripted prompter, per-user folders in a temporary
// folder), the program folder there, the program's resources, the stitching
// core's pair alignment, a manager of the test's own, and in place of the
// windows a recording stand-in (RecordingWindows). The stand-in keeps what
// the engine told the windows and queues what the workers posted to the main
// window; the fixture hands those messages to the manager as the main window
// does.
#pragma once

#include "app/camera/program_folder.h"
#include "app/manager/engine_windows.h"
#include "app/manager/super_manager.h"
#include "app/shell/app_resources.h"
#include "app/stitch/stitch_pair.h"
#include "app/stitch/stitch_panorama.h"
#include "app/tests/recording_windows.h"
#include "core/logger.h"
#include "imaging/image.h"
#include "platform/win/tests/win_test_fixture.h"
#include "platform/win/window/win_thread.h"
#include "projectgraph/framegrp/image_frame.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class EngineTest : public WinTest {
protected:
    void SetUp() override
    {
        WinTest::SetUp();
        std::filesystem::create_directories(ProgramDir());
        setenv("FENDRAKE_APPDATA", Home().file("appdata").c_str(), 1);
        SetProgramFolder(ProgramDir());
        // The program's texts (the loop question is one), as it registers
        // them at start-up.
        RegisterAppResources();
        // The stitching core's pair alignment, wired as at start-up.
        InstallStitchPanorama();
        SuperManager::SetWebLinkId(0);
        InstallEngineWindows(&m_windows);
        m_previous = GetSuperManager();
        m_manager = std::make_unique<SuperManager>();
        SetSuperManager(m_manager.get());
    }

    void TearDown() override
    {
        win::JoinWorkerThreads(60000);
        SetSuperManager(m_previous);
        m_manager.reset();
        InstallEngineWindows(nullptr);
        WinTest::TearDown();
        Logger::setLogOff();
        unsetenv("FENDRAKE_APPDATA");
    }

    std::string ProgramDir() const { return Home().file("program"); }
    SuperManager& Manager() { return *m_manager; }
    // A fresh manager in place of the one there was.
    void RenewManager()
    {
        m_manager = std::make_unique<SuperManager>();
        SetSuperManager(m_manager.get());
    }
    RecordingWindows& Windows() { return m_windows; }

    // Starts a stitch run as the stitch bar's Stitch button does: false, no
    // run started, where the button refuses (too few images, a worker still
    // busy, settings that do not fit the images).
    bool StartStitch()
    {
        if (!m_manager->CanStitch() || m_manager->IsWorkerActive() || !StitchPrecondition()) return false;
        m_manager->ModifyFlags(kFlagStopped, 0);
        m_manager->DoStitching();
        return true;
    }

    // Blends as the Blend button does, at the manager's output scale (there
    // is no bar's ratio) and with no panorama view to crop after; false when
    // the blend could not start.
    bool Blend()
    {
        m_manager->ModifyFlags(0, kFlagBlendStage);
        return m_manager->BlendPanorama();
    }

    // Puts a frame named `name` on the tray holding `image` (the fixture
    // releases it), loaded as the tray loads a photograph; null when the
    // manager has no frame of that name after.
    ImageFrame* AddLoadedFrame(const std::string& name, Image* image)
    {
        m_manager->AddImageFrame(new Image(64, 48, 3), name.c_str(), nullptr);
        ImageFrame* frame = m_manager->FindImageFrame(name.c_str());
        if (frame) {
            frame->SetImage(image, false);
            frame->SetBeamDownState(true);
        }
        ReleaseImage(image);
        return frame;
    }

    // Hands the workers' messages to the manager as the main window does
    // until the run is idle: stopped, no worker active or running, no pair
    // outstanding and nothing posted. False when `limitMs` passed first.
    bool PumpUntilIdle(int limitMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (std::chrono::steady_clock::now() < end) {
            // Idle first: a worker seen ended has posted what it had to.
            const bool idle = IsIdle();
            const std::vector<unsigned> posted = m_windows.TakePosted();
            for (unsigned message : posted) Deliver(message);
            if (idle && posted.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    void Deliver(unsigned message)
    {
        if (message == WM_CONTINUE_STITCHING)
            m_manager->DoStitching();
        else if (message == WM_BLEND_FINISHED)
            m_manager->FinishRemap();
        else
            ADD_FAILURE() << "the engine posted message " << message << ", which the main window does not take";
    }

    bool IsIdle()
    {
        return (m_manager->GetFlags() & kFlagStopped) != 0 && !m_manager->IsWorkerActive() &&
               GetStitchThreadBlock()->busy == 0 && win::RunningWorkerCount() == 0;
    }

    RecordingWindows m_windows;
    std::unique_ptr<SuperManager> m_manager;
    SuperManager* m_previous = nullptr;
};
