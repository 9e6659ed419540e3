// The container host: its command line, the control made from the registry
// by its ProgID, a real panorama loaded progressively over HTTP from a
// server on 127.0.0.1 and drawn exactly as the view engine renders it, and
// the host program on a virtual display showing what the headless host
// shows.
#include "viewer/lumivex/tests/lumivex_ctrl_support.h"

#include "platform/win/services/registry_file.h"
#include "testkit/local_http_server.h"
#include "viewer/engine/tests/engine_test_support.h"
#include "viewer/lumivex/host/lumivex_host.h"
#include "viewer/lumivex/panorama_loader.h"
#include "testkit/testkit.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

namespace {

using enginetest::ImagePtr;

class LumivexHostTest : public LumivexCtrlTest {
protected:
    void TearDown() override
    {
        if (m_hostWnd) {
            if (auto* c = dynamic_cast<CLumivexCtrl*>(m_hostWnd->Control())) c->worker->Stop();
            m_hostWnd.reset();
        }
        LumivexCtrlTest::TearDown();
    }

    std::string RealPanorama()
    {
        const std::string source = testkit::TestData("pannellum/examplepano.jpg").string();
        return ctrltest::WithDescriptor(source, m_dir.file("pano.jpg"), 4096, 0, 0);
    }

    std::unique_ptr<CLumivexHostWnd> m_hostWnd;
};

TEST_F(LumivexHostTest, CommandLineTable)
{
    const struct {
        std::vector<std::string> args;
        bool ok;
        std::string file;
        int speed, mode, w, h;
    } rows[] = {
        {{"a.jpg"}, true, "a.jpg", 0, 0, 600, 400},
        {{"-s", "5", "-m", "p", "http://127.0.0.1:8/x.jpg"}, true, "http://127.0.0.1:8/x.jpg", 5, 1, 600, 400},
        {{"-w", "320", "-h", "240", "-s", "-7", "b.JPG"}, true, "b.JPG", -7, 0, 320, 240},
        {{}, false, "", 0, 0, 600, 400},
        {{"-s"}, false, "", 0, 0, 600, 400},
        {{"-s", "fast", "a.jpg"}, false, "", 0, 0, 600, 400},
        {{"-m", "x", "a.jpg"}, false, "", 0, 0, 600, 400},
        {{"-s", "40000", "a.jpg"}, false, "", 0, 0, 600, 400},
        {{"a.jpg", "b.jpg"}, false, "a.jpg", 0, 0, 600, 400},
    };
    for (const auto& r : rows) {
        LumivexHostOptions o;
        std::string error;
        EXPECT_EQ(ParseLumivexHostArgs(r.args, o, error), r.ok) << error;
        EXPECT_EQ(error.empty(), r.ok);
        if (!r.ok) continue;
        EXPECT_EQ(o.fileName, r.file);
        EXPECT_EQ(o.speed, r.speed);
        EXPECT_EQ(o.viewMode, r.mode);
        EXPECT_EQ(o.width, r.w);
        EXPECT_EQ(o.height, r.h);
    }
}

TEST_F(LumivexHostTest, TheHostRegistersAndCreatesTheControlByItsProgId)
{
    EXPECT_TRUE(win::RegistryFile::Entries("LUMIVEX.").empty());
    LumivexHostOptions o;
    o.fileName = ctrltest::MakeJpeg(m_dir, "plain.jpg", 320, 200);
    o.speed = 3;
    o.width = 400;
    o.height = 300;
    m_hostWnd = std::make_unique<CLumivexHostWnd>();
    ASSERT_TRUE(m_hostWnd->Open(o));
    EXPECT_FALSE(win::RegistryFile::Entries("LUMIVEX.LumivexCtrl.1").empty());
    auto* c = dynamic_cast<CLumivexCtrl*>(m_hostWnd->Control());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->fileName, o.fileName);
    EXPECT_EQ(c->speed, 3);
    win::PaintAll();
    EXPECT_TRUE(c->loaded);
    EXPECT_TRUE(c->timerRunning);
    // The control follows the host's size.
    m_hostWnd->MoveWindow(0, 0, 700, 500);
    CRect host, ctrl;
    m_hostWnd->GetClientRect(&host);
    c->GetClientRect(&ctrl);
    EXPECT_EQ(ctrl.Width(), host.Width());
    EXPECT_EQ(ctrl.Height(), host.Height());
    EXPECT_EQ(c->windowW, host.Width());
}

