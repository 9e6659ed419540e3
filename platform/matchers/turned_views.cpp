#include "platform/matchers/turned_views.h"

#include "core/parallel_for.h"
#include "platform/matchers/feature_search.h"
#include "platform/matchers/rotation_model.h"
#include "platform/matchers/second_look.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>

namespace {

// Rays this close to the turned camera's image plane (z against length) are
// left out of its view: their pixels would stretch over the whole view.
constexpr double kMinForward = 0.2;
// Keys this close (pixels) to where the view leaves the photograph are left
// out: their descriptors would see the filled border.
constexpr int kRimPixels = 6;
// A glance's view keeps the keys of the strongest contrast, at most this
// many: a strip of sky or roofs holds fewer, a strip of pavement 900-1600,
// of which 200 still gave the horizon-to-down pairs' glances 27-61 matches
// on one turn (six make one) at a fifth to an eighth of the descriptors' cost.
constexpr int kGlanceKeys = 200;
// Photographs whose shorter side (as matched) is less than this are
// searched on their whole turned views at once, and glanced at whole at
// their own resolution: a glance at half of 360 rows kept 17-30 matches on
// the pairs whose whole views kept 167-198, and nothing shows that a
// smaller one still tells.
constexpr int kLeastGlancedSide = 360;
// The grid a glance at a photograph whole spreads its keys over: this many
// columns, as many rows as keep the cells about square, and the keys of the
// strongest contrast in each cell, at most this many. On the rendered pairs
// searched again, 12 a cell (576 keys of a 4:3 photograph) gave 17-65
// matches on the true turn where the first search had found 0-19, against
// 12-42 for 8 a cell and 33-102 for 20; a key's descriptor is most of what
// the glance costs.
constexpr int kGlanceColumns = 8;
constexpr int kGlanceKeysPerCell = 12;
// How far (a share of the photograph's longer side) the view of a turn
// found at a glance searches past the other photograph's frame: the turn
// a glance finds may be a little off, the focal length more.
constexpr double kOverlapMargin = 1.0 / 16.0;
// The coarse grid (view pixels) on which the part of a view that both
// photographs show is first bounded.
constexpr int kBoundStep = 4;

struct Pinhole {
    double focal;
    cv::Point2d centre;
    cv::Vec3d Ray(double x, double y) const { return {x - centre.x, y - centre.y, focal}; }
    bool Project(const cv::Vec3d& r, cv::Point2d& p) const
    {
        if (r[2] < kMinForward * cv::norm(r)) return false;
        p = {centre.x + focal * r[0] / r[2], centre.y + focal * r[1] / r[2]};
        return true;
    }
};

// Where the pixel (x, y) of the turned camera `view` lies in the
// photograph of `camera`.
bool ToImage(const Pinhole& view, const Pinhole& camera, const cv::Matx33d& turn, double x, double y, cv::Point2d& p)
{
    return camera.Project(turn * view.Ray(x, y), p);
}

// The size of a glance's view of `grey`: half the resolution.
cv::Size GlanceSize(const cv::Mat& grey)
{
    return {grey.cols / 2, grey.rows / 2};
}

// The rows of a view of `rows` rows searched for a guessed turn: its middle
// half, from row BandTop on.
int BandTop(int rows)
{
    return rows / 4;
}
cv::Size Band(cv::Size view)
{
    return {view.width, view.height - 2 * BandTop(view.height)};
}

// Half the turn `turn`: about the same axis by half the angle.
cv::Matx33d HalfTurn(const cv::Matx33d& turn)
{
    cv::Vec3d w;
    cv::Rodrigues(turn, w);
    cv::Matx33d half;
    cv::Rodrigues(w * 0.5, half);
    return half;
}

// The turns guessed, as RotationModel::rotation (rays of the first camera
// into the second's): a step to the next row down, then up. A row's step
// in a multi-row set is about half a frame of a usual lens; the views need
// the turn only roughly (ten degrees off still shows the strip alike in
// both).
std::vector<cv::Matx33d> GuessedTurns()
{
    constexpr double kStep = 35.0 * std::numbers::pi / 180.0;
    std::vector<cv::Matx33d> turns;
    for (const double step : {kStep, -kStep}) {
        cv::Matx33d r;
        cv::Rodrigues(cv::Vec3d(step, 0, 0), r);
        turns.push_back(r);
    }
    return turns;
}

// The features found on a copy of a photograph (or on a view of it), keys
// already in the photograph's own pixels, as the photograph's: its size,
// scale and pixels, the descriptors packed where `packed` says.
ImageFeatures AsPhotograph(const ImageFeatures& image, std::vector<cv::KeyPoint> keys, cv::Mat descriptors,
                           bool packed)
{
    ImageFeatures out;
    out.keys = std::move(keys);
    out.descriptors = std::move(descriptors);
    if (packed && !out.descriptors.empty() && out.descriptors.type() == CV_32F &&
        out.codes.Pack(out.descriptors.ptr<float>(), out.descriptors.rows, out.descriptors.cols,
                       out.descriptors.step1()))
        out.descriptors.release();
    out.ok = true;
    out.width = image.width;
    out.height = image.height;
    out.matchedWidth = image.matchedWidth;
    out.matchedHeight = image.matchedHeight;
    out.scaleX = image.scaleX;
    out.scaleY = image.scaleY;
    out.look = image.look;
    out.grey = image.grey;
    return out;
}

// The part of a view (pixels of `view`, `size` of them) that shows the
// photograph `camera` through `turn` and lies within `margin` pixels of the
// frame of the other photograph `other` through `otherTurn`, bounded on a
// coarse grid and widened by the grid's step and the rim; empty when there
// is none.
cv::Rect OverlapBound(const Pinhole& view, cv::Size size, const Pinhole& camera, cv::Size cameraSize,
                      const cv::Matx33d& turn, const Pinhole& other, cv::Size otherSize, const cv::Matx33d& otherTurn,
                      double margin)
{
    int left = size.width, top = size.height, right = -1, bottom = -1;
    for (int y = 0; y < size.height; y += kBoundStep)
        for (int x = 0; x < size.width; x += kBoundStep) {
            cv::Point2d p, q;
            if (!ToImage(view, camera, turn, x, y, p) || p.x < 0 || p.y < 0 || p.x > cameraSize.width - 1 ||
                p.y > cameraSize.height - 1)
                continue;
            if (!ToImage(view, other, otherTurn, x, y, q) || q.x < -margin || q.y < -margin ||
                q.x > otherSize.width - 1 + margin || q.y > otherSize.height - 1 + margin)
                continue;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    if (right < 0) return {};
    const int widen = kBoundStep + kRimPixels;
    const cv::Rect bound(cv::Point(left - widen, top - widen), cv::Point(right + widen + 1, bottom + widen + 1));
    return bound & cv::Rect(0, 0, size.width, size.height);
}

}  // namespace

ImageFeatures TurnedFeatures(const ImageFeatures& image, const cv::Matx33d& turn, double focal, bool packed,
                             ViewDetail detail, const ViewShare& share)
{
    ImageFeatures out;
    if (!image.ok || image.grey.empty() || focal <= 0) return out;
    const cv::Mat& grey = image.grey;
    const Pinhole camera{focal, {grey.cols / 2.0, grey.rows / 2.0}};
    // A glance samples a copy of half the resolution, each of its pixels
    // the mean of four (pixel i of the copy centred on 2 i + 0.5 of the
    // photograph), so that the view holds what the photograph shows at that
    // scale rather than every other pixel of it.
    const bool glance = detail == ViewDetail::kGlance;
    cv::Mat source = grey;
    if (glance) cv::resize(grey, source, GlanceSize(grey), 0, 0, cv::INTER_AREA);
    const double shrink = glance ? 2.0 : 1.0, shift = glance ? 0.5 : 0.0;
    const Pinhole view{focal / shrink, {source.cols / 2.0, source.rows / 2.0}};
    const Pinhole sourceCamera{focal / shrink, {source.cols / 2.0, source.rows / 2.0}};
    // The other photograph, for a view that searches only where it shows
    // too: its camera in the view's pixels.
    const Pinhole other{focal / shrink, {share.otherSize.width / shrink / 2.0, share.otherSize.height / shrink / 2.0}};
    const cv::Size otherSize(static_cast<int>(share.otherSize.width / shrink),
                             static_cast<int>(share.otherSize.height / shrink));
    const double margin = kOverlapMargin * std::max(grey.cols, grey.rows) / shrink;
    // The part of the view searched; pixel (x, y) of it is pixel
    // (x + region.x, y + region.y) of the whole view.
    const cv::Rect region =
        share.overlapOnly ? OverlapBound(view, source.size(), sourceCamera, source.size(), turn, other, otherSize,
                                         share.otherTurn, margin)
                          : cv::Rect(cv::Point(0, BandTop(source.rows)), Band(source.size()));
    if (region.empty()) return out;
    cv::Mat mapX(region.size(), CV_32F), mapY(region.size(), CV_32F), inside(region.size(), CV_8U, cv::Scalar(0));
    for (int y = 0; y < region.height; ++y) {
        float* mx = mapX.ptr<float>(y);
        float* my = mapY.ptr<float>(y);
        unsigned char* in = inside.ptr<unsigned char>(y);
        for (int x = 0; x < region.width; ++x) {
            cv::Point2d p;
            mx[x] = my[x] = -1.0f;
            if (!ToImage(view, camera, turn, x + region.x, y + region.y, p)) continue;
            const cv::Point2d q = (p - cv::Point2d(shift, shift)) / shrink;
            if (q.x < 0 || q.y < 0 || q.x > source.cols - 1 || q.y > source.rows - 1) continue;
            mx[x] = static_cast<float>(q.x);
            my[x] = static_cast<float>(q.y);
            if (share.overlapOnly) {
                cv::Point2d o;
                if (!ToImage(view, other, share.otherTurn, x + region.x, y + region.y, o) || o.x < -margin ||
                    o.y < -margin || o.x > otherSize.width - 1 + margin || o.y > otherSize.height - 1 + margin)
                    continue;
            }
            in[x] = 255;
        }
    }
    cv::Mat turned;
    cv::remap(source, turned, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    // A view of the overlap alone shows nothing else: the rest is filled
    // flat, so that the search's keys, the strongest first, all come from
    // the overlap, whatever stands in bright contrast beside it.
    if (share.overlapOnly) turned.setTo(cv::mean(turned, inside), ~inside);
    cv::erode(inside, inside,
              cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * kRimPixels + 1, 2 * kRimPixels + 1)),
              cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    if (cv::countNonZero(inside) == 0) return out;

    // A glance asks only whether the strip shows alike in both views: one
    // search at the least threshold finds what a strip of sky or pavement
    // holds at once, where the usual search would try three thresholds.
    std::vector<cv::KeyPoint> keys;
    cv::Mat descriptors;
    if (glance) SearchFeaturesAt(kLeastContrastThreshold, kGlanceKeys, turned, inside, keys, descriptors);
    else SearchFeatures(turned, inside, keys, descriptors, {});

    // Each key carried back: its position, and its size and orientation
    // through the view's local stretch there.
    std::vector<cv::KeyPoint> back;
    cv::Mat kept;
    for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
        const cv::KeyPoint& key = keys[static_cast<size_t>(k)];
        const double x = key.pt.x + region.x, y = key.pt.y + region.y;
        cv::Point2d p, px, py;
        if (!ToImage(view, camera, turn, x, y, p) || !ToImage(view, camera, turn, x + 1, y, px) ||
            !ToImage(view, camera, turn, x, y + 1, py))
            continue;
        const cv::Point2d jx = px - p, jy = py - p;
        const double a = key.angle * std::numbers::pi / 180.0;
        const cv::Point2d d = jx * std::cos(a) + jy * std::sin(a);
        double angle = std::atan2(d.y, d.x) * 180.0 / std::numbers::pi;
        if (angle < 0) angle += 360.0;
        cv::KeyPoint carried = key;
        carried.pt = cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y));
        carried.angle = static_cast<float>(angle);
        carried.size = static_cast<float>(key.size * std::sqrt(std::fabs(jx.x * jy.y - jx.y * jy.x)));
        back.push_back(carried);
        kept.push_back(descriptors.row(k));
    }
    return AsPhotograph(image, std::move(back), kept, packed);
}

