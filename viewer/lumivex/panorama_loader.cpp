/*
 * Opens a panorama from a local file or an HTTP address, puts its bytes in a stream owned by a
 * reference-counted job, and passes that job to DecodePanorama. DecodePanorama reads the JPEG
 * header, uses the comment record to choose between a world map and a plain image, checks and
 * allocates the pixels, and decodes the first pass. A progressive file then goes to a worker
 * thread that refines the pixels scan by scan. The loader, the thread and an optional DecodeWorker
 * handle each hold their own job reference, and the last Release deletes the job. The download
 * limit and the test stream wrap are process-wide settings that every load reads.
 */
#include "viewer/lumivex/panorama_loader.h"

#include "core/file_records.h"
#include "core/logger.h"
#include "core/regular_file.h"
#include "imaging/image.h"
#include "jpeg/jpeg_decoder.h"
#include "platform/win/window/win_thread.h"
#include "platform/win/window/wnd.h"
#include "platform/wininet/wininet.h"
#include "viewer/engine/panorama_reader.h"
#include "viewer/lumivex/streaming_jpeg.h"
#include "worldmap/world_map_base.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// The number of bytes each stream buffers per refill, for both file and HTTP input.
constexpr size_t kStreamBufferSize = 1024;
// How much lower than the user-interface thread the worker runs (nice steps).
constexpr int kWorkerNiceIncrement = 5;

// Read at the start of each HTTP load; it is atomic because tests may change it while loads run on
// other threads.
constexpr int64_t kDefaultDownloadLimit = static_cast<int64_t>(JpegDecoder::kMaxFramePixels) * 3;
std::atomic<int64_t> g_downloadLimit{kDefaultDownloadLimit};

std::mutex g_streamWrapLock;
PanoramaStreamWrap g_streamWrap;  // empty but in tests

// The job's stream as the test seam hands it back; untouched without one.
void WrapStreamForTest(PanoramaJob* job)
{
    PanoramaStreamWrap wrap;
    {
        std::lock_guard<std::mutex> guard(g_streamWrapLock);
        // The wrap is copied under the lock and called outside it, so a wrap that holds a decode
        // never blocks SetPanoramaStreamWrapForTest.
        wrap = g_streamWrap;
    }
    if (wrap) job->stream = wrap(std::move(job->stream), *job);
}

// A complete scan codes every 8 x 8 block of each of its components with one
// bit at least, and a block of a component covers at most 32 x 32 pixels of
// the frame (sampling factors 1 to 4): no JPEG brings more than 8192 pixels
// per byte. An input shorter than that for its frame is refused before the
// frame's pixels are allocated.
constexpr int64_t kMostPixelsPerByte = 8192;

void ClearOutputs(Image** image, WorldMapBase** map)
{
    // Each output is optional, and null pointers are skipped.
    if (image) *image = nullptr;
    if (map) *map = nullptr;
}

// The four descriptor values of the comment record, when it is one the map
// can use.
bool ReadDescriptor(const FileExtraData* record, WMapRecord* out)
{
    // With no comment record there is no descriptor, so the frame is read as a plain image.
    if (!record) return false;
    return WMapRecord::Parse(record->bytes, record->length, out);
}

// Declared ahead because its definition follows DecodePanorama, in the later unnamed namespace.
bool StartWorker(PanoramaJob* job, Image* image, DecodeWorker* worker);

bool InputCanHoldFrame(PanoramaJob* job, const Image* image)
{
    const int64_t pixels = int64_t{image->GetWidth()} * image->GetHeight();
    // Rounded up. For example, a 16384 x 8192 frame has 134,217,728 pixels and needs at least
    // 16,384 bytes of input.
    const int64_t needed = (pixels + kMostPixelsPerByte - 1) / kMostPixelsPerByte;
    if (job->stream->Holds(needed)) return true;
    Logger::log("ERROR DecodePanorama %d x %d pixels cannot come from an input of fewer than %lld bytes", 1,
                image->GetWidth(), image->GetHeight(), static_cast<long long>(needed));
    return false;
}

