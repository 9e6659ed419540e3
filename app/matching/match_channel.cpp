/*
 * Runs the outside matcher programs (Hollet for consecutive pairs, Nerrow for all pairs) and the
 * blender as child processes, and turns their results into marker sets. A run creates a
 * shared-memory channel and starts the child with a command line that names the channel and the
 * frames. WaitForChild then follows the child, passing its texts to the progress dialog while it
 * watches Cancel, the child's exit and a time limit. Each run's outcome goes into a
 * ChildRunReport, which is kept in g_lastRun and later worded by ChildRunFailureText. Matches come
 * back either as channel blocks, read by testShmCommServer, or as a match file, read by
 * importMarkerPairs; both replace the pair's 'Fa' sets on the links between the two frames.
 */
#include "app/matching/match_channel.h"

#include "app/manager/progress.h"
#include "app/camera/image_downscale.h"
#include "core/geometry_records.h"
#include "core/logger.h"
#include "core/program_folder_files.h"
#include "imaging/image.h"
#include "platform/mergekit/enblend.h"
#include "platform/utilkit/log_base.h"
#include "platform/utilkit/shm_comm.h"
#include "platform/utilkit/stop_signals.h"
#include "platform/win/services/process.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/neighbor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <thread>

namespace {

// Default entries of g_blenderCalls, each forwarding to Enblend; runEnblend_shm and
// RunBlenderProcess reach the blender only through that table, so replacing its entries replaces
// these.
std::string RealExeFile() { return Enblend::getEnblendExeFile(); }

std::string RealPrms(int count, bool loop, const std::string& outName, const std::vector<std::string>& chipNames,
                     const std::string& shmName, int shmSize)
{
    return Enblend::getEnblendPrms(count, loop, outName, chipNames, shmName, shmSize);
}

void RealCopy(int count, WorldMap* map, const std::string& outName, const std::vector<std::string>& chipNames)
{
    Enblend::copyWmDelTempFiles(count, map, outName, chipNames);
}

// Formats into a 256-byte buffer, so longer output is cut: if snprintf reports 300 characters, 255
// are appended. A formatting error or an empty result appends nothing.
void AppendFormat(std::string& out, const char* format, auto... args)
{
    char buffer[256];
    const int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n > 0) out.append(buffer, static_cast<size_t>(std::min(n, static_cast<int>(sizeof buffer) - 1)));
}

// A null frame, or a frame without a name, still gets an empty quoted argument, so the number of
// names stays equal to the frame count.
void AppendQuotedNames(const std::vector<ImageFrame*>& frames, std::string& out)
{
    for (ImageFrame* frame : frames) {
        out += " \"";
        out += frame && frame->GetName() ? frame->GetName() : "";
        out += '"';
    }
}

// The most recent matcher or blender run; each run that reports overwrites it whole.
ChildRunReport g_lastRun;
// Shared by MakeShmName and RemoveStaleMatcherChannels; matcher and blender channels are both
// named with it, so the stale-channel sweep finds either kind.
constexpr const char* kShmPrefix = "QuorvaneShm";

using Clock = std::chrono::steady_clock;

int MsSince(Clock::time_point since)
{
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The user's Cancel, or this program stopping on a signal.
bool WaitCancelled()
{
    return IsProgressCancelled() || utilkit::StopSignalReceived();
}

// A failed exit-code query counts as not running.
bool ChildRunning(HANDLE process)
{
    DWORD code = STILL_ACTIVE;
    return GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
}

// How often a wait looks at Cancel and at the child's end while it sleeps
// on the channel: neither wakes the channel.
constexpr auto kWatchStep = std::chrono::milliseconds(50);

// Sleeps up to `ms` until the child posts a text or finishes, waking early
// when the wait is cancelled or the child ends.
void WaitForNews(ShmCommServer* server, HANDLE process, int ms)
{
    // Sleeps in steps of at most kWatchStep. The extra millisecond keeps a remainder that
    // truncates to 0 ms from becoming a zero wait that would spin. Example: 120 ms gives waits of
    // 50, 50 and about 21 ms.
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        if (WaitCancelled() || !ChildRunning(process)) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        if (server->waitForNews(std::min(left + std::chrono::milliseconds(1), kWatchStep))) return;
    }
}

