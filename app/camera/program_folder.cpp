#include "app/camera/program_folder.h"

#include "platform/utilkit/log_base.h"

namespace {

std::string g_programFolder;

// The folder part of a path cut at its last backslash or slash.
std::string CutAtLastSeparator(const std::string& path)
{
    const size_t at = path.find_last_of("\\/");
    return at == std::string::npos ? path : path.substr(0, at);
}

}  // namespace

std::string ProgramFolder()
{
    // The running executable's folder: argv[0] may be a bare name.
    if (g_programFolder.empty()) g_programFolder = LogBase::GetAppDir0();
    return g_programFolder;
}

std::string ProgramParentFolder()
{
    return CutAtLastSeparator(ProgramFolder());
}

void SetProgramFolder(const std::string& folder)
{
    g_programFolder = folder;
    while (g_programFolder.size() > 1 && (g_programFolder.back() == '/' || g_programFolder.back() == '\\'))
        g_programFolder.pop_back();
}
