#include "platform/matchers/pair_verifier.h"

#include "core/parallel_for.h"

#include <opencv2/features2d.hpp>
#include <opencv2/flann.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <numbers>

namespace {

// Lowe's ratio: a match is unique only when clearly better than the runner-up.
constexpr float kRatio = 0.8f;
// A key's partner found where a turn predicts it may be a little farther in
// descriptor space than the key's second-nearest descriptor of the whole
// image (a repeated pattern's true partner often is the second nearest).
constexpr float kGuidedSlack = 1.1f;
// Seeds: the unique matches by distance, topped up with the nearest others.
constexpr size_t kMaxSeeds = 300, kFewSeeds = 30;
// Horizontal fields of view (degrees) tried for a seed's focal length.
constexpr double kFieldsOfView[] = {20, 28, 36, 44, 52, 60, 68, 76, 84, 92, 100, 110, 120};
// Distinct turns followed up per pair.
constexpr size_t kMaxTurns = 6;
// A turn needs this many matches to be believed.
constexpr size_t kMinSupport = 6;
// The kept turn's agreement must exceed the best other turn's by this much.
// A look-alike one period of a repeated pattern off agrees far worse than
// the true turn; near the camera (ground, parallax) a second turn can come
// within a tenth and still be the lesser one.
constexpr double kAgreementMargin = 0.05;
// Where the photographs agree almost perfectly on the best turn (a clean
// overlap of sky and one roof's edge), a turn a period of the edge's
// pattern along it agrees within the margin too, yet leaves many times the
// disagreement the best one leaves (0.02-0.04 against 0.002-0.003 on the
// rendered sweeps): no look-alike the pair cannot be told from. A runner-up
// within the margin makes the pair ambiguous only while it leaves less than
// this many times the best turn's disagreement.
constexpr double kDisagreementRatio = 4.0;
// A turn whose photographs agree less than this over their overlap is not
// believed, whatever its matches.
constexpr double kMinAgreement = 0.2;
// The overlap check needs this share of the first image's samples.
constexpr double kMinOverlapShare = 0.02;

// Where the k-d trees' random generator starts (any fixed value).
constexpr uint64_t kTreeSeed = 0x2545F4914F6CDD1DULL;

Nearest Knn(const cv::Mat& query, const cv::Mat& train, bool kdTree)
{
    Nearest n;
    const size_t rows = static_cast<size_t>(query.rows);
    n.first.assign(rows, -1);
    n.second.assign(rows, -1);
    n.d1.assign(rows, 0.0f);
    n.d2.assign(rows, 0.0f);
    if (query.empty() || train.rows < 2) return n;
    std::vector<std::vector<cv::DMatch>> knn;
    if (kdTree) {
        cv::FlannBasedMatcher matcher(cv::makePtr<cv::flann::KDTreeIndexParams>(4), cv::makePtr<cv::flann::SearchParams>(64));
        matcher.add(std::vector<cv::Mat>{train});
        // The trees are built from OpenCV's random generator, one a thread,
        // which runs on from one build to the next: started from the same
        // state for every build, a pair's trees (and its matches) are the
        // same whichever thread builds them after whatever else.
        cv::theRNG().state = kTreeSeed;
        matcher.train();
        matcher.knnMatch(query, knn, 2);
    } else {
        cv::BFMatcher matcher(cv::NORM_L2, false);
        matcher.knnMatch(query, train, knn, 2);
    }
    for (const std::vector<cv::DMatch>& m : knn) {
        if (m.empty() || m[0].queryIdx < 0 || m[0].queryIdx >= query.rows) continue;
        const size_t q = static_cast<size_t>(m[0].queryIdx);
        n.first[q] = m[0].trainIdx;
        n.d1[q] = m[0].distance;
        if (m.size() > 1) {
            n.second[q] = m[1].trainIdx;
            n.d2[q] = m[1].distance;
        }
    }
    return n;
}

bool PassesRatio(const Nearest& n, size_t q)
{
    return n.first[q] >= 0 && n.second[q] >= 0 && n.d1[q] < kRatio * n.d2[q];
}


// Everything one pair's check works on.
struct PairSearch {
    const ImageFeatures& a;
    const ImageFeatures& b;
    Nearest ab, ba;
    std::vector<Candidate> candidates;
    double tolerance = 4;
    // The second image's keys by cell of a square grid, for the guided search.
    double cell = 12;
    int columns = 1, rows = 1;
    std::vector<std::vector<int>> grid;
    // Threads a step may share its work out to; the results do not depend
    // on their number.
    int threads = 1;
    // The gradients of the first image's look, which the overlap check of
    // every turn compares: made by the first check that needs them.
    mutable std::once_flag lookGradientsMade;
    mutable cv::Mat lookGradientX, lookGradientY;