ImageFeatures GlanceFeatures(const ImageFeatures& image, bool packed)
{
    if (!image.ok || image.grey.empty()) return {};
    const cv::Mat& grey = image.grey;
    // Pixel i of a copy of half the resolution is centred on 2 i + 0.5 of
    // the photograph.
    const bool halved = std::min(grey.cols, grey.rows) >= kLeastGlancedSide;
    cv::Mat source = grey;
    if (halved) cv::resize(grey, source, GlanceSize(grey), 0, 0, cv::INTER_AREA);
    const float shrink = halved ? 2.0f : 1.0f, shift = halved ? 0.5f : 0.0f;
    const int rows = std::max(1, static_cast<int>(std::lround(kGlanceColumns * static_cast<double>(source.rows) /
                                                             std::max(source.cols, 1))));
    std::vector<cv::KeyPoint> keys;
    cv::Mat descriptors;
    SearchSpreadFeatures(source, kGlanceColumns, rows, kGlanceKeysPerCell, keys, descriptors);
    for (cv::KeyPoint& key : keys) {
        key.pt = key.pt * shrink + cv::Point2f(shift, shift);
        key.size *= shrink;
    }
    return AsPhotograph(image, std::move(keys), descriptors, packed);
}

ImageFeatures SpreadFeatures(const ImageFeatures& image, double threshold, int perCell, bool packed)
{
    if (!image.ok || image.grey.empty()) return {};
    const cv::Mat& grey = image.grey;
    const int rows = std::max(
        1, static_cast<int>(std::lround(kGlanceColumns * static_cast<double>(grey.rows) / std::max(grey.cols, 1))));
    std::vector<cv::KeyPoint> keys;
    cv::Mat descriptors;
    SearchSpreadFeatures(grey, kGlanceColumns, rows, perCell, keys, descriptors, threshold);
    return AsPhotograph(image, std::move(keys), descriptors, packed);
}

