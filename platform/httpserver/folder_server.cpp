#include "platform/httpserver/folder_server.h"

#include "core/logger.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace fs = std::filesystem;

namespace {

// What a browser needs to be told; anything else is served as bytes.
const char* ContentType(const std::string& path)
{
    struct Kind {
        const char* extension;
        const char* type;
    };
    static constexpr Kind kKinds[] = {
        {"htm", "text/html"},       {"html", "text/html"},     {"js", "text/javascript"}, {"css", "text/css"},
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},    {"gif", "image/gif"},      {"png", "image/png"},
        {"svg", "image/svg+xml"},   {"mp3", "audio/mpeg"},     {"wav", "audio/wav"},      {"mid", "audio/midi"},
        {"midi", "audio/midi"},     {"rmi", "audio/midi"},     {"txt", "text/plain"},     {"xml", "text/xml"},
    };
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "application/octet-stream";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const Kind& kind : kKinds)
        if (extension == kind.extension) return kind.type;
    return "application/octet-stream";
}

bool SameHost(const char* given, const std::string& expected)
{
    return given && strcasecmp(given, expected.c_str()) == 0;
}

// Opens `relative` ("a/b.jpg") below the folder open as `root`, one part at
// a time and never through a symbolic link, without waiting (a pipe would
// wait for a writer). The descriptor of a regular file, else -1 with the
// status to answer: 404 when nothing is there, 403 for anything else.
int OpenBelow(int root, const std::string& relative, unsigned& status)
{
    status = MHD_HTTP_NOT_FOUND;
    int folder = root;
    size_t start = 0;
    for (;;) {
        const size_t slash = relative.find('/', start);
        const std::string part = relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty()) break;
        if (slash == std::string::npos) {
            const int fd = openat(folder, part.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            const int error = errno;
            if (folder != root) close(folder);
            struct stat info {};
            if (fd >= 0 && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) return fd;
            if (fd >= 0) close(fd);
            status = fd < 0 && error == ENOENT ? MHD_HTTP_NOT_FOUND : MHD_HTTP_FORBIDDEN;
            return -1;
        }
        const int next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int error = errno;
        if (folder != root) close(folder);
        if (next < 0) {
            status = error == ENOENT ? MHD_HTTP_NOT_FOUND : MHD_HTTP_FORBIDDEN;
            return -1;
        }
        folder = next;
        start = slash + 1;
    }
    if (folder != root) close(folder);
    status = MHD_HTTP_FORBIDDEN;  // a folder is not a file
    return -1;
}

enum MHD_Result Answer(MHD_Connection* connection, unsigned status, const char* text)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
    const enum MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

}  // namespace

struct FolderServer::Impl {
    MHD_Daemon* daemon = nullptr;
    std::string root;  // canonical, no trailing "/"
    int rootFd = -1;   // the folder, opened once at the start
    std::vector<std::string> files;
    int port = 0;
    // The Host values a browser sends for our own address; anything else
    // is a page of another site reaching this port under its own name.
    std::string hostByAddress, hostByName;

    // The connections the daemon holds, as their requests stand. A
    // connection is closed from here by shutting its socket down: the
    // daemon's thread then reads its end and closes it. The daemon tells
    // of a connection's end before it closes the socket, under `heldLock`,
    // so a socket named here is always still the connection's.
    struct Held {
        int fd = -1;
        std::chrono::steady_clock::time_point waitingSince;  // made, or last answered
        bool answering = false;  // its request arrived whole
        bool dropped = false;    // shut down, being closed
    };
    std::mutex heldLock;
    std::unordered_map<MHD_Connection*, Held> held;
    unsigned limit = 64;
    std::chrono::seconds requestTime{5};
    // Closes connections whose request is late; runs while the daemon does.
    std::thread watcher;
    std::condition_variable wakeWatcher;
    bool stopping = false;  // under heldLock

    // Under heldLock.
    static void Drop(Held& entry, const char* why)
    {
        Logger::log("FolderServer: closed a connection %s", 4, why);
        shutdown(entry.fd, SHUT_RDWR);
        entry.dropped = true;
    }

    unsigned HeldCount()
    {
        unsigned count = 0;
        for (const auto& [connection, entry] : held) count += entry.dropped ? 0 : 1;
        return count;
    }

