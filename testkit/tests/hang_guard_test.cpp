// The hang guard: a step that has not ended within its time, and that the
// guard knows how to end, is ended and fails its test, and the program goes
// on to its next test; a step that ends in time fails nothing.
#include "testkit/hang_guard.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>

namespace {

// A pipe whose reader waits until the writing end is closed.
struct Pipe {
    Pipe()
    {
        if (pipe(fds) != 0) fds[0] = fds[1] = -1;
    }
    ~Pipe()
    {
        CloseWriter();
        if (fds[0] >= 0) close(fds[0]);
    }
    void CloseWriter()
    {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    int fds[2];
};

}  // namespace

TEST(HangGuard, AStepItEndsFailsTheTestAndTheProgramGoesOn)
{
    Pipe silent;
    ASSERT_GE(silent.fds[0], 0);
    ssize_t read = -1;
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            testkit::HangGuard guard("a read that nothing answers", std::chrono::seconds(1),
                                     [&] { silent.CloseWriter(); });
            char byte = 0;
            read = ::read(silent.fds[0], &byte, 1);
        },
        "hang guard: a read that nothing answers did not end within 1 s");
    EXPECT_EQ(read, 0) << "the step was not ended by the guard";
}

TEST(HangGuard, AStepThatEndsInTimeFailsNothing)
{
    Pipe answered;
    ASSERT_GE(answered.fds[0], 0);
    ASSERT_EQ(write(answered.fds[1], "x", 1), 1);
    bool ended = false;
    {
        testkit::HangGuard guard("a read that is answered", std::chrono::seconds(60), [&] { ended = true; });
        char byte = 0;
        EXPECT_EQ(::read(answered.fds[0], &byte, 1), 1);
    }
    EXPECT_FALSE(ended) << "the guard ended a step that had ended";
}
