#include "core/private_temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include <unistd.h>

namespace {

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
        std::string pattern = shared + "/fendrake-XXXXXX";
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
