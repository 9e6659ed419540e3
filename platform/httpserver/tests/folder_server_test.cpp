// The folder server: it serves the listed files of its folder to 127.0.0.1
// with their types, refuses every request that would reach outside the
// folder or the list ("..", encoded or not, absolute paths, symbolic links,
// files beside the page), requests for another host, and anything but a
// regular file (a pipe does not hold it up); it bounds its connections and
// their idle time, gives a full table's place to the connection that has
// waited longest for its request (never to one being answered), holds a
// kept-alive connection to the request time again after each answer, and
// closes its port when stopped, whatever its clients do. Requests go out
// as raw bytes over a socket, so that nothing on the client side cleans a
// path before the server sees it.
#include "platform/httpserver/folder_server.h"

#include "platform/utilkit/http_client.h"
#include "testkit/hang_guard.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Connects to 127.0.0.1:port; -1 when nothing listens there. A
// `receiveBuffer` of more than 0 bytes fixes the socket's receiving buffer
// (the kernel then does not grow it as data comes).
int Connect(int port, int receiveBuffer = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct RawAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

// Sends `method` `target` as written, with the Host header `host` (by
// default the server's own address; empty: none), and reads the answer to
// its end (at most 20 s: a hang guard, not a measure).
RawAnswer Request(int port, const std::string& method, const std::string& target, const std::string* host = nullptr)
{
    RawAnswer answer;
    const int fd = Connect(port);
    if (fd < 0) return answer;
    timeval wait{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const std::string& name = host ? *host : own;
    const std::string text = method + " " + target + " HTTP/1.1\r\n" + (name.empty() ? "" : "Host: " + name + "\r\n") +
                             "Connection: close\r\n\r\n";
    if (send(fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
        close(fd);
        return answer;
    }
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<size_t>(n));
    close(fd);
    const size_t split = all.find("\r\n\r\n");
    if (all.compare(0, 9, "HTTP/1.1 ") != 0 || split == std::string::npos) return answer;
    answer.status = std::stoi(all.substr(9, 3));
    answer.head = all.substr(0, split);
    answer.body = all.substr(split + 4);
    return answer;
}

// What the page uses: the page, its data folder, and the names the tests
// plant things under (a link out, a link in, a link to a folder, a pipe).
const std::vector<std::string> kPageFiles = {"page.htm",   "data_tour/", "leaves.txt", "stays.htm",
                                             "linked_data/", "pipe.jpg",  "data_tour", "missing.htm"};

class FolderServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = m_dir.path() / "tour";
        WriteText(m_root / "page.htm", "<p>tour</p>\n");
        WriteText(m_root / "data_tour" / "great hall_s0.jpg", "tile bytes");
        WriteText(m_root / "notes.txt", "beside the page, not for the page");
        WriteText(m_dir.path() / "secret.txt", "outside the folder");
        fs::create_symlink(m_dir.path() / "secret.txt", m_root / "leaves.txt");
        fs::create_symlink(m_root / "page.htm", m_root / "stays.htm");
        fs::create_symlink(m_root / "data_tour", m_root / "linked_data");
        ASSERT_EQ(mkfifo((m_root / "pipe.jpg").c_str(), 0600), 0);
        ASSERT_TRUE(m_server.Start(m_root.string(), kPageFiles));
        ASSERT_TRUE(m_server.IsRunning());
        ASSERT_GT(m_server.Port(), 0);
    }

    testkit::TempDir m_dir;
    fs::path m_root;
    FolderServer m_server;
};

}  // namespace

TEST_F(FolderServerTest, ServesTheFolderThroughAnHttpClient)
{
    EXPECT_EQ(m_server.Folder(), fs::canonical(m_root).string());
    const std::string url = m_server.Url("data_tour/great hall_s0.jpg");
    EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/data_tour/great%20hall_s0.jpg");
    HttpStream stream;
    HttpRequest request;
    request.url = url;
    ASSERT_TRUE(stream.Open(request)) << stream.Error();
    EXPECT_EQ(stream.Status(), 200);
    EXPECT_EQ(stream.Header("Content-Type"), "image/jpeg");
    std::string body;
    char buffer[256];
    for (int64_t n; (n = stream.Read(buffer, sizeof buffer)) > 0;) body.append(buffer, static_cast<size_t>(n));
    EXPECT_EQ(body, "tile bytes");
}