// What a child's text tells about its work: its errors, and for a matcher
// the pair it took up ("Matching images 2 & 3", positions in `frames`).
void NoteChildText(const char* text, const std::vector<ImageFrame*>* frames, ChildRunReport& report)
{
    // The last ERROR text wins. A pair line whose indexes fall outside frames leaves the previous
    // pair as it was; with null frames (the blender) only errors are noted.
    if (std::strncmp(text, "ERROR", 5) == 0) report.errorText = text;
    int i0 = -1, i1 = -1;
    if (frames && std::sscanf(text, "Matching images %d & %d", &i0, &i1) == 2 && i0 >= 0 && i1 >= 0 &&
        i0 < static_cast<int>(frames->size()) && i1 < static_cast<int>(frames->size())) {
        report.pairA = (*frames)[static_cast<size_t>(i0)];
        report.pairB = (*frames)[static_cast<size_t>(i1)];
    }
}

// The wait's time limit as the user reads it: "60 minutes", "1 second".
std::string WaitLimitText()
{
    // The limit is passLimit times pollMs, rounded up to whole minutes from 60 s on and to whole
    // seconds below that. Example: 61000 ms gives "2 minutes", and 1000 ms gives "1 second".
    const int64_t ms = static_cast<int64_t>(g_childWaitTiming.passLimit) * g_childWaitTiming.pollMs;
    const bool minutes = ms >= 60000;
    const int64_t count = minutes ? (ms + 59999) / 60000 : (ms + 999) / 1000;
    return std::to_string(count) + (minutes ? " minute" : " second") + (count == 1 ? "" : "s");
}

// The progress dialog's line while a child keeps quiet (or is stopped): how
// long it has been silent, what Cancel does and the time limit.
void ShowWaitState(HANDLE process, const char* role, const ChildRunReport& report, int quietMs)
{
    // A stopped child is reported at once, and a running one only after g_childWaitTiming.quietMs
    // without news; otherwise the dialog's text is left unchanged.
    const char* format = nullptr;
    if (utilkit::IsChildStopped(process))
        format = "The %s program %s is stopped: no news for %d s. Cancel ends it; it is ended after %s.";
    else if (quietMs >= g_childWaitTiming.quietMs)
        format = "Waiting for the %s program %s: no news for %d s. Cancel ends it; it is ended after %s.";
    else
        return;
    char text[256];
    std::snprintf(text, sizeof text, format, role, report.program.c_str(), quietMs / 1000, WaitLimitText().c_str());
    SetProgressText(text);
}

