// The camera-information share library: updating the common copy from the
// program folder's copy and from a web folder (a file:// address, and an
// http:// address served on 127.0.0.1 by the test), the list
// files, the refusal of list entries that are not plain library names, the
// failure paths that must leave the update to be retried, and the building
// of a new list.
#include "app/camera/share_library.h"
#include "app/camera/cam_info_file.h"
#include "app/matching/tests/matching_test_helpers.h"
#include "app/tests/app_test_fixture.h"
#include "platform/win/services/file_system.h"
#include "testkit/local_http_server.h"
#include "testkit/log_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

namespace {

namespace fs = std::filesystem;

using matching_test::ReadAll;
using matching_test::WriteAll;

// A library's content: its list version and its files with their versions.
struct Library {
    int listVersion;
    std::map<std::string, float> files;
};

// Builds the body of a library file: a "[Version]" line with one decimal and a "[Comment]" line
// naming the file. The tests compare whole files against it to tell which version arrived, e.g.
// FileText("up.camInfo_", 1.5f) is "[Version] 1.5\n[Comment] up.camInfo_\n".
std::string FileText(const std::string& name, float version)
{
    char text[200];
    std::snprintf(text, sizeof text, "[Version] %.1f\n[Comment] %s\n", static_cast<double>(version), name.c_str());
    return text;
}

// Builds a list file: the list version on the first line, then a name line and a version line for
// each file. Versions are printed with %f, so {2, {{"a.camInfo_", 1.0f}}} gives
// "2\na.camInfo_\n1.000000\n". Entries come in the map's name order.
std::string ListText(const Library& library)
{
    std::string text = std::to_string(library.listVersion) + "\n";
    char line[64];
    for (const auto& [name, version] : library.files) {
        std::snprintf(line, sizeof line, "%f\n", static_cast<double>(version));
        text += name + "\n" + line;
    }
    return text;
}

// The web address variable is cleared on both SetUp and TearDown, so an address set by one test
// never reaches the next.
class ShareLibraryTest : public AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        unsetenv("FENDRAKE_CAMINFO_WEB");
    }
    void TearDown() override
    {
        unsetenv("FENDRAKE_CAMINFO_WEB");
        AppTest::TearDown();
    }

    // The library folder beside the program, the source of non-web updates.
    std::string AppLib() const { return ProgramDir() + "/CameraInfoShareLib"; }
    // The common folder is turned into POSIX form so std::filesystem and ReadAll can use it.
    static std::string Common() { return win::ToPosixPath(CamInfoLib::GetCommonLibFolder()); }
    std::string Web() const { return Home().file("web/CameraInfoShareLib"); }
    static std::string List(const std::string& folder) { return folder + "/CameraInfoShareLibList"; }

    // Writes every file of the library, then its list, creating the folder first. Only mapped
    // files are written, so a test can remove one afterwards to make its list entry dangle.
    static void Write(const std::string& folder, const Library& library)
    {
        fs::create_directories(folder);
        for (const auto& [name, version] : library.files) WriteAll(folder + "/" + name, FileText(name, version));
        WriteAll(List(folder), ListText(library));
    }
    // The trailing slash lets the update append each file name to the address.
    void UseWeb() { setenv("FENDRAKE_CAMINFO_WEB", ("file://" + Web() + "/").c_str(), 1); }

    // Runs the update and keeps what it printed.
    int Update(bool fromWeb)
    {
        // Capturing starts right before the call, so m_trace holds only this update's output.
        testkit::CaptureLog();
        const int result = CamInfoLib::UpdateAppDirLib(fromWeb);
        m_trace = testkit::CapturedLog();
        return result;
    }
    std::string m_trace;
};

