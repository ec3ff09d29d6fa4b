/*
 * Checks how processes left over after a job are looked for, given a grace period, ended and
 * reported. The check gets its process list, its pause and its way of ending processes as
 * callbacks, so a scripted list of looks stands in for the system and no real time passes. The
 * path rules that set build helpers apart from other leftovers are tested on plain strings.
 */
#include "tools/exec/job_leftovers.h"

#include <gtest/gtest.h>

namespace {

// Either slash and any letter case will do, but the version folder must be digits and dots with at
// least one digit: "14.38a" and "..." fail. The program must lie directly in a known target
// folder.
TEST(IsMsvcBuildHelperPath, OnlyTheTwoHelpersInAToolsBinFolder) {
    const std::string root = "C:\\Program Files\\Microsoft Visual Studio\\2022\\Community\\VC\\Tools\\MSVC\\";
    const struct {
        std::string path;
        bool helper;
    } cases[] = {
        {root + "14.38.33130\\bin\\Hostx64\\x64\\vctip.exe", true},
        {root + "14.38.33130\\bin\\HostX86\\arm64ec\\MSPDBSRV.EXE", true},
        {"c:/vs/vc/tools/msvc/14.1/bin/hostarm64/arm/mspdbsrv.exe", true},
        {root + "14.38a\\bin\\Hostx64\\x64\\vctip.exe", false},
        {root + "...\\bin\\Hostx64\\x64\\vctip.exe", false},
        {root + "14.38.33130\\bin\\Hostx64\\x64\\cl.exe", false},
        {root + "14.38.33130\\bin\\Hostx64\\ia64\\vctip.exe", false},
        {root + "14.38.33130\\bin\\Hostx64\\x64\\sub\\vctip.exe", false},
        {"/usr/bin/vctip.exe", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsMsvcBuildHelperPath(c.path), c.helper) << c.path;
}

struct FakeTree {
    std::vector<std::vector<LeftoverProcess>> looks;  // one list per look; the last repeats
    size_t next = 0;
    int ended = 0;
    std::vector<int> pauses;
    LeftoverCheck Check() {
        LeftoverCheck check;
        // The index stops at the last entry, so looks needs at least one list. The callbacks hold
        // this, so the tree must outlive the check.
        check.listAlive = [this] { return looks[std::min(next++, looks.size() - 1)]; };
        check.endAll = [this] { ++ended; };
        check.pause = [this](int ms) { pauses.push_back(ms); };
        check.graceMs = 30;
        return check;
    }
};

TEST(LeftoverCheck, AProcessEndingInTheGraceIsNoLeftover) {
    FakeTree tree;
    tree.looks = {{{41, "/usr/bin/sleep"}}, {{41, "/usr/bin/sleep"}}, {}};
    const LeftoverOutcome outcome = RunLeftoverCheck(tree.Check());
    EXPECT_FALSE(outcome.processesLeft);
    EXPECT_EQ(outcome.report, "");
    // With a grace of 30 ms, the first pause leaves 5 ms, yet the second is again a full 25. The
    // third look finds nothing, and endAll is still called once.
    EXPECT_EQ(tree.pauses, (std::vector<int>{25, 25}));
    EXPECT_EQ(tree.ended, 1);
}

TEST(LeftoverCheck, ReportNamesEightThenCountsTheRest) {
    FakeTree tree;
    std::vector<LeftoverProcess> nine;
    for (pid_t pid = 100; pid < 109; ++pid) nine.push_back({pid, "/usr/bin/srv"});
    nine[1].imagePath.clear();
    // The single list is returned at every look, so the grace runs out with all nine alive.
    tree.looks = {nine};
    const LeftoverOutcome outcome = RunLeftoverCheck(tree.Check());
    EXPECT_TRUE(outcome.processesLeft);
    EXPECT_FALSE(outcome.onlyBuildHelpers);
    EXPECT_EQ(outcome.report,
              "PID 100 srv (running); PID 101 (running; executable name unavailable); PID 102 srv (running); "
              "PID 103 srv (running); PID 104 srv (running); PID 105 srv (running); PID 106 srv (running); "
              "PID 107 srv (running); 1 more");
    EXPECT_EQ(tree.ended, 1);
}

TEST(LeftoverCheck, BuildHelpersOnlyWhenEveryOneIsAHelper) {
    const std::string helper = "C:\\VS\\VC\\Tools\\MSVC\\14.38.33130\\bin\\Hostx64\\x64\\mspdbsrv.exe";
    EXPECT_TRUE(OnlyBuildHelpers({{7, helper}}));
    EXPECT_FALSE(OnlyBuildHelpers({{7, helper}, {8, "/usr/bin/sleep"}}));
    // A process without a known path counts as no helper, and an empty list is not "only helpers"
    // either.
    EXPECT_FALSE(OnlyBuildHelpers({{7, helper}, {8, ""}}));
    EXPECT_FALSE(OnlyBuildHelpers({}));
}

}  // namespace
