// Whole chat turns through the window-free session against the stand-in
// server, with no display: the session's own event queue is drained by the
// test, and its flush timer fires from the test's loop.

#include "session/chat_session.h"

#include <gtest/gtest.h>

#include <wx/app.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "agent/agent_loop.h"
#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "conversation/chat_history.h"
#include "conversation/pending_attachments.h"
#include "platform/fs.h"
#include "session/chat_error_text.h"
#include "session/chat_session_view.h"
#include "session/chat_transcript.h"
#include "session/session_timer.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"
#include "tools/core/tool_block.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_registry.h"
#include "tools/web/reminder_store.h"
#include "transport/chat_request_client.h"

using namespace cvtest;
using Clock = std::chrono::steady_clock;

namespace {

// The registry holds what the application's wiring registers.
[[maybe_unused]] const bool kToolsRegistered = [] {
    InstallToolCatalog();
    return true;
}();

// Fired by the test's loop once due.
class ManualTimer : public SessionTimer {
public:
    void StartOnce(int ms) override {
        m_due = Clock::now() + std::chrono::milliseconds(ms);
        m_running = true;
        ++m_starts;
    }
    void Stop() override { m_running = false; }
    bool IsRunning() const override { return m_running; }
    bool TakeDue() {
        if (!m_running || Clock::now() < m_due) return false;
        m_running = false;
        return true;
    }
    int m_starts = 0;

private:
    bool m_running = false;
    Clock::time_point m_due;
};

// Every call as one line, in order; the streamed text kept apart.
class RecordingTranscript : public ChatTranscript {
public:
    void AppendUserMessage(const std::string& text, const std::vector<std::string>&) override {
        Log("user " + text);
    }
    void AppendAssistantMessage(const std::string& label, const std::string& text) override {
        Log("assistant " + label + ": " + text);
    }
    void AppendSystemMessage(const std::string& text) override { Log("system " + text); }
    void InsertSystemMessage(const std::string& text) override { Log("insert " + text); }
    void BeginStreamingBlock(const std::string& label) override { Log("begin " + label); }
    void AppendStreamDelta(const std::string& delta) override {
        m_streamed += delta;
        ++m_deltas;
    }
    void FinishStreamingBlock() override { Log("finish"); }
    void DiscardStreamingBlock() override { Log("discard"); }
    void AppendToolBlock(const ToolBlock& block, bool) override { Log("tool " + block.title); }
    void RemoveApprovalCard() override {}
    void ClearArtifactContext() override {}
    void SetInteractive(bool interactive) override { m_interactive = interactive; }

    bool Has(const std::string& line) const {
        for (const std::string& l : m_lines)
            if (l == line) return true;
        return false;
    }
    std::vector<std::string> m_lines;
    std::string m_streamed;
    int m_deltas = 0;
    bool m_interactive = true;

private:
    void Log(const std::string& line) { m_lines.push_back(line); }
};

class FakeView : public ChatSessionView {
public:
    bool WindowClosing() const override { return false; }
    void ShowBusy(bool busy) override { m_shownBusy = busy; }
    void EnterApprovalPending() override { ++m_approvals; }
    void FocusComposer() override {}
    void ClearComposer() override { ++m_composerClears; }
    void SaveConversation() override { ++m_saves; }
    void UpdateThinkingPill() override {}
    void UpdateContextMeter() override { ++m_meterUpdates; }
    void ShowConnectionLost() override { m_connectionLost = true; }
    ChatTarget ResolveTarget() override { return m_target; }
    std::string ActiveModelId() override { return m_target.m_modelId; }
    bool AgentMode() const override { return m_agentMode; }
    int AgentStepCap() const override { return 10; }
    ToolProtocol CurrentToolProtocol() const override { return kToolProtocolXml; }
    int ContextBudgetTokens() const override { return 8192; }
    std::string GetToolWorkingDirectory() override { return m_workDir; }
    std::string BuildSystemPromptAddendum() override { return std::string(); }
    std::string BuildAgentSystemPrompt() override { return "AGENT SYSTEM"; }
    ToolContext BuildToolContext() override {
        ToolContext context;
        context.working_dir = m_workDir;
        context.history = m_history;
        return context;
    }
    bool SkillDraftRunning() const override { return false; }
    bool RouteSkillDraftCompletion(const std::string&, bool) override { return false; }
    bool RouteSkillDraftError(const std::string&) override { return false; }
    bool StopSkillDraft() override { return false; }
    void TraceAgentEvent(const AgentEvent& event) override { m_traced.push_back(event.type); }
    void AgentLoopEnded(int reason) override { m_loopEnds.push_back(reason); }

