// The homography fit against a known camera rotation, the Givens solver
// against Eigen's QR, and the filter's random source against the classic
// sequence of the 15-bit generator.
#include "app/matching/homography.h"
#include "app/matching/tests/match_fixture.h"
#include "testkit/log_lines.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using matching_test::MakeMatches;
using matching_test::MakeViews;
using matching_test::Pointers;

// H in centroid-relative coordinates: T1 H T0^-1, scaled to h33 = 1.
Eigen::Matrix3d CentredTruth(const Eigen::Matrix3d& H, const Homography& h)
{
    // T0 shifts by +mean0 and T1 by -mean1, so c acts on coordinates whose centroids are at the
    // origin, as the fitted h.H does.
    Eigen::Matrix3d T0 = Eigen::Matrix3d::Identity(), T1 = Eigen::Matrix3d::Identity();
    T0(0, 2) = h.meanX0;
    T0(1, 2) = h.meanY0;
    T1(0, 2) = -h.meanX1;
    T1(1, 2) = -h.meanY1;
    Eigen::Matrix3d c = T1 * H * T0;
    // Divided by c(2,2) to match the fit's scaling, which the test expects to leave H[8] at
    // exactly 1.
    return c / c(2, 2);
}

TEST(Homography, RecoversKnownHomographyFromExactMatches)
{
    const auto views = MakeViews(700.0, 12.0, 4.0);
    // Twenty matches with no disturbance, so the fit should be exact to rounding.
    auto fixture = MakeMatches(views, 20, 0, 0.0, 7);
    auto matches = Pointers(fixture.pairs);
    Homography h;
    // Must come before estimate: the fit works about these centroids, and CentredTruth reads them.
    h.setCentroids(matches);
    ASSERT_TRUE(h.estimate(matches));
    EXPECT_EQ(h.N, 20);
    const Eigen::Matrix3d truth = CentredTruth(views.H, h);
    EXPECT_EQ(h.H[8], 1.0);
    for (int k = 0; k < 9; ++k) {
        const double expected = truth(k / 3, k % 3);
        // The tolerance is relative for elements above 1 and absolute 1e-9 below that.
        EXPECT_NEAR(h.H[k], expected, 1e-9 * std::max(1.0, std::fabs(expected))) << "element " << k;
    }
    for (const MatchPair& m : fixture.pairs) {
        double x1, y1;
        // transfer takes uncentred coordinates and returns uncentred coordinates, so it is
        // compared with the match's own x1 and y1.
        h.transfer(m.x0, m.y0, &x1, &y1);
        EXPECT_NEAR(x1, m.x1, 1e-7);
        EXPECT_NEAR(y1, m.y1, 1e-7);
    }
    // The arrays follow the match count.
    std::vector<MatchPair*> five(matches.begin(), matches.begin() + 5);
    // A smaller set after a larger one: N drops from 20 to 5.
    ASSERT_TRUE(h.estimate(five));
    EXPECT_EQ(h.N, 5);
}

TEST(Homography, PrintWritesRowsSeparatedByTabs)
{
    Homography h;
    const double values[9] = {1.5, 0, -2, 0.25, 1, 3, 0, 0.5, 1};
    for (int k = 0; k < 9; ++k) h.H[k] = values[k];
    char buffer[256] = {};
    // POSIX memory stream; the zeroed buffer keeps the text terminated after fclose.
    FILE* f = fmemopen(buffer, sizeof buffer, "w");
    ASSERT_NE(f, nullptr);
    h.print(f);
    fclose(f);
    EXPECT_EQ(std::string(buffer), "1.5\t0\t-2\n0.25\t1\t3\n0\t0.5\t1\n");
}

TEST(Homography, RefusesTooFewAndDegenerateSamples)
{
    // Three matches, one fewer than the fit accepts, so it is refused with a log line.
    std::vector<MatchPair> three = {{0, 0, 1, 1, 0}, {5, 0, 6, 1, 0}, {0, 5, 1, 6, 0}};
    auto p3 = Pointers(three);
    Homography h;
    h.setCentroids(p3);
    testkit::CaptureLog();
    EXPECT_FALSE(h.estimate(p3));
    EXPECT_EQ(testkit::CapturedLog(), "Homography::estimate: At least 4 matches are needed for homography\n");

    // Five points on one line leave the system rank-deficient.
    std::vector<MatchPair> line;
    // Source points (10i, 20 + 10i) and targets (3i, 7i) each lie on a line, so no unique
    // homography exists.
    for (int i = 0; i < 5; ++i) line.push_back({10.0 * i, 20.0 + 10.0 * i, 3.0 * i, 7.0 * i, 0});
    auto p5 = Pointers(line);
    h.setCentroids(p5);
    testkit::CaptureLog();
    EXPECT_FALSE(h.estimate(p5));
    EXPECT_EQ(testkit::CapturedLog(), "Failed to solve the linear system\n");
}

// Rows of an m x n matrix as the solver wants them.
struct System {
    // Contiguous storage; rows[j] points at block[j * cols], the row-pointer layout the solver
    // takes.
    std::vector<double> block;
    std::vector<double*> rows;
    std::vector<double> rhs;
    System(const Eigen::MatrixXd& A, const Eigen::VectorXd& b)
        : block(static_cast<size_t>(A.size())), rows(static_cast<size_t>(A.rows())), rhs(b.data(), b.data() + b.size())
    {
        for (int j = 0; j < A.rows(); ++j) {
            rows[static_cast<size_t>(j)] = &block[static_cast<size_t>(j * A.cols())];
            for (int i = 0; i < A.cols(); ++i) rows[static_cast<size_t>(j)][i] = A(j, i);
        }
    }
};