// The body length the answer announces, checked before anything is read;
// false when it passes the limit or does not even fit the 16-byte buffer.
bool AnnouncedLengthWithin(const CHttpFile& request, int64_t limit, const std::string& address)
{
    char length[16] = {};
    DWORD lengthSize = sizeof length;
    // A successful query is parsed as decimal and compared with the limit. A failed query that
    // leaves the size at 16 bytes or less means no Content-Length header was sent. A larger size
    // means a length too long for the buffer, and it is refused like one over the limit.
    if (request.QueryInfo(HTTP_QUERY_CONTENT_LENGTH, length, &lengthSize)) {
        if (std::strtoll(length, nullptr, 10) <= limit) return true;
    } else if (lengthSize <= sizeof length) {
        return true;  // none announced
    }
    Logger::log("ERROR LoadPanoramaHttp %s announces a body of more than %lld bytes", 1, address.c_str(),
                static_cast<long long>(limit));
    return false;
}

}  // namespace

void SetPanoramaDownloadLimit(int64_t bytes)
{
    // Zero or a negative value restores the default, so SetPanoramaDownloadLimit(0) gives
    // kMaxFramePixels x 3 again.
    g_downloadLimit = bytes > 0 ? bytes : kDefaultDownloadLimit;
}

int64_t PanoramaDownloadLimit()
{
    return g_downloadLimit.load();
}

void SetPanoramaStreamWrapForTest(PanoramaStreamWrap wrap)
{
    std::lock_guard<std::mutex> guard(g_streamWrapLock);
    g_streamWrap = std::move(wrap);
}

// ---------------------------------------------------------------------------
// Job.

PanoramaJob::PanoramaJob(DecodeProgressProc callback_, void* context_) : callback(callback_), context(context_) {}

PanoramaJob::~PanoramaJob()
{
    // The decoder goes first because its byte source reads through the job's stream. The HTTP
    // handles then go from request to session, and the file is closed only after the stream over
    // it is gone.
    CleanupJpegJob(this);
    ReleaseImage(image);
    request.reset();
    connection.reset();
    session.reset();
    stream.reset();
    if (file) std::fclose(file);
}

