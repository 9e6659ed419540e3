// Files and paths at the boundary: Windows paths to POSIX, program and
// library names, wildcards without regard to case, the layer's own current
// folder, and the file operations with their platform rules.
#include "platform/win/services/dynamic_library.h"
#include "platform/win/services/file_system.h"
#include "core/logger.h"
#include "platform/win/tests/win_test_fixture.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace {

class FileSystemTest : public WinTest {
protected:
    // Writes text into a file under the fixture's Home() folder. The ofstream is a temporary, so
    // it is closed and flushed at the end of this statement, before any later line reads or lists
    // the file.
    void Touch(const std::string& name, const std::string& text = "x")
    {
        std::ofstream(Home().file(name)) << text;
    }
    // Collects names in the order FindFirstFile and FindNextFile return them. A failed first call
    // gives an empty vector, so here "no match" and "no such folder" look the same; tests that
    // must tell them apart call FindFirstFile directly and read GetLastError.
    std::vector<std::string> Find(const std::string& pattern)
    {
        std::vector<std::string> names;
        WIN32_FIND_DATA data;
        const HANDLE h = FindFirstFile(pattern.c_str(), &data);
        if (h == INVALID_HANDLE_VALUE) return names;
        // A do-while loop, because FindFirstFile has already filled data with the first match.
        do {
            names.push_back(data.cFileName);
        } while (FindNextFile(h, &data));
        // Only a handle that FindFirstFile returned successfully is closed; the early return above
        // never holds one.
        FindClose(h);
        return names;
    }
};