TEST_F(FolderServerTest, AnswersEachRequestByWhereItLeads)
{
    const std::string secret = (m_dir.path() / "secret.txt").string();
    struct Case {
        const char* method;
        std::string target;
        int status;
        const char* body;  // checked when not null
    };
    const Case cases[] = {
        {"GET", "/page.htm", 200, "<p>tour</p>\n"},
        {"HEAD", "/page.htm", 200, ""},
        {"GET", "/stays.htm", 403, nullptr},  // a link, even one that stays inside
        {"GET", "/linked_data/great%20hall_s0.jpg", 403, nullptr},  // through a linked folder
        {"GET", "/notes.txt", 404, nullptr},  // beside the page, not one of its files
        {"GET", "/pipe.jpg", 403, nullptr},   // a pipe: refused, not waited on
        {"GET", "/data_tour/great%20hall_s0.jpg", 200, "tile bytes"},
        {"GET", "/page.htm?reload=1", 200, "<p>tour</p>\n"},
        {"GET", "/missing.htm", 404, nullptr},
        {"GET", "/../secret.txt", 403, nullptr},
        {"GET", "/data_tour/../../secret.txt", 403, nullptr},
        {"GET", "/%2e%2e/secret.txt", 403, nullptr},
        {"GET", "/data_tour/%2E%2E/%2E%2E/secret.txt", 403, nullptr},
        {"GET", "/..%2fsecret.txt", 403, nullptr},
        {"GET", "/" + secret.substr(1), 404, nullptr},  // an absolute path's words, below the served folder
        {"GET", "//" + secret.substr(1), 403, nullptr},
        {"GET", "/..\\secret.txt", 403, nullptr},
        {"GET", "/leaves.txt", 403, nullptr},  // a link that leads out
        {"GET", "/data_tour", 403, nullptr},   // a folder is not a file
        {"POST", "/page.htm", 405, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        const RawAnswer answer = Request(m_server.Port(), c.method, c.target);
        EXPECT_EQ(answer.status, c.status) << answer.head;
        if (c.body) {
            EXPECT_EQ(answer.body, c.body);
        }
        EXPECT_EQ(answer.body.find("outside the folder"), std::string::npos);
        EXPECT_EQ(answer.body.find("not for the page"), std::string::npos);
    }
}

TEST_F(FolderServerTest, StopClosesThePortAndStartRefusesAMissingFolder)
{
    const int port = m_server.Port();
    ASSERT_EQ(Request(port, "GET", "/page.htm").status, 200);
    m_server.Stop();
    EXPECT_FALSE(m_server.IsRunning());
    EXPECT_EQ(m_server.Port(), 0);
    EXPECT_EQ(Connect(port), -1);

    FolderServer other;
    EXPECT_FALSE(other.Start((m_dir.path() / "no such folder").string(), {"page.htm"}));
    EXPECT_FALSE(other.IsRunning());
    // Started again, it serves the new folder at a port of its own.
    ASSERT_TRUE(m_server.Start((m_root / "data_tour").string(), {"great hall_s0.jpg", "page.htm"}));
    EXPECT_EQ(Request(m_server.Port(), "GET", "/great%20hall_s0.jpg").body, "tile bytes");
    EXPECT_EQ(Request(m_server.Port(), "GET", "/page.htm").status, 404);
}

TEST(FolderServerPaths, MapRequestPath)
{
    struct Case {
        const char* path;
        const char* mapped;  // null: refused
    };
    const Case cases[] = {
        {"/a.htm", "/srv/a.htm"},        {"/d/b c.jpg", "/srv/d/b c.jpg"}, {"/d/", "/srv/d/"},
        {"/", nullptr},                  {"", nullptr},                    {"a.htm", nullptr},
        {"//etc/passwd", nullptr},       {"/../x", nullptr},               {"/d/..", nullptr},
        {"/d/./x", nullptr},             {"/d\\x", nullptr},               {"/..x/y", "/srv/..x/y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const std::optional<std::string> mapped = FolderServer::MapRequestPath("/srv", c.path);
        if (c.mapped) {
            ASSERT_TRUE(mapped.has_value());
            EXPECT_EQ(*mapped, c.mapped);
        } else {
            EXPECT_FALSE(mapped.has_value());
        }
    }
    EXPECT_FALSE(FolderServer::MapRequestPath("/srv", std::string("/a\0b", 4)).has_value());
}

TEST(FolderServerPaths, IsListed)
{
    const std::vector<std::string> files = {"page.htm", "data/", "a/b.js", ""};
    struct Case {
        const char* file;
        bool listed;
    };
    const Case cases[] = {
        {"page.htm", true},  {"data/x.jpg", true}, {"data/sub/y.jpg", true}, {"a/b.js", true},
        {"data", false},     {"data/", false},     {"datax/y", false},       {"page.htm.bak", false},
        {"a/b.jsx", false},  {"a/", false},        {"", false},              {"notes.txt", false},
    };
    for (const Case& c : cases) EXPECT_EQ(FolderServer::IsListed(files, c.file), c.listed) << c.file;
}

// A page of another site can make the browser ask this port under a name
// of its own that resolves to 127.0.0.1 (DNS rebinding): only requests
// addressed to the server's own address or to localhost are answered.
TEST_F(FolderServerTest, AnswersOnlyRequestsAddressedToItself)
{
    const std::string port = std::to_string(m_server.Port());
    struct Case {
        std::string host;
        int status;
    };
    const Case cases[] = {
        {"127.0.0.1:" + port, 200}, {"localhost:" + port, 200}, {"LocalHost:" + port, 200},
        {"evil.example:" + port, 421}, {"evil.example", 421},   {"127.0.0.1", 421},
        {"localhost", 421},          {"127.0.0.1:1", 421},       {"", 421},
        {"127.0.0.2:" + port, 421},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Host: " + c.host);
        const RawAnswer answer = Request(m_server.Port(), "GET", "/page.htm", &c.host);
        EXPECT_EQ(answer.status, c.status) << answer.head;
        if (c.status != 200) {
            EXPECT_EQ(answer.body.find("tour"), std::string::npos);
        }
    }
}

// A pipe named like one of the page's files is refused at once; the server
// goes on answering (it used to block in open(), and every later request
// and Stop with it).
TEST_F(FolderServerTest, APipeHoldsNothingUp)
{
    testkit::HangGuard guard("requests after a pipe");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Request(m_server.Port(), "GET", "/pipe.jpg").status, 403);
        EXPECT_EQ(Request(m_server.Port(), "GET", "/page.htm").status, 200);
    }
    m_server.Stop();
    EXPECT_FALSE(m_server.IsRunning());
}

