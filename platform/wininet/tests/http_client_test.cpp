// The suite's HTTP client against the local test server: a whole download
// into a file with its result code, header access of a pull stream, and
// libcurl loaded by the first transfer rather than with the program.
#include "platform/utilkit/http_client.h"

#include "testkit/local_http_server.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <link.h>
#include <unistd.h>

namespace {

using testkit::ReadText;

// Whether a library whose file name begins with `prefix` is loaded in this
// process.
bool Loaded(const std::string& prefix)
{
    // The callback is a captureless lambda that becomes a plain function pointer, so it gets its
    // state through dl_iterate_phdr's void* argument instead of captures.
    struct Search {
        std::string prefix;
        bool found = false;
    } search{prefix};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            // dlpi_name may be null and is empty for the main program; both become an empty string
            // that matches no prefix except an empty one.
            const std::string path = info->dlpi_name ? info->dlpi_name : "";
            // With no slash, find_last_of gives npos and npos + 1 wraps to 0, so the whole name is
            // kept; "/usr/lib/libcurl.so.4" becomes "libcurl.so.4".
            const std::string name = path.substr(path.find_last_of('/') + 1);
            if (name.compare(0, s->prefix.size(), s->prefix) == 0) s->found = true;
            // Returning 0 lets the walk go on over every loaded object; a found flag once set is
            // never cleared.
            return 0;
        },
        &search);
    return search.found;
}

// The libraries the dynamic loader maps when this test program starts (it
// links the client as every program of the suite does).
std::string LibrariesAtStart()
{
    char self[4096];
    // readlink does not add a terminator, so one byte is kept free for the one written after it.
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return {};
    self[length] = '\0';
    std::string out;
    // With LD_TRACE_LOADED_OBJECTS=1 the glibc loader lists the libraries it would map and exits
    // without running the program, so the output is the start-up set and not what this process has
    // loaded since.
    if (FILE* pipe = popen(("LD_TRACE_LOADED_OBJECTS=1 '" + std::string(self) + "'").c_str(), "r")) {
        char buffer[4096];
        // Reads the whole listing until fread returns 0 at end of output.
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// A program of the suite starts without libcurl (and the TLS, Kerberos and
// LDAP libraries behind it); the first transfer loads it.
TEST(HttpClient, LibcurlIsLoadedByTheFirstTransfer)
{
    const std::string atStart = LibrariesAtStart();
    // Finding the client's own library shows the listing worked, so the two absences below mean
    // something.
    ASSERT_NE(atStart.find("libUtilkit"), std::string::npos) << atStart;
    EXPECT_EQ(atStart.find("libcurl"), std::string::npos) << atStart;
    EXPECT_EQ(atStart.find("libgssapi_krb5"), std::string::npos) << atStart;
    testhttp::LocalServer server([](const testhttp::Request&) {
        testhttp::Reply r;
        r.body = "loaded";
        return r;
    });
    ASSERT_TRUE(server.Ok());
    testkit::TempDir dir;
    HttpRequest request;
    request.url = server.Url("/a.txt");
    std::string error;
    EXPECT_EQ(HttpDownloadToFile(request, dir.file("a.txt"), &error), 200) << error;
    EXPECT_EQ(ReadText(dir.file("a.txt")), "loaded");
    // Checked in this process after the first download, against the start-up listing above.
    EXPECT_TRUE(Loaded("libcurl"));
    HttpStream stream;
    ASSERT_TRUE(stream.Open(request)) << stream.Error();
    EXPECT_EQ(stream.Status(), 200);
}

TEST(HttpDownloadToFile, WritesTheBodyOrKeepsTheEarlierFile)
{
    // 100000 bytes, so the chunked reply goes out as 14 pieces of 7000 and one of 2000.
    const std::string body(100000, 'q');
    testhttp::LocalServer server([&](const testhttp::Request& request) {
        testhttp::Reply r;
        if (request.target == "/file.zip") {
            r.body = body;
            r.framing = testhttp::Reply::kChunked;
            r.pieceSize = 7000;
        } else if (request.target == "/cut.zip") {
            r.body = body;
            r.dropAfter = 5000;
        } else {
            r.status = 404;
            r.reason = "Not Found";
            r.body = "<html>missing</html>";
        }
        return r;
    });
    ASSERT_TRUE(server.Ok());
    testkit::TempDir dir;
    struct Case {
        const char* target;
        long status;
        bool fileKept;
    };
    // -1 is the result of a transfer that failed without a whole reply; a 404 still reports its
    // code but keeps no file.
    const Case cases[] = {
        {"/file.zip", 200, true},
        {"/gone.zip", 404, false},
        {"/cut.zip", -1, false},
    };
    for (const Case& c : cases) {
        // Adding 1 skips the leading slash, so "/file.zip" is saved as "newfile.zip".
        const std::string path = dir.file(std::string("new") + (c.target + 1));
        HttpRequest request;
        request.url = server.Url(c.target);
        std::string error;
        EXPECT_EQ(HttpDownloadToFile(request, path, &error), c.status) << c.target << " " << error;
        EXPECT_EQ(std::filesystem::exists(path), c.fileKept) << c.target;
        if (c.fileKept) {
            EXPECT_EQ(ReadText(path), body);
        }
        // Over an earlier download.
        const std::string earlier = dir.file("earlier.bin");
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the download starts.
        std::ofstream(earlier) << "earlier";
        EXPECT_EQ(HttpDownloadToFile(request, earlier, &error), c.status) << c.target << " " << error;
        EXPECT_EQ(ReadText(earlier), c.fileKept ? body : std::string("earlier")) << c.target;
    }
    // Only these two names remain, so the 404 and cut downloads left no partial or temporary files
    // behind.
    EXPECT_EQ(testkit::FolderNames(dir.path().string()), (std::vector<std::string>{"earlier.bin", "newfile.zip"}));
    HttpRequest request;
    request.url = server.Url("/file.zip");
    // A folder that does not exist gives -1; the error argument may be left out.
    EXPECT_EQ(HttpDownloadToFile(request, dir.file("no/such/folder/x.bin")), -1);
}

TEST(HttpStream, HeadersStatusAndAddedRequestLines)
{
    testhttp::LocalServer server([](const testhttp::Request&) {
        testhttp::Reply r;
        r.status = 203;
        r.reason = "Non-Authoritative";
        r.headers = {"X-Panorama: kqvz", "Content-Type: image/jpeg"};
        r.body = "abc";
        return r;
    });
    HttpRequest request;
    request.url = server.Url("/h");
    request.headers = {"X-Extra: 1"};
    request.userAgent = "Agent/2";
    HttpStream stream;
    ASSERT_TRUE(stream.Open(request));
    EXPECT_EQ(stream.Status(), 203);
    // The lookup ignores case, and Content-Length is reported although the reply lists only two
    // headers; a missing header gives an empty string.
    EXPECT_EQ(stream.Header("x-panorama"), "kqvz");
    EXPECT_EQ(stream.Header("Content-Length"), "3");
    EXPECT_EQ(stream.Header("Missing"), "");
    char buffer[8];
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 3);
    // After the 3 body bytes, a read returns 0 at the end of the body.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), 0);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Each added line reaches the server exactly once, as one value.
    EXPECT_EQ(requests[0].Values("X-Extra"), std::vector<std::string>{"1"});
    EXPECT_EQ(requests[0].Values("User-Agent"), std::vector<std::string>{"Agent/2"});
}

}  // namespace
