/*
 * Fits a per-frame colour correction to sample pairs from overlaps, as a least-squares system
 * solved by conjugate gradients, and writes it into each frame's record and 256-entry table. Each
 * frame has kPerFrame unknowns: slot 0 is a gain term shared by the channels, and slot 1 + c is
 * channel c's offset. The last frame's unknowns are not solved but set to minus the others' sum.
 * DoGlobalBlending runs a plain pass, then sets per-pair limits with ComputeError from the records
 * that pass wrote, then runs a robust pass that drops samples beyond those limits.
 */
#include "adjust/globfit/global_blend.h"

#include "core/pair_align_records.h"
#include "projectgraph/framegrp/image_frame.h"

#include <algorithm>
#include <cmath>

GlobalBlend::GlobalBlend() = default;
GlobalBlend::~GlobalBlend() = default;

float GlobalBlend::ComputeError()
{
    // One limit per pair and channel, stored at 3 * pair + channel; pairs without samples keep 0.
    m_limit.assign(3 * m_samples.size(), 0.0f);
    double total = 0.0;
    long long samples = 0;
    for (size_t p = 0; p < m_samples.size(); ++p) {
        const PairSamples& pair = m_samples[p];
        const TRANSFORM_RS* ri = Record(Frame(pair.k));
        const TRANSFORM_RS* rj = Record(Frame(pair.l));
        for (int c = 0; c < 3; ++c) {
            const unsigned char* ti = ChannelTable(Frame(pair.k), c);
            const unsigned char* tj = ChannelTable(Frame(pair.l), c);
            // A frame without a record counts as gain 1 and offset 0.
            const float gi = ri ? ri->colorFirst[c] : 1.0f, oi = ri ? ri->colorSecond[c] : 0.0f;
            const float gj = rj ? rj->colorFirst[c] : 1.0f, oj = rj ? rj->colorSecond[c] : 0.0f;
            double sum = 0.0, sum2 = 0.0;
            for (int s = 0; s < pair.count; ++s) {
                const float* entry = &pair.entries[6 * static_cast<size_t>(s)];
                // Sample values are looked up through the frame's channel table before the
                // record's gain and offset apply.
                const float ci = ti[LookupIndex(entry[c])];
                const float cj = tj[LookupIndex(entry[3 + c])];
                const double r = std::fabs(ci * gi + oi - cj * gj - oj);
                sum += r;
                sum2 += r * r;
            }
            if (pair.count > 0) {
                const double mean = sum / pair.count;
                // Population spread, clamped at 0 against rounding: residuals 1, 2, 3 give mean 2,
                // variance 14/3 - 4 = 0.67, sigma 0.82 and a limit of 3.63.
                const double sigma = std::sqrt(std::max(0.0, sum2 / pair.count - mean * mean));
                // Every pair its own limit: its residuals scatter by their
                // own spread, whatever the other pairs look like.
                m_limit[3 * p + c] = static_cast<float>(mean + 2.0 * sigma);
            }
            total += sum;
            samples += pair.count;
        }
    }
    // The mean residual over every sample of every channel, or 0 when there are none.
    return samples ? static_cast<float>(total / samples) : 0.0f;
}

