#include "platform/matchers/turned_views.h"

#include "core/parallel_for.h"
#include "platform/matchers/feature_search.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
// searched on their whole turned views at once: a glance at half of 360
// rows kept 17-30 matches on the pairs whose whole views kept 167-198, and
// nothing shows that a smaller one still tells.
constexpr int kLeastGlancedSide = 360;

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

// The rows of a view of `rows` rows searched: its middle half, from row
// BandTop on.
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

// The turns tried, as RotationModel::rotation (rays of the first camera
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

}  // namespace

ImageFeatures TurnedFeatures(const ImageFeatures& image, const cv::Matx33d& turn, double focal, bool packed,
                             ViewDetail detail)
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
    // Row y of the band searched is row y + top of the whole view.
    const int top = BandTop(source.rows);
    const cv::Size band = Band(source.size());
    cv::Mat mapX(band, CV_32F), mapY(band, CV_32F), inside(band, CV_8U, cv::Scalar(0));
    for (int y = 0; y < band.height; ++y) {
        float* mx = mapX.ptr<float>(y);
        float* my = mapY.ptr<float>(y);
        unsigned char* in = inside.ptr<unsigned char>(y);
        for (int x = 0; x < band.width; ++x) {
            cv::Point2d p;
            mx[x] = my[x] = -1.0f;
            if (!ToImage(view, camera, turn, x, y + top, p)) continue;
            const cv::Point2d q = (p - cv::Point2d(shift, shift)) / shrink;
            if (q.x < 0 || q.y < 0 || q.x > source.cols - 1 || q.y > source.rows - 1) continue;
            mx[x] = static_cast<float>(q.x);
            my[x] = static_cast<float>(q.y);
            in[x] = 255;
        }
    }
    cv::Mat turned;
    cv::remap(source, turned, mapX, mapY, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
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
    cv::Mat kept;
    for (int k = 0; k < static_cast<int>(keys.size()); ++k) {
        const cv::KeyPoint& key = keys[static_cast<size_t>(k)];
        const double x = key.pt.x, y = key.pt.y + top;
        cv::Point2d p, px, py;
        if (!ToImage(view, camera, turn, x, y, p) || !ToImage(view, camera, turn, x + 1, y, px) ||
            !ToImage(view, camera, turn, x, y + 1, py))
            continue;
        const cv::Point2d jx = px - p, jy = py - p;
        const double a = key.angle * std::numbers::pi / 180.0;
        const cv::Point2d d = jx * std::cos(a) + jy * std::sin(a);
        double angle = std::atan2(d.y, d.x) * 180.0 / std::numbers::pi;
        if (angle < 0) angle += 360.0;
        cv::KeyPoint back = key;
        back.pt = cv::Point2f(static_cast<float>(p.x), static_cast<float>(p.y));
        back.angle = static_cast<float>(angle);
        back.size = static_cast<float>(key.size * std::sqrt(std::fabs(jx.x * jy.y - jx.y * jy.x)));
        out.keys.push_back(back);
        kept.push_back(descriptors.row(k));
    }
    out.descriptors = kept;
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

namespace {

// The verdict on two views of a pair, with a line in `log` when verbose.
PairVerdict CheckViews(const ImageFeatures& a, const ImageFeatures& b, ViewDetail detail, const VerifyOptions& verify,
                       bool kdTree, std::string& log)
{
    if (!a.ok || !b.ok) return {};
    PairVerdict verdict = VerifyPair(a, b, kdTree, verify);
    if (verify.verbose) {
        char line[120];
        std::snprintf(line, sizeof line, "\n  %s (%zu and %zu keys): ",
                      detail == ViewDetail::kGlance ? "glance at turned views" : "turned views", a.keys.size(),
                      b.keys.size());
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

// View k of a pair: view 2 t shows its first photograph on guessed turn t
// (`halves`), view 2 t + 1 its second.
ImageFeatures PairView(const TurnedPair& pair, const std::vector<cv::Matx33d>& halves, size_t k, bool kdTree,
                       ViewDetail detail)
{
    const cv::Matx33d& half = halves[k / 2];
    return k % 2 == 0 ? TurnedFeatures(*pair.a, half.t(), pair.focal, !kdTree, detail)
                      : TurnedFeatures(*pair.b, half, pair.focal, !kdTree, detail);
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
            const cv::Size band = Band(GlanceSize(image->grey));
            largest = std::max(largest, SiftWorkingBytes(band.width, band.height));
        }
    return static_cast<int>(std::clamp<size_t>(memory / largest, 1, static_cast<size_t>(std::max(threads, 1))));
}

// Every guessed turn of every pair at a glance: item p turns + t of the
// outcomes (and of `logs`, the glance's line) is pair p's on turn t; a pair
// too small to glance at stands as Kept on every turn. The views are
// searched side by side, and then checked side by side, each check on a
// thread of its own: SIFT spreads the search of a view this small poorly
// over the cores, and a check of a few hundred keys its steps.
std::vector<PairVerdict::Outcome> Glance(const std::vector<TurnedPair>& pairs, const std::vector<cv::Matx33d>& halves,
                                         const VerifyOptions& verify, bool kdTree, size_t memory,
                                         std::vector<std::string>& logs)
{
    const size_t views = 2 * halves.size();
    std::vector<ImageFeatures> glances(pairs.size() * views);
    parallel::ForEach(static_cast<int>(glances.size()), GlancesAtOnce(pairs, memory, verify.threads), [&](int i) {
        const size_t k = static_cast<size_t>(i);
        if (Glanced(pairs[k / views]))
            glances[k] = PairView(pairs[k / views], halves, k % views, kdTree, ViewDetail::kGlance);
    });
    VerifyOptions alone = verify;
    alone.threads = 1;
    std::vector<PairVerdict::Outcome> outcomes(pairs.size() * halves.size(), PairVerdict::Outcome::Kept);
    logs.assign(outcomes.size(), {});
    parallel::ForEach(static_cast<int>(outcomes.size()), std::max(verify.threads, 1), [&](int i) {
        const size_t k = static_cast<size_t>(i);
        if (!Glanced(pairs[k / halves.size()])) return;
        outcomes[k] =
            CheckViews(glances[2 * k], glances[2 * k + 1], ViewDetail::kGlance, alone, kdTree, logs[k]).outcome;
    });
    return outcomes;
}

}  // namespace

std::vector<TurnedMatch> MatchTurnedViews(const std::vector<TurnedPair>& pairs, const VerifyOptions& verify,
                                          bool kdTree, size_t memory, const std::function<bool()>& stopping,
                                          std::vector<std::string>& logs)
{
    const std::vector<cv::Matx33d> halves = HalvedTurns();
    const size_t turns = halves.size();
    std::vector<std::string> glanceLogs;
    const std::vector<PairVerdict::Outcome> glanced = Glance(pairs, halves, verify, kdTree, memory, glanceLogs);
    // The whole views of the turns the glances found, pair after pair.
    std::vector<TurnedMatch> found(pairs.size());
    logs.assign(pairs.size(), {});
    for (size_t p = 0; p < pairs.size(); ++p) {
        for (size_t t = 0; t < turns; ++t) {
            if (stopping && stopping()) return found;
            logs[p] += glanceLogs[p * turns + t];
            if (glanced[p * turns + t] == PairVerdict::Outcome::NoneFound) continue;
            TurnedMatch tried;
            tried.a = PairView(pairs[p], halves, 2 * t, kdTree, ViewDetail::kFull);
            tried.b = PairView(pairs[p], halves, 2 * t + 1, kdTree, ViewDetail::kFull);
            tried.verdict = CheckViews(tried.a, tried.b, ViewDetail::kFull, verify, kdTree, logs[p]);
            if (tried.verdict.outcome == PairVerdict::Outcome::Kept) {
                found[p] = std::move(tried);
                break;
            }
        }
    }
    return found;
}
