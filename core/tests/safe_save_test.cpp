// Saving beside the target and renaming over it: a save that fails at any
// write, on the seam or on a real file-size limit, leaves the old file byte
// for byte and no temporary file; a good save replaces the content and
// keeps the replaced file's permissions; a link planted where an owner-only
// file goes is replaced, never followed, another user's link in a shared
// folder, any link in a folder of another user and the user's own link in
// a folder others write that is not sticky are never followed; only
// regular files are replaced; a killed save's temporary file is removed by
// the next save, and never another user's.
#include "core/safe_save.h"

#include "core/logger.h"
#include "core/regular_file.h"
#include "testkit/another_user.h"
#include "testkit/testkit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using Folder = testkit::TempDir;

// The names in the folder: a save must leave nothing but its target.
std::vector<std::string> Names(const Folder& folder) { return testkit::FolderNames(folder.path().string()); }

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// A content large enough to take several writes of the stream's buffer.
std::string Content(size_t bytes, char seed)
{
    std::string text(bytes, ' ');
    for (size_t i = 0; i < bytes; ++i) text[i] = static_cast<char>(seed + static_cast<char>(i % 23));
    return text;
}

bool Save(const std::string& path, const std::string& text, SafeSave::Access access = SafeSave::Access::Shared)
{
    SafeSave save(path, access);
    if (!save.Begin()) return false;
    // In pieces, as the writers write.
    for (size_t at = 0; at < text.size(); at += 1000)
        if (!save.Write(text.data() + at, std::min<size_t>(1000, text.size() - at))) break;
    return save.Commit();
}

struct SeamOff {
    ~SeamOff() { SafeSave::FailNthWrite(0); }
};

TEST(SafeSave, AWriteFailingAnywhereKeepsTheOldFileAndLeavesNoTemporaryFile)
{
    const std::string old = Content(5000, 'a');
    const std::string replacement = Content(100000, 'k');
    SeamOff off;
    for (int n : {1, 2, 5, 13}) {
        Folder folder;
        const std::string path = folder.file("pano.jpg");
        Write(path, old);
        SafeSave::FailNthWrite(n);
        LogCapture log;
        EXPECT_FALSE(Save(path, replacement)) << n;
        EXPECT_TRUE(log.contains("ERROR SafeSave::Save: cannot write it for " + path)) << log.text();
        EXPECT_EQ(Read(path), old) << n;
        EXPECT_EQ(Names(folder), std::vector<std::string>{"pano.jpg"}) << n;
    }
    // A new file that fails is not made at all.
    Folder folder;
    SafeSave::FailNthWrite(3);
    EXPECT_FALSE(Save(folder.file("new.tif"), replacement));
    EXPECT_TRUE(Names(folder).empty());
    SafeSave::FailNthWrite(0);
    EXPECT_TRUE(Save(folder.file("new.tif"), replacement));
    EXPECT_EQ(Read(folder.file("new.tif")), replacement);
}

TEST(SafeSave, AFileSystemThatTakesNoMoreKeepsTheOldFile)
{
    Folder folder;
    const std::string path = folder.file("project.kzp");
    const std::string old = Content(3000, 'a');
    Write(path, old);
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 20000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved50k = Save(path, Content(50000, 'x'));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved50k);
    EXPECT_EQ(Read(path), old);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"project.kzp"});
}

