// A small HTTP server for the tests, on 127.0.0.1 at a free port, answering
// one request per connection from a handler the test gives: fixed-length,
// chunked or close-delimited bodies, sent in pieces with pauses, cut off
// after some bytes, never answered, or whatever bytes a script of the test
// sends, as slowly as it likes (a hostile server), or held back until the
// test lets it go. It records every request it saw and the bytes it sent.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttp {

struct Request {
    std::string method;
    std::string target;
    std::vector<std::string> headerLines;
    // Every value of the header with this name (case-insensitive).
    std::vector<std::string> Values(const std::string& name) const;
};

// The connection of a scripted reply.
class Connection {
public:
    // Sends `data` as it is; false once the peer has gone or the server stops.
    virtual bool Send(const std::string& data) = 0;
    // Waits `ms`; false, at once, when the peer hangs up or the server stops.
    virtual bool Pause(int ms) = 0;
    // Holds the reply back until the test calls the server's Release(): an
    // answer that cannot have arrived before the test lets it. False, at
    // once, when the peer hangs up or the server stops.
    virtual bool Hold() = 0;

protected:
    ~Connection() = default;
};

struct Reply {
    enum Framing { kContentLength, kChunked, kClose };
    int status = 200;
    std::string reason = "OK";
    std::vector<std::string> headers;  // extra lines
    std::string body;
    Framing framing = kContentLength;
    size_t pieceSize = 0;  // 0: the body at once
    int pauseMs = 0;       // between pieces
    size_t dropAfter = std::string::npos;  // body bytes sent before the connection is cut
    bool silent = false;   // accept the request and never answer
    // When set, the connection is the script's: the server sends nothing of
    // its own and closes the connection when the script returns.
    std::function<void(Connection&)> script;
};

class LocalServer {
public:
    using Handler = std::function<Reply(const Request&)>;
    explicit LocalServer(Handler handler);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    bool Ok() const { return m_listen >= 0; }
    int Port() const { return m_port; }
    std::string Url(const std::string& path) const;
    std::vector<Request> Requests() const;
    // Bytes sent on every connection so far, head and body.
    uint64_t BytesSent() const { return m_bytesSent.load(); }
    // Scripted replies that ended, and those among them whose peer hung up
    // before the script was through.
    int ScriptsEnded() const { return m_scriptsEnded.load(); }
    int HangUps() const { return m_hangUps.load(); }
    // Scripted replies held back now (Connection::Hold), and the release of
    // every hold, present and to come.
    int Holding() const { return m_holding.load(); }
    void Release() { m_released = true; }

private:
    void Run();
    void Serve(int fd);
    bool Send(int fd, const std::string& data);

    Handler m_handler;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_bytesSent{0};
    std::atomic<int> m_scriptsEnded{0};
    std::atomic<int> m_hangUps{0};
    std::atomic<int> m_holding{0};
    std::atomic<bool> m_released{false};
    mutable std::mutex m_lock;
    std::vector<Request> m_requests;
    std::thread m_thread;
};

}  // namespace testhttp
