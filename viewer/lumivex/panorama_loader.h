// Loading of the viewer control's panorama: a local JPEG file or one on a
// web server, decoded through the streaming decoder; a panorama descriptor in
// the comment segment hands the pixels to a world map. Progressive files
// show their first pass at once and are refined by a worker thread that
// reports through the progress callback (PostDecodeProgress for a window).
#pragma once

#include "viewer/lumivex/panorama_job.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class CWinThread;
class WorldMapBase;

// The control's handle on its decoding worker. The owner stops the worker
// before it releases the world map or image the worker writes into, and
// before it goes away (the destructor stops it too). The handle holds a
// reference to the job, so the job, and with it the job's reference to the
// image, is always let go on the owner's thread: the image's count never
// changes on two threads.
class DecodeWorker {
public:
    DecodeWorker() = default;
    ~DecodeWorker() { Stop(); }
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // Cancels the decode and waits for the worker to end; nothing when none
    // runs.
    void Stop();
    // Waits for the worker to finish its decode without cancelling it.
    void Wait();
    bool Running() const;
    // Holds off the worker's next write of the decoded pixels for as long as
    // the returned lock is held (an empty lock when there is no job). Never
    // held across Stop, Wait or Adopt: the worker may be waiting for it.
    std::unique_lock<std::mutex> LockPixels() const;

    // Takes a reference to `job` and the thread (not auto-deleting) that
    // decodes it; a worker held before is stopped first. Used by the loader.
    void Adopt(PanoramaJob* job, CWinThread* thread);

private:

    PanoramaJob* m_job = nullptr;  // one reference
    CWinThread* m_thread = nullptr;
};

// Whether LoadPanorama takes `path` as a web address (it begins "http://" or
// "HTTP://"): such a path is fetched, any other is a file.
bool IsPanoramaAddress(const std::string& path);

// Results of LoadPanorama, LoadPanoramaHttp and DecodePanorama.
constexpr int kLoadPanorama = 2;
constexpr int kLoadPlainImage = 1;
constexpr int kLoadUndecodable = 0;
constexpr int kLoadNotJpeg = -1;
constexpr int kLoadCannotOpen = -2;
constexpr int kLoadHttpError = -3;  // the server answered with an error status

// Loads `path` ("http://" or "HTTP://" addresses through HTTP, anything else
// a local file). Both outputs are cleared first; returned objects carry one
// reference for the caller. `worker`, when given, receives the decoding
// worker of a progressive file (a worker it held before is stopped first).
// `stop`, when given and set (from any thread), ends the load, its transfer
// and its worker at once, as a failed load. An HTTP answer with an error
// status (400 and above) gives kLoadHttpError whatever its body; the
// status goes to `httpStatus` when given (0 when no answer came).
int LoadPanorama(const std::string& path, Image** image, WorldMapBase** map, bool readPanorama,
                 DecodeProgressProc callback, void* context, DecodeWorker* worker = nullptr,
                 std::shared_ptr<const std::atomic<bool>> stop = {}, long* httpStatus = nullptr);
int LoadPanoramaHttp(const std::string& address, Image** image, WorldMapBase** map, bool readPanorama,
                     DecodeProgressProc callback, void* context, DecodeWorker* worker = nullptr,
                     std::shared_ptr<const std::atomic<bool>> stop = {}, long* httpStatus = nullptr);
// The most bytes an HTTP answer may bring: the raw samples of the largest
// frame the decoder takes (2^29 pixels of three bytes, 1.5 GiB), more than
// any JPEG of it needs. An answer announcing more is not read; a body
// growing past it ends there. Tests lower it; 0 restores it.
void SetPanoramaDownloadLimit(int64_t bytes);
int64_t PanoramaDownloadLimit();
// Test seam: the byte stream of every load started after this goes through
// `wrap` (with its job) before anything is read, and the load reads the
// stream it returns; a test holds a decode where it needs it that way. An
// empty function restores plain loading.
using PanoramaStreamWrap =
    std::function<std::unique_ptr<JpegByteStream>(std::unique_ptr<JpegByteStream> stream, const PanoramaJob& job)>;
void SetPanoramaStreamWrapForTest(PanoramaStreamWrap wrap);
// The common decoding step over a job whose stream is set up.
int DecodePanorama(PanoramaJob* job, Image** image, WorldMapBase** map, bool readPanorama,
                   DecodeWorker* worker = nullptr);
// The worker's entry; `param` is the job, whose reference the worker
// releases at its end.
unsigned int DecodeThreadProc(void* param);
// Posts WM_USER+1 with wParam `zero` and lParam `value` to the window whose
// CWnd is `context`.
void PostDecodeProgress(void* context, int zero, int value);

// The message the decoding worker posts to the control.
constexpr unsigned int kDecodeProgressMessage = 0x0401;