    ChatTarget m_target;
    bool m_agentMode = false;
    std::string m_workDir;
    ChatHistory* m_history = nullptr;
    bool m_shownBusy = false;
    bool m_connectionLost = false;
    int m_approvals = 0;
    int m_composerClears = 0;
    int m_saves = 0;
    int m_meterUpdates = 0;
    std::vector<int> m_traced;
    std::vector<int> m_loopEnds;
};

std::string Content(const std::string& text) {
    return ChatChunk("{\"content\":" + JsonQuote(text) + "}");
}

// One reply streamed in pieces, `gapMs` apart, with usage at the end.
StandinReply Streamed(const std::vector<std::string>& pieces, int gapMs) {
    std::vector<std::string> payloads;
    for (const std::string& piece : pieces) payloads.push_back(Content(piece));
    payloads.push_back(
        "{\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
        "\"usage\":{\"prompt_tokens\":21,\"completion_tokens\":7}}");
    payloads.push_back("[DONE]");
    return SseReply(payloads, gapMs);
}

std::string Call(const std::string& name) {
    return "<tool_call><name>" + name + "</name><args></args></tool_call>";
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ChatSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ReminderStore::Instance().ResetForTests();
        ASSERT_TRUE(m_standin.Start());
        m_alive = std::make_shared<bool>(true);
        auto timer = std::make_unique<ManualTimer>();
        m_timer = timer.get();
        SessionServices services;
        services.app = &m_app;
        m_session = std::make_unique<ChatSession>(services, m_view, m_transcript, std::move(timer),
                                                  &m_attachments, m_alive);
        m_view.m_target.m_baseUrl = m_standin.BaseUrl();
        m_view.m_target.m_isLocal = true;
        m_view.m_target.m_modelId = "test-model";
        m_view.m_workDir = m_home.Path();
        m_view.m_history = m_session->History();
        m_session->CreateAgentLoop();
        // Short waits, so a broken test fails instead of hanging.
        m_session->RequestClient().m_timeouts.m_connectMs = 5000;
        m_session->RequestClient().m_timeouts.m_headMs = 10000;
    }
    void TearDown() override {
        m_session.reset();
        ReminderStore::Instance().ResetForTests();
    }

