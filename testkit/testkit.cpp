/*
 * Support code for the test suites. Scoped guards undo in their destructors what their
 * constructors change: a temporary folder, SafeSave's failing write and the process's file-size
 * limit. Shell commands run through popen, files are read with plain open/read so a read never
 * throws, and /proc is scanned for processes. Image helpers write and read 8-bit PNM and build
 * seeded pattern images. For screen tests, WatchScreen writes a shell script and runs it through
 * RunOnXvfb on a second thread, while the calling thread compares each screenshot the script drops
 * and writes the done and stop files that steer the script's loop; ShowedExactly then judges the
 * outcome.
 */
#include "testkit/testkit.h"

#include "core/safe_save.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testkit {

TempDir::TempDir()
{
    // mkdtemp replaces the trailing XXXXXX in place and needs a writable, NUL-terminated buffer,
    // so the pattern is copied into a vector of chars.
    std::string pattern = (std::filesystem::temp_directory_path() / "fendrake_test_XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    m_path = buf.data();
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when the folder is gone or cannot
    // be removed.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code overloads stop at the first error instead of throwing, so a missing folder
    // gives an empty list.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    // Sorting makes two listings comparable as vectors whatever order the directory returns.
    std::sort(names.begin(), names.end());
    return names;
}

// The destructor passes 0, so the armed failure does not outlive the guard.
FailingWrite::FailingWrite(int n) { SafeSave::FailNthWrite(n); }
FailingWrite::~FailingWrite() { SafeSave::FailNthWrite(0); }

FileSizeLimit::FileSizeLimit(uint64_t bytes)
{
    struct rlimit limit{};
    // If the limits cannot be read, nothing is changed and m_set stays false, which Set() reports.
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    // Only the soft limit is saved and changed; the hard limit stays as it was.
    m_saved = limit.rlim_cur;
    // SIGXFSZ is ignored before the limit takes effect, so a write past it returns EFBIG instead
    // of killing the process; the old handler is kept for the destructor.
    m_handler = std::signal(SIGXFSZ, SIG_IGN);
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    // setrlimit fails when `bytes` exceeds the hard limit, and m_set then stays false.
    m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit{};
    // The limits are read again so the hard limit written back is the current one; only the soft
    // limit is restored.
    if (m_set && getrlimit(RLIMIT_FSIZE, &limit) == 0) {
        limit.rlim_cur = static_cast<rlim_t>(m_saved);
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // SIG_ERR means the constructor's signal call failed and replaced nothing.
    if (m_handler != SIG_ERR) std::signal(SIGXFSZ, m_handler);
}

CommandResult Run(const std::string& command)
{
    CommandResult result;
    // Standard error is merged into the pipe, so `output` holds both streams. If popen fails,
    // status stays -1 and output stays empty.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> chunk{};
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) result.output.append(chunk.data(), n);
    const int status = pclose(pipe);
    // A command ended by a signal reports -1, the same as a popen failure.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

namespace {

// Appends the whole file to `out` with open(2) and read(2): false when it
// could not be opened or a read failed, with what was read before the
// failure appended. A stream would throw instead: libstdc++'s filebuf turns
// a failed read into an exception (a process's /proc files read after the
// process was reaped fail with ESRCH).
template <typename Buffer>
bool AppendFile(const std::string& path, Buffer* out)
{
    // O_CLOEXEC keeps the descriptor out of children that other threads start in the meantime.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool whole = true;
    std::array<char, 65536> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        // An interrupted read is retried rather than treated as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Zero is end of file and the only "whole" outcome; a negative result such as ESRCH is
            // a failure. Either way, the bytes appended so far stay in `out`.
            whole = n == 0;
            break;
        }
        // Buffer is std::string or Bytes; both take a char range through insert.
        out->insert(out->end(), chunk.data(), chunk.data() + n);
    }
    ::close(fd);
    return whole;
}

}  // namespace

Bytes ReadBytes(const std::string& path)
{
    Bytes bytes;
    // The result is dropped on purpose: an unopenable file reads as empty, and a failed read as
    // what came before the failure.
    AppendFile(path, &bytes);
    return bytes;
}

std::string ReadText(const std::string& path)
{
    std::string text;
    AppendFile(path, &text);
    return text;
}

