// The user's own tool runs through the window-free session, with the real
// registered tools in a temporary home: the working folder and the call's
// context, the approval wait and its answers (approve, deny, Stop, a stale
// answer, a folder grant), and what each leaves in the conversation.

#include <algorithm>
#include <functional>

#include "app/conversation_folders.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/chat_message.h"
#include "platform/fs.h"
#include "tools/core/cmd_result.h"
#include "tools/core/tool_block.h"
#include "tools/core/wait_executor.h"
#include "tests/session/chat_session_fixture.h"

using namespace session_test;

namespace {

// Shorthand for runs started by slash command. The helpers go through m_session at each call, so
// their results belong to the conversation the session holds at that moment.
class SessionToolsTest : public ChatSessionTest {
protected:
    std::string Workspace() { return m_session->GetToolWorkingDirectory(); }
    std::string LastContent() const {
        const auto& messages = m_session->History()->GetMessages();
        return messages.empty() ? std::string() : messages.back()->optValue<std::string>("content", "");
    }
    size_t MessageCount() const { return m_session->History()->GetMessages().size(); }
    bool NothingTrusted() const {
        // Trust is kept in two places: the window registry, by the conversation's file path, and
        // the history's own flag. Approving for the chat sets both, so both must be clear.
        return !m_windows.IsConversationTrusted(m_session->History()->GetFilePath()) &&
               !m_session->History()->TrustsAllTools();
    }
    // Starts a delete of `path` that waits for its card.
    void RequestDelete(const std::string& path) {
        // Needs a chat that is not trusted and has no card up; otherwise the delete runs at once
        // or is turned away. A failed ASSERT here leaves this helper, not the test that called it.
        m_session->RunSlashToolCommand("delete", path);
        ASSERT_TRUE(m_session->ManualApprovalPending());
        ASSERT_EQ(m_session->Busy(), SessionBusy::Approval);
    }
};

TEST_F(SessionToolsTest, TheWorkingFolderAndTheCallContextFollowTheConversation) {
    const std::string workspace = Workspace();
    EXPECT_EQ(workspace, JoinPath(ConversationFolder(), "Workspace"));
    EXPECT_TRUE(platform::IsDirectory(workspace));

    struct Case {
        const char* selected;
        int contextLength;
        int expectedTokens;
    };
    // With no model selected the target's test-model counts, which is not remote: a setting of 0
    // gives 8192, and 32768 is taken as it is. The remote id gets 262144 although the setting says
    // 32768.
    const Case cases[] = {{"", 0, 8192}, {"", 32768, 32768}, {"remote:ep/big", 32768, 262144}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selected) + " " + std::to_string(c.contextLength));
        m_view.m_selectedModel = c.selected;
        m_app.SetContextLength(c.contextLength);
        const ToolContext context = m_session->BuildToolContext();
        EXPECT_EQ(context.workingDir, workspace);
        EXPECT_EQ(context.contextTokens, c.expectedTokens);
        EXPECT_EQ(context.history, m_session->History());
        EXPECT_TRUE(context.OwnerAlive());
    }

    // The chat's own folder wins over the default.
    m_session->History()->SetToolCwd(m_home.Path());
    EXPECT_EQ(m_session->BuildToolContext().workingDir, m_home.Path());

    // A run with no card happens at once and its result is stored.
    m_session->RunSlashToolCommand("pwd", "");
    // No Pump is needed: the run is complete when RunSlashToolCommand returns, so its result can
    // be checked straight away.
    EXPECT_EQ(m_view.m_approvals, 0);
    EXPECT_EQ(m_session->Busy(), SessionBusy::Idle);
    EXPECT_TRUE(m_transcript.Has("tool Pwd"));
    EXPECT_NE(LastContent().find(m_home.Path()), std::string::npos) << LastContent();
    EXPECT_GE(m_view.m_saves, 1);
}