TEST_F(LumivexHostTest, AProgressivePanoramaOverHttpEndsAsTheViewEngineFrame)
{
    SKIP_WITHOUT_TESTDATA();
    win::Clock::UseManual(false);
    const std::string pano = RealPanorama();
    const ctrltest::Bytes bytes = ctrltest::ReadBytes(pano);
    ASSERT_GT(bytes.size(), 100000u);
    testhttp::LocalServer server([&](const testhttp::Request&) {
        testhttp::Reply r;
        r.body.assign(bytes.begin(), bytes.end());
        r.framing = testhttp::Reply::kChunked;
        r.pieceSize = 64 * 1024;
        r.pauseMs = 2;
        return r;
    });
    ASSERT_TRUE(server.Ok());
    LumivexHostOptions o;
    o.fileName = server.Url("/pano.jpg");
    o.viewMode = 1;
    o.width = 640;
    o.height = 400;
    m_hostWnd = std::make_unique<CLumivexHostWnd>();
    ASSERT_TRUE(m_hostWnd->Open(o));
    auto* c = dynamic_cast<CLumivexCtrl*>(m_hostWnd->Control());
    ASSERT_NE(c, nullptr);
    win::PaintAll();
    // The worker's messages come in while it decodes (or wait in the queue
    // when it was quicker); the bar shows between them.
    bool barSeen = false;
    auto watch = [&] {
        barSeen = barSeen || c->progress > 0;
        return false;
    };
    // The load runs on its own thread; its worker reports from its end on.
    for (int i = 0; i < 15000 && c->LoadPending(); ++i) win::PumpUntil(watch, 20);
    ASSERT_TRUE(c->loaded);
    ASSERT_NE(c->worldMap, nullptr);
    for (int i = 0; i < 15000 && c->worker->Running(); ++i) win::PumpUntil(watch, 20);
    ASSERT_FALSE(c->worker->Running());
    win::PumpUntil(watch, 200);
    win::PumpPendingMessages();
    win::PaintAll();
    EXPECT_TRUE(barSeen);
    EXPECT_EQ(c->progress, 0);
    EXPECT_EQ(server.Requests().size(), 1u);

    // The reference: the same file decoded from disk and rendered by the view
    // engine at the same angles, field of view and size.
    Image* image = nullptr;
    WorldMapBase* raw = nullptr;
    DecodeWorker worker;
    ASSERT_EQ(LoadPanorama(pano, &image, &raw, true, nullptr, nullptr, &worker), kLoadPanorama);
    worker.Wait();
    enginetest::MapPtr map(raw);
    if (image) ReleaseImage(image);
    ImagePtr expected(new Image());
    ASSERT_EQ(expected->BmpInit(c->srcW, c->srcH, 3), 0);
    CViewParams params;
    int x0, y0, x1, y1, w, h;
    map->GetDataArea(x0, y0, x1, y1, w, h);
    params.SetLimitsFromMap(x0, x1, y0, y1 - 1, map->GetWidth());
    params.SetFov(c->fov, static_cast<float>(c->srcH) / c->srcW);
    CViewFaceList faces;
    ASSERT_TRUE(faces.Init(map.get(), c->zoom, expected.get()));
    faces.Render(&params, c->fov, params.GetRoll(), true, false, true);

    const ImagePtr shot(win::CaptureWindow(c->m_hWnd));  // B, G, R
    ASSERT_TRUE(shot);
    long differing = 0;
    for (int y = 0; y < c->srcH; ++y) {
        const uint8_t* a = shot->GetData() + static_cast<size_t>(y + c->destY) * shot->GetRowByte() + 3 * c->destX;
        const uint8_t* b = expected->GetData() + static_cast<size_t>(y) * expected->GetRowByte();
        for (int x = 0; x < 3 * c->srcW; ++x) differing += a[x] != b[x];
    }
    EXPECT_EQ(differing, 0);
}