TEST_F(ShareLibraryTest, UpdateFromTheProgramFolder)
{
    // Against older, newer raises up.camInfo_, lowers keep.camInfo_ and adds new.camInfo_. The
    // "newer entries only" case shows that keep.camInfo_ stays at 2.0: a lower listed version is
    // never copied over a higher one.
    const Library older{1, {{"up.camInfo_", 1.5f}, {"keep.camInfo_", 2.0f}}};
    const Library newer{2, {{"up.camInfo_", 2.0f}, {"keep.camInfo_", 1.5f}, {"new.camInfo_", 1.0f}}};
    struct Case {
        const char* label;
        const Library* program;  // null: no library beside the program
        const Library* common;   // null: no common library yet
        // 0 when the list versions match, 2 when the common library is created whole, 1 for a
        // partial update, -1 when the program list is missing.
        int result;
        const char* traced;
        // Version each file of the common library has afterwards (0: absent).
        std::map<std::string, float> after;
    };
    const Case cases[] = {
        {"equal list versions", &older, &older, 0, "no need to update",
         {{"up.camInfo_", 1.5f}, {"keep.camInfo_", 2.0f}, {"new.camInfo_", 0.0f}}},
        {"no common library", &newer, nullptr, 2, "all copied to dst",
         {{"up.camInfo_", 2.0f}, {"keep.camInfo_", 1.5f}, {"new.camInfo_", 1.0f}}},
        {"newer entries only", &newer, &older, 1, "numNew=1 numUpdate=1",
         {{"up.camInfo_", 2.0f}, {"keep.camInfo_", 2.0f}, {"new.camInfo_", 1.0f}}},
        {"no program list", nullptr, &older, -1, "src share lib list file does not exist!",
         {{"up.camInfo_", 1.5f}, {"keep.camInfo_", 2.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts from scratch. The common folder always exists, so "no common library"
        // means a folder with no list in it.
        fs::remove_all(AppLib());
        fs::remove_all(Common());
        fs::create_directories(Common());
        if (c.program) Write(AppLib(), *c.program);
        if (c.common) Write(Common(), *c.common);
        // Taken before the update, so an update that fails or does nothing can be shown to leave
        // the common list byte for byte.
        const std::string commonListBefore = ReadAll(List(Common()));
        EXPECT_EQ(Update(false), c.result);
        EXPECT_NE(m_trace.find(c.traced), std::string::npos) << m_trace;
        for (const auto& [name, version] : c.after) {
            // A version of 0 in the expected map means the file must not exist.
            if (version == 0.0f)
                EXPECT_FALSE(fs::exists(Common() + "/" + name)) << name;
            else
                EXPECT_EQ(ReadAll(Common() + "/" + name), FileText(name, version)) << name;
        }
        // Only a positive result replaces the common list with the program's. Otherwise it must be
        // untouched, and the next run sees the old version and tries again.
        if (c.result > 0)
            EXPECT_EQ(ReadAll(List(Common())), ReadAll(List(AppLib())));
        else
            EXPECT_EQ(ReadAll(List(Common())), commonListBefore);
    }
}

TEST_F(ShareLibraryTest, AFailedCopyIsRetriedAtTheNextUpdate)
{
    const Library common{1, {{"up.camInfo_", 1.5f}}};
    // Names sort as a < up < z. Both breakages hit up.camInfo_ or z.camInfo_, so a.camInfo_ is
    // already copied when the failure comes.
    const Library program{2, {{"a.camInfo_", 1.0f}, {"up.camInfo_", 2.0f}, {"z.camInfo_", 1.0f}}};
    struct Case {
        const char* label;
        // Captureless lambdas, so they convert to these plain function pointers.
        void (*breakIt)(const std::string& appLib, const std::string& common);
        void (*repair)(const std::string& appLib, const std::string& common);
    };
    const Case cases[] = {
        {"read-only destination",
         [](const std::string&, const std::string& dst) {
             // A read-only destination makes the overwrite of up.camInfo_ fail. The repair lambda
             // clears the attribute again.
             ASSERT_TRUE(SetFileAttributes((dst + "/up.camInfo_").c_str(), FILE_ATTRIBUTE_READONLY));
         },
         [](const std::string&, const std::string& dst) {
             ASSERT_TRUE(SetFileAttributes((dst + "/up.camInfo_").c_str(), FILE_ATTRIBUTE_NORMAL));
         }},
        {"source file missing", [](const std::string& src, const std::string&) { fs::remove(src + "/z.camInfo_"); },
         [](const std::string& src, const std::string&) { WriteAll(src + "/z.camInfo_", FileText("z.camInfo_", 1.0f)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(AppLib());
        fs::remove_all(Common());
        Write(AppLib(), program);
        Write(Common(), common);
        const std::string listBefore = ReadAll(List(Common()));
        c.breakIt(AppLib(), Common());
        // The list stays old after the failure, so the next update redoes the whole comparison.
        EXPECT_EQ(Update(false), -1);
        EXPECT_EQ(ReadAll(List(Common())), listBefore);
        // What arrived before the failure stays.
        EXPECT_EQ(ReadAll(Common() + "/a.camInfo_"), FileText("a.camInfo_", 1.0f));
        c.repair(AppLib(), Common());
        EXPECT_EQ(Update(false), 1);
        // numNew=2 counts a.camInfo_ again beside z.camInfo_. It is already on disk, but the
        // unchanged common list still does not name it.
        EXPECT_NE(m_trace.find("numNew=2 numUpdate=1"), std::string::npos) << m_trace;
        EXPECT_EQ(ReadAll(List(Common())), ReadAll(List(AppLib())));
        EXPECT_EQ(ReadAll(Common() + "/up.camInfo_"), FileText("up.camInfo_", 2.0f));
        EXPECT_EQ(ReadAll(Common() + "/z.camInfo_"), FileText("z.camInfo_", 1.0f));
    }
}

// A file present in the common folder but not listed there: the copy fails with a log line, yet
// the file counts as new and the update succeeds. The user's content is not overwritten.
TEST_F(ShareLibraryTest, AnUnlistedFileAlreadyThereIsKeptAndCountsAsNew)
{
    Write(AppLib(), {2, {{"mine.camInfo_", 3.0f}}});
    Write(Common(), {1, {}});
    WriteAll(Common() + "/mine.camInfo_", "the user's own copy");
    EXPECT_EQ(Update(false), 1);
    EXPECT_NE(m_trace.find("failed CopyFile()???"), std::string::npos);
    EXPECT_NE(m_trace.find("numNew=1 numUpdate=0"), std::string::npos) << m_trace;
    EXPECT_EQ(ReadAll(Common() + "/mine.camInfo_"), "the user's own copy");
}

TEST_F(ShareLibraryTest, UpdateFromTheWeb)
{
    Write(Common(), {3, {{"up.camInfo_", 1.5f}, {"same.camInfo_", 2.0f}}});
    Write(Web(), {4, {{"up.camInfo_", 2.0f}, {"same.camInfo_", 2.0f}, {"new.camInfo_", 1.0f}}});
    UseWeb();
    // The message counts new.camInfo_ as new and up.camInfo_ as an update. same.camInfo_, at an
    // equal version, is in neither count.
    Prompter().ExpectMessageBox("Updated: 1 new / 1 update", IDOK);
    EXPECT_EQ(Update(true), 1);
    EXPECT_EQ(ReadAll(Common() + "/up.camInfo_"), FileText("up.camInfo_", 2.0f));
    EXPECT_EQ(ReadAll(Common() + "/new.camInfo_"), FileText("new.camInfo_", 1.0f));
    EXPECT_EQ(ReadAll(List(Common())), ReadAll(List(Web())));
    // Nothing of the web library stays in the download folder.
    const std::string download = win::ToPosixPath(CamInfoLib::GetDownloadFolder());
    EXPECT_FALSE(fs::exists(download + "/up.camInfo_"));
    EXPECT_FALSE(fs::exists(download + "/new.camInfo_"));

    // Now the same version on both sides.
    Prompter().ExpectMessageBox("No update: camInfo lib is up-to-date", IDOK);
    // The second run finds equal list versions, returns 0 and shows the up-to-date message.
    EXPECT_EQ(Update(true), 0);
}

TEST_F(ShareLibraryTest, AFailedDownloadLeavesNoFileAndTheListUnchanged)
{
    const Library common{3, {{"up.camInfo_", 1.5f}}};
    Write(Common(), common);
    Write(Web(), {4, {{"up.camInfo_", 2.0f}, {"new.camInfo_", 1.0f}}});
    // new.camInfo_ stays listed but can no longer be fetched, so the download fails part-way
    // through the update.
    fs::remove(Web() + "/new.camInfo_");
    UseWeb();
    EXPECT_EQ(Update(true), -1);  // no message box: the prompter would fail the test
    EXPECT_FALSE(fs::exists(Common() + "/new.camInfo_"));
    // Compared against the text written at the start, which proves the list was not rewritten.
    EXPECT_EQ(ReadAll(List(Common())), ListText(common));

    // Without a web address the update fails the same way.
    unsetenv("FENDRAKE_CAMINFO_WEB");
    // With no web address the list itself cannot be loaded, and the trace says so with the web
    // flag set.
    EXPECT_EQ(Update(true), -1);
    EXPECT_NE(m_trace.find("failed loadListFile(): isWebUpdate=1"), std::string::npos) << m_trace;
}

TEST_F(ShareLibraryTest, HostileListEntriesAreSkipped)
{
    Write(Common(), {1, {}});
    fs::create_directories(AppLib());
    WriteAll(AppLib() + "/good.camInfo_", FileText("good.camInfo_", 1.0f));
    WriteAll(AppLib() + "/cr.camInfo_", FileText("cr.camInfo_", 1.0f));
    // A real file outside the library folder, so an entry that escaped the folder would have
    // something to copy.
    WriteAll(Home().file("program/x.camInfo_"), "outside the library");
    WriteAll(AppLib() + "/x.txt", "not a library file");
    // A parent path in both separator styles, an absolute path, a drive-relative path, a wrong
    // ending and an empty name. Each gets a valid version line so that only the name is refused.
    const char* refused[] = {"../x.camInfo_", "..\\x.camInfo_", "/abs/x.camInfo_", "C:x.camInfo_", "x.txt", ""};
    std::string list = "2\n";
    for (const char* name : refused) list += std::string(name) + "\n1.0\n";
    // cr.camInfo_ ends in "\r\n" and must still be accepted, so the carriage return is dropped
    // from the name. dangling.camInfo_ has no version line and is not taken.
    list += "cr.camInfo_\r\n1.0\ngood.camInfo_\n1.0\ndangling.camInfo_\n";
    WriteAll(List(AppLib()), list);
    EXPECT_EQ(Update(false), 1);
    // Only good.camInfo_ and cr.camInfo_ count.
    EXPECT_NE(m_trace.find("numNew=2 numUpdate=0"), std::string::npos) << m_trace;
    for (const char* name : refused)
        EXPECT_NE(m_trace.find("ERROR CamInfoLibList::checkUpdateFile: refused list entry '" + std::string(name) + "'"),
                  std::string::npos)
            << name;
    EXPECT_TRUE(fs::exists(Common() + "/good.camInfo_"));
    EXPECT_TRUE(fs::exists(Common() + "/cr.camInfo_"));
    EXPECT_FALSE(fs::exists(Common() + "/dangling.camInfo_"));
    EXPECT_FALSE(fs::exists(Common() + "/x.txt"));
    // Nothing may land beside the common folder or at the absolute path.
    EXPECT_FALSE(fs::exists(fs::path(Common()).parent_path() / "x.camInfo_"));
    EXPECT_FALSE(fs::exists("/abs"));
}

TEST_F(ShareLibraryTest, ListReading)
{
    struct Case {
        const char* label;
        const char* text;
        int version;
        size_t entries;
    };
    // A non-numeric first line reads as version 0 and the entries are still read. A trailing name
    // without a version is dropped. "3.9" reads as 3, the digits up to the dot.
    const Case cases[] = {
        {"not a number", "latest\na.camInfo_\n1.0\n", 0, 1},
        {"odd line count", "7\na.camInfo_\n1.0\nb.camInfo_\n", 7, 1},
        {"empty file", "", 0, 0},
        {"fraction", "3.9\n", 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteAll(List(AppLib()), c.text);
        CamInfoLibList list;
        // loadListFile returns 0 even for an empty or malformed list. Only a missing file gives
        // -2, as checked below.
        EXPECT_EQ(list.loadListFile(CamInfoLibList::kProgram), 0);
        EXPECT_EQ(list.version, c.version);
        EXPECT_EQ(list.entries.size(), c.entries);
        testkit::CaptureLog();
        EXPECT_EQ(CamInfoLibList::getListVersion(CamInfoLib::GetAppLibFolder()), c.version);
        // getListVersion logs only its path, joined with a backslash, and nothing about the
        // content.
        EXPECT_EQ(testkit::CapturedLog(),
                  "getListVersion: filePath=" + CamInfoLib::GetAppLibFolder() + "\\CameraInfoShareLibList\n");
    }
    fs::remove(List(AppLib()));
    CamInfoLibList missing;
    EXPECT_EQ(missing.loadListFile(CamInfoLibList::kProgram), -2);
    testkit::CaptureLog();
    // A missing list reads as version -1, not 0, so an update treats any existing list as newer.
    EXPECT_EQ(CamInfoLibList::getListVersion(CamInfoLib::GetAppLibFolder()), -1);
    testkit::CapturedLog();
}

TEST_F(ShareLibraryTest, CreateLibListNumbersAndKeepsTheOldLists)
{
    fs::create_directories(AppLib());
    WriteAll(AppLib() + "/b.camInfo_", "[Version] 2.5\n");
    WriteAll(AppLib() + "/a.camInfo_", "[Comment] no version\n");
    // Only names ending in exactly ".camInfo_" are listed: the bare ending counts, but other
    // endings, ".bak" copies and directories do not.
    WriteAll(AppLib() + "/.camInfo_", "[Version] 9.0\n");  // 9 characters: listed
    WriteAll(AppLib() + "/c.camInfo", "[Version] 1.0\n");  // another ending
    WriteAll(AppLib() + "/c.camInfo_.bak", "[Version] 1.0\n");
    fs::create_directories(AppLib() + "/d.camInfo_");
    const std::string before = win::CurrentFolder();

    testkit::CaptureLog();
    // Three files: b.camInfo_ with 2.5, a.camInfo_ with no version line (listed as 0), and
    // .camInfo_.
    EXPECT_EQ(CamInfoLib::CreateLibList(), 3);
    std::string trace = testkit::CapturedLog();
    // With no list yet the current version reads -1, and the new list gets version 1. With no old
    // list there is nothing to rename.
    EXPECT_NE(trace.find("CamInfoLib::CreateLibList: current listVersion=-1\n"
                         "CamInfoLib::CreateLibList: new listVersion=1\n"),
              std::string::npos)
        << trace;
    EXPECT_EQ(trace.find("File renamed"), std::string::npos);
    // CreateLibList must leave the process's current folder as it found it.
    EXPECT_EQ(win::CurrentFolder(), before);
    // The order of the listing is the folder's; compare as pairs.
    CamInfoLibList list;
    ASSERT_EQ(list.loadListFile(CamInfoLibList::kProgram), 0);
    EXPECT_EQ(list.version, 1);
    std::map<std::string, float> listed;
    for (const CamInfoLibEntry& e : list.entries) listed[e.name] = e.version;
    EXPECT_EQ(listed, (std::map<std::string, float>{{".camInfo_", 9.0f}, {"a.camInfo_", 0.0f}, {"b.camInfo_", 2.5f}}));
    // The version is written with six decimals, the format the readers expect.
    EXPECT_NE(ReadAll(List(AppLib())).find("b.camInfo_\n2.500000\n"), std::string::npos);
    const std::string first = ReadAll(List(AppLib()));

    testkit::CaptureLog();
    EXPECT_EQ(CamInfoLib::CreateLibList(), 3);
    trace = testkit::CapturedLog();
    // A second call renames the old list by appending "_v" and the old list version, then writes
    // version 2.
    EXPECT_NE(trace.find("File renamed to '" + CamInfoLib::GetAppLibFolder() + "\\CameraInfoShareLibList_v1'"),
              std::string::npos)
        << trace;
    EXPECT_EQ(ReadAll(List(AppLib()) + "_v1"), first);
    EXPECT_EQ(ReadAll(List(AppLib())).substr(0, 2), "2\n");
}

TEST_F(ShareLibraryTest, CreateLibListReportsAListItCannotWrite)
{
    // No library folder: the new list has nowhere to go.
    testkit::CaptureLog();
    // -3: there is no library folder, so the new list cannot be opened for writing.
    EXPECT_EQ(CamInfoLib::CreateLibList(), -3);
    const std::string trace = testkit::CapturedLog();
    EXPECT_NE(trace.find("Could not open file to write: '" + CamInfoLib::GetAppLibFolder() +
                         "\\CameraInfoShareLibList'\n"),
              std::string::npos)
        << trace;
    // The old list cannot give way to the new one.
    WriteAll(List(AppLib()), "4\n");
    // A non-empty directory at the "_v4" name makes the rename of the version 4 list fail. The
    // call returns -2 and keeps the old list.
    fs::create_directories(List(AppLib()) + "_v4/blocker");
    testkit::CaptureLog();
    EXPECT_EQ(CamInfoLib::CreateLibList(), -2);
    EXPECT_NE(testkit::CapturedLog().find("Could not rename '"), std::string::npos);
    EXPECT_EQ(ReadAll(List(AppLib())), "4\n");
}

}  // namespace

namespace {

// Serves the web library folder over HTTP at "/CameraInfoShareLib/<name>",
// with a chosen file answered 404 or cut off part-way through its body.
class WebLibraryServer {
public:
    // kNotFound answers 404. kCut sends only the first half of the body.
    enum Fault { kNone, kNotFound, kCut };
    // m_server is declared last, so it is built after the members Answer reads and destroyed
    // before them.
    explicit WebLibraryServer(std::string folder)
        : m_folder(std::move(folder)),
          m_server([this](const testhttp::Request& request) { return Answer(request); })
    {
    }
    bool Ok() const { return m_server.Ok(); }
    std::string Base() const { return m_server.Url("/CameraInfoShareLib/"); }
    // The lock guards the fault fields, which Answer reads for each request. Break("", kNone)
    // clears the fault, since an empty name always gets 404 anyway.
    void Break(const std::string& name, Fault fault)
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_faultName = name;
        m_fault = fault;
    }
    // The library names asked for, in order.
    std::vector<std::string> Asked() const
    {
        std::vector<std::string> names;
        // Keeps only the last path segment of each target, so the names can be compared with
        // library file names.
        for (const testhttp::Request& r : m_server.Requests()) names.push_back(r.target.substr(r.target.rfind('/') + 1));
        return names;
    }

private:
    testhttp::Reply Answer(const testhttp::Request& request)
    {
        testhttp::Reply r;
        const std::string prefix = "/CameraInfoShareLib/";
        // A target outside the prefix gets an empty name, which falls into the 404 branch below.
        const std::string name = request.target.starts_with(prefix) ? request.target.substr(prefix.size()) : "";
        Fault fault;
        {
            std::lock_guard<std::mutex> hold(m_lock);
            // The fault is copied under the lock, and the lock is released before any file access.
            fault = name == m_faultName ? m_fault : kNone;
        }
        if (name.empty() || name.find('/') != std::string::npos || fault == kNotFound ||
            !fs::exists(m_folder + "/" + name)) {
            r.status = 404;
            r.reason = "Not Found";
            r.body = "<html>not found</html>";
            return r;
        }
        r.body = ReadAll(m_folder + "/" + name);
        // E.g. a body of about 20,040 bytes stops after about 10,020, which leaves the client a
        // partial file.
        if (fault == kCut) r.dropAfter = r.body.size() / 2;
        return r;
    }

    std::string m_folder;
    std::mutex m_lock;
    std::string m_faultName;
    Fault m_fault = kNone;
    testhttp::LocalServer m_server;
};

}  // namespace

TEST_F(ShareLibraryTest, UpdateFromTheWebOverHttp)
{
    // old.camInfo_ is lower on the web (1.5 against 2.0), so it must be neither fetched nor
    // downgraded. same.camInfo_ is equal, so it is not fetched either.
    Write(Common(), {3, {{"up.camInfo_", 1.5f}, {"same.camInfo_", 2.0f}, {"old.camInfo_", 2.0f}}});
    Write(Web(), {4, {{"up.camInfo_", 2.0f}, {"same.camInfo_", 2.0f}, {"old.camInfo_", 1.5f}, {"new.camInfo_", 1.0f}}});
    WebLibraryServer server(Web());
    ASSERT_TRUE(server.Ok());
    setenv("FENDRAKE_CAMINFO_WEB", server.Base().c_str(), 1);

    Prompter().ExpectMessageBox("Updated: 1 new / 1 update", IDOK);
    EXPECT_EQ(Update(true), 1) << m_trace;
    EXPECT_EQ(ReadAll(Common() + "/up.camInfo_"), FileText("up.camInfo_", 2.0f));
    EXPECT_EQ(ReadAll(Common() + "/new.camInfo_"), FileText("new.camInfo_", 1.0f));
    EXPECT_EQ(ReadAll(Common() + "/old.camInfo_"), FileText("old.camInfo_", 2.0f));
    EXPECT_EQ(ReadAll(List(Common())), ReadAll(List(Web())));
    // Only the list and the new and newer files went over the wire.
    const std::vector<std::string> asked = server.Asked();
    // A multiset, so fetching the same file twice would also fail the check.
    EXPECT_EQ(std::multiset<std::string>(asked.begin(), asked.end()),
              (std::multiset<std::string>{"CameraInfoShareLibList", "up.camInfo_", "new.camInfo_"}));
    const std::string download = win::ToPosixPath(CamInfoLib::GetDownloadFolder());
    EXPECT_FALSE(fs::exists(download + "/up.camInfo_"));
    EXPECT_FALSE(fs::exists(download + "/new.camInfo_"));

    Prompter().ExpectMessageBox("No update: camInfo lib is up-to-date", IDOK);
    EXPECT_EQ(Update(true), 0);
}

// A file the server does not have, or whose body stops part-way, fails the
// update: nothing of it is kept, the common list stays as it was, and the
// next update, with the server repaired, completes.
TEST_F(ShareLibraryTest, AFailedHttpTransferIsRetriedAtTheNextUpdate)
{
    struct Case {
        const char* name;
        WebLibraryServer::Fault fault;
    };
    const Case cases[] = {
        {"new.camInfo_", WebLibraryServer::kNotFound},
        {"new.camInfo_", WebLibraryServer::kCut},
        {"up.camInfo_", WebLibraryServer::kCut},
        {"CameraInfoShareLibList", WebLibraryServer::kNotFound},
        {"CameraInfoShareLibList", WebLibraryServer::kCut},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.fault == WebLibraryServer::kCut ? " cut" : " 404"));
        // Each case gets fresh folders and a new server, so nothing carries over from the previous
        // case.
        fs::remove_all(Common());
        const Library common{3, {{"up.camInfo_", 1.5f}}};
        Write(Common(), common);
        fs::remove_all(Web());
        Write(Web(), {4, {{"up.camInfo_", 2.0f}, {"new.camInfo_", 1.0f}}});
        // Bodies long enough that a cut leaves a real part behind.
        WriteAll(Web() + "/new.camInfo_", FileText("new.camInfo_", 1.0f) + std::string(20000, '#') + "\n");
        WriteAll(Web() + "/up.camInfo_", FileText("up.camInfo_", 2.0f) + std::string(20000, '#') + "\n");
        WebLibraryServer server(Web());
        ASSERT_TRUE(server.Ok());
        setenv("FENDRAKE_CAMINFO_WEB", server.Base().c_str(), 1);

        // A cut or missing list fails before any file is fetched. A file fault fails partway
        // through.
        server.Break(c.name, c.fault);
        EXPECT_EQ(Update(true), -1) << m_trace;  // no message box: the prompter would fail the test
        EXPECT_EQ(ReadAll(List(Common())), ListText(common));
        // A file that arrived whole before or after the failed one is kept.
        if (std::string(c.name) == "up.camInfo_")
            EXPECT_EQ(ReadAll(Common() + "/new.camInfo_"), ReadAll(Web() + "/new.camInfo_"));
        else
            EXPECT_FALSE(fs::exists(Common() + "/new.camInfo_"));
        // The first 12 characters, "[Version] 1.", show the old up.camInfo_ survived. A cut 2.0
        // copy would start "[Version] 2.".
        EXPECT_EQ(ReadAll(Common() + "/up.camInfo_").substr(0, 12), FileText("up.camInfo_", 1.5f).substr(0, 12));
        const std::string download = win::ToPosixPath(CamInfoLib::GetDownloadFolder());
        for (const char* name : {"new.camInfo_", "up.camInfo_"}) EXPECT_FALSE(fs::exists(download + "/" + name)) << name;

        // Clears the fault for the retry against the same server.
        server.Break("", WebLibraryServer::kNone);
        // A file already fetched but not yet listed still counts as new.
        Prompter().ExpectMessageBox("Updated: 1 new / 1 update", IDOK);
        // When new.camInfo_ is already there from the failed run but still unlisted, the message
        // still counts it as new.
        EXPECT_EQ(Update(true), 1) << m_trace;
        EXPECT_EQ(ReadAll(Common() + "/new.camInfo_"), ReadAll(Web() + "/new.camInfo_"));
        EXPECT_EQ(ReadAll(Common() + "/up.camInfo_"), ReadAll(Web() + "/up.camInfo_"));
        EXPECT_EQ(ReadAll(List(Common())), ReadAll(List(Web())));
    }
}