TEST_F(SessionToolsTest, AnApprovedRunExecutesAndRecordsItsResult) {
    // Once, then for the whole chat (which trusts every later tool).
    for (const bool forChat : {false, true}) {
        // The order matters: approving for the chat leaves it trusted, and a later RequestDelete
        // would find no card to wait for.
        SCOPED_TRACE(forChat ? "for the chat" : "once");
        const std::string file = JoinPath(Workspace(), forChat ? "b.txt" : "a.txt");
        // One byte, which is what makes the recorded result read "Deleted 1 B file".
        cvtest::WriteFile(file, "x");
        const int saves = m_view.m_saves;
        RequestDelete(file);
        EXPECT_TRUE(m_transcript.Has("tool Approval Required"));
        EXPECT_TRUE(platform::PathExists(file));

        // One card at a time.
        m_session->RunSlashToolCommand("delete", file);
        EXPECT_TRUE(
            m_transcript.Has("system Approval is already pending. Use the buttons above to respond."));
        EXPECT_TRUE(m_session->ManualApprovalPending());

        // Runs the tool before it returns, so the file's absence and the stored message are
        // checked without pumping events.
        m_session->ResolveApproval(true, forChat);
        EXPECT_FALSE(m_session->ManualApprovalPending());
        EXPECT_EQ(m_session->Busy(), SessionBusy::Idle);
        EXPECT_FALSE(platform::PathExists(file));
        EXPECT_NE(LastContent().find("Deleted 1 B file: " + file), std::string::npos) << LastContent();
        EXPECT_GT(m_view.m_saves, saves);
        // Approving once must leave no trust behind; approving for the chat must set it in both
        // the history and the registry.
        EXPECT_EQ(m_session->History()->TrustsAllTools(), forChat);
        EXPECT_EQ(m_windows.IsConversationTrusted(m_session->History()->GetFilePath()), forChat);
    }
    // The trusted chat runs the next delete without a card.
    const std::string file = JoinPath(Workspace(), "c.txt");
    cvtest::WriteFile(file, "x");
    // m_approvals runs on through the test, so an unchanged count is what shows that no further
    // card came up.
    const int cards = m_view.m_approvals;
    m_session->RunSlashToolCommand("delete", file);
    EXPECT_EQ(m_view.m_approvals, cards);
    EXPECT_FALSE(platform::PathExists(file));
}

TEST_F(SessionToolsTest, ADeniedOrStoppedRunRecordsWhyAndLeavesTheFile) {
    struct Case {
        const char* name;
        std::function<void(ChatSession&)> answer;
        const char* recorded;
        const char* outcome;
    };
    // The denial also passes true for the whole chat, so the NothingTrusted check below covers a
    // refusal that carries that flag. Stop takes another way in, CancelPendingApprovals, which
    // returns true when it found a run waiting.
    const Case cases[] = {
        {"deny", [](ChatSession& s) { s.ResolveApproval(false, true); },
         "Denied by user. Tool was not executed.", kApprovalDenied},
        {"stop", [](ChatSession& s) { EXPECT_TRUE(s.CancelPendingApprovals()); },
         "Cancelled by user before approval. Tool was not executed.", kApprovalCancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = JoinPath(Workspace(), std::string(c.name) + ".txt");
        cvtest::WriteFile(file, "x");
        RequestDelete(file);
        // Baselines for this pass: the counters and the history carry over from the case before.
        const int removals = m_transcript.m_cardRemovals;
        const size_t messages = MessageCount();
        const int saves = m_view.m_saves;

        c.answer(*m_session);
        EXPECT_FALSE(m_session->ManualApprovalPending());
        EXPECT_EQ(m_session->Busy(), SessionBusy::Idle);
        EXPECT_GT(m_transcript.m_cardRemovals, removals);
        EXPECT_TRUE(platform::PathExists(file));
        // Exactly one new message, and an ASSERT because the checks that follow take back() to be
        // this result.
        ASSERT_EQ(MessageCount(), messages + 1);
        EXPECT_NE(LastContent().find(c.recorded), std::string::npos) << LastContent();
        // The answered card rides with the result, so a reopened chat shows it.
        const Poco::JSON::Array::Ptr cards =
            MessageArray(*m_session->History()->GetMessages().back(), kApprovalsMember);
        ASSERT_TRUE(cards && cards->size() == 1u);
        ToolBlock answered;
        ASSERT_TRUE(AnsweredCardFromJson(*cards->getObject(0), answered));
        EXPECT_EQ(answered.chips.front(), c.outcome);
        // The denied run shows as its own block.
        EXPECT_EQ(m_transcript.m_lines.back(), "tool Delete");
        EXPECT_GT(m_view.m_saves, saves);
        EXPECT_TRUE(NothingTrusted());
    }
}

TEST_F(SessionToolsTest, AStaleAnswerTrustsAndRunsNothing) {
    const std::string file = JoinPath(Workspace(), "kept.txt");
    cvtest::WriteFile(file, "x");
    RequestDelete(file);
    m_session->ResolveApproval(false, false);
    // Taken after the real denial, whose own message is therefore in the count; the two stale
    // answers must add none.
    const size_t messages = MessageCount();

    // The same answer again, then "approve" for the chat: nothing waits.
    m_session->ResolveApproval(false, false);
    // If the denied call were still held, this would delete the file and trust the chat, which the
    // checks below rule out.
    m_session->ResolveApproval(true, true);
    EXPECT_EQ(MessageCount(), messages);
    EXPECT_TRUE(platform::PathExists(file));
    EXPECT_TRUE(NothingTrusted());
    EXPECT_EQ(m_session->Busy(), SessionBusy::Idle);
    int stale = 0;
    for (const std::string& line : m_transcript.m_lines)
        stale += line == "system No approval is pending." ? 1 : 0;
    // One line for each stale answer; the first denial had a card to answer and adds none.
    EXPECT_EQ(stale, 2);

    // Stop finds nothing waiting.
    EXPECT_FALSE(m_session->CancelPendingApprovals());
    EXPECT_TRUE(NothingTrusted());
}

TEST_F(SessionToolsTest, AFolderGrantTrustsNoToolAndTheToolsOwnCardFollows) {
    cvtest::TempDir outside;
    // A path outside the workspace needs a grant for its folder before the tool's own approval, so
    // this one delete asks twice.
    const std::string file = outside.Sub("far.txt");
    cvtest::WriteFile(file, "f");
    RequestDelete(file);
    EXPECT_EQ(m_view.m_approvals, 1);

    // "For the chat" on a folder card grants the folder and trusts nothing.
    m_session->ResolveApproval(true, true);
    EXPECT_TRUE(NothingTrusted());
    const std::vector<std::string>& roots = m_session->History()->GetGrantedWriteRoots();
    EXPECT_NE(std::find(roots.begin(), roots.end(), outside.Path()), roots.end());
    // The grant sends the same delete on to its own card, which raises m_approvals from 1 to 2;
    // the file stays until that card is answered.
    ASSERT_TRUE(m_session->ManualApprovalPending());
    EXPECT_EQ(m_view.m_approvals, 2);
    EXPECT_TRUE(platform::PathExists(file));

    m_session->ResolveApproval(true, false);
    EXPECT_FALSE(m_session->ManualApprovalPending());
    EXPECT_FALSE(platform::PathExists(file));
    EXPECT_NE(LastContent().find("Deleted 1 B file: " + file), std::string::npos) << LastContent();
    EXPECT_TRUE(NothingTrusted());
}

}  // namespace