    static void OnConnection(void* self, MHD_Connection* connection, void** /*context*/,
                             enum MHD_ConnectionNotificationCode code)
    {
        auto* impl = static_cast<Impl*>(self);
        std::lock_guard<std::mutex> guard(impl->heldLock);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            impl->held.erase(connection);
            return;
        }
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        Held entry;
        entry.fd = info ? info->connect_fd : -1;
        entry.waitingSince = std::chrono::steady_clock::now();
        impl->held[connection] = entry;
        if (entry.fd < 0 || impl->HeldCount() <= impl->limit) return;
        // Every place is taken: the connection that has waited longest for
        // its request gives its place (the new one, when all are answering).
        auto oldest = impl->held.end();
        for (auto it = impl->held.begin(); it != impl->held.end(); ++it) {
            if (it->second.dropped || it->second.answering || it->second.fd < 0) continue;
            if (oldest == impl->held.end() || it->second.waitingSince < oldest->second.waitingSince) oldest = it;
        }
        if (oldest == impl->held.end()) oldest = impl->held.find(connection);
        Drop(oldest->second, "for a newer one, every place being taken");
    }

    static void OnCompleted(void* self, MHD_Connection* connection, void** /*state*/,
                            enum MHD_RequestTerminationCode /*code*/)
    {
        auto* impl = static_cast<Impl*>(self);
        std::lock_guard<std::mutex> guard(impl->heldLock);
        const auto it = impl->held.find(connection);
        if (it == impl->held.end()) return;
        // A kept-alive connection waits for its next request from now on.
        it->second.answering = false;
        it->second.waitingSince = std::chrono::steady_clock::now();
    }

    void Answering(MHD_Connection* connection)
    {
        std::lock_guard<std::mutex> guard(heldLock);
        const auto it = held.find(connection);
        if (it != held.end()) it->second.answering = true;
    }

    void Watch()
    {
        std::unique_lock<std::mutex> lock(heldLock);
        while (!stopping) {
            wakeWatcher.wait_for(lock, std::chrono::milliseconds(200));
            const auto now = std::chrono::steady_clock::now();
            for (auto& [connection, entry] : held)
                if (!entry.dropped && !entry.answering && entry.fd >= 0 && now - entry.waitingSince >= requestTime)
                    Drop(entry, "whose request did not arrive in time");
        }
    }

    enum MHD_Result Serve(MHD_Connection* connection, const char* url, const char* method)
    {
        const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        if (!SameHost(host, hostByAddress) && !SameHost(host, hostByName)) {
            Logger::log("FolderServer: refused a request for host %s", 4, host ? host : "(none)");
            return Answer(connection, MHD_HTTP_MISDIRECTED_REQUEST, "Misdirected request.\n");
        }
        if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
            return Answer(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Only GET and HEAD are served.\n");
        const std::optional<std::string> file = MapRequestPath(root, url ? url : "");
        if (!file) {
            Logger::log("FolderServer: refused %s", 4, url ? url : "(none)");
            return Answer(connection, MHD_HTTP_FORBIDDEN, "Refused.\n");
        }
        const std::string relative = file->substr(root.size() + 1);
        if (!IsListed(files, relative)) {
            Logger::log("FolderServer: %s is not a file of the page", 4, url);
            return Answer(connection, MHD_HTTP_NOT_FOUND, "Not found.\n");
        }
        unsigned status = 0;
        const int fd = OpenBelow(rootFd, relative, status);
        if (fd < 0) {
            if (status == MHD_HTTP_FORBIDDEN)
                Logger::log("FolderServer: refused %s (not a file inside the folder)", 4, url);
            return status == MHD_HTTP_FORBIDDEN ? Answer(connection, status, "Refused.\n")
                                                : Answer(connection, status, "Not found.\n");
        }
        struct stat info {};
        fstat(fd, &info);
        MHD_Response* response = MHD_create_response_from_fd64(static_cast<uint64_t>(info.st_size), fd);
        if (!response) {
            close(fd);
            return MHD_NO;
        }
        MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, ContentType(*file));
        // A republished tour must show at once, not from the browser's cache.
        MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
        const enum MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
        MHD_destroy_response(response);
        return result;
    }

    static enum MHD_Result Handler(void* self, MHD_Connection* connection, const char* url, const char* method,
                                   const char* /*version*/, const char* /*upload*/, size_t* uploadSize,
                                   void** state)
    {
        // The first call only announces the request; a body is never read.
        static int seen;
        if (*state != &seen) {
            *state = &seen;
            return MHD_YES;
        }
        if (*uploadSize != 0) {
            *uploadSize = 0;
            return MHD_YES;
        }
        static_cast<Impl*>(self)->Answering(connection);
        return static_cast<Impl*>(self)->Serve(connection, url, method);
    }
};

FolderServer::FolderServer() : m(std::make_unique<Impl>()) {}

FolderServer::~FolderServer() { Stop(); }

