/*
 * Drives a real ChatSession against a local server while the test thread plays the part of the
 * event loop. SetUp wires the session to a FakeView, a RecordingTranscript and a ManualTimer; the
 * session calls into them and the tests read their public fields afterwards. A test queues replies
 * on m_standin, calls Send, then moves the turn forward with Pump or WaitIdle, which also hand the
 * session its due flushes. The view and the transcript can share one m_order vector, which puts
 * saves and transcript lines into one sequence.
 */
#pragma once

// The headless chat session's test fixture: a session on the stand-in
// server with a recording transcript, a view of plain values and a flush
// timer that fires from the test's own loop, in a temporary home. Each test
// executable includes it once.

#include <gtest/gtest.h>

#include <wx/app.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "agent/agent_loop.h"
#include "app/app_state.h"
#include "app/window_registry.h"
#include "app/conversation_folders.h"
#include "conversation/chat_history.h"
#include "conversation/context_budget.h"
#include "conversation/pending_attachments.h"
#include "models/model_ids.h"
#include "platform/fs.h"
#include "session/chat_error_text.h"
#include "session/chat_session.h"
#include "session/chat_session_view.h"
#include "session/chat_transcript.h"
#include "session/session_timer.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_block.h"
#include "tools/core/tool_registry.h"
#include "tools/web/reminder_store.h"
#include "transport/chat_request_client.h"

namespace session_test {

using namespace cvtest;
using Clock = std::chrono::steady_clock;

// The registry holds what the application's wiring registers.
[[maybe_unused]] const bool kToolsRegistered = [] {
    // Runs during static initialization, ahead of the test bodies. The constant has internal
    // linkage, so a second source file including this header in the same executable would run the
    // installation again.
    InstallToolCatalog();
    return true;
}();

// Fired by the test's loop once due.
class ManualTimer : public SessionTimer {
public:
    // Nothing fires by itself: this notes a deadline for TakeDue to check. A second start before
    // the first is due replaces the deadline, so one expiry results, not two.
    void StartOnce(int ms) override {
        m_due = Clock::now() + std::chrono::milliseconds(ms);
        m_running = true;
        ++m_starts;
    }
    void Stop() override { m_running = false; }
    bool IsRunning() const override { return m_running; }
    // Claims the expiry once. After StartOnce(50) it returns false at 49 ms, true on the first
    // call from 50 ms on, then false until the next start. The flag is cleared before the caller
    // runs the flush, so a StartOnce made inside the flush stays in force.
    bool TakeDue() {
        if (!m_running || Clock::now() < m_due) return false;
        m_running = false;
        return true;
    }
    // As when the toolkit's timer fires: no longer running.
    void Expire() { m_running = false; }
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
    // Kept out of m_lines, where the number of lines would otherwise depend on how the text was
    // cut up. m_deltas counts the calls, which lets a test tell one flush from two.
    void AppendStreamDelta(const std::string& delta) override {
        m_streamed += delta;
        ++m_deltas;
    }
    void FinishStreamingBlock() override { Log("finish"); }
    void DiscardStreamingBlock() override { Log("discard"); }
    void AppendToolBlock(const ToolBlock& block, bool) override { Log("tool " + block.title); }
    void RemoveApprovalCard() override { ++m_cardRemovals; }
    void ResolveApprovalCard(const std::string& outcome) override {
        // Raises the same counter as RemoveApprovalCard, so m_cardRemovals shows that a card went,
        // whichever way the session took it down.
        ++m_cardRemovals;
        Log("answered " + outcome);
    }
    void ClearArtifactContext() override {}
    void SetInteractive(bool interactive) override { m_interactive = interactive; }

    // Compares whole lines, including the prefix from the logging method: "system No approval is
    // pending." matches, the bare sentence does not. It tells neither order nor count.
    bool Has(const std::string& line) const {
        for (const std::string& l : m_lines)
            if (l == line) return true;
        return false;
    }
    std::vector<std::string> m_lines;
    // Grows across turns: neither a new streaming block nor a discarded one clears it.
    std::string m_streamed;
    int m_deltas = 0;
    int m_cardRemovals = 0;
    bool m_interactive = true;

