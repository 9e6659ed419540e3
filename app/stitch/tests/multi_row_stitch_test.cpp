// Sets of one, two and three rows (with a shot near the zenith) and vertical
// and diagonal sweeps, rendered from real equirectangular panoramas by the
// view engine with known orientations, each shot rolled by a few degrees as a
// hand-held camera is, put on the tray in shooting order or in a serpentine
// order and stitched, without a main frame, as the Stitch button starts a run
// in automatic mode (the loop question answered through the prompter), then
// blended as the Blend button does. Every pair of neighbouring shots carries the point pairs a
// matcher would find, here computed from the known orientations with a
// little jitter, so that the sets test the stitch driver, the image chain,
// the global alignment and the blend rather than a matcher's luck on sky.
// Each set: every frame placed, the focal length and every pose against the
// truth (after one rotation of the whole panorama), the panorama's up against
// the truth's, and the blended map against the source.
#include "app/manager/image_chain.h"
#include "app/stitch/pano_leveler.h"
#include "app/stitch/stitch_driver.h"
#include "app/stitch/stitch_wiring.h"
#include "app/manager/super_manager.h"
#include "app/stitch/tests/engine_test_fixture.h"
#include "imaging/image.h"
#include "platform/panocore/img_info.h"
#include "platform/win/window/win_thread.h"
#include "platform/xformkit/camera_model.h"
#include "projectgraph/curvekit/marker.h"
#include "projectgraph/framegrp/image_frame.h"
#include "projectgraph/framegrp/image_group.h"
#include "projectgraph/framegrp/neighbor.h"
#include "testkit/testkit.h"
#include "viewer/engine/face_renderer.h"
#include "viewer/engine/tests/engine_test_support.h"
#include "worldmap/world_map.h"
#include "worldmap/world_map_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <vector>

using namespace xformkit;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;
constexpr double kFov = 70 * kDeg;  // across, unless a set says otherwise

// One shot: where the camera looked and how it was turned about its viewing
// axis (degrees; tilt positive down, as the frames' placements and the view
// engine's pitch count it).
struct Shot {
    double pan, tilt, roll = 0;
};

// `count` shots of one row at `tilt`, from `first` turning by `step`.
std::vector<Shot> Row(double tilt, int count, double first, double step)
{
    std::vector<Shot> row;
    for (int k = 0; k < count; ++k) row.push_back({first + k * step, tilt});
    return row;
}

// `count` shots from (pan, tilt) `from`, each `step` further (a vertical
// sweep turns in tilt only, a diagonal one in both).
std::vector<Shot> Sweep(Shot from, Shot step, int count)
{
    std::vector<Shot> sweep;
    for (int k = 0; k < count; ++k) sweep.push_back({from.pan + k * step.pan, from.tilt + k * step.tilt});
    return sweep;
}

std::vector<Shot> Join(std::initializer_list<std::vector<Shot>> rows)
{
    std::vector<Shot> all;
    for (const auto& r : rows) all.insert(all.end(), r.begin(), r.end());
    return all;
}

// The shots rolled at random by up to 3 degrees, as a hand-held camera
// scatters its horizon about level. A whole set of cameras that leans one
// way cannot be told from a tilted panorama, by a leveler or by anyone
// looking at the photographs: of the rolls' vertical parts (cos tilt sin
// roll, the height of the horizontal axis) the part that one small turn of
// the whole set would explain is taken out, so that level is where the
// cameras are on average. Shots steeper than 60 degrees keep their draw:
// their horizontal axis hardly rises with the roll.
std::vector<Shot> Rolled(std::vector<Shot> shots, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> draw(-3.0, 3.0);
    for (Shot& s : shots) s.roll = draw(rng);
    std::vector<Shot*> level;
    for (Shot& s : shots)
        if (std::cos(s.tilt * kDeg) >= 0.5) level.push_back(&s);
    // A turn by (a, b) about the two horizontal axes raises the horizontal
    // axis of a shot panned by p by a sin p + b cos p: the heights' part in
    // the span of those two columns (Gram-Schmidt; one column where all
    // pans are alike).
    std::vector<double> height;
    for (const Shot* s : level) height.push_back(std::cos(s->tilt * kDeg) * std::sin(s->roll * kDeg));
    std::vector<std::vector<double>> basis;
    for (int which = 0; which < 2; ++which) {
        std::vector<double> column;
        for (const Shot* s : level) column.push_back(which == 0 ? std::sin(s->pan * kDeg) : std::cos(s->pan * kDeg));
        for (const auto& e : basis) {
            double d = 0;
            for (size_t k = 0; k < column.size(); ++k) d += column[k] * e[k];
            for (size_t k = 0; k < column.size(); ++k) column[k] -= d * e[k];
        }
        double norm = 0;
        for (double v : column) norm += v * v;
        if (norm < 1e-9 * static_cast<double>(column.size())) continue;
        for (double& v : column) v /= std::sqrt(norm);
        basis.push_back(column);
    }
    for (const auto& e : basis) {
        double d = 0;
        for (size_t k = 0; k < height.size(); ++k) d += height[k] * e[k];
        for (size_t k = 0; k < height.size(); ++k) height[k] -= d * e[k];
    }
    for (size_t k = 0; k < level.size(); ++k)
        level[k]->roll = std::asin(std::clamp(height[k] / std::cos(level[k]->tilt * kDeg), -1.0, 1.0)) / kDeg;
    return shots;
}