    // Runs queued events and the due flush until `done` or `ms` are up.
    bool Pump(int ms, const std::function<bool()>& done) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
            if (m_timer->TakeDue()) m_session->OnStreamFlushTimer();
            if (done()) return true;
            if (Clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    bool WaitIdle(int ms = 15000) {
        return Pump(
            ms, [this] { return m_session->Busy() == SessionBusy::Idle && !m_session->AgentTurnActive(); });
    }
    void Send(const std::string& text) {
        m_session->ComposeUserMessage(text, false);
        m_session->StartChatRequest();
    }
    std::string ConversationFolder() const {
        return GetConversationFolder(m_session->History()->GetFilePath());
    }

    TempHome m_home;
    OpenAiStandin m_standin;
    AppState m_app;
    PendingAttachments m_attachments;
    FakeView m_view;
    RecordingTranscript m_transcript;
    std::shared_ptr<bool> m_alive;
    ManualTimer* m_timer = nullptr;
    std::unique_ptr<ChatSession> m_session;
};

TEST_F(ChatSessionTest, AStreamedReplyIsShownStoredAndCounted) {
    const std::vector<std::string> pieces = {"Hel", "lo ", "th", "ere", ", fri", "end."};
    m_standin.Enqueue(Streamed(pieces, 30));
    Send("hi there");
    EXPECT_EQ(m_session->Busy(), SessionBusy::Generating);
    EXPECT_TRUE(m_view.m_shownBusy);
    EXPECT_FALSE(m_transcript.m_interactive);
    ASSERT_TRUE(WaitIdle());

    EXPECT_EQ(m_transcript.m_streamed, "Hello there, friend.");
    ASSERT_GE(m_transcript.m_lines.size(), 3u);
    EXPECT_EQ(m_transcript.m_lines[0], "user hi there");
    EXPECT_EQ(m_transcript.m_lines[1], "begin test-model");
    EXPECT_EQ(m_transcript.m_lines.back(), "finish");
    EXPECT_EQ(m_view.m_composerClears, 1);
    EXPECT_FALSE(m_view.m_shownBusy);
    EXPECT_TRUE(m_transcript.m_interactive);
    EXPECT_GE(m_view.m_saves, 1);
    EXPECT_GE(m_session->StreamFlushWrites(), 1u);
    EXPECT_FALSE(m_session->RequestClient().IsBusy());

    ChatHistory* history = m_session->History();
    EXPECT_EQ(history->LastAssistantContent(), "Hello there, friend.");
    ASSERT_TRUE(m_standin.WaitForRequests(1, 2000));
    const std::string body = m_standin.Requests()[0].body;
    EXPECT_NE(body.find("hi there"), std::string::npos);
    EXPECT_NE(body.find("[Session context:"), std::string::npos);

    // The server's count reached the figures and the statistics file.
    EXPECT_EQ(m_session->Figures().promptTokens, 21);
    EXPECT_EQ(m_session->Figures().completionTokens, 7);
    EXPECT_TRUE(m_session->Figures().haveServerCount);
    EXPECT_EQ(m_session->Figures().recent.size(), 1u);
    EXPECT_GE(m_view.m_meterUpdates, 1);
    const std::string stats = ReadAll(ConversationFolder() + "/turn_stats.tsv");
    std::istringstream lines(stats);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 2u) << stats;  // header and this reply
    EXPECT_NE(rows[1].find("\t21\t"), std::string::npos) << rows[1];
    EXPECT_TRUE(platform::PathExists(ConversationFolder() + "/ctx_calibration.tsv"));

    // A reloaded session reads the row back.
    const TurnStats before = m_session->Figures().last;
    m_session->Figures() = TurnFigures();
    m_session->LoadRecentTurnStats();
    ASSERT_EQ(m_session->Figures().recent.size(), 1u);
    EXPECT_EQ(m_session->Figures().last.prompt_tokens, before.prompt_tokens);
}

TEST_F(ChatSessionTest, StopKeepsWhatArrivedAndDropsLateEvents) {
    StandinReply stalled = SseReply({Content("Partial answer")});
    stalled.finish = false;
    stalled.holdMs = -1;  // until the client goes
    m_standin.Enqueue(stalled);
    Send("tell me");
    ASSERT_TRUE(Pump(10000, [this] { return m_transcript.m_streamed == "Partial answer"; }));
    const int idBefore = m_session->RequestId();

    m_session->StopGeneration();
    EXPECT_EQ(m_session->Busy(), SessionBusy::Idle);
    EXPECT_GT(m_session->RequestId(), idBefore);
    EXPECT_FALSE(m_session->RequestClient().IsBusy());
    EXPECT_TRUE(m_transcript.Has("system Generation stopped by user"));
    EXPECT_EQ(m_session->History()->LastAssistantContent(), "Partial answer");
    EXPECT_TRUE(m_standin.WaitForClientsGone(1, 5000));

    // Whatever the cancelled worker still posts is stale.
    const size_t lines = m_transcript.m_lines.size();
    Pump(300, [] { return false; });
    EXPECT_EQ(m_transcript.m_lines.size(), lines);
    EXPECT_EQ(m_transcript.m_streamed, "Partial answer");

    // The next turn works as usual.
    m_standin.Enqueue(Streamed({"again"}, 0));
    Send("once more");
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(m_session->History()->LastAssistantContent(), "again");
}