    PairSearch(const ImageFeatures& first, const ImageFeatures& second) : a(first), b(second) {}
};

// Whether an image's keys can be searched on its packed codes, or on its floats.
bool HasCodes(const ImageFeatures& f) { return f.codes.Rows() == static_cast<int>(f.keys.size()); }
bool HasFloats(const ImageFeatures& f) { return f.descriptors.rows == static_cast<int>(f.keys.size()); }

// The brute-force search takes the packed codes; the k-d tree, and the brute
// force where an image has none, take the floats.
bool SearchesCodes(const ImageFeatures& a, const ImageFeatures& b, bool kdTree)
{
    return !kdTree && HasCodes(a) && HasCodes(b);
}

void BuildCandidates(PairSearch& s, bool kdTree)
{
    if (SearchesCodes(s.a, s.b, kdTree)) {
        NearestBothWays(s.a.codes, s.b.codes, s.ab, s.ba, s.threads);
    } else {
        s.ab = Knn(s.a.descriptors, s.b.descriptors, kdTree);
        s.ba = Knn(s.b.descriptors, s.a.descriptors, kdTree);
    }
    std::vector<Candidate>& out = s.candidates;
    for (size_t a = 0; a < s.ab.first.size(); ++a) {
        if (s.ab.first[a] < 0) continue;
        const int b = s.ab.first[a];
        const bool unique = PassesRatio(s.ab, a) && PassesRatio(s.ba, static_cast<size_t>(b)) &&
                            s.ba.first[static_cast<size_t>(b)] == static_cast<int>(a);
        out.push_back({static_cast<int>(a), b, s.ab.d1[a], unique});
        if (!PassesRatio(s.ab, a) && s.ab.second[a] >= 0) out.push_back({static_cast<int>(a), s.ab.second[a], s.ab.d2[a], false});
    }
    for (size_t b = 0; b < s.ba.first.size(); ++b) {
        if (s.ba.first[b] < 0) continue;
        out.push_back({s.ba.first[b], static_cast<int>(b), s.ba.d1[b], false});
        if (!PassesRatio(s.ba, b) && s.ba.second[b] >= 0) out.push_back({s.ba.second[b], static_cast<int>(b), s.ba.d2[b], false});
    }
    // Each pair once; a unique one keeps its mark.
    std::sort(out.begin(), out.end(), [](const Candidate& l, const Candidate& r) {
        return l.a != r.a ? l.a < r.a : l.b != r.b ? l.b < r.b : l.unique > r.unique;
    });
    out.erase(std::unique(out.begin(), out.end(), [](const Candidate& l, const Candidate& r) { return l.a == r.a && l.b == r.b; }),
              out.end());
}

void BuildGrid(PairSearch& s)
{
    s.cell = 3.0 * s.tolerance;
    s.columns = std::max(1, static_cast<int>(s.b.matchedWidth / s.cell) + 1);
    s.rows = std::max(1, static_cast<int>(s.b.matchedHeight / s.cell) + 1);
    s.grid.assign(static_cast<size_t>(s.columns) * static_cast<size_t>(s.rows), {});
    for (size_t k = 0; k < s.b.keys.size(); ++k) {
        const cv::Point2f& p = s.b.keys[k].pt;
        const int cx = std::clamp(static_cast<int>(p.x / s.cell), 0, s.columns - 1);
        const int cy = std::clamp(static_cast<int>(p.y / s.cell), 0, s.rows - 1);
        s.grid[static_cast<size_t>(cy) * static_cast<size_t>(s.columns) + static_cast<size_t>(cx)].push_back(static_cast<int>(k));
    }
}

RotationModel BaseModel(const PairSearch& s)
{
    RotationModel m;
    m.centreA = {s.a.matchedWidth / 2.0, s.a.matchedHeight / 2.0};
    m.centreB = {s.b.matchedWidth / 2.0, s.b.matchedHeight / 2.0};
    return m;
}

PointPair Pair(const PairSearch& s, const Candidate& c)
{
    return {s.a.keys[static_cast<size_t>(c.a)].pt, s.b.keys[static_cast<size_t>(c.b)].pt};
}

// The turn one match suggests at one focal length: the match itself and a
// second point along each key's orientation, at each key's own scale.
bool SeedTurn(const PairSearch& s, const Candidate& c, double focal, RotationModel& model)
{
    const cv::KeyPoint& ka = s.a.keys[static_cast<size_t>(c.a)];
    const cv::KeyPoint& kb = s.b.keys[static_cast<size_t>(c.b)];
    if (ka.angle < 0 || kb.angle < 0) return false;
    const double length = std::max(8.0, static_cast<double>(ka.size));
    const double ratio = ka.size > 0 && kb.size > 0 ? kb.size / ka.size : 1.0;
    const double ta = ka.angle * std::numbers::pi / 180.0, tb = kb.angle * std::numbers::pi / 180.0;
    const PointPair p{ka.pt, kb.pt};
    const PointPair q{ka.pt + cv::Point2f(static_cast<float>(length * std::cos(ta)), static_cast<float>(length * std::sin(ta))),
                      kb.pt + cv::Point2f(static_cast<float>(length * ratio * std::cos(tb)),
                                          static_cast<float>(length * ratio * std::sin(tb)))};
    model.focal = focal;
    return RotationFromTwoPairs(p, q, 10.0, model);
}

struct Turn {
    RotationModel model;
    size_t support = 0;
    std::vector<Candidate> matches;  // after the follow-up
    double agreement = -1;
};

// Every seed at every focal length, counted on the seeds; the best of each
// group of turns that the same seeds support.
std::vector<Turn> DistinctTurns(const PairSearch& s, const std::vector<Candidate>& seeds)
{
    const double limit2 = s.tolerance * s.tolerance;
    std::vector<PointPair> seedPairs;
    for (const Candidate& c : seeds) seedPairs.push_back(Pair(s, c));
    const double halfSide = 0.5 * std::max(s.a.matchedWidth, s.a.matchedHeight);
    // The seeds' rays in the first image at each field of view: every turn
    // seeded at that field of view carries the same rays.
    constexpr size_t kFields = std::size(kFieldsOfView);
    std::vector<RayPairs> seedRays(kFields);
    for (size_t f = 0; f < kFields; ++f) {
        RotationModel m = BaseModel(s);
        m.focal = halfSide / std::tan(kFieldsOfView[f] * std::numbers::pi / 360.0);
        for (const PointPair& p : seedPairs) seedRays[f].Add(m.UnitRayA(p.a), p.b);
    }
    // Each seed's turns on a thread, at every field of view, into buffers
    // laid out beforehand: thousands of turns a pair, each with its seeds'
    // supports, and the threads would wait on one another in the allocator.
    const size_t n = seeds.size();
    std::vector<RotationModel> models(n * kFields);
    std::vector<size_t> supportCounts(n * kFields, 0);  // 0: no turn
    std::vector<char> supports(n * kFields * n);
    parallel::ForEach(static_cast<int>(n), s.threads, [&](int index) {
        const Candidate& seed = seeds[static_cast<size_t>(index)];
        for (size_t f = 0; f < kFields; ++f) {
            const size_t slot = static_cast<size_t>(index) * kFields + f;
            RotationModel& model = models[slot] = BaseModel(s);
            if (!SeedTurn(s, seed, halfSide / std::tan(kFieldsOfView[f] * std::numbers::pi / 360.0), model)) continue;
            const size_t support = CountWithin(model, seedRays[f], limit2, supports.data() + slot * n);
            if (support >= 2) supportCounts[slot] = support;
        }
    });
    // The turns in seed order, most supported first; a turn whose supports
    // are half shared with a turn kept before it is that turn again.
    std::vector<size_t> order;
    for (size_t slot = 0; slot < supportCounts.size(); ++slot)
        if (supportCounts[slot] > 0) order.push_back(slot);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t l, size_t r) { return supportCounts[l] > supportCounts[r]; });
    std::vector<size_t> kept;
    for (size_t slot : order) {
        const char* mine = supports.data() + slot * n;
        bool known = false;
        for (size_t other : kept) {
            const char* theirs = supports.data() + other * n;
            size_t shared = 0;
            for (size_t k = 0; k < n; ++k) shared += mine[k] && theirs[k];
            if (2 * shared >= supportCounts[slot]) known = true;
        }
        if (known) continue;
        kept.push_back(slot);
        if (kept.size() == kMaxTurns) break;
    }
    std::vector<Turn> distinct;
    for (size_t slot : kept) {
        Turn t;
        t.model = models[slot];
        t.support = supportCounts[slot];
        distinct.push_back(std::move(t));
    }
    return distinct;
}