// Hands the session three results through its event queue, as worker threads would, while no turn
// is active. The command becomes a stored message and a tool block; the failure becomes a system
// line.
TEST_F(SessionToolsTest, WorkerResultsOutsideATurnBecomePlainMessagesAndFailuresSystemLines) {
    const size_t before = MessageCount();
    const int saves = m_view.m_saves;
    CmdResult command;
    command.command = "Get-ChildItem";
    command.stdoutText = "a.txt\n";
    command.exitCode = 0;
    auto* result = MakeCommandEvent(EVT_COMMAND_RESULT, 0, std::string());
    result->SetClientObject(new CmdResultClientData(std::move(command)));
    // wxQueueEvent takes ownership of the event, so `result` must not be used or deleted after
    // this.
    wxQueueEvent(m_session.get(), result);
    auto* wait = MakeCommandEvent(EVT_WAIT_RESULT, 0, std::string());
    wait->SetClientObject(new WaitResultClientData(WaitResult{20, 20.0, "tests", false}));
    wxQueueEvent(m_session.get(), wait);
    auto* failure = MakeCommandEvent(EVT_WEB_FETCH_ERROR, 0, std::string());
    failure->SetString("Failed to start web fetch worker thread.");
    wxQueueEvent(m_session.get(), failure);
    // The failure was queued last and events are handled in order, so its line means the other two
    // have been dealt with.
    ASSERT_TRUE(Pump(5000, [this] {
        return m_transcript.Has("system Web fetch error: Failed to start web fetch worker thread.");
    }));

    EXPECT_TRUE(m_transcript.Has("tool PowerShell"));
    ASSERT_EQ(MessageCount(), before + 1);  // the wait and the failure write nothing
    const auto& last = m_session->History()->GetMessages().back();
    // Stored with the user role and without a tool_call_id, because no assistant message made a
    // call that it could answer.
    EXPECT_EQ(last->optValue<std::string>("role", ""), "user");
    EXPECT_FALSE(last->has("tool_call_id"));
    // rfind with position 0 is a prefix test: the message has to open with the tool's header and
    // the command line.
    EXPECT_EQ(LastContent().rfind("[tool: powershell]\n> Get-ChildItem\n", 0), 0u) << LastContent();
    EXPECT_GT(m_view.m_saves, saves);
    EXPECT_EQ(m_session->Busy(), SessionBusy::Idle);
}
