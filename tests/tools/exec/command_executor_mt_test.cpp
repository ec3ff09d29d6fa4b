/*
 * Runs real shell commands through the executor and checks what reaches the window as events: one
 * result per run, progress lines, and no errors for refused starts. A test starts a command, waits
 * until the bound handlers have filled the vectors in Window, then settles so that a surplus event
 * would be counted too. Window and executor share three flags: busy tells whether a run is going
 * on, cancel asks it to stop, and alive says whether the window may still receive events. The
 * interpreter path has to be in the configuration before the first start.
 */
#include "tools/exec/command_executor.h"

#include <gtest/gtest.h>

#include <wx/fileconf.h>

#include <memory>
#include <vector>

#include "app/app_config.h"
#include "app/events.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tests/tools/exec/pwsh_standin_run.h"
#include "tools/core/tool_run_result.h"

namespace {

// Receives the executor's events as the window would; PowerShellPath names
// the stand-in pwsh.
struct Window {
    // Declared first, so the home is in place before the constructor body writes the
    // configuration.
    cvtest::TempHome home;
    wxEvtHandler owner;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    std::vector<CmdResult> results;
    // The value of busy at the moment each result arrived, at the same index as in results.
    std::vector<bool> busyAtResult;
    std::vector<std::string> errors;
    std::vector<std::string> progress;
    CommandExecutor::Flag cancel = std::make_shared<std::atomic<bool>>(false);
    CommandExecutor::Flag busy = std::make_shared<std::atomic<bool>>(false);
    // Built from the members above it, so it has to stay below them in the declaration order.
    CommandExecutor executor{&owner, alive, cancel, busy};

    Window() {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPowerShellPathSettingKey, wxString::FromUTF8(CV_PWSH_STANDIN));
        // Writes the setting to disk, so that a configuration object opened later can read it.
        config->Flush();
        owner.Bind(EVT_COMMAND_RESULT, [this](wxCommandEvent& event) {
            // The handler owns the payload, as the window's will.
            std::unique_ptr<wxClientData> owned(event.GetClientObject());
            event.SetClientObject(nullptr);
            auto* data = static_cast<CmdResultClientData*>(owned.get());
            busyAtResult.push_back(busy->load());
            results.push_back(data->Result());
        });
        owner.Bind(EVT_COMMAND_ERROR,
                   [this](wxCommandEvent& event) { errors.push_back(event.GetString().utf8_string()); });
        owner.Bind(EVT_COMMAND_PROGRESS,
                   [this](wxCommandEvent& event) { progress.push_back(event.GetString().utf8_string()); });
    }
    ~Window() {
        // A run still going on could post to owner, so the destructor waits for it to end and then
        // clears the flag, before any member is destroyed.
        cvtest::WaitUntil([this] { return !busy->load(); });
        ClearAliveFlag(alive);
    }
};

TEST(CommandExecutor, OneResultPerRunAfterBusyClears) {
    Window window;
    ASSERT_TRUE(window.executor.Start("echo hi; sleep 1.3; echo done", "", 0, ""));
    EXPECT_TRUE(window.busy->load());
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !window.results.empty(); }, cvtest::kLongWait));
    ASSERT_TRUE(cvtest::Settle());
    ASSERT_EQ(window.results.size(), 1u);
    // Busy was already false when the handler ran, so a window may start its next command from
    // there.
    EXPECT_FALSE(window.busyAtResult[0]);
    const CmdResult& result = window.results[0];
    EXPECT_EQ(result.command, "echo hi; sleep 1.3; echo done");
    EXPECT_EQ(result.stdoutText, "hi\ndone");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_GT(result.durationS, 1.0);
    // "hi" stood as the latest line through more than a second of slices;
    // "done" may or may not be seen before the end.
    ASSERT_FALSE(window.progress.empty());
    EXPECT_EQ(window.progress[0], "hi");
    for (const std::string& line : window.progress) EXPECT_TRUE(line == "hi" || line == "done") << line;

    const ToolRunResult card = MakeCommandRunResult(result);
    EXPECT_EQ(card.icon, "\xE2\x9A\x99");
    EXPECT_EQ(card.title, "PowerShell");
    EXPECT_EQ(card.commandEcho, result.command);
    EXPECT_EQ(card.body, "hi\ndone");
    ASSERT_EQ(card.chips.size(), 2u);
    EXPECT_EQ(card.chips[0], "exit 0");
    // The run time varies, so just the unit at the end of the second chip is checked.
    EXPECT_EQ(card.chips[1].back(), 's');
}

TEST(CommandExecutor, RefusesBlankAndSecondCommandsWithoutTouchingTheRun) {
    Window window;
    EXPECT_FALSE(window.executor.Start(" \t\r\n\v\f", "", 0, ""));
    EXPECT_FALSE(window.busy->load());

    // A stop left from an earlier run is cleared by the next start.
    window.cancel->store(true);
    ASSERT_TRUE(window.executor.Start("sleep 1; echo first", "", 0, ""));
    EXPECT_FALSE(window.cancel->load());
    window.cancel->store(false);
    // Refused because the first command is still sleeping. The refusal shows in the return value
    // alone: no error event and no second result follow.
    EXPECT_FALSE(window.executor.Start("echo second", "", 0, ""));
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !window.results.empty(); }, cvtest::kLongWait));
    ASSERT_TRUE(cvtest::Settle());
    ASSERT_EQ(window.results.size(), 1u);
    EXPECT_EQ(window.results[0].stdoutText, "first");
    EXPECT_FALSE(window.results[0].cancelled);
    EXPECT_TRUE(window.errors.empty());
}

TEST(CommandExecutor, StopThroughTheSharedFlagAndAClosedWindowGetsNothing) {
    Window window;
    ASSERT_TRUE(window.executor.Start("sleep 30.0501", "", 0, ""));
    // Set after Start, which clears the flag; a stop stored before it would be lost.
    window.cancel->store(true);
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !window.results.empty(); }, cvtest::kLongWait));
    EXPECT_TRUE(window.results[0].cancelled);
    EXPECT_EQ(window.results[0].stderrText, kCancelledByUserNote);
    EXPECT_EQ(CommandResultChips(window.results[0])[0], "cancelled");
    // The unusual duration lets this search tell the command from any other sleep. It finds
    // nothing if the stop ended the process as well as the wait.
    EXPECT_FALSE(cvtest::ProcessWithCommandLineExists("sleep 30.0501"));

    ASSERT_TRUE(window.executor.Start("echo late", "", 0, ""));
    ClearAliveFlag(window.alive);
    // A closed window gets no result to wait for, so the end of the run is read from busy. The
    // count stays at 1, the cancelled run's result.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return !window.busy->load(); }, cvtest::kLongWait));
    ASSERT_TRUE(cvtest::Settle());
    EXPECT_EQ(window.results.size(), 1u);
}

}  // namespace
