// Helpers for the test suites: a temporary folder per test, running the
// independent tools the tests compare against, PNM files of Images and the
// shared test data.
#pragma once

#include "imaging/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testkit {

// A fresh folder removed when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

// The names in a folder, sorted; a save that failed must leave nothing but
// the files that were there before.
std::vector<std::string> FolderNames(const std::string& folder);

// While it lives, the n-th write of any file saved through SafeSave
// (core/safe_save.h) from its making on fails as on a full disk.
class FailingWrite {
public:
    explicit FailingWrite(int n);
    ~FailingWrite();
    FailingWrite(const FailingWrite&) = delete;
    FailingWrite& operator=(const FailingWrite&) = delete;
};

// While it lives, no file of the process may grow past `bytes` (the
// file-size limit, with SIGXFSZ ignored so that the write fails with EFBIG,
// "File too large"), as on a disk that fills up.
class FileSizeLimit {
public:
    explicit FileSizeLimit(uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool Set() const { return m_set; }

private:
    uint64_t m_saved = 0;
    void (*m_handler)(int) = nullptr;
    bool m_set = false;
};

// Runs a shell command and returns its status and output.
CommandResult Run(const std::string& command);

// Whole files as bytes; a file that cannot be opened reads as empty, one
// whose read fails (another process's file, gone as it is read: a /proc
// file of a process reaped meanwhile) as what was read before the failure.
// Neither throws. WriteBytes replaces the file and is true when every byte
// was written.
using Bytes = std::vector<uint8_t>;
Bytes ReadBytes(const std::string& path);
bool WriteBytes(const std::string& path, const Bytes& bytes);
// A whole file as text (bytes unchanged), read as ReadBytes reads it.
std::string ReadText(const std::string& path);

// The running processes (zombies and this one left out) whose command line
// holds `part`. A process that ends, or is reaped, while it is looked at is
// gone: it is left out, never an error.
std::vector<int> ProcessesNaming(const std::string& part);
// Whether the process `pid` runs: one that has ended is gone whether or not
// it has been reaped (a zombie, as an orphan stays where nothing reaps it).
bool ProcessRuns(int pid);

// A JPEG file's bytes with a comment segment (FF FE) holding `payload`
// inserted right after the start-of-image marker.
Bytes WithJpegComment(const Bytes& jpeg, const Bytes& payload);

// A panorama descriptor as the world map stores it in that comment: the
// four-character `magic`, equator width, column, row and map type
// (little-endian int32, or int16 in the 14-byte short form), then the
// full-circle byte and a spare 0.
Bytes PanoramaDescriptor(int equatorWidth, int column, int row, int mapType, const char* magic = "kqvz",
                         bool shortForm = false, uint8_t fullCircle = 1);

// An Xvfb server of the caller's own, ended with the object. It picks a free
// display number itself (servers started at once get different ones) and
// writes it once it accepts clients; it does not reset when its last client
// leaves, since a reset refuses the clients connecting at that moment. It is
// not started through xvfb-run, whose shell, when late to its wait for the
// server's ready signal (a loaded machine), waits for the server's end: for
// ever.
class Xvfb {
public:
    Xvfb() = default;
    ~Xvfb() { Stop(); }
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    // Starts a server of `screen` ("1280x1024x24"), its number written in
    // `numberFile`; false when none accepts clients within a minute.
    bool Start(const std::string& numberFile, const std::string& screen);
    // Ends the server (from any thread); harmless when none runs.
    void Stop();
    // ":<number>" once started.
    const std::string& Name() const { return m_name; }

private:
    int m_pid = 0;
    std::string m_name;
};

// Runs the shell command line `command` on an Xvfb server of its own (above)
// of the given screen ("1280x1024x24"), DISPLAY naming it; the server ends
// with the command.
CommandResult RunOnXvfb(const std::string& screen, const std::string& command);

// True when `program` is on the PATH. Tests that compare against an oracle
// call RequireTool, which fails the test (never skips) when it is missing.
bool HasTool(const std::string& program);
::testing::AssertionResult RequireTool(const std::string& program);

// The shared test data folder (FENDRAKE_TESTDATA or the build's default).
// Tests may read it but must not need it: a test that reads it begins with
// SKIP_WITHOUT_TESTDATA() (below).
std::filesystem::path TestData(const std::string& relative = {});
// Why the shared test data cannot be read, in one line naming the folder
// looked for and FENDRAKE_TESTDATA; empty when the folder is there.
std::string TestDataMissing();
// The checkout's own folder, for the fixtures kept beside the tests.
std::filesystem::path SourceDir(const std::string& relative = {});

// Writes an 8-bit interleaved image of 1 or 3 channels as PGM/PPM, bytes in
// buffer order (no channel swap), and reads one back (null on failure).
bool WritePnm(const Image& image, const std::string& path);
Image* ReadPnm(const std::string& path);

// A deterministic textured test image: every pixel distinct enough that any
// misplaced pixel shows. `layout` is 0 (packed rows) or IMG_LAYOUT_BITMAP.
Image* MakePatternImage(int width, int height, int channels, unsigned short layout = 0, uint32_t seed = 1);

// Pixel bytes of two images compared row by row (padding ignored).
::testing::AssertionResult SamePixels(const Image& a, const Image& b);

// Screenshots "shot1.ppm" .. "shot<count>.ppm" of an Xvfb screen (R, G, B)
// in `folder`, each compared with a headless window surface (B, G, R) placed
// at `originX`, `originY` on that screen. `differing` is the fewest pixels
// that differ in any one screenshot (the window may still be settling in the
// first), `seen` how many screenshots could be read, and `fits` false when a
// screenshot read is too small to hold the placed surface.
struct ScreenComparison {
    long differing = 0;
    int seen = 0;
    bool fits = true;
};
ScreenComparison CompareScreenshots(const Image& bgr, int originX, int originY, const std::string& folder,
                                    int count);

// A program on a virtual display watched until it shows what the test
// expects, with no fixed pause that a loaded machine outlasts. The steps
// run in order in one shell on a new Xvfb server of `screen`
// ("1280x1024x24"): each step's `commands` (starting the program, waiting
// for its window, giving it input), then screenshots taken into `folder`
// one after another and compared as they come (as CompareScreenshots
// compares them) with the step's headless surface, until one differs in at
// most `enough` pixels or `timeoutMs` has passed since the step began (the
// steps after it are then not run). `end` runs last (ending the program;
// an early end of the program may exit with a status of its own). The
// comparisons of the steps reached, in order, and the shell's status and
// output.
struct ScreenStep {
    std::string commands;
    const Image* bgr = nullptr;  // B, G, R
    int originX = 0, originY = 0;
    long enough = 0;
};
struct ScreenWatch {
    std::vector<ScreenComparison> steps;
    CommandResult run;
};
ScreenWatch WatchScreen(const std::string& screen, const std::vector<ScreenStep>& steps, const std::string& end,
                        const std::string& folder, int timeoutMs = 120000);

// The commands of a first step that start a program in the background
// (`command`: the program and its arguments, quoted for the shell) with its
// settings under `configHome` and `dataHome`, then wait until a window whose
// name holds `title` shows: two minutes at the most, after which the program
// is ended and the shell exits with 3. `$pid` names the program afterwards.
std::string StartProgramUntilItsWindow(const std::string& command, const std::string& title,
                                       const std::string& configHome, const std::string& dataHome);
// The `end` of a watch of a program so started: the shell exits with 4 when
// it ended early, else it is ended and waited for.
std::string EndStartedProgram();
// Whether `watch` reached its `steps` steps and the last one saw a screen
// that holds its window and shows `expected` to the pixel.
testing::AssertionResult ShowedExactly(const ScreenWatch& watch, size_t steps, const Image& expected);

}  // namespace testkit

// The first statement of a test, or of a fixture's SetUp, that reads the
// shared test data: without the data the test is skipped with one line
// saying where it was looked for, instead of failing or crashing. A derived
// fixture whose base SetUp skips returns at once (`if (IsSkipped()) return;`).
#define SKIP_WITHOUT_TESTDATA()                                                 \
    do {                                                                        \
        const std::string testdataMissing_ = ::testkit::TestDataMissing();      \
        if (!testdataMissing_.empty()) GTEST_SKIP() << testdataMissing_;        \
    } while (false)
