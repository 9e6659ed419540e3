// The matcher programs Hollet (consecutive pairs, brute-force matching) and
// Nerrow (all pairs, k-d tree matching), built from this one source with
// MATCHER_NERROW telling them apart. Each loads its images through the
// suite's file front door, so that pixel coordinates are those the
// application reads, finds SIFT features on a grey, area-reduced copy,
// matches each pair's descriptors, keeps the matches that one turn of the
// camera explains when one turn clearly explains the pair (pair_verifier.h),
// searches a consecutive pair of Hollet's that this leaves in doubt again
// (second_look.h, turned_views.h, SecondLook below): at a glance at the
// photographs whole, then on views turned towards each other, last on the
// partly plain ones whole at their own resolution, keeps at most
// maxMatches pairs spread over the image, places each kept pair's second
// point to a fraction of a pixel (match_refiner.h), and hands
// them back in file pixels: through the shared channel (one block per searched pair,
// then the finished flag) or, without a channel, as a text file.
//
// Feature searches run on a thread per core, each holding SIFT's scale space
// while it runs; as many run at once as fill the cores, and "--memorymb"
// bounds what they may hold (one always runs); the output depends on
// neither. A pair is matched on the same threads as soon as both its images
// have been searched; the pairs matched once every image has been searched
// share their steps out over the cores (the output does not depend on that
// either). The pairs in doubt are searched again after all that: their
// glances (at the photographs whole, at views turned by a guess) side by
// side within "--memorymb", their whole turned views one at a time (the
// output does not depend on that either).
//
// FENDRAKE_MATCHER_TIMING=1 prints the time of each stage and when each task
// ran on standard error, FENDRAKE_MATCHER_PAIRS=1 the features found in each
// image and, for each pair, its matches at each step (candidates, unique
// ones, seeds, the turns weighed and the verdict, then how many were placed
// to a fraction of a pixel) and any search again.
//
// Exit codes: 0 done, 2 bad options, 3 the channel cannot be opened,
// 4 the output file cannot be written, 5 the work failed (memory ran out in
// a search or a match): an "ERROR ..." text on the channel (without one, on
// standard error) says what failed; a cancel request ends the program at
// once (exit 1) without the finished flag.
#include "core/huge_pages.h"
#include "core/parallel_for.h"
#include "core/safe_save.h"
#include "imaging/ref_count.h"
#include "platform/matchers/feature_search.h"
#include "platform/matchers/match_refiner.h"
#include "platform/matchers/matcher_options.h"
#include "platform/matchers/pair_verifier.h"
#include "platform/matchers/second_look.h"
#include "platform/matchers/turned_views.h"
#include "platform/matchers/work_queue.h"
#include "platform/utilkit/shm_client.h"
#include "worldmap/image_file.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <mutex>
#include <malloc.h>
#include <new>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

#ifdef MATCHER_NERROW
constexpr bool kNerrow = true;
constexpr const char* kProgram = "Nerrow";
#else
constexpr bool kNerrow = false;
constexpr const char* kProgram = "Hollet";
#endif

// The spread of the kept pairs: the best pair of each cell of this grid
// over the first image comes first.
constexpr int kGridCells = 8;
// The most threads SIFT's loops take inside one search.
constexpr int kSearchThreadsCap = 8;
// Matches placed to a fraction of a pixel that make a pair's markers alone:
// twice what the application's marker filter needs at the least.
constexpr int kEnoughRefined = 8;
// The tolerance Nerrow uses when "--ransac 1" comes without a distance.
constexpr double kDefaultRansacDistance = 3.0;
// A pair of Hollet's left unmatched one of whose photographs has fewer keys
// than this is searched again at kScarceContrastThreshold, keeping the
// kScarceKeysPerCell strongest keys of each cell of a grid over each
// (turned_views.h); a pair of two neighbours is searched so at the end of
// its second look.
constexpr size_t kScarceKeys = 100;
// The field of view across (degrees) the turned views assume when the
// run's pairs tell no focal length: a usual wide lens.
constexpr double kGuessedFieldOfView = 65.0;

using Features = ImageFeatures;

struct PairResult {
    int i0 = 0, i1 = 0;
    std::vector<ShmMarkerPair> pairs;  // file pixels
    PairTurn first;
    // A turn of few matches: its matches (pixels of the reduced images), its
    // model and the tolerance it was checked at, to refit it at the run's
    // focal length once that is known.
    std::vector<PointPair> matched;
    RotationModel model;
    double tolerance = 0;
    // What the first search's turn weighs as beside a second look's, once
    // the run's focal length is known (SettleFirstTurns).
    PairTurn settled;
    // The first search searched the photographs again with their keys
    // spread at kScarceContrastThreshold: the second look does not.
    bool spread = false;
};

struct Timing {
    std::atomic<long long> loadUs{0}, detectUs{0}, matchUs{0}, secondUs{0};
};