enum class Question { kNone, kYes, kNo };

struct Case {
    const char* name;
    const char* source;       // an equirectangular of the shared test data
    std::vector<Shot> shots;  // in tray order
    Question question;
    bool tickLoop;  // the tray's loop option ticked before the run
    bool closes;    // the first and the last shot overlap, and end up stitched to each other
    bool squeezed;  // "No" to an overshooting single row: pans squeezed to 99 % of a turn
    // Matched by Hollet on the views written as JPEG files, as a run of the
    // application matches them, instead of carrying points from the truth.
    bool matched = false;
    // The views' width in pixels; 4:3.
    int width = 480;
    // A sweep that does not centre on the horizon shows no up: the leveler
    // takes its middle for level.
    bool upShown = true;
    // The source decoded at 1 / sourceDivisor of its size.
    int sourceDivisor = 2;
    // The views' field across (radians).
    double fov = kFov;
    int Height() const { return width * 3 / 4; }
    double Focal() const { return width / 2.0 / std::tan(fov / 2); }
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

const char* const kDurlach = "huginsample-durlach/durlach_saumarkt_equirect.jpg";
const char* const kPannellum = "pannellum/examplepano.jpg";
// A river bank: trees, sand and water. Only 4061 pixels round: decoded at
// its whole size, so that the 960-pixel views are not blurred further.
const char* const kRhein = "huginsample-equirect/rhein1_rodenkirchen.jpg";

// Three rows and a shot near the zenith: 8 shots 40 degrees down, 8 at the
// horizon, 6 40 degrees up, then the zenith; each row starts where the
// previous one ended. In shooting order every row turns the same way; in a
// serpentine order every other row turns back.
std::vector<Shot> ThreeRows(bool serpentine)
{
    if (!serpentine) return Join({Row(40, 8, 0, 45), Row(0, 8, 315, 45), Row(-40, 6, 270, 60), {{210, -88}}});
    return Join({Row(40, 8, 0, 45), Row(0, 8, 315, -45), Row(-40, 6, 0, 60), {{300, -88}}});
}

// Three rows of 8 shot column by column after a shot near the zenith, each
// column from the top down and the next from the bottom up: the tray
// zigzags across the rows.
std::vector<Shot> ThreeRowsZigzag()
{
    std::vector<Shot> all{{0, -88}};
    const double tilts[3] = {-40, 0, 40};
    for (int k = 0; k < 8; ++k)
        for (int r = 0; r < 3; ++r) all.push_back({45.0 * k, tilts[k % 2 == 0 ? r : 2 - r]});
    return all;
}

// Two rows of 8: 8 degrees up, then 35 degrees down, the second starting
// below the last shot of the first.
std::vector<Shot> TwoRows(bool serpentine)
{
    return Join({Row(-8, 8, 0, 45), serpentine ? Row(35, 8, 315, -45) : Row(35, 8, 315, 45)});
}

// A row of 8 round the horizon and two shots 40 degrees down below its
// last and its first: the last shot lies under the first, so the ends
// overlap, and the pans add up to more than a turn, yet the set is no ring.
std::vector<Shot> RowAndTwoBelowItsStart()
{
    return Join({Row(0, 8, 0, 45), Row(40, 2, 315, 45)});
}

// Three rows of 70-degree views hand-held over a turn, 35 degrees down, at
// the horizon and 35 degrees up. Zigzag: the down and horizon rows column
// by column, each column from the bottom up and the next from the top down,
// then the up row on from the horizon's last shot, whose pan it misses by
// 19 degrees (a third of a frame in common, in the corner of each).
// Serpentine: row after row, every other one turning back.
std::vector<Shot> ThreeTiltedRowsZigzag()
{
    std::vector<Shot> all;
    for (int k = 0; k < 7; ++k) {
        const double pan = -10 + 51.0 * k;
        const double first = k % 2 == 0 ? 35 : 0;
        all.push_back({pan, first});
        all.push_back({pan, 35 - first});
    }
    const std::vector<Shot> up = Row(-35, 6, -45, 60);
    all.insert(all.end(), up.begin(), up.end());
    return all;
}

std::vector<Shot> ThreeTiltedRowsSerpentine()
{
    return Join({Row(35, 8, 0, 45), Row(0, 8, 315, -45), Row(-35, 6, 19, 60)});
}

// Three rows of 70-degree views hand-held over a turn, 35 degrees up, at the
// horizon and 32 degrees down, shot column by column, each column from the
// top down and the next from the bottom up; the camera turned on by 15 to
// 19 degrees as it tipped down, so that each horizon view and the down view
// beside it share a strip of pavement at the far edge of each.
std::vector<Shot> ThreeTiltedRowsZigzagDown()
{
    std::vector<Shot> all;
    for (int k = 0; k < 7; ++k) {
        const double pan = -75 + 51.0 * k;
        const std::vector<Shot> column = {{pan, -35}, {pan, 0}, {pan + (k % 2 == 0 ? -15 : 19), 32}};
        if (k % 2 == 0)
            all.insert(all.end(), column.begin(), column.end());
        else
            all.insert(all.end(), column.rbegin(), column.rend());
    }
    return all;
}

// Hand-held shots scattered about where they were meant to be: each pan by
// up to 2 degrees and each tilt by up to 1.5, the same every run.
std::vector<Shot> Scattered(std::vector<Shot> shots, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pan(-2.0, 2.0), tilt(-1.5, 1.5);
    for (Shot& s : shots) {
        s.pan += pan(rng);
        s.tilt += tilt(rng);
    }
    return shots;
}

// Three rows of 70-degree views hand-held over a turn: at the horizon and
// `downTilt` degrees down, shot column by column 45 degrees apart, each
// column from the top down and the next from the bottom up, the camera
// turned a third of a step (15 degrees) to the left as it tipped down; then
// a row 35 degrees up, on from the last horizon view. Each down view lies a
// row's step down and a third of a step sideways from the horizon view
// beside it, and the tray goes from one to the other in every column.
std::vector<Shot> ThreeRowsZigzagThirdOfAStepSideways(double downTilt)
{
    std::vector<Shot> all;
    for (int k = 0; k < 8; ++k) {
        const double pan = -38 + 45.0 * k;
        const Shot horizon{pan, 0}, down{pan - 15, downTilt};
        all.push_back(k % 2 == 0 ? horizon : down);
        all.push_back(k % 2 == 0 ? down : horizon);
    }
    const double last = all.back().pan;
    for (int k = 0; k < 7; ++k) all.push_back({last + 10 - 360.0 / 7 * k, -35});
    return all;
}

// Two rows of 70-degree views hand-held over a turn, 24 degrees up and 24
// down, a tenth of a frame in common: the first row 45 degrees apart to the
// right up to `lastPan`, the second back from 20 degrees past it, so that
// where the tray changes rows its two views lie a row's step down and
// almost half a step sideways, 52 degrees apart.
std::vector<Shot> TwoRowsTenPercentApartZigzag(double lastPan)
{
    return Join({Row(-24, 8, lastPan - 315, 45), Row(24, 8, lastPan + 20, -45)});
}

// Two rows of 90-degree views over a turn, 31 degrees up and 31 down, shot
// column by column 60 degrees apart, each column from the top down and the
// next from the bottom up: where the tray changes rows its two views lie 62
// degrees apart in tilt, more than most lenses' field up and down, yet with
// a 74-degree field they share a strip of a sixth of their height.
std::vector<Shot> TwoWideRowsZigzag()
{
    std::vector<Shot> all;
    for (int k = 0; k < 6; ++k) {
        const double pan = 60.0 * k;
        all.push_back({pan, k % 2 == 0 ? -31.0 : 31.0});
        all.push_back({pan, k % 2 == 0 ? 31.0 : -31.0});
    }
    return all;
}

// The single-row answers keep their results: "Yes" closes the ring, "No"
// squeezes a row that overshoots a turn; a row whose ends lie apart is not
// asked about. A chain over two rows whose ends overlap is not asked about
// either; with the loop ticked its ends are stitched to each other, and no
// turn is spread over its pans.
const Case kCases[] = {
    {"OneRowClosed", kPannellum, Rolled(Row(0, 8, 0, 45), 1), Question::kYes, false, true, false},
    {"OneRowOpenOver270Degrees", kDurlach, Rolled(Row(5, 7, 0, 45), 2), Question::kNone, false, false, false},
    {"OneRowOvershootingSqueezed", kPannellum, Rolled(Row(0, 8, 0, 45), 3), Question::kNo, false, false, true},
    {"TwoRowsShootingOrder", kPannellum, Rolled(TwoRows(false), 4), Question::kNone, false, false, false},
    {"TwoRowsSerpentine", kPannellum, Rolled(TwoRows(true), 5), Question::kNone, false, false, false},
    {"RowAndTwoBelowItsStart", kPannellum, Rolled(RowAndTwoBelowItsStart(), 6), Question::kNone, false, false, false},
    {"RowAndTwoBelowItsStartLoopTicked", kPannellum, Rolled(RowAndTwoBelowItsStart(), 7), Question::kNone, true, true,
     false},
    {"ThreeRowsAndZenithShootingOrder", kDurlach, Rolled(ThreeRows(false), 8), Question::kNone, false, false, false},
    {"ThreeRowsAndZenithSerpentine", kDurlach, Rolled(ThreeRows(true), 9), Question::kNone, false, false, false},
    {"ThreeRowsAndZenithLoopTicked", kDurlach, Rolled(ThreeRows(false), 10), Question::kNone, true, false, false},
    {"ThreeRowsZigzag", kDurlach, Rolled(ThreeRowsZigzag(), 14), Question::kNone, false, false, false},
    // Sweeps about the horizon: four shots 30 degrees apart straight up,
    // from the top and from the bottom, and six turning up and to the right.
    {"VerticalSweepTopDown", kDurlach, Rolled(Sweep({100, -45}, {0, 30}, 4), 11), Question::kNone, false, false, false},
    {"VerticalSweepBottomUp", kDurlach, Rolled(Sweep({100, 45}, {0, -30}, 4), 12), Question::kNone, false, false, false},
    {"DiagonalSweep", kPannellum, Rolled(Sweep({20, 40}, {30, -16}, 6), 13), Question::kNone, false, false, false},
    // Matched by Hollet: the two sets above, and alone the pair where the
    // zigzag goes on from the horizon row to the up row.
    {"MatchedThreeRowsZigzag", kDurlach, Rolled(ThreeTiltedRowsZigzag(), 15), Question::kNone, false, false, false,
     true},
    {"MatchedThreeRowsSerpentine", kDurlach, Rolled(ThreeTiltedRowsSerpentine(), 16), Question::kNone, false, false,
     false, true},
    {"MatchedHorizonToUpRowPair", kDurlach, {{-64, 0, 2.1}, {-45, -35, -2.7}}, Question::kNone, false, false, false,
     true},
    // A vertical sweep of 960 x 720 views from 50 degrees down to 62 up,
    // the last mostly sky over roof tops: its overlap with the one below is
    // a strip of roof edges along the far edge of each.
    {"MatchedVerticalSweepIntoTheSky", kDurlach, {{30, 50, 0.9}, {30, 12, -1.6}, {30, -26, 1.2}, {30, -62, -0.7}},
     Question::kNone, false, false, false, true, 960, false},
    // The same further right, where the top view's strip holds little but
    // the edge of one gable.
    {"MatchedVerticalSweepIntoTheSkyOverAGable", kDurlach,
     {{41.24, 50, 1.32}, {41.76, 12, -0.54}, {41.75, -26, 0.42}, {41.42, -62, 1.43}}, Question::kNone, false, false,
     false, true, 960, false},
    {"MatchedThreeRowsZigzagWithTheDownRow", kDurlach, Rolled(ThreeTiltedRowsZigzagDown(), 17), Question::kNone, false,
     false, false, true, 960},
    // Sweeps into the sky whose top view shares a fifth of its frame with
    // the one below, 43 degrees apart: roof tops along the bottom of a
    // view of sky.
    {"MatchedVerticalSweepIntoTheSkyAFifthInCommonAt75", kDurlach,
     {{75.00, 50, -0.20}, {74.87, 12, -1.83}, {75.54, -20, 0.69}, {75.34, -63, -0.11}}, Question::kNone, false, false,
     false, true, 960, false},
    {"MatchedVerticalSweepIntoTheSkyAFifthInCommonAt100", kDurlach,
     {{100.00, 50, -1.42}, {99.91, 12, 1.08}, {100.41, -20, 0.93}, {99.87, -63, 1.20}}, Question::kNone, false, false,
     false, true, 960, false},
    {"MatchedVerticalSweepIntoTheSkyAFifthInCommonAt225", kDurlach,
     {{225.00, 50, 0.80}, {224.48, 12, 0.91}, {225.83, -20, 0.81}, {224.38, -63, 1.53}}, Question::kNone, false, false,
     false, true, 960, false},
    // Sweeps whose top view looks up 67 degrees, 42 degrees over the one
    // below: sky, and roof edges of little contrast in its lowest rows.
    {"MatchedVerticalSweepUp67OverFaintRoofEdgesAt90", kDurlach,
     {{90, 54, 1.77}, {90, 15, 0.60}, {90, -25, 1.60}, {90, -67, -1.55}}, Question::kNone, false, false, false, true,
     960, false},
    {"MatchedVerticalSweepUp67OverFaintRoofEdgesAt180", kDurlach,
     {{180, 54, -0.83}, {180, 15, 1.21}, {180, -25, -0.43}, {180, -67, 0.95}}, Question::kNone, false, false, false,
     true, 960, false},
    // The same whose top view looks up 67 degrees at pan 60, its pair with
    // the one below a strip of roof edges under the sky: the sky also offers
    // eight matches on a look-alike turn at the run's focal length, which
    // the photographs agree on poorly.
    {"MatchedVerticalSweepUp67OverALookAlikeAt60", kDurlach,
     {{60.00, 54, -2.20}, {59.74, 13.6, 0.19}, {61.62, -25.4, 0.40}, {59.13, -66.6, -0.08}}, Question::kNone, false,
     false, false, true, 960, false},
    // A 50-degree lens swept up in 30-degree steps from 31 degrees down to
    // 59 up: the top view is sky over the roof edges along its lowest rows.
    {"MatchedFiftyDegreeSweepUpTo59", kDurlach,
     {{60, 31, 0.74}, {60.4, 1, -1.12}, {59.7, -29, 0.95}, {60.2, -59, -0.61}}, Question::kNone, false, false,
     false, true, 960, false, 2, 50 * kDeg},
    {"MatchedThreeRowsZigzagOverTheSand", kRhein, Rolled(Scattered(ThreeRowsZigzagThirdOfAStepSideways(44), 1), 101),
     Question::kNone, false, false, false, true, 960, true, 1},
    // The three rows of the serpentine set above over the river: the up
    // row's last two views are sky over tree tops and roofs, beside trees
    // that give each thousands of keys; they share a strip of sky and the
    // tops along its foot.
    {"MatchedThreeRowsSerpentineOverTheRiver", kRhein, Rolled(ThreeTiltedRowsSerpentine(), 16), Question::kNone, false,
     false, false, true},
    {"MatchedThreeRowsSerpentineOverTheRiverHandHeld", kRhein, Rolled(Scattered(ThreeTiltedRowsSerpentine(), 11), 501),
     Question::kNone, false, false, false, true, 960, true, 1},
    {"MatchedTwoRowsTenPercentApartZigzag", kRhein, Rolled(Scattered(TwoRowsTenPercentApartZigzag(240), 2), 202),
     Question::kNone, false, false, false, true, 960, true, 1},
    {"MatchedTwoRowsOfNinetyDegreeViewsZigzag", kDurlach, Rolled(TwoWideRowsZigzag(), 303), Question::kNone, false,
     false, false, true, 960, true, 2, 90 * kDeg},
};

// Alone, a horizon view and the down view 30 to 38 degrees below it, turned
// 15 to 25 degrees to either side, in either order on the tray, round the
// square: their overlap is pavement (and, at pans -90 to -45, a tree in its
// patch of grass) along the bottom of the one and the top of the other.
const Case kHorizonToDownPairs[] = {
    {"At165West", kDurlach, {{-165, 0, 1.4}, {-147, 33, -2.2}}, Question::kNone, false, false, false, true, 960},
    {"At120West", kDurlach, {{-98, 36, 2.6}, {-120, 0, -0.8}}, Question::kNone, false, false, false, true},
    {"At75West", kDurlach, {{-90.1, 31.6, -3.0}, {-75, 0, -2.5}}, Question::kNone, false, false, false, true, 960},
    {"At68West", kDurlach, {{-43.2, 37.9, 2.4}, {-67.5, 0, 3.0}}, Question::kNone, false, false, false, true},
    {"At68WestLarge", kDurlach, {{-48.6, 30.4, -2.8}, {-67.5, 0, 2.5}}, Question::kNone, false, false, false, true,
     960},
    {"At30West", kDurlach, {{-30, 0, -1.7}, {-53, 35, 1.1}}, Question::kNone, false, false, false, true},
    {"At15East", kDurlach, {{15, 0, 2.2}, {30, 31, -1.3}}, Question::kNone, false, false, false, true, 960},
    {"At60East", kDurlach, {{82, 37, 0.4}, {60, 0, 2.8}}, Question::kNone, false, false, false, true},
    {"At105East", kDurlach, {{105, 0, -2.9}, {125, 34, 0.9}}, Question::kNone, false, false, false, true, 960},
    {"At150East", kDurlach, {{133, 30, -0.6}, {150, 0, -1.9}}, Question::kNone, false, false, false, true},
};

// A direction of the view engine's map (longitude right, latitude down) as
// a world ray (x right, y down, z forward).
Vec3 Ray(double lon, double lat)
{
    return Vec3{std::cos(lat) * std::sin(lon), std::sin(lat), std::cos(lat) * std::cos(lon)};
}

// The camera-to-world rotation of a shot as the view engine renders it: the
// columns are the world directions of the camera's axes.
Mat3 Truth(const Shot& s)
{
    Mat3 m;
    const double axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int c = 0; c < 3; ++c) {
        double lon, lat;
        enginetest::PixelDirection(axes[c][0], axes[c][1], axes[c][2], s.pan * kDeg, s.tilt * kDeg, s.roll * kDeg, lon,
                                   lat);
        const Vec3 v = Ray(lon, lat);
        m(0, c) = v.x;
        m(1, c) = v.y;
        m(2, c) = v.z;
    }
    return m;
}

