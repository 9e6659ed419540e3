#include "platform/utilkit/http_client.h"

#include "core/logger.h"
#include "core/regular_file.h"
#include "core/safe_save.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Body bytes buffered ahead of the reader before the transfer pauses.
constexpr size_t kAheadLimit = 256 * 1024;

// libcurl, loaded with the first transfer. Linked, it and the thirty-odd
// libraries it needs (TLS, Kerberos, LDAP, SSH) were loaded by every program
// of the suite, the matchers too, which never transfer anything: about 15 ms
// of every start, paid again by each stitch's matcher.
struct Curl {
    using EasySetopt = CURLcode (*)(CURL*, CURLoption, ...);
    using EasyGetinfo = CURLcode (*)(CURL*, CURLINFO, ...);
    CURLcode (*global_init)(long) = nullptr;
    CURL* (*easy_init)() = nullptr;
    EasySetopt easy_setopt = nullptr;
    EasyGetinfo easy_getinfo = nullptr;
    CURLcode (*easy_perform)(CURL*) = nullptr;
    CURLcode (*easy_pause)(CURL*, int) = nullptr;
    void (*easy_cleanup)(CURL*) = nullptr;
    const char* (*easy_strerror)(CURLcode) = nullptr;
    CURLM* (*multi_init)() = nullptr;
    CURLMcode (*multi_add_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_remove_handle)(CURLM*, CURL*) = nullptr;
    CURLMcode (*multi_perform)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_poll)(CURLM*, curl_waitfd*, unsigned int, int, int*) = nullptr;
    CURLMsg* (*multi_info_read)(CURLM*, int*) = nullptr;
    CURLMcode (*multi_cleanup)(CURLM*) = nullptr;
    curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
    void (*slist_free_all)(curl_slist*) = nullptr;
    // Empty when loaded; else why not.
    std::string error;
};

constexpr const char* kCurlLibrary = "libcurl.so.4";

template <typename F>
bool Bind(void* library, const char* name, F& function, std::string& error)
{
    function = reinterpret_cast<F>(dlsym(library, name));
    if (!function && error.empty()) error = std::string(kCurlLibrary) + " has no " + name;
    return function != nullptr;
}

// Loaded and initialised once, for the life of the program.
const Curl& Api()
{
    static const Curl curl = [] {
        Curl c;
        void* library = dlopen(kCurlLibrary, RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            const char* why = dlerror();
            c.error = std::string("cannot load ") + kCurlLibrary + ": " + (why ? why : "not found");
            Logger::log("ERROR HTTP client: %s", 1, c.error.c_str());
            return c;
        }
        bool ok = Bind(library, "curl_global_init", c.global_init, c.error);
        ok = Bind(library, "curl_easy_init", c.easy_init, c.error) && ok;
        ok = Bind(library, "curl_easy_setopt", c.easy_setopt, c.error) && ok;
        ok = Bind(library, "curl_easy_getinfo", c.easy_getinfo, c.error) && ok;
        ok = Bind(library, "curl_easy_perform", c.easy_perform, c.error) && ok;
        ok = Bind(library, "curl_easy_pause", c.easy_pause, c.error) && ok;
        ok = Bind(library, "curl_easy_cleanup", c.easy_cleanup, c.error) && ok;
        ok = Bind(library, "curl_easy_strerror", c.easy_strerror, c.error) && ok;
        ok = Bind(library, "curl_multi_init", c.multi_init, c.error) && ok;
        ok = Bind(library, "curl_multi_add_handle", c.multi_add_handle, c.error) && ok;
        ok = Bind(library, "curl_multi_remove_handle", c.multi_remove_handle, c.error) && ok;
        ok = Bind(library, "curl_multi_perform", c.multi_perform, c.error) && ok;
        ok = Bind(library, "curl_multi_poll", c.multi_poll, c.error) && ok;
        ok = Bind(library, "curl_multi_info_read", c.multi_info_read, c.error) && ok;
        ok = Bind(library, "curl_multi_cleanup", c.multi_cleanup, c.error) && ok;
        ok = Bind(library, "curl_slist_append", c.slist_append, c.error) && ok;
        ok = Bind(library, "curl_slist_free_all", c.slist_free_all, c.error) && ok;
        if (ok && c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) c.error = "libcurl could not be initialised";
        if (!c.error.empty()) Logger::log("ERROR HTTP client: %s", 1, c.error.c_str());
        // Kept loaded: its global state lives as long as the program.
        return c;
    }();
    return curl;
}