// Bytes shared by the feature searches running at once: a search waits until
// its share is free and fewer than `atOnce` searches hold one. A share larger
// than the whole budget waits for the budget to be whole and takes it all, so
// that one search always runs. Shares are taken in file order, each search
// after the one before it has taken its share or passed its turn (an image
// that cannot be read): neighbouring images are ready together and their pair
// is matched while later searches run. Searches are handed out in file order,
// so the one before is always under way.
class MemoryBudget {
public:
    MemoryBudget(size_t total, int atOnce) : m_total(total), m_free(total), m_atOnce(std::max(atOnce, 1)) {}

    // A search's turn: its share, taken once its image is read, given back
    // when the search ends (failed ones too: a share kept by a search that
    // threw would hold the others up for good); a search that ends before
    // taking its share passes its turn, so that the next ones are not held up.
    class Turn {
    public:
        Turn(MemoryBudget& budget, int order) : m_budget(budget), m_order(order) {}
        ~Turn()
        {
            if (!m_taken) m_budget.Pass(m_order);
            Release();
        }
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

        void Take(size_t bytes)
        {
            m_bytes = m_budget.Take(bytes, m_order);
            m_taken = m_holding = true;
        }
        // The search is over: its share goes back.
        void Release()
        {
            if (m_holding) m_budget.Give(m_bytes);
            m_holding = false;
        }

    private:
        MemoryBudget& m_budget;
        const int m_order;
        size_t m_bytes = 0;
        bool m_taken = false, m_holding = false;
    };

private:
    size_t Take(size_t bytes, int order)
    {
        bytes = std::min(bytes, m_total);
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return order == m_next && m_free >= bytes && m_holders < m_atOnce; });
        m_free -= bytes;
        ++m_holders;
        Settle(order);
        lock.unlock();
        // The next in line may fit too.
        m_changed.notify_all();
        return bytes;
    }
    void Give(size_t bytes)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_free += bytes;
            --m_holders;
        }
        m_changed.notify_all();
    }
    void Pass(int order)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            Settle(order);
        }
        m_changed.notify_all();
    }
    // The turn of `order` is over: the next unsettled one is in line.
    void Settle(int order)
    {
        m_settled.insert(order);
        while (!m_settled.empty() && *m_settled.begin() == m_next) {
            m_settled.erase(m_settled.begin());
            ++m_next;
        }
    }

    const size_t m_total;
    size_t m_free;
    const int m_atOnce;
    int m_holders = 0;        // searches holding a share
    int m_next = 0;           // the search whose turn it is
    std::set<int> m_settled;  // later searches that took their share or passed
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// Searches run at once: as many as it takes to fill the cores. SIFT's own
// loops and its blurs (banded_blur.h) keep a search's threads busy, and
// every search beside it holds a scale space more, of fresh pages that the
// kernel must clear and supply (the ring's eight 960 x 720 views on five
// cores: the application's stitch step 0.57 s with one search at a time,
// 0.63 s with two).
int SearchesAtOnce()
{
    const int cores = parallel::HardwareThreads(1 << 10);
    const int perSearch = std::max(cv::getNumThreads(), 1);
    return (cores + perSearch - 1) / perSearch;
}

long long Micros(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - since).count();
}

// Grey (mean of the channels) of an 8-bit image of 1 or 3 interleaved channels.
cv::Mat Grey(Image* image)
{
    const int w = image->GetWidth(), h = image->GetHeight(), c = image->GetChannels();
    cv::Mat grey(h, w, CV_8UC1);
    for (int y = 0; y < h; ++y) {
        const unsigned char* in = image->GetData() + static_cast<size_t>(y) * image->GetRowByte();
        unsigned char* out = grey.ptr<unsigned char>(y);
        if (c == 1) {
            std::copy(in, in + w, out);
        } else {
            for (int x = 0; x < w; ++x, in += c) out[x] = static_cast<unsigned char>((in[0] + in[1] + in[2] + 1) / 3);
        }
    }
    return grey;
}

// Area-averaged reduction: Hollet by the whole factor `scaleDown` (the image
// cut to a multiple of it, so that reduced pixel x covers file pixels
// [s x, s x + s)), Nerrow to the longest side maxDim.
cv::Mat Reduce(const cv::Mat& grey, const MatcherOptions& options, double* scaleX, double* scaleY)
{
    if (!options.nerrow) {
        const int s = options.scaleDown;
        const int w = grey.cols / s, h = grey.rows / s;
        *scaleX = *scaleY = s;
        if (s == 1 || w < 1 || h < 1) {
            *scaleX = *scaleY = 1;
            return grey;
        }
        cv::Mat reduced;
        cv::resize(grey(cv::Rect(0, 0, w * s, h * s)), reduced, cv::Size(w, h), 0, 0, cv::INTER_AREA);
        return reduced;
    }
    const int longest = std::max(grey.cols, grey.rows);
    if (longest <= options.maxDim) {
        *scaleX = *scaleY = 1;
        return grey;
    }
    const double f = static_cast<double>(options.maxDim) / longest;
    const int w = std::max(1, static_cast<int>(grey.cols * f + 0.5)), h = std::max(1, static_cast<int>(grey.rows * f + 0.5));
    *scaleX = static_cast<double>(grey.cols) / w;
    *scaleY = static_cast<double>(grey.rows) / h;
    cv::Mat reduced;
    cv::resize(grey, reduced, cv::Size(w, h), 0, 0, cv::INTER_AREA);
    return reduced;
}

