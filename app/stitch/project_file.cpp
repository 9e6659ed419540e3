// The project file (".kzp"): the magic "kzp\0", then 12-byte tagged entries
// (tag, type, count, value; little-endian) up to the entry of tag 44. The
// manager writes its settings as entries, the image graph writes its own
// records between them (from tag 41), and the leveling rotation closes the
// list. Reopening loads every photograph again from disk, looking for moved
// photographs in the project's folder or where the user points.
#include "app/manager/super_manager.h"

#include "app/manager/image_chain.h"
#include "app/camera/cam_info.h"
#include "app/camera/distortion_record.h"
#include "app/camera/utilities.h"
#include "app/camera/program_folder.h"
#include "app/manager/engine_windows.h"
#include "app/manager/image_loaders.h"
#include "app/stitch/stitch_driver.h"
#include "core/logger.h"
#include "core/regular_file.h"
#include "core/safe_save.h"
#include "imaging/image.h"
#include "platform/panocore/pair_share_info.h"
#include "platform/win/services/file_system.h"
#include "platform/win/window/message_box.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "projectgraph/framegrp/neighbor.h"
#include "projectgraph/framegrp/record_stream.h"
#include "worldmap/world_map.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

constexpr const char* kUntitled = "Untitled.kzp";
constexpr uint8_t kMagic[4] = {'k', 'z', 'p', 0};
// The version this writer stores; older files (from 258 on) are still read.
constexpr int16_t kVersion = 5968;
constexpr int16_t kOldestVersion = 258;
// Files before this version stored no usable blend width.
constexpr int16_t kBlendWidthVersion = 5968;
// A camera-information file name longer than this is not a name.
constexpr uint32_t kMaxNameBytes = 4096;

// The project's own tags (the image graph's lie between 17 and 59 too; they
// are read by the graph, never here).
enum ProjectTag : uint16_t {
    kProjVersion = 1,
    kProjOutputScale = 2,
    kProjFocalLength = 3,
    kProjFocalType = 4,
    kProjRuntimeDistortion = 5,
    kProjSolverOption = 6,
    kProjFirstFloat = 7,
    kProjSecondFloat = 8,
    kProjThirdFloat = 9,
    kProjFirstFlag = 10,
    kProjAutoBalance = 11,
    kProjBlendWord = 12,
    kProjBlendWidth = 13,
    kProjTrayLoop = 14,
    kProjOverlapMarked = 15,
    kProjCamInfoFile = 16,
    kProjGraph = 41,
    kProjEnd = 44,
    kProjStitchMode = 46,
    kProjDefaultOverlap = 50,
    kProjTrayNames = 51,
    kProjBlendMethod = 56,
    kProjLeveling = 58,
    kProjUseExif = 60,
    kProjFewImages = 61,
};

// Entry types the project uses besides the graph's.
constexpr uint16_t kTypeBool = 1;
constexpr uint16_t kTypeInt8 = 2;

TagEntry Bool(uint16_t tag, bool on)
{
    TagEntry e;
    e.tag = tag;
    e.type = kTypeBool;
    e.count = 1;
    e.value[0] = on ? 1 : 0;
    return e;
}

TagEntry Int8(uint16_t tag, int8_t v)
{
    TagEntry e;
    e.tag = tag;
    e.type = kTypeInt8;
    e.count = 1;
    e.value[0] = static_cast<uint8_t>(v);
    return e;
}

// The user's answer to a file chooser; empty when none was chosen.
std::string AskFileName(const FileQuestion& question)
{
    EngineWindows* windows = GetEngineWindows();
    return windows ? windows->AskFileName(question) : std::string();
}

void SetMessageText(const char* text)
{
    if (EngineWindows* windows = GetEngineWindows()) windows->SetMessageText(text);
}

void CheckStitchSettings(bool afterOpen)
{
    if (EngineWindows* windows = GetEngineWindows()) windows->CheckStitchSettings(afterOpen);
}

void PumpPendingMessages()
{
    if (EngineWindows* windows = GetEngineWindows()) windows->PumpMessages();
}

bool IsUntitled(const char* name)
{
    return name && std::strcmp(name, kUntitled) == 0;
}

