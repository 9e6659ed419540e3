/*
 * Fits a planar homography to point matches by linear least squares, and supplies the thread-local
 * random draws used to pick indexes. The caller sets the match means with setCentroids (or takes
 * them over with CopyModel) before estimate. estimate writes two equations per match in centred
 * coordinates into buffers sized to the match count, then solves them with
 * SolveLeastSquaresGivens. The eight unknowns become H[0..7], and H[8] is fixed at 1. The solver
 * reduces the rows in place by Givens rotations and keeps each rotation's compact code below the
 * diagonal, so that DecodeRotation can undo them when residuals are wanted.
 */
#include "app/matching/homography.h"

#include "core/logger.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr double kEps = 2.220446049250313e-16;  // 2^-52

double Sign(double v)
{
    return v > 0.0 ? 1.0 : (v < 0.0 ? -1.0 : 0.0);
}

// The classic 15-bit linear congruential generator. Each thread has its own,
// so the pair worker and the user-interface thread never disturb each
// other's sequence.
thread_local uint32_t t_randomState = 1;

// Decodes the compact code that the solver leaves below the diagonal.
void DecodeRotation(double code, double* c, double* s)
{
    // Inverse of the encoding in SolveLeastSquaresGivens: 1.0 is reserved for the swap rotation (c
    // 0, s 1), a code smaller than 1 in size is s itself, and any other code is sign(s)/c.
    // Example: code -2 gives c 0.5 and s -0.866. A zero code, left where no rotation was applied,
    // gives c 1 and s 0, the identity.
    if (code == 1.0) {
        *c = 0.0;
        *s = 1.0;
    } else if (std::fabs(code) < 1.0) {
        *s = code;
        *c = std::sqrt(1.0 - code * code);
    } else {
        *c = 1.0 / std::fabs(code);
        *s = Sign(code) * std::sqrt(1.0 - *c * *c);
    }
}

}  // namespace

void SeedRandomIndex(uint32_t seed)
{
    t_randomState = seed;
}

int RandomDraw15()
{
    // Bits 16 to 30 of the new state are returned, so each draw lies in 0..32767.
    t_randomState = t_randomState * 214013u + 2531011u;
    return static_cast<int>((t_randomState >> 16) & 0x7FFFu);
}

int RandomIndex(int k)
{
    // Scales a draw to k and truncates: with k 10, a draw of 16384 gives 16384*10/32767 = 5.0002,
    // so 5.
    return static_cast<int>(RandomDraw15() * k / 32767.0);
}

// --- Homography ----------------------------------------------------------------

Homography::~Homography()
{
    if (N != 0) release();
}

// Two rows of eight unknowns per match, all in one block with rows[j] pointing at row j; the
// previous buffers are freed first, and a count of 0 or less leaves none (N 0).
void Homography::allocate(int count)
{
    release();
    if (count <= 0) return;
    const size_t m = 2 * static_cast<size_t>(count);
    m_block = new double[m * 8];
    rows = new double*[m];
    rhs = new double[m];
    work = new double[m];
    solution = new double[8];
    for (size_t j = 0; j < m; ++j) rows[j] = m_block + j * 8;
    N = count;
}

void Homography::release()
{
    delete[] m_block;
    delete[] rows;
    delete[] rhs;
    delete[] work;
    delete[] solution;
    m_block = nullptr;
    rows = nullptr;
    rhs = work = solution = nullptr;
    N = 0;
}

void Homography::setCentroids(const std::vector<MatchPair*>& matches)
{
    double sx0 = 0.0, sx1 = 0.0, sy0 = 0.0, sy1 = 0.0;
    for (const MatchPair* m : matches) {
        sx0 += m->x0;
        sx1 += m->x1;
        sy0 += m->y0;
        sy1 += m->y1;
    }
    const double n = matches.empty() ? 1.0 : static_cast<double>(matches.size());
    meanX0 = sx0 / n;
    meanX1 = sx1 / n;
    meanY0 = sy0 / n;
    meanY1 = sy1 / n;
}

// Uses the means from the last setCentroids or CopyModel. Row 2i states h3 u + h4 v + h5 = v1 (h6
// u + h7 v + 1) and row 2i+1 states h0 u + h1 v + h2 = u1 (h6 u + h7 v + 1): the map from centred
// first points to centred second points with H[8] = 1.
void Homography::addMatchRows(int i, const MatchPair& match)
{
    const double u = match.x0 - meanX0;
    const double v = match.y0 - meanY0;
    const double u1 = match.x1 - meanX1;
    const double v1 = match.y1 - meanY1;
    // The solver minimises |rows x + rhs|, so the equations are stored negated.
    double* r0 = rows[2 * i];
    r0[0] = 0.0; r0[1] = 0.0; r0[2] = 0.0;
    r0[3] = -u; r0[4] = -v; r0[5] = -1.0;
    r0[6] = u * v1; r0[7] = v * v1;
    rhs[2 * i] = v1;
    double* r1 = rows[2 * i + 1];
    r1[0] = u; r1[1] = v; r1[2] = 1.0;
    r1[3] = 0.0; r1[4] = 0.0; r1[5] = 0.0;
    r1[6] = -u * u1; r1[7] = -v * u1;
    rhs[2 * i + 1] = -u1;
}

