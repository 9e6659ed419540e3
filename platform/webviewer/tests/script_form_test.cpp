// The script forms of published files: the file's bytes come back whole
// from the data: URL they hand over (decoded by base64, an independent
// decoder), whatever the length's remainder by 3 and across the writer's
// pieces; a file that cannot be read is refused with its cause, and a pipe
// is never waited on.
#include "platform/webviewer/script_form.h"

#include "core/regular_file.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The bytes the script form of `file` hands over, as base64 decodes them;
// `type` receives the data: URL's type.
testkit::Bytes Provided(const testkit::TempDir& dir, const std::string& file, std::string& type)
{
    const std::string script = testkit::ReadText(webviewer::ScriptFormPath(file));
    const std::string head = "QuorvaneViewer.provide(\"data:", tail = "\");\n";
    EXPECT_EQ(script.rfind(head, 0), 0u) << script.substr(0, 80);
    const size_t comma = script.find(";base64,");
    if (script.rfind(head, 0) != 0 || comma == std::string::npos || script.size() < comma + 8 + tail.size() ||
        script.substr(script.size() - tail.size()) != tail) {
        ADD_FAILURE() << "not a script form: " << script.substr(0, 80);
        return {};
    }
    type = script.substr(head.size(), comma - head.size());
    const std::string encoded = script.substr(comma + 8, script.size() - tail.size() - comma - 8);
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