TEST_F(LumivexHostTest, WithoutADisplayTheProgramGivesTheXvfbHint)
{
    const auto run = testkit::Run("env -u DISPLAY '" LUMIVEX_HOST_PROGRAM "' '" + m_dir.file("x.jpg") + "' 2>&1");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("xvfb-run"), std::string::npos) << run.output;
    EXPECT_EQ(std::count(run.output.begin(), run.output.end(), '\n'), 1) << run.output;
    const auto usage = testkit::Run("'" LUMIVEX_HOST_PROGRAM "' 2>&1");
    EXPECT_EQ(usage.status, 1);
}

TEST_F(LumivexHostTest, OnXvfbTheHostShowsWhatTheHeadlessHostShows)
{
    ASSERT_TRUE(testkit::RequireTool("Xvfb"));
    ASSERT_TRUE(testkit::RequireTool("import"));
    ASSERT_TRUE(testkit::RequireTool("xwininfo"));
    const std::string pano = ctrltest::MakeJpeg(m_dir, "shown.jpg", 1024, 513, 1024, 0, 0);
    LumivexHostOptions o;
    o.fileName = pano;
    o.viewMode = 1;
    o.width = 500;
    o.height = 340;
    m_hostWnd = std::make_unique<CLumivexHostWnd>();
    ASSERT_TRUE(m_hostWnd->Open(o));
    win::PaintAll();
    auto* c = dynamic_cast<CLumivexCtrl*>(m_hostWnd->Control());
    ASSERT_TRUE(c && c->loaded);
    const ImagePtr headless(win::CaptureWindow(m_hostWnd->m_hWnd));  // B, G, R
    ASSERT_TRUE(headless);
    POINT origin{0, 0};
    m_hostWnd->ClientToScreen(&origin);

    // The screen watched until it shows what the headless window does.
    const std::string shots = m_dir.file("shots");
    std::filesystem::create_directories(shots);
    const std::string start = testkit::StartProgramUntilItsWindow(
        "'" LUMIVEX_HOST_PROGRAM "' -m p -w 500 -h 340 '" + pano + "'", "shown.jpg", m_dir.file("config"),
        m_dir.file("data"));
    const testkit::ScreenWatch watch = testkit::WatchScreen(
        "1280x1024x24", {{start, headless.get(), origin.x, origin.y}}, testkit::EndStartedProgram(), shots);
    EXPECT_TRUE(testkit::ShowedExactly(watch, 1, *headless));
}

}  // namespace

namespace {

// Where the entropy-coded data of each scan of a JPEG file begins (just
// after its SOS segment), in file order.
std::vector<size_t> ScanDataStarts(const ctrltest::Bytes& jpeg)
{
    std::vector<size_t> starts;
    size_t i = 2;
    while (i + 4 <= jpeg.size()) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] == 0xFF) {
            ++i;  // fill bytes before a marker
            continue;
        }
        const uint8_t marker = jpeg[i + 1];
        if (marker == 0xD9) break;
        const size_t next = i + 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
        if (marker != 0xDA) {
            i = next;
            continue;
        }
        starts.push_back(next);
        // The coded data ends at the first marker other than a stuffed zero
        // or a restart.
        for (i = next; i + 1 < jpeg.size(); ++i)
            if (jpeg[i] == 0xFF && jpeg[i + 1] != 0 && (jpeg[i + 1] < 0xD0 || jpeg[i + 1] > 0xD7)) break;
    }
    return starts;
}

