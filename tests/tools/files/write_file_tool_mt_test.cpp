// One guarded change at a time in the whole process: a second change while
// the first is under way is refused at once and touches nothing.

#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tools/core/tool_context.h"
#include "tools/files/file_change_guard.h"
#include "tools/files/write_file_tool.h"

namespace {

TEST(WriteFileToolConcurrency, ASecondChangeWhileOneRunsIsRefusedWithoutTouchingTheDisk) {
    cvtest::TempDir dir;
    ToolContext context;
    context.workingDir = dir.Path();
    cvtest::WriteFile(dir.Sub("second.txt"), "before\n");

    std::mutex mutex;
    std::condition_variable wake;
    bool firstInside = false;
    bool secondDone = false;
    // The first writer stops inside this callback, and the wait gives up the mutex so the main
    // thread can go on. A second change that got as far as this stage would wait too, for a flag
    // that is set only after its own join, so the test would hang.
    NativeFileChangeGuard::SetCommitStageObserver([&](NativeFileChangeGuard::CommitStage stage) {
        if (stage != NativeFileChangeGuard::CommitStage::BeforeVerify) return;
        std::unique_lock<std::mutex> lock(mutex);
        firstInside = true;
        wake.notify_all();
        wake.wait(lock, [&] { return secondDone; });
    });

    FileToolResult first;
    std::thread firstThread([&] { first = RunWriteFileTool("first.txt\none", context, false, false); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a notification that comes before this wait starts. Once it returns,
        // the first change is known to be under way.
        wake.wait(lock, [&] { return firstInside; });
    }
    FileToolResult second;
    std::thread secondThread([&] { second = RunWriteFileTool("second.txt\ntwo", context, true, false); });
    // The join comes before secondDone is set, so the refusal has to arrive while the first change
    // is still held.
    secondThread.join();
    {
        std::lock_guard<std::mutex> lock(mutex);
        secondDone = true;
    }
    wake.notify_all();
    firstThread.join();
    NativeFileChangeGuard::SetCommitStageObserver(nullptr);

    EXPECT_EQ(second.chips.at(0), "blocked");
    EXPECT_EQ(second.error, kFileChangeInProgress);
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("second.txt")), "before\n");
    EXPECT_EQ(first.error, "");
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("first.txt")), "one\n");
    // The full listing shows that neither change left a staged file behind.
    EXPECT_EQ(cvtest::ListDir(dir.Path()), (std::vector<std::string>{"first.txt", "second.txt"}));
    // The lock is free again once the first change is done.
    EXPECT_EQ(RunWriteFileTool("second.txt\nthree", context, true, false).error, "");
}

TEST(WriteFileToolConcurrency, ASecondGuardOnTheSameThreadIsRefusedToo) {
    cvtest::TempDir dir;
    {
        NativeFileChangeGuard first;
        ASSERT_TRUE(first.Begin(dir.Sub("a.txt"), dir.Path(), false)) << first.Message();
        NativeFileChangeGuard nested;
        EXPECT_FALSE(nested.Begin(dir.Sub("b.txt"), dir.Path(), false));
        EXPECT_EQ(nested.Message(), kFileChangeInProgress);
    }
    // Both guards ended with the block above. The first had begun and never committed, and its end
    // alone must let a new change begin.
    NativeFileChangeGuard after;
    EXPECT_TRUE(after.Begin(dir.Sub("c.txt"), dir.Path(), false)) << after.Message();
}

}  // namespace