    std::vector<std::string>* m_order = nullptr;

private:
    void Log(const std::string& line) {
        m_lines.push_back(line);
        if (m_order) m_order->push_back(line);
    }
};

// Plain values, and a count of every call the session makes into it. The
// budget comes from the product's rule over the selected model and the
// application's setting; the prompts are the session's own.
class FakeView : public ChatSessionView {
public:
    void ShowBusy(bool busy) override {
        Count("ShowBusy");
        m_shownBusy = busy;
    }
    void ShowApprovalPending(bool pending) override {
        Count(pending ? "ShowApprovalPending(true)" : "ShowApprovalPending(false)");
        ++(pending ? m_approvals : m_approvalLeaves);
    }
    void ClearComposer() override {
        Count("ClearComposer");
        ++m_composerClears;
    }
    void SaveConversation() override {
        Count("SaveConversation");
        ++m_saves;
        Note("save");
        // Runs inside the session's call, so a hook sees the history and the transcript as they
        // are at the moment of the save.
        if (m_onSave) m_onSave();
    }
    // What the file would hold: the role and content of each message.
    bool SaveConversationDurably() override {
        Count("SaveConversationDurably");
        ++m_durableSaves;
        // Copied out as text because the history goes on changing after the save. A user message
        // "hi" followed by a reply "yes" gives "user:hi", a newline, "assistant:yes" and a
        // newline.
        std::string held;
        for (const Poco::JSON::Object::Ptr& message : m_session->History()->GetMessages())
            held += message->optValue<std::string>("role", "") + ":" +
                    message->optValue<std::string>("content", "") + "\n";
        m_durableContents.push_back(held);
        Note("durable save");
        if (m_onDurableSave) m_onDurableSave();
        return true;
    }
    void UpdateThinkingPill() override { Count("UpdateThinkingPill"); }
    void UpdateContextMeter() override {
        Count("UpdateContextMeter");
        ++m_meterUpdates;
    }
    void ShowConnectionLost() override {
        Count("ShowConnectionLost");
        m_connectionLost = true;
    }
    void SkillsChanged() override {
        Count("SkillsChanged");
        if (m_onSkillsChanged) m_onSkillsChanged();
    }
    TurnInputs AskTurnInputs() override {
        Count("AskTurnInputs");
        TurnInputs inputs;
        inputs.target = m_target;
        inputs.modelId = m_target.modelId;
        inputs.agentMode = m_agentMode;
        inputs.stepCap = 10;
        inputs.toolProtocol = kToolProtocolXml;
        inputs.modelReady = m_modelReady;
        // m_selectedModel affects the budget alone; modelId and target still carry the target's
        // own id. Without an AppState the context length counts as 0.
        const std::string model = m_selectedModel.empty() ? m_target.modelId : m_selectedModel;
        inputs.contextBudgetTokens =
            ContextBudgetTokens(IsRemoteModelId(model), m_app ? m_app->Settings().contextLength : 0);
        return inputs;
    }
    void AgentLoopEnded(AgentStopReason reason) override {
        Count("AgentLoopEnded");
        m_loopEnds.push_back(reason);
    }

    // How often each call reached the view since the last reset.
    int Calls(const std::string& name) const {
        const auto found = m_calls.find(name);
        return found == m_calls.end() ? 0 : found->second;
    }
    int AllCalls() const {
        int total = 0;
        for (const auto& [name, count] : m_calls) total += count;
        return total;
    }
    std::string CallsText() const {
        std::string text;
        for (const auto& [name, count] : m_calls) text += name + "=" + std::to_string(count) + " ";
        return text;
    }
    // Clears the counts by name; m_saves, m_approvals and the other fields run on, so compare
    // those with a value taken earlier.
    void ResetCalls() { m_calls.clear(); }

