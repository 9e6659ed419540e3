// The program itself: under a virtual display its main frame shows what the
// same frame draws headless; without a display it refuses with one line.
#include "app/tests/app_test_fixture.h"
#include "app/tests/large_photograph.h"
#include "imaging/image.h"
#include "platform/win/window/system.h"
#include "platform/win/gdi/window_dc.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

class RunProgramTest : public AppTest {
protected:
    // The main frame as the program, started with no file, draws it
    // headless on a screen of the virtual display's size (1024 x 768): its
    // surface (B, G, R), and where the frame's client area begins, which is
    // where the program places it on the display too. Null when it could
    // not start.
    Image* HeadlessMainFrame(POINT& origin)
    {
        win::SetScreenSize(1024, 768);
        if (!Start()) return nullptr;
        win::PaintAll();
        origin = POINT{0, 0};
        Main().ClientToScreen(&origin);
        return win::CaptureWindow(Main().m_hWnd);
    }
};

TEST_F(RunProgramTest, WithoutADisplayTheProgramSaysHowToRunIt)
{
    const auto run = testkit::Run("env -u DISPLAY '" + std::string(FENDRAKE_PROGRAM) + "' 2>&1");
    EXPECT_NE(run.status, 0);
    EXPECT_NE(run.output.find("xvfb-run"), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
}

// Diagnostics go to the log, never to the standard output: started on a
// virtual display, the program runs its start-up (the share library's
// update among it, which logs folder paths) and writes nothing there. The
// log's lines are echoed on the standard error (FENDRAKE_LOG), where the
// update's lines show that it ran.
TEST_F(RunProgramTest, TheProgramWritesNothingOnItsStandardOutput)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    const std::string home = Home().file("child");
    const std::string out = Home().file("out.txt"), err = Home().file("err.txt");
    const std::string script = Home().file("run.sh");
    // Until the update has said something (on either stream), at most two
    // minutes.
    std::ofstream(script) << "export XDG_CONFIG_HOME='" << home << "/config' XDG_DATA_HOME='" << home
                          << "/data' FENDRAKE_APPDATA='" << home << "/appdata' FENDRAKE_LOG=1\n"
                          << "'" << FENDRAKE_PROGRAM << "' > '" << out << "' 2> '" << err << "' &\n"
                          << "pid=$!\n"
                          << "i=0\n"
                          << "while ! grep -q UpdateAppDirLib '" << out << "' '" << err << "' && [ $i -lt 240 ]; do\n"
                          << "  sleep 0.5\n"
                          << "  i=$((i+1))\n"
                          << "done\n"
                          << "kill -9 $pid\n"
                          << "exit 0\n";
    const auto run = testkit::RunOnXvfb("1024x768x24", "sh '" + script + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string logged = testkit::ReadText(err);
    EXPECT_NE(logged.find("CamInfoLib::UpdateAppDirLib"), std::string::npos) << "the start-up did not get that far";
    EXPECT_NE(logged.find("getListVersion: filePath="), std::string::npos) << logged;
    EXPECT_EQ(testkit::ReadText(out), "");
}

// SIGTERM while a message box is open: the program was started on a
// damaged project or on a pipe named as a photograph, and the box saying
// so is on the screen. The box ends as if answered, the code that opened it
// goes on, and the program ends in order after that, with status 0. It
// used to destroy the main frame inside the box's loop, and the code after
// the box wrote into the freed manager (a crash on exit, a sanitizer
// report in the sanitizer build).
TEST_F(RunProgramTest, ASignalWhileAMessageBoxIsOpenEndsTheProgramAfterTheBox)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("xdotool"));
    const std::string damaged = Home().file("damaged.kzp");
    std::ofstream(damaged, std::ios::binary) << std::string("kzp\0", 4) << std::string(40, '\x7f');
    const std::string pipe = Home().file("photo.jpg");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::vector<std::string> files = {damaged, pipe};
    // One display for both runs. The box is the window named after the
    // program (the frame's title is longer); SIGTERM once it shows, then
    // the program's status.
    const std::string home = Home().file("child");
    const std::string script = Home().file("run.sh");
    std::ofstream run(script);
    run << "export XDG_CONFIG_HOME='" << home << "/config' XDG_DATA_HOME='" << home << "/data' FENDRAKE_APPDATA='"
        << home << "/appdata' FENDRAKE_LOG=1\n";
    for (size_t k = 0; k < files.size(); ++k) {
        const std::string n = std::to_string(k);
        std::filesystem::create_directories(home + "/tmp" + n);
        run << "TMPDIR='" << home << "/tmp" << n << "' '" << FENDRAKE_PROGRAM << "' '" << files[k] << "' > '"
            << Home().file("out" + n + ".txt") << "' 2> '" << Home().file("err" + n + ".txt") << "' &\n"
            << "pid=$!\n"
            << "if timeout 120 xdotool search --sync --onlyvisible --name '^Fendrake$' > /dev/null; then\n"
            << "  kill -TERM $pid\n"
            << "  wait $pid\n"
            << "  echo \"status" << n << " $?\"\n"
            << "else\n"
            << "  echo 'no message box" << n << "'\n"
            << "  kill -9 $pid\n"
            << "fi\n";
    }
    run.close();
    const auto ran = testkit::RunOnXvfb("1024x768x24", "sh '" + script + "'");
    EXPECT_EQ(ran.status, 0) << ran.output;
    for (size_t k = 0; k < files.size(); ++k) {
        SCOPED_TRACE(files[k]);
        const std::string n = std::to_string(k);
        const std::string logged = testkit::ReadText(Home().file("err" + n + ".txt"));
        EXPECT_NE(ran.output.find("status" + n + " 0"), std::string::npos) << ran.output << logged;
        EXPECT_EQ(logged.find("AddressSanitizer"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("runtime error"), std::string::npos) << logged;
        // The signal came while the box was open, and the frame went only
        // after the start-up that opened the box had finished (leaving out
        // what is left of it for a program that is ending).
        EXPECT_NE(logged.find("CMainFrame::OnStopRequested: signal 15 inside a nested loop"), std::string::npos)
            << logged;
        const size_t startUpDone = logged.find("Leave CFendrakeApp::InitInstance(): the program is ending");
        const size_t frameGone = logged.rfind("CMainFrame::OnStopRequested: ending on signal 15\n");
        ASSERT_NE(startUpDone, std::string::npos) << logged;
        ASSERT_NE(frameGone, std::string::npos) << logged;
        EXPECT_LT(startUpDone, frameGone) << "the main frame went inside the box's loop:\n" << logged;
        EXPECT_EQ(logged.find("CamInfoLib::UpdateAppDirLib"), std::string::npos) << logged;
        // The program's own folder in the temporary folder went with it.
        EXPECT_TRUE(std::filesystem::is_empty(home + "/tmp" + n));
    }
}

