/*
 * Checks the PowerShell tool from its helpers up to the card it returns. The first tests take the
 * command word and the hint chosen from it; the later ones send whole calls to
 * ExecutePowerShellTool through one helper and compare the refusal, with that hint appended where
 * there is one. None of the calls starts a process: each ends at the policy, at a missing executor
 * or at a busy flag set beforehand. The catalogue is installed before the tests run.
 */
#include "tools/exec/powershell_tool.h"

#include <gtest/gtest.h>

#include <memory>

#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_dispatch.h"
#include "tools/exec/command_executor.h"

namespace {

// Evaluated before main, so the order in which the tests run does not matter.
[[maybe_unused]] const bool kCatalogueInstalled = [] {
    InstallToolCatalog();
    return true;
}();

// Compared for equality, alone and as the tail of a refusal, so blanks and line breaks count.
const char kPythonHint[] =
    "\n\nHint: PowerShell cannot launch python directly. Use one of:\n"
    "  python_health         - check the python backend (version, exe path, cwd)\n"
    "  python_run_script     - run an existing .py from the conversation Scripts lane,\n"
    "                          a project Workflows lane, or the Skills lane;\n"
    "                          optional argv lines may follow the script line\n"
    "  python_create_script  - save a reviewable new .py before running it (approval-gated)\n"
    "  python_install_package - install a single PyPI package (approval-gated)";

// Calls the executor function directly, without the argument check, so a blank command gets as far
// as the policy. A null `executor` stands for a context without one.
DispatchOutcome RunPowerShell(const std::string& args, CommandExecutor* executor) {
    ToolInvocation call;
    call.name = "powershell";
    call.args = args;
    call.rawText = "<name>powershell</name><args>" + args + "</args>";
    call.valid = true;
    DispatchDeps deps;
    deps.command = executor;
    return ExecutePowerShellTool(call, ToolContext(), deps);
}

// Leading blanks are skipped and a pipe ends the word even without a blank before it. Only ASCII
// letters are lowered: the two-byte letter keeps its bytes while "CHO" becomes "cho". That literal
// is split because a C right after \x89 would be read as another hex digit.
TEST(FirstCommandWord, UpToABlankOrPipeLowered) {
    const struct {
        const char* command;
        const char* word;
    } cases[] = {
        {"Get-ChildItem|Select-Object Name", "get-childitem"},
        {"CD C:\\x", "cd"},
        {" \t\r\nPython.EXE x", "python.exe"},
        {"\xC3\x89"
         "CHO x",
         "\xC3\x89"
         "cho"},
        {" \n\t", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FirstCommandWord(c.command), c.word) << c.command;
}

// The hint depends on the first word alone, so the open quote in several of these commands does
// not matter here.
TEST(PowerShellCommandHint, ToolNamesFirstThenTheTable) {
    EXPECT_EQ(PowerShellCommandHint("python 'x"), kPythonHint);
    EXPECT_EQ(
        PowerShellCommandHint("ls 'x"),
        "\n\nHint: 'ls' is itself a tool. Call it directly with <name>ls</name> and the appropriate <args>, "
        "instead of running it through powershell.");
    // `powershell` is a registered tool too, but gets no advice to call itself.
    EXPECT_EQ(PowerShellCommandHint("powershell 'x"), "");
    // rfind with position 0 can match only at the start, so this tests a prefix. PIP3 in capitals
    // must get the pip hint.
    EXPECT_EQ(
        PowerShellCommandHint("PIP3 install x").rfind("\n\nHint: PowerShell cannot launch pip directly.", 0),
        0u);
    EXPECT_EQ(PowerShellCommandHint("findstr x").rfind("\n\nHint: Use <name>grep</name>", 0), 0u);
    EXPECT_EQ(PowerShellCommandHint("Get-ChildItem"), "");
    EXPECT_EQ(PowerShellCommandHint("   "), "");
}

TEST(ExecutePowerShellTool, RefusesMalformedCommandsWithTheirHint) {
    auto busy = std::make_shared<std::atomic<bool>>(false);
    // A null owner and an expired weak pointer are enough here, as no command gets as far as
    // running.
    CommandExecutor executor(nullptr, std::weak_ptr<bool>(), nullptr, busy);
    DispatchOutcome refused = RunPowerShell("Get-Content 'x", &executor);
    EXPECT_EQ(refused.status, DispatchStatus::Error);
    EXPECT_EQ(refused.result.error, "Command rejected by policy: unterminated single-quoted string");
    EXPECT_EQ(refused.result.chips, std::vector<std::string>{"blocked"});
    EXPECT_EQ(refused.result.icon, "\xE2\x9A\x99");
    EXPECT_EQ(refused.result.title, "PowerShell");
    EXPECT_EQ(refused.result.commandEcho, "Get-Content 'x");
    EXPECT_EQ(refused.result.detail, "powershell");
    EXPECT_FALSE(busy->load());  // nothing was started

    // The refusal comes first and the hint follows with its own blank lines.
    EXPECT_EQ(RunPowerShell("python 'x", &executor).result.error,
              std::string("Command rejected by policy: unterminated single-quoted string") + kPythonHint);
    EXPECT_EQ(RunPowerShell("powershell 'x", &executor).result.error,
              "Command rejected by policy: unterminated single-quoted string");
    EXPECT_EQ(RunPowerShell(" \n", &executor).result.error, "Command rejected by policy: empty command");
}

// Having no executor and having a busy one are both plain errors with the "error" chip, unlike the
// policy's "blocked".
TEST(ExecutePowerShellTool, WithoutOrWithABusyExecutor) {
    DispatchOutcome none = RunPowerShell("Get-ChildItem", nullptr);
    EXPECT_EQ(none.result.error, "PowerShell executor not available in this context.");
    EXPECT_EQ(none.result.chips, std::vector<std::string>{"error"});

    // Setting the flag by hand stands for a running command without starting one.
    auto busy = std::make_shared<std::atomic<bool>>(true);
    CommandExecutor executor(nullptr, std::weak_ptr<bool>(), nullptr, busy);
    DispatchOutcome second = RunPowerShell("Get-ChildItem", &executor);
    EXPECT_EQ(second.status, DispatchStatus::Error);
    EXPECT_EQ(second.result.error, "Could not start PowerShell (another command is already running).");
    EXPECT_EQ(second.result.chips, std::vector<std::string>{"error"});
}

// The refused text mixes a blank, a tab and a line feed.
TEST(ValidatePowerShellArgs, NeedsACommand) {
    std::string error;
    EXPECT_TRUE(ValidatePowerShellArgs("Get-Date", error));
    EXPECT_FALSE(ValidatePowerShellArgs(" \t\n", error));
    EXPECT_EQ(error, "powershell requires a command in args");
}

}  // namespace