    AppState* m_app = nullptr;
    ChatTarget m_target;
    std::string m_selectedModel;
    bool m_agentMode = false;
    bool m_modelReady = true;
    std::function<void()> m_onSkillsChanged;
    // Borrowed, and null until SetUp has built the session, whose constructor itself needs the
    // view. It must be set before a durable save, which reads the history through it.
    ChatSession* m_session = nullptr;
    bool m_shownBusy = false;
    bool m_connectionLost = false;
    int m_approvals = 0;
    int m_approvalLeaves = 0;
    int m_composerClears = 0;
    int m_saves = 0;
    int m_meterUpdates = 0;
    std::vector<AgentStopReason> m_loopEnds;
    int m_durableSaves = 0;
    std::vector<std::string> m_durableContents;
    std::function<void()> m_onDurableSave;
    std::function<void()> m_onSave;
    // Shared with the transcript when a test wants saves and transcript
    // calls in one order.
    std::vector<std::string>* m_order = nullptr;

private:
    void Note(const std::string& line) {
        if (m_order) m_order->push_back(line);
    }
    void Count(const std::string& name) const { ++m_calls[name]; }
    mutable std::map<std::string, int> m_calls;
};

inline std::string Content(const std::string& text) {
    return ChatChunk("{\"content\":" + JsonQuote(text) + "}");
}

// One reply streamed in pieces, `gapMs` apart, with usage at the end.
inline StandinReply Streamed(const std::vector<std::string>& pieces, int gapMs) {
    std::vector<std::string> payloads;
    for (const std::string& piece : pieces) payloads.push_back(Content(piece));
    // The closing chunk has an empty delta, so it adds no text; its 21 and 7 are the token counts
    // a test can expect in the session's figures.
    payloads.push_back(
        "{\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
        "\"usage\":{\"prompt_tokens\":21,\"completion_tokens\":7}}");
    payloads.push_back("[DONE]");
    return SseReply(payloads, gapMs);
}

inline std::string Call(const std::string& name) {
    return "<tool_call><name>" + name + "</name><args></args></tool_call>";
}

// Gives an empty string for a file that is missing or cannot be opened, so a caller has to check
// the content. Binary mode keeps line endings as stored.
inline std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class ChatSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is shared by the whole process, so reminders left by an earlier test would
        // show up in this one.
        ReminderStore::Instance().Reset();
        ASSERT_TRUE(m_standin.Start());
        m_alive = std::make_shared<bool>(true);
        auto timer = std::make_unique<ManualTimer>();
        // Taken before the move below: the session then owns the timer, and this pointer is good
        // only until TearDown resets m_session.
        m_timer = timer.get();
        SessionServices services;
        services.app = &m_app;
        services.windows = &m_windows;
        m_session = std::make_unique<ChatSession>(services, m_view, m_transcript, std::move(timer),
                                                  &m_attachments, m_alive);
        m_view.m_target.baseUrl = m_standin.BaseUrl();
        m_view.m_target.isLocal = true;
        m_view.m_target.modelId = "test-model";
        m_view.m_session = m_session.get();
        m_view.m_app = &m_app;
        m_session->CreateAgentLoop();
        // Short waits, so a broken test fails instead of hanging.
        m_session->RequestClient().m_timeouts.connectMs = 5000;
        m_session->RequestClient().m_timeouts.headMs = 10000;
    }
    void TearDown() override {
        // Destroyed first, while the server, view and transcript it works with still exist, and
        // before the reminder store is emptied.
        m_session.reset();
        ReminderStore::Instance().Reset();
    }

    // Runs queued events and the due flush until `done` or `ms` are up.
    bool Pump(int ms, const std::function<bool()>& done) {
        return cvtest::WaitUntil(
            [&] {
                // The flush comes before done(), so the condition already sees what the flush
                // wrote. A condition that stays false turns Pump into a plain wait of `ms`.
                if (m_timer->TakeDue()) m_session->OnStreamFlushTimer();
                return done();
            },
            std::chrono::milliseconds(ms));
    }
    // Asks for both because an agent turn can span several requests: the loop must be over as well
    // as the session idle. A false result means the time ran out.
    bool WaitIdle(int ms = 15000) {
        return Pump(
            ms, [this] { return m_session->Busy() == SessionBusy::Idle && !m_session->AgentTurnActive(); });
    }
    // Returns while the reply is still on its way, so queue the reply first and wait with Pump or
    // WaitIdle afterwards.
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
    WindowRegistry m_windows;
    PendingAttachments m_attachments;
    FakeView m_view;
    RecordingTranscript m_transcript;
    std::shared_ptr<bool> m_alive;
    ManualTimer* m_timer = nullptr;
    std::unique_ptr<ChatSession> m_session;
};

}  // namespace session_test