// Clients that connect and say nothing, or half a request, do not keep
// Stop waiting; a connection without traffic ends after the idle time.
TEST(FolderServerClients, StopNeverWaitsOnAClientAndIdleConnectionsEnd)
{
    testkit::TempDir dir;
    WriteText(dir.path() / "page.htm", "<p>page</p>\n");
    FolderServer server;
    FolderServer::Limits limits;
    limits.idleSeconds = 1;
    ASSERT_TRUE(server.Start(dir.path().string(), {"page.htm"}, limits));
    const int silent = Connect(server.Port());
    const int half = Connect(server.Port());
    ASSERT_GE(silent, 0);
    ASSERT_GE(half, 0);
    const std::string start = "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    ASSERT_EQ(send(half, start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    {
        // The idle time passes: the server closes both (a read sees the end).
        testkit::HangGuard guard("the server closing idle connections", std::chrono::seconds(30));
        char byte = 0;
        EXPECT_EQ(recv(silent, &byte, 1, 0), 0);
        EXPECT_EQ(recv(half, &byte, 1, 0), 0);
    }
    close(silent);
    close(half);
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) clients.push_back(Connect(server.Port()));
    ASSERT_EQ(send(clients[0], start.data(), start.size(), 0), static_cast<ssize_t>(start.size()));
    {
        testkit::HangGuard guard("Stop with clients connected", std::chrono::seconds(30));
        server.Stop();
    }
    EXPECT_FALSE(server.IsRunning());
    for (int fd : clients) close(fd);
}