// The wait shared by the matcher and blender runs; `crashText` is what a
// child that ended without its flag makes us print. The report gets how it
// ended; `frames` (a matcher's list) lets it name the pair in work.
int WaitForChild(ShmCommServer* server, HANDLE process, const char* crashText, const char* role,
                 const std::vector<ImageFrame*>* frames, ChildRunReport& report)
{
    // Each pass reads texts and then tests, in turn, the finished flag, Cancel, the child's exit
    // and the time limit. Because the flag is tested before Cancel, a child that has already
    // finished is never counted as cancelled. The result is kChildFinished, kChildStopped (still
    // running at Cancel or at the limit, then ended) or kChildEndedEarly (exited without the
    // flag).
    bool finished = false;
    bool running = true;  // the last known exit state
    auto lastNews = Clock::now();
    // The limit is time, not passes: a child that posts often wakes the
    // wait often.
    const int64_t limitMs = static_cast<int64_t>(g_childWaitTiming.passLimit) * g_childWaitTiming.pollMs;
    const auto limit = lastNews + std::chrono::milliseconds(limitMs);
    // Every waiting text, not one a pass: a child posts a text per pair and
    // may finish between two looks.
    const auto readTexts = [&] {
        while (const char* msg = server->popMsg()) {
            SetProgressText(msg);
            StepProgressDialog();
            Logger::log("  got msg=%s", 4, msg);
            NoteChildText(msg, frames, report);
            lastNews = Clock::now();
        }
    };
    for (;;) {
        readTexts();
        if (server->isClientFinished()) {
            Logger::log("  client finished", 4);
            finished = true;
            break;
        }
        if (WaitCancelled()) {
            report.cancelled = true;
            break;
        }
        DWORD code = STILL_ACTIVE;
        // A handle the process layer no longer knows counts as ended.
        if (!GetExitCodeProcess(process, &code) || code != STILL_ACTIVE) {
            running = false;
            // Its last texts may have come after the look above: a child that
            // fails says why and then exits.
            readTexts();
            if (server->isClientFinished()) {
                Logger::log("  client finished", 4);
                finished = true;
            } else {
                Logger::log("%s", 4, crashText);
                report.signal = utilkit::ChildEndSignal(process);
                // A death by signal records -1 as the exit status, so ChildRunFailureText words it
                // by the signal instead.
                report.exitStatus = report.signal ? -1 : static_cast<int>(code);
                // A child this program ended while stopping is no crash.
                report.cancelled = WaitCancelled();
            }
            break;
        }
        const auto now = Clock::now();
        if (now >= limit) break;
        ShowWaitState(process, role, report, MsSince(lastNews));
        // Sleeps one poll period, or up to the limit when that is nearer; the added millisecond
        // lets the last sleep reach the limit despite truncation to whole milliseconds.
        WaitForNews(server, process,
                    static_cast<int>(std::min<int64_t>(
                        g_childWaitTiming.pollMs,
                        std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1)));
    }
    if (finished) {
        // The flag is the child's last word; give it a moment to exit on its
        // own, then end it, so that no process outlives the run. It exits
        // within milliseconds and the stitch waits for it: looked at often.
        const auto deadline = Clock::now() + std::chrono::milliseconds(g_childWaitTiming.exitGraceMs);
        DWORD code = STILL_ACTIVE;
        while (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (GetExitCodeProcess(process, &code) && code == STILL_ACTIVE) TerminateProcess(process, 0);
        return kChildFinished;
    }
    if (running) {
        // Reached by Cancel or by the limit; only the limit counts as a time-out.
        report.timedOut = !report.cancelled;
        report.wasStopped = utilkit::IsChildStopped(process);
        // Asked first, so that a child can clean up after itself; ended
        // either way.
        server->requestCancel();
        const BOOL status = TerminateProcess(process, 0);
        Logger::log("TerminateProcess: status=%d", 4, static_cast<int>(status));
        return kChildStopped;
    }
    // The child exited without its flag; the report already holds its status, its signal and
    // whether this program was stopping.
    return kChildEndedEarly;
}

// Starts a child for a run and fills in the report's start; null when it
// could not start (the report then says why).
HANDLE StartChild(const std::string& program, const std::string& line, PROCESS_INFORMATION& info,
                  ChildRunReport& report)
{
    // Programs built here carry no ".exe": name the file as it is looked up.
    report.file = LogBase::ToNativePath(program.c_str());
    if (report.file.ends_with(".exe")) report.file.resize(report.file.size() - 4);
    const HANDLE process = LogBase::ExecuteProcess(program.c_str(), line.c_str(), &info, false);
    if (process) return process;
    // errno is saved at once, before strerror and later calls could change it; ENOENT marks the
    // program as missing, which the failure text words differently.
    const int error = errno;
    report.code = kChildNotStarted;
    report.missing = error == ENOENT;
    report.startProblem = std::strerror(error);
    return nullptr;
}

// "Hollet" of "C:\\Fendrake\\Hollet.exe".
std::string ProgramName(const std::string& file)
{
    // find_last_of gives npos when there is no separator, and npos + 1 wraps to 0, which keeps the
    // whole name. The suffix is removed only from a name longer than four characters, so ".exe"
    // alone stays as it is.
    std::string name = file.substr(file.find_last_of("\\/") + 1);
    if (name.size() > 4 && (name.ends_with(".exe") || name.ends_with(".EXE"))) name.resize(name.size() - 4);
    return name;
}

void CloseProcessHandles(PROCESS_INFORMATION& info)
{
    // The handles are nulled, so a second call closes nothing.
    if (info.hProcess) CloseHandle(info.hProcess);
    if (info.hThread) CloseHandle(info.hThread);
    info.hProcess = info.hThread = nullptr;
}

// New empty 'Fa' sets on both links of (a, b), the links made when missing;
// false when a link cannot be made. The new sets are returned.
bool ReplacePairSets(ImageFrame* a, ImageFrame* b, Marker** setA, Marker** setB)
{
    // Only a's link to b is added when missing; b's link to a is only looked up, and if it is
    // absent the call fails.
    Neighbor* ab = a->FindNeighbor(b);
    if (!ab) ab = a->AddNeighbor(b);
    Neighbor* ba = b->FindNeighbor(a);
    if (!ab || !ba) return false;
    // Both markers exist before either link takes one: the unique_ptrs free the first if creating
    // the second throws, and after release this code holds no ownership.
    auto ma = std::make_unique<Marker>();
    auto mb = std::make_unique<Marker>();
    *setA = ma.get();
    *setB = mb.get();
    ab->SetMarkerFa(ma.release());
    ba->SetMarkerFa(mb.release());
    return true;
}

void AppendPoint(Marker* set, float x, float y)
{
    const POINT2 p{x, y};
    set->Append(&p, 1);
}

void ImportBlock(const ShmDataBlock* block, const std::vector<ImageFrame*>& frames)
{
    // The indexes and the count are all checked before any link changes, so a refused block leaves
    // the graph as it was.
    const int i0 = block->imageIndex0, i1 = block->imageIndex1, n = block->numMarkerPairs;
    const int count = static_cast<int>(frames.size());
    if (i0 < 0 || i1 < 0 || i0 >= count || i1 >= count) {
        Logger::log(
            "ERROR extractFMarkers::testShmCommServer: image index outside the list (%d, %d of %d), block "
            "skipped",
            1, i0, i1, count);
        return;
    }
    if (i0 == i1) {
        Logger::log("ERROR extractFMarkers::testShmCommServer: block pairs image %d with itself, skipped", 1, i0);
        return;
    }
    // Nerrow is given the same bound as --maxmatches. A count of 0 passes and leaves both links
    // with empty sets, which marks the pair as searched.
    if (n < 0 || n > kMaxMarkerPairsPerImagePair) {
        Logger::log(
            "ERROR extractFMarkers::testShmCommServer: %d marker pairs for images %d & %d (at most %d), "
            "block skipped",
            1, n, i0, i1, kMaxMarkerPairsPerImagePair);
        return;
    }
    ImageFrame* a = frames[static_cast<size_t>(i0)];
    ImageFrame* b = frames[static_cast<size_t>(i1)];
    Marker* setA = nullptr;
    Marker* setB = nullptr;
    if (!a || !b || !ReplacePairSets(a, b, &setA, &setB)) {
        Logger::log("ERROR extractFMarkers::testShmCommServer: no link for images %d & %d", 1, i0, i1);
        return;
    }
    const ShmMarkerPair* pairs = block->pairs();
    int dropped = 0;
    // A pair with any non-finite coordinate is dropped from both sets, so the k-th point of setA
    // still matches the k-th point of setB.
    for (int k = 0; k < n; ++k) {
        const ShmMarkerPair& p = pairs[k];
        if (!std::isfinite(p.x0) || !std::isfinite(p.y0) || !std::isfinite(p.x1) || !std::isfinite(p.y1)) {
            ++dropped;
            continue;
        }
        AppendPoint(setA, p.x0, p.y0);
        AppendPoint(setB, p.x1, p.y1);
    }
    if (dropped)
        Logger::log(
            "ERROR extractFMarkers::testShmCommServer: %d marker pairs of images %d & %d with a non-finite "
            "coordinate dropped",
            1, dropped, i0, i1);
}

std::string ProgramFile(bool sequential)
{
    // kHollet serves the consecutive-pair search, and kNerrow the all-pairs search.
    return LogBase::GetAppDir0() + (sequential ? programfolder::kHollet : programfolder::kNerrow);
}

std::string MatcherCommandLine(ShmCommServer* server, const std::string& outputName,
                               const std::vector<ImageFrame*>& frames, uint8_t downscaleCode, int ransacDistance,
                               bool closed, bool sequential, bool linearMatch, bool projection, float projectionValue)
{
    // The line begins with the program's own name as its first argument. With no server the size
    // is 0 and neither builder writes the channel options; RunMatchExeWait uses this file-only
    // form.
    std::string line = sequential ? "Hollet.exe " : "Nerrow.exe ";
    const int size = server ? server->getSize() : 0;
    if (sequential)
        BuildLinearMatchCmdLine(outputName, frames, downscaleCode, ransacDistance, closed, linearMatch, server, size,
                                line);
    else
        BuildAnnMatchCmdLine(outputName, frames, ransacDistance, projection, projectionValue, server, size, line);
    return line;
}

bool ParseInt(const char* text, int* out)
{
    // Rejects text with no digits, overflow (errno) and values outside ±2147483647; trailing
    // characters are ignored, so "12abc" gives 12.
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (end == text || errno || v < -2147483647L || v > 2147483647L) return false;
    *out = static_cast<int>(v);
    return true;
}

bool ParseFloat(const char* text, float* out)
{
    // A value out of range comes back infinite and is refused by isfinite, so no errno test is
    // needed.
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (end == text || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// A "c" line: blank-separated tokens, each a letter and its value.
bool ParseControlPoint(const std::string& line, MatchFilePoint* point)
{
    // Parsing starts after the leading 'c'. Each of n, N, x, y, X and Y sets one bit of seen, and
    // all six (63) are required; a repeated letter overwrites the earlier value, and a letter with
    // no value fails. Example: "c n0 N1 x10.5 y20 X30 Y40 v0" fills all six fields and ignores v0.
    unsigned seen = 0;
    size_t i = 1;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        if (i >= line.size()) break;
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
        const std::string token = line.substr(i, end - i);
        const char* value = token.c_str() + 1;
        bool ok = true;
        switch (token[0]) {
        case 'n': ok = ParseInt(value, &point->n), seen |= 1; break;
        case 'N': ok = ParseInt(value, &point->N), seen |= 2; break;
        case 'x': ok = ParseFloat(value, &point->x), seen |= 4; break;
        case 'y': ok = ParseFloat(value, &point->y), seen |= 8; break;
        case 'X': ok = ParseFloat(value, &point->X), seen |= 16; break;
        case 'Y': ok = ParseFloat(value, &point->Y), seen |= 32; break;
        default: break;  // other fields of the line are not ours
        }
        if (!ok) return false;
        i = end;
    }
    return seen == 63;
}

// The text between the first double quote at or after the tenth character
// and the next one; empty when there is none.
std::string QuotedName(const std::string& line)
{
    // Starting the search at the tenth character passes over the "#-imgfile" prefix. Example:
    // #-imgfile 800 600 "a.jpg" gives a.jpg.
    if (line.size() < 10) return {};
    const size_t open = line.find('"', 9);
    if (open == std::string::npos) return {};
    const size_t close = line.find('"', open + 1);
    if (close == std::string::npos) return {};
    return line.substr(open + 1, close - open - 1);
}

}  // namespace

BlenderCalls g_blenderCalls{RealExeFile, RealPrms, RealCopy};
ChildWaitTiming g_childWaitTiming;

const ChildRunReport& GetLastChildRun()
{
    return g_lastRun;
}

void SetLastChildRun(const ChildRunReport& report)
{
    g_lastRun = report;
}

std::string ChildRunFailureText(const ChildRunReport& report, const char* role, const std::string& doing)
{
    // Empty for a finished or cancelled run. Example: with role "matching" and doing "matching
    // images 3 & 4", a matcher that exits with code 3 gives "The matching program Hollet ended
    // with error 3 while matching images 3 & 4."
    if (report.code == kChildFinished || report.cancelled) return {};
    const std::string who = std::string("The ") + role + " program " + report.program;
    const std::string during = doing.empty() ? "" : " while " + doing;
    char text[1024];
    if (report.code == kChildNotStarted) {
        if (report.missing)
            std::snprintf(text, sizeof text, "%s could not be started: %s was not found.", who.c_str(),
                          report.file.c_str());
        else
            std::snprintf(text, sizeof text, "%s could not be started (%s).", who.c_str(),
                          report.startProblem.c_str());
        return text;
    }
    // Tested in this order: time-out, signal, positive exit status, then any other early end,
    // meaning an exit status of 0 or below without the flag.
    if (report.timedOut) {
        std::snprintf(text, sizeof text, "%s did not finish within %s%s%s and was ended.", who.c_str(),
                      WaitLimitText().c_str(), during.c_str(),
                      report.wasStopped ? " (it was stopped and did not answer)" : "");
    } else if (report.signal != 0) {
        std::snprintf(text, sizeof text, "%s stopped unexpectedly%s (signal %d, %s).", who.c_str(), during.c_str(),
                      report.signal, strsignal(report.signal));
    } else if (report.exitStatus > 0) {
        std::snprintf(text, sizeof text, "%s ended with error %d%s.", who.c_str(), report.exitStatus,
                      during.c_str());
    } else {
        std::snprintf(text, sizeof text, "%s ended without finishing its work%s.", who.c_str(), during.c_str());
    }
    std::string message = text;
    // The child's last ERROR text follows on a line of its own.
    if (!report.errorText.empty()) message += "\nIt reported: " + report.errorText;
    return message;
}

int GetShmSize(int pairs, int maxPairs)
{
    // Example: 3 pairs with at most 100 marker pairs each give 3 * (99 * 16 + 28) + 3108 = 7944
    // bytes; no pairs, as in the blender's call, give 3108.
    if (pairs <= 0) return 3108;
    return pairs * ((maxPairs - 1) * 16 + 28) + 3108;
}

void MakeShmName(std::string& out)
{
    char buffer[100];
    LogBase::makeTimeString(buffer, 100, false);
    out = kShmPrefix;
    out += buffer;
}

int RemoveStaleMatcherChannels()
{
    return ShmCommServer::RemoveStaleChannels(kShmPrefix);
}

ShmCommServer* createShmCommServer(int size)
{
    // The caller owns the returned server; on failure the unique_ptr frees it and null is
    // returned.
    auto server = std::make_unique<ShmCommServer>();
    std::string name;
    MakeShmName(name);
    if (server->create(name.c_str(), size) != 0) {
        Logger::log("ERROR ShmServer::createShmCommServer: cannot create shm", 1);
        return nullptr;
    }
    return server.release();
}

void BuildLinearMatchCmdLine(const std::string& outputName, const std::vector<ImageFrame*>& frames,
                             uint8_t downscaleCode, int ransacDistance, bool closed, bool linearMatch,
                             ShmCommServer* server, int size, std::string& out)
{
    out += "--ptgui ";
    if (server) {
        out += "--shmname ";
        out += server->getName();
        AppendFormat(out, " --shmsize %d ", size);
    }
    if (linearMatch) {
        out += "--linearmatch ";
        if (closed) out += "--linearmatchlen -1 ";
    }
    // One downscale, taken from the first frame's image, serves all frames; with no image,
    // getDownscale falls back to 2.
    Image* first = frames.empty() || !frames[0] ? nullptr : frames[0]->GetImage();
    AppendFormat(out, "--scaledown %d  --ransacdist %d ", getDownscale(first, downscaleCode), ransacDistance);
    out += "-o \"" + outputName + "\"";
    AppendQuotedNames(frames, out);
}

void BuildAnnMatchCmdLine(const std::string& outputName, const std::vector<ImageFrame*>& frames, int ransacDistance,
                          bool projection, float projectionValue, ShmCommServer* server, int size, std::string& out)
{
    out += "--ANNmatch 1 ";
    if (server) {
        out += "--shmname ";
        out += server->getName();
        AppendFormat(out, " --shmsize %d ", size);
    }
    if (ransacDistance < 1) out += "--ransac 0 ";
    else AppendFormat(out, "--ransac 1 --ransacdist %d  ", ransacDistance);
    if (projection) AppendFormat(out, "--maxdim 2000 --projection 10,%f ", static_cast<double>(projectionValue));
    else out += "--maxdim 600 ";
    // Matches the bound that ImportBlock enforces on each returned block.
    AppendFormat(out, "--maxmatches %d ", kMaxMarkerPairsPerImagePair);
    out += "--absolute-pathnames 1 ";
    out += "\"" + outputName + "\"";
    AppendQuotedNames(frames, out);
}

int getDownscale(Image* image, uint8_t downscaleCode)
{
    if (!image) {
        Logger::log("ERROR getDownscale(): img0=NULL", 1);
        return 2;
    }
    // d rounds factor * sqrt(area / 240000) down after adding 0.2, and is never below 1. Example:
    // factor 1 and a 4000 x 3000 image give sqrt(50) + 0.2 = 7.27, so 7.
    const double factor = GetDownscaleFactor(downscaleCode);
    const double area = static_cast<double>(image->GetWidth()) * image->GetHeight();
    const int d = static_cast<int>(factor * std::sqrt(area / 240000.0) + 0.2);
    return d < 1 ? 1 : d;
}

int runMatchExe_shm(ShmCommServer* server, const std::string& outputName, const std::vector<ImageFrame*>& frames,
                    uint8_t downscaleCode, int ransacDistance, bool closed, bool sequential, bool linearMatch,
                    bool projection, float projectionValue)
{
    const std::string program = ProgramFile(sequential);
    ChildRunReport report;
    report.program = ProgramName(program);
    // Every path stores its report in g_lastRun before returning, so the failure text describes
    // this run.
    if (!server) {
        Logger::log("ERROR extractFMarkers::runMatchExe_shm: no channel", 1);
        report.code = kChildNotStarted;
        report.startProblem = "no shared memory for its channel";
        g_lastRun = report;
        return kChildNotStarted;
    }
    const std::string line = MatcherCommandLine(server, outputName, frames, downscaleCode, ransacDistance, closed,
                                                sequential, linearMatch, projection, projectionValue);
    PROCESS_INFORMATION info{};
    const HANDLE process = StartChild(program, line, info, report);
    if (!process) {
        Logger::log("ERROR extractFMarkers::runMatchExe_shm: cannot start %s", 1, program.c_str());
        g_lastRun = report;
        return kChildNotStarted;
    }
    // WaitForChild reads only the channel's texts; the marker blocks stay in the channel for
    // testShmCommServer.
    report.code = WaitForChild(server, process, "extractFMarkers::runMatchExe_shm: client crashed???\n", "matching",
                               &frames, report);
    CloseProcessHandles(info);
    g_lastRun = report;
    return report.code;
}

int testShmCommServer(ShmCommServer* server, const std::vector<ImageFrame*>& frames)
{
    // Drains every block in arrival order; a refused block is logged and skipped, and the return
    // is 0 either way.
    if (!server) return 0;
    while (const ShmDataBlock* block = server->popOneBlock()) {
        Logger::log("  testShmCommServer: got one block: imageIndex0=%d imageIndex1=%d numMarkerPairs=%d", 4,
                    block->imageIndex0, block->imageIndex1, block->numMarkerPairs);
        ImportBlock(block, frames);
    }
    return 0;
}

int runEnblend_shm(ShmCommServer* server, int imageCount, bool loop, WorldMap* map, std::string& outputName,
                   std::vector<std::string>& chipNames)
{
    if (!server) {
        Logger::log("ERROR runEnblend_shm: no channel", 1);
        return kChildNotStarted;
    }
    const std::string program = g_blenderCalls.getExeFile();
    const std::string line = "Swelder.exe " + g_blenderCalls.getPrms(imageCount, loop, outputName, chipNames,
                                                                       server->getName(), server->getSize());
    ChildRunReport report;
    report.program = ProgramName(program);
    PROCESS_INFORMATION info{};
    const HANDLE process = StartChild(program, line, info, report);
    if (!process) {
        Logger::log("ERROR runEnblend_shm: cannot start %s", 1, program.c_str());
        // The chips and the output name are this run's: nothing may stay.
        g_blenderCalls.copyWmDelTempFiles(imageCount, nullptr, outputName, chipNames);
        g_lastRun = report;
        return kChildNotStarted;
    }
    // The report's code is set here, because WaitForChild does not set it.
    const int result = WaitForChild(server, process, "runEnblend_shm::runMatchExe_shm: client crashed???\n",
                                    "blending", nullptr, report);
    report.code = result;
    g_lastRun = report;
    // Without a finished blend the map receives nothing and keeps its state:
    // marking it fully covered would show an empty map as a finished panorama.
    g_blenderCalls.copyWmDelTempFiles(imageCount, result == kChildFinished ? map : nullptr, outputName, chipNames);
    CloseProcessHandles(info);
    return result;
}

int RunBlenderProcess(int imageCount, bool loop, WorldMap* map, std::string& outputName,
                      std::vector<std::string>& chipNames)
{
    // The channel carries texts only, since GetShmSize(0, 0) leaves room for no marker pairs, and
    // it is freed when this returns, after the wait in runEnblend_shm.
    std::unique_ptr<ShmCommServer> server(createShmCommServer(GetShmSize(0, 0)));
    if (!server) {
        ChildRunReport report;
        report.program = ProgramName(g_blenderCalls.getExeFile());
        report.code = kChildNotStarted;
        report.startProblem = "no shared memory for its channel";
        g_lastRun = report;
        g_blenderCalls.copyWmDelTempFiles(imageCount, nullptr, outputName, chipNames);
        return kChildNotStarted;
    }
    return runEnblend_shm(server.get(), imageCount, loop, map, outputName, chipNames);
}

int RunMatchExeWait(const std::string& outputName, const std::vector<ImageFrame*>& frames, uint8_t downscaleCode,
                    int ransacDistance, bool closed, bool sequential, bool linearMatch, bool projection,
                    float projectionValue)
{
    // The file-only path: there is no channel and the run blocks. Of ExecuteWait's result only -1
    // (not started) is looked at; anything else goes on to read the output file, with its
    // "#-imgfile" name lines.
    const std::string program = ProgramFile(sequential);
    const std::string line = MatcherCommandLine(nullptr, outputName, frames, downscaleCode, ransacDistance, closed,
                                                sequential, linearMatch, projection, projectionValue);
    if (LogBase::ExecuteWait(program.c_str(), line.c_str(), false) == -1) {
        Logger::log("ERROR extractFMarkers::RunMatchExeWait: cannot start %s", 1, program.c_str());
        return -1;
    }
    return importMarkerPairs(outputName, frames, 0, 0, false);
}

int ReadMatchFile(const std::string& path, bool imageLines, std::vector<std::string>& names,
                  std::vector<MatchFilePoint>& points)
{
    // An output file that cannot be opened gives 0 with both lists empty, which importMarkerPairs
    // takes as nothing matched; any refused line returns -1 with both lists emptied.
    names.clear();
    points.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Logger::log("ERROR Could not open outMatchFileName: %s", 1, path.c_str());
        return 0;
    }
    constexpr size_t kMaxLine = 512;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        ++lineNumber;
        // Handles files written with CRLF line ends.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > kMaxLine) {
            Logger::log("ERROR extractFMarkers::ReadMatchFile(): line %d longer than %zu characters", 1, lineNumber,
                        kMaxLine);
            names.clear();
            points.clear();
            return -1;
        }
        // Name lines are 'i' lines when imageLines is set, else "#-imgfile" lines; every other
        // line that is not a 'c' line is skipped.
        const bool nameLine = imageLines ? line.starts_with('i') : line.starts_with("#-imgfile");
        if (nameLine) {
            names.push_back(QuotedName(line));
        } else if (line.starts_with('c')) {
            MatchFilePoint point;
            if (!ParseControlPoint(line, &point)) {
                Logger::log("ERROR extractFMarkers::ReadMatchFile(): bad control point on line %d", 1, lineNumber);
                names.clear();
                points.clear();
                return -1;
            }
            points.push_back(point);
        }
    }
    return 0;
}

