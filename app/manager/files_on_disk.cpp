// The files this copy of the program opened or saved, and the question a
// save asks when another program (another copy of this one, most often)
// wrote such a file since: its work would otherwise be lost without a word.
#include "app/manager/super_manager.h"

#include "core/logger.h"
#include "platform/win/window/message_box.h"

#include <filesystem>
#include <system_error>

namespace {

// One key for the spellings of a path ("a/../b.kzp", "./b.kzp").
std::string Key(const std::string& path)
{
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return (ec ? std::filesystem::path(path) : absolute).lexically_normal().string();
}

}  // namespace

void SuperManager::RememberFileOnDisk(const std::string& path, const FileStamp& stamp)
{
    if (path.empty()) return;
    if (stamp.known) m_filesOnDisk[Key(path)] = stamp;
    else m_filesOnDisk.erase(Key(path));
}

bool SuperManager::MayOverwrite(const std::string& path)
{
    const auto known = m_filesOnDisk.find(Key(path));
    if (known == m_filesOnDisk.end()) return true;
    const FileStamp now = FileStamp::Of(path);
    // A file that is gone has no work in it to lose.
    if (!now.known || now == known->second) return true;
    Logger::log("SuperManager::MayOverwrite: %s was changed on disk since it was opened or saved", 3, path.c_str());
    const std::string question = "The file " + path + " was changed by another program. Replace it?";
    if (AfxMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES) return true;
    AfxMessageBox(("Nothing was saved: " + path + " stays as the other program left it.").c_str(), MB_OK);
    return false;
}