double Angle(const Vec3& v)
{
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

// The rotation G of the whole panorama that brings the solved placements S
// nearest the truths T (T ~ G S), by averaging the rotations left over
// until they no longer move.
Mat3 WholeTurn(const std::vector<Mat3>& truth, const std::vector<Mat3>& solved)
{
    Mat3 g = Multiply(truth[0], Transpose(solved[0]));
    for (int pass = 0; pass < 20; ++pass) {
        Vec3 mean{0, 0, 0};
        for (size_t k = 0; k < truth.size(); ++k) {
            const Vec3 r = ToRotationVector(Multiply(truth[k], Transpose(Multiply(g, solved[k]))));
            mean.x += r.x / truth.size();
            mean.y += r.y / truth.size();
            mean.z += r.z / truth.size();
        }
        g = Multiply(FromRotationVector(mean), g);
        if (Angle(mean) < 1e-9) break;
    }
    return g;
}

class MultiRowTest : public EngineTest, public testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        SKIP_WITHOUT_TESTDATA();
        ASSERT_TRUE(testkit::RequireTool("djpeg"));
        ASSERT_TRUE(testkit::RequireTool("cjpeg"));
        const Case& c = GetParam();
        if (c.matched)
            InstallStitchServices();
        else
            SetStitchMatching(StitchMatching{});  // the pairs carry their points
        ClearMatchingRequest();
        const std::string ppm = Home().file("pano.ppm");
        ASSERT_EQ(
            testkit::Run("djpeg -scale 1/" + std::to_string(c.sourceDivisor) + " -pnm -outfile '" + ppm + "' '" +
                         testkit::TestData(c.source).string() + "'")
                .status,
            0);
        m_source = testkit::ReadPnm(ppm);
        ASSERT_NE(m_source, nullptr);
        m_map = new WorldMapBase();
        const int w = m_source->GetWidth() / 4 * 4;
        ASSERT_TRUE(m_map->TransferFromImage(m_source, w, 0, 0, 0));
        for (size_t k = 0; k < c.shots.size(); ++k) {
            Image* view = new Image(c.width, c.Height(), 3);
            ASSERT_TRUE(RenderFaceFromMap(m_map, view, static_cast<float>(c.shots[k].pan * kDeg),
                                          static_cast<float>(c.shots[k].tilt * kDeg),
                                          static_cast<float>(c.shots[k].roll * kDeg), static_cast<float>(c.fov), 1,
                                          true));
            const std::string name = Home().file("view" + std::to_string(k) + ".jpg");
            const std::string viewPpm = Home().file("view.ppm");
            ASSERT_TRUE(testkit::WritePnm(*view, viewPpm));
            ASSERT_EQ(testkit::Run("cjpeg -quality 95 -outfile '" + name + "' '" + viewPpm + "'").status, 0);
            ASSERT_NE(AddLoadedFrame(name, view), nullptr);
        }
        ASSERT_NE(Manager().GetChain(), nullptr) << "the manager keeps no image chain without a tray window";
        ASSERT_EQ(Chain().GetCount(), static_cast<int>(c.shots.size()));
        if (c.matched) return;
        const int n = Chain().GetCount();
        for (int k = 0; k + 1 < n; ++k) {
            ASSERT_NO_FATAL_FAILURE(GivePoints(k, k + 1));
        }
        if (c.closes) {
            ASSERT_NO_FATAL_FAILURE(GivePoints(0, n - 1));
        }
    }
    void TearDown() override
    {
        win::JoinWorkerThreads(60000);
        if (m_map) m_map->Release();
        ReleaseImage(m_source);
        EngineTest::TearDown();
    }
    ImageChain& Chain() { return *Manager().GetChain(); }

    // The point pairs of shots i and j: a 16 x 12 grid over shot i carried
    // into shot j through the truth, where j sees it 4 pixels inside its
    // frame, each position jittered by up to 0.3 pixels; on both links.
    void GivePoints(int i, int j)
    {
        const Case& c = GetParam();
        const int w = c.width, h = c.Height();
        const double focal = c.Focal();
        const Mat3 toJ =
            Multiply(Transpose(Truth(c.shots[static_cast<size_t>(j)])), Truth(c.shots[static_cast<size_t>(i)]));
        std::mt19937 rng(static_cast<unsigned>(100 * i + j));
        std::uniform_real_distribution<double> jitter(-0.3, 0.3);
        auto* mi = new Marker();
        auto* mj = new Marker();
        for (int gy = 0; gy < 12; ++gy)
            for (int gx = 0; gx < 16; ++gx) {
                const double x = (gx + 0.5) * w / 16, y = (gy + 0.5) * h / 12;
                const Vec3 v = Apply(toJ, Vec3{(x - w / 2.0) / focal, (y - h / 2.0) / focal, 1.0});
                if (v.z <= 0) continue;
                const double xj = focal * v.x / v.z + w / 2.0, yj = focal * v.y / v.z + h / 2.0;
                if (xj < 4 || yj < 4 || xj > w - 4 || yj > h - 4) continue;
                mi->AppendMarker(static_cast<float>(x + jitter(rng)), static_cast<float>(y + jitter(rng)));
                mj->AppendMarker(static_cast<float>(xj + jitter(rng)), static_cast<float>(yj + jitter(rng)));
            }
        ImageFrame* a = Chain().GetFrame(i);
        ImageFrame* b = Chain().GetFrame(j);
        ASSERT_GE(mi->GetNumbOfMarker(), 8) << "shots " << i << " and " << j << " hardly overlap";
        a->AddNeighbor(b);
        a->FindNeighbor(b)->SetMarkers(mi);
        b->FindNeighbor(a)->SetMarkers(mj);
    }
    TRANSFORM_RS& Params(int k) { return *Chain().GetFrame(k)->GetImgInfo()->GetParams(); }
    Mat3 Solved(int k) { return PlacementMatrix(Params(k).pan, Params(k).tilt, Params(k).roll); }

    // The blended map against the source seen through the truth: the map's
    // frame is the solved frame turned by the blend's leveling rotation;
    // `turn` brings the solved frame to the truth's. Mean absolute
    // difference in levels over the samples some view saw, with one gain per
    // channel.
    double MapDifference(const Mat3& turn, long& samples)
    {
        const Case& c = GetParam();
        const int width = c.width, height = c.Height();
        const double focal = c.Focal();
        WorldMap* map = Manager().GetImageGroup(false)->GetRectWorldMap(false);
        samples = 0;
        if (!map || !map->GetData()) return 255.0;
        // Frame 0 as the blend placed it (the leveling rotation, then the
        // pans turned by the middle of the data region): map frame -> solved
        // frame.
        const Mat3 before = Solved(0);
        Mat3 placed = before;
        float level[9], saved[3];
        if (Manager().ComputeLevelingMatrix(level)) {
            ImageFrame* f0 = Chain().GetFrame(0);
            RotateFrameByMatrix(level, saved, f0);
            placed = Solved(0);
            RestoreFrameAngles(saved, f0);
        }
        const Mat3 mapToSolved = Multiply(before, Transpose(Multiply(RotY(-m_centre), placed)));
        const Mat3 toTruth = Multiply(turn, mapToSolved);
        std::vector<Mat3> fromTruth;
        for (const Shot& s : c.shots) fromTruth.push_back(Transpose(Truth(s)));
        auto seen = [&](const Vec3& w) {
            for (const Mat3& m : fromTruth) {
                const Vec3 v = Apply(m, w);
                if (v.z <= 0) continue;
                const double x = focal * v.x / v.z + width / 2.0, y = focal * v.y / v.z + height / 2.0;
                if (x > 2 && y > 2 && x < width - 2 && y < height - 2) return true;
            }
            return false;
        };
        const RECT* block = map->GetMapRect();
        const int W = map->GetWidth(), H = map->GetHeight();
        const int64_t vc = map->GetViewCenter_int();
        const int bw = block->right - block->left + 1, bh = block->bottom - block->top + 1;
        std::vector<double> got, want;
        for (int y = 0; y < bh; y += 3) {
            const WorldMapBase::ScanLine* line = map->GetScanLine(y + block->top);
            for (int x = 0; x < bw; x += 3) {
                const double lon = (x + line->m_first - W / 2 + vc) * 2 * kPi / W;
                const double lat = (y + block->top - H / 2) * 2 * kPi / W;
                const Vec3 w = Apply(toTruth, SphereToRay(lon, lat));
                if (!seen(w)) continue;
                double wlon, wlat;
                RayToSphere(w, wlon, wlat);
                unsigned char s[3];
                enginetest::SampleMapReference(*m_map, wlon, wlat, s, 3);
                const uint8_t* p = map->GetData() + static_cast<size_t>(y) * map->GetRowBytes() + 3 * x;
                for (int ch = 0; ch < 3; ++ch) {
                    got.push_back(p[ch]);
                    want.push_back(s[ch]);
                }
            }
        }
        samples = static_cast<long>(got.size() / 3);
        if (samples == 0) return 255.0;
        double sum = 0;
        for (int ch = 0; ch < 3; ++ch) {
            double gw = 0, ww = 0;
            for (size_t i = ch; i < got.size(); i += 3) gw += got[i] * want[i], ww += want[i] * want[i];
            for (size_t i = ch; i < got.size(); i += 3) sum += std::abs(got[i] - gw / ww * want[i]);
        }
        return sum / got.size();
    }

    WorldMapBase* m_map = nullptr;
    Image* m_source = nullptr;
    double m_centre = 0;  // radians the blend turned the pans back by
};

}  // namespace

