// The folder server: it serves the files of its folder to 127.0.0.1 with
// their types, refuses every request that would reach outside the folder
// ("..", encoded or not, absolute paths, symbolic links leading out), and
// closes its port when stopped. Requests go out as raw bytes over a socket,
// so that nothing on the client side cleans a path before the server sees it.
#include "platform/httpserver/folder_server.h"

#include "platform/utilkit/http_client.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

void WriteText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Connects to 127.0.0.1:port; -1 when nothing listens there.
int Connect(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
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

// Sends `method` `target` as written and reads the answer to its end.
RawAnswer Request(int port, const std::string& method, const std::string& target)
{
    RawAnswer answer;
    const int fd = Connect(port);
    if (fd < 0) return answer;
    const std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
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

class FolderServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = m_dir.path() / "tour";
        WriteText(m_root / "page.htm", "<p>tour</p>\n");
        WriteText(m_root / "data_tour" / "great hall_s0.jpg", "tile bytes");
        WriteText(m_dir.path() / "secret.txt", "outside the folder");
        fs::create_symlink(m_dir.path() / "secret.txt", m_root / "leaves.txt");
        fs::create_symlink(m_root / "page.htm", m_root / "stays.htm");
        ASSERT_TRUE(m_server.Start(m_root.string()));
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
        {"GET", "/stays.htm", 200, "<p>tour</p>\n"},  // a link that stays inside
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
    EXPECT_FALSE(other.Start((m_dir.path() / "no such folder").string()));
    EXPECT_FALSE(other.IsRunning());
    // Started again, it serves the new folder at a port of its own.
    ASSERT_TRUE(m_server.Start((m_root / "data_tour").string()));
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
