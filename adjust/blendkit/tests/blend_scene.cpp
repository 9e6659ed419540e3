/*
 * Builds synthetic stitching scenes for the blend tests, and the brute-force helpers that check
 * them. Placement turns degrees and a focal length into a TRANSFORM_RS. RenderView samples a
 * Sphere colour function at each centred pixel through the forward transform; the Sphere is either
 * the procedural Texture or a photograph read by PanoramaSphere. MapPixelToFrame runs the inverse,
 * from a map pixel back into a frame, where SampleCentred and InsidePolygon evaluate it
 * independently of the drawing code. Scene owns an ImageGroup: Add must place both frames before
 * Link connects them, and Link stores the prepared blend polygons only when the preparation
 * succeeds.
 */
#include "adjust/blendkit/tests/blend_scene.h"

#include "adjust/blendkit/pair_int_div.h"
#include "jpeg/jpegkit.h"
#include "platform/panocore/img_info.h"
#include "platform/xformkit/transform_rs.h"
#include "projectgraph/curvekit/pair_info.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numbers>

namespace blend_test {

namespace {

constexpr double kPi = std::numbers::pi;

// Reads the header, then computes the row bytes, then hands the image a zeroed buffer of the full
// data size before reading the pixels. Any failure releases the image and returns null. The
// decoder is cleaned up only once the header was read, and the file is always closed.
Image* LoadJpeg(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return nullptr;
    QUORVANE_FileInfo info;
    info.file = file;
    auto* image = new Image();
    Image* result = nullptr;
    if (GetJpegHeader(image, &info) == 0) {
        image->ComputeRowBytes();
        void* pixels = std::calloc(image->GetDataSize(), 1);
        if (pixels) {
            image->SetData(pixels, true);
            if (ReadJpegData(image, &info) == 0) result = image;
        }
        JpegCleanup(&info);
    }
    std::fclose(file);
    if (!result) ReleaseImage(image);
    return result;
}

}  // namespace

TRANSFORM_RS Placement(double panDeg, double tiltDeg, double rollDeg, double focal)
{
    TRANSFORM_RS t{};
    // The focal length is stored as its reciprocal, and the angles go from degrees to radians.
    t.rcpFocal = static_cast<float>(1.0 / focal);
    t.pan = static_cast<float>(panDeg * kPi / 180.0);
    t.tilt = static_cast<float>(tiltDeg * kPi / 180.0);
    t.roll = static_cast<float>(rollDeg * kPi / 180.0);
    t.scale = 1.0f;
    t.flag = 1;
    return t;  // no colour coefficients: the plain intensity difference
}

Image* RenderView(const Sphere& sphere, int w, int h, const TRANSFORM_RS& t, float gain)
{
    auto* img = new Image(w, h, 3);
    const POINT2 panTilt{t.pan, t.tilt};
    for (int y = 0; y < h; ++y) {
        uint8_t* row = img->GetData() + static_cast<size_t>(y) * img->GetRowByte();
        for (int x = 0; x < w; ++x) {
            // Pixel coordinates are centred on integer halves: for w = 400, columns run from -200
            // to 199.
            const POINT2 p{static_cast<float>(x - w / 2), static_cast<float>(y - h / 2)};
            POINT2 s{};
            // The forward transform carries the centred point to the sphere longitude and latitude
            // that index the Sphere.
            CTransformRS::TransformPtWA(1.0f, t.roll, t.rcpFocal, &panTilt, &p, &s);
            const std::array<float, 3> c = sphere(s.x, s.y);
            // Each channel is scaled by gain, rounded and kept in 1..255: 200 at gain 1.3 gives
            // 255, and 0.4 gives 1, so no rendered byte is ever 0.
            for (int k = 0; k < 3; ++k)
                row[3 * x + k] = static_cast<uint8_t>(std::clamp(std::lround(c[k] * gain), 1L, 255L));
        }
    }
    return img;
}

Sphere Texture()
{
    return [](double lon, double lat) {
        // The colour depends on the point of the unit sphere, not on the angles themselves, so it
        // is continuous across the longitude wrap and at the poles.
        const double x = std::cos(lat) * std::cos(lon), y = std::cos(lat) * std::sin(lon), z = std::sin(lat);
        auto wave = [&](double a, double b, double c, double f) { return std::sin(f * (a * x + b * y + c * z)); };
        // Four plane waves at rising frequencies and falling weights keep v within -2.5..2.5. Red
        // then lies in 28..228, green in 12.5..227.5 and blue in 35..185, all inside 1..255 at
        // gain 1.
        const double v = wave(1, 2, 3, 9) + 0.7 * wave(-2, 1, 1, 23) + 0.5 * wave(3, -1, 2, 51) + 0.3 * wave(1, 1, -3, 97);
        return std::array<float, 3>{static_cast<float>(128 + 40 * v), static_cast<float>(120 + 35 * v + 20 * wave(0, 1, 0, 7)),
                                    static_cast<float>(110 - 30 * v)};
    };
}

Sphere PanoramaSphere(const std::string& path)
{
    // Shared ownership lets every copy of the returned function keep the photograph alive; the
    // last copy releases it.
    std::shared_ptr<Image> pano(LoadJpeg(path), [](Image* i) { ReleaseImage(i); });
    // An unreadable file, or a photograph without three channels, gives an empty function, which
    // tests false.
    if (!pano || pano->GetChannels() != 3) return {};
    return [pano](double lon, double lat) {
        const int W = pano->GetWidth(), H = pano->GetHeight();
        // Longitude -pi..pi spans the width and latitude -pi/2..pi/2 the height, and the -0.5 puts
        // values on pixel centres: for W = 4000, lon = pi gives u = 3999.5.
        double u = (lon / (2 * kPi) + 0.5) * W - 0.5, v = (lat / kPi + 0.5) * H - 0.5;
        // u wraps into 0..W while v is clamped, so longitude repeats but latitude stops at the top
        // and bottom rows.
        u -= std::floor(u / W) * W;
        v = std::clamp(v, 0.0, H - 1.0);
        // y0 stops at H - 2 so that the row below exists; at v = H - 1 this gives fy = 1, which is
        // the bottom row itself. x1 wraps to column 0, so u = 3999.5 averages the last and first
        // columns.
        const int x0 = static_cast<int>(u), y0 = std::min(static_cast<int>(v), H - 2);
        const int x1 = (x0 + 1) % W;
        const double fx = u - x0, fy = v - y0;
        std::array<float, 3> out{};
        const uint8_t* r0 = pano->GetData() + static_cast<size_t>(y0) * pano->GetRowByte();
        const uint8_t* r1 = r0 + pano->GetRowByte();
        for (int k = 0; k < 3; ++k) {
            const double top = r0[3 * x0 + k] + fx * (r0[3 * x1 + k] - r0[3 * x0 + k]);
            const double bot = r1[3 * x0 + k] + fx * (r1[3 * x1 + k] - r1[3 * x0 + k]);
            out[k] = static_cast<float>(top + fy * (bot - top));
        }
        return out;
    };
}

bool SampleCentred(const Image* img, float px, float py, float out[3])
{
    const int W = img->GetWidth(), H = img->GetHeight();
    // Uses the same integer-half centring as RenderView.
    const float x = px + static_cast<float>(W / 2), y = py + static_cast<float>(H / 2);
    // The accepted range, 1..W-2 and 1..H-2, leaves out the outermost rows and columns.
    if (!(x >= 1.0f && x <= W - 2.0f && y >= 1.0f && y <= H - 2.0f)) return false;
    // The clamp keeps the right and lower neighbours inside the image: at x = W - 2 exactly, ix =
    // W - 2 and fx = 0.
    const int ix = std::min(static_cast<int>(x), W - 2), iy = std::min(static_cast<int>(y), H - 2);
    const float fx = x - ix, fy = y - iy;
    const uint8_t* p00 = img->GetData() + static_cast<size_t>(iy) * img->GetRowByte() + static_cast<size_t>(ix) * 3;
    const uint8_t* p10 = p00 + img->GetRowByte();
    for (int k = 0; k < 3; ++k) {
        const float top = p00[k] + fx * (p00[3 + k] - p00[k]);
        const float bot = p10[k] + fx * (p10[3 + k] - p10[k]);
        out[k] = top + fy * (bot - top);
    }
    return true;
}

bool MapPixelToFrame(int mapWidth, int column, int row, const TRANSFORM_RS& t, float* x, float* y)
{
    const double step = 2 * kPi / mapWidth;
    // Column mapWidth/2 is longitude 0 and row mapWidth/4 is latitude 0, both stepping by 2 pi /
    // mapWidth: on a 4096 map, row 0 is latitude -pi/2.
    const POINT2 sphere{static_cast<float>((column - mapWidth / 2) * step), static_cast<float>((row - mapWidth / 4) * step)};
    const POINT2 panTilt{t.pan, t.tilt};
    POINT2 p;
    // A failing inverse transform means the ray points behind the frame.
    if (!CTransformRS::TransformPtWA_inv(1.0f, t.roll, t.rcpFocal, &panTilt, &sphere, &p)) return false;
    *x = p.x;
    *y = p.y;
    return true;
}

bool InsidePolygon(const gpc_polygon* poly, float x, float y)
{
    bool in = false;
    // Even-odd crossing test over all contours, so a point inside two contours counts as outside;
    // a null polygon contains nothing.
    for (int k = 0; poly != nullptr && k < poly->count; ++k) {
        const gpc_vertex_list& c = poly->contours[k];
        for (int i = 0, j = c.count - 1; i < c.count; j = i++) {
            const POINT2& a = c.points[i];
            const POINT2& b = c.points[j];
            // The first condition needs the edge's ends on opposite sides of y, so a.y != b.y and
            // the division is defined; horizontal edges never count.
            if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
        }
    }
    return in;
}

ImageFrame* Scene::Add(Image* img, const TRANSFORM_RS& t)
{
    auto* frame = new ImageFrame();
    frame->SetImage(img, false);
    // The frame has taken its own reference, so the caller's is dropped here.
    ReleaseImage(img);
    // The frame's own colour table is dropped: t decides the intensity mode.
    TRANSFORM_RS* params = frame->GetImgInfo()->GetParams();
    FreeColorTable(params->colorTable);
    *params = t;
    group.AppendImageFrame(frame);
    return frame;
}

bool Scene::Link(ImageFrame* a, ImageFrame* b, bool prepare, INTEN_PAIRS* pairs)
{
    a->AddNeighbor(b);
    b->AddNeighbor(a);
    // One SetPairInfo on a, given an interface for each direction, is what later makes both
    // a->GetPairInfo(b) and b->GetPairInfo(a) available for the stored sides.
    a->SetPairInfo(b, GetPairInfoInterface(), GetPairInfoInterface());
    if (!prepare) return true;
    CPairIntDiv div;
    INTEN_PAIRS own{nullptr, 0};
    CBlendPolygons* sides[2] = {nullptr, nullptr};
    const bool ok = div.MainPairIntDiv(a->GetImage(), b->GetImage(), a->GetImgInfo()->GetParams(),
                                       b->GetImgInfo()->GetParams(), pairs ? pairs : &own, sides);
    FreeIntenPairs(&own);
    // On failure no side is stored, so the pair information holds no blend polygons.
    if (!ok) return false;
    // sides[0] is a's side toward b and sides[1] is b's side toward a; each pair information
    // releases its own side with ReleaseBlendPolygons.
    a->GetPairInfo(b)->SetBlendPolygons(sides[0], ReleaseBlendPolygons);
    b->GetPairInfo(a)->SetBlendPolygons(sides[1], ReleaseBlendPolygons);
    return true;
}

}  // namespace blend_test