// What the held stream below saw, for the test to wait on and ask.
struct DecodeHold {
    std::mutex lock;
    std::condition_variable changed;
    bool workerHeld = false;   // the worker came to the held bytes
    bool released = false;     // and went on (no second hold)
    bool stopSeen = false;     // its job was cancelled while it waited
    bool streamGone = false;   // the job, and with it the stream, is gone
    // Called on the worker's thread when it sees the cancel, before it goes
    // on (the control is inside its stopping call then).
    std::function<void()> onStop;

    bool WaitForWorker()
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(60), [&] { return workerHeld; });
    }
};

// A load's bytes (all taken from the real stream at once, on the loader's
// thread), held back from the decoding worker: the loader reads freely, the
// worker up to `holdAt` bytes; there it waits until its job is cancelled
// and then gets the whole rest in one block, as a download that arrives
// just then would bring it.
class HeldStream final : public JpegByteStream {
public:
    HeldStream(std::unique_ptr<JpegByteStream> source, const PanoramaJob& job, std::shared_ptr<DecodeHold> hold,
               size_t holdAt)
        : m_job(job), m_hold(std::move(hold)), m_holdAt(holdAt), m_loader(std::this_thread::get_id())
    {
        while (source->Refill() && source->Available() > 0) {
            m_bytes.insert(m_bytes.end(), source->Cursor(), source->Cursor() + source->Available());
            source->Consume(source->Available());
        }
        Init(m_bytes.size());
    }
    ~HeldStream() override
    {
        std::lock_guard<std::mutex> guard(m_hold->lock);
        m_hold->streamGone = true;
        m_hold->changed.notify_all();
    }

    bool Refill() override
    {
        size_t end = std::min(m_bytes.size(), m_next + kBlock);
        if (std::this_thread::get_id() != m_loader) {
            if (m_next >= m_holdAt) {
                WaitForTheStop();
                end = m_bytes.size();
            } else {
                end = std::min(end, m_holdAt);
            }
        }
        std::copy(m_bytes.begin() + static_cast<std::ptrdiff_t>(m_next),
                  m_bytes.begin() + static_cast<std::ptrdiff_t>(end), Buffer());
        Placed(end - m_next);
        m_next = end;
        return true;
    }

private:
    static constexpr size_t kBlock = 1024;

    // Held until the job is cancelled (a flag the worker reads at its next
    // step: looked at every millisecond); after a minute without, the worker
    // goes on, so that a control that never stops it fails the test instead
    // of hanging it.
    void WaitForTheStop()
    {
        std::unique_lock<std::mutex> guard(m_hold->lock);
        if (m_hold->released) return;
        m_hold->released = true;
        m_hold->workerHeld = true;
        m_hold->changed.notify_all();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!m_job.IsCancelled() && std::chrono::steady_clock::now() < giveUp)
            m_hold->changed.wait_for(guard, std::chrono::milliseconds(1));
        if (!m_job.IsCancelled()) return;
        m_hold->stopSeen = true;
        if (m_hold->onStop) m_hold->onStop();
    }

    const PanoramaJob& m_job;
    std::shared_ptr<DecodeHold> m_hold;
    size_t m_holdAt;
    std::thread::id m_loader;
    std::vector<uint8_t> m_bytes;
    size_t m_next = 0;
};

// The first load while it lives reads through a HeldStream; later ones read
// as they would.
class HoldDecodes {
public:
    HoldDecodes(std::shared_ptr<DecodeHold> hold, size_t holdAt)
    {
        auto first = std::make_shared<bool>(true);
        SetPanoramaStreamWrapForTest([hold, holdAt, first](std::unique_ptr<JpegByteStream> stream,
                                                           const PanoramaJob& job) -> std::unique_ptr<JpegByteStream> {
            if (!std::exchange(*first, false)) return stream;
            return std::make_unique<HeldStream>(std::move(stream), job, hold, holdAt);
        });
    }
    ~HoldDecodes() { SetPanoramaStreamWrapForTest(nullptr); }
    HoldDecodes(const HoldDecodes&) = delete;
    HoldDecodes& operator=(const HoldDecodes&) = delete;
};