// A stop signal while GTK's file chooser is open (File > Open Project): the
// chooser ends as if cancelled and the program ends, as with its own boxes,
// and in order (status 0, nothing left behind). It used to wait under the
// chooser until someone closed it. The time from the signal to the
// process's end is measured by the script, looked at every 20 ms, and
// reported; a program still running two minutes after the signal, waiting
// for a person that never comes, fails.
TEST_F(RunProgramTest, AStopSignalWhileTheFileChooserIsOpenEndsTheProgram)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("xdotool"));
    const std::vector<std::string> signals = {"TERM", "HUP"};
    const std::string home = Home().file("child");
    const std::string script = Home().file("run.sh");
    std::ofstream run(script);
    run << "export XDG_CONFIG_HOME='" << home << "/config' XDG_DATA_HOME='" << home << "/data' FENDRAKE_APPDATA='"
        << home << "/appdata' FENDRAKE_LOG=1\n"
        // A process gone, its /proc files unreadable (reaped as they are
        // read), is not alive: an empty state is no state.
        << "alive() { s=$(sed 's/.*) //' /proc/$1/stat 2>/dev/null | cut -d' ' -f1); [ -n \"$s\" ] && [ $s != Z ]; }\n";
    for (size_t k = 0; k < signals.size(); ++k) {
        const std::string n = std::to_string(k);
        std::filesystem::create_directories(home + "/tmp" + n);
        run << "TMPDIR='" << home << "/tmp" << n << "' '" << FENDRAKE_PROGRAM << "' > '"
            << Home().file("out" + n + ".txt") << "' 2> '" << Home().file("err" + n + ".txt") << "' &\n"
            << "pid=$!\n"
            << "frame=$(timeout 120 xdotool search --sync --onlyvisible --name '^Quorvane Fendrake' | head -n 1)\n"
            // The keys wait in the display's queue until the program reads them.
            << "xdotool windowfocus --sync \"$frame\" key ctrl+o\n"
            << "if timeout 120 xdotool search --sync --onlyvisible --name '^Open Project$' > /dev/null; then\n"
            << "  children=$(pgrep -P $pid)\n"
            << "  start=$(date +%s%N)\n"
            << "  kill -" << signals[k] << " $pid\n"
            << "  ms() { echo $(( ($(date +%s%N) - start) / 1000000 )); }\n"
            << "  while alive $pid && [ $(ms) -lt 120000 ]; do sleep 0.02; done\n"
            << "  echo \"ms" << n << " $(ms)\"\n"
            << "  alive $pid && kill -9 $pid\n"
            << "  wait $pid\n"
            << "  echo \"status" << n << " $?\"\n"
            << "  for c in $children; do\n"
            << "    alive $c && echo \"left" << n << " $c $(cat /proc/$c/comm 2>/dev/null)\"\n"
            << "  done\n"
            << "else\n"
            << "  echo 'no chooser" << n << "'\n"
            << "  kill -9 $pid\n"
            << "fi\n";
    }
    run.close();
    const auto ran = testkit::RunOnXvfb("1024x768x24", "sh '" + script + "'");
    EXPECT_EQ(ran.status, 0) << ran.output;
    for (size_t k = 0; k < signals.size(); ++k) {
        SCOPED_TRACE("SIG" + signals[k]);
        const std::string n = std::to_string(k);
        const std::string logged = testkit::ReadText(Home().file("err" + n + ".txt"));
        const std::string key = "ms" + n + " ";
        const size_t at = ran.output.find(key);
        ASSERT_NE(at, std::string::npos) << "the chooser did not open:\n" << ran.output << logged;
        const int ms = std::atoi(ran.output.c_str() + at + key.size());
        RecordProperty("end_ms_SIG" + signals[k], ms);
        std::printf("SIG%s with the file chooser open: the program ended %d ms after the signal\n",
                    signals[k].c_str(), ms);
        EXPECT_LT(ms, 120000) << "the program was still running two minutes after the signal:\n"
                              << ran.output << logged;
        EXPECT_NE(logged.find("CMainFrame::OnStopRequested: signal " + std::to_string(k == 0 ? 15 : 1) +
                              " inside a nested loop"),
                  std::string::npos)
            << "the signal did not come while the chooser was open:\n"
            << logged;
        EXPECT_NE(ran.output.find("status" + n + " 0"), std::string::npos) << ran.output << logged;
        EXPECT_EQ(ran.output.find("left" + n + " "), std::string::npos) << "a child outlived the program:\n"
                                                                        << ran.output;
        EXPECT_NE(logged.find("CMainFrame::OnStopRequested: ending on signal"), std::string::npos) << logged;
        // The program's own folder in the temporary folder went with it.
        EXPECT_TRUE(std::filesystem::is_empty(home + "/tmp" + n));
    }
}

