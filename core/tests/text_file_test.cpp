// The bounded reading of small text files: lines with their line feeds, and
// a refusal (never an endless read) for what is no regular file, too large,
// too long in a line, or, for a file in a shared folder, a link or a file
// of another user.
#include "core/text_file.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Folder = testkit::TempDir;

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

constexpr TextFileLimits kLimits{1000, 40, false};

TEST(TextFile, LinesKeepTheirLineFeedsAndTheLastMayHaveNone)
{
    Folder folder;
    Write(folder.file("a.txt"), "first\r\n\nthird");
    std::vector<std::string> lines;
    ASSERT_EQ(ReadTextFile(folder.file("a.txt"), kLimits, lines), TextFileStatus::Ok);
    EXPECT_EQ(lines, (std::vector<std::string>{"first\r\n", "\n", "third"}));
    Write(folder.file("empty.txt"), "");
    ASSERT_EQ(ReadTextFile(folder.file("empty.txt"), kLimits, lines), TextFileStatus::Ok);
    EXPECT_TRUE(lines.empty());
}

TEST(TextFile, WhatIsRefused)
{
    Folder folder;
    Write(folder.file("long.txt"), "short\n" + std::string(41, 'x') + "\n");
    std::string exact(40, 'x');
    exact += '\n';
    Write(folder.file("exact.txt"), exact);
    Write(folder.file("large.txt"), std::string(1001, '\n'));
    fs::create_directory(folder.file("dir"));
    ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
    Write(folder.file("real.txt"), "a\n");
    fs::create_symlink(folder.file("real.txt"), folder.file("link.txt"));
    struct Case {
        std::string path;
        bool ownedOnly;
        TextFileStatus expected;
    };
    const Case cases[] = {
        {folder.file("exact.txt"), false, TextFileStatus::Ok},
        {folder.file("long.txt"), false, TextFileStatus::LineTooLong},
        {folder.file("large.txt"), false, TextFileStatus::TooLarge},
        {folder.file("dir"), false, TextFileStatus::NotRegular},
        {folder.file("pipe"), false, TextFileStatus::NotRegular},
        {"/dev/zero", false, TextFileStatus::NotRegular},
        {folder.file("none.txt"), false, TextFileStatus::CannotOpen},
        // A link is followed for a user's own file, never in a shared folder.
        {folder.file("link.txt"), false, TextFileStatus::Ok},
        {folder.file("link.txt"), true, TextFileStatus::NotRegular},
        {folder.file("real.txt"), true, TextFileStatus::Ok},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines{"stale"};
        TextFileLimits limits = kLimits;
        limits.ownedOnly = c.ownedOnly;
        EXPECT_EQ(ReadTextFile(c.path, limits, lines), c.expected) << c.path;
        if (c.expected != TextFileStatus::Ok) {
            EXPECT_TRUE(lines.empty()) << c.path;
        }
    }
}

TEST(TextFile, AFileOfAnotherUserIsRefusedWhereOnlyOwnFilesAreTaken)
{
    Folder folder;
    std::string path = "/etc/passwd";  // root's, so another user's unless this runs as root
    if (geteuid() == 0) {
        path = folder.file("planted.txt");
        Write(path, "/pano/p.jpg\n");
        ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    }
    std::vector<std::string> lines;
    EXPECT_EQ(ReadTextFile(path, TextFileLimits{1 << 20, 4096, true}, lines), TextFileStatus::NotOwned);
    EXPECT_EQ(ReadTextFile(path, TextFileLimits{1 << 20, 4096, false}, lines), TextFileStatus::Ok);
}

}  // namespace