bool SameName(const std::string& line, const std::string& name)
{
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(line[i])) != std::tolower(static_cast<unsigned char>(name[i])))
            return false;
    return true;
}

std::string Trim(std::string text)
{
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    text.erase(text.begin(), std::find_if(text.begin(), text.end(), notSpace));
    text.erase(std::find_if(text.rbegin(), text.rend(), notSpace).base(), text.end());
    return text;
}

// The options both kinds of transfer share.
curl_slist* Configure(CURL* easy, const HttpRequest& request, char* errorBuffer)
{
    Api().easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    Api().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    Api().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    Api().easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    Api().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    Api().easy_setopt(easy, CURLOPT_MAXREDIRS, request.maxRedirects);
    if (request.totalTimeoutMs > 0) Api().easy_setopt(easy, CURLOPT_TIMEOUT_MS, request.totalTimeoutMs);
    Api().easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, request.connectTimeoutMs);
    Api().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!request.userAgent.empty()) Api().easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
    if (!request.user.empty()) {
        Api().easy_setopt(easy, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        Api().easy_setopt(easy, CURLOPT_USERNAME, request.user.c_str());
        Api().easy_setopt(easy, CURLOPT_PASSWORD, request.password.c_str());
    }
    curl_slist* headers = nullptr;
    for (const std::string& line : request.headers) headers = Api().slist_append(headers, line.c_str());
    if (headers) Api().easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    return headers;
}

}  // namespace

struct HttpStream::Impl {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    long stallTimeoutMs = 30000;
    long lowSpeedBytesPerSecond = 0;
    long lowSpeedTimeMs = 30000;
    std::function<bool()> cancelled;
    long status = 0;
    bool headComplete = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    bool paused = false;
    std::vector<std::string> headerLines;
    std::string body;  // received, not yet read
    size_t bodyPos = 0;
    uint64_t received = 0;  // body bytes taken in so far
    uint64_t headBytes = 0;  // bytes of the answer's head (every interim head too)
    std::string error;
    std::chrono::steady_clock::time_point lastActivity;
    // The low-speed window: the time the reader spent waiting in Pump since
    // the window began, and the bytes that had arrived by then. Time the
    // reader spends elsewhere is not the server's doing and is not counted.
    std::chrono::steady_clock::duration waited{};
    uint64_t arrivedAtWindow = 0;

    ~Impl() { Close(); }

    void Close()
    {
        if (multi && easy) Api().multi_remove_handle(multi, easy);
        if (easy) Api().easy_cleanup(easy);
        if (multi) Api().multi_cleanup(multi);
        if (headers) Api().slist_free_all(headers);
        easy = nullptr;
        multi = nullptr;
        headers = nullptr;
    }

