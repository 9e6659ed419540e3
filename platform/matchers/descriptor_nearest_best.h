// The two nearest so far of one query, shared by the descriptor search's
// kernels (descriptor_nearest.cpp and its vector files).
#pragma once

#include "platform/matchers/descriptor_nearest.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace nearest {

// `limit` is the second's squared distance: a row at least that far cannot
// enter, because its float distance is no smaller and an equal one loses to
// the row seen first.
struct Best {
    int32_t limit = std::numeric_limits<int32_t>::max();
    int32_t square1 = std::numeric_limits<int32_t>::max();
    float d1 = FLT_MAX, d2 = FLT_MAX;
    int first = -1, second = -1;
};

// A row offered in index order. Distances compare as the floats they are
// reported as: two squared distances can round to one float, and then the
// row seen first stays ahead, as in a plain float search.
inline void Offer(Best& best, int32_t square, int index)
{
    const float d = std::sqrt(static_cast<float>(square));
    if (!(d < best.d2)) return;
    if (d < best.d1) {
        best.d2 = best.d1, best.second = best.first, best.limit = best.square1;
        best.d1 = d, best.first = index, best.square1 = square;
    } else {
        best.d2 = d, best.second = index, best.limit = square;
    }
}

// The rows of `b` from `j0` to `j1` (a multiple of kGroupRows from j0) against
// every row of `a`: `rows` gets each row of `a` its nearest among them, in
// the order a single pass meets them, and `columns` (every row of `b`) its
// nearest of `a`, rows of `a` offered in order. AVX-512 with VNNI only.
void RunAvx512Vnni(const DescriptorCodes& a, const DescriptorCodes& b, int j0, int j1, std::vector<Best>& rows,
                   std::vector<Best>& columns);

}  // namespace nearest