// A stop signal at any moment of the start-up work on a large photograph
// named on the command line ends the program, in order (status 0), with
// the step under way given up and no further start-up work (a second
// photograph follows on the command line; the frame is not painted, the
// share library not updated): during the decode, once it has ended (the
// window being made), while the window copies the picture, while it
// composes its screen, and with the start-up done. Each moment is found by
// what the program logs as it gets there; the signal goes at once, and the
// log must not say yet that the step has ended. What the program did after
// the signal is judged by what it logs and by its processor time from the
// signal to its end (read from /proc at the signal, and from its parent
// once it has ended), which a loaded machine does not stretch as it
// stretches the wall-clock time: it must stay below half the processor
// time of the whole start-up's work, measured in the last run at its
// signal. The end's own work (freeing the picture and its copies; in the
// sanitizer build its leak check too) counts: it grows with the picture as
// the start-up's work does. The wall-clock time is reported; a program
// still running ten minutes after its signal fails (a sanitized end beside
// other work has taken a minute and a half).
TEST_F(RunProgramTest, AStopSignalDuringTheStartUpWorkOnALargePhotographStopsTheWorkAndEndsTheProgram)
{
    for (const char* tool : {"Xvfb", "cjpeg", "getconf", "perl"}) ASSERT_TRUE(testkit::RequireTool(tool));
    const std::string large = LargePhotograph();
    ASSERT_FALSE(large.empty()) << "the large photograph could not be made";
    const std::string second = Home().file("second.jpg");
    std::ofstream(Home().file("second.ppm"), std::ios::binary) << "P6\n64 48\n255\n" << std::string(64 * 48 * 3, '\x80');
    ASSERT_EQ(testkit::Run("cjpeg '" + Home().file("second.ppm") + "' > '" + second + "'").status, 0);
    struct Moment {
        const char* name;
        std::string reached;  // the log line that says the program got there
        std::string stepEnd;  // a line that must not come before the signal's (empty: none)
        std::vector<std::string> stopped;  // one of these says that the step under way gave up
    };
    const std::string copyStopped = " CImageView::OnInitialUpdate(): the copy was stopped at row ";
    const std::string compositionStopped = " DataViewer::ComposeScreenBmp(): the composition was stopped";
    const std::string startUpEnd = "Leave CFendrakeApp::InitInstance()";
    const std::vector<Moment> moments = {
        {"decode", "enter LoadImage(): " + large, "leave LoadImage()", {"the read was stopped"}},
        {"decoded",
         "leave LoadImage(): status=1",
         " CImageView::OnInitialUpdate(): composing the screen",
         {copyStopped, compositionStopped}},
        {"copy",
         "Enter CImageView::OnInitialUpdate(): 24000 x 12000",
         " CImageView::OnInitialUpdate(): composing the screen",
         {copyStopped}},
        {"composition",
         " CImageView::OnInitialUpdate(): composing the screen",
         "Leave CImageView::OnInitialUpdate()",
         {compositionStopped}},
        // Last: its processor time at the signal is the whole start-up's.
        {"start-up done", startUpEnd, "", {}},
    };
    const std::string home = Home().file("child");
    const std::string script = Home().file("run.sh");
    std::ofstream run(script);
    run << "export XDG_CONFIG_HOME='" << home << "/config' XDG_DATA_HOME='" << home << "/data' FENDRAKE_APPDATA='"
        << home << "/appdata' FENDRAKE_LOG=1\n"
        << "alive() { s=$(sed 's/.*) //' /proc/$1/stat 2>/dev/null | cut -d' ' -f1); [ -n \"$s\" ] && [ $s != Z ]; }\n"
        // The processor time of a running process and its threads, user and
        // system, in milliseconds.
        << "tick=$(getconf CLK_TCK)\n"
        << "cpu() { set -- $(sed 's/.*) //' /proc/$1/stat 2>/dev/null); [ $# -ge 13 ] || { echo -1; return; }\n"
        << "  echo $(( (${12} + ${13}) * 1000 / tick )); }\n"
        // The program as the child of a parent that waits for it and then
        // writes its whole processor time (its threads' and its waited-for
        // children's, in milliseconds) to the file $1, its process id first
        // to "$1.pid"; the parent ends with the program's status.
        << "watched() {\n"
        << "  perl -e 'my $out = shift; my $pid = fork; die unless defined $pid; if (!$pid) { exec @ARGV; exit 127 }\n"
        << "    open(my $f, \">\", \"$out.pid.part\") or die; print $f $pid; close $f; rename(\"$out.pid.part\", "
           "\"$out.pid\");\n"
        << "    my $r; do { $r = waitpid($pid, 0) } while ($r == -1 && $!{EINTR}); my $status = $?;\n"
        << "    my @t = times; open($f, \">\", \"$out.part\") or die; printf $f \"%d\\n\", ($t[2] + $t[3]) * 1000 + "
           "0.5;\n"
        << "    close $f; rename(\"$out.part\", $out); exit($status & 127 ? 128 + ($status & 127) : $status >> 8)' "
           "\"$@\"\n"
        << "}\n";
    for (size_t k = 0; k < moments.size(); ++k) {
        const std::string n = std::to_string(k);
        const std::string err = Home().file("err" + n + ".txt");
        std::filesystem::create_directories(home + "/tmp" + n);
        std::ofstream(Home().file("reached" + n + ".txt")) << moments[k].reached;
        std::ofstream(Home().file("stepEnd" + n + ".txt")) << moments[k].stepEnd;
        const std::string total = Home().file("cpu" + n + ".txt");
        run << "TMPDIR='" << home << "/tmp" << n << "' watched '" << total << "' '" << FENDRAKE_PROGRAM << "' '"
            << large << "' '" << second << "' > '" << Home().file("out" + n + ".txt") << "' 2> '" << err << "' &\n"
            << "parent=$!\n"
            << "i=0\n"
            << "while [ ! -s '" << total << ".pid' ] && [ $i -lt 6000 ]; do sleep 0.01; i=$((i+1)); done\n"
            << "pid=$(cat '" << total << ".pid')\n"
            << "i=0\n"
            << "while alive $pid && ! grep -qFf '" << Home().file("reached" + n + ".txt") << "' '" << err
            << "' && [ $i -lt 60000 ]; do sleep 0.01; i=$((i+1)); done\n"
            << "if grep -qFf '" << Home().file("reached" + n + ".txt") << "' '" << err << "'; then\n"
            << "  [ -s '" << Home().file("stepEnd" + n + ".txt") << "' ] && grep -qFf '"
            << Home().file("stepEnd" + n + ".txt") << "' '" << err << "' && echo 'late" << n << "'\n"
            << "  work=$(cpu $pid)\n"
            << "  start=$(date +%s%N)\n"
            << "  kill -TERM $pid\n"
            << "  ms() { echo $(( ($(date +%s%N) - start) / 1000000 )); }\n"
            << "  while [ ! -e '" << total << "' ] && [ $(ms) -lt 600000 ]; do sleep 0.01; done\n"
            << "  echo \"ms" << n << " $(ms)\"\n"
            << "  [ -e '" << total << "' ] || kill -9 $pid\n"
            << "  wait $parent\n"
            << "  echo \"status" << n << " $?\"\n"
            << "  echo \"cpu" << n << " $work $(( $(cat '" << total << "') - work ))\"\n"
            << "else\n"
            << "  echo 'unseen" << n << "'\n"
            << "  kill -9 $pid\n"
            << "  wait $parent\n"
            << "fi\n";
    }
    run.close();
    const auto ran = testkit::RunOnXvfb("1024x768x24", "sh '" + script + "'");
    EXPECT_EQ(ran.status, 0) << ran.output;
    // A run's figure: the `index`-th number after `key` in the script's
    // output, -1 when the run did not get there.
    auto figure = [&](const std::string& key, int index) {
        size_t at = ran.output.find(key);
        if (at == std::string::npos) return -1;
        at += key.size();
        for (int i = 0; i < index && at != std::string::npos; ++i) at = ran.output.find(' ', at) + 1;
        return std::atoi(ran.output.c_str() + at);
    };
    const std::string last = std::to_string(moments.size() - 1);
    ASSERT_GT(figure("cpu" + last + " ", 0), 0) << "the start-up never ended:\n" << ran.output;
    // The whole start-up's work: the last run's at its signal, or an earlier
    // run's where that one had done more by its own signal (the figures of
    // two runs differ a little).
    int startUpWork = 0;
    for (size_t k = 0; k < moments.size(); ++k)
        startUpWork = std::max(startUpWork, figure("cpu" + std::to_string(k) + " ", 0));
    RecordProperty("start_up_cpu_ms", startUpWork);
    std::printf("the whole start-up's work: %d ms of processor time\n", startUpWork);
    for (size_t k = 0; k < moments.size(); ++k) {
        const Moment& m = moments[k];
        SCOPED_TRACE(m.name);
        const std::string n = std::to_string(k);
        const std::string logged = testkit::ReadText(Home().file("err" + n + ".txt"));
        const int ms = figure("ms" + n + " ", 0);
        ASSERT_GE(ms, 0) << "the program never logged \"" << m.reached << "\":\n" << ran.output << logged;
        const int before = figure("cpu" + n + " ", 0), after = figure("cpu" + n + " ", 1);
        RecordProperty(std::string("end_ms_") + m.name, ms);
        RecordProperty(std::string("end_cpu_ms_") + m.name, after);
        std::printf(
            "SIGTERM at the start-up's %s (%d ms of processor time in): the program ended %d ms after the "
            "signal, with %d ms of processor time\n",
            m.name, before, ms, after);
        EXPECT_LT(ms, 600000) << "the program was still running ten minutes after the signal:\n" << logged;
        EXPECT_GE(after, 0) << ran.output;
        EXPECT_LT(after, startUpWork / 2)
            << "the program worked on for " << after << " ms of processor time after the signal, against "
            << startUpWork << " ms for the whole start-up:\n"
            << logged;
        EXPECT_NE(ran.output.find("status" + n + " 0"), std::string::npos) << ran.output << logged;
        EXPECT_EQ(logged.find("AddressSanitizer"), std::string::npos) << logged;
        EXPECT_EQ(logged.find("runtime error"), std::string::npos) << logged;
        EXPECT_NE(logged.find("utilkit::WatchStopSignals: signal 15"), std::string::npos) << logged;
        if (!m.stepEnd.empty()) {
            // The signal went while the step ran, which gave up (its line
            // comes after the one the signal went on), and the start-up went
            // no further: no further file, no paint, no update of the share
            // library.
            EXPECT_EQ(ran.output.find("late" + n + "\n"), std::string::npos)
                << "the step had ended before the signal went:\n" << logged;
            const std::string fromTheSignal = logged.substr(std::min(logged.find(m.reached), logged.size()));
            EXPECT_TRUE(
                std::any_of(m.stopped.begin(), m.stopped.end(),
                            [&](const std::string& line) { return fromTheSignal.find(line) != std::string::npos; }))
                << "the step under way did not give up:\n"
                << logged;
            EXPECT_EQ(logged.find("enter LoadImage(): " + second), std::string::npos) << logged;
            EXPECT_EQ(logged.find("CamInfoLib::UpdateAppDirLib"), std::string::npos) << logged;
            EXPECT_NE(logged.find(startUpEnd + ": the program is ending"), std::string::npos) << logged;
        }
        EXPECT_NE(logged.find("CMainFrame::OnStopRequested: ending on signal 15"), std::string::npos) << logged;
        EXPECT_TRUE(std::filesystem::is_empty(home + "/tmp" + n));
    }
}