// The features of one image; not ok when it cannot be read, or when the run
// stops (`stopping`) while the search waits for its share of the budget.
Features Detect(const std::string& file, int order, const MatcherOptions& options, Timing& timing,
                MemoryBudget& budget, const std::function<bool()>& stopping)
{
    Features f;
    MemoryBudget::Turn turn(budget, order);
    auto start = std::chrono::steady_clock::now();
    Image* loaded = nullptr;
    WorldMap* map = nullptr;
    const int status = LoadImageWMap(file.c_str(), &loaded, &map, true);
    if (map) map->Release();
    // Held, so that a grey copy that fails (memory) does not leak it.
    RefPtr<Image> image = RefPtr<Image>::adopt(loaded);
    if (status < 1 || !image || image->GetDataType() != IMG_UINT8 || !image->IsInterleaved() ||
        (image->GetChannels() != 1 && image->GetChannels() != 3) || image->GetWidth() < 8 || image->GetHeight() < 8)
        return f;
    f.width = image->GetWidth();
    f.height = image->GetHeight();
    cv::Mat grey = Grey(image.get());
    image.reset();  // only the grey copy is needed from here on
    cv::Mat reduced = Reduce(grey, options, &f.scaleX, &f.scaleY);
    grey.release();
    timing.loadUs += Micros(start);

    {
        turn.Take(SiftWorkingBytes(reduced.cols, reduced.rows));
        if (stopping()) return f;
        start = std::chrono::steady_clock::now();
        SearchFeatures(reduced, cv::Mat(), f.keys, f.descriptors, stopping, [&](double threshold, size_t keys) {
            if (std::getenv("FENDRAKE_MATCHER_PAIRS"))
                std::fprintf(stderr, "%s image %d: %zu features at contrast %.3f\n", kProgram, order, keys, threshold);
        });
        // Hollet searches the packed codes only; their floats would be held
        // to the end of the run for nothing (Nerrow's k-d tree searches the
        // floats).
        if (f.descriptors.type() == CV_32F && !f.descriptors.empty() &&
            f.codes.Pack(f.descriptors.ptr<float>(), f.descriptors.rows, f.descriptors.cols, f.descriptors.step1()) &&
            !options.nerrow)
            f.descriptors.release();
        timing.detectUs += Micros(start);
        turn.Release();
    }
    f.matchedWidth = reduced.cols;
    f.matchedHeight = reduced.rows;
    f.look = MakeLook(reduced);
    f.grey = reduced;
    f.ok = true;
    return f;
}

