// Where the views of the fault tests' ring look: view k, 320 x 240 pixels,
// 65 degrees wide, panned k x 45 degrees, level. Shared by the ring's
// rendering (fault_ring.h) and the stand-in matcher, which matches the
// views exactly from it instead of from their pixels.
#pragma once

#include "platform/xformkit/camera_model.h"

#include <cmath>

namespace ring_geometry {

constexpr int kViews = 8, kW = 320, kH = 240;
constexpr double kPi = 3.14159265358979323846;

// Radians per pixel at the image centre.
inline double Rcp()
{
    return std::tan(65.0 / 2 * kPi / 180) / (kW / 2.0);
}
inline double Pan(int k)
{
    return std::remainder(k * 45 * kPi / 180, 2 * kPi);
}

// The world ray of pixel (x, y) of view k (x right, y down, pixels from the
// top-left corner, as an image file has them).
inline xformkit::Vec3 WorldRay(int k, double x, double y)
{
    return xformkit::Apply(xformkit::PlacementMatrix(Pan(k), 0, 0),
                           xformkit::Vec3{(x - kW / 2) * Rcp(), (y - kH / 2) * Rcp(), 1.0});
}

// Where view k sees the world ray w; false when it does not.
inline bool Seen(int k, const xformkit::Vec3& w, double& x, double& y)
{
    const xformkit::Vec3 c = xformkit::Apply(xformkit::Transpose(xformkit::PlacementMatrix(Pan(k), 0, 0)), w);
    if (c.z <= 0) return false;
    x = c.x / c.z / Rcp() + kW / 2;
    y = c.y / c.z / Rcp() + kH / 2;
    return x >= 0 && y >= 0 && x <= kW - 1 && y <= kH - 1;
}

}  // namespace ring_geometry