TEST_F(RunProgramTest, OnAVirtualDisplayTheMainFrameShowsItsHeadlessSurface)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("import"));

    POINT origin{0, 0};
    Image* surface = HeadlessMainFrame(origin);
    ASSERT_NE(surface, nullptr);
    const long total = static_cast<long>(surface->GetWidth()) * surface->GetHeight();

    // The program on the display, with per-user folders of its own; the
    // screen is watched until it shows the frame. The frame, its bars, the
    // tray and the status text all match; only a sliver (focus and
    // activation marks) may differ.
    const std::string home = Home().file("child");
    const std::string shots = Home().file("shots");
    std::filesystem::create_directories(shots);
    const std::string start = "export XDG_CONFIG_HOME='" + home + "/config' XDG_DATA_HOME='" + home +
                              "/data' FENDRAKE_APPDATA='" + home + "/appdata'\n'" + FENDRAKE_PROGRAM + "' &\npid=$!";
    const testkit::ScreenWatch watch = testkit::WatchScreen(
        "1024x768x24", {{start, surface, origin.x, origin.y, total / 100 - 1}},
        "kill -0 $pid || { echo 'the program ended early'; exit 3; }\nkill $pid\nwait $pid", shots);
    ReleaseImage(surface);
    EXPECT_EQ(watch.run.status, 0) << watch.run.output;
    ASSERT_EQ(watch.steps.size(), 1u);
    const testkit::ScreenComparison& shown = watch.steps[0];
    RecordProperty("differing_pixels", static_cast<int>(shown.differing));
    RecordProperty("frame_pixels", static_cast<int>(total));
    ASSERT_GT(shown.seen, 0) << "no screen was taken: " << watch.run.output;
    EXPECT_TRUE(shown.fits);
    EXPECT_LT(shown.differing, total / 100)
        << shown.differing << " of " << total << " pixels differ in the closest of " << shown.seen << " screens";
}