void PanoramaJob::Release()
{
    // acq_rel ordering lets the thread that drops the last reference see every write the other
    // holders made before their own release.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

// ---------------------------------------------------------------------------
// Worker handle.

void DecodeWorker::Adopt(PanoramaJob* job, CWinThread* thread)
{
    // A handle holds one worker at a time, so the previous worker is cancelled and joined before
    // the new job and thread replace it.
    Stop();
    m_job = job;
    m_thread = thread;
}

void DecodeWorker::Stop()
{
    if (m_job) m_job->Cancel();
    Wait();
}

void DecodeWorker::Wait()
{
    if (m_thread) {
        // Joining first makes sure the worker has dropped its own job reference, so the handle's
        // Release below is the one that can delete the job, on the owner's thread.
        m_thread->Wait();
        delete m_thread;
        m_thread = nullptr;
    }
    if (m_job) {
        m_job->Release();
        m_job = nullptr;
    }
}

bool DecodeWorker::Running() const
{
    return m_thread && !m_thread->IsFinished();
}

std::unique_lock<std::mutex> DecodeWorker::LockPixels() const
{
    // The lock owns no mutex, so a caller can hold it and release it without effect.
    if (!m_job) return {};
    return std::unique_lock<std::mutex>(m_job->pixels);
}

// ---------------------------------------------------------------------------
// Loading.

bool IsPanoramaAddress(const std::string& path)
{
    return path.compare(0, 7, "http://") == 0 || path.compare(0, 7, "HTTP://") == 0;
}

int LoadPanorama(const std::string& path, Image** image, WorldMapBase** map, bool readPanorama,
                 DecodeProgressProc callback, void* context, DecodeWorker* worker,
                 std::shared_ptr<const std::atomic<bool>> stop, long* httpStatus)
{
    ClearOutputs(image, map);
    // Stays 0 for file loads and for HTTP loads that get no answer.
    if (httpStatus) *httpStatus = 0;
    if (IsPanoramaAddress(path))
        return LoadPanoramaHttp(path, image, map, readPanorama, callback, context, worker, std::move(stop),
                                httpStatus);
    int error = 0;
    FILE* file = OpenRegularFileStream(path.c_str(), &error);
    if (!file) {
        Logger::log("ERROR LoadPanorama cannot open %s: %s", 1, path.c_str(), RegularFileErrorText(error).c_str());
        return kLoadCannotOpen;
    }
    unsigned char magic[2] = {};
    const size_t got = std::fread(magic, 1, 2, file);
    // Rewound so that the decoder reads the start-of-image marker itself.
    std::fseek(file, 0, SEEK_SET);
    // FF D8 is the JPEG start-of-image marker. A file shorter than two bytes is refused as well.
    if (got != 2 || magic[0] != 0xFF || magic[1] != 0xD8) {
        std::fclose(file);
        Logger::log("ERROR LoadPanorama %s is not a JPEG file", 1, path.c_str());
        return kLoadNotJpeg;
    }
    auto* job = new (std::nothrow) PanoramaJob(callback, context);
    auto* stream = new (std::nothrow) FileByteStream(file);
    if (!job || !stream || !stream->Init(kStreamBufferSize)) {
        delete stream;
        if (job) job->Release();
        std::fclose(file);
        Logger::log("ERROR LoadPanorama cannot allocate the load of %s", 1, path.c_str());
        return kLoadUndecodable;
    }
    // From here on the job owns the file and closes it in its destructor.
    job->file = file;
    job->stop = std::move(stop);
    job->stream.reset(stream);
    const int result = DecodePanorama(job, image, map, readPanorama, worker);
    // Drops the loader's reference. A started worker and its handle keep the job alive through
    // their own references.
    job->Release();
    return result;
}

int LoadPanoramaHttp(const std::string& address, Image** image, WorldMapBase** map, bool readPanorama,
                     DecodeProgressProc callback, void* context, DecodeWorker* worker,
                     std::shared_ptr<const std::atomic<bool>> stop, long* httpStatus)
{
    ClearOutputs(image, map);
    if (httpStatus) *httpStatus = 0;
    DWORD service = 0;
    std::string server, object;
    INTERNET_PORT port = 0;
    if (!AfxParseURL(address, service, server, object, port) || service != AFX_INET_SERVICE_HTTP) {
        Logger::log("ERROR LoadPanoramaHttp %s is not an HTTP address", 1, address.c_str());
        return kLoadCannotOpen;
    }
    auto* job = new (std::nothrow) PanoramaJob(callback, context);
    if (!job) return kLoadCannotOpen;
    job->stop = std::move(stop);
    job->session.reset(new (std::nothrow) CInternetSession("Lumivex", 1, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    // Each handle is made only if the one it hangs off exists. A failure at any step therefore
    // leaves the request empty, and the single check below covers all three.
    if (job->session) job->connection.reset(job->session->GetHttpConnection(server, port));
    if (job->connection)
        job->request.reset(job->connection->OpenRequest("GET", object, nullptr, 1, nullptr, nullptr,
                                                        INTERNET_FLAG_EXISTING_CONNECT | INTERNET_FLAG_NO_AUTO_REDIRECT));
    if (!job->request) {
        job->Release();
        return kLoadCannotOpen;
    }
    CHttpFile& request = *job->request;
    // The request owns no more than the job does: the job outlives it.
    request.SetCancelCheck([job] { return job->IsCancelled(); });
    request.AddRequestHeaders("Accept: image/jpeg\r\nUser-Agent: Quorvane\r\n", HTTP_ADDREQ_FLAG_ADD_IF_NEW);
    DWORD status = 0;
    if (!request.SendRequest() || !request.QueryInfoStatusCode(status)) {
        job->Release();
        return kLoadCannotOpen;
    }
    // On 401 the user is asked for credentials, and only a retry answer resends the request, once.
    // If the resent request is denied again, the 401 reaches the error check below and gives
    // kLoadHttpError.
    if (status == HTTP_STATUS_DENIED) {
        const DWORD answer = InternetErrorDlg(nullptr, &request, ERROR_INTERNET_INCORRECT_PASSWORD,
                                              FLAGS_ERROR_UI_FLAGS_GENERATE_DATA | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS,
                                              nullptr);
        if (answer != ERROR_INTERNET_FORCE_RETRY || !request.SendRequest() || !request.QueryInfoStatusCode(status)) {
            Logger::log("ERROR LoadPanoramaHttp %s needs a password", 1, address.c_str());
            job->Release();
            return kLoadCannotOpen;
        }
    }
    // Set after any retry, so the caller sees the status of the final answer.
    if (httpStatus) *httpStatus = static_cast<long>(status);
    // An error page is no panorama, whatever its body holds.
    if (status >= 400) {
        Logger::log("ERROR LoadPanoramaHttp %s answered %lu", 1, address.c_str(), static_cast<unsigned long>(status));
        job->Release();
        return kLoadHttpError;
    }
    // Read once, so the announced-length check and the stream's own cap use the same value even if
    // a test changes it in the meantime.
    const int64_t limit = PanoramaDownloadLimit();
    if (!AnnouncedLengthWithin(request, limit, address)) {
        job->Release();
        return kLoadCannotOpen;
    }
    auto* stream = new (std::nothrow) HttpByteStream(&request, limit);
    if (!stream || !stream->Init(kStreamBufferSize)) {
        delete stream;
        job->Release();
        return kLoadCannotOpen;
    }
    job->stream.reset(stream);
    const int result = DecodePanorama(job, image, map, readPanorama, worker);
    job->Release();
    return result;
}

int DecodePanorama(PanoramaJob* job, Image** imageOut, WorldMapBase** mapOut, bool readPanorama, DecodeWorker* worker)
{
    ClearOutputs(imageOut, mapOut);
    if (!job) return kLoadUndecodable;
    // Done before the header is read, so a test wrap sees every byte.
    WrapStreamForTest(job);
    auto* image = new (std::nothrow) Image();  // one reference, the loader's
    if (!image) return kLoadUndecodable;
    if (ReadJpegHeader(image, job) != 0) {
        ReleaseImage(image);
        return kLoadUndecodable;
    }
    WMapRecord record;
    bool panorama = ReadDescriptor(GetCommentRecord(job), &record);
    if (panorama && !viewengine::IsUsableDescriptor(record)) {
        Logger::log("ERROR DecodePanorama descriptor W=%d column=%d row=%d type=%d unusable, read as a plain image", 1,
                    record.equatorWidth, record.column, record.row, record.mapType);
        panorama = false;
    }
    // The caller only wants to know the kind. The decoder state is dropped, and no pixels are
    // allocated.
    if (panorama && !readPanorama) {
        ReleaseImage(image);
        CleanupJpegJob(job);
        return kLoadPanorama;
    }
    // Both kinds below allocate the frame's pixels, unless a plain image
    // is not asked for.
    if ((panorama || imageOut) && !InputCanHoldFrame(job, image)) {
        ReleaseImage(image);
        CleanupJpegJob(job);
        return kLoadUndecodable;
    }
    if (panorama) {
        image->SetDataLayoutType(0);
        if (image->Init() != 0 || !image->GetData()) {
            Logger::log("ERROR DecodePanorama cannot allocate %d x %d pixels", 1, image->GetWidth(), image->GetHeight());
            ReleaseImage(image);
            CleanupJpegJob(job);
            return kLoadUndecodable;
        }
        WorldMapBase* map = nullptr;
        if (mapOut) {
            // The map takes the buffer over before the decode fills it: the
            // pixels written later appear in the map.
            map = new (std::nothrow) WorldMapBase();
            if (!map || !map->TransferFromImage(image, record.equatorWidth, record.column, record.row, record.mapType)) {
                Logger::log("ERROR DecodePanorama no world map of W=%d, read as a plain image", 1, record.equatorWidth);
                if (map) map->Release();
                map = nullptr;
                // The buffer is freed and the load falls through to the plain-image path below,
                // where BmpInit allocates it again.
                image->FreeData();
                panorama = false;
            }
        }
        if (panorama) {
            // StartJpegDecode cleans up the job on its own failure paths, so only the map and
            // image are released here. kStartCutShort counts as success and shows the part that
            // was decoded.
            if (StartJpegDecode(image, job) == kStartFailed) {
                if (map) map->Release();
                ReleaseImage(image);
                return kLoadUndecodable;
            }
            if (mapOut) *mapOut = map;
            // After a cut-short start the decoder state is already gone, so this is false and no
            // worker starts.
            if (HasMoreScans(job)) {
                StartWorker(job, image, worker);  // takes over the loader's image reference
                return kLoadPanorama;
            }
            CleanupJpegJob(job);
            if (imageOut)
                *imageOut = image;
            else
                ReleaseImage(image);
            return kLoadPanorama;
        }
    }
    // A plain image.
    if (!imageOut) {
        // No plain image was asked for, so the kind is reported and nothing is decoded.
        ReleaseImage(image);
        CleanupJpegJob(job);
        return kLoadPlainImage;
    }
    if (image->BmpInit() != 0 || !image->GetData()) {
        Logger::log("ERROR DecodePanorama cannot allocate %d x %d pixels", 1, image->GetWidth(), image->GetHeight());
        ReleaseImage(image);
        CleanupJpegJob(job);
        return kLoadUndecodable;
    }
    if (StartJpegDecode(image, job) == kStartFailed) {
        ReleaseImage(image);
        return kLoadUndecodable;
    }
    *imageOut = image;
    if (HasMoreScans(job)) {
        // The image now has two references: one returned through imageOut, and one the job holds
        // for the worker.
        RefAdd(image);  // the worker's own reference
        StartWorker(job, image, worker);
    } else {
        CleanupJpegJob(job);
    }
    return kLoadPlainImage;
}

namespace {

// Hands `image` (one reference) to the job and starts the worker, which
// holds a further reference to the job. Without a thread the decode stops
// at its first pass.
bool StartWorker(PanoramaJob* job, Image* image, DecodeWorker* worker)
{
    // Releases any image the job held before and takes over this one.
    ReleaseImage(job->image);
    job->image = image;
    // The thread's reference, which is released at the end of DecodeThreadProc.
    job->AddRef();
    // Created suspended so the handle adopts the thread before it can run and finish.
    CWinThread* thread = AfxBeginThread(&DecodeThreadProc, job, THREAD_PRIORITY_BELOW_NORMAL, 0, CREATE_SUSPENDED);
    if (!thread) {
        Logger::log("ERROR DecodePanorama the decoding worker cannot start", 1);
        // Gives back the thread's reference and drops the decoder, so the first pass remains the
        // final picture. The image stays with the job until the job is deleted.
        CleanupJpegJob(job);
        job->Release();
        return false;
    }
    if (worker) {
        // Set to not auto-delete because DecodeWorker::Wait joins and deletes the thread. Without
        // a handle, the thread's auto-delete setting is left as it was.
        thread->m_bAutoDelete = FALSE;
        // The handle's own reference, separate from the thread's.
        job->AddRef();
        worker->Adopt(job, thread);
    }
    thread->ResumeThread();
    return true;
}

void LowerOwnPriority()
{
    const pid_t thread = static_cast<pid_t>(syscall(SYS_gettid));
    // errno is cleared because getpriority can return -1 as a real nice value, so only a call that
    // sets errno counts as failure. For example, a thread at nice 0 moves to 5.
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(thread), current + kWorkerNiceIncrement);
}

}  // namespace

unsigned int DecodeThreadProc(void* param)
{
    auto* job = static_cast<PanoramaJob*>(param);
    if (!job) return 0;
    LowerOwnPriority();
    for (;;) {
        // Each result of 0 is one finished pass, reported with value 0 so the window can show the
        // refined pixels. Any nonzero result ends the loop.
        const int result = DecodeScans(job->image, job, true, job->callback, job->context);
        if (result != 0) break;
        if (job->callback) job->callback(job->context, 0, 0);
    }
    // Value 100 is sent however the loop ended.
    if (job->callback) job->callback(job->context, 0, 100);
    job->Release();
    return 0;
}

void PostDecodeProgress(void* context, int zero, int value)
{
    auto* window = static_cast<CWnd*>(context);
    // A null context posts nothing.
    if (!window) return;
    ::PostMessage(window->GetSafeHwnd(), kDecodeProgressMessage, static_cast<WPARAM>(zero), static_cast<LPARAM>(value));
}
