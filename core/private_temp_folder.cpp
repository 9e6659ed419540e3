#include "core/private_temp_folder.h"

#include "core/logger.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kNamePrefix = "fendrake-";
// mkdtemp's letters at the end of the name.
constexpr size_t kUniqueLetters = 6;

// The process number in a private folder's name ("fendrake-4711-a1B2c3"),
// 0 when the name is not of that form.
long ProcessOfName(const char* name)
{
    const size_t prefix = std::strlen(kNamePrefix);
    if (std::strncmp(name, kNamePrefix, prefix) != 0) return 0;
    const char* p = name + prefix;
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p))) ++p;
    if (p == digits || p - digits > 9 || *p != '-') return 0;
    const char* unique = p + 1;
    size_t letters = 0;
    while (std::isalnum(static_cast<unsigned char>(unique[letters]))) ++letters;
    if (letters != kUniqueLetters || unique[letters] != '\0') return 0;
    return std::strtol(digits, nullptr, 10);
}

// The folder of this run, and the process that made it: a child that ends
// after a fork runs the same destructors and must leave the folder alone.
// A run has one shared temporary folder; should $TMPDIR change (tests),
// the next folder is made in the new place and every one goes at the end.
class PrivateFolder {
public:
    ~PrivateFolder() { Remove(); }

    std::string Get(int* error)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_owner != ::getpid()) {
            m_made.clear();  // the parent's, inherited through a fork
            m_owner = ::getpid();
        }
        const std::string shared = SharedTempFolder();
        for (const auto& [parent, path] : m_made)
            if (parent == shared) {
                if (error) *error = 0;
                return path;
            }
        std::string pattern = shared + "/" + kNamePrefix + std::to_string(::getpid()) + "-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (!::mkdtemp(name.data())) {
            if (error) *error = errno;
            return {};
        }
        m_made.emplace_back(shared, name.data());
        if (error) *error = 0;
        return m_made.back().second;
    }

    void Remove()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_owner == ::getpid()) {
            for (const auto& made : m_made) {
                std::error_code ignored;
                std::filesystem::remove_all(made.second, ignored);
            }
        }
        m_made.clear();
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<std::string, std::string>> m_made;  // shared folder, private folder in it
    pid_t m_owner = 0;
};

PrivateFolder& Folder()
{
    static PrivateFolder folder;  // removed when the process ends
    return folder;
}

}  // namespace

std::string SharedTempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = tmp && *tmp ? tmp : "/tmp";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return folder;
}

std::string PrivateTempFolder(int* error)
{
    return Folder().Get(error);
}

void RemovePrivateTempFolder()
{
    Folder().Remove();
}

int RemoveStalePrivateTempFolders()
{
    const std::string shared = SharedTempFolder();
    DIR* folder = ::opendir(shared.c_str());
    if (!folder) return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(folder)) {
        const long pid = ProcessOfName(entry->d_name);
        if (pid <= 0 || pid == ::getpid()) continue;
        // Alive, or alive under another user (EPERM): not ours to remove.
        if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
        const std::string path = shared + "/" + entry->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        std::error_code error;
        std::filesystem::remove_all(path, error);
        if (error) {
            Logger::log("ERROR RemoveStalePrivateTempFolders: %s of ended process %ld: %s", 1, path.c_str(), pid,
                        error.message().c_str());
            continue;
        }
        Logger::log("RemoveStalePrivateTempFolders: removed %s of ended process %ld", 3, path.c_str(), pid);
        ++removed;
    }
    ::closedir(folder);
    return removed;
}
