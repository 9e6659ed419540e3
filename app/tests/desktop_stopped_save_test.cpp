// A stop signal while the program saves a large panorama: a 24000 x 12000
// panorama, opened from the command line under a window manager, saved by
// File > Save Panorama As over an earlier file of the name (GTK's question
// answered Replace), by real X input; SIGTERM once the save is under way.
// The program ends, in order and with status 0, having worked less than a
// second of processor time after the signal in the plain build (read from
// /proc at the signal and from its rusage once reaped, which a loaded
// machine does not stretch), and the writer says it gave up;
// the earlier file is byte for byte as it was, nothing is left beside it,
// and nothing but its log lines came on the standard error after the signal
// (no toolkit's warnings, no sanitizer's report). The program used to write
// the whole file first, for half a minute, and replace the earlier one.
#include "app/tests/app_test_fixture.h"
#include "app/tests/background_program.h"
#include "app/tests/large_photograph.h"
#include "testkit/testkit.h"
// Last: Xlib's macros must not reach the headers above.
#include "platform/win/present_x11/tests/display_session.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

namespace desktop_stopped_save_test {

namespace fs = std::filesystem;
using desktoptest::BackgroundProgram;
using desktoptest::Within;
using displaytest::kHangGuardMs;
using displaytest::ShownWindow;

class DesktopStoppedSaveTest : public AppTest {
protected:
    testkit::CommandResult Do(const std::string& commands) { return displaytest::Xdotool(m_display.Name(), commands); }
    std::string Log() const { return testkit::ReadText(m_log); }
    // The screen and what the program said, kept beyond the test's folder.
    std::string Evidence() { return displaytest::KeepEvidence(m_display.Name(), "fendrake_stopped_save", {m_log}); }