bool FolderServer::Start(const std::string& folder, std::vector<std::string> files, Limits limits)
{
    Stop();
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec || !fs::is_directory(root, ec)) {
        Logger::log("ERROR FolderServer::Start: %s is not a folder", 1, folder.c_str());
        return false;
    }
    m->root = root.string();
    if (m->root.size() > 1 && m->root.back() == '/') m->root.pop_back();
    m->rootFd = open(m->root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (m->rootFd < 0) {
        Logger::log("ERROR FolderServer::Start: cannot open %s: %s", 1, m->root.c_str(), std::strerror(errno));
        Stop();
        return false;
    }
    m->files = std::move(files);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = 0;  // the system chooses
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m->limit = std::max(1u, limits.connections);
    m->requestTime = std::chrono::seconds(std::max(1u, limits.requestSeconds));
    // One internal thread answers every connection; what it does never
    // waits (files are regular, opened without blocking), so Stop, which
    // joins it, never waits on a client. The daemon may hold twice the
    // limit: connections given up for newer ones close on its next turn.
    m->daemon = MHD_start_daemon(MHD_USE_AUTO_INTERNAL_THREAD, 0, nullptr, nullptr, &Impl::Handler, m.get(),
                                 MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
                                 MHD_OPTION_CONNECTION_LIMIT, 2 * m->limit,
                                 MHD_OPTION_CONNECTION_TIMEOUT, std::max(1u, limits.idleSeconds),
                                 MHD_OPTION_NOTIFY_CONNECTION, &Impl::OnConnection, m.get(),
                                 MHD_OPTION_NOTIFY_COMPLETED, &Impl::OnCompleted, m.get(), MHD_OPTION_END);
    const MHD_DaemonInfo* info = m->daemon ? MHD_get_daemon_info(m->daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    if (!info || info->port == 0) {
        Logger::log("ERROR FolderServer::Start: cannot listen on 127.0.0.1 for %s", 1, folder.c_str());
        Stop();
        return false;
    }
    m->port = info->port;
    m->stopping = false;
    m->watcher = std::thread([impl = m.get()] { impl->Watch(); });
    m->hostByAddress = "127.0.0.1:" + std::to_string(m->port);
    m->hostByName = "localhost:" + std::to_string(m->port);
    Logger::log("FolderServer: serving %zu entries of %s at http://127.0.0.1:%d/", 4, m->files.size(), m->root.c_str(),
                m->port);
    return true;
}

void FolderServer::Stop()
{
    if (m->watcher.joinable()) {
        {
            std::lock_guard<std::mutex> guard(m->heldLock);
            m->stopping = true;
        }
        m->wakeWatcher.notify_all();
        m->watcher.join();
    }
    if (m->daemon) MHD_stop_daemon(m->daemon);
    m->daemon = nullptr;
    m->held.clear();
    if (m->rootFd >= 0) close(m->rootFd);
    m->rootFd = -1;
    m->port = 0;
    m->root.clear();
    m->files.clear();
    m->hostByAddress.clear();
    m->hostByName.clear();
}

bool FolderServer::IsRunning() const { return m->daemon != nullptr; }

int FolderServer::Port() const { return m->port; }

const std::string& FolderServer::Folder() const { return m->root; }

const std::vector<std::string>& FolderServer::Files() const { return m->files; }

unsigned FolderServer::Connections() const
{
    if (!m->daemon) return 0;
    std::lock_guard<std::mutex> guard(m->heldLock);
    return m->HeldCount();
}

std::string FolderServer::Url(const std::string& relativePath) const
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url = "http://127.0.0.1:" + std::to_string(m->port) + "/";
    for (unsigned char c : relativePath) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

std::optional<std::string> FolderServer::MapRequestPath(const std::string& root, const std::string& path)
{
    // One leading "/" makes the path relative to the folder; a second would
    // make it absolute.
    if (root.empty() || path.size() < 2 || path[0] != '/' || path[1] == '/') return std::nullopt;
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return std::nullopt;
    size_t start = 1;
    while (start <= path.size()) {
        const size_t end = std::min(path.find('/', start), path.size());
        const std::string segment = path.substr(start, end - start);
        if (segment == "." || segment == "..") return std::nullopt;
        start = end + 1;
    }
    return root + path;
}

bool FolderServer::IsListed(const std::vector<std::string>& files, const std::string& file)
{
    for (const std::string& entry : files) {
        if (entry.empty()) continue;
        if (entry.back() == '/' ? file.size() > entry.size() && file.compare(0, entry.size(), entry) == 0
                                : file == entry)
            return true;
    }
    return false;
}
