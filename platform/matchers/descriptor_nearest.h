// The brute-force descriptor search of the matcher programs: every
// descriptor's two nearest among the other image's, both ways in one pass.
// SIFT's descriptors are floats that hold whole numbers 0..255, so they are
// kept as 16-bit integers and their squared distances are exact integers;
// the distances reported (their square roots in float) and the choice among
// equal distances (the lower row wins) are those of a plain float search
// that visits the other image's rows in order.
//
// Called by the pair check (pair_verifier.cpp) once per pair, on codes packed
// once per image when its features are found.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One image's descriptors as small integers.
class DescriptorCodes {
public:
    // Packs `rows` descriptors of `width` floats, `stride` floats apart.
    // False, leaving the codes empty, when a value is not a whole number
    // 0..255 or the rows are wider than 256 (past that a float search would
    // no longer be exact, so the two would not agree).
    bool Pack(const float* data, int rows, int width, size_t stride);

    bool Empty() const { return m_rows == 0; }
    int Rows() const { return m_rows; }
    int Width() const { return m_width; }

    // The distance between row `row` and row `otherRow` of `other` (of the
    // same width).
    float Distance(int row, const DescriptorCodes& other, int otherRow) const;

    // Rows are padded with zero rows to a multiple of kRowBlock and with
    // zeros to a multiple of kLanes values, the vector kernels' steps.
    static constexpr int kRowBlock = 4;
    static constexpr int kLanes = 16;
    int PaddedRows() const { return static_cast<int>(m_norms.size()); }
    int PaddedWidth() const { return m_paddedWidth; }
    const int16_t* Row(int row) const { return m_values.data() + static_cast<size_t>(row) * static_cast<size_t>(m_paddedWidth); }
    int32_t Norm(int row) const { return m_norms[static_cast<size_t>(row)]; }  // the squared length

    // The same values as bytes, for the byte dot products of the AVX-512
    // kernel: each row less 128 (signed bytes), and the rows in groups of
    // kGroupRows interleaved four values at a time (group g, values 4q..4q+3
    // of its rows in turn: Group(g) + 4 q kGroupRows), with each row's sum.
    // Zero rows pad the groups.
    static constexpr int kGroupRows = 16;
    const int8_t* SignedRow(int row) const
    {
        return m_signed.data() + static_cast<size_t>(row) * static_cast<size_t>(m_paddedWidth);
    }
    const uint8_t* Group(int group) const
    {
        return m_grouped.data() + static_cast<size_t>(group) * kGroupRows * static_cast<size_t>(m_paddedWidth);
    }
    int32_t Sum(int row) const { return m_sums[static_cast<size_t>(row)]; }

private:
    int m_rows = 0, m_width = 0, m_paddedWidth = 0;
    std::vector<int16_t> m_values;
    std::vector<int32_t> m_norms;
    std::vector<int8_t> m_signed;
    std::vector<uint8_t> m_grouped;
    std::vector<int32_t> m_sums;
};

// Each query's nearest and second nearest of the other image; -1 where there
// is none.
struct Nearest {
    std::vector<int> first, second;
    std::vector<float> d1, d2;
};

// The search's inner loops: the fastest this processor has, or one named
// (every kernel gives the same neighbours; the tests hold them to it).
enum class NearestKernel { kFastest, kPortable, kAvx2, kAvx512Vnni };
bool KernelAvailable(NearestKernel kernel);

// `ab` for every row of `a` among the rows of `b`, `ba` the other way. Like a
// two-nearest search, a side gets no neighbours at all when the other has
// fewer than two rows. Shared out over up to `threads` threads; the result
// does not depend on their number. A kernel this processor lacks runs as
// kFastest.
void NearestBothWays(const DescriptorCodes& a, const DescriptorCodes& b, Nearest& ab, Nearest& ba, int threads = 1,
                     NearestKernel kernel = NearestKernel::kFastest);

// The dot products of kRowBlock rows of `a` (PaddedWidth() values apart) with
// `n` rows of `b` (n even): out[r * n + j]. The portable loop is the
// reference; the AVX2 one gives the same integers.
void DescriptorDots(const int16_t* a, const int16_t* b, int n, int width, int32_t* out);
void DescriptorDotsAvx2(const int16_t* a, const int16_t* b, int n, int width, int32_t* out);