bool Homography::estimate(const std::vector<MatchPair*>& matches)
{
    const int count = static_cast<int>(matches.size());
    if (count < 4) {
        Logger::log("Homography::estimate: At least 4 matches are needed for homography", 4);
        return false;
    }
    if (N != count) allocate(count);
    for (int i = 0; i < count; ++i) addMatchRows(i, *matches[static_cast<size_t>(i)]);
    if (!SolveLeastSquaresGivens(rows, rhs, solution, work, 2 * count, 8, false)) {
        Logger::log("Failed to solve the linear system", 4);
        return false;
    }
    for (int k = 0; k < 8; ++k) H[k] = solution[k];
    H[8] = 1.0;
    return true;
}

void Homography::print(FILE* stream) const
{
    for (int r = 0; r < 3; ++r) fprintf(stream, "%g\t%g\t%g\n", H[3 * r], H[3 * r + 1], H[3 * r + 2]);
}

void Homography::CopyModel(const Homography& other)
{
    for (int k = 0; k < 9; ++k) H[k] = other.H[k];
    meanX0 = other.meanX0;
    meanX1 = other.meanX1;
    meanY0 = other.meanY0;
    meanY1 = other.meanY1;
}

// --- solver ------------------------------------------------------------------

bool SolveLeastSquaresGivens(double** rows, double* rhs, double* solution, double* work, int m, int n, bool restore)
{
    // Needs at least as many rows as unknowns; rows and rhs are overwritten in place, so the
    // caller's equations are lost afterwards.
    if (!rows || !rhs || !solution || !work || n <= 0 || m < n) return false;
    for (int i = 0; i < n; ++i) {
        double* ri = rows[i];
        for (int j = i + 1; j < m; ++j) {
            double* rj = rows[j];
            const double aji = rj[i];
            if (aji == 0.0) continue;
            const double aii = ri[i];
            double r, c, s, code;
            // When aji is more than 2^52 times aii, the rotation is a plain swap with a sign
            // change (c 0, s 1), which is stored as code 1.0.
            if (std::fabs(aji) * kEps <= std::fabs(aii)) {
                r = Sign(aii) * std::sqrt(aii * aii + aji * aji);
                if (r == 0.0) return false;
                c = aii / r;
                s = -aji / r;
                // c is never negative here, because r takes the sign of aii. The code is s when
                // |s| < c, else sign(s)/c, which is at least 1 in size. Example: c 0.6 and s -0.8
                // give -1.6667.
                code = std::fabs(s) < c ? s : Sign(s) / c;
            } else {
                r = -aji;
                c = 0.0;
                s = 1.0;
                code = 1.0;
            }
            ri[i] = r;
            rj[i] = code;
            for (int k = i + 1; k < n; ++k) {
                const double ti = ri[k];
                const double tj = rj[k];
                ri[k] = c * ti - s * tj;
                rj[k] = s * ti + c * tj;
            }
            const double ti = rhs[i];
            const double tj = rhs[j];
            rhs[i] = c * ti - s * tj;
            rhs[j] = s * ti + c * tj;
        }
    }
    // A diagonal that rounding alone keeps away from zero is zero: such a
    // system (five points on one line) has no unique solution, and its
    // arbitrary answer would carry every point of the line.
    double largest = 0.0;
    for (int k = 0; k < n; ++k) largest = std::max(largest, std::fabs(rows[k][k]));
    // Example: with a largest diagonal of 100 and m 10, any diagonal up to about 2.2e-13 in size
    // counts as zero, and the system is refused.
    const double negligible = largest * kEps * static_cast<double>(m);
    for (int k = n - 1; k >= 0; --k) {
        const double akk = rows[k][k];
        if (akk == 0.0 || std::fabs(akk) <= negligible) return false;
        double sum = rhs[k];
        for (int j = k + 1; j < n; ++j) sum += rows[k][j] * solution[j];
        solution[k] = -sum / akk;
    }
    // Entries n..m-1 of the rotated rhs are the residual in rotated coordinates. With restore, the
    // rotations are undone in reverse order on (0, ..., 0, residual), which leaves in work the
    // residual rows x + rhs of each original equation.
    for (int j = n; j < m; ++j) work[j] = rhs[j];
    if (restore) {
        for (int j = 0; j < n; ++j) work[j] = 0.0;
        for (int i = n - 1; i >= 0; --i) {
            for (int j = m - 1; j > i; --j) {
                double c, s;
                DecodeRotation(rows[j][i], &c, &s);
                const double ti = work[i];
                const double tj = work[j];
                work[i] = c * ti + s * tj;
                work[j] = -s * ti + c * tj;
            }
        }
    }
    return true;
}