int importMarkerPairs(const std::string& outputName, const std::vector<ImageFrame*>& frames, int, int,
                      bool imageLines)
{
    std::vector<std::string> names;
    std::vector<MatchFilePoint> points;
    // A file without control points returns 0 before the image lists are compared, leaving all
    // links untouched.
    if (ReadMatchFile(outputName, imageLines, names, points) != 0) return -1;
    if (points.empty()) return 0;
    if (names.size() != frames.size()) {
        Logger::log("ERROR extractFMarkers::importMarkerPairs(): inputImgFileNames.size(%d) != matchImageList.size(%d)",
                    1, static_cast<int>(names.size()), static_cast<int>(frames.size()));
        return -1;
    }
    // byName follows the file's image order, so a point's n and N index the file's list, not
    // frames. Each name is given the first frame that bears it.
    std::vector<ImageFrame*> byName(names.size(), nullptr);
    int found = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        for (ImageFrame* frame : frames) {
            if (frame && frame->GetName() && names[i] == frame->GetName()) {
                byName[i] = frame;
                ++found;
                break;
            }
        }
    }
    if (found != static_cast<int>(names.size())) {
        Logger::log("ERROR extractFMarkers::importMarkerPairs(): numMatch(%d) != numImages(%d)", 1, found,
                    static_cast<int>(names.size()));
        return -1;
    }
    // Every point is checked before any link changes, so a refused file
    // leaves the graph as it was.
    const int count = static_cast<int>(names.size());
    for (const MatchFilePoint& p : points) {
        if (p.n < 0 || p.N < 0 || p.n >= count || p.N >= count || p.n == p.N) {
            Logger::log(
                "ERROR extractFMarkers::importMarkerPairs(): control point of images %d & %d outside the %d "
                "images",
                1, p.n, p.N, count);
            return -1;
        }
    }
    Marker* setA = nullptr;
    Marker* setB = nullptr;
    // Consecutive points of one (n, N) share a set pair. Each new run of a pair starts fresh sets
    // and replaces that link's earlier ones, so the points of a pair are expected together in the
    // file.
    int lastN = -1, lastNN = -1;
    for (const MatchFilePoint& p : points) {
        if (p.n != lastN || p.N != lastNN || !setA) {
            if (!ReplacePairSets(byName[static_cast<size_t>(p.n)], byName[static_cast<size_t>(p.N)], &setA, &setB)) {
                Logger::log("ERROR extractFMarkers::importMarkerPairs(): no link for images %d & %d", 1, p.n, p.N);
                // Null sets make the next point retry the link, and each failed try is logged.
                setA = setB = nullptr;
                continue;
            }
            lastN = p.n;
            lastNN = p.N;
        }
        AppendPoint(setA, p.x, p.y);
        AppendPoint(setB, p.X, p.Y);
    }
    return 0;
}