bool PartlyPlain(const ImageFeatures& glance)
{
    const cv::Mat& grey = glance.grey;
    if (grey.empty()) return false;
    const int columns = kGlanceColumns;
    const int rows = std::max(1, static_cast<int>(std::lround(columns * static_cast<double>(grey.rows) / grey.cols)));
    std::vector<int> held(static_cast<size_t>(columns) * static_cast<size_t>(rows), 0);
    for (const cv::KeyPoint& key : glance.keys) {
        const int cx = std::clamp(static_cast<int>(key.pt.x * columns / grey.cols), 0, columns - 1);
        const int cy = std::clamp(static_cast<int>(key.pt.y * rows / grey.rows), 0, rows - 1);
        ++held[static_cast<size_t>(cy) * static_cast<size_t>(columns) + static_cast<size_t>(cx)];
    }
    const auto bare = std::count_if(held.begin(), held.end(), [](int n) { return 2 * n < kGlanceKeysPerCell; });
    return 4 * bare >= static_cast<std::ptrdiff_t>(held.size());
}

namespace {

// The verdict on two views of a pair, with a line in `log` when verbose.
PairVerdict CheckViews(const ImageFeatures& a, const ImageFeatures& b, const char* what, const VerifyOptions& verify,
                       bool kdTree, std::string& log)
{
    if (!a.ok || !b.ok) return {};
    PairVerdict verdict = VerifyPair(a, b, kdTree, verify);
    if (verify.verbose) {
        char line[160];
        std::snprintf(line, sizeof line, "\n  %s (%zu and %zu keys): ", what, a.keys.size(), b.keys.size());
        log += line + verdict.Describe();
    }
    return verdict;
}

// Rays of the midway camera into each photograph's for each guessed turn:
// the first photograph's camera turned back by the half, the second's on by it.
std::vector<cv::Matx33d> HalvedTurns()
{
    std::vector<cv::Matx33d> halves;
    for (const cv::Matx33d& turn : GuessedTurns()) halves.push_back(HalfTurn(turn));
    return halves;
}

// View k of a pair turned halfway by `half` (rays of the midway camera into
// the second photograph's; into the first's is its inverse): even k shows
// its first photograph, odd k its second; with `overlapOnly`, only where
// both show.
ImageFeatures PairView(const TurnedPair& pair, const cv::Matx33d& half, double focal, size_t k, bool kdTree,
                       ViewDetail detail, bool overlapOnly)
{
    ViewShare share;
    share.overlapOnly = overlapOnly;
    const ImageFeatures& other = k % 2 == 0 ? *pair.b : *pair.a;
    share.otherTurn = k % 2 == 0 ? half : half.t();
    share.otherSize = other.grey.size();
    return k % 2 == 0 ? TurnedFeatures(*pair.a, half.t(), focal, !kdTree, detail, share)
                      : TurnedFeatures(*pair.b, half, focal, !kdTree, detail, share);
}

bool Glanced(const TurnedPair& pair)
{
    return std::min({pair.a->grey.cols, pair.a->grey.rows, pair.b->grey.cols, pair.b->grey.rows}) >= kLeastGlancedSide;
}

// Glances searched at once: as many as `memory` holds, one at least and
// `threads` at most.
int GlancesAtOnce(const std::vector<TurnedPair>& pairs, size_t memory, int threads)
{
    size_t largest = 1;
    for (const TurnedPair& pair : pairs)
        for (const ImageFeatures* image : {pair.a, pair.b}) {
            const cv::Size half = GlanceSize(image->grey);
            // The glance at the photograph whole searches the whole copy,
            // the glance at a turned view its band.
            largest = std::max(largest, SiftWorkingBytes(half.width, half.height));
            if (std::min(image->grey.cols, image->grey.rows) < kLeastGlancedSide)
                largest = std::max(largest, SiftWorkingBytes(image->grey.cols, image->grey.rows));
        }
    return static_cast<int>(std::clamp<size_t>(memory / largest, 1, static_cast<size_t>(std::max(threads, 1))));
}

// What the glances found for every pair: at the photographs whole, the
// verdict and the features its matches index; on each guessed turn, the
// outcome (a pair too small to glance at stands as Kept on every turn).
struct Glances {
    std::vector<PairVerdict> whole;                   // a pair's
    std::vector<const ImageFeatures*> wholeA, wholeB;  // the features of a pair's photographs whole
    std::vector<PairVerdict::Outcome> turned;         // item p turns + t: pair p's on guessed turn t
    std::vector<std::string> wholeLogs, turnedLogs;
    std::vector<ImageFeatures> photographs;           // each photograph of the pairs whole, once
};

// Calls search(i) for every i in 0 .. count - 1, side by side, each call's
// SIFT on its own thread: SIFT spreads the search of a view this small
// poorly over the cores. On OpenCV's threads, which run SIFT's parallel
// loops inside a call in turn; from threads of our own, each call would ask
// OpenCV's threads for its loops besides, twice as many threads as cores
// contending for them. Where memory holds fewer searches at once than
// OpenCV has threads, or OpenCV keeps to one, our own threads keep to that
// number.
void SearchSideBySide(int count, int atOnce, const std::function<void(int)>& search)
{
    if (atOnce >= cv::getNumThreads() && cv::getNumThreads() > 1) {
        cv::parallel_for_(
            cv::Range(0, count),
            [&](const cv::Range& range) {
                for (int i = range.start; i < range.end; ++i) search(i);
            },
            count);
        return;
    }
    parallel::ForEach(count, atOnce, search);
}

// Every photograph whole and every guessed turn of every pair at a glance.
// The views are searched side by side, and then checked side by side, each
// check on a thread of its own: a check of a few hundred keys spreads its
// steps poorly too.
Glances Glance(const std::vector<TurnedPair>& pairs, const std::vector<cv::Matx33d>& halves,
               const VerifyOptions& verify, bool kdTree, size_t memory)
{
    Glances g;
    // The photographs, each once: a photograph between two pairs in doubt
    // serves both.
    std::vector<const ImageFeatures*> images;
    for (const TurnedPair& pair : pairs)
        for (const ImageFeatures* image : {pair.a, pair.b})
            if (std::find(images.begin(), images.end(), image) == images.end()) images.push_back(image);
    const auto indexOf = [&](const ImageFeatures* image) {
        return static_cast<size_t>(std::find(images.begin(), images.end(), image) - images.begin());
    };
    const size_t views = 2 * halves.size();
    std::vector<ImageFeatures> turnedViews(pairs.size() * views);
    g.photographs.resize(images.size());
    const size_t searches = images.size() + turnedViews.size();
    SearchSideBySide(static_cast<int>(searches), GlancesAtOnce(pairs, memory, verify.threads), [&](int i) {
        const size_t k = static_cast<size_t>(i);
        if (k < images.size()) {
            g.photographs[k] = GlanceFeatures(*images[k], !kdTree);
            return;
        }
        const size_t v = k - images.size();
        const TurnedPair& pair = pairs[v / views];
        if (Glanced(pair))
            turnedViews[v] = PairView(pair, halves[(v % views) / 2], pair.focal, v % 2, kdTree, ViewDetail::kGlance,
                                      false);
    });
    VerifyOptions alone = verify;
    alone.threads = 1;
    g.whole.resize(pairs.size());
    g.wholeLogs.assign(pairs.size(), {});
    for (const TurnedPair& pair : pairs) {
        g.wholeA.push_back(&g.photographs[indexOf(pair.a)]);
        g.wholeB.push_back(&g.photographs[indexOf(pair.b)]);
    }
    g.turned.assign(pairs.size() * halves.size(), PairVerdict::Outcome::Kept);
    g.turnedLogs.assign(g.turned.size(), {});
    const size_t checks = pairs.size() + g.turned.size();
    parallel::ForEach(static_cast<int>(checks), std::max(verify.threads, 1), [&](int i) {
        const size_t k = static_cast<size_t>(i);
        if (k < pairs.size()) {
            g.whole[k] = CheckViews(*g.wholeA[k], *g.wholeB[k], "glance at the photographs", alone, kdTree,
                                    g.wholeLogs[k]);
            return;
        }
        const size_t t = k - pairs.size();
        if (!Glanced(pairs[t / halves.size()])) return;
        g.turned[t] = CheckViews(turnedViews[2 * t], turnedViews[2 * t + 1], "glance at turned views", alone, kdTree,
                                 g.turnedLogs[t])
                          .outcome;
    });
    return g;
}

// The turn a glance at the photographs whole found, at the focal length
// `focal` the views are shaped with: refitted to the glance's matches there.
// A glance on a narrow strip tells the turn far better than the focal
// length, which it may set a half off; its matches still lie on the turn at
// the true focal length. A look-alike's do not: they agree only at the focal
// length they needed (eight matches on the cobbles at the edges of two of
// Durlach's photographs that barely overlap, at 0.54 times the run's focal
// length). False when the glance kept no turn, or when fewer than four in
// five of its matches stay within the check's tolerance of the turn
// refitted.
bool GlancedTurn(const PairVerdict& verdict, const ImageFeatures& a, const ImageFeatures& b, double focal,
                 const VerifyOptions& verify, cv::Matx33d& turn)
{
    if (verdict.outcome != PairVerdict::Outcome::Kept) return false;
    RotationModel model = verdict.model;
    if (focal != model.focal) {
        std::vector<PointPair> pairs;
        for (const Candidate& c : verdict.matches)
            pairs.push_back({a.keys[static_cast<size_t>(c.a)].pt, b.keys[static_cast<size_t>(c.b)].pt});
        if (!HoldsAtFocal(pairs, focal, Tolerance(a, verify), model)) return false;
    }
    turn = model.rotation;
    return true;
}

// The photographs of the pairs `unfound` that are partly plain at a glance
// (`glances`) searched whole at their own resolution, keys spread at
// kScarceContrastThreshold: each photograph once, side by side, as many at
// once as take `memory` bytes or less (one at least); then each pair
// checked, a photograph textured all over with the keys of its glance, a
// turn taken where it stands in place of the pair's settled one
// (SecondTurnStands). What two photographs share shows alike in both, and
// a photograph textured all over holds its share of keys there at a glance
// already (PartlyPlain). Most of these pairs overlap nothing, and a search
// at a photograph's own resolution at so low a threshold costs more than
// its first search (two of Durlach's that share nothing, sky over roof
// edges beside roofs: the run's processor time a tenth longer with both
// searched so): side by side, the searches of a run's few such pairs take
// about the time of one.
void SearchWhole(const std::vector<TurnedPair>& pairs, const std::vector<size_t>& unfound, const Glances& glances,
                 const VerifyOptions& verify, bool kdTree, size_t memory, std::vector<TurnedMatch>& found,
                 std::vector<std::string>& logs)
{
    std::vector<const ImageFeatures*> images;
    for (size_t p : unfound)
        for (const auto& [image, glance] :
             {std::pair(pairs[p].a, glances.wholeA[p]), std::pair(pairs[p].b, glances.wholeB[p])})
            if (PartlyPlain(*glance) && std::find(images.begin(), images.end(), image) == images.end())
                images.push_back(image);
    if (images.empty()) return;
    size_t largest = 1;
    for (const ImageFeatures* image : images)
        largest = std::max(largest, SiftWorkingBytes(image->grey.cols, image->grey.rows));
    const int atOnce =
        static_cast<int>(std::clamp<size_t>(memory / largest, 1, static_cast<size_t>(std::max(verify.threads, 1))));
    std::vector<ImageFeatures> spread(images.size());
    SearchSideBySide(static_cast<int>(images.size()), atOnce, [&](int i) {
        const size_t k = static_cast<size_t>(i);
        spread[k] = SpreadFeatures(*images[k], kScarceContrastThreshold, kScarceKeysPerCell, !kdTree);
    });
    // A photograph's keys: spread at its own resolution, or its glance's.
    const auto keysOf = [&](const ImageFeatures* image, const ImageFeatures* glance) -> const ImageFeatures& {
        const auto at = std::find(images.begin(), images.end(), image);
        return at == images.end() ? *glance : spread[static_cast<size_t>(at - images.begin())];
    };
    for (size_t p : unfound) {
        TurnedMatch tried;
        tried.a = keysOf(pairs[p].a, glances.wholeA[p]);
        tried.b = keysOf(pairs[p].b, glances.wholeB[p]);
        tried.verdict = CheckViews(tried.a, tried.b, "the photographs whole, keys spread", verify, kdTree, logs[p]);
        if (SecondTurnStands(pairs[p].settled, TurnOf(tried.verdict), pairs[p].runFocal))
            found[p] = std::move(tried);
    }
}

}  // namespace