TEST_P(MultiRowTest, StitchedAndBlended)
{
    SKIP_WITHOUT_TESTDATA();
    const Case& c = GetParam();
    const int n = static_cast<int>(c.shots.size());
    const double focal = c.Focal();
    Manager().GetStitchSettings()->focalType = 0;  // the 35-mm default guess to start from
    Manager().SetElasticBlend(false);
    const char* const question =
        "It seems that the first and the last images have overlap\n(the panorama is a loop). Please confirm.";
    if (c.tickLoop) Manager().SetTrayLoop(true);
    if (c.question != Question::kNone)
        Prompter().ExpectMessageBox(question, c.question == Question::kYes ? IDYES : IDNO);
    ASSERT_TRUE(StartStitch());
    // A pair handed to the user would have been said in a message box,
    // which the prompter refuses as unscripted.
    ASSERT_TRUE(PumpUntilIdle(600000));

    // Every frame placed, every consecutive pair merged; the closing pair
    // only where the set closes (two frames have none of their own).
    for (int k = 0; k < n; ++k) {
        EXPECT_TRUE(Chain().GetFrame(k)->IsMerged()) << "frame " << k;
        if (k + 1 < n) {
            EXPECT_TRUE(Chain().GetFrame(k)->IsMergedPair(Chain().GetFrame(k + 1))) << "pair " << k;
        }
    }
    if (n > 2) {
        EXPECT_EQ(Chain().GetFrame(0)->IsMergedPair(Chain().GetFrame(n - 1)), c.closes);
    }
    EXPECT_EQ(Manager().GetTrayState(), c.closes);

    std::vector<Mat3> truth, solved;
    double worstFocal = 0;
    for (int k = 0; k < n; ++k) {
        truth.push_back(Truth(c.shots[static_cast<size_t>(k)]));
        solved.push_back(Solved(k));
        worstFocal = std::max(worstFocal, std::fabs(1 / Params(k).rcpFocal / focal - 1));
    }
    const Mat3 turn = WholeTurn(truth, solved);
    double worstPose = 0;
    for (int k = 0; k < n; ++k)
        worstPose = std::max(worstPose,
                             Angle(ToRotationVector(Multiply(Transpose(truth[k]), Multiply(turn, solved[k])))) / kDeg);
    // The panorama's up, carried into the truth's frame by the whole turn,
    // against the truth's up.
    const Vec3 up = Apply(turn, Vec3{0, -1, 0});
    const double upOff = std::acos(std::clamp(-up.y, -1.0, 1.0)) / kDeg;
    std::printf("%s: %d frames, worst pose %.3f degrees, worst focal %.3f %%, up %.2f degrees off\n", c.name, n,
                worstPose, 100 * worstFocal, upOff);
    // A lone pair, one of them turned 35 degrees up, does not show where up
    // is.
    if (n > 2 && c.upShown) {
        EXPECT_LT(upOff, 1.0);
    }

    if (c.squeezed) {
        // The user said the row is no loop: the one-row rule squeezes its
        // span (the pans and both half fields) to 99 % of a turn, every pan
        // offset from frame 0 alike, the focal length with them.
        const double span = 2 * kPi * 0.99;
        const double truthSpan = (c.shots.back().pan - c.shots.front().pan) * kDeg + c.fov;
        const double k = span / truthSpan;
        for (int i = 1; i < n; ++i) {
            const double offset = std::remainder(Params(i).pan - Params(0).pan, 2 * kPi);
            const double want =
                std::remainder((c.shots[static_cast<size_t>(i)].pan - c.shots[0].pan) * kDeg * k, 2 * kPi);
            EXPECT_NEAR(offset / kDeg, want / kDeg, 0.3) << "frame " << i;
        }
        EXPECT_NEAR(1 / Params(0).rcpFocal, focal / k, focal * 0.005);
    } else {
        EXPECT_LT(worstPose, 0.3);
        EXPECT_LT(worstFocal, 0.005);
    }

    // Blend: the panorama comes out, no message. The blend centres the
    // map on the middle of the last preview's data region.
    const REGION2 region = Manager().GetDataRegion();
    m_centre = region.width > 0.0f && region.height > 0.0f ? (region.left + region.right) / 2.0 : 0.0;
    ASSERT_TRUE(Blend());
    ASSERT_TRUE(PumpUntilIdle(600000));
    ASSERT_TRUE(Manager().GetFlags() & kFlagBlendStage) << "the blend did not finish";
    if (c.squeezed) return;
    long samples = 0;
    const double diff = MapDifference(turn, samples);
    std::printf("%s: blended map against the source: %ld samples, mean difference %.2f levels\n", c.name, samples,
                diff);
    EXPECT_GT(samples, 1000);
    EXPECT_LT(diff, 8.0);
}

INSTANTIATE_TEST_SUITE_P(Sets, MultiRowTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
INSTANTIATE_TEST_SUITE_P(HorizonToDownPairs, MultiRowTest, testing::ValuesIn(kHorizonToDownPairs),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