TEST(SolveLeastSquaresGivens, MatchesEigenQrOnRandomSystems)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // m = 2N rows and 8 unknowns, as in the homography system; N = 4 gives a square 8 x 8 system.
    for (int N : {4, 5, 40}) {
        for (bool restore : {false, true}) {
            const int m = 2 * N, n = 8;
            Eigen::MatrixXd A(m, n);
            Eigen::VectorXd rhs(m);
            for (int j = 0; j < m; ++j) {
                for (int i = 0; i < n; ++i) A(j, i) = u(rng);
                rhs(j) = u(rng);
            }
            // Make some entries zero, as the homography rows have them.
            for (int j = 0; j < m; j += 2) A(j, 0) = 0.0;
            // rows x + rhs = 0  <=>  A x = -rhs.
            const Eigen::VectorXd x = A.colPivHouseholderQr().solve(-rhs);
            // Reference residual norm of the least-squares solution.
            const double residual = (A * x + rhs).norm();
            System s(A, rhs);
            // Filled with 99 so that entries the solver leaves unwritten would show up.
            std::vector<double> solution(8), work(static_cast<size_t>(m), 99.0);
            ASSERT_TRUE(SolveLeastSquaresGivens(s.rows.data(), s.rhs.data(), solution.data(), work.data(), m, n, restore));
            for (int i = 0; i < n; ++i) EXPECT_NEAR(solution[static_cast<size_t>(i)], x(i), 1e-10) << "N " << N;
            double tail = 0.0;
            // Entries n to m-1 of work; without restore their norm equals the residual norm, and
            // for N = 4 this sum is empty and the residual is about 0.
            for (int j = n; j < m; ++j) tail += work[static_cast<size_t>(j)] * work[static_cast<size_t>(j)];
            if (!restore) {
                EXPECT_NEAR(std::sqrt(tail), residual, 1e-10) << "N " << N;
            } else {
                // Restored, work is the residual vector itself, row by row.
                const Eigen::VectorXd r = A * x + rhs;
                for (int j = 0; j < m; ++j) EXPECT_NEAR(work[static_cast<size_t>(j)], r(j), 1e-10) << "row " << j;
            }
        }
    }
}

TEST(SolveLeastSquaresGivens, NegligibleDiagonalUsesTheSwapRotation)
{
    // A zero leading entry over a non-zero one takes the c = 0 branch.
    Eigen::MatrixXd A(3, 2);
    // The first row (0, 1) has a zero diagonal entry above the 2 in row two, which forces that
    // branch.
    A << 0.0, 1.0, 2.0, 1.0, 1.0, 3.0;
    Eigen::VectorXd rhs(3);
    rhs << 1.0, -2.0, 0.5;
    const Eigen::VectorXd x = A.colPivHouseholderQr().solve(-rhs);
    System s(A, rhs);
    double solution[2], work[3];
    ASSERT_TRUE(SolveLeastSquaresGivens(s.rows.data(), s.rhs.data(), solution, work, 3, 2, true));
    EXPECT_NEAR(solution[0], x(0), 1e-12);
    EXPECT_NEAR(solution[1], x(1), 1e-12);
    const Eigen::VectorXd r = A * x + rhs;
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(work[j], r(j), 1e-12);
}

TEST(SolveLeastSquaresGivens, ZeroColumnFails)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Eigen::MatrixXd A(10, 8);
    Eigen::VectorXd rhs(10);
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 8; ++i) A(j, i) = u(rng);
        rhs(j) = u(rng);
    }
    // A zero first, middle or last column makes the system rank-deficient, and every such case
    // must fail.
    for (int column : {0, 3, 7}) {
        Eigen::MatrixXd B = A;
        B.col(column).setZero();
        System s(B, rhs);
        double solution[8], work[10];
        EXPECT_FALSE(SolveLeastSquaresGivens(s.rows.data(), s.rhs.data(), solution, work, 10, 8)) << column;
    }
}

TEST(RandomIndex, GeneratorFollowsTheClassicSequence)
{
    SeedRandomIndex(1);
    // Five draws after seed 1 must match this sequence exactly.
    const int expected[] = {41, 18467, 6334, 26500, 19169};
    for (int e : expected) EXPECT_EQ(RandomDraw15(), e);
}

TEST(RandomIndex, StaysWithinTheRange)
{
    // Reference: the same generator stepped here, so that k can be tied to
    // the draw that produced it.
    SeedRandomIndex(12345);
    // Steps the same recurrence as the generator, state * 214013 + 2531011, and takes bits 16 to
    // 30, so r lies in 0 to 32767.
    uint32_t state = 12345;
    int seenTop = 0;
    for (int i = 0; i < 1000000; ++i) {
        // k cycles through 1 to 199.
        const int k = 1 + i % 199;
        state = state * 214013u + 2531011u;
        const int r = static_cast<int>((state >> 16) & 0x7FFF);
        const int index = RandomIndex(k);
        ASSERT_GE(index, 0);
        ASSERT_LE(index, k);
        // The index reaches k exactly when the draw is the maximum 32767 and stays below k
        // otherwise.
        ASSERT_EQ(index == k, r == 32767) << "draw " << r << " k " << k;
        if (index == k) ++seenTop;
    }
    EXPECT_GT(seenTop, 0);  // 10^6 draws reach 32767 about 30 times
}

TEST(RandomIndex, EachThreadHasItsOwnGenerator)
{
    SeedRandomIndex(1);
    int other = -1;
    // The thread seeds and draws twice on its own generator; its second draw must be the second
    // value of the sequence.
    std::thread t([&] {
        SeedRandomIndex(1);
        RandomDraw15();
        other = RandomDraw15();
    });
    t.join();
    // The main thread's generator is unaffected and still gives the first value.
    EXPECT_EQ(RandomDraw15(), 41);
    EXPECT_EQ(other, 18467);
}

}  // namespace