float DescriptorDistance(const ImageFeatures& fa, int a, const ImageFeatures& fb, int b)
{
    if (a < fa.codes.Rows() && b < fb.codes.Rows()) return fa.codes.Distance(a, fb.codes, b);
    return static_cast<float>(cv::norm(fa.descriptors.row(a), fb.descriptors.row(b), cv::NORM_L2));
}

// The matches a turn predicts: each key of the first image with the nearest
// descriptor among the second image's keys within `radius` of where the turn
// carries it, when that descriptor is about as near as the key's second
// nearest of the whole image; each key of the second image once, with its
// nearest partner.
std::vector<Candidate> GuidedMatches(const PairSearch& s, const RotationModel& model, double radius)
{
    const double r2 = radius * radius;
    const auto near = [&](size_t a, std::vector<Candidate>& out) {
        cv::Point2f p;
        if (!model.Transfer(s.a.keys[a].pt, p)) return;
        if (p.x < -radius || p.y < -radius || p.x > s.b.matchedWidth + radius || p.y > s.b.matchedHeight + radius)
            return;
        const int cx = static_cast<int>(std::floor(p.x / s.cell)), cy = static_cast<int>(std::floor(p.y / s.cell));
        int best = -1;
        float bestDistance = 0;
        for (int y = std::max(0, cy - 1); y <= std::min(s.rows - 1, cy + 1); ++y)
            for (int x = std::max(0, cx - 1); x <= std::min(s.columns - 1, cx + 1); ++x)
                for (int b : s.grid[static_cast<size_t>(y) * static_cast<size_t>(s.columns) + static_cast<size_t>(x)]) {
                    const cv::Point2f& q = s.b.keys[static_cast<size_t>(b)].pt;
                    const double dx = q.x - p.x, dy = q.y - p.y;
                    if (dx * dx + dy * dy > r2) continue;
                    const float d = DescriptorDistance(s.a, static_cast<int>(a), s.b, b);
                    if (best < 0 || d < bestDistance) best = b, bestDistance = d;
                }
        if (best < 0) return;
        const float secondNearest = s.ab.second[a] >= 0 ? s.ab.d2[a] : s.ab.d1[a] / kRatio;
        if (bestDistance > kGuidedSlack * secondNearest) return;
        out.push_back({static_cast<int>(a), best, bestDistance, false});
    };
    // The keys in runs, a run per thread, gathered in key order.
    const size_t keys = s.a.keys.size();
    const int runs = static_cast<int>(std::min<size_t>(static_cast<size_t>(s.threads), keys));
    std::vector<std::vector<Candidate>> parts(static_cast<size_t>(std::max(runs, 1)));
    parallel::ForEach(runs, runs, [&](int run) {
        for (size_t a = keys * static_cast<size_t>(run) / static_cast<size_t>(runs);
             a < keys * static_cast<size_t>(run + 1) / static_cast<size_t>(runs); ++a)
            near(a, parts[static_cast<size_t>(run)]);
    });
    std::vector<Candidate> found;
    for (const std::vector<Candidate>& part : parts) found.insert(found.end(), part.begin(), part.end());
    std::sort(found.begin(), found.end(),
              [](const Candidate& l, const Candidate& r) { return l.b != r.b ? l.b < r.b : l.distance < r.distance; });
    found.erase(std::unique(found.begin(), found.end(), [](const Candidate& l, const Candidate& r) { return l.b == r.b; }),
                found.end());
    return found;
}

