// The agent's powershell calls through the real catalogue executor and
// CommandExecutor, run by the stand-in pwsh (tests/standins/pwsh_standin),
// whose dump file tells whether a process was started at all.

#include <cstdlib>

#include <gtest/gtest.h>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "conversation/chat_history.h"
#include "platform/fs.h"
#include "tests/agent/loop_harness.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_home.h"
#include "tools/exec/command_executor.h"
#include "tools/exec/powershell_runner.h"

namespace {

constexpr int kTurnTimeoutMs = 30000;

const char kPythonHintStart[] = "\n\nHint: PowerShell cannot launch python directly.";
const char kLsHint[] =
    "\n\nHint: 'ls' is itself a tool. Call it directly with <name>ls</name> and the appropriate <args>, "
    "instead of running it through powershell.";

// One native powershell call per command, then a closing text.
std::string Scenario(const std::vector<std::string>& commands) {
    std::string turns = "{\"turns\":[";
    for (size_t i = 0; i < commands.size(); ++i) {
        turns += "{\"tool_calls\":[{\"name\":\"powershell\",\"arguments\":\"{\\\"args\\\":\\\"" +
                 commands[i] + "\\\"}\",\"id\":\"call_" + std::to_string(i + 1) + "\"}]},";
    }
    return turns + "{\"text\":\"All done.\"}]}";
}

std::vector<std::string> ToolMessageTexts(const ChatHistory& history) {
    std::vector<std::string> out;
    for (const auto& message : history.GetMessages()) {
        const std::string content = message->optValue<std::string>("content", "");
        if (content.rfind("[tool: powershell]", 0) == 0) out.push_back(content);
    }
    return out;
}

class PowerShellLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPowerShellPathSettingKey, wxString::FromUTF8(CV_PWSH_STANDIN));
        config->Flush();
        // Every start of the stand-in leaves its script here.
        ::setenv("CV_PWSH_STANDIN_DUMP", m_dump.c_str(), 1);
        m_harness = std::make_unique<cvtest::LoopHarness>(m_work.Path(), std::string());
        m_harness->UseRealCommandExecutor();
    }
    void TearDown() override {
        m_harness.reset();
        ::unsetenv("CV_PWSH_STANDIN_DUMP");
    }
    void RunTurn(const std::vector<std::string>& commands) {
        ASSERT_TRUE(m_harness->StartStandin(Scenario(commands), m_record.Path()));
        ASSERT_TRUE(m_harness->BeginTurn("run it", kToolProtocolNative));
        ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
        EXPECT_TRUE(m_harness->m_chatErrors.empty());
    }
    bool AnyApprovalAsked() const {
        for (const AgentEvent& event : m_harness->m_events)
            if (event.type == kAgentApprovalRequired) return true;
        return false;
    }

    cvtest::TempHome m_home;
    cvtest::TempDir m_work;
    cvtest::TempDir m_record;
    std::string m_dump = m_home.Sub("pwsh_dump.txt");
    std::unique_ptr<cvtest::LoopHarness> m_harness;
};

}  // namespace

TEST_F(PowerShellLoopTest, AReadOnlyCommandRunsWithoutACardAndItsOutputGoesBack) {
    RunTurn({"echo hi"});
    EXPECT_FALSE(AnyApprovalAsked());
    const std::vector<std::string> tools = ToolMessageTexts(*m_harness->m_history);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_NE(tools[0].find("\nhi\n"), std::string::npos) << tools[0];
    EXPECT_NE(tools[0].find("[status: exit 0, "), std::string::npos) << tools[0];
    // The stand-in ran, and the follow-up request carried the answer.
    EXPECT_TRUE(platform::PathExists(m_dump));
    const std::vector<std::string> bodies = m_harness->RecordedBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_NE(bodies[1].find("exit 0"), std::string::npos);
}

TEST_F(PowerShellLoopTest, MalformedCommandsAreRefusedWithTheirHintAndStartNothing) {
    struct Case {
        std::string command;
        std::string hint;  // empty: none
    };
    const std::vector<Case> cases = {
        {"Get-Content 'x", ""},
        {"python 'x", kPythonHintStart},
        {"ls 'x", kLsHint},
        {"powershell 'x", ""},
    };
    std::vector<std::string> commands;
    for (const Case& c : cases) commands.push_back(c.command);
    RunTurn(commands);

    const std::vector<std::string> tools = ToolMessageTexts(*m_harness->m_history);
    ASSERT_EQ(tools.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].command);
        const std::string refusal = "Command rejected by policy: unterminated single-quoted string";
        const size_t at = tools[i].find(refusal);
        ASSERT_NE(at, std::string::npos) << tools[i];
        const std::string after = tools[i].substr(at + refusal.size());
        if (cases[i].hint.empty())
            EXPECT_EQ(after.find("Hint:"), std::string::npos) << after;
        else
            EXPECT_EQ(after.rfind(cases[i].hint, 0), 0u) << after;
        EXPECT_NE(tools[i].find("[status: blocked]"), std::string::npos) << tools[i];
    }
    EXPECT_FALSE(platform::PathExists(m_dump));
}

TEST_F(PowerShellLoopTest, ACallWhileAnotherCommandRunsCannotStart) {
    // The user's own run holds the window's one command slot.
    ASSERT_TRUE(m_harness->m_command->Start("sleep 1.9", "", 0, ""));
    RunTurn({"echo second"});
    const std::vector<std::string> tools = ToolMessageTexts(*m_harness->m_history);
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_NE(tools[0].find("Could not start PowerShell (another command is already running)."),
              std::string::npos)
        << tools[0];
    EXPECT_NE(tools[0].find("[status: error]"), std::string::npos);
    EXPECT_TRUE(m_harness->m_executors.commandBusy->load());
}