    static size_t OnHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t bytes = size * count;
        std::string line(data, bytes);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        self->lastActivity = std::chrono::steady_clock::now();
        self->headBytes += bytes;
        if (line.compare(0, 5, "HTTP/") == 0) {
            // A new answer (after an interim 1xx): forget the earlier head.
            self->headerLines.clear();
            self->status = 0;
            const size_t space = line.find(' ');
            if (space != std::string::npos) self->status = std::strtol(line.c_str() + space + 1, nullptr, 10);
        } else if (line.empty()) {
            if (self->status >= 200) self->headComplete = true;
        } else {
            self->headerLines.push_back(line);
        }
        return bytes;
    }

    static size_t OnBody(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<Impl*>(user);
        const size_t bytes = size * count;
        self->lastActivity = std::chrono::steady_clock::now();
        self->headComplete = true;
        if (self->body.size() - self->bodyPos >= kAheadLimit) {
            // libcurl hands the same bytes again once the transfer resumes.
            self->paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        if (self->bodyPos > 0 && self->bodyPos == self->body.size()) {
            self->body.clear();
            self->bodyPos = 0;
        }
        self->body.append(data, bytes);
        self->received += bytes;
        return bytes;
    }

    // One step of the transfer: waits up to `waitMs` for the socket, runs
    // libcurl and notes the end. False once the stall time-out has passed or
    // the answer came slower than the low-speed limit.
    bool Pump(int waitMs)
    {
        if (cancelled && cancelled()) {
            error = "cancelled";
            done = true;
            result = CURLE_ABORTED_BY_CALLBACK;
            return false;
        }
        const auto entered = std::chrono::steady_clock::now();
        const bool going = Step(waitMs);
        waited += std::chrono::steady_clock::now() - entered;
        return going && !TooSlow();
    }

    // True, with the transfer ended, when fewer bytes than the low-speed
    // limit asks for arrived over a whole window of waiting. A window starts
    // again when it passes, and while the transfer waits for its reader.
    bool TooSlow()
    {
        if (lowSpeedBytesPerSecond <= 0 || done) return false;
        const uint64_t arrived = headBytes + received;
        if (paused) {
            waited = {};
            arrivedAtWindow = arrived;
            return false;
        }
        const auto windowMs = std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
        if (windowMs < lowSpeedTimeMs) return false;
        const uint64_t came = arrived - arrivedAtWindow;
        if (came * 1000 < static_cast<uint64_t>(lowSpeedBytesPerSecond) * static_cast<uint64_t>(windowMs)) {
            error = std::to_string(came) + " bytes in " + std::to_string(windowMs) + " ms, fewer than " +
                    std::to_string(lowSpeedBytesPerSecond) + " a second";
            done = true;
            result = CURLE_OPERATION_TIMEDOUT;
            return true;
        }
        waited = {};
        arrivedAtWindow = arrived;
        return false;
    }

    bool Step(int waitMs)
    {
        const uint64_t receivedBefore = received;
        const bool headBefore = headComplete;
        if (paused && body.size() - bodyPos < kAheadLimit) {
            paused = false;
            Api().easy_pause(easy, CURLPAUSE_CONT);
        }
        int running = 0;
        Api().multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* message = Api().multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                done = true;
                result = message->data.result;
                if (result != CURLE_OK)
                    error = errorBuffer[0] ? std::string(errorBuffer) : std::string(Api().easy_strerror(result));
            }
        }
        // Data that libcurl held back while paused arrives without the socket
        // waking up: only wait when this step brought nothing.
        if (done || paused || received != receivedBefore || headComplete != headBefore) return true;
        int ready = 0;
        Api().multi_poll(multi, nullptr, 0, waitMs, &ready);
        const auto idle = std::chrono::steady_clock::now() - lastActivity;
        if (idle > std::chrono::milliseconds(stallTimeoutMs)) {
            error = "no data for " + std::to_string(stallTimeoutMs) + " ms";
            done = true;
            result = CURLE_OPERATION_TIMEDOUT;
            return false;
        }
        return true;
    }
};

HttpStream::HttpStream() : m(std::make_unique<Impl>()) {}

HttpStream::~HttpStream() = default;

