// Toolkit asserts fail the running test, from the GUI thread and from
// workers, unless a test says it expects them.

#include "tests/support/assert_capture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include <wx/debug.h>

namespace {

// Runs `raise` and keeps in `results` what the framework recorded meanwhile,
// on any thread.
void Intercept(::testing::TestPartResultArray& results, const std::function<void()>& raise) {
    ::testing::ScopedFakeTestPartResultReporter reporter(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
    // The reporter lasts until this function returns, so only failures raised during this call are
    // diverted; later ones reach the running test again.
    raise();
}

// The size check comes first because the subtraction would wrap around for a tail longer than the
// text.
bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A named function, so that a test can look for its name in the message. Both 0 and negative
// values raise the assert.
void FailingCheck(int value) {
    wxCHECK_RET(value > 0, "the value must be positive");
}

}  // namespace

TEST(AssertCapture, AnAssertFailsTheTestWithItsPlaceAndText) {
    int line = 0;
    ::testing::TestPartResultArray results;
    Intercept(results, [&] {
        // Holds the number of the following line, so the assert has to stay directly below.
        line = __LINE__ + 1;
        wxASSERT_MSG(1 + 1 == 3, "arithmetic is broken");
    });
    // Stops the test here if nothing was recorded, since entry 0 is read next.
    ASSERT_EQ(results.size(), 1);
    const ::testing::TestPartResult& failure = results.GetTestPartResult(0);
    EXPECT_TRUE(failure.nonfatally_failed());
    EXPECT_TRUE(EndsWith(failure.file_name() ? failure.file_name() : "", "assert_capture_mt_test.cpp"))
        << failure.file_name();
    EXPECT_EQ(failure.line_number(), line);
    const std::string message = failure.message();
    EXPECT_NE(message.find("1 + 1 == 3"), std::string::npos) << message;
    EXPECT_NE(message.find("arithmetic is broken"), std::string::npos) << message;
    EXPECT_NE(message.find("operator()"), std::string::npos) << message;  // the function
    // Raised on the test's own thread, so the mark that the worker test looks for must be absent.
    EXPECT_EQ(message.find("off the GUI thread"), std::string::npos) << message;
}

TEST(AssertCapture, AnAssertOnAWorkerFailsTheRunningTestToo) {
    ::testing::TestPartResultArray results;
    Intercept(results, [] {
        std::thread worker([] {
            // wxCHECK_RET returns from FailingCheck only, so the worker goes on to the second call
            // and two failures are recorded.
            FailingCheck(-1);
            FailingCheck(-2);
        });
        // Joined inside the callback, so both failures arrive while the reporter is still in
        // place.
        worker.join();
    });
    ASSERT_EQ(results.size(), 2);
    for (int i = 0; i < results.size(); ++i) {
        const std::string message = results.GetTestPartResult(i).message();
        EXPECT_NE(message.find("value > 0"), std::string::npos) << message;
        EXPECT_NE(message.find("FailingCheck"), std::string::npos) << message;
        EXPECT_NE(message.find("off the GUI thread"), std::string::npos) << message;
    }
}

TEST(AssertCapture, ExpectedAssertsAreCountedNotFailed) {
    ::testing::TestPartResultArray results;
    Intercept(results, [] {
        cvtest::ExpectAssert expected("must be positive");
        FailingCheck(0);
        std::thread worker([] { FailingCheck(-1); });
        worker.join();
        // One assert came from this thread and one from the worker. This check is intercepted as
        // well: a wrong count would add a result and break the size check below.
        EXPECT_EQ(expected.Count(), 2);
        // One it does not expect still fails.
        wxFAIL_MSG("something else");
    });
    ASSERT_EQ(results.size(), 1);
    EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("something else"), std::string::npos);
}

TEST(AssertCapture, AnExpectedAssertThatNeverComesFails) {
    // The failure comes when `expected` goes out of scope at the end of the block, and it must
    // name the text that was awaited.
    EXPECT_NONFATAL_FAILURE({ cvtest::ExpectAssert expected("never raised"); }, "never raised");
}