// Best per cell of a coarse grid over the first image, then by distance.
std::vector<Candidate> Spread(std::vector<Candidate> matches, const Features& fa, int limit)
{
    std::sort(matches.begin(), matches.end(), [](const Candidate& l, const Candidate& r) { return l.distance < r.distance; });
    if (static_cast<int>(matches.size()) <= limit) return matches;
    // The grid spans the matched points' bounding box, not the image: the
    // overlap of two photographs is often a strip of it.
    float minX = fa.keys[static_cast<size_t>(matches[0].a)].pt.x, maxX = minX;
    float minY = fa.keys[static_cast<size_t>(matches[0].a)].pt.y, maxY = minY;
    for (const Candidate& m : matches) {
        const cv::Point2f& p = fa.keys[static_cast<size_t>(m.a)].pt;
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    const float spanX = std::max(maxX - minX, 1.0f), spanY = std::max(maxY - minY, 1.0f);
    std::vector<bool> cellTaken(kGridCells * kGridCells, false), used(matches.size(), false);
    std::vector<Candidate> kept;
    for (size_t i = 0; i < matches.size() && static_cast<int>(kept.size()) < limit; ++i) {
        const cv::Point2f& p = fa.keys[static_cast<size_t>(matches[i].a)].pt;
        const int cx = std::min(kGridCells - 1, static_cast<int>((p.x - minX) / spanX * kGridCells));
        const int cy = std::min(kGridCells - 1, static_cast<int>((p.y - minY) / spanY * kGridCells));
        if (cellTaken[static_cast<size_t>(cy * kGridCells + cx)]) continue;
        cellTaken[static_cast<size_t>(cy * kGridCells + cx)] = true;
        used[i] = true;
        kept.push_back(matches[i]);
    }
    for (size_t i = 0; i < matches.size() && static_cast<int>(kept.size()) < limit; ++i)
        if (!used[i]) kept.push_back(matches[i]);
    return kept;
}

float ToFile(float x, double scale) { return static_cast<float>((x + 0.5) * scale - 0.5); }

// The markers of a verdict's matches: each kept match's second point placed
// to a fraction of a pixel. A pair with enough matches placed so hands back
// those only: a match SIFT got a pixel or more wrong tips a narrow overlap's
// turn, and the patch test finds it where SIFT cannot. A pair with fewer
// keeps every match, so that a pair of little texture is no poorer than
// before. `fa` and `fb` hold the keys the matches index.
std::vector<ShmMarkerPair> HandBack(int i0, int i1, const PairVerdict& verdict, const Features& fa, const Features& fb,
                                    const MatcherOptions& options, bool verbose)
{
    struct Placed {
        cv::Point2f p, q;
        Refinement how;
    };
    std::vector<Placed> placed;
    int refined = 0;
    for (const Candidate& m : Spread(verdict.matches, fa, options.maxMatches)) {
        Placed one{fa.keys[static_cast<size_t>(m.a)].pt, fb.keys[static_cast<size_t>(m.b)].pt, Refinement::kUnjudged};
        one.how = RefineMatch(fa.grey, fb.grey, verdict.model, one.p, one.q);
        if (one.how == Refinement::kRefined) ++refined;
        placed.push_back(one);
    }
    if (verbose) {
        int misfit = 0;
        for (const Placed& one : placed) misfit += one.how == Refinement::kMisfit;
        std::fprintf(stderr, "%s pair %d-%d: %zu spread, %d refined, %d misfit, %zu unjudged, %s handed back\n",
                     kProgram, i0, i1, placed.size(), refined, misfit, placed.size() - static_cast<size_t>(refined + misfit),
                     refined >= kEnoughRefined ? "the refined" : "all");
    }
    std::vector<ShmMarkerPair> pairs;
    for (const Placed& one : placed) {
        if (one.how != Refinement::kRefined && refined >= kEnoughRefined) continue;
        pairs.push_back({ToFile(one.p.x, fa.scaleX), ToFile(one.p.y, fa.scaleY), ToFile(one.q.x, fb.scaleX),
                         ToFile(one.q.y, fb.scaleY)});
    }
    return pairs;
}

VerifyOptions MakeVerifyOptions(const MatcherOptions& options, int threads)
{
    VerifyOptions verify;
    if (options.ransac) verify.tolerance = options.ransacDistance > 0 ? options.ransacDistance : kDefaultRansacDistance;
    verify.verbose = std::getenv("FENDRAKE_MATCHER_PAIRS") != nullptr;
    verify.threads = threads;
    return verify;
}

PairResult MatchPair(int i0, int i1, const Features& fa, const Features& fb, const MatcherOptions& options,
                     int threads, Timing& timing)
{
    PairResult result;
    result.i0 = i0;
    result.i1 = i1;
    if (!fa.ok || !fb.ok) return result;
    const auto start = std::chrono::steady_clock::now();
    const VerifyOptions verify = MakeVerifyOptions(options, threads);
    const PairVerdict verdict = VerifyPair(fa, fb, options.nerrow, verify);
    if (verify.verbose) std::fprintf(stderr, "%s pair %d-%d %s\n", kProgram, i0, i1, verdict.Describe().c_str());
    // The turn handed back, and the keys its matches index.
    const auto take = [&](const PairVerdict& v, const Features& a, const Features& b) {
        timing.matchUs += Micros(start);
        result.first = TurnOf(v);
        if (result.first.kept && result.first.matches < kSureMatches) {
            for (const Candidate& c : v.matches)
                result.matched.push_back({a.keys[static_cast<size_t>(c.a)].pt, b.keys[static_cast<size_t>(c.b)].pt});
            result.model = v.model;
            result.tolerance = Tolerance(a, verify);
            result.first.explained = KeysExplained(v.model, a.keys, {a.matchedWidth, a.matchedHeight}, b.keys,
                                                   {b.matchedWidth, b.matchedHeight}, result.first.matches);
        }
        result.settled = result.first;
        result.pairs = HandBack(i0, i1, v, a, b, options, verify.verbose);
        return result;
    };
    if (!options.nerrow && verdict.outcome != PairVerdict::Outcome::Kept && !fa.grey.empty() && !fb.grey.empty() &&
        std::min(fa.keys.size(), fb.keys.size()) < kScarceKeys) {
        // A photograph of sky over roof edges or tree tops gives a few dozen
        // keys even at the least contrast threshold, and its neighbour was
        // searched at the usual one: the partners of the few keys, of as
        // little contrast, were never found there. Both are searched again
        // at a lower threshold, the keys spread over each, so that the
        // faint edges along the plain one's rim count as much as the
        // neighbour's busiest parts. Hollet's pairs only: of Nerrow's every
        // pair, most overlap nothing. A turn found so is held to the run's
        // focal length as any other (SettleFirstTurns).
        result.spread = true;
        const ImageFeatures sa = SpreadFeatures(fa, kScarceContrastThreshold, kScarceKeysPerCell, true);
        const ImageFeatures sb = SpreadFeatures(fb, kScarceContrastThreshold, kScarceKeysPerCell, true);
        const PairVerdict spread = VerifyPair(sa, sb, options.nerrow, verify);
        if (verify.verbose)
            std::fprintf(stderr, "%s pair %d-%d spread at contrast %.3f: %s\n", kProgram, i0, i1,
                         kScarceContrastThreshold, spread.Describe().c_str());
        if (spread.outcome == PairVerdict::Outcome::Kept) return take(spread, sa, sb);
    }
    return take(verdict, fa, fb);
}

// The focal length the run's surely matched pairs of images of `width` x
// `height` (reduced) agree on: their median; 0 when there is none.
double RunFocal(const std::vector<PairResult>& results, const std::vector<Features>& features, int width, int height)
{
    std::vector<double> focals;
    for (const PairResult& r : results) {
        const Features& a = features[static_cast<size_t>(r.i0)];
        const Features& b = features[static_cast<size_t>(r.i1)];
        if (r.first.kept && r.first.matches >= kSureMatches && a.matchedWidth == width && a.matchedHeight == height &&
            b.matchedWidth == width && b.matchedHeight == height)
            focals.push_back(r.first.focal);
    }
    if (focals.empty()) return 0;
    std::nth_element(focals.begin(), focals.begin() + static_cast<std::ptrdiff_t>(focals.size() / 2), focals.end());
    return focals[focals.size() / 2];
}

// Whether a pair may be searched again (SecondLook): one of
// Hollet's consecutive pairs, which the tray means to overlap, that its
// first search may leave in doubt. The pair of the last image and the first
// is searched in any tray of ten or more whether its ends meet or not, and
// Nerrow's pairs mostly do not overlap at all.
bool MayLookAgain(const MatcherOptions& options, const PairResult& r)
{
    return !options.nerrow && r.i1 == r.i0 + 1 && (!r.first.kept || r.first.matches < kSureMatches);
}

// A tray's neighbours are meant to overlap: a pair of photographs of one
// size that the first search leaves in doubt (second_look.h) is searched
// again (turned_views.h), at the focal length the run's sure pairs agree
// on, and the search hands back a turn only where it stands in place of
// the first search's settled one: where that one places nothing, or where
// the new one explains more matches, weighted by how well the photographs
// agree on it; never where it needs a focal length the run's sure pairs do
// not. After every pair's first search, so that the run's focal length is
// known and the result does not depend on the order the pairs were matched
// in. Neighbours of different sizes are not searched again: the views of a
// pair are shaped with one focal length in pixels.
void SecondLook(const MatcherOptions& options, const std::vector<Features>& features, std::vector<PairResult>& results,
                const std::vector<size_t>& doubtful, Timing& timing, const std::function<bool()>& stopping)
{
    const int threads = parallel::HardwareThreads(kSearchThreadsCap);
    const VerifyOptions verify = MakeVerifyOptions(options, threads);
    // The pairs in doubt, each with the run's focal length for its size and
    // its settled first turn.
    std::vector<size_t> looked;
    std::vector<TurnedPair> again;
    for (size_t k : doubtful) {
        const PairResult& r = results[k];
        const Features& fa = features[static_cast<size_t>(r.i0)];
        const Features& fb = features[static_cast<size_t>(r.i1)];
        if (!fa.ok || !fb.ok || fa.matchedWidth != fb.matchedWidth || fa.matchedHeight != fb.matchedHeight) continue;
        const double runFocal = RunFocal(results, features, fa.matchedWidth, fa.matchedHeight);
        if (!InDoubt(r.first, runFocal)) continue;
        const double guess = 0.5 * std::max(fa.matchedWidth, fa.matchedHeight) /
                             std::tan(kGuessedFieldOfView * std::numbers::pi / 360.0);
        looked.push_back(k);
        again.push_back({&fa, &fb, runFocal > 0 ? runFocal : guess, runFocal, r.settled, !r.spread && runFocal > 0});
    }
    if (again.empty() || stopping()) return;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::string> logs;
    const std::vector<TurnedMatch> found =
        MatchTurnedViews(again, verify, options.nerrow, static_cast<size_t>(options.memoryMb) << 20, stopping, logs);
    timing.secondUs += Micros(start);
    for (size_t i = 0; i < looked.size(); ++i) {
        PairResult& r = results[looked[i]];
        const bool stands = found[i].verdict.outcome == PairVerdict::Outcome::Kept;
        if (verify.verbose)
            std::fprintf(stderr, "%s pair %d-%d searched again (run focal %.1f px):%s\n  %s\n", kProgram, r.i0, r.i1,
                         again[i].runFocal, logs[i].c_str(),
                         stands ? "taken" : r.settled.kept ? "the first search stands" : "no turn stands");
        if (stands) r.pairs = HandBack(r.i0, r.i1, found[i].verdict, found[i].a, found[i].b, options, verify.verbose);
    }
}

// Every turn the run hands back keeps to the run's focal length. A turn of
// few matches that strays from it weighs as the turn at the run's focal
// length where the photographs agree on it and its matches hold there (a
// narrow strip tells the focal length poorly), and as none otherwise; one
// that the photographs dispute weighs as none at any focal length
// (second_look.h): a look-alike of a pair poor in features places no
// photograph by its wrong turn, the pair has no points unless a second
// look's turn stands. Before the second look, which
// weighs a pair's new turn against the settled one; pairs of photographs of
// different sizes share no focal length in pixels and keep theirs.
void SettleFirstTurns(const std::vector<Features>& features, std::vector<PairResult>& results)
{
    for (PairResult& r : results) {
        const Features& fa = features[static_cast<size_t>(r.i0)];
        const Features& fb = features[static_cast<size_t>(r.i1)];
        if (!r.first.kept || r.first.matches >= kSureMatches || fa.matchedWidth != fb.matchedWidth ||
            fa.matchedHeight != fb.matchedHeight)
            continue;
        const double runFocal = RunFocal(results, features, fa.matchedWidth, fa.matchedHeight);
        if (FirstTurnPlaces(r.first, runFocal)) continue;
        RotationModel model = r.model;
        const bool holds = runFocal > 0 && HoldsAtFocal(r.matched, runFocal, r.tolerance, model);
        r.settled = SettledFirstTurn(r.first, runFocal, holds);
        if (std::getenv("FENDRAKE_MATCHER_PAIRS"))
            std::fprintf(stderr, "%s pair %d-%d: its turn of %zu matches at %.1f px, agreement %.2f, explaining "
                         "%.0f %% of the keys in its overlap, %s at the run's %.1f px: %s\n", kProgram, r.i0, r.i1,
                         r.first.matches, r.first.focal, r.first.agreement, 100 * r.first.explained,
                         holds ? "holds" : "does not hold", runFocal, r.settled.kept ? "kept there" : "no points");
        if (!r.settled.kept) r.pairs.clear();
    }
}

std::vector<std::pair<int, int>> PairsToSearch(const MatcherOptions& options)
{
    const int n = static_cast<int>(options.files.size());
    std::vector<std::pair<int, int>> pairs;
    if (!options.nerrow) {
        for (int i = 0; i + 1 < n; ++i) pairs.emplace_back(i, i + 1);
        if (options.closed && n > 2) pairs.emplace_back(n - 1, 0);
    } else {
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j) pairs.emplace_back(i, j);
    }
    return pairs;
}