std::vector<PointPair> Pairs(const PairSearch& s, const std::vector<Candidate>& matches)
{
    std::vector<PointPair> out;
    for (const Candidate& c : matches) out.push_back(Pair(s, c));
    return out;
}

// Whether the matches spread far enough over the first image to tell the
// focal length apart from the turn.
bool SpreadsWide(const PairSearch& s, const std::vector<Candidate>& matches)
{
    if (matches.size() < 8) return false;
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    for (const Candidate& c : matches) {
        const cv::Point2f& p = s.a.keys[static_cast<size_t>(c.a)].pt;
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    return maxX - minX > 0.25f * s.a.matchedWidth || maxY - minY > 0.25f * s.a.matchedHeight;
}

// A turn followed up: its predicted matches gathered with a wide radius,
// the turn refined on them, and again with the radius narrowed.
void FollowUp(const PairSearch& s, Turn& t)
{
    for (double factor : {3.0, 2.0, 1.0, 1.0}) {
        std::vector<Candidate> matches = GuidedMatches(s, t.model, factor * s.tolerance);
        if (matches.size() < 3) {
            t.matches.clear();
            return;
        }
        RotationModel refined = t.model;
        if (RefineRotation(Pairs(s, matches), SpreadsWide(s, matches), refined)) t.model = refined;
    }
    t.matches = GuidedMatches(s, t.model, s.tolerance);
}

// How well the photographs agree where the turn overlaps them: the second
// image's look carried onto the first's, and the correlation of the two
// gradient fields over the overlap (edges that line up count, flat sky and
// a change of exposure do not); -1 when they overlap too little to tell.
double Agreement(const PairSearch& s, const RotationModel& model)
{
    const cv::Mat& la = s.a.look;
    const cv::Mat& lb = s.b.look;
    if (la.empty() || lb.empty()) return -1;
    // Look pixels to reduced pixels and back: the looks are half size.
    const double fx = static_cast<double>(s.a.matchedWidth) / la.cols, fy = static_cast<double>(s.a.matchedHeight) / la.rows;
    const double gx = static_cast<double>(lb.cols) / s.b.matchedWidth, gy = static_cast<double>(lb.rows) / s.b.matchedHeight;
    cv::Mat mapX(la.size(), CV_32F), mapY(la.size(), CV_32F), inside(la.size(), CV_8U, cv::Scalar(0));
    // The first image's pixels a row at a time: each carried as Transfer
    // carries it. The rows from `top` to `bottom` hold the overlap.
    const size_t columns = static_cast<size_t>(la.cols);
    std::vector<float> xs(columns), px(columns), py(columns);
    std::vector<unsigned char> lands(columns);
    for (int x = 0; x < la.cols; ++x) xs[static_cast<size_t>(x)] = static_cast<float>((x + 0.5) * fx - 0.5);
    int top = la.rows, bottom = -1;
    for (int y = 0; y < la.rows; ++y) {
        float* mx = mapX.ptr<float>(y);
        float* my = mapY.ptr<float>(y);
        unsigned char* in = inside.ptr<unsigned char>(y);
        TransferRow(model, xs.data(), static_cast<float>((y + 0.5) * fy - 0.5), columns, px.data(), py.data(),
                    lands.data());
        for (int x = 0; x < la.cols; ++x) {
            mx[x] = my[x] = -10.0f;
            const size_t k = static_cast<size_t>(x);
            if (!lands[k]) continue;
            const double bx = (px[k] + 0.5) * gx - 0.5, by = (py[k] + 0.5) * gy - 0.5;
            if (bx < 0 || by < 0 || bx > lb.cols - 1 || by > lb.rows - 1) continue;
            mx[x] = static_cast<float>(bx);
            my[x] = static_cast<float>(by);
            in[x] = 255;
            top = std::min(top, y), bottom = y;
        }
    }
    // A gradient needs its whole 3 x 3 neighbourhood inside the overlap.
    cv::erode(inside, inside, cv::Mat(), cv::Point(-1, -1), 1, cv::BORDER_CONSTANT, cv::Scalar(0));
    const int count = cv::countNonZero(inside);
    if (count < kMinOverlapShare * la.rows * la.cols) return -1;
    // The second image's look carried onto the overlap's rows alone, whole
    // rows, so that every sample and gradient is the one the whole image
    // gives (a gradient kept lies a row inside them).
    const cv::Range rows(top, bottom + 1);
    cv::Mat carried;
    cv::remap(lb, carried, mapX.rowRange(rows), mapY.rowRange(rows), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    std::call_once(s.lookGradientsMade, [&] {
        cv::Sobel(la, s.lookGradientX, CV_32F, 1, 0);
        cv::Sobel(la, s.lookGradientY, CV_32F, 0, 1);
    });
    cv::Mat bx, by;
    cv::Sobel(carried, bx, CV_32F, 1, 0);
    cv::Sobel(carried, by, CV_32F, 0, 1);
    double ab = 0, aa = 0, bb = 0;
    for (int y = top; y <= bottom; ++y) {
        const unsigned char* in = inside.ptr<unsigned char>(y);
        const float* pax = s.lookGradientX.ptr<float>(y);
        const float* pay = s.lookGradientY.ptr<float>(y);
        const float* pbx = bx.ptr<float>(y - top);
        const float* pby = by.ptr<float>(y - top);
        for (int x = 0; x < la.cols; ++x) {
            if (!in[x]) continue;
            ab += static_cast<double>(pax[x]) * pbx[x] + static_cast<double>(pay[x]) * pby[x];
            aa += static_cast<double>(pax[x]) * pax[x] + static_cast<double>(pay[x]) * pay[x];
            bb += static_cast<double>(pbx[x]) * pbx[x] + static_cast<double>(pby[x]) * pby[x];
        }
    }
    if (aa <= 1e-9 || bb <= 1e-9) return -1;
    return ab / std::sqrt(aa * bb);
}

// Whether two turns carry the first turn's matches to the same places.
bool SameTurn(const PairSearch& s, const Turn& t, const Turn& u)
{
    if (t.matches.empty()) return false;
    std::vector<double> d;
    for (const Candidate& c : t.matches) {
        cv::Point2f p, q;
        const cv::Point2f& a = s.a.keys[static_cast<size_t>(c.a)].pt;
        if (!t.model.Transfer(a, p) || !u.model.Transfer(a, q)) return false;
        d.push_back(std::hypot(p.x - q.x, p.y - q.y));
    }
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
    return d[d.size() / 2] < 2.0 * s.tolerance;
}

double FieldOfView(const PairSearch& s, const RotationModel& m)
{
    return 2.0 * std::atan(0.5 * std::max(s.a.matchedWidth, s.a.matchedHeight) / m.focal) * 180.0 / std::numbers::pi;
}

// A turn whose matches lie too close together to tell its focal length
// (the seed's guess) tried at every focal length of the seeds, the turn
// refined on its matches at each; the one the photographs agree on best
// stays.
void SweepFocalLength(const PairSearch& s, Turn& t)
{
    if (t.matches.size() < kMinSupport || SpreadsWide(s, t.matches)) return;
    const double halfSide = 0.5 * std::max(s.a.matchedWidth, s.a.matchedHeight);
    const std::vector<PointPair> pairs = Pairs(s, t.matches);
    for (double fov : kFieldsOfView) {
        Turn u;
        u.model = t.model;
        u.model.focal = halfSide / std::tan(fov * std::numbers::pi / 360.0);
        if (!RefineRotation(pairs, false, u.model)) continue;
        for (int round = 0; round < 2; ++round) {
            u.matches = GuidedMatches(s, u.model, s.tolerance);
            if (u.matches.size() < kMinSupport) break;
            RotationModel refined = u.model;
            if (RefineRotation(Pairs(s, u.matches), SpreadsWide(s, u.matches), refined)) u.model = refined;
        }
        if (u.matches.size() < kMinSupport) continue;
        u.matches = GuidedMatches(s, u.model, s.tolerance);
        if (u.matches.size() < kMinSupport) continue;
        u.agreement = Agreement(s, u.model);
        if (u.agreement > t.agreement) {
            t.model = u.model;
            t.matches = std::move(u.matches);
            t.agreement = u.agreement;
        }
    }
}

bool Believed(const Turn& t)
{
    return t.matches.size() >= kMinSupport && t.agreement >= kMinAgreement;
}

}  // namespace

cv::Mat MakeLook(const cv::Mat& reducedGrey)
{
    cv::Mat half, look;
    cv::resize(reducedGrey, half, cv::Size(std::max(1, reducedGrey.cols / 2), std::max(1, reducedGrey.rows / 2)), 0, 0,
               cv::INTER_AREA);
    half.convertTo(look, CV_32F);
    cv::GaussianBlur(look, look, cv::Size(0, 0), 1.0);
    return look;
}

std::string PairVerdict::Describe() const
{
    char text[160];
    const char* what = outcome == Outcome::Kept ? "kept" : outcome == Outcome::Ambiguous ? "ambiguous" : "none";
    std::snprintf(text, sizeof text, "%s: %zu matches, agreement %.2f, next turn %.2f, focal %.1f px", what, matches.size(),
                  agreement, runnerUp, model.focal);
    return text + turns;
}

double Tolerance(const ImageFeatures& a, const VerifyOptions& options)
{
    if (options.tolerance > 0) return options.tolerance;
    // About 4 pixels at 640 pixels: hand-held photographs turn about a point
    // a little off the lens, so near things shift by a few pixels.
    return std::max(2.0, 0.0065 * std::max(a.matchedWidth, a.matchedHeight));
}

PairVerdict VerifyPair(const ImageFeatures& a, const ImageFeatures& b, bool kdTree, const VerifyOptions& options)
{
    PairVerdict verdict;
    if (!a.ok || !b.ok || a.keys.empty() || b.keys.empty()) return verdict;
    if (!SearchesCodes(a, b, kdTree) && !(HasFloats(a) && HasFloats(b))) return verdict;
    PairSearch s(a, b);
    s.tolerance = Tolerance(a, options);
    s.threads = std::max(1, options.threads);
    BuildCandidates(s, kdTree);
    BuildGrid(s);

    // Seeds: the unique matches, nearest first; a pair with few of them
    // also tries its nearest other descriptors.
    std::vector<Candidate> seeds;
    for (const Candidate& c : s.candidates)
        if (c.unique) seeds.push_back(c);
    const auto nearer = [](const Candidate& l, const Candidate& r) { return l.distance < r.distance; };
    std::stable_sort(seeds.begin(), seeds.end(), nearer);
    if (seeds.size() < kFewSeeds) {
        std::vector<Candidate> others;
        for (const Candidate& c : s.candidates)
            if (!c.unique) others.push_back(c);
        std::stable_sort(others.begin(), others.end(), nearer);
        for (size_t k = 0; k < others.size() && seeds.size() < kFewSeeds; ++k) seeds.push_back(others[k]);
    }
    if (seeds.size() > kMaxSeeds) seeds.resize(kMaxSeeds);

    std::vector<Turn> turns = DistinctTurns(s, seeds);
    parallel::ForEach(static_cast<int>(turns.size()), s.threads, [&](int k) {
        Turn& t = turns[static_cast<size_t>(k)];
        FollowUp(s, t);
        if (t.matches.size() >= kMinSupport) t.agreement = Agreement(s, t.model);
    });

    // The two best turns get their focal lengths searched before they are
    // weighed against each other.
    std::stable_sort(turns.begin(), turns.end(), [](const Turn& l, const Turn& r) { return l.agreement > r.agreement; });
    parallel::ForEach(static_cast<int>(std::min<size_t>(turns.size(), 2)), 2,
                      [&](int k) { SweepFocalLength(s, turns[static_cast<size_t>(k)]); });
    std::stable_sort(turns.begin(), turns.end(), [](const Turn& l, const Turn& r) { return l.agreement > r.agreement; });
    if (options.verbose) {
        size_t unique = 0;
        for (const Candidate& c : s.candidates) unique += c.unique;
        char line[160];
        std::snprintf(line, sizeof line, "\n    keys %zu and %zu, %zu candidates, %zu unique, %zu seeds, %zu turns",
                      a.keys.size(), b.keys.size(), s.candidates.size(), unique, seeds.size(), turns.size());
        verdict.turns += line;
    }
    if (options.verbose)
        for (const Turn& t : turns) {
            char line[120];
            std::snprintf(line, sizeof line, "\n    turn: %zu seeds, %zu matches, fov %.1f, agreement %.3f", t.support,
                          t.matches.size(), FieldOfView(s, t.model), t.agreement);
            verdict.turns += line;
        }
    const Turn* best = turns.empty() || !Believed(turns[0]) ? nullptr : &turns[0];
    if (!best) return verdict;
    for (const Turn& t : turns)
        if (&t != best && Believed(t) && !SameTurn(s, *best, t)) verdict.runnerUp = std::max(verdict.runnerUp, t.agreement);
    // Turns that carry the best one's matches to the same places are one
    // turn reached from different seeds and settled at different focal
    // lengths. Agreement alone tells a look-alike from the true turn but
    // weighs these poorly: over near ground a focal length far off the
    // camera's bends the turn towards the ground's parallax and agrees a
    // little better, yet explains fewer of the matches. Of these the one
    // with the most matches weighted by its agreement gives the markers;
    // whether the pair is ambiguous stays the best one's question.
    const auto weight = [](const Turn& t) { return static_cast<double>(t.matches.size()) * t.agreement; };
    const Turn* kept = best;
    for (const Turn& t : turns)
        if (&t != best && Believed(t) && weight(t) > weight(*kept) && SameTurn(s, *best, t)) kept = &t;
    verdict.model = kept->model;
    verdict.agreement = kept->agreement;
    verdict.matches = kept->matches;
    const bool alike = verdict.runnerUp > best->agreement - kAgreementMargin &&
                       1 - verdict.runnerUp < kDisagreementRatio * (1 - best->agreement);
    verdict.outcome = alike ? PairVerdict::Outcome::Ambiguous : PairVerdict::Outcome::Kept;
    if (verdict.outcome != PairVerdict::Outcome::Kept) verdict.matches.clear();
    return verdict;
}