TEST_F(PowerShellLoopTest, WithoutPowerShellNothingAsksAndTheCardsSayNotRun) {
    {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPowerShellPathSettingKey, "/opt/nowhere/pwsh");
        config->Flush();
    }
    // No pwsh on PATH either.
    cvtest::ScopedEnv path("PATH", m_record.Path());
    // One command that would need approval, one that would run at once.
    RunTurn({"New-Item -ItemType File made.txt", "echo hi"});
    EXPECT_FALSE(AnyApprovalAsked());

    const std::vector<std::string> tools = ToolMessageTexts(*m_harness->m_history);
    ASSERT_EQ(tools.size(), 2u);
    for (const std::string& tool : tools) {
        // The sentence names the setting, its value and where it lives.
        for (const std::string& said :
             {std::string("PowerShell was not found at /opt/nowhere/pwsh (the PowerShellPath "
                          "setting in ") +
                  GetConfigFilePath() + ")",
              std::string("so the command did not run"), std::string("[status: not run]")})
            EXPECT_NE(tool.find(said), std::string::npos) << said << "\n" << tool;
        EXPECT_EQ(tool.find("exit -1"), std::string::npos) << tool;
    }
    int notRunCards = 0;
    for (const AgentEvent& event : m_harness->m_events)
        if (!event.block.chips.empty() && event.block.chips.front() == "not run") ++notRunCards;
    EXPECT_EQ(notRunCards, 2);
    EXPECT_FALSE(platform::PathExists(m_dump));
    EXPECT_FALSE(platform::PathExists(m_work.Sub("made.txt")));
}

// One "Allow Always" on a harmless card trusts the chat's tools, never a
// recursive delete of the home: that call shows its own card, stronger and
// saying what it does, and nothing runs until it is answered. The
// conversation keeps both cards with their outcomes, and the model never
// sees them.
TEST_F(PowerShellLoopTest, TrustFromAHarmlessCardStillAsksBeforeARecursiveDeleteOfTheHome) {
    ASSERT_TRUE(m_harness->StartStandin(
        Scenario({"Set-Content note.txt hi", "Remove-Item -Recurse -Force ~", "Set-Content b.txt x"}),
        m_record.Path()));
    ASSERT_TRUE(m_harness->BeginTurn("run it", kToolProtocolNative));
    auto pending = [this] { return m_harness->m_loop->IsApprovalPending(); };
    ASSERT_TRUE(m_harness->RunUntil(pending, kTurnTimeoutMs));
    const ToolBlock harmless = m_harness->m_events.back().block;
    EXPECT_FALSE(harmless.destructive);
    EXPECT_EQ(harmless.notice,
              "Statement 1, stage 1: command 'Set-Content' is outside the automatic read-only allowlist.");
    ASSERT_TRUE(m_harness->m_loop->ApprovePending(true));

    ASSERT_TRUE(m_harness->RunUntil(pending, kTurnTimeoutMs));
    const ToolBlock card = m_harness->m_events.back().block;
    EXPECT_EQ(card.title, "Approval Required");
    EXPECT_TRUE(card.destructive);
    EXPECT_EQ(card.notice, "Cannot be undone: deletes your home folder recursively (" + m_home.Path() + ").");
    EXPECT_NE(card.body.find("Policy note: deletes your home folder recursively."), std::string::npos)
        << card.body;
    // Only the harmless command has run so far.
    EXPECT_EQ(cvtest::ReadFile(m_dump + ".script").find("Remove-Item"), std::string::npos);
    ASSERT_TRUE(m_harness->m_loop->DenyPending());
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_EQ(cvtest::ReadFile(m_dump + ".script").find("Remove-Item"), std::string::npos);

    // The third, harmless, call ran on the chat's trust without a card.
    int cards = 0;
    for (const AgentEvent& event : m_harness->m_events) cards += event.type == kAgentApprovalRequired;
    EXPECT_EQ(cards, 2);
    EXPECT_NE(cvtest::ReadFile(m_dump + ".script").find("Set-Content b.txt x"), std::string::npos);

    // Each answered card rides with its call's result.
    std::vector<std::string> outcomes;
    for (const auto& message : m_harness->m_history->GetMessages()) {
        Poco::JSON::Array::Ptr cardsOfCall = MessageArray(*message, kApprovalsMember);
        if (!cardsOfCall) continue;
        ASSERT_EQ(cardsOfCall->size(), 1u);
        ToolBlock answered;
        ASSERT_TRUE(AnsweredCardFromJson(*cardsOfCall->getObject(0), answered));
        EXPECT_EQ(message->getValue<std::string>("tool_call_id"),
                  "call_" + std::to_string(outcomes.size() + 1));
        outcomes.push_back(answered.chips.front());
        EXPECT_EQ(answered.destructive, outcomes.size() == 2);
        // What was asked stays in its details; the ways to answer are gone.
        EXPECT_EQ(answered.body.rfind("Approval required: powershell PowerShell\n\nReason: ", 0), 0u);
        EXPECT_EQ(answered.body.find("Approve options"), std::string::npos);
    }
    EXPECT_EQ(outcomes, (std::vector<std::string>{kApprovedForChat, kApprovalDenied}));
    for (const std::string& body : m_harness->RecordedBodies())
        EXPECT_EQ(body.find(kApprovalsMember), std::string::npos);
}