bool WriteTextFile(const MatcherOptions& options, const std::vector<Features>& features,
                   const std::vector<PairResult>& results)
{
    SafeSave save(options.output);
    if (!save.Begin()) return false;
    FILE* out = save.Stream();
    std::fprintf(out, "# %s control points\n", kProgram);
    for (size_t i = 0; i < options.files.size(); ++i)
        std::fprintf(out, "#-imgfile %d %d \"%s\"\n", features[i].width, features[i].height, options.files[i].c_str());
    for (const PairResult& r : results)
        for (const ShmMarkerPair& p : r.pairs)
            std::fprintf(out, "c n%d N%d x%f y%f X%f Y%f\n", r.i0, r.i1, p.x0, p.y0, p.x1, p.y1);
    return save.Commit();
}

// Whether a failure is memory running out: std::bad_alloc, or OpenCV's own
// exception for an allocation that failed.
bool OutOfMemory(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const cv::Exception& e) {
        return e.code == cv::Error::StsNoMem;
    } catch (...) {
        return false;
    }
}

// What a failure says of itself, for the cases that are not memory.
void Describe(const std::exception_ptr& failure, char* out, size_t size)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::snprintf(out, size, "%s", e.what());
    } catch (...) {
        std::snprintf(out, size, "an unknown error");
    }
}