// More idle connections than the limit do not use up the program's file
// descriptors: the server holds at most the limit, and answers again as
// soon as they go.
TEST(FolderServerClients, ConnectionsAreBounded)
{
    testkit::TempDir dir;
    WriteText(dir.path() / "page.htm", "<p>page</p>\n");
    FolderServer server;
    FolderServer::Limits limits;
    limits.connections = 8;
    ASSERT_TRUE(server.Start(dir.path().string(), {"page.htm"}, limits));
    std::vector<int> clients;
    for (int i = 0; i < 200; ++i) {
        const int fd = Connect(server.Port());
        if (fd >= 0) clients.push_back(fd);
    }
    EXPECT_FALSE(clients.empty());
    // The server takes what it accepts on its own thread: give it a moment.
    for (int i = 0; i < 50 && server.Connections() < limits.connections; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(server.Connections(), limits.connections);
    EXPECT_GT(server.Connections(), 0u);
    for (int fd : clients) close(fd);
    testkit::HangGuard guard("a request after the idle crowd left", std::chrono::seconds(60));
    int status = 0;
    for (int i = 0; i < 200 && status != 200; ++i) {
        status = Request(server.Port(), "GET", "/page.htm").status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(status, 200);
}

// Local clients that send half a request and then a byte now and then, as
// many as the server keeps, or that connect and say nothing: a request
// that has not arrived whole within the request time is dropped, and a
// full table gives the oldest unfinished request's place to a newcomer, so
// a real request is answered within a few seconds while they go on.
TEST(FolderServerClients, TricklingClientsDoNotKeepARealRequestOut)
{
    testkit::TempDir dir;
    WriteText(dir.path() / "page.htm", "<p>page</p>\n");
    FolderServer server;
    ASSERT_TRUE(server.Start(dir.path().string(), {"page.htm"}));
    const int port = server.Port();
    const std::string start = "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pad: ";
    struct Trickler {
        int fd = -1;
        bool silent = false;  // connects and never sends a byte
    };
    std::vector<Trickler> clients;
    for (unsigned i = 0; i < FolderServer::Limits{}.connections; ++i) {
        Trickler t{Connect(port), i % 8 == 0};
        ASSERT_GE(t.fd, 0);
        if (!t.silent) send(t.fd, start.data(), start.size(), MSG_NOSIGNAL);
        clients.push_back(t);
    }
    // Every client sends one more byte every 4 s (sooner than the idle
    // time) and connects again when the server dropped it, until the real
    // request below has its answer.
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        auto next = std::chrono::steady_clock::now();
        while (!done) {
            next += std::chrono::seconds(4);
            while (!done && std::chrono::steady_clock::now() < next)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            for (Trickler& t : clients) {
                if (done) break;
                if (!t.silent && send(t.fd, "x", 1, MSG_NOSIGNAL) == 1) continue;
                char byte = 0;
                if (t.silent && recv(t.fd, &byte, 1, MSG_DONTWAIT) != 0) continue;  // still held
                close(t.fd);
                t.fd = Connect(port);
                if (t.fd >= 0 && !t.silent) send(t.fd, start.data(), start.size(), MSG_NOSIGNAL);
            }
        }
    });
    // Let the crowd take every place first.
    for (int i = 0; i < 100 && server.Connections() < FolderServer::Limits{}.connections; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::seconds(5));

    testkit::HangGuard guard("a request among trickling clients", std::chrono::seconds(120));
    const auto asked = std::chrono::steady_clock::now();
    int status = 0;
    // A browser tries again when its connection is closed unanswered.
    while (status != 200 && std::chrono::steady_clock::now() - asked < std::chrono::seconds(30)) {
        status = Request(port, "GET", "/page.htm").status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    done = true;
    trickle.join();
    for (const Trickler& t : clients)
        if (t.fd >= 0) close(t.fd);
    EXPECT_EQ(status, 200);
    EXPECT_LT(took.count(), 5000) << "a real request waited " << took.count() << " ms among trickling clients";
    std::printf("a real request among %u trickling clients was answered after %lld ms\n",
                FolderServer::Limits{}.connections, static_cast<long long>(took.count()));
}

// A request trickled in a byte at a time, never idle for long, is dropped
// when it has not arrived whole within the request time; the server goes
// on answering.
TEST(FolderServerClients, ARequestMustArriveWithinTheRequestTime)
{
    testkit::TempDir dir;
    WriteText(dir.path() / "page.htm", "<p>page</p>\n");
    FolderServer server;
    FolderServer::Limits limits;
    limits.requestSeconds = 1;
    ASSERT_TRUE(server.Start(dir.path().string(), {"page.htm"}, limits));
    const int slow = Connect(server.Port());
    ASSERT_GE(slow, 0);
    const std::string start = "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    ASSERT_EQ(send(slow, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    testkit::HangGuard guard("a trickled request", std::chrono::seconds(60));
    const auto began = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - began < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        char byte = 0;
        closed = recv(slow, &byte, 1, MSG_DONTWAIT) == 0 || send(slow, "X", 1, MSG_NOSIGNAL) != 1;
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    close(slow);
    EXPECT_TRUE(closed) << "a request trickled for " << took << " ms was never dropped";
    EXPECT_LT(took, 5000);
    std::printf("a trickled request was closed after %lld ms (request time 1 s)\n", static_cast<long long>(took));
    EXPECT_EQ(Request(server.Port(), "GET", "/page.htm").status, 200);
}

namespace {

// Limits under which only the rule a test looks at can act: no request time
// or idle time runs out while the test runs, however loaded the machine.
FolderServer::Limits Patient(unsigned connections)
{
    FolderServer::Limits limits;
    limits.connections = connections;
    limits.idleSeconds = 3600;
    limits.requestSeconds = 3600;
    return limits;
}

// Waits until the server holds `count` connections (at most 60 s: a hang
// guard, not a measure); the count it holds then.
unsigned WaitForConnections(const FolderServer& server, unsigned count)
{
    for (int i = 0; i < 60000 && server.Connections() != count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return server.Connections();
}

// Which of `fds` the server closes first (its end reads as the end of the
// stream, or the connection is reset), waiting at most 60 s (a hang guard,
// not a measure); -1 when none is.
int FirstClosed(const std::vector<int>& fds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        std::vector<pollfd> polled;
        for (int fd : fds) polled.push_back({fd, POLLIN | POLLRDHUP, 0});
        if (poll(polled.data(), polled.size(), 1000) <= 0) continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (polled[i].revents == 0) continue;
            char byte = 0;
            const ssize_t n = recv(fds[i], &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return static_cast<int>(i);
        }
    }
    return -1;
}

bool ClosedByServer(int fd) { return FirstClosed({fd}) == 0; }

// A request for `target` addressed to the server on `port`; kept alive
// unless `close`.
std::string RequestText(int port, const std::string& target, bool close)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
           (close ? "Connection: close\r\n" : "") + "\r\n";
}

bool SendAll(int fd, const std::string& text)
{
    return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

// An answer read from a connection: its status, its head, and the body bytes
// that came with it.
struct ReadAnswer {
    int status = 0;
    std::string head;
    std::string body;
};

// Reads an answer from `fd`: its head, and its body too when `whole` (as
// long as its Content-Length says; else the body bytes that came with the
// head), waiting at most 20 s for each piece (a hang guard, not a measure).
ReadAnswer ReadFrom(int fd, bool whole)
{
    timeval wait{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ReadAnswer answer;
    std::string all;
    char buffer[4096];
    size_t split = std::string::npos;
    for (ssize_t n; split == std::string::npos && (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        all.append(buffer, static_cast<size_t>(n));
        split = all.find("\r\n\r\n");
    }
    if (all.compare(0, 9, "HTTP/1.1 ") != 0 || split == std::string::npos) return answer;
    answer.status = std::stoi(all.substr(9, 3));
    answer.head = all.substr(0, split);
    answer.body = all.substr(split + 4);
    const size_t length = answer.head.find("Content-Length: ");
    if (!whole || length == std::string::npos) return answer;
    const size_t size = std::stoul(answer.head.substr(length + 16));
    for (ssize_t n; answer.body.size() < size &&
                    (n = recv(fd, buffer, std::min(sizeof buffer, size - answer.body.size()), 0)) > 0;)
        answer.body.append(buffer, static_cast<size_t>(n));
    return answer;
}

// Reads `fd` to the end of its stream (waiting at most 20 s for each piece);
// the number of bytes read.
size_t ReadToEnd(int fd)
{
    timeval wait{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    size_t total = 0;
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = recv(fd, buffer.data(), buffer.size(), 0)) > 0;) total += static_cast<size_t>(n);
    return total;
}

}  // namespace

// Idle connections that fill every place, made one after another: each
// newcomer takes the place of the one that has waited longest, never its
// own or a newer one's, while no request time or idle time has run out, and
// the connections that stayed are answered.
TEST(FolderServerClients, AFullTableGivesTheOldestWaitingPlaceToANewcomer)
{
    testkit::TempDir dir;
    WriteText(dir.path() / "page.htm", "<p>page</p>\n");
    FolderServer server;
    const FolderServer::Limits limits = Patient(3);
    ASSERT_TRUE(server.Start(dir.path().string(), {"page.htm"}, limits));
    const int port = server.Port();
    // Held in a known order: each is made once the server holds the last.
    std::vector<int> open;
    for (unsigned i = 0; i < limits.connections; ++i) {
        open.push_back(Connect(port));
        ASSERT_GE(open.back(), 0);
        ASSERT_EQ(WaitForConnections(server, i + 1), i + 1);
    }
    std::vector<int> closed;
    for (unsigned newcomer = 0; newcomer < limits.connections; ++newcomer) {
        SCOPED_TRACE("newcomer " + std::to_string(newcomer));
        open.push_back(Connect(port));
        ASSERT_GE(open.back(), 0);
        const int first = FirstClosed(open);
        ASSERT_GE(first, 0) << "no connection gave its place to the newcomer";
        ASSERT_EQ(first, 0) << "connection " << first << " gave its place, not the oldest (0); "
                            << open.size() - 1 << " is the newcomer";
        closed.push_back(open.front());
        open.erase(open.begin());
        EXPECT_EQ(server.Connections(), limits.connections);
    }
    // The newcomers, each waiting since it came, are answered.
    for (size_t i = 0; i < open.size(); ++i) {
        SCOPED_TRACE("newcomer " + std::to_string(i));
        ASSERT_TRUE(SendAll(open[i], RequestText(port, "/page.htm", true)));
        const ReadAnswer answer = ReadFrom(open[i], true);
        EXPECT_EQ(answer.status, 200) << answer.head;
        EXPECT_EQ(answer.body, "<p>page</p>\n");
    }
    for (int fd : open) close(fd);
    for (int fd : closed) close(fd);
}

// A connection whose answer is on its way (a large file to a client that
// reads slowly) is not waiting for a request: it keeps its place when a
// newcomer finds every place taken, and its answer is not cut when it
// takes longer than the request time. A connection made after it and
// waiting is the one closed, which tells the test the rule has acted.
TEST(FolderServerClients, AConnectionBeingAnsweredKeepsItsPlace)
{
    testkit::TempDir dir;
    WriteText(dir.path() / "page.htm", "<p>page</p>\n");
    // More than the sending and receiving sockets hold together, so that the
    // answer stays on its way until the client reads it.
    constexpr size_t kBigBytes = size_t{16} << 20;
    {
        std::ofstream big(dir.path() / "big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
        for (size_t written = 0; written < kBigBytes; written += block.size()) big << block;
    }
    struct Case {
        const char* rule;
        unsigned connections;
        unsigned requestSeconds;
        bool newcomer;  // a newcomer finds every place taken; else the request time runs out
    };
    const Case cases[] = {
        {"a newcomer finding every place taken", 2, 3600, true},
        {"the request time", 64, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rule);
        FolderServer server;
        FolderServer::Limits limits = Patient(c.connections);
        limits.requestSeconds = c.requestSeconds;
        ASSERT_TRUE(server.Start(dir.path().string(), {"page.htm", "big.bin"}, limits));
        const int port = server.Port();

        const int slow = Connect(port, 16 << 10);
        ASSERT_GE(slow, 0);
        ASSERT_TRUE(SendAll(slow, RequestText(port, "/big.bin", true)));
        // Its head has come: the server is answering it.
        const ReadAnswer head = ReadFrom(slow, false);
        ASSERT_EQ(head.status, 200) << head.head;
        ASSERT_NE(head.head.find("Content-Length: " + std::to_string(kBigBytes)), std::string::npos) << head.head;

        const int waiting = Connect(port);
        ASSERT_GE(waiting, 0);
        ASSERT_EQ(WaitForConnections(server, 2), 2u);
        if (c.newcomer) {
            // Answered: the newcomer was taken, and a place given up for it.
            const RawAnswer answer = Request(port, "GET", "/page.htm");
            EXPECT_EQ(answer.status, 200) << "the newcomer was turned away";
        } else {
            // Closed by the request time, which the answered connection, made
            // before it, has passed too.
            ASSERT_TRUE(ClosedByServer(waiting)) << "a silent connection outlived the request time";
            EXPECT_EQ(server.Connections(), 1u) << "the connection being answered was closed with the silent one";
        }
        const size_t body = head.body.size() + ReadToEnd(slow);
        EXPECT_EQ(body, kBigBytes) << "the answer was cut short by " << c.rule;
        // After a failure above the waiting connection may well be held:
        // the test does not wait a minute to say so.
        if (!HasFailure()) {
            EXPECT_TRUE(ClosedByServer(waiting)) << "the connection waiting for its request kept its place";
        }
        close(slow);
        close(waiting);
    }
}

// A client that sends one whole request, reads its answer and then trickles
// its next request a byte at a time is held to the request time from its
// answer on, as a new connection is: both are closed when the time runs out.
TEST(FolderServerClients, AKeptAliveConnectionTricklingItsNextRequestIsClosed)
{
    testkit::TempDir dir;
    WriteText(dir.path() / "page.htm", "<p>page</p>\n");
    FolderServer server;
    FolderServer::Limits limits = Patient(64);
    limits.requestSeconds = 1;
    ASSERT_TRUE(server.Start(dir.path().string(), {"page.htm"}, limits));
    const int port = server.Port();

    const int kept = Connect(port);
    ASSERT_GE(kept, 0);
    ASSERT_TRUE(SendAll(kept, RequestText(port, "/page.htm", false)));
    // The whole answer, so that the server has finished it.
    const ReadAnswer first = ReadFrom(kept, true);
    ASSERT_EQ(first.status, 200) << first.head;
    ASSERT_EQ(first.body, "<p>page</p>\n");
    ASSERT_EQ(server.Connections(), 1u) << "the kept-alive connection was closed after its answer";

    // A new connection made now waits for its request from a moment later
    // than the kept-alive one: once it is closed, the other's time is out.
    const int fresh = Connect(port);
    ASSERT_GE(fresh, 0);
    const std::string next = "GET /page.htm HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pad: ";
    bool freshClosed = false;
    size_t sent = 0;
    // A byte every 50 ms, never idle and never whole, until the server
    // closes the new connection or the kept-alive one (at most a minute: a
    // hang guard, not a measure).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!freshClosed && std::chrono::steady_clock::now() < end) {
        const char c = sent < next.size() ? next[sent] : 'x';
        if (send(kept, &c, 1, MSG_NOSIGNAL) != 1) break;
        ++sent;
        pollfd p{fresh, POLLIN | POLLRDHUP, 0};
        freshClosed = poll(&p, 1, 50) > 0 && ClosedByServer(fresh);
    }
    ASSERT_TRUE(freshClosed || ClosedByServer(fresh)) << "a silent connection outlived the request time";
    // The watch that closed the new connection has ended (the count waits
    // for it): the kept-alive one was closed in it, or before.
    const unsigned held = server.Connections();
    EXPECT_EQ(held, 0u) << "a kept-alive connection trickled " << sent
                        << " bytes of its next request past the request time";
    if (held == 0) {
        EXPECT_TRUE(ClosedByServer(kept));
        std::printf("a kept-alive connection was closed after trickling %zu bytes of its next request\n", sent);
    }
    close(kept);
    close(fresh);
}