void GlobalBlend::ComputeA(bool robust)
{
    ResetSystem(kPerFrame);
    for (size_t p = 0; p < m_samples.size(); ++p) {
        const PairSamples& pair = m_samples[p];
        const TRANSFORM_RS* ri = Record(Frame(pair.k));
        const TRANSFORM_RS* rj = Record(Frame(pair.l));
        for (int c = 0; c < 3; ++c) {
            const unsigned char* ti = ChannelTable(Frame(pair.k), c);
            const unsigned char* tj = ChannelTable(Frame(pair.l), c);
            const float gi = ri ? ri->colorFirst[c] : 1.0f, oi = ri ? ri->colorSecond[c] : 0.0f;
            const float gj = rj ? rj->colorFirst[c] : 1.0f, oj = rj ? rj->colorSecond[c] : 0.0f;
            float di[kPerFrame] = {0.0f, 0.0f, 0.0f, 0.0f};
            float dj[kPerFrame] = {0.0f, 0.0f, 0.0f, 0.0f};
            // Slot 1 + c, channel c's offset, enters with +1 for frame k and -1 for frame l.
            di[1 + c] = 1.0f;
            dj[1 + c] = -1.0f;
            for (int s = 0; s < pair.count; ++s) {
                const float* entry = &pair.entries[6 * static_cast<size_t>(s)];
                const float ci = ti[LookupIndex(entry[c])];
                const float cj = tj[LookupIndex(entry[3 + c])];
                // The robust pass judges each sample by the records the plain pass wrote and drops
                // it above its pair's limit.
                if (robust && std::fabs(ci * gi + oi - cj * gj - oj) > m_limit[3 * p + c]) continue;
                // Each solve starts from zero gains and offsets: the residual
                // is the plain difference.
                di[0] = (ci - kMid) / kMid;
                // Slot 0 enters as the sample's distance from kMid in units of kMid, negated for
                // frame l.
                dj[0] = -(cj - kMid) / kMid;
                AddResidual(pair.k, di, pair.l, dj, ci - cj);
            }
        }
    }
    FinishSystem();
    // Every frame's unknowns, the last frame's (minus the others' sums) too,
    // are held to zero as one tenth of a sample would hold them: nothing
    // against the overlaps' thousands of samples, but directions they barely
    // see (the gain and the offset of a frame of even sky trade for each
    // other) stay put instead of running off to a gain of 3 and an offset
    // of -500.
    const int n = SystemSize();
    // The j loop visits every unknown of i's kind, i itself included, so the diagonal gets kHold
    // twice. Within a kind, this adds kHold times the identity plus all-ones, the curvature of the
    // squares plus the square of their sum, which is the last frame's unknown.
    for (int i = 0; i < n; ++i) {
        m_A[static_cast<size_t>(i) * n + i] += kHold;
        for (int j = i % kPerFrame; j < n; j += kPerFrame) m_A[static_cast<size_t>(i) * n + j] += kHold;
    }
}

void GlobalBlend::WriteResults()
{
    for (int k = 0; k < Frames(); ++k) {
        ImageFrame* frame = Frame(k);
        TRANSFORM_RS* rs = Record(frame);
        unsigned char* table = RecordTable(frame);
        // Frames without a record or a table keep what they had.
        if (!rs || !table) continue;
        // Example: x0 = kMid / 10 gives a gain of 1.1.
        const float gain = 1.0f + m_solution[kPerFrame * k] / kMid;
        for (int c = 0; c < 3; ++c) {
            // The channel offset is slot 1 + c less slot 0.
            const float offset = m_solution[kPerFrame * k + 1 + c] - m_solution[kPerFrame * k];
            rs->colorFirst[c] = gain;
            rs->colorSecond[c] = offset;
            // The table interleaves channels at entry 3 * v + c, each corrected value rounded to a
            // byte.
            for (int v = 0; v < 256; ++v)
                table[3 * v + c] = static_cast<unsigned char>(RoundByte(MapValue(frame, v, c) * gain + offset));
        }
    }
}

void GlobalBlend::BlendingAllChannels(float tolerance, bool robust)
{
    ComputeA(robust);
    CG(tolerance);
    const int last = Last();
    // Sized for all frames; the solver's m_step fills every frame before the last.
    m_solution.assign(kPerFrame * static_cast<size_t>(Frames()), 0.0f);
    float sum[kPerFrame] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int k = 0; k < last; ++k) {
        for (int a = 0; a < kPerFrame; ++a) {
            m_solution[kPerFrame * k + a] = m_step[kPerFrame * k + a];
            sum[a] += m_step[kPerFrame * k + a];
        }
    }
    // Every slot then sums to zero over all frames: steps of 0.2 and -0.05 give the last frame
    // -0.15.
    for (int a = 0; a < kPerFrame; ++a) m_solution[kPerFrame * last + a] = -sum[a];
    WriteResults();
}

void GlobalBlend::DoGlobalBlending(float tolerance)
{
    // With fewer than two frames there is no pair to fit.
    if (Frames() < 2) return;
    BlendingAllChannels(tolerance, false);
    // The limits come from the records the plain pass just wrote.
    ComputeError();
    BlendingAllChannels(tolerance, true);
}