std::vector<TurnedMatch> MatchTurnedViews(const std::vector<TurnedPair>& pairs, const VerifyOptions& verify,
                                          bool kdTree, size_t memory, const std::function<bool()>& stopping,
                                          std::vector<std::string>& logs)
{
    const std::vector<cv::Matx33d> halves = HalvedTurns();
    const size_t turns = halves.size();
    const Glances glances = Glance(pairs, halves, verify, kdTree, memory);
    // The whole views of the turns the glances found, pair after pair.
    std::vector<TurnedMatch> found(pairs.size());
    // The pairs no view found a turn for, to search whole at last.
    std::vector<size_t> unfound;
    logs.assign(pairs.size(), {});
    for (size_t p = 0; p < pairs.size(); ++p) {
        const TurnedPair& pair = pairs[p];
        const auto search = [&](const cv::Matx33d& half, double focal, bool overlapOnly, const char* what) {
            TurnedMatch tried;
            // The two views side by side: a view of a narrow overlap is
            // searched at up to three thresholds, each search too small for
            // SIFT to keep the cores busy.
            parallel::ForEach(2, 2, [&](int k) {
                (k == 0 ? tried.a : tried.b) =
                    PairView(pair, half, focal, static_cast<size_t>(k), kdTree, ViewDetail::kFull, overlapOnly);
            });
            tried.verdict = CheckViews(tried.a, tried.b, what, verify, kdTree, logs[p]);
            if (!SecondTurnStands(pair.settled, TurnOf(tried.verdict), pair.runFocal)) return false;
            found[p] = std::move(tried);
            return true;
        };
        if (stopping && stopping()) return found;
        // The glance at the photographs whole first: its turn, at the
        // run's focal length (without one, at the glance's own), needs no
        // guess.
        logs[p] += glances.wholeLogs[p];
        const PairVerdict& whole = glances.whole[p];
        const double focal = pair.runFocal > 0 || whole.outcome != PairVerdict::Outcome::Kept ? pair.focal
                                                                                               : whole.model.focal;
        cv::Matx33d turn;
        if (GlancedTurn(whole, *glances.wholeA[p], *glances.wholeB[p], focal, verify, turn)) {
            if (search(HalfTurn(turn), focal, true, "views turned along the glance's turn")) continue;
        } else if (whole.outcome == PairVerdict::Outcome::Kept && verify.verbose) {
            char line[120];
            std::snprintf(line, sizeof line, "\n  the glance's matches leave its turn at %.1f px", focal);
            logs[p] += line;
        }
        bool taken = false;
        for (size_t t = 0; t < turns && !taken; ++t) {
            if (stopping && stopping()) return found;
            logs[p] += glances.turnedLogs[p * turns + t];
            if (glances.turned[p * turns + t] == PairVerdict::Outcome::NoneFound) continue;
            taken = search(halves[t], pair.focal, false, "turned views");
        }
        if (!taken && pair.spreadWhole && (PartlyPlain(*glances.wholeA[p]) || PartlyPlain(*glances.wholeB[p])))
            unfound.push_back(p);
    }
    if (stopping && stopping()) return found;
    SearchWhole(pairs, unfound, glances, verify, kdTree, memory, found, logs);
    return found;
}