TEST_F(ChatSessionTest, AConnectionErrorIsItsOwnLineAndLeavesNoEmptyReply) {
    OpenAiStandin gone;
    ASSERT_TRUE(gone.Start());
    m_view.m_target.m_baseUrl = gone.BaseUrl();
    gone.Stop();  // nothing listens on its port now

    Send("anyone there?");
    ASSERT_TRUE(WaitIdle());
    EXPECT_TRUE(m_view.m_connectionLost);
    EXPECT_TRUE(m_transcript.Has("discard"));
    const std::string& last = m_transcript.m_lines.back();
    ASSERT_EQ(last.rfind("system ", 0), 0u) << last;
    EXPECT_NE(last.find("llama-server"), std::string::npos) << last;
    EXPECT_TRUE(m_transcript.m_streamed.empty());
    // The user's message stays, the placeholder reply is gone.
    ChatHistory* history = m_session->History();
    ASSERT_EQ(history->GetMessages().size(), 1u);
    EXPECT_TRUE(history->LastMessageHasRole("user"));
    EXPECT_FALSE(m_session->RequestClient().IsBusy());
    EXPECT_GE(m_view.m_saves, 1);
}

TEST_F(ChatSessionTest, AnAgentTurnHidesTheInTextCallAndRunsIt) {
    m_view.m_agentMode = true;
    // The call markup arrives split over several pieces.
    const std::string call = Call("reminder_list");
    m_standin.Enqueue(
        Streamed({"Let me ", "check. ", call.substr(0, 7), call.substr(7, 20), call.substr(27)}, 20));
    m_standin.Enqueue(Streamed({"Nothing ", "is pending."}, 20));
    Send("any reminders?");
    EXPECT_TRUE(m_session->AgentTurnActive());
    ASSERT_TRUE(WaitIdle());

    EXPECT_EQ(m_transcript.m_streamed.find("<tool_call"), std::string::npos) << m_transcript.m_streamed;
    EXPECT_EQ(m_transcript.m_streamed.find("reminder_list"), std::string::npos);
    EXPECT_NE(m_transcript.m_streamed.find("Let me check."), std::string::npos);
    EXPECT_NE(m_transcript.m_streamed.find("Nothing is pending."), std::string::npos);
    EXPECT_TRUE(m_transcript.Has("tool Reminders"));

    ASSERT_TRUE(m_standin.WaitForRequests(2, 2000));
    const std::vector<StandinRequest> requests = m_standin.Requests();
    EXPECT_NE(requests[0].body.find("AGENT SYSTEM"), std::string::npos);
    EXPECT_NE(requests[1].body.find("No pending reminders."), std::string::npos);

    // The stored reply keeps the call the model made; the turn ended normally.
    bool storedCall = false;
    for (const auto& message : m_session->History()->GetMessages())
        if (message->optValue<std::string>("content", "").find("<tool_call>") != std::string::npos)
            storedCall = true;
    EXPECT_TRUE(storedCall);
    EXPECT_EQ(m_view.m_loopEnds, std::vector<int>{kAgentStopNormal});
    EXPECT_FALSE(m_view.m_traced.empty());
    EXPECT_EQ(m_view.m_traced.front(), kAgentLoopBegin);
    EXPECT_EQ(m_view.m_traced.back(), kAgentLoopEnd);
    EXPECT_EQ(m_session->History()->LastAssistantContent(), "Nothing is pending.");
}

}  // namespace