TEST(SafeSave, AGoodSaveReplacesTheContentAndKeepsThePermissions)
{
    Folder folder;
    const std::string path = folder.file("fendrake.cfg");
    Write(path, "old\n");
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    ASSERT_TRUE(Save(path, "[Focal] 28.000000 3\n"));
    EXPECT_EQ(Read(path), "[Focal] 28.000000 3\n");
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"fendrake.cfg"});

    // A new file takes the usual permissions under the umask.
    const mode_t mask = umask(027);
    ASSERT_TRUE(Save(folder.file("new.cfg"), "x"));
    umask(mask);
    ASSERT_EQ(stat(folder.file("new.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST(SafeSave, AnAbandonedSaveLeavesTheOldFile)
{
    Folder folder;
    const std::string path = folder.file("album.txt");
    Write(path, "a.jpg\n");
    {
        SafeSave save(path);
        ASSERT_TRUE(save.Begin());
        ASSERT_TRUE(save.Write("b.jpg\n", 6));
        // The writer gave up (an encoder error): no Commit.
    }
    EXPECT_EQ(Read(path), "a.jpg\n");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"album.txt"});
}

TEST(SafeSave, TheStreamSeeksBackToPatchWhatItWrote)
{
    Folder folder;
    const std::string path = folder.file("x.tif");
    SafeSave save(path);
    ASSERT_TRUE(save.Begin());
    ASSERT_EQ(std::fputs("abcdef", save.Stream()), 1);
    EXPECT_EQ(std::ftell(save.Stream()), 6);
    ASSERT_EQ(std::fseek(save.Stream(), 2, SEEK_SET), 0);
    ASSERT_EQ(std::fputc('X', save.Stream()), 'X');
    ASSERT_TRUE(save.Commit());
    EXPECT_EQ(Read(path), "abXdef");
}

TEST(SafeSave, ALinkToAUsersFileKeepsPointingToTheReplacedFile)
{
    Folder folder;
    const std::string real = folder.file("real.jpg");
    const std::string link = folder.file("link.jpg");
    Write(real, "old");
    fs::create_symlink(real, link);
    ASSERT_TRUE(Save(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Read(real), "new");
}

TEST(SafeSave, AnOwnerOnlyFileReplacesAPlantedLinkAndNeverFollowsIt)
{
    Folder folder;
    const std::string victim = folder.file("victim.txt");
    const std::string handOver = folder.file("quorvanealbum.txt");
    Write(victim, "precious\n");
    fs::create_symlink(victim, handOver);
    ASSERT_TRUE(Save(handOver, "/pano/p.jpg\n", SafeSave::Access::OwnerOnly));
    EXPECT_EQ(Read(victim), "precious\n");
    EXPECT_FALSE(fs::is_symlink(handOver));
    EXPECT_EQ(Read(handOver), "/pano/p.jpg\n");
    struct stat info{};
    ASSERT_EQ(lstat(handOver.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST(SafeSave, TargetsThatAreNoRegularFiles)
{
    Folder folder;
    // A pipe is refused at once, whoever's file it is: nothing waits for
    // a reader.
    const std::string pipe = folder.file("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (SafeSave::Access access : {SafeSave::Access::OwnerOnly, SafeSave::Access::Shared}) {
        LogCapture log;
        SafeSave save(pipe, access);
        EXPECT_FALSE(save.Begin());
        EXPECT_EQ(save.Error(), kNotRegularFile);
        EXPECT_TRUE(log.contains("not a regular file")) << log.text();
    }
    // Nor is a device written, nor removed.
    for (const char* device : {"/dev/null", "/dev/full"}) {
        SafeSave save(device);
        EXPECT_FALSE(save.Begin()) << device;
        EXPECT_EQ(save.Error(), kNotRegularFile) << device;
        EXPECT_TRUE(fs::exists(device));
    }
    // A folder cannot be replaced by a file.
    fs::create_directory(folder.file("sub"));
    EXPECT_FALSE(Save(folder.file("sub"), "x"));
    EXPECT_TRUE(fs::is_directory(folder.file("sub")));
    EXPECT_FALSE(Save(folder.file("sub/.."), "x"));
    // Nor can a file be made in a folder that does not exist.
    EXPECT_FALSE(Save(folder.file("none/x.jpg"), "x"));
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"pipe", "sub"}));
}

using ActingAs = testkit::ActingAsAnotherUser;
using testkit::AnotherUser;

// A link planted in a folder others can write to (the shared /tmp, a
// world-writable export folder, a team folder of a group) pointing to a
// file of the user who saves: followed, the save would replace that file.
// Links are followed as the kernel's protected_symlinks rule follows them,
// with the group's write counted as everybody's: another user's in a
// folder only the user or root writes, and otherwise only the user's own
// in a sticky folder.
TEST(SafeSave, ALinkOfAnotherUserInAFolderOthersWriteIsNeverFollowed)
{
    constexpr const char* kOthersWrite = "a link of another user in a folder others can write to";
    constexpr const char* kNotSticky = "a link in a folder others can write to that is not sticky";
    struct Case {
        const char* what;
        mode_t folderMode;
        bool usersLink;
        const char* refusal;  // null when the link is followed
    } cases[] = {
        {"own folder, own link", 0700, true, nullptr},
        // The folder and the link are the test's: root's when it runs as
        // root (a system folder, whose links are followed), else another
        // user's, whose links are not.
        {"a folder only its owner writes, a link of its owner", 0755, false,
         ::geteuid() == 0 ? nullptr : "a link in a folder of another user"},
        {"sticky folder everybody writes, own link", 01777, true, nullptr},
        {"sticky folder everybody writes, a link of another user", 01777, false, kOthersWrite},
        {"folder everybody writes, a link of another user", 0777, false, kOthersWrite},
        {"sticky folder, a link of another user", 01755, false, kOthersWrite},
        {"team folder its group writes (setgid), own link", 02775, true, kNotSticky},
        {"sticky team folder its group writes, own link", 03775, true, nullptr},
        {"team folder its group writes (setgid), a link of another user", 02775, false, kOthersWrite},
        {"folder its group writes, a link of another user", 0770, false, kOthersWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder root;
        const std::string shared = root.file("export");
        ASSERT_TRUE(fs::create_directory(shared));
        ASSERT_EQ(chmod(shared.c_str(), c.folderMode), 0);
        const std::string victim = root.file("precious2.txt");
        Write(victim, "precious\n");
        const std::string link = shared + "/pano_export.jpg";
        fs::create_symlink(victim, link);
        std::optional<ActingAs> other;
        if (!c.usersLink) other.emplace(AnotherUser());
        LogCapture log;
        SafeSave save(link);
        const bool saved = save.Begin() && save.Write("JPEG", 4) && save.Commit();
        EXPECT_EQ(saved, c.refusal == nullptr);
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(testkit::FolderNames(shared), std::vector<std::string>{"pano_export.jpg"});
        if (!c.refusal) {
            EXPECT_EQ(Read(victim), "JPEG");
        } else {
            EXPECT_EQ(Read(victim), "precious\n");
            EXPECT_EQ(RegularFileErrorText(save.Error()), c.refusal);
            EXPECT_TRUE(log.contains(c.refusal)) << log.text();
        }
        chmod(shared.c_str(), 0700);
    }
}

TEST(SafeSave, AFolderLinkOfAnotherUserOnTheWayIsNotFollowedEither)
{
    Folder root;
    const std::string shared = root.file("shared"), mine = root.file("mine");
    ASSERT_TRUE(fs::create_directory(shared) && fs::create_directory(mine));
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    Write(mine + "/p.jpg", "old");
    fs::create_symlink(mine, shared + "/photos");
    {
        ActingAs other(AnotherUser());
        SafeSave save(shared + "/photos/p.jpg");
        EXPECT_FALSE(save.Begin());
        EXPECT_EQ(save.Error(), kForeignLink);
    }
    EXPECT_EQ(Read(mine + "/p.jpg"), "old");
    // The user's own link on the way is followed, to the folder it names.
    ASSERT_TRUE(Save(shared + "/photos/../mine/p.jpg", "new"));
    EXPECT_EQ(Read(mine + "/p.jpg"), "new");
    EXPECT_EQ(testkit::FolderNames(mine), std::vector<std::string>{"p.jpg"});
    chmod(shared.c_str(), 0700);
}

// Run as root, a test can give a link to another user for real.
TEST(SafeSave, ARealLinkOfAnotherUserInASharedFolder)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a link to another user";
    Folder root;
    const std::string shared = root.file("tmp");
    ASSERT_TRUE(fs::create_directory(shared));
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    const std::string victim = root.file("precious2.txt");
    Write(victim, "precious\n");
    const std::string link = shared + "/pano_export.jpg";
    fs::create_symlink(victim, link);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(Save(link, "JPEG"));
    EXPECT_EQ(Read(victim), "precious\n");
    // The same link in a folder of the user's own is followed, as before.
    ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
    EXPECT_TRUE(Save(link, "JPEG"));
    EXPECT_EQ(Read(victim), "JPEG");
}

// Whose folder a link lies in counts as much as who may write to it: the
// owner of a folder can put any link there at any time, even in one only
// its owner writes (a member's own 0755 folder inside a team folder), and
// a link keeps its owner when it is moved, so the user's own link may have
// been moved there from the team folder by that member. In a folder of
// another user no link is followed, the user's own included; in the
// user's own folders and root's, another's only where neither the group
// nor everybody can write, and the user's own only where nobody else writes
// or the folder is sticky. The refusal names the cause that applies. The
// links are made as the named users really own them; the saves follow
// them as the user would.
TEST(SafeSave, ALinkInAFolderOfAnotherUserIsNeverFollowed)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give folders and links to other users";
    constexpr uid_t kUser = 60101, kOther = 60102, kRoot = 0;
    constexpr const char* kOthersWrite = "a link of another user in a folder others can write to";
    constexpr const char* kOthersFolder = "a link in a folder of another user";
    constexpr const char* kNotSticky = "a link in a folder others can write to that is not sticky";
    enum class To { File, Folder };  // the link names the file saved, or the folder it is saved in
    struct Case {
        const char* what;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t linkOwner;
        To to;
        const char* refusal;  // null when the link is followed
    } cases[] = {
        {"another user's own folder, that user's link", kOther, 0755, kOther, To::File, kOthersFolder},
        {"another user's own folder, that user's link to the user's folder", kOther, 0755, kOther, To::Folder,
         kOthersFolder},
        {"another user's own folder, a link of root", kOther, 0755, kRoot, To::File, kOthersFolder},
        {"another user's own folder, the user's link", kOther, 0755, kUser, To::File, kOthersFolder},
        {"another user's own folder, the user's link to a folder", kOther, 0755, kUser, To::Folder, kOthersFolder},
        {"another member's team folder, that member's link", kOther, 02775, kOther, To::File, kOthersWrite},
        {"another member's team folder, the user's link", kOther, 02775, kUser, To::File, kOthersFolder},
        {"the user's own folder, the user's link", kUser, 0755, kUser, To::File, nullptr},
        {"the user's own folder, a link of another user", kUser, 0700, kOther, To::File, nullptr},
        {"the user's own folder, a link of root", kUser, 0755, kRoot, To::Folder, nullptr},
        {"the user's own team folder, a link of another member", kUser, 02775, kOther, To::File, kOthersWrite},
        {"the user's own team folder, the user's link", kUser, 02775, kUser, To::Folder, kNotSticky},
        {"a system folder only root writes, root's link", kRoot, 0755, kRoot, To::Folder, nullptr},
        {"a system folder only root writes, a link root gave another user", kRoot, 0755, kOther, To::File, nullptr},
        {"root's team folder, root's link", kRoot, 02775, kRoot, To::File, kOthersWrite},
        {"root's team folder, the user's link", kRoot, 02775, kUser, To::File, kNotSticky},
        {"the shared temporary folder, root's link", kRoot, 01777, kRoot, To::File, kOthersWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder root;
        const std::string mine = root.file("mine"), folder = root.file("team/folder");
        ASSERT_TRUE(fs::create_directory(mine) && fs::create_directories(folder));
        const std::string victim = mine + "/precious.jpg";
        Write(victim, "precious\n");
        ASSERT_EQ(chown(mine.c_str(), kUser, kUser), 0);
        ASSERT_EQ(chown(victim.c_str(), kUser, kUser), 0);
        const std::string link = folder + (c.to == To::File ? "/pano.jpg" : "/photos");
        fs::create_symlink(c.to == To::File ? victim : mine, link);
        ASSERT_EQ(lchown(link.c_str(), c.linkOwner, c.linkOwner), 0);
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        struct stat before{};
        ASSERT_EQ(stat(victim.c_str(), &before), 0);
        const std::string target = c.to == To::File ? link : link + "/precious.jpg";
        bool saved = false;
        LogCapture log;
        SafeSave save(target);
        {
            ActingAs user(kUser);
            saved = save.Begin() && save.Write("JPEG", 4) && save.Commit();
        }
        EXPECT_EQ(saved, c.refusal == nullptr) << log.text();
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(testkit::FolderNames(folder), std::vector<std::string>{fs::path(link).filename().string()});
        EXPECT_EQ(testkit::FolderNames(mine), std::vector<std::string>{"precious.jpg"});
        struct stat after{};
        ASSERT_EQ(stat(victim.c_str(), &after), 0);
        if (!c.refusal) {
            EXPECT_EQ(Read(victim), "JPEG");
        } else {
            EXPECT_EQ(Read(victim), "precious\n");
            EXPECT_EQ(after.st_ino, before.st_ino);
            EXPECT_EQ(RegularFileErrorText(save.Error()), c.refusal);
            EXPECT_TRUE(log.contains("cannot follow the link for " + target + ": " + c.refusal)) << log.text();
        }
    }
}

// A member of a team folder (its group writes, not sticky) renames the
// user's own link there: the user linked team/latest.jpg to a private file
// and the member renamed it to the name of the team's panorama, or renamed
// the user's folder link over a team subfolder. A link keeps its owner,
// so only the folder tells: where others can write, a link is followed
// only when the folder is sticky (nobody else can rename a name there)
// and the link is the user's own. Every link on the way is judged, a
// relative one and one reached through a private link of the user's
// included; the refusal names the link, its folder and why. The folders
// and links belong to the named users for real.
TEST(SafeSave, TheUsersOwnLinkIsFollowedWhereOthersWriteOnlyInAStickyFolder)
{
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give folders and links to other users";
    constexpr uid_t kUser = 60111, kMember = 60112, kRoot = 0;
    enum class Link {
        File,            // team/pano.jpg -> /.../mine/precious.jpg
        Relative,        // team/pano.jpg -> ../mine/precious.jpg
        OverSubfolder,   // team/photos -> /.../mine, saved as team/photos/precious.jpg
        ThroughPrivate,  // mine/shortcut.jpg -> team/pano.jpg -> mine/precious.jpg
    };
    struct Case {
        const char* what;
        uid_t folderOwner;
        mode_t folderMode;
        uid_t linkOwner;
        Link link;
        int refusal;  // 0 when the link is followed
    } cases[] = {
        {"the user's link renamed in root's team folder", kRoot, 02775, kUser, Link::File, kLinkInOpenFolder},
        {"the user's relative link renamed in root's team folder", kRoot, 02775, kUser, Link::Relative,
         kLinkInOpenFolder},
        {"the user's folder link renamed over a team subfolder", kRoot, 02775, kUser, Link::OverSubfolder,
         kLinkInOpenFolder},
        {"the user's private link to the user's link in a team folder", kRoot, 02775, kUser, Link::ThroughPrivate,
         kLinkInOpenFolder},
        {"the user's link in a folder of the user's its group writes", kUser, 0770, kUser, Link::File,
         kLinkInOpenFolder},
        {"the user's link in a folder everybody writes, not sticky", kRoot, 0777, kUser, Link::Relative,
         kLinkInOpenFolder},
        {"the user's link renamed in a member's team folder", kMember, 02775, kUser, Link::File, kLinkInForeignFolder},
        {"the user's link in a sticky folder everybody writes", kRoot, 01777, kUser, Link::File, 0},
        {"the user's folder link in a sticky folder everybody writes", kRoot, 01777, kUser, Link::OverSubfolder, 0},
        {"the user's link in a sticky team folder of the user's", kUser, 03775, kUser, Link::Relative, 0},
        {"a member's link in a sticky folder everybody writes", kRoot, 01777, kMember, Link::File, kForeignLink},
        {"the user's link in a private folder of the user's", kUser, 0700, kUser, Link::Relative, 0},
        {"the user's link in a private folder of the user's, through a private link", kUser, 0700, kUser,
         Link::ThroughPrivate, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder root;
        const std::string mine = root.file("mine"), team = root.file("team");
        ASSERT_TRUE(fs::create_directory(mine) && fs::create_directory(team));
        const std::string victim = mine + "/precious.jpg";
        Write(victim, "precious\n");
        const bool toFolder = c.link == Link::OverSubfolder;
        const std::string made = team + "/latest.jpg", link = team + (toFolder ? "/photos" : "/pano.jpg");
        fs::create_symlink(c.link == Link::Relative ? "../mine/precious.jpg" : toFolder ? mine : victim, made);
        ASSERT_EQ(lchown(made.c_str(), c.linkOwner, c.linkOwner), 0);
        // The member's rename; over a subfolder, once it is emptied and gone.
        if (toFolder) {
            ASSERT_TRUE(fs::create_directory(link) && fs::remove(link));
        }
        ASSERT_EQ(std::rename(made.c_str(), link.c_str()), 0);
        std::string target = toFolder ? link + "/precious.jpg" : link;
        if (c.link == Link::ThroughPrivate) {
            target = mine + "/shortcut.jpg";
            fs::create_symlink(link, target);
            ASSERT_EQ(lchown(target.c_str(), kUser, kUser), 0);
        }
        for (const std::string& own : {mine, victim}) ASSERT_EQ(chown(own.c_str(), kUser, kUser), 0);
        ASSERT_EQ(chmod(mine.c_str(), 0700), 0);
        ASSERT_EQ(chown(team.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(team.c_str(), c.folderMode), 0);
        struct stat before{};
        ASSERT_EQ(stat(victim.c_str(), &before), 0);
        bool saved = false;
        LogCapture log;
        SafeSave save(target);
        {
            ActingAs user(kUser);
            saved = save.Begin() && save.Write("JPEG", 4) && save.Commit();
        }
        EXPECT_EQ(saved, c.refusal == 0) << log.text();
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(testkit::FolderNames(team), std::vector<std::string>{fs::path(link).filename().string()});
        if (c.refusal == 0) {
            EXPECT_EQ(Read(victim), "JPEG");
            continue;
        }
        EXPECT_EQ(Read(victim), "precious\n");
        struct stat after{};
        ASSERT_EQ(stat(victim.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(save.Error(), c.refusal);
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(c.folderMode));
        const std::string line = "cannot follow the link for " + target + ": " + RegularFileErrorText(c.refusal) +
                                 " (the link " + link + " in the folder " + team + ", mode " + mode + ", owner " +
                                 std::to_string(c.folderOwner) + ")";
        EXPECT_TRUE(log.contains(line)) << log.text();
    }
}

// A save killed after it began leaves its temporary file beside the
// target; the next save of that target (by a process started later)
// removes it, and nothing else: not another target's, not another
// pattern's, not a link, and not a file newer than the saving process (a
// save still running).
TEST(SafeSave, ASaveAfterAKilledSaveLeavesExactlyOneFile)
{
    Folder folder;
    const std::string path = folder.file("p.kzp");
    Write(path, "old project");
    const std::string part = Content(30000, 'k');
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        SafeSave save(path);
        if (save.Begin() && save.Write(part.data(), part.size()) && std::fflush(save.Stream()) == 0) raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    std::vector<std::string> names = Names(folder);
    ASSERT_EQ(names.size(), 2u);
    const std::string left = folder.file(names[0] == "p.kzp" ? names[1] : names[0]);
    EXPECT_EQ(Read(left), part);

    const std::vector<std::string> kept = {"p.kzp.ABCDEFGH.tmp", "p.kzp.abcdefg.tmp", "p.kzp.running1.tmp",
                                           "p.kzp.zzzzzzzz.tmp", "q.kzp.abcdefgh.tmp"};
    Write(folder.file("p.kzp.ABCDEFGH.tmp"), "another pattern");
    Write(folder.file("p.kzp.abcdefg.tmp"), "another pattern");
    Write(folder.file("q.kzp.abcdefgh.tmp"), "another target's");
    fs::create_symlink(path, folder.file("p.kzp.zzzzzzzz.tmp"));
    const std::string running = folder.file("p.kzp.running1.tmp");
    Write(running, "a save still running");
    struct timespec later[2];
    clock_gettime(CLOCK_REALTIME, &later[0]);
    later[0].tv_sec += 3600;
    later[1] = later[0];
    ASSERT_EQ(utimensat(AT_FDCWD, running.c_str(), later, 0), 0);

    // The next save runs in a process started after the killed save's
    // last write (process start times are kept in clock ticks).
    struct stat info{};
    ASSERT_EQ(stat(left.c_str(), &info), 0);
    for (;;) {
        struct timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const double since = static_cast<double>(now.tv_sec - info.st_mtim.tv_sec) +
                             static_cast<double>(now.tv_nsec - info.st_mtim.tv_nsec) / 1e9;
        if (since > 0.05) break;
        usleep(5000);
    }
    const pid_t next = fork();
    ASSERT_GE(next, 0);
    if (next == 0) _exit(Save(path, "new project") ? 0 : 1);
    ASSERT_EQ(waitpid(next, &status, 0), next);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> expected = kept;
    expected.push_back("p.kzp");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(folder), expected);
    EXPECT_EQ(Read(path), "new project");
}

// A stale temporary of the target's pattern that is not the user's (another
// user saved the same file in a shared folder and was killed) is never
// removed: only its owner may. Run as root, the test gives the file to
// another user for real; otherwise the save acts as another user through the
// seam. The user's own stale temporary, planted the same way, goes: the
// clean-up does run on these files.
TEST(SafeSave, AStaleTemporaryOfAnotherUserIsKept)
{
    enum class Owner { Users, GivenToAnother, SavedAsAnother };
    struct Case {
        const char* what;
        Owner owner;
        bool removed;
    } cases[] = {
        {"the user's own", Owner::Users, true},
        {"given to another user", Owner::GivenToAnother, false},
        {"the save acting as another user", Owner::SavedAsAnother, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner == Owner::GivenToAnother && ::geteuid() != 0) {
            std::printf("%s: skipped, only root can give a file to another user\n", c.what);
            continue;
        }
        Folder folder;
        const std::string path = folder.file("p.kzp");
        Write(path, "old project");
        const std::string stale = folder.file("p.kzp.another1.tmp");
        Write(stale, "another user's killed save");
        // Written an hour ago: long before this process started.
        struct timespec earlier[2];
        clock_gettime(CLOCK_REALTIME, &earlier[0]);
        earlier[0].tv_sec -= 3600;
        earlier[1] = earlier[0];
        ASSERT_EQ(utimensat(AT_FDCWD, stale.c_str(), earlier, 0), 0);
        if (c.owner == Owner::GivenToAnother) {
            ASSERT_EQ(lchown(stale.c_str(), 65534, 65534), 0);
        }
        {
            std::optional<ActingAs> other;
            if (c.owner == Owner::SavedAsAnother) other.emplace(AnotherUser());
            ASSERT_TRUE(Save(path, "new project"));
        }
        EXPECT_EQ(Read(path), "new project");
        if (c.removed) {
            EXPECT_EQ(Names(folder), std::vector<std::string>{"p.kzp"}) << "the user's own stale temporary was kept";
        } else {
            EXPECT_EQ(Names(folder), (std::vector<std::string>{"p.kzp", "p.kzp.another1.tmp"}))
                << "the save removed another user's stale temporary";
            EXPECT_EQ(Read(stale), "another user's killed save");
        }
    }
}

TEST(SafeSave, TheWrittenFileIsStampedAsItIsOnDisk)
{
    Folder folder;
    const std::string path = folder.file("p.kzp");
    SafeSave first(path);
    ASSERT_TRUE(first.Begin() && first.Write("one", 3) && first.Commit());
    EXPECT_TRUE(first.Written().known);
    EXPECT_EQ(first.Written(), FileStamp::Of(path));
    SafeSave second(path);
    ASSERT_TRUE(second.Begin() && second.Write("one", 3) && second.Commit());
    // The same bytes, yet another file: a save by anyone changes the stamp.
    EXPECT_NE(second.Written(), first.Written());
    EXPECT_EQ(second.Written(), FileStamp::Of(path));
}

TEST(SafeSave, ACopyIsSavedFromARegularFileOnly)
{
    Folder folder;
    Write(folder.file("a.cfg"), "[Focal] 28\n");
    Write(folder.file("b.cfg"), "old\n");
    // The caller says what failed, in its own words.
    LogCapture log;
    int error = 0;
    EXPECT_TRUE(SaveCopyOf(folder.file("a.cfg"), folder.file("b.cfg"), &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Read(folder.file("b.cfg")), "[Focal] 28\n");
    ASSERT_EQ(mkfifo(folder.file("pipe").c_str(), 0600), 0);
    EXPECT_FALSE(SaveCopyOf(folder.file("pipe"), folder.file("b.cfg"), &error));
    EXPECT_EQ(error, kNotRegularFile);
    EXPECT_FALSE(SaveCopyOf(folder.file("none"), folder.file("b.cfg"), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_FALSE(SaveCopyOf(folder.file("a.cfg"), folder.file("none/b.cfg"), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(Read(folder.file("b.cfg")), "[Focal] 28\n");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"a.cfg", "b.cfg", "pipe"}));
    EXPECT_EQ(log.errorCount(), 0) << log.text();
}

}  // namespace