bool ProcessRuns(int pid)
{
    // Any file that cannot be read whole belongs to a process that ended
    // meanwhile (and may have been reaped): it is gone, like a zombie,
    // which has ended and names nothing ("pid (name) state ...").
    std::string stat;
    // /proc/<pid>/stat begins with "pid (comm) state".
    if (pid <= 0 || !AppendFile("/proc/" + std::to_string(pid) + "/stat", &stat)) return false;
    // The last ')' is searched for because comm may itself hold ')' or spaces. The state is two
    // characters past it, after one space: "42 (a) b) S 1" gives S.
    const size_t paren = stat.rfind(')');
    // A stat line cut short after ')' counts as not running, as does state Z.
    return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

std::vector<int> ProcessesNaming(const std::string& part)
{
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string name = entry->d_name;
        // Only all-digit entries are process folders; names such as "self" are skipped.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int pid = std::atoi(name.c_str());
        // This process is skipped, since its own command line may hold `part`.
        if (pid == static_cast<int>(getpid())) continue;
        // A process that ends between the two reads is gone too.
        std::string cmdline;
        // ProcessRuns drops zombies and processes already gone; a cmdline read that fails
        // afterwards drops the process too.
        if (!ProcessRuns(pid)) continue;
        if (!AppendFile("/proc/" + name + "/cmdline", &cmdline)) continue;
        // Arguments in cmdline are NUL-separated, so a `part` without a NUL matches inside one
        // argument.
        if (cmdline.find(part) != std::string::npos) pids.push_back(pid);
    }
    ::closedir(proc);
    return pids;
}

bool WriteBytes(const std::string& path, const Bytes& bytes)
{
    // trunc replaces any old content; a failed open leaves the stream failed, so the result is
    // false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

Bytes WithJpegComment(const Bytes& jpeg, const Bytes& payload)
{
    // The first two bytes are the start-of-image marker, and the segment goes right after them. An
    // input shorter than two bytes is copied whole before the segment.
    const size_t head = std::min<size_t>(2, jpeg.size());
    // A JPEG segment length is big-endian and counts its own two length bytes but not the marker:
    // a 10-byte payload gives 12, written 00 0C.
    const size_t length = payload.size() + 2;
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(head));
    out.insert(out.end(), {0xFF, 0xFE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length & 0xFF)});
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(head), jpeg.end());
    return out;
}

Bytes PanoramaDescriptor(int equatorWidth, int column, int row, int mapType, const char* magic, bool shortForm,
                         uint8_t fullCircle)
{
    // `magic` must point to at least four bytes; only those four are copied.
    Bytes out(magic, magic + 4);
    const int bytes = shortForm ? 2 : 4;
    for (int value : {equatorWidth, column, row, mapType})
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
    out.insert(out.end(), {fullCircle, 0});
    return out;
}

