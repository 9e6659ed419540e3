// The ring of views the ring benchmarks run through the headless
// application: 8 views, 70 degrees across and 45 degrees apart at the
// horizon, rendered by our view engine from the Durlach equirectangular
// panorama and written as JPEG files.
#pragma once

#include "core/file_records.h"
#include "imaging/image.h"
#include "viewer/engine/panorama_reader.h"
#include "viewer/engine/view_faces.h"
#include "worldmap/image_file.h"
#include "worldmap/world_map.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace ringviews {

constexpr double kPi = 3.14159265358979323846;
// The views, each kFovDeg across, kStepDeg apart from the next.
constexpr int kViews = 8;
constexpr double kFovDeg = 70.0, kStepDeg = 45.0;

struct ImageRelease {
    void operator()(Image* image) const { ReleaseImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageRelease>;

// The views of the ring, rendered from the shared panorama and written as
// JPEG files into `folder`; false (with a reason) when something is missing.
inline bool RenderRing(int width, const std::string& folder, std::vector<std::string>& paths, std::string& why)
{
    // The shared test data where the tests find it: $FENDRAKE_TESTDATA first.
    const char* data = std::getenv("FENDRAKE_TESTDATA");
    const std::string source = std::string(data && *data ? data : FENDRAKE_TESTDATA_DIR) +
                               "/huginsample-durlach/durlach_saumarkt_equirect.jpg";
    Image* raw = nullptr;
    viewengine::LoadImageWMapBaseEx(source.c_str(), &raw, nullptr, true, false);
    ImagePtr pano(raw);
    if (!pano) {
        why = "cannot read " + source;
        return false;
    }
    WorldMapBase* map = new WorldMapBase();
    const bool made = map->TransferFromImage(pano.get(), pano->GetWidth(), 0, 0, 0);
    pano.reset();
    const int height = width * 3 / 4;
    ImagePtr view(new Image(width, height, 3));
    bool written = made;
    {
        CViewFaceList faces;
        written = written && faces.Init(map, 1.0f, view.get());
        CViewParams params;
        for (int k = 0; k < kViews && written; ++k) {
            params.yaw = static_cast<float>(std::remainder(k * kStepDeg, 360.0) * kPi / 180);
            params.pitch = 0.0f;
            faces.Render(&params, static_cast<float>(kFovDeg * kPi / 180), 0.0f, true, false, true);
            const std::string path = folder + "/view" + std::to_string(k) + ".jpg";
            QUORVANE_FileInfo info;
            info.path = path.c_str();
            written = SaveJpeg(view.get(), nullptr, &info) == 0;
            paths.push_back(path);
        }
    }
    map->Release();
    if (!written) why = "the views could not be rendered or written";
    return written;
}

}  // namespace ringviews