// A photograph that can be read: a regular file (a pipe would hold the
// open without end). `error` (when given) says why not: the C library's
// error number or kNotRegularFile.
bool CanRead(const std::string& path, int* error = nullptr)
{
    const int fd = OpenRegularFile(win::ResolvePath(path).c_str(), error);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::string JoinPath(const std::string& folder, const char* name)
{
    return folder + "/" + name;
}

// The file could not be made or is refused (a folder, a pipe, a device, a
// link another user planted): the message says which cause, after the
// program's own words.
void ShowWriteFailure(const std::string& path, int error)
{
    std::string text = std::string("can't open file ") + " " + path + " " + "for writting";
    if (error != 0) text += ":\n" + RegularFileErrorText(error);
    AfxMessageBox(text.c_str(), MB_OK);
    Logger::log("  SuperManager::SaveProject(): cannot open st0=%s", 3, text.c_str());
}

// The file was made but not written whole (a full disk): the old project
// file is as it was. "Can't save project X:\nNo space left on device".
void ShowSaveFailure(const std::string& path, int error)
{
    std::string text = "Can't save project " + path;
    if (error != 0) text += ":\n" + RegularFileErrorText(error);
    AfxMessageBox(text.c_str(), MB_OK);
    Logger::log("  SuperManager::SaveProject(): %s", 3, text.c_str());
}

}  // namespace

void SuperManager::MakeUntitled()
{
    SetProjectName(win::ToPosixPath(ProgramFolder() + "\\Project\\" + kUntitled).c_str());
    // Frames that were read stay and count as unsaved; an empty project has
    // nothing to save.
    if (m_group && m_group->GetNumbOfImages() > 0) ModifyFlags(kFlagSaved, 0);
}

// ---- Save ------------------------------------------------------------------------