bool Xvfb::Start(const std::string& numberFile, const std::string& screen)
{
    // Stopping first means one object never holds two servers.
    Stop();
    // Keys come through XTest as a press and a release; on a loaded machine
    // xdotool may pause between the two for longer than the server's
    // autorepeat delay (660 ms), and the server then repeats the key (two
    // Tabs for one). Autorepeat starts after an hour here.
    const CommandResult started =
        Run("Xvfb -displayfd 3 -noreset -nolisten tcp -ardelay 3600000 -screen 0 " + screen + " 3>'" + numberFile +
            "' >/dev/null 2>&1 & echo $!");
    // The command prints only the pid from echo $!, because Xvfb's output goes to /dev/null and
    // -displayfd 3 writes its number into numberFile. atoi returns 0 on unreadable output, which
    // counts as a failure.
    m_pid = started.status == 0 ? std::atoi(started.output.c_str()) : 0;
    if (m_pid <= 0) {
        m_pid = 0;
        return false;
    }
    // The number comes, as a whole line, once the server accepts clients
    // (at most a minute: a hang guard, not a measure).
    for (int i = 0; i < 1200 && ::kill(m_pid, 0) == 0; ++i) {
        std::ifstream in(numberFile);
        std::string number;
        // Requiring text past the line (not eof) demands the newline, so a number still being
        // written is not taken half-read.
        if (std::getline(in, number) && !in.eof() && !number.empty()) {
            m_name = ":" + number;
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A server that started but never reported a number is ended before returning false.
    Stop();
    return false;
}

void Xvfb::Stop()
{
    // SIGTERM is sent but not waited for. Clearing m_pid keeps a second Stop, or the destructor,
    // from signalling again.
    if (m_pid > 0) ::kill(m_pid, SIGTERM);
    m_pid = 0;
}

CommandResult RunOnXvfb(const std::string& screen, const std::string& command)
{
    // Destruction at return runs in reverse order: the server is stopped first, then the folder
    // holding the number file is removed.
    TempDir dir;
    Xvfb server;
    if (!server.Start(dir.file("display"), screen)) {
        CommandResult failed;
        failed.output = "Xvfb failed to start";
        return failed;
    }
    // DISPLAY is an assignment prefix, so it reaches the first command of the line.
    return Run("DISPLAY=" + server.Name() + " " + command);
}

bool HasTool(const std::string& program)
{
    // `command -v` exits 0 only when the name resolves; the quotes keep a name with spaces whole.
    return Run("command -v '" + program + "' >/dev/null").status == 0;
}

::testing::AssertionResult RequireTool(const std::string& program)
{
    if (HasTool(program)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the oracle program '" << program
                                         << "' is missing; ./build.sh test installs it";
}

std::filesystem::path TestData(const std::string& relative)
{
    const char* env = std::getenv("FENDRAKE_TESTDATA");
    // An empty FENDRAKE_TESTDATA counts as unset.
    std::filesystem::path root = env && *env ? env : FENDRAKE_TESTDATA_DIR;
    return relative.empty() ? root : root / relative;
}

std::filesystem::path SourceDir(const std::string& relative)
{
    const std::filesystem::path root = FENDRAKE_SOURCE_DIR;
    return relative.empty() ? root : root / relative;
}

std::string TestDataMissing()
{
    const std::filesystem::path root = TestData();
    std::error_code error;
    // Both checks share `error`. A missing, unreadable or empty folder returns the message.
    if (std::filesystem::is_directory(root, error) && !std::filesystem::is_empty(root, error)) return {};
    return "no shared test data at " + root.string() + " (set FENDRAKE_TESTDATA to its folder)";
}

bool WritePnm(const Image& image, const std::string& path)
{
    const int channels = image.GetChannels();
    // Only 8-bit data with 1 or 3 channels fits binary PGM (P5) or PPM (P6) with maxval 255.
    if (!image.GetData() || (channels != 1 && channels != 3) || image.GetDataType() != IMG_UINT8) return false;
    std::ofstream out(path, std::ios::binary);
    out << (channels == 1 ? "P5" : "P6") << "\n" << image.GetWidth() << " " << image.GetHeight() << "\n255\n";
    // Rows are written without their padding: width times channels bytes from each row's start, so
    // a 5-pixel RGB row gives 15 bytes whatever GetRowByte is.
    const size_t used = static_cast<size_t>(image.GetWidth()) * channels;
    for (int y = 0; y < image.GetHeight(); ++y)
        out.write(reinterpret_cast<const char*>(image.GetData() + static_cast<size_t>(y) * image.GetRowByte()),
                  static_cast<std::streamsize>(used));
    return static_cast<bool>(out);
}

namespace {
// Skips whitespace and '#' comments to end of line, then parses one integer; false at end of
// stream or on a non-number.
bool ReadPnmToken(std::istream& in, int& value)
{
    char c;
    while (in.get(c)) {
        if (c == '#') {
            std::string skip;
            std::getline(in, skip);
        } else if (!std::isspace(static_cast<unsigned char>(c))) {
            in.unget();
            return static_cast<bool>(in >> value);
        }
    }
    return false;
}
}  // namespace

Image* ReadPnm(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    int w = 0, h = 0, maxval = 0;
    if ((magic != "P5" && magic != "P6") || !ReadPnmToken(in, w) || !ReadPnmToken(in, h) ||
        !ReadPnmToken(in, maxval) || maxval != 255 || w <= 0 || h <= 0)
        return nullptr;
    // Only one byte is skipped, since a first pixel byte may itself be a whitespace value.
    in.get();  // the single whitespace after maxval
    const int channels = magic == "P5" ? 1 : 3;
    // The pixels are read as one block of GetDataSize bytes; a short file leaves the stream failed
    // and the image is released.
    auto* image = new Image(w, h, channels);
    in.read(reinterpret_cast<char*>(image->GetData()), static_cast<std::streamsize>(image->GetDataSize()));
    if (!in) {
        ReleaseImage(image);
        return nullptr;
    }
    return image;
}

Image* MakePatternImage(int width, int height, int channels, unsigned short layout, uint32_t seed)
{
    auto* image = new Image();
    image->SetSize(width, height);
    image->SetChannels(channels);
    image->SetDataType(IMG_UINT8);
    // Any nonzero layout other than IMG_LAYOUT_BITMAP takes Init.
    if (layout == IMG_LAYOUT_BITMAP) {
        image->BmpInit();
    } else {
        image->Init();
    }
    // std::mt19937 is fully specified by the standard, so a seed gives the same bytes on every run
    // and platform.
    std::mt19937 rng(seed);
    const int n = image->GetPixelBytes();
    for (int y = 0; y < height; ++y) {
        unsigned char* row = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        // Only width times pixel bytes are filled in each row; the padding is left as initialised.
        for (int x = 0; x < width * n; ++x) row[x] = static_cast<unsigned char>(rng() & 0xFF);
    }
    return image;
}

::testing::AssertionResult SamePixels(const Image& a, const Image& b)
{
    // The message shows only the sizes, so a pixel-size mismatch prints equal dimensions.
    if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() || a.GetPixelBytes() != b.GetPixelBytes())
        return ::testing::AssertionFailure() << "size " << a.GetWidth() << "x" << a.GetHeight() << " vs "
                                             << b.GetWidth() << "x" << b.GetHeight();
    // Padding is excluded; the first differing byte is reported.
    const size_t used = static_cast<size_t>(a.GetWidth()) * a.GetPixelBytes();
    for (int y = 0; y < a.GetHeight(); ++y) {
        const unsigned char* ra = a.GetData() + static_cast<size_t>(y) * a.GetRowByte();
        const unsigned char* rb = b.GetData() + static_cast<size_t>(y) * b.GetRowByte();
        for (size_t i = 0; i < used; ++i)
            if (ra[i] != rb[i])
                return ::testing::AssertionFailure()
                       << "first difference at row " << y << " byte " << i << ": " << int(ra[i]) << " vs " << int(rb[i]);
    }
    return ::testing::AssertionSuccess();
}

namespace {

// One screenshot file (R, G, B) compared with a surface (B, G, R) placed on
// it, counted into `result`.
void CompareScreenshot(const Image& bgr, int originX, int originY, const std::string& file, ScreenComparison& result)
{
    // ReleaseImage frees the screenshot on every return. An unreadable file returns before `seen`
    // is counted.
    const std::unique_ptr<Image, void (*)(Image*)> screen(ReadPnm(file), [](Image* p) { ReleaseImage(p); });
    if (!screen) return;
    ++result.seen;
    // A negative origin, a non-RGB screenshot or a surface reaching past the screen sets fits
    // false and leaves `differing` untouched.
    if (originX < 0 || originY < 0 || screen->GetChannels() != 3 || originX + bgr.GetWidth() > screen->GetWidth() ||
        originY + bgr.GetHeight() > screen->GetHeight()) {
        result.fits = false;
        return;
    }
    long differing = 0;
    for (int y = 0; y < bgr.GetHeight(); ++y) {
        const unsigned char* a = screen->GetData() + static_cast<size_t>(y + originY) * screen->GetRowByte() +
                                 static_cast<size_t>(originX) * 3;
        const unsigned char* b = bgr.GetData() + static_cast<size_t>(y) * bgr.GetRowByte();
        for (int x = 0; x < bgr.GetWidth(); ++x)
            differing += (a[3 * x] != b[3 * x + 2] || a[3 * x + 1] != b[3 * x + 1] || a[3 * x + 2] != b[3 * x]) ? 1 : 0;
    }
    // `differing` keeps the minimum over all screenshots compared.
    result.differing = std::min(result.differing, differing);
}

}  // namespace

ScreenComparison CompareScreenshots(const Image& bgr, int originX, int originY, const std::string& folder,
                                    int count)
{
    ScreenComparison result;
    // Starting at every pixel lets the minimum work. With count 0 or no readable shot, it stays at
    // this value and `seen` stays 0.
    result.differing = static_cast<long>(bgr.GetWidth()) * bgr.GetHeight();
    for (int i = 1; i <= count; ++i)
        CompareScreenshot(bgr, originX, originY, folder + "/shot" + std::to_string(i) + ".ppm", result);
    return result;
}

ScreenWatch WatchScreen(const std::string& screen, const std::vector<ScreenStep>& steps, const std::string& end,
                        const std::string& folder, int timeoutMs)
{
    namespace fs = std::filesystem;
    auto shot = [&](size_t step, int i) {
        return folder + "/step" + std::to_string(step) + "-" + std::to_string(i) + ".ppm";
    };
    auto done = [&](size_t step) { return folder + "/done" + std::to_string(step); };
    const std::string stop = folder + "/stop";
    // The screenshots of a step are taken one after another until the test
    // says it has seen enough (a thousand at most, should the test be gone).
    std::string script = "finish() {\n" + end + "\n}\n";
    for (size_t k = 0; k < steps.size(); ++k) {
        script += steps[k].commands + "\n";
        script += "i=0\nlooks=0\n";
        // A step's loop ends when the watcher writes done<k>, or after 1000 looks of 0.2 s each
        // plus capture time.
        script += "while [ ! -e '" + done(k) + "' ] && [ $looks -lt 1000 ]; do\n";
        // import writes next.ppm, and mv then renames it, so the watcher never opens a
        // half-written file. `i` advances only on a successful capture, keeping the names gapless
        // for the watcher's count.
        script += "  import -window root -depth 8 '" + folder + "/next.ppm' 2>/dev/null && mv '" + folder +
                  "/next.ppm' '" + folder + "/step" + std::to_string(k) + "-'$i.ppm && i=$((i+1))\n";
        script += "  looks=$((looks+1))\n  sleep 0.2\ndone\n";
        // When the watcher gave up on a step, it writes stop before done, and the script runs
        // finish and exits instead of going on.
        script += "[ -e '" + stop + "' ] && { finish; exit 0; }\n";
    }
    script += "finish\nexit 0\n";
    const std::string scriptFile = folder + "/watch.sh";
    // The temporary stream is flushed and closed at the end of the statement, before the thread
    // starts sh.
    std::ofstream(scriptFile) << script;

    ScreenWatch watch;
    // `finished` ends the waits once the shell is over. watch.run is written only by the thread
    // and read after join.
    std::atomic<bool> finished{false};
    std::thread display([&] {
        watch.run = RunOnXvfb(screen, "sh '" + scriptFile + "'");
        finished = true;
    });
    for (size_t k = 0; k < steps.size(); ++k) {
        const ScreenStep& step = steps[k];
        ScreenComparison shown;
        shown.differing = static_cast<long>(step.bgr->GetWidth()) * step.bgr->GetHeight();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool seen = false;
        for (int i = 0; !seen; ++i) {
            const std::string file = shot(k, i);
            // Waits for the next numbered screenshot until it appears, the shell ends or the
            // step's deadline passes.
            while (!fs::exists(file) && !finished && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            // No file means a timeout or an ended shell, and `seen` stays false.
            if (!fs::exists(file)) break;
            CompareScreenshot(*step.bgr, step.originX, step.originY, file, shown);
            // `shown` accumulates over this step's screenshots, and fits never turns back to true,
            // so one screenshot too small fails the whole step.
            seen = shown.fits && shown.differing <= step.enough;
            std::error_code error;
            // Rejected screenshots are deleted; the matching one is kept.
            if (!seen) fs::remove(file, error);
        }
        watch.steps.push_back(shown);
        // stop must exist before done, since the script checks it right after its loop sees done.
        if (!seen) std::ofstream(stop) << "stop";
        std::ofstream(done(k)) << "done";
        if (!seen) break;
    }
    // join waits for the shell, which runs `end` last.
    display.join();
    return watch;
}

std::string StartProgramUntilItsWindow(const std::string& command, const std::string& title,
                                       const std::string& configHome, const std::string& dataHome)
{
    std::ostringstream start;
    // `title` and the folders go inside single quotes. The window tree is polled every 0.2 s, 600
    // times, making the two minutes.
    start << "export XDG_CONFIG_HOME='" << configHome << "' XDG_DATA_HOME='" << dataHome << "'\n"
          << command << " &\n"
          << "pid=$!\n"
          << "i=0\n"
          << "until xwininfo -root -tree | grep -qF '" << title << "'; do\n"
          << "  sleep 0.2; i=$((i+1)); [ $i -lt 600 ] || { echo 'no window'; kill $pid; exit 3; }\n"
          << "done";
    return start.str();
}

std::string EndStartedProgram()
{
    // Runs in the same shell as the first step, so $pid still names the program; kill -0 checks
    // that it is alive.
    return "kill -0 $pid || { echo 'the program ended early'; exit 4; }\nkill $pid\nwait $pid";
}

testing::AssertionResult ShowedExactly(const ScreenWatch& watch, size_t steps, const Image& expected)
{
    // The checks go from the shell's status, to the number of steps reached, to the last step's
    // comparison.
    if (watch.run.status != 0)
        return testing::AssertionFailure() << "the shell ended with " << watch.run.status << ": " << watch.run.output;
    if (watch.steps.size() != steps)
        return testing::AssertionFailure() << "only " << watch.steps.size() << " of " << steps
                                           << " steps were reached: " << watch.run.output;
    const ScreenComparison& shown = watch.steps.back();
    if (shown.seen == 0) return testing::AssertionFailure() << "no screen was taken: " << watch.run.output;
    if (!shown.fits) return testing::AssertionFailure() << "a screenshot is smaller than the window placed on it";
    if (shown.differing != 0)
        return testing::AssertionFailure() << shown.differing << " of "
                                           << int64_t{expected.GetWidth()} * expected.GetHeight()
                                           << " pixels differ in the closest of " << shown.seen << " screens";
    return testing::AssertionSuccess();
}

}  // namespace testkit
