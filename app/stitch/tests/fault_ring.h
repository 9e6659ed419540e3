// A small rendered ring for the tests of faults inside a stitch, and what
// those tests compare before and after a fault. The ring: eight views 45
// degrees apart of a painted world (smooth coloured waves over the sphere),
// 320 x 240 pixels, 65 degrees wide, in the running application's tray,
// with the loop marked. The comparisons: the channels in /dev/shm, the files
// of a folder, the processes this one started, and the panorama map's
// samples. Used by the fault tests and by the child program they start.
#pragma once

#include "app/manager/super_manager.h"
#include "app/stitch/tests/ring_geometry.h"
#include "app/shell/image_tray_host.h"
#include "app/shell/pellicot.h"
#include "imaging/image.h"
#include "platform/panocore/img_info.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "worldmap/world_map.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace fault_ring {

using ring_geometry::kH;
using ring_geometry::kViews;
using ring_geometry::kW;
using ring_geometry::Pan;
using ring_geometry::Rcp;

// The painted world: three waves of different frequency, one per channel,
// never 0 (0 reads as "no data").
inline void Paint(double lon, double lat, uint8_t out[3])
{
    const double v[3] = {128 + 90 * std::sin(3 * lon) * std::cos(2 * lat), 128 + 90 * std::cos(5 * lon + 4 * lat),
                         128 + 90 * std::sin(2 * lon - 3 * lat) * std::cos(lat)};
    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(std::lround(std::clamp(v[c], 1.0, 255.0)));
}

// View k (blue, green, red, as the suite keeps pixels), one reference.
inline Image* Shoot(int k)
{
    auto* image = new Image(kW, kH, 3);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            double lon, lat;
            xformkit::RayToSphere(ring_geometry::WorldRay(k, x, y), lon, lat);
            uint8_t rgb[3];
            Paint(lon, lat, rgb);
            uint8_t* p = image->GetData() + static_cast<size_t>(y) * image->GetRowByte() + 3 * x;
            p[0] = rgb[2];
            p[1] = rgb[1];
            p[2] = rgb[0];
        }
    return image;
}

inline std::string ViewName(const std::string& folder, int k)
{
    return folder + "/view" + std::to_string(k) + ".jpg";
}

// The eight views as frames of the tray (named after files in `folder`,
// which need not exist: their images are held already), the loop marked;
// or the first `count` of them as an open chain.
inline void AddRing(SuperManager& manager, const std::string& folder, int count = kViews)
{
    for (int k = 0; k < count; ++k) {
        const std::string name = ViewName(folder, k);
        manager.AddImageFrame(new Image(64, 48, 3), name.c_str(), nullptr);
        ImageFrame* frame = manager.FindImageFrame(name.c_str());
        Image* view = Shoot(k);
        frame->SetImage(view, false);
        ReleaseImage(view);
        frame->SetBeamDownState(true);
    }
    manager.GetImageTray()->GetHost()->SetLoop(count == kViews);
}

inline ImageFrame* Frame(SuperManager& manager, const std::string& folder, int k)
{
    return manager.FindImageFrame(ViewName(folder, k).c_str());
}

// Places views 0 .. count-1 where they were shot from and merges the links
// between them, as stitched pairs leave them (count 9: the loop too); then
// draws the preview.
inline void PlaceAndMerge(SuperManager& manager, const std::string& folder, int count)
{
    for (int k = 0; k < std::min(count, kViews); ++k) {
        ImageFrame* frame = Frame(manager, folder, k);
        InitPanoramaPlacement(frame->GetImgInfo(), static_cast<float>(Pan(k)), 0.0f, 0.0f, kW / 2.0f, kH / 2.0f);
        frame->GetImgInfo()->GetParams()->rcpFocal = static_cast<float>(Rcp());
    }
    for (int k = 0; k + 1 < count; ++k) {
        ImageFrame* a = Frame(manager, folder, k);
        ImageFrame* b = Frame(manager, folder, (k + 1) % kViews);
        if (!a->FindNeighbor(b)) a->AddNeighbor(b);
        if (!b->FindNeighbor(a)) b->AddNeighbor(a);
        a->SetMerged(b);
    }
    manager.RemapPanorama(false);
}

// What a panorama map shows: its block and data area, and its samples.
struct Picture {
    RECT block{};
    int area[6] = {};
    std::vector<uint8_t> samples;
    bool operator==(const Picture& o) const
    {
        return std::memcmp(&block, &o.block, sizeof block) == 0 && std::equal(area, area + 6, o.area) &&
               samples == o.samples;
    }
};
inline Picture PictureOf(WorldMap* map)
{
    Picture p;
    if (!map || !map->GetData()) return p;
    p.block = *map->GetMapRect();
    map->GetDataArea(p.area[0], p.area[1], p.area[2], p.area[3], p.area[4], p.area[5]);
    const size_t rows = static_cast<size_t>(p.block.bottom - p.block.top + 1);
    p.samples.assign(map->GetData(), map->GetData() + rows * map->GetRowBytes());
    return p;
}

// The names in `folder` that begin with `prefix`.
inline std::set<std::string> Names(const std::string& folder, const std::string& prefix = "")
{
    std::set<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix)) names.insert(name);
    }
    return names;
}
// The files below `folder`, its subfolders' included: what a run leaves in
// the temporary folder (the program's own folder there goes only when the
// program ends).
inline std::set<std::string> FilesBelow(const std::string& folder)
{
    std::set<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (!it->is_directory(ec)) files.insert(std::filesystem::relative(it->path(), folder, ec).string());
    return files;
}

// The application's channels made by process `pid` (their names end with
// it): other programs on the machine make channels of their own meanwhile.
inline std::set<std::string> ShmChannels(pid_t pid)
{
    std::set<std::string> mine;
    for (const std::string& name : Names("/dev/shm", "QuorvaneShm"))
        if (name.ends_with("_" + std::to_string(pid))) mine.insert(name);
    return mine;
}

// /proc/<pid>/stat of a process, empty when it is gone. Read with read(2):
// a process that ends while it is read fails the read (ESRCH), which a
// stream would turn into an exception.
inline std::string ProcStat(const std::string& pid)
{
    const int fd = ::open(("/proc/" + pid + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[1024];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// The processes whose parent is `parent`, zombies included (an unreaped
// child is left behind too).
inline std::set<int> ChildrenOf(pid_t parent)
{
    std::set<int> children;
    DIR* proc = opendir("/proc");
    if (!proc) return children;
    while (dirent* entry = readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        const std::string stat = ProcStat(entry->d_name);
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
            children.insert(std::atoi(entry->d_name));
    }
    closedir(proc);
    return children;
}

// Whether the process of the pid file `path` (written by the stand-in
// matcher) has gone; false when there is no such file.
inline bool PidFileProcessGone(const std::string& path)
{
    std::ifstream in(path);
    int pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

}  // namespace fault_ring