    displaytest::VirtualDisplay m_display;
    displaytest::WindowManager m_manager;
    BackgroundProgram m_program;
    std::string m_log;  // the program's output, its log among it
};

// The lines the program wrote on its standard error from `from` on that are
// not its log's ("[level] text").
std::vector<std::string> ForeignLines(const std::string& output, size_t from)
{
    std::vector<std::string> foreign;
    std::istringstream in(output.substr(std::min(from, output.size())));
    for (std::string line; std::getline(in, line);)
        if (!(line.size() >= 4 && line[0] == '[' && line[1] >= '0' && line[1] <= '9' && line[2] == ']' &&
              line[3] == ' '))
            foreign.push_back(line);
    return foreign;
}

TEST_F(DesktopStoppedSaveTest, AStopSignalDuringALargeSaveEndsTheProgramAndKeepsTheEarlierFile)
{
    // In the sanitizer build LeakSanitizer counts the suppressions it used
    // on the standard error at the end: its own bookkeeping, not the
    // program's; a leak it finds is still reported there.
    const char* leakOptions = std::getenv("LSAN_OPTIONS");
    const std::string leakSettings = "LSAN_OPTIONS='" + std::string(leakOptions ? leakOptions : "") +
                                     (leakOptions && *leakOptions ? ":" : "") + "print_suppressions=0' ";
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "import", "cjpeg"}) ASSERT_TRUE(testkit::RequireTool(tool));
    const std::string large = LargePhotograph();
    ASSERT_FALSE(large.empty()) << "the large photograph could not be made";
    const std::string pano = WritePanoramaFile(large, Home().file("pano.jpg"), 24000);
    struct Moment {
        const char* name;
        const char* file;     // saved over
        std::string reached;  // the log line the signal goes on; empty: the file begun beside the target
        std::string stopped;  // the writer's line that says it gave up there
    };
    const std::vector<Moment> moments = {
        // The encoder's first pass: no file begun yet.
        {"JPEG, encoding", "out.jpg", "Enter WriteJpeg()",
         "WriteJpeg(): the save was stopped before the file was begun"},
        // Its second pass writes the new file beside the old one.
        {"JPEG, writing", "out.jpg", "", "compress(): the save was stopped"},
        {"TIFF, writing", "out.tif", "", "SaveImageAsTiff: the save was stopped"},
    };
    ASSERT_TRUE(m_display.Start(Home().file("display"), "1600x1000x24")) << "Xvfb did not start";
    fs::create_directories(Home().file("wm"));
    ASSERT_TRUE(m_manager.Start(m_display.Name(), Home().file("wm"))) << "openbox did not start";
    const std::string text = "the earlier file, which a stopped save must leave as it was\n";
    const testkit::Bytes earlier(text.begin(), text.end());
    for (size_t k = 0; k < moments.size(); ++k) {
        const Moment& m = moments[k];
        SCOPED_TRACE(m.name);
        const std::string folder = Home().file("saves" + std::to_string(k));
        const std::string target = folder + "/" + m.file;
        fs::create_directories(folder);
        ASSERT_TRUE(testkit::WriteBytes(target, earlier));
        const std::string env = "DISPLAY=" + m_display.Name() + " XDG_CONFIG_HOME='" + Home().file("run-config") +
                                "' XDG_DATA_HOME='" + Home().file("run-data") + "' FENDRAKE_APPDATA='" +
                                Home().file("run-appdata") + "' FENDRAKE_LOG=stderr " + leakSettings;
        m_log = Home().file("program" + std::to_string(k) + ".log");
        ASSERT_TRUE(m_program.StartChild(env + "'" FENDRAKE_PROGRAM "' '" + pano + "'", m_log));
        // The command line's panorama opens before the main window shows.
        ShownWindow main;
        ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Quorvane Fendrake", main, kHangGuardMs, true))
            << Evidence();
        ASSERT_TRUE(Within(kHangGuardMs, [&] {
            return Log().find("Leave CFendrakeApp::InitInstance()") != std::string::npos;
        })) << Evidence();
        ASSERT_EQ(Do("windowactivate --sync " + std::to_string(main.id)).status, 0) << Evidence();
        ASSERT_TRUE(displaytest::KeyboardIn(m_display.Name(), main.id, kHangGuardMs)) << Evidence();
        ASSERT_TRUE(displaytest::MenuKeys(m_display.Name(), "alt+f", "a"))
            << "no item picked in the Alt+F menu" << Evidence();
        ShownWindow chooser;
        ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Save Panorama Image", chooser, kHangGuardMs))
            << Evidence();
        ASSERT_TRUE(displaytest::KeyboardIn(m_display.Name(), chooser.id, kHangGuardMs)) << Evidence();
        ASSERT_EQ(Do("key ctrl+a type '" + target + "'").status, 0);
        std::set<Window> shown;
        for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), "")) shown.insert(w.id);
        // Return, again while the chooser keeps the keyboard (the first may
        // only take the name's completion, shown under it): GTK then asks
        // whether to replace the file, in a window of its own that takes the
        // keyboard, where Return replaces.
        Window question = 0;
        auto asked = [&] {
            for (const ShownWindow& w : displaytest::ShownWindows(m_display.Name(), ""))
                if (!shown.count(w.id) && displaytest::KeyboardIn(m_display.Name(), w.id, 0)) question = w.id;
            return question != 0;
        };
        for (int tries = 0; tries < 4 && !asked(); ++tries)
            if (displaytest::KeyboardIn(m_display.Name(), chooser.id, 15000)) {
                ASSERT_EQ(Do("key Return").status, 0);
                Within(15000, asked);
            }
        ASSERT_NE(question, 0u) << "no question about replacing the file" << Evidence();
        ASSERT_TRUE(displaytest::KeyUntilGone(m_display.Name(), question, "Return")) << Evidence();
        ASSERT_TRUE(Within(kHangGuardMs, [&] { return !displaytest::Viewable(m_display.Name(), chooser.id); }))
            << "Replace did not end the chooser" << Evidence();
        if (fs::path(m.file).extension() == ".jpg") {
            ShownWindow quality;
            ASSERT_TRUE(displaytest::WaitForWindow(m_display.Name(), "Image Quality", quality, kHangGuardMs))
                << Evidence();
            ASSERT_TRUE(displaytest::KeyboardIn(m_display.Name(), quality.id, kHangGuardMs)) << Evidence();
            ASSERT_EQ(Do("key Return").status, 0);
        }
        // The moment, looked for often: the signal goes at once.
        auto reached = [&] {
            if (!m.reached.empty()) return Log().find(m.reached) != std::string::npos;
            return testkit::FolderNames(folder).size() > 1;
        };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
        bool seen = false;
        while (!(seen = reached()) && m_program.Running() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(seen) << "the save did not get there" << Evidence();
        const int before = m_program.ProcessorMs();
        ASSERT_EQ(kill(m_program.Pid(), SIGTERM), 0);
        int status = -1, total = -1;
        ASSERT_TRUE(m_program.Reaped(kHangGuardMs, status, total))
            << "the program was still running five minutes after "
               "the signal"
            << Evidence();
        const int after = total - before;
        RecordProperty(std::string("cpu_ms_after_signal_") + std::to_string(k), after);
        std::printf("SIGTERM during the save (%s): %d ms of processor time after the signal, %d ms before\n", m.name,
                    after, before);
        const std::string logged = Log();
        EXPECT_GE(before, 0);
        // The sanitized program's end after a stopped save (its windows,
        // GTK's and the picture's memory let go under the sanitizer's
        // allocator) takes seconds of processor time by itself; there the
        // writer's own line below says that the save gave up.
        if (!FENDRAKE_SANITIZED) {
            EXPECT_LT(after, 1000) << "the program worked on for " << after << " ms of processor time after the signal"
                                   << Evidence();
        }
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << Evidence();
        EXPECT_EQ(testkit::ReadBytes(target), earlier) << "the earlier file was not kept" << Evidence();
        EXPECT_EQ(testkit::FolderNames(folder), std::vector<std::string>{m.file}) << Evidence();
        // The save was at that step at the signal and gave up there.
        const size_t signal = logged.find("utilkit::WatchStopSignals: signal 15");
        ASSERT_NE(signal, std::string::npos) << Evidence();
        EXPECT_NE(logged.find(m.stopped), std::string::npos) << Evidence();
        EXPECT_EQ(ForeignLines(logged, logged.rfind('\n', signal) + 1), std::vector<std::string>{}) << Evidence();
    }
}

}  // namespace desktop_stopped_save_test