// The decoding worker writes into the map until it is stopped: when a new
// FileName comes or the control goes, the worker is stopped before the map
// goes (run under ASan too). The worker is held halfway through a scan
// that completes a pass; let go by the stop, it decodes the rest of that
// scan and writes the pass into the map before it ends.
TEST_F(LumivexHostTest, ANewFileNameOrTheControlsEndStopsTheRunningDecode)
{
    SKIP_WITHOUT_TESTDATA();
    win::Clock::UseManual(false);
    const std::string panorama = RealPanorama();
    const ctrltest::Bytes bytes = ctrltest::ReadBytes(panorama);
    // The standard progressive script: the DC of all three components (the
    // loader's first scan), then the first AC bands one component at a time;
    // the fourth scan completes the worker's first pass.
    const std::vector<size_t> scans = ScanDataStarts(bytes);
    ASSERT_GE(scans.size(), 5u);
    const size_t holdAt = (scans[3] + scans[4]) / 2;
    testhttp::LocalServer server([&](const testhttp::Request&) {
        testhttp::Reply r;
        r.body.assign(bytes.begin(), bytes.end());
        return r;
    });
    ASSERT_TRUE(server.Ok());
    const std::string plain = ctrltest::MakeJpeg(m_dir, "plain.jpg", 320, 200);
    // What ends the running decode: a plain picture or another panorama
    // in its place, or the control's end.
    enum class End { kPlainPicture, kPanorama, kControlGone };
    for (End end : {End::kPlainPicture, End::kPanorama, End::kControlGone}) {
        SCOPED_TRACE(end == End::kPlainPicture ? "replaced by a picture"
                     : end == End::kPanorama   ? "replaced by a panorama"
                                               : "destroyed");
        auto hold = std::make_shared<DecodeHold>();
        HoldDecodes holding(hold, holdAt);
        CLumivexCtrl& c = Make(400, 300);
        c.SetProperty("FileName", server.Url("/pano.jpg"));
        ASSERT_TRUE(FinishLoad(c));
        ASSERT_TRUE(c.loaded);
        ASSERT_NE(c.worldMap, nullptr);
        ASSERT_TRUE(hold->WaitForWorker()) << "the worker never came to the held bytes";
        // Which map the control holds when the worker is told to stop.
        WorldMapBase* const decoding = c.worldMap;
        WorldMapBase* atStop = nullptr;
        {
            std::lock_guard<std::mutex> guard(hold->lock);
            hold->onStop = [&] { atStop = c.worldMap; };
        }
        if (end == End::kPlainPicture) {
            c.SetProperty("FileName", plain);
            EXPECT_EQ(c.worldMap, nullptr);
            EXPECT_TRUE(c.plainImage);
            EXPECT_FALSE(c.worker->Running());
        } else if (end == End::kPanorama) {
            // Read from the file, not held: the old map goes, the new one
            // is shown.
            c.SetProperty("FileName", panorama);
            EXPECT_NE(c.worldMap, nullptr);
            EXPECT_NE(c.worldMap, decoding);
            EXPECT_FALSE(c.plainImage);
        } else {
            m_ctrl.reset();
        }
        {
            std::lock_guard<std::mutex> guard(hold->lock);
            EXPECT_TRUE(hold->stopSeen) << "the worker was not stopped";
            EXPECT_EQ(atStop, decoding) << "the map went before the worker writing into it was stopped";
            EXPECT_TRUE(hold->streamGone) << "the worker still runs";
            hold->onStop = nullptr;
        }
        win::PumpPendingMessages();  // late messages of the stopped decode
        m_ctrl.reset();
        m_host.DestroyWindow();
    }
}

}  // namespace