bool SuperManager::WriteProjectFile(FILE* file)
{
    RecordWriter w(file);
    const StitchSettings& s = *m_stitchSettings;
    const BlendSettings& b = *m_blendSettings;
    w.Raw(kMagic, sizeof kMagic);
    Logger::log("  SuperManager::SaveProject()***1", 3);
    w.Entry(TagEntry::Int16(kProjVersion, kVersion));
    w.Entry(TagEntry::Float(kProjOutputScale, 1, m_outputScale));
    w.Entry(TagEntry::Float(kProjFocalLength, 1, s.focalLength));
    w.Entry(Int8(kProjFocalType, static_cast<int8_t>(s.focalType)));
    w.Entry(Bool(kProjRuntimeDistortion, s.runtimeDistortion != 0));
    w.Entry(Bool(kProjFewImages, s.fewImages != 0));
    w.Entry(Bool(kProjSolverOption, s.solverOption != 0));
    w.Entry(Bool(kProjFirstFlag, s.firstFlag != 0));
    w.Entry(TagEntry::Float(kProjFirstFloat, 1, s.values[0]));
    w.Entry(TagEntry::Float(kProjSecondFloat, 1, s.values[1]));
    w.Entry(TagEntry::Float(kProjThirdFloat, 1, s.values[2]));
    w.Entry(Bool(kProjAutoBalance, b.autoBalance != 0));
    w.Entry(TagEntry::Int32(kProjBlendWord, b.blendWord));
    w.Entry(TagEntry::Int32(kProjBlendWidth, b.blendWidth));
    w.Entry(Bool(kProjTrayLoop, GetTrayState()));
    Logger::log("  SuperManager::SaveProject()***2", 3);
    if (EngineWindows* windows = GetEngineWindows(); windows && m_tray)
        w.Entry(Bool(kProjTrayNames, windows->GetTrayNames(m_tray)));
    Logger::log("  SuperManager::SaveProject()***3", 3);
    w.Entry(Bool(kProjOverlapMarked, (m_flags & kFlagOverlapMarked) != 0));
    w.Entry(Bool(kProjStitchMode, m_automaticMode != 0));
    w.Entry(Bool(kProjUseExif, m_useExif != 0));
    w.Entry(Bool(kProjBlendMethod, m_elasticBlend != 0));
    Logger::log("  SuperManager::SaveProject()***4", 3);
    const char* camInfoName = (m_flags & kFlagDistortionOn) ? GetCamInfoFileName() : nullptr;
    const uint32_t nameBytes = camInfoName ? static_cast<uint32_t>(std::strlen(camInfoName)) : 0;
    w.Entry(TagEntry::Chars(kProjCamInfoFile, nameBytes));
    w.Raw(camInfoName, nameBytes);
    const PAIR_ALIGN_INIT_SETTING* overlap = Neighbor::GetPairAlignInitSetting();
    w.Entry(TagEntry::Float(kProjDefaultOverlap, 2, overlap->overlapH));
    w.Float(overlap->overlapV);
    Logger::log("  SuperManager::SaveProject()***5", 3);
    if (!w.Flush()) return false;

    // The image graph writes its own records through the same stream.
    float leveling[3] = {m_levelingRotation[0], m_levelingRotation[1], m_levelingRotation[2]};
    if (m_group) {
        if (m_group->SaveAs_InitInfo(file) == kStreamWriteError) return false;
        if (m_group->HasRectWorldMap()) {
            // The front panorama view reports a leveling rotation it has not
            // handed over yet: 1.0 and its rotation vector.
            float pending[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            m_group->GetRectWorldMap(false)->NotifyViewers(10006, reinterpret_cast<std::uintptr_t>(pending));
            if (pending[0] != 0.0f) Utilities::ComposeRotVec(leveling, pending + 1);
        }
    }
    Logger::log("  SuperManager::SaveProject()***6", 3);
    w.Entry(TagEntry::Float(kProjLeveling, 3, leveling[0]));
    w.Float(leveling[1]);
    w.Float(leveling[2]);
    // The end entry: the reader looks at its tag only; nothing follows it.
    w.Entry(TagEntry::Float(kProjEnd, 3, 0.0f));
    Logger::log("  SuperManager::SaveProject()***7", 3);
    return w.Flush();
}

bool SuperManager::SaveProject(bool useCurrentName)
{
    Logger::log("Enter SuperManager::SaveProject()", 3);
    if (!HasProjectName()) return false;
    const char* name = GetProjectName(false);
    Logger::log("  SuperManager::SaveProject(): projName=%s", 3, name);
    const bool untitled = IsUntitled(name);
    std::string chosen;
    if (!useCurrentName || untitled) {
        Logger::log("  SuperManager::SaveProject(): before CFileDialog", 3);
        std::string initial = m_projectName;
        if (untitled) {
            const char* first = GetFirstImageName();
            if (first) initial = first;
        }
        // The name box offers the project's own name; the dialog opens in
        // the folder of the initial path (a file's path names its folder).
        FileQuestion question;
        question.save = true;
        question.extension = "kzp";
        question.name = name;
        question.filter = "Fendrake project file (*.kzp)|*.kzp||";
        question.title = "Save Project";
        question.folder = initial.c_str();
        question.askOverwrite = true;
        Logger::log("  SuperManager::SaveProject(): before dlg.DoModal", 3);
        chosen = AskFileName(question);
        if (chosen.empty()) return false;
        Logger::log("  SuperManager::SaveProject(): after dlg.DoModal", 3);
    }
    // The project takes the chosen name only once it is saved under it: a
    // save that fails changes nothing, the title included.
    const std::string path = chosen.empty() ? m_projectName : chosen;
    Logger::log("  SuperManager::SaveProject(): fileName=%s", 3, path.c_str());

    // Another copy of the program may have saved this project since this
    // one read or saved it: its work is not written over unasked.
    const std::string file = win::ResolvePath(path);
    if (!MayOverwrite(file)) {
        Logger::log("  SuperManager::SaveProject(): %s changed on disk, not replaced", 3, path.c_str());
        return false;
    }
    // Written beside the old file and renamed over it only when every byte
    // reached the disk: a failed save leaves the old project as it was.
    SafeSave save(file);
    if (!save.Begin()) {
        ShowWriteFailure(path, save.Error());
        return false;
    }
    if (!WriteProjectFile(save.Stream()) || !save.Commit()) {
        Logger::log("ERROR SuperManager::SaveProject: writing %s failed", 1, path.c_str());
        ShowSaveFailure(path, save.Error());
        return false;
    }
    RememberFileOnDisk(file, save.Written());
    if (!chosen.empty()) SetProjectName(chosen.c_str());
    m_flags |= kFlagSaved;
    Logger::log("Leave SuperManager::SaveProject()", 3);
    return true;
}

// ---- Read the entries -------------------------------------------------------------

bool SuperManager::RestoreProjectSettings(FILE* file)
{
    RecordReader reader(file);
    uint8_t magic[4];
    if (!reader.Raw(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) {
        Logger::log("ERROR SuperManager::RestoreProjectSettings: not a project file", 1);
        return false;
    }
    auto fail = [](const char* why) {
        Logger::log("ERROR SuperManager::RestoreProjectSettings: %s", 1, why);
        return false;
    };
    int16_t version = 0;
    bool haveVersion = false;
    StitchSettings& s = *m_stitchSettings;
    BlendSettings& b = *m_blendSettings;
    TagEntry e;
    for (;;) {
        if (!reader.Entry(e)) return fail("the file ends before its end entry");
        const bool on = e.value[0] != 0;
        switch (e.tag) {
        case kProjVersion:
            version = e.ValueInt16(0);
            if (version < kOldestVersion) return fail("the version is older than this reader knows");
            haveVersion = true;
            if (m_group) {
                if (m_group->HasRectWorldMap()) m_group->GetRectWorldMap(false)->NotifyViewers(19, 0);
                m_group.reset();
            }
            GetImageGroup(true);
            CloseImageTray(false);
            ShowImageTray();
            break;
        case kProjOutputScale: m_outputScale = e.ValueFloat(); break;
        case kProjFocalLength: s.focalLength = e.ValueFloat(); break;
        case kProjFocalType: {
            const int type = static_cast<int8_t>(e.value[0]);
            if (type < 0 || type > 4) {
                Logger::log("ERROR SuperManager::RestoreProjectSettings: focal type %d read as 0", 1, type);
                s.focalType = 0;
            } else {
                s.focalType = type;
            }
            break;
        }
        case kProjRuntimeDistortion: s.runtimeDistortion = on; break;
        case kProjSolverOption: s.solverOption = on; break;
        case kProjFirstFlag: s.firstFlag = on; break;
        case kProjFewImages: s.fewImages = on; break;
        case kProjFirstFloat: s.values[0] = e.ValueFloat(); break;
        case kProjSecondFloat: s.values[1] = e.ValueFloat(); break;
        case kProjThirdFloat: s.values[2] = e.ValueFloat(); break;
        case kProjAutoBalance: b.autoBalance = on; break;
        case kProjBlendWord: b.blendWord = e.ValueInt32(); break;
        case kProjBlendWidth: b.blendWidth = e.ValueInt32(); break;
        case kProjTrayLoop:
            SetTrayLoop(on);
            break;
        case kProjTrayNames:
            if (EngineWindows* windows = GetEngineWindows(); windows && m_tray) windows->SetTrayNames(m_tray, on);
            break;
        case kProjOverlapMarked: ModifyFlags(kFlagOverlapMarked, on ? kFlagOverlapMarked : 0); break;
        case kProjStitchMode: m_automaticMode = on; break;
        case kProjUseExif: m_useExif = on; break;
        case kProjBlendMethod: m_elasticBlend = on; break;
        case kProjCamInfoFile: {
            bool changed = false;
            if (e.count == 0) {
                SetCamInfoFileName(nullptr);
                SetDistortionCorrection(false, &changed);
                break;
            }
            if (e.count > kMaxNameBytes || !reader.Fits(e.count, 1)) return fail("the camera-info name is too long");
            std::string name(e.count, '\0');
            if (!reader.Raw(name.data(), name.size())) return fail("the file ends inside the camera-info name");
            name.resize(std::strlen(name.c_str()));
            SetCamInfoFileName(name.c_str());
            SetDistortionCorrection(true, &changed);
            break;
        }
        case kProjDefaultOverlap: {
            float second = 0.0f;
            if (!reader.Float(second)) return fail("the file ends inside the default overlap");
            PAIR_ALIGN_INIT_SETTING* overlap = Neighbor::GetPairAlignInitSetting();
            overlap->overlapH = e.ValueFloat();
            overlap->overlapV = second;
            break;
        }
        case kProjLeveling: {
            float rest[2];
            if (!reader.Float(rest[0]) || !reader.Float(rest[1])) return fail("the file ends inside the leveling rotation");
            m_levelingRotation[0] = e.ValueFloat();
            m_levelingRotation[1] = rest[0];
            m_levelingRotation[2] = rest[1];
            break;
        }
        case kProjGraph: {
            // The graph reads its records from its own first entry on.
            if (!m_group) return fail("the image graph comes before the version entry");
            if (fseeko(file, -static_cast<off_t>(TagEntry::kSize), SEEK_CUR) != 0) return fail("cannot step back");
            if (m_group->Open_InitInfo(file) != kStreamOk) return fail("the image graph is damaged");
            reader = RecordReader(file);
            break;
        }
        case kProjEnd:
            if (!haveVersion) return fail("the file has no version entry");
            if (version < kBlendWidthVersion) b.blendWidth = 20;
            return true;
        default: {
            // Entries of other programs' versions: their data is skipped by
            // the size their type states.
            const uint64_t data = e.FollowingBytes();
            if (!reader.Skip(data)) return fail("the data of an unknown entry runs past the end");
            break;
        }
        }
    }
}

// ---- Open ------------------------------------------------------------------------

bool SuperManager::OpenProject(const char* path)
{
    if (m_group && !QuerySaveProject()) return false;
    std::string chosen;
    const bool fromDialog = path == nullptr;
    if (fromDialog) {
        FileQuestion question;
        question.filter = "Project file (*.kzp)|*.kzp||";
        question.title = "Open Project";
        question.askOverwrite = true;
        chosen = AskFileName(question);
        if (chosen.empty()) return false;
    } else {
        chosen = path;
    }
    // A pipe or a device named as the project is refused at once, never
    // waited on.
    const std::string resolved = win::ResolvePath(chosen);
    FILE* file = OpenRegularFileStream(resolved.c_str());
    if (!file) {
        AfxMessageBox((std::string("can't open file ") + chosen + " for reading.").c_str(), MB_OK);
        return false;
    }
    // The file as it was read: a later save asks before it writes over
    // what another program saved since.
    const FileStamp read = FileStamp::OfDescriptor(fileno(file));
    CloseProject();
    SetCamInfoFileName(nullptr);
    m_camInfo.reset();
    ModifyFlags(kFlagDistortionOn, 0);

    const bool restored = RestoreProjectSettings(file);
    std::fclose(file);
    if (!restored) {
        AfxMessageBox((std::string("Can't restore project ") + chosen).c_str(), MB_OK);
        // Whatever was read stays, but never under the good file's name.
        MakeUntitled();
        return false;
    }
    RememberFileOnDisk(resolved, read);
    if (!LoadProjectFrames(chosen)) {
        ModifyFlags(kFlagLoading, 0);
        MakeUntitled();
        return false;
    }
    SetMessageText("");
    if (fromDialog)
        if (EngineWindows* windows = GetEngineWindows()) windows->AddToRecentFiles(chosen.c_str());
    SetProjectName(chosen.c_str());

    const char* camInfoName = GetCamInfoFileName();
    if ((m_flags & kFlagDistortionOn) && camInfoName) {
        auto info = std::make_unique<CamInfo>();
        if (!info->LoadFile(camInfoName, nullptr)) {
            AfxMessageBox((std::string("Cannot load camInfo file used by the project:\n  ") + camInfoName +
                           "\nPlease get the camInfo file and reload the project\n")
                              .c_str(),
                          MB_OK);
            bool changed = false;
            SetDistortionCorrection(false, &changed);
            if (m_stitchSettings->focalType == 2) m_stitchSettings->focalType = 0;
            if (m_chain) ResetPairStates(m_chain, true, true, 0, -1, false);
            CheckStitchSettings(false);
        } else {
            info->GetCorrectionParams(GetDistortionRecord(true));
            if (info->GetFocalLength() != 0.0f) m_stitchSettings->focalLength = info->GetFocalLength();
            SetCamInfo(std::move(info));
            CheckStitchSettings(true);
        }
    } else {
        CheckStitchSettings(true);
    }
    ModifyFlags(kFlagLoading, 0);
    PumpPendingMessages();
    return true;
}

bool SuperManager::LoadProjectFrames(const std::string& projectPath)
{
    const int count = m_group ? m_group->GetNumbOfImages() : 0;
    // Tray order: by the stored x, equal x keeping group order.
    std::vector<int> order;
    std::vector<short> xs;
    for (int i = 0; i < count; ++i) {
        short x = 0, y = 0;
        m_group->GetImageFrame(i)->GetStampLocation(&x, &y);
        size_t at = order.size();
        while (at > 0 && xs[at - 1] > x) --at;
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), i);
        xs.insert(xs.begin() + static_cast<std::ptrdiff_t>(at), x);
    }
    std::string projectFolder;
    ExtractFolder(projectPath.c_str(), projectFolder);
    std::string folder;  // where every frame of this project is taken from, once known
    ModifyFlags(0, kFlagLoading);
    for (size_t k = 0; k < order.size(); ++k) {
        ImageFrame* frame = m_group->GetImageFrame(order[k]);
        SetMessageText(("Loading image #" + std::to_string(k + 1)).c_str());
        const char* stored = frame->GetName();
        if (!stored || !*stored) {
            Logger::log("ERROR SuperManager::OpenProject: frame %d has no image name", 1, order[k]);
            return false;
        }
        const std::string storedName = stored;
        int cause = 0;
        if (folder.empty() && !CanRead(storedName, &cause)) {
            const char* namePart = GetName(storedName.c_str());
            if (!projectFolder.empty() && CanRead(JoinPath(projectFolder, namePart))) {
                folder = projectFolder;
            } else {
                // Why the stored name cannot be read, on a line of its own
                // ("not a regular file", "Too many levels of symbolic links").
                const std::string question = "can't open image file " + storedName + ":\n" +
                                             RegularFileErrorText(cause) + "\n" + "Browse its location now?";
                if (AfxMessageBox(question.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) return false;
                const size_t dot = storedName.rfind('.');
                if (dot == std::string::npos) return false;
                const std::string ext = storedName.substr(dot + 1);
                const std::string filter = "Image File (*." + ext + ")|*." + ext + "||";
                const std::string title = std::string("Browse Image: ") + namePart;
                FileQuestion browse;
                browse.name = namePart;
                browse.filter = filter.c_str();
                browse.title = title.c_str();
                browse.mustExist = true;
                const std::string chosen = AskFileName(browse);
                if (chosen.empty()) return false;
                ExtractFolder(chosen.c_str(), folder);
                if (folder.empty()) return false;
            }
        }
        if (!folder.empty()) {
            const char* namePart = GetName(storedName.c_str());
            if (namePart == storedName.c_str()) {
                Logger::log("ERROR SuperManager::OpenProject: image name %s has no folder", 1, stored);
                return false;
            }
            frame->SetName(JoinPath(folder, namePart).c_str());
        }
        const std::string imagePath = frame->GetName();
        Image* image = nullptr;
        std::string why;
        const int kind = LoadImage(imagePath.c_str(), &image, &why);
        Image* stamp = kind == 1 && image ? MakeStampImage(image) : nullptr;
        if (kind == 1 && image && !stamp) why = "there is not enough memory for its thumbnail";
        ReleaseImage(image);
        if (!stamp) {
            // The message names the file and says why (a panorama file is
            // no photograph of a project).
            UnreadableFiles unreadable;
            unreadable.Add(imagePath, why.empty() ? "it is a panorama, not a photograph" : why);
            unreadable.Tell();
            return false;
        }
        frame->SetStampImage(stamp);
        ReleaseImage(stamp);
        if (!m_tray) ShowImageTray();
        PlaceFrameInChain(frame, nullptr);
        PumpPendingMessages();
    }
    return true;
}
