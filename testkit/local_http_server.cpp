/*
 * Runs the test HTTP server: a listening socket on the loopback address at a port the system
 * picks, and one thread that accepts connections and serves each to its end before taking the
 * next. Serve reads the request head, records the parsed request under the lock, asks the test's
 * handler for a Reply, then idles, hands the socket to a ScriptConnection, or writes head and body
 * itself in pieces. Every byte goes through Send, which counts it. m_stop, set by the destructor,
 * ends the waits here within about 20 ms, so the thread can be joined.
 */
#include "testkit/local_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace testhttp {

namespace {
std::string Lower(std::string s)
{
    // Casting through unsigned char keeps tolower defined for bytes above 127.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A scripted reply's connection; notes a hang-up of the peer.
class ScriptConnection final : public Connection {
public:
    ScriptConnection(int fd, const std::atomic<bool>& stop, const std::atomic<bool>& released,
                     std::atomic<int>& holding, const std::function<bool(const std::string&)>& send)
        : m_fd(fd), m_stop(stop), m_released(released), m_holding(holding), m_send(send)
    {
    }
    bool Send(const std::string& data) override
    {
        // Once m_gone is set it stays set, so later sends return false without touching the
        // socket.
        if (m_gone || m_stop || !m_send(data)) m_gone = true;
        return !m_gone;
    }
    bool Pause(int ms) override
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Waits in slices of at most 20 ms so a hang-up or stop is seen quickly; Pause(50) watches
        // 20, 20, then 10 ms and returns true.
        while (!m_gone && !m_stop) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) return true;
            WatchPeer(static_cast<int>(std::min<long long>(left, 20)));
        }
        return false;
    }
    bool Hold() override
    {
        // Raised while waiting so the test can see through Holding() that a reply is held before
        // calling Release; m_released is never reset, so after a release every later Hold returns
        // at once.
        ++m_holding;
        while (!m_gone && !m_stop && !m_released) WatchPeer(20);
        --m_holding;
        return !m_gone && !m_stop;
    }
    bool PeerGone() const { return m_gone; }

private:
    // Waits up to `ms` for the peer to send or hang up; notes a hang-up.
    void WatchPeer(int ms)
    {
        // POLLRDHUP reports the peer shutting its writing side even when no data arrives.
        pollfd p{m_fd, POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, ms) <= 0) return;
        char unread[256];  // whatever else the peer sends is of no use
        const ssize_t n = ::recv(m_fd, unread, sizeof unread, MSG_DONTWAIT);
        // A read of 0 means the peer closed; any error other than "would block" is taken as gone
        // too.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) m_gone = true;
    }

    int m_fd;
    const std::atomic<bool>& m_stop;
    const std::atomic<bool>& m_released;
    std::atomic<int>& m_holding;
    const std::function<bool(const std::string&)>& m_send;
    bool m_gone = false;
};
}  // namespace

std::vector<std::string> Request::Values(const std::string& name) const
{
    std::vector<std::string> values;
    for (const std::string& line : headerLines) {
        const size_t colon = line.find(':');
        // Lines without a colon are skipped; the whole name must match, ignoring case. Spaces
        // after the colon are dropped, trailing ones kept.
        if (colon == std::string::npos || Lower(line.substr(0, colon)) != Lower(name)) continue;
        size_t start = colon + 1;
        while (start < line.size() && line[start] == ' ') ++start;
        values.push_back(line.substr(start));
    }
    return values;
}

LocalServer::LocalServer(Handler handler) : m_handler(std::move(handler))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    // On any failed step m_listen stays -1, so Ok() is false and no thread starts.
    if (m_listen < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, read back through getsockname.
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listen, 8) != 0 ||
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(m_listen);
        m_listen = -1;
        return;
    }
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Run(); });
}

LocalServer::~LocalServer()
{
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
    // Closed only after the join, since Run polls this socket until it sees m_stop.
    if (m_listen >= 0) ::close(m_listen);
}