// The run's last word when it failed: on the channel, where the application
// shows it, or on standard error. Built in fixed buffers: memory may have
// run out.
void ReportFailure(ShmClient& channel, bool useChannel, const std::exception_ptr& failure, const char* doing)
{
    char why[160];
    if (OutOfMemory(failure)) std::snprintf(why, sizeof why, "not enough memory");
    else Describe(failure, why, sizeof why);
    char text[shm::kTextSlotSize];
    std::snprintf(text, sizeof text, "ERROR %s%s%s", why, *doing ? " while " : "", doing);
    if (useChannel) channel.postText(text);
    std::fprintf(stderr, "%s: %s\n", kProgram, text);
}

// What the failed task was doing, for the report: "looking for features in
// FILE", "matching FILE and FILE"; empty for the run as a whole.
void DoingText(const WorkQueue::Task& task, const std::vector<std::pair<int, int>>& pairs,
               const MatcherOptions& options, char* out, size_t size)
{
    if (task.kind == WorkQueue::Kind::kSearch) {
        std::snprintf(out, size, "looking for features in %s", options.files[static_cast<size_t>(task.index)].c_str());
    } else if (task.kind == WorkQueue::Kind::kMatch) {
        const auto [i0, i1] = pairs[static_cast<size_t>(task.index)];
        std::snprintf(out, size, "matching %s and %s", options.files[static_cast<size_t>(i0)].c_str(),
                      options.files[static_cast<size_t>(i1)].c_str());
    } else if (size > 0) {
        out[0] = '\0';
    }
}

