// A painted world for the blend tests: smooth grey waves over the sphere, and
// pinhole views of it as a camera panned along the horizon shoots them.
#pragma once

#include "imaging/image.h"
#include "platform/xformkit/camera_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace painted_world {

// The grey level at a longitude and latitude (radians).
inline double Level(double lon, double lat)
{
    return 128.0 + 70.0 * std::sin(3 * lon) * std::cos(2 * lat) + 30.0 * std::sin(5 * lat);
}

// A new w x h view panned by `pan`, rcp radians a pixel, its levels times
// `gain` (one reference for the caller).
inline Image* Shoot(double pan, int w, int h, double rcp, double gain = 1.0)
{
    using namespace xformkit;
    Image* img = new Image(w, h, 3);
    const Mat3 place = PlacementMatrix(pan, 0, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double lon, lat;
            RayToSphere(Apply(place, Vec3{(x - w / 2) * rcp, (y - h / 2) * rcp, 1.0}), lon, lat);
            const auto v = static_cast<uint8_t>(std::lround(std::clamp(gain * Level(lon, lat), 1.0, 255.0)));
            uint8_t* p = img->GetData() + static_cast<size_t>(y) * img->GetRowByte() + 3 * x;
            p[0] = p[1] = p[2] = v;
        }
    return img;
}

}  // namespace painted_world
