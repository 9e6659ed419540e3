// Exposure balance of the merged frames by a gain per frame and an offset
// per frame and channel (v' = v (1 + u) + w_c on 0..255 samples), solved
// once on all samples and once more without each pair's outliers. The gain
// is the frame's exposure and so the same in every channel: channels free
// to take gains of their own pick up what the overlaps hold besides
// exposure (clipped highlights, a chain of small misfits) and carry it from
// frame to frame, so that a row of sky frames drifts in colour.
#pragma once

#include "adjust/globfit/photometric_base.h"

#include <vector>

class GlobalBlend : public PhotometricBase {
public:
    GlobalBlend();
    ~GlobalBlend();
    GlobalBlend(const GlobalBlend&) = default;
    GlobalBlend& operator=(const GlobalBlend&) = default;

    // The plain pass on all channels at once, then the robust pass. Every
    // merged frame's record gets, per channel, the gain 1 + u as first
    // coefficient and the offset w as second, and its table the colour
    // control's values through that line. Over the frames the gains average
    // 1 and each channel's offsets 0, so the set keeps its mean colour.
    void DoGlobalBlending(float tolerance);

protected:
    // Normal equations (only samples within their pair's and channel's limit
    // when `robust`), one CG solve, results written.
    void BlendingAllChannels(float tolerance, bool robust);
    void ComputeA(bool robust);
    // Per merged pair and channel, the mean and standard deviation of the
    // absolute residual |c_i G_i + O_i - c_j G_j - O_j| under the gains G
    // and offsets O now in the records; each limit is its mean plus two
    // standard deviations. Returns the mean over all samples and channels.
    float ComputeError();
    void WriteResults();

    // The solve's unknowns per frame: the gain as x0 = 128 u, taken about
    // mid-grey (v (1 + u) + w = v + (v - 128) / 128 x0 + x_c with
    // w = x_c - x0), so that gain and offsets do not stand in for each other
    // and the solve converges.
    static constexpr int kPerFrame = 4;
    static constexpr float kMid = 128.0f;
    static constexpr float kHold = 0.1f;  // weight holding each unknown to zero
    std::vector<float> m_solution;       // kPerFrame per merged frame
    std::vector<float> m_limit;          // per entry of m_samples, 3 channels each
};