constexpr int kExitFailed = 5;

// The searches and matches, then the results: the program's exit code.
int Run(const MatcherOptions& options, ShmClient& channel, bool useChannel)
{
    const auto cancelled = [&] { return useChannel && channel.cancelRequested(); };
    Timing timing;
    const auto started = std::chrono::steady_clock::now();
    const int n = static_cast<int>(options.files.size());
    std::vector<Features> features(static_cast<size_t>(n));
    MemoryBudget budget(static_cast<size_t>(options.memoryMb) << 20, SearchesAtOnce());
    const std::vector<std::pair<int, int>> pairs = PairsToSearch(options);
    std::vector<PairResult> results(pairs.size());
    std::mutex channelLock;
    // Images that cannot be read are reported in file order as the searches
    // finish.
    WorkQueue queue(n, pairs, [&](int k) {
        if (features[static_cast<size_t>(k)].ok || !useChannel) return;
        const std::string text = "ERROR cannot read image " + options.files[static_cast<size_t>(k)];
        std::lock_guard<std::mutex> lock(channelLock);
        channel.postText(text.c_str());
    });
    const auto stopping = [&] { return queue.Stopped(); };
    // Pairs still to match per image: an image's pixels (its look and its
    // grey copy) are given back once its last pair is matched, so that a
    // long series holds the pixels of the images in hand, not of all; those
    // of a pair that may be searched again stay to the end.
    std::vector<std::atomic<int>> pairsLeft(static_cast<size_t>(n));
    for (const auto& [i0, i1] : pairs) {
        ++pairsLeft[static_cast<size_t>(i0)];
        ++pairsLeft[static_cast<size_t>(i1)];
    }
    const auto matched = [&](int image) {
        if (--pairsLeft[static_cast<size_t>(image)] > 0) return;
        Features& f = features[static_cast<size_t>(image)];
        f.look.release();
        f.grey.release();
    };
    const bool timed = std::getenv("FENDRAKE_MATCHER_TIMING") != nullptr;
    std::vector<std::pair<double, double>> spans(static_cast<size_t>(n) + pairs.size());
    const auto run = [&](const WorkQueue::Task& task) {
        if (cancelled()) {
            queue.Stop();
            return;
        }
        const size_t k = static_cast<size_t>(task.index);
        if (task.kind == WorkQueue::Kind::kSearch) {
            features[k] = Detect(options.files[k], static_cast<int>(k), options, timing, budget, stopping);
            return;
        }
        const auto [i0, i1] = pairs[k];
        if (useChannel) {
            char text[64];
            std::snprintf(text, sizeof text, "Matching images %d & %d", i0, i1);
            std::lock_guard<std::mutex> lock(channelLock);
            // The application reads texts once a second and a pair takes
            // far less: a text that finds the ring full is left out (the
            // next pair's stands for it) rather than holding up the
            // matching until the next read.
            channel.tryPostText(text);
        }
        // While searches run, the cores are theirs and each match keeps to
        // its thread; the last matches, with nothing else left to do, share
        // theirs out.
        const int matchThreads = queue.AllSearched() ? parallel::HardwareThreads(kSearchThreadsCap) : 1;
        results[k] = MatchPair(i0, i1, features[static_cast<size_t>(i0)], features[static_cast<size_t>(i1)], options,
                               matchThreads, timing);
        // A pair that may be searched again keeps its images' pixels until then.
        if (MayLookAgain(options, results[k])) return;
        matched(i0);
        matched(i1);
    };
    const int threads = parallel::HardwareThreads(n + static_cast<int>(pairs.size()));
    try {
        // With FENDRAKE_MATCHER_TIMING, when each task began and ended (ms
        // from the run's start): searches first, then pairs.
        const auto timedRun = [&](const WorkQueue::Task& task) {
            const double begun = Micros(started) / 1000.0;
            run(task);
            const size_t slot = static_cast<size_t>(task.index) +
                                (task.kind == WorkQueue::Kind::kMatch ? static_cast<size_t>(n) : 0);
            spans[slot] = {begun, Micros(started) / 1000.0};
        };
        parallel::ForEach(threads, threads, [&](int) {
            if (timed) queue.Serve(timedRun);
            else queue.Serve(run);
        });
    } catch (...) {
        // Every thread has stopped: the queue ended for all of them.
        char doing[shm::kTextSlotSize];
        DoingText(queue.Failed(), pairs, options, doing, sizeof doing);
        ReportFailure(channel, useChannel, std::current_exception(), doing);
        return kExitFailed;
    }
    if (cancelled()) return 1;
    std::vector<size_t> doubtful;
    for (size_t k = 0; k < results.size(); ++k)
        if (MayLookAgain(options, results[k])) doubtful.push_back(k);
    try {
        SettleFirstTurns(features, results);
        SecondLook(options, features, results, doubtful, timing, cancelled);
    } catch (...) {
        ReportFailure(channel, useChannel, std::current_exception(), "matching again");
        return kExitFailed;
    }
    if (cancelled()) return 1;

    if (timed) {
        std::fprintf(stderr, "%s timing (thread-summed ms): load %.1f detect %.1f match %.1f again %.1f; wall %.1f\n",
                     kProgram, timing.loadUs / 1000.0, timing.detectUs / 1000.0, timing.matchUs / 1000.0,
                     timing.secondUs / 1000.0, Micros(started) / 1000.0);
        const size_t searches = static_cast<size_t>(n);
        for (size_t k = 0; k < spans.size(); ++k)
            std::fprintf(stderr, "%s %s %zu: %.1f -> %.1f ms\n", kProgram, k < searches ? "search" : "pair",
                         k < searches ? k : k - searches, spans[k].first, spans[k].second);
    }

    if (!useChannel) return WriteTextFile(options, features, results) ? 0 : 4;
    for (const PairResult& r : results) {
        if (cancelled()) return 1;
        channel.writeBlock(r.i0, r.i1, r.pairs);
    }
    channel.setFinished();
    return 0;
}