// The large photograph named on the command line of a program whose address
// space is limited (`ulimit -v`, as a user short of memory meets it): the
// decode fits, the window's copy of the picture does not. The program says
// so with its memory message, naming the window and the picture's size,
// and leaves no window: once the message is answered and the start-up has
// gone on, the screen, when it has settled, shows the main frame as the
// program draws it started with no file (all but a sliver of its pixels).
// It used to leave an empty grey window of the photograph there and say
// nothing. Each limit is a run of its own; the moments are found by what
// the program logs, by its windows and by the screen, each within a
// generous deadline.
TEST_F(RunProgramTest, ALargePhotographWithoutMemoryForItsWindowSaysSoAndLeavesNoWindow)
{
    if (FENDRAKE_SANITIZED)
        GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space for its shadow, so an address-space "
                        "limit cannot work under it; this case runs in the Release build";
    for (const char* tool : {"Xvfb", "cjpeg", "xdotool", "import"}) ASSERT_TRUE(testkit::RequireTool(tool));
    const std::string large = LargePhotograph();
    ASSERT_FALSE(large.empty()) << "the large photograph could not be made";
    POINT origin{0, 0};
    Image* surface = HeadlessMainFrame(origin);
    ASSERT_NE(surface, nullptr);
    const long total = static_cast<long>(surface->GetWidth()) * surface->GetHeight();
    const std::string message =
        "There is not enough memory for the image window of " + large + " (24000 x 12000 pixels, 824.0 MB).";
    const std::vector<std::string> limits = {"1200000", "2000000"};  // KiB
    const std::string home = Home().file("child");
    const std::string script = Home().file("run.sh");
    std::ofstream(Home().file("asked.txt")) << "Asked: " << message;
    std::ofstream run(script);
    run << "export XDG_CONFIG_HOME='" << home << "/config' XDG_DATA_HOME='" << home << "/data' FENDRAKE_APPDATA='"
        << home << "/appdata' FENDRAKE_LOG=1\n"
        << "alive() { s=$(sed 's/.*) //' /proc/$1/stat 2>/dev/null | cut -d' ' -f1); [ -n \"$s\" ] && [ $s != Z ]; }\n"
        // Waits (every 50 ms, at most 5 minutes) until the command holds or the program has ended.
        << "until_() { i=0; while alive $pid && ! eval \"$1\" && [ $i -lt 6000 ]; do sleep 0.05; i=$((i+1)); done; }\n"
        // The screen once two takes half a second apart are alike (at most two minutes), as "$1".
        << "settled() { import -window root -depth 8 \"$1\"; j=0; while [ $j -lt 240 ]; do sleep 0.5; "
        << "import -window root -depth 8 next.ppm; cmp -s next.ppm \"$1\" && break; mv next.ppm \"$1\"; j=$((j+1)); "
        << "done; rm -f next.ppm; }\n"
        << "cd '" << Home().path().string() << "'\n";
    for (size_t k = 0; k < limits.size(); ++k) {
        const std::string n = std::to_string(k);
        const std::string err = Home().file("err" + n + ".txt");
        std::filesystem::create_directories(home + "/tmp" + n);
        std::filesystem::create_directories(Home().file("screens" + n));
        run << "(ulimit -v " << limits[k] << " && TMPDIR='" << home << "/tmp" << n << "' exec '" << FENDRAKE_PROGRAM
            << "' '" << large << "') > '" << Home().file("out" + n + ".txt") << "' 2> '" << err << "' &\n"
            << "pid=$!\n"
            // The photograph decoded, then the message, or else the window's
            // or the start-up's end.
            << "until_ \"grep -qFf '" << Home().file("asked.txt") << "' '" << err
            << "' || grep -qF -e 'Leave CImageView::OnInitialUpdate' -e CamInfoLib::UpdateAppDirLib '" << err
            << "'\"\n"
            << "grep -qFf '" << Home().file("asked.txt") << "' '" << err
            << "' && until_ \"xdotool search --onlyvisible --name '^Fendrake$' > /dev/null\"\n"
            << "box=$(xdotool search --onlyvisible --name '^Fendrake$' | head -n 1)\n"
            << "echo \"box" << n << " ${box:-none}\"\n"
            << "if [ -n \"$box\" ]; then\n"
            << "  timeout 60 xdotool windowfocus --sync \"$box\" key Return\n"
            << "  until_ \"! xdotool search --onlyvisible --name '^Fendrake$' > /dev/null\"\n"
            << "fi\n"
            << "until_ \"grep -qF CamInfoLib::UpdateAppDirLib '" << err << "' && xdotool search --onlyvisible "
            << "--name '^Quorvane Fendrake' > /dev/null\"\n"
            << "settled screens" << n << "/shot1.ppm\n"
            << "alive $pid && kill -TERM $pid\n"
            << "wait $pid\n"
            << "echo \"status" << n << " $?\"\n";
    }
    run.close();
    const auto ran = testkit::RunOnXvfb("1024x768x24", "sh '" + script + "'");
    EXPECT_EQ(ran.status, 0) << ran.output;
    for (size_t k = 0; k < limits.size(); ++k) {
        SCOPED_TRACE("ulimit -v " + limits[k]);
        const std::string n = std::to_string(k);
        const std::string logged = testkit::ReadText(Home().file("err" + n + ".txt"));
        // The photograph was decoded whole: the limit leaves room for that.
        ASSERT_NE(logged.find("leave LoadImage(): status=1"), std::string::npos) << logged;
        EXPECT_NE(logged.find("Asked: " + message), std::string::npos) << "no memory message:\n" << logged;
        EXPECT_EQ(ran.output.find("box" + n + " none"), std::string::npos) << "no message box on the screen:\n"
                                                                          << ran.output;
        const testkit::ScreenComparison shown =
            testkit::CompareScreenshots(*surface, origin.x, origin.y, Home().file("screens" + n), 1);
        ASSERT_EQ(shown.seen, 1) << ran.output;
        ASSERT_TRUE(shown.fits) << ran.output;
        const long differing = shown.differing;
        RecordProperty("differing_pixels_" + n, static_cast<int>(differing));
        std::printf("ulimit -v %s: %ld of %ld pixels differ from the frame without a window\n", limits[k].c_str(),
                    differing, total);
        // Only a sliver (focus and activation marks) may differ.
        EXPECT_LT(differing, total / 100) << differing << " of " << total
                                          << " pixels differ from the frame without a window";
        EXPECT_NE(ran.output.find("status" + n + " 0"), std::string::npos) << ran.output << logged;
        EXPECT_TRUE(std::filesystem::is_empty(home + "/tmp" + n));
    }
    ReleaseImage(surface);
}

}  // namespace