bool HttpStream::Open(const HttpRequest& request)
{
    m = std::make_unique<Impl>();
    if (!Api().error.empty()) {
        m->error = Api().error;
        return false;
    }
    m->stallTimeoutMs = std::max(1L, request.stallTimeoutMs);
    m->lowSpeedBytesPerSecond = request.lowSpeedBytesPerSecond;
    m->lowSpeedTimeMs = std::max(1L, request.lowSpeedTimeMs);
    m->cancelled = request.cancelled;
    m->easy = Api().easy_init();
    m->multi = Api().multi_init();
    if (!m->easy || !m->multi) {
        m->error = "libcurl could not be initialised";
        return false;
    }
    m->headers = Configure(m->easy, request, m->errorBuffer);
    Api().easy_setopt(m->easy, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
    Api().easy_setopt(m->easy, CURLOPT_HEADERDATA, m.get());
    Api().easy_setopt(m->easy, CURLOPT_WRITEFUNCTION, &Impl::OnBody);
    Api().easy_setopt(m->easy, CURLOPT_WRITEDATA, m.get());
    Api().multi_add_handle(m->multi, m->easy);
    m->lastActivity = std::chrono::steady_clock::now();
    while (!m->headComplete && !m->done)
        if (!m->Pump(50)) break;
    if (!m->headComplete) {
        if (m->error.empty()) m->error = "the connection closed before an answer";
        return false;
    }
    return true;
}

long HttpStream::Status() const
{
    return m->status;
}

std::string HttpStream::Header(const std::string& name) const
{
    for (const std::string& line : m->headerLines)
        if (SameName(line, name)) return Trim(line.substr(name.size() + 1));
    return {};
}

const std::vector<std::string>& HttpStream::HeaderLines() const
{
    return m->headerLines;
}

int64_t HttpStream::Read(void* buffer, size_t size)
{
    if (!m->easy || size == 0) return m->easy ? 0 : -1;
    while (m->bodyPos == m->body.size() && !m->done)
        if (!m->Pump(50)) break;
    const size_t available = m->body.size() - m->bodyPos;
    if (available > 0) {
        const size_t n = std::min(size, available);
        std::memcpy(buffer, m->body.data() + m->bodyPos, n);
        m->bodyPos += n;
        return static_cast<int64_t>(n);
    }
    return m->result == CURLE_OK ? 0 : -1;
}

const std::string& HttpStream::Error() const
{
    return m->error;
}

namespace {
size_t WriteToFile(char* data, size_t size, size_t count, void* user)
{
    // A short count ends the transfer with a write error.
    return static_cast<SafeSave*>(user)->Write(data, size * count) ? size * count : 0;
}
}  // namespace

long HttpDownloadToFile(const HttpRequest& request, const std::string& path, std::string* error)
{
    if (!Api().error.empty()) {
        if (error) *error = Api().error;
        return -1;
    }
    // Written beside the file and renamed over it only when the whole body
    // of a good answer is there: a failed download keeps the earlier file.
    SafeSave file(path);
    if (!file.Begin()) {
        Logger::log("ERROR HttpDownloadToFile cannot create %s", 1, path.c_str());
        if (error) *error = "cannot create " + path + ": " + RegularFileErrorText(file.Error());
        return -1;
    }
    CURL* easy = Api().easy_init();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_slist* headers = easy ? Configure(easy, request, errorBuffer) : nullptr;
    long status = -1;
    CURLcode result = CURLE_FAILED_INIT;
    if (easy) {
        Api().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WriteToFile);
        Api().easy_setopt(easy, CURLOPT_WRITEDATA, &file);
        // A stalled body counts as failed: under 1 byte/s for the stall time.
        Api().easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        Api().easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, request.stallTimeoutMs / 1000));
        result = Api().easy_perform(easy);
        if (result == CURLE_OK) Api().easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    }
    if (result != CURLE_OK) status = -1;
    if (status >= 200 && status <= 299 && !file.Commit()) {
        status = -1;
        if (error) *error = "cannot write " + path + ": " + RegularFileErrorText(file.Error());
    }
    if (status < 200 || status > 299) file.Abandon();
    if (result != CURLE_OK && error) *error = errorBuffer[0] ? errorBuffer : Api().easy_strerror(result);
    if (headers) Api().slist_free_all(headers);
    if (easy) Api().easy_cleanup(easy);
    return status;
}
