// The script forms of published files: the file's bytes come back whole
// from the data: URL they hand over (decoded by base64, an independent
// decoder), whatever the length's remainder by 3 and across the writer's
// pieces; a file that cannot be read is refused with its cause, and a pipe
// is never waited on.
#include "platform/webviewer/script_form.h"

#include "core/regular_file.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The bytes the script form of `file` hands over, as base64 decodes them;
// `type` receives the data: URL's type and `record` the record of the
// copied file that follows it.
testkit::Bytes Provided(const testkit::TempDir& dir, const std::string& file, std::string& type,
                        nlohmann::json* record = nullptr)
{
    const std::string script = testkit::ReadText(webviewer::ScriptFormPath(file));
    const std::string head = "QuorvaneViewer.provide(\"data:", tail = ");\n";
    EXPECT_EQ(script.rfind(head, 0), 0u) << script.substr(0, 80);
    const size_t comma = script.find(";base64,");
    const size_t end = comma == std::string::npos ? std::string::npos : script.find("\", {", comma);
    if (script.rfind(head, 0) != 0 || end == std::string::npos || script.size() < end + 3 + tail.size() ||
        script.substr(script.size() - tail.size()) != tail) {
        ADD_FAILURE() << "not a script form: " << script.substr(0, 80);
        return {};
    }
    type = script.substr(head.size(), comma - head.size());
    if (record) *record = nlohmann::json::parse(script.substr(end + 3, script.size() - tail.size() - end - 3), nullptr, false);
    const std::string encoded = script.substr(comma + 8, end - comma - 8);
    EXPECT_TRUE(testkit::WriteBytes(dir.file("encoded"), testkit::Bytes(encoded.begin(), encoded.end())));
    const testkit::CommandResult r =
        testkit::Run("base64 -d '" + dir.file("encoded") + "' > '" + dir.file("decoded") + "'");
    EXPECT_EQ(r.status, 0) << r.output;
    return testkit::ReadBytes(dir.file("decoded"));
}

TEST(ScriptForm, HandsOverTheFileWhole)
{
    ASSERT_TRUE(testkit::RequireTool("base64"));
    testkit::TempDir dir;
    struct Case {
        const char* name;
        size_t size;
        const char* type;
    };
    // The writer encodes pieces of 196,608 bytes: one more and one less
    // cross a piece's end.
    const Case cases[] = {
        {"empty.jpg", 0, "image/jpeg"},       {"one.JPEG", 1, "image/jpeg"},
        {"two.png", 2, "image/png"},          {"three.gif", 3, "image/gif"},
        {"QuorvaneTour_applet_prms", 196607, "application/octet-stream"},
        {"tiles s0.jpg", 196609, "image/jpeg"}, {"prms.dat", 600001, "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::Bytes bytes;
        for (size_t i = 0; i < c.size; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + i / 251));
        const std::string file = dir.file(c.name);
        ASSERT_TRUE(testkit::WriteBytes(file, bytes));
        int error = -1;
        ASSERT_TRUE(webviewer::WriteScriptForm(file, &error));
        EXPECT_EQ(error, 0);
        std::string type;
        EXPECT_EQ(Provided(dir, file, type), bytes);
        EXPECT_EQ(type, c.type);
    }
}

// The form records which file it copies, as it was read: its name (as a
// script string, whatever it holds), its size and its modification time in
// UTC; a page from the disk tells a changed file by it.
TEST(ScriptForm, RecordsTheFileItCopies)
{
    ASSERT_TRUE(testkit::RequireTool("base64"));
    testkit::TempDir dir;
    const char* names[] = {"durlach.jpg", "say \"cheese\" \\ \u00e9t\u00e9.jpg"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string file = dir.file(name);
        const testkit::Bytes bytes(12345, 0xAB);
        ASSERT_TRUE(testkit::WriteBytes(file, bytes));
        // 2026-12-14 10:32:40 UTC.
        const struct timespec times[2] = {{1797244360, 0}, {1797244360, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        ASSERT_TRUE(webviewer::WriteScriptForm(file));
        std::string type;
        nlohmann::json record;
        EXPECT_EQ(Provided(dir, file, type, &record), bytes);
        ASSERT_TRUE(record.is_object()) << testkit::ReadText(webviewer::ScriptFormPath(file)).substr(16400);
        EXPECT_EQ(record, nlohmann::json({{"file", name}, {"size", 12345}, {"modified", "2026-12-14T10:32:40Z"}}));
    }
}

TEST(ScriptForm, UnreadableFilesAreRefusedWithTheirCause)
{
    testkit::TempDir dir;
    int error = 0;
    EXPECT_FALSE(webviewer::WriteScriptForm(dir.file("missing.jpg"), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(fs::exists(webviewer::ScriptFormPath(dir.file("missing.jpg"))));

    fs::create_directory(dir.file("folder.jpg"));
    EXPECT_FALSE(webviewer::WriteScriptForm(dir.file("folder.jpg"), &error));
    EXPECT_EQ(error, kNotRegularFile);

    // A pipe is refused at once: nobody has to come and write to it.
    ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
    EXPECT_FALSE(webviewer::WriteScriptForm(dir.file("pipe.jpg"), &error));
    EXPECT_EQ(error, kNotRegularFile);
    EXPECT_FALSE(fs::exists(webviewer::ScriptFormPath(dir.file("pipe.jpg"))));
}

}  // namespace