// Threads inside one search: a search waiting for memory leaves cores idle
// while few searches fit the budget at once, and SIFT's own loops fill them
// (the features are the same). Each thread's stack counts against an
// address-space limit, so a limited process keeps to its searches' threads.
int SearchThreads()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur != RLIM_INFINITY) return 1;
    return parallel::HardwareThreads(kSearchThreadsCap);
}

}  // namespace

int main(int argc, char** argv)
{
    // SIFT's scale spaces are large arrays, each written once per search: in
    // the kernel's small pages a search spends as long faulting them in as it
    // computes (960 x 720 photographs).
    hugepages::RestartWithHugePages(argv);
    MatcherOptions options;
    const std::string error = ParseMatcherOptions(argc, argv, kNerrow, options);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", kProgram, error.c_str());
        return 2;
    }
    for (const std::string& u : options.unknown) std::fprintf(stderr, "%s: ignored option %s\n", kProgram, u.c_str());
    cv::setNumThreads(SearchThreads());
    // One heap for all threads: with one per thread, every thread's heap kept
    // the scale space its last search freed (the 25 Durlach photographs:
    // 594 MB peak, 8.0 s) and faulted in fresh pages for the next one; shared,
    // the freed blocks are reused (316 MB, 6.4 s on the same machine).
    mallopt(M_ARENA_MAX, 1);
    // And kept: a search's scale space (arrays of about 11 MB at 960 x 720)
    // comes from the heap, not from mappings of its own, and what a search
    // frees stays with the program, so the next search reuses pages already
    // in place instead of the kernel clearing fresh ones (the ring's eight
    // 960 x 720 views: a third of the page faults, 0.6 s instead of 0.7-0.9).
    // Arrays past 32 MB, the most glibc takes from the heap, still get
    // mappings of their own.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, -1);

    ShmClient channel;
    const bool useChannel = !options.shmName.empty();
    if (useChannel && channel.open(options.shmName.c_str(), options.shmSize) != 0) {
        std::fprintf(stderr, "%s: cannot open the channel %s\n", kProgram, options.shmName.c_str());
        return 3;
    }
    // A failure outside the searches and matches (the run's own memory)
    // ends the program the same way: with its text, never by abort.
    int code = kExitFailed;
    try {
        code = Run(options, channel, useChannel);
    } catch (...) {
        ReportFailure(channel, useChannel, std::current_exception(), "");
    }
    // Everything is handed over: the application waits for the program to
    // end, and freeing hundreds of megabytes piece by piece only delays it.
    std::fflush(nullptr);
    std::_Exit(code);
}