TEST_F(FileSystemTest, WindowsPathsBecomePosixPaths)
{
    // D is mapped to a mount point, and the program folder is set; ProgramPath below resolves bare
    // names against it.
    win::MapDrive('D', "/media/data");
    win::SetProgramFolder("/opt/fendrake");
    struct Case {
        const char* in;
        std::string out;
    };
    // C is the root. Backslashes, forward slashes and doubled separators all collapse to single
    // slashes. D goes under its mount, while unmapped E goes under a "/.no-drive-E" folder. A
    // POSIX path holding backslashes only has its separators converted, and a relative path stays
    // relative.
    const Case cases[] = {
        {"C:\\Users\\pano\\IMG_1.JPG", "/Users/pano/IMG_1.JPG"},
        {"c:/Users//pano\\\\x.kzp", "/Users/pano/x.kzp"},
        {"C:", "/"},
        {"C:\\", "/"},
        {"d:\\tour\\TessivConfig.bin", "/media/data/tour/TessivConfig.bin"},
        {"E:\\nowhere", "/.no-drive-E/nowhere"},
        {"/home/u/.local/share\\Quorvane\\config\\fendrake.cfg", "/home/u/.local/share/Quorvane/config/fendrake.cfg"},
        {"WebLinks\\WebPageSample.htm", "WebLinks/WebPageSample.htm"},
    };
    for (const Case& c : cases) EXPECT_EQ(win::ToPosixPath(c.in), c.out) << c.in;
    // ".exe" is dropped whatever its case. A bare name, or one with only a leading backslash,
    // lands in the program folder, while a drive path goes through the drive mapping.
    EXPECT_EQ(win::ProgramPath("\\Hollet.exe"), "/opt/fendrake/Hollet");
    EXPECT_EQ(win::ProgramPath("loud.exe"), "/opt/fendrake/loud");
    EXPECT_EQ(win::ProgramPath("C:\\Marrowick\\Marrowick.EXE"), "/Marrowick/Marrowick");
    // ".dll" becomes a "lib" prefix plus ".so", whatever the case of the extension, and any folder
    // is kept. Other extensions such as ".ocx" are left unchanged.
    EXPECT_EQ(win::LibraryFileName("Jpegkit.dll"), "libJpegkit.so");
    EXPECT_EQ(win::LibraryFileName("C:\\lib\\Cinvora.DLL"), "/lib/libCinvora.so");
    EXPECT_EQ(win::LibraryFileName("hhctrl.ocx"), "hhctrl.ocx");
    // Letter 'A'+n sets bit n. With C and D present the mask is (1<<2)|(1<<3) = 4+8 = 12; unmapped
    // E has no bit and reports DRIVE_NO_ROOT_DIR.
    EXPECT_EQ(GetLogicalDrives(), (1u << ('C' - 'A')) | (1u << ('D' - 'A')));
    EXPECT_EQ(GetDriveType("C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveType("E:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(FileSystemTest, DrivesAndTheComputerShowByTheDesktopsNames)
{
    // The drive mapped to HOME must show as "Home", so the test stops if HOME is unset or empty.
    const char* home = std::getenv("HOME");
    ASSERT_TRUE(home && *home);
    win::MapDrive('H', home);
    win::MapDrive('M', "/media/camera/");
    struct Case {
        std::string windows;
        std::string shown;
    };
    // A trailing "(X:)" of a mapped drive is replaced by its place: "/" for C, "Home" for the
    // drive mapped to HOME, otherwise the mount path without its trailing slash. Text naming an
    // unmapped drive, or lacking the "(", stays as given.
    const Case cases[] = {
        {"My Computer", "Computer"},     {"(C:)", "/"},
        {"-DATA (C:)", "/"},             {"(H:)", "Home"},
        {"Removable Disk (M:)", "/media/camera"},
        {"(Q:)", "(Q:)"},                // not mapped: the program's own name
        {"Photos", "Photos"},            {"C:)", "C:)"},
    };
    for (const Case& c : cases) EXPECT_EQ(win::DesktopPlaceName(c.windows), c.shown) << c.windows;
}

TEST_F(FileSystemTest, WildcardsMatchWithoutRegardToCaseAsThePlatformDid)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // Matching ignores case, and the pattern must cover the whole name, so "*.tif" misses
    // "x.tif.bak". "*.*" also matches names without a dot, while "*." matches only those. "?"
    // stands for exactly one character, "*" matches a leading dot, and an empty pattern matches
    // nothing.
    const Case cases[] = {
        {"*.jpg", "IMG_1.JPG", true},   {"*.jpg", "img.jpeg", false}, {"*.*", "README", true},
        {"*.*", "a.b.c", true},         {"*", ".hidden", true},       {"IMG_?.jpg", "img_7.JPG", true},
        {"IMG_?.jpg", "IMG_12.jpg", false}, {"pano.*", "pano", true}, {"pano.*", "pano.tif", true},
        {"*.", "Makefile", true},       {"*.", "a.txt", false},       {"*.tif", "x.tif.bak", false},
        {"a*b*c", "aXXbYYc", true},     {"a*b*c", "aXXbYY", false},  {"", "x", false},
    };
    for (const Case& c : cases) EXPECT_EQ(win::WildcardMatch(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

TEST_F(FileSystemTest, FindingFilesListsCaseInsensitiveMatchesInAStableOrder)
{
    // Four of the five names end in ".jpg" in some mix of case; "b.jpeg" does not.
    for (const char* n : {"IMG_2.JPG", "img_1.jpg", "Pano.Jpg", "notes.txt", "b.jpeg"}) Touch(n);
    // A folder whose name matches the pattern is listed along with the files.
    fs::create_directory(Home().file("Sub.jpg"));
    const std::string folder = Home().path().string();
    // The expected order sorts names without regard to case: img_1, IMG_2, Pano, Sub. A backslash
    // before the pattern is accepted like a slash.
    EXPECT_EQ(Find(folder + "\\*.jpg"), (std::vector<std::string>{"img_1.jpg", "IMG_2.JPG", "Pano.Jpg", "Sub.jpg"}));
    // "*.*" also yields "." and ".." first. Five files, one folder and these two give at least 8
    // entries.
    const auto all = Find(folder + "/*.*");
    ASSERT_GE(all.size(), 8u);
    EXPECT_EQ(all[0], ".");
    EXPECT_EQ(all[1], "..");
    WIN32_FIND_DATA data;
    // A name in another case still finds the folder and reports it as a directory.
    const HANDLE h = FindFirstFile((folder + "/SUB.JPG").c_str(), &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    FindClose(h);
    // An existing folder with no match sets ERROR_FILE_NOT_FOUND; a missing folder sets
    // ERROR_PATH_NOT_FOUND instead.
    EXPECT_EQ(FindFirstFile((folder + "/*.gif").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(FindFirstFile((folder + "/missing/*.jpg").c_str(), &data), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(FileSystemTest, TheCurrentFolderBelongsToTheLayerNotToTheProcess)
{
    // Kept so the test can show later that SetCurrentDirectory left the process working directory
    // alone.
    const std::string before = fs::current_path().string();
    fs::create_directories(Home().file("a/b"));
    Touch("a/b/x.txt");
    ASSERT_TRUE(SetCurrentDirectory(Home().file("a").c_str()));
    // "b" resolves against the folder set on the line above.
    ASSERT_TRUE(SetCurrentDirectory("b"));
    char buffer[MAX_PATH];
    ASSERT_GT(GetCurrentDirectory(MAX_PATH, buffer), 0u);
    EXPECT_EQ(std::string(buffer), Home().file("a/b"));
    EXPECT_EQ(fs::current_path().string(), before);  // no chdir happened
    // Relative names resolve against it, also on other threads.
    EXPECT_NE(GetFileAttributes("x.txt"), INVALID_FILE_ATTRIBUTES);
    DWORD fromWorker = INVALID_FILE_ATTRIBUTES;
    // The worker thread sees the same current folder, so it is held once for the process, not per
    // thread.
    std::thread([&] { fromWorker = GetFileAttributes("x.txt"); }).join();
    EXPECT_NE(fromWorker, INVALID_FILE_ATTRIBUTES);
    ASSERT_TRUE(SetCurrentDirectory(".."));
    EXPECT_EQ(win::CurrentFolder(), Home().file("a"));
    // A failed change leaves the current folder where it was.
    EXPECT_FALSE(SetCurrentDirectory("missing"));
    EXPECT_EQ(win::CurrentFolder(), Home().file("a"));
}

TEST_F(FileSystemTest, FileOperationsFollowThePlatformsRules)
{
    Touch("src.txt", "hello");
    const std::string src = Home().file("src.txt"), copy = Home().file("copy.txt"), moved = Home().file("moved.txt");
    // With TRUE the copy fails when the target already exists and sets ERROR_FILE_EXISTS; with
    // FALSE it overwrites.
    EXPECT_TRUE(CopyFile(src.c_str(), copy.c_str(), TRUE));
    EXPECT_FALSE(CopyFile(src.c_str(), copy.c_str(), TRUE));  // exists
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_TRUE(CopyFile(src.c_str(), copy.c_str(), FALSE));
    EXPECT_FALSE(MoveFile(src.c_str(), copy.c_str()));  // moving never overwrites
    EXPECT_TRUE(MoveFile(src.c_str(), moved.c_str()));
    // After a successful move the source name no longer exists.
    EXPECT_EQ(GetFileAttributes(src.c_str()), INVALID_FILE_ATTRIBUTES);
    // A read-only file is not deleted.
    EXPECT_TRUE(SetFileAttributes(moved.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(GetFileAttributes(moved.c_str()) & FILE_ATTRIBUTE_READONLY);
    // Deleting fails while the read-only attribute is set. Once FILE_ATTRIBUTE_NORMAL clears it
    // the delete succeeds, and a second delete fails because the file is gone.
    EXPECT_FALSE(DeleteFile(moved.c_str()));
    EXPECT_TRUE(SetFileAttributes(moved.c_str(), FILE_ATTRIBUTE_NORMAL));
    EXPECT_TRUE(DeleteFile(moved.c_str()));
    EXPECT_FALSE(DeleteFile(moved.c_str()));
    // Folders: made once, removed only when empty.
    const std::string dir = Home().file("album");
    EXPECT_TRUE(CreateDirectory(dir.c_str(), nullptr));
    // A second create of the same folder fails with ERROR_ALREADY_EXISTS.
    EXPECT_FALSE(CreateDirectory(dir.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    Touch("album/a.jpg");
    // The folder holds a.jpg, so removing it fails with ERROR_DIR_NOT_EMPTY.
    EXPECT_FALSE(RemoveDirectory(dir.c_str()));
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    // Temporary files are made, unique, in the folder asked for.
    char first[MAX_PATH], second[MAX_PATH];
    // With 0 as the unique number, each call makes a new file in the given folder and returns
    // nonzero, so two calls give two different existing names.
    ASSERT_NE(GetTempFileName(dir.c_str(), "qvz", 0, first), 0u);
    ASSERT_NE(GetTempFileName(dir.c_str(), "qvz", 0, second), 0u);
    EXPECT_NE(std::string(first), std::string(second));
    EXPECT_TRUE(fs::exists(first));
    EXPECT_EQ(fs::path(first).parent_path().string(), dir);
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPath(MAX_PATH, temp), 0u);
    // The temporary path ends in a forward slash, not a backslash.
    EXPECT_EQ(std::string(temp).back(), '/');
}

TEST_F(FileSystemTest, LibrariesLoadByTheirLinuxNameAndBindByExportedName)
{
    // The C library is everywhere: "c.dll" would be libc.so, which is a
    // linker script; libm's full name loads through the system search.
    const HMODULE m = LoadLibrary("libm.so.6");
    ASSERT_NE(m, nullptr);
    // A known export resolves. An unknown name gives null with ERROR_PROC_NOT_FOUND.
    EXPECT_NE(GetProcAddress(m, "cos"), nullptr);
    EXPECT_EQ(GetProcAddress(m, "NoSuchEntry"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // LogCapture records what is logged while it lives. A name pointer whose value is 3 is taken
    // as an ordinal: the lookup gives null and logs "by ordinal 3".
    LogCapture log;
    EXPECT_EQ(GetProcAddress(m, reinterpret_cast<const char*>(uintptr_t{3})), nullptr);
    EXPECT_TRUE(log.contains("by ordinal 3"));
    EXPECT_TRUE(FreeLibrary(m));
    // The ".dll" name becomes "libNosuchkit.so", which cannot be found, so the load gives null.
    EXPECT_EQ(LoadLibrary("Nosuchkit.dll"), nullptr);
}

}  // namespace