std::string LocalServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + path;
}

std::vector<Request> LocalServer::Requests() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

void LocalServer::Run()
{
    while (!m_stop) {
        pollfd p{m_listen, POLLIN, 0};
        // The 20 ms timeout is what lets the loop notice m_stop.
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(m_listen, nullptr, nullptr);
        if (fd < 0) continue;
        // One connection at a time: a second client waits in the backlog of 8 until this reply
        // ends.
        Serve(fd);
        ::close(fd);
    }
}

bool LocalServer::Send(int fd, const std::string& data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a hung-up peer into a failed send instead of SIGPIPE; partial sends
        // continue where they stopped.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
        m_bytesSent += static_cast<uint64_t>(n);
    }
    return true;
}

void LocalServer::Serve(int fd)
{
    std::string head;
    // A head not complete within 5 s, or a peer closing first, ends the connection with nothing
    // recorded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (m_stop || std::chrono::steady_clock::now() > deadline) return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        head.append(buffer, static_cast<size_t>(n));
    }
    Request request;
    size_t start = 0;
    bool first = true;
    for (;;) {
        const size_t end = head.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        const std::string line = head.substr(start, end - start);
        start = end + 2;
        if (first) {
            // The target lies between the first and last space, so "GET /a b HTTP/1.1" gives "/a
            // b"; parsing stops at the first empty line.
            const size_t a = line.find(' '), b = line.rfind(' ');
            request.method = line.substr(0, a);
            if (a != std::string::npos && b > a) request.target = line.substr(a + 1, b - a - 1);
            first = false;
        } else {
            request.headerLines.push_back(line);
        }
    }
    {
        // Recorded before the handler runs, so Requests() shows it even for a reply that never
        // ends.
        std::lock_guard<std::mutex> guard(m_lock);
        m_requests.push_back(request);
    }
    const Reply reply = m_handler(request);
    if (reply.silent) {
        while (!m_stop) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    if (reply.script) {
        const std::function<bool(const std::string&)> send = [&](const std::string& data) { return Send(fd, data); };
        ScriptConnection connection(fd, m_stop, m_released, m_holding, send);
        reply.script(connection);
        // A hang-up counts only when the peer left, not when the server's stop ended the script.
        if (connection.PeerGone() && !m_stop) ++m_hangUps;
        ++m_scriptsEnded;
        return;
    }
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
    for (const std::string& line : reply.headers) out += line + "\r\n";
    if (reply.framing == Reply::kContentLength) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (reply.framing == Reply::kChunked) out += "Transfer-Encoding: chunked\r\n";
    out += "Connection: close\r\n\r\n";
    if (!Send(fd, out)) return;
    // A 10-byte body with pieceSize 4 and dropAfter 6 goes out as pieces of 4 and 2, then the
    // socket is shut; the max with 1 keeps the step non-zero.
    const size_t total = std::min(reply.body.size(), reply.dropAfter);
    const size_t piece = reply.pieceSize ? reply.pieceSize : std::max<size_t>(1, reply.body.size());
    for (size_t offset = 0; offset < total; offset += piece) {
        if (m_stop) return;
        const std::string part = reply.body.substr(offset, std::min(piece, total - offset));
        char size[32];
        // Chunk sizes are hex: 26 bytes give "1a".
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        const std::string framed = reply.framing == Reply::kChunked ? size + part + "\r\n" : part;
        if (!Send(fd, framed)) return;
        if (reply.pauseMs) std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
    }
    // A cut connection gets no final chunk, so the client sees a truncated body.
    if (reply.dropAfter != std::string::npos) {
        ::shutdown(fd, SHUT_RDWR);
        return;
    }
    // Ends a chunked body; a kClose body ends when Run closes the socket.
    if (reply.framing == Reply::kChunked) Send(fd, "0\r\n\r\n");
}

}  // namespace testhttp
