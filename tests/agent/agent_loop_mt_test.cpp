// The agent loop against a recording sink and a scripted request callback:
// turn state, the cancel road, the recording road and its continuation, the
// guards and the gates. Background tools run on the real background worker,
// whose results the test's event loop hands back.

#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <wx/app.h>

#include "conversation/current_history.h"
#include "agent/agent_loop.h"
#include "app/app_state.h"
#include "app/events.h"
#include "app/glyphs.h"
#include "conversation/chat_history.h"
#include "agent/tool_call_preview.h"
#include "tests/support/temp_home.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/background_tool_executor.h"
#include "tools/core/cmd_result.h"
#include "tools/core/tool_card_look.h"
#include "tools/core/tool_registry.h"
#include "tools/core/window_tool_executors.h"
#include "tools/web/reminder_store.h"

namespace {

// The registry holds what the application's wiring registers.
[[maybe_unused]] const bool kToolsRegistered = [] {
    // Runs while globals are initialised, ahead of the test bodies, so the loop finds its tools
    // registered. Nothing reads the constant afterwards, hence the attribute.
    InstallToolCatalog();
    return true;
}();

// Keeps a copy of each event in order of arrival. Types joins the numeric kinds with commas, so
// one string comparison checks both which events came and in which order.
class RecordingSink : public AgentEventSink {
public:
    void OnAgentEvent(const AgentEvent& event) override { events.push_back(event); }
    std::string Types() const {
        std::string out;
        for (const AgentEvent& e : events) out += (out.empty() ? "" : ",") + std::to_string(e.type);
        return out;
    }
    std::vector<AgentEvent> events;
};

std::string Content(const Poco::JSON::Object::Ptr& message) {
    return message->optValue<std::string>("content", "");
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Builds one entry of a native tool call list. The arguments field is a string that itself holds
// JSON, and nothing is escaped here, so a caller must pass inner quotes with their backslashes
// already in place.
std::string NativeCall(const std::string& id, const std::string& name, const std::string& arguments = "{}") {
    return "{\"id\":\"" + id + "\",\"type\":\"function\",\"function\":{\"name\":\"" + name +
           "\",\"arguments\":\"" + arguments + "\"}}";
}

class AgentLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is one instance for the whole process, so reminders left by another test would
        // change what reminder_list answers. TearDown resets it again.
        ReminderStore::Instance().Reset();
        m_history = std::make_unique<ChatHistory>();
        m_history->AppendUserMessage("hello", std::string(), {});
        // Must exist before the loop, which is given a raw pointer to it. It works with the cancel
        // and busy flags of m_executors, the same struct the loop receives.
        m_background = std::make_unique<BackgroundToolExecutor>(
            &m_owner, m_alive, m_executors.backgroundCancel, m_executors.backgroundBusy);
        // The worker's result comes back as an event on m_owner and reaches the loop when Settle
        // pumps events. The handler uses m_loop, which is assigned further down, so no events may
        // be pumped before SetUp is through.
        m_owner.Bind(EVT_TOOL_WORKER_RESULT, [this](wxCommandEvent& event) {
            const std::unique_ptr<ToolWorkerResult> result =
                TakeAwaitedToolWorkerResult(event, *m_background);
            if (result)
                m_loop->OnBackgroundToolFinished(result->toolName, result->runId, result->outcome,
                                                 result->stopRequested);
        });
        m_loop = std::make_unique<AgentLoop>(CurrentHistory([this] { return m_history.get(); }), &m_sink,
                                             &m_app, DispatchDeps(), m_background.get(), &m_executors);
        AgentLoopCallbacks callbacks;
        // Sends nothing: it records the request and then reports m_sendWorks. A send that is made
        // to fail therefore still leaves its model, body and id in the lists.
        callbacks.sendRequest = [this](const std::string& model, const std::string& body, unsigned long id) {
            m_models.push_back(model);
            m_bodies.push_back(body);
            m_ids.push_back(id);
            return m_sendWorks;
        };
        // Built anew at each call from the fixture's fields, so a test can change the folder,
        // project root or setup callback between two steps. The granted roots are read from the
        // history, where an approved folder stays known for later calls.
        callbacks.buildToolContext = [this] {
            ToolContext context;
            context.workingDir = m_cwd.empty() ? m_work.Path() : m_cwd;
            context.projectRoot = m_projectRoot;
            context.referenceResolvers = m_resolvers;
            context.history = m_history.get();
            context.grantedWriteRoots = m_history->GetGrantedWriteRoots();
            context.connectionSetup = m_connectionSetup;
            return context;
        };
        callbacks.systemText = [] { return std::string("SYSTEM"); };
        // Counts up before it returns, so the first request of a test carries id 101.
        callbacks.nextRequestId = [this] { return ++m_nextId; };
        callbacks.toolProtocol = [this] { return m_protocol; };
        callbacks.modelName = [] { return std::string("test-model"); };
        m_loop->SetCallbacks(std::move(callbacks));
    }
    void TearDown() override {
        // Cleared while the executor that shares the flag still exists; only then is the executor
        // destroyed, ahead of the fixture's other members.
        ClearAliveFlag(m_alive);
        m_background.reset();
        ReminderStore::Instance().Reset();
    }
    // Lets a background run finish and hands its result back.
    void Settle() {
        // Pumps events on the test's own thread, since the result is delivered there. At most 2000
        // rounds of 2 ms, so roughly four seconds; after that it returns without a failure of its
        // own and leaves the caller's expectations to notice.
        for (int i = 0; i < 2000 && m_loop->IsToolRunning(); ++i) {
            wxAppConsole::GetInstance()->ProcessPendingEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // A reply as the window stores it before handing it to the loop.
    bool Reply(const std::string& text, const std::string& toolCalls = std::string()) {
        // After a request the loop leaves an empty assistant message as the place for the coming
        // reply. It is filled here; appending instead would leave an empty message in the middle
        // of the conversation.
        if (m_history->IsLastAssistantEmpty())
            m_history->SetLastAssistantContent(text);
        else
            m_history->AppendAssistantMessage(text, "test-model");
        // Taken before Settle, so it tells only whether the loop accepted the reply. It can be
        // true although the turn is over by the time this method returns, which is why tests look
        // at IsActive or the last event as well.
        const bool goesOn = m_loop->OnAssistantResponseComplete(text, toolCalls);
        Settle();
        return goesOn;
    }
    std::string Call(const std::string& name, const std::string& args) {
        return "<tool_call><name>" + name + "</name><args>" + args + "</args></tool_call>";
    }
    // The tool messages of the conversation, oldest first.
    std::vector<Poco::JSON::Object::Ptr> ToolMessages() const {
        // Selects by the marker in the text and not by role, so status cards, guard cards and
        // malformed-call answers that carry the marker are counted along with real results.
        std::vector<Poco::JSON::Object::Ptr> out;
        for (const auto& message : m_history->GetMessages())
            if (Contains(Content(message), "[tool: ")) out.push_back(message);
        return out;
    }
    // Needs at least one recorded event, because back on an empty vector is undefined.
    const AgentEvent& Last() const { return m_sink.events.back(); }

    cvtest::TempHome m_home;
    cvtest::TempDir m_work;
    AppState m_app;
    WindowToolExecutors m_executors;
    wxEvtHandler m_owner;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::unique_ptr<BackgroundToolExecutor> m_background;
    std::unique_ptr<ChatHistory> m_history;
    RecordingSink m_sink;
    std::unique_ptr<AgentLoop> m_loop;
    std::vector<std::string> m_models;
    std::vector<std::string> m_bodies;
    std::vector<unsigned long> m_ids;
    unsigned long m_nextId = 100;
    bool m_sendWorks = true;
    ToolProtocol m_protocol = kToolProtocolXml;
    std::string m_cwd;  // empty: m_work
    std::string m_projectRoot;
    ToolReferenceResolvers m_resolvers;
    std::function<std::string(const std::string&, const std::string&)> m_connectionSetup;

    // A reply that holds one in-text call.
    bool Run(const std::string& name, const std::string& args) { return Reply(Call(name, args)); }
    // Distinct calls, so the repetition guards stay out of the way.
    void TakeSteps(int steps) {
        // A failed assertion leaves just this helper, not the calling test, and the macro compiles
        // only in a function that returns void.
        for (int step = 0; step < steps; ++step) ASSERT_TRUE(Run("pwd", "step " + std::to_string(step)));
    }
    // The model creates a script and the user approves the card once; the
    // approved file's path.
    std::string CreateApprovedScript(const std::string& name, const std::string& source) {
        // The arguments are the script's name on the first line and its source below. EXPECT is
        // used because ASSERT cannot stand in a function that returns a string.
        EXPECT_TRUE(Run("python_create_script", name + "\n" + source));
        EXPECT_TRUE(m_loop->IsApprovalPending());
        EXPECT_TRUE(m_loop->ApprovePending(false));
        Settle();
        // Anything but exactly one remembered script yields an empty path, so callers assert on
        // the result before relying on the approval. An older approval that is still remembered
        // under another name would make this fail too.
        if (m_loop->ApprovedScripts().size() != 1) return std::string();
        return m_loop->ApprovedScripts()[0].path;
    }
    // The card of the newest event of that kind, or null.
    const AgentEvent* LastOfType(int type) const {
        // Searches from the newest event back. The pointer leads into the sink's vector, so it may
        // be read only until the next event is recorded; fetch it again after each further step.
        for (auto it = m_sink.events.rbegin(); it != m_sink.events.rend(); ++it)
            if (it->type == type) return &*it;
        return nullptr;
    }
    size_t CountOfType(int type) const {
        size_t n = 0;
        for (const AgentEvent& e : m_sink.events) n += e.type == type ? 1 : 0;
        return n;
    }
};

}  // namespace

// The card's kind depends on tool, chip, body and error together. The status tool keeps its own
// kind despite an error text, and a read with a failed chip and an error still counts as output
// when part of the text arrived.
TEST(ToolRunResultEventType, KindFollowsToolAndOutcomeChip) {
    struct Case {
        const char* tool;
        std::vector<std::string> chips;
        const char* body;
        const char* error;
        int type;
    } cases[] = {
        {"agent_status", {"stopped"}, "", "cap", kAgentStatus},
        {"write", {"created"}, "ok", "", kAgentFileCreated},
        {"write", {"overwritten"}, "ok", "", kAgentToolOutput},
        {"write", {"created file"}, "ok", "", kAgentToolOutput},  // whole chips only
        {"edit", {"edited"}, "", "", kAgentEditApplied},
        {"mkdir", {"created"}, "", "", kAgentDirectoryCreated},
        {"delete", {"deleted"}, "", "", kAgentFileDeleted},
        {"delete", {"failed"}, "", "not found", kAgentError},
        {"delete", {"skipped"}, "text", "", kAgentToolOutput},
        {"read", {"failed"}, "partial", "too long", kAgentToolOutput},
        {"read", {}, "", "", kAgentToolOutput},
    };
    for (const Case& c : cases) {
        ToolRunResult result;
        result.toolName = c.tool;
        result.chips = c.chips;
        result.body = c.body;
        result.error = c.error;
        EXPECT_EQ(result.EventType(), c.type) << c.tool;
    }
}

// One full turn: a reply with a call runs the tool and sends the result on, then a reply without a
// call ends the turn normally.
TEST_F(AgentLoopTest, RunsACallSendsTheResultAndEndsOnAPlainReply) {
    m_loop->BeginTurn(TurnSettings());
    EXPECT_TRUE(m_loop->IsActive());
    EXPECT_TRUE(Reply("Let me look. " + Call("reminder_list", "")));
    // The kinds as numbers, in order. The event at index 1 is the one that names the tool and
    // echoes the command.
    EXPECT_EQ(m_sink.Types(), "0,2,3,1");
    EXPECT_EQ(m_sink.events[1].tool, "reminder_list");
    EXPECT_EQ(m_sink.events[1].commandEcho, "/reminder_list");
    ASSERT_EQ(m_bodies.size(), 1u);
    EXPECT_EQ(m_ids, std::vector<unsigned long>{101});
    EXPECT_EQ(m_models, std::vector<std::string>{"test-model"});
    EXPECT_TRUE(Contains(m_bodies[0], "No pending reminders."));
    EXPECT_TRUE(Contains(m_bodies[0], "SYSTEM"));
    EXPECT_TRUE(m_history->IsLastAssistantEmpty());  // the placeholder of the next reply

    // False because the reply holds no call, so the loop has nothing to continue with and closes
    // the turn.
    EXPECT_FALSE(Reply("Nothing is pending."));
    EXPECT_EQ(Last().type, kAgentLoopEnd);
    EXPECT_EQ(Last().reason, kAgentStopNormal);
    EXPECT_FALSE(m_loop->IsActive());
    EXPECT_FALSE(Reply(Call("reminder_list", "")));  // after the turn: nothing runs
    EXPECT_EQ(m_bodies.size(), 1u);
}

// With a cap of 4, three steps are followed by a request each. The fourth is still executed and
// recorded, then the status card takes the place of a further request.
TEST_F(AgentLoopTest, StepCapMarksEveryStepWarnsNearTheEndAndStops) {
    m_loop->BeginTurn({.stepCap = 4});
    // Distinct calls: the repetition guards stay out of the way.
    for (int step = 1; step <= 3; ++step) EXPECT_TRUE(Reply(Call("pwd", std::to_string(step))));
    Reply(Call("pwd", "4"));
    EXPECT_FALSE(m_loop->IsActive());
    EXPECT_EQ(m_bodies.size(), 3u);  // no request after the fourth step

    const auto messages = ToolMessages();
    ASSERT_EQ(messages.size(), 5u);  // four steps and the status card
    const std::string budget = " Budget nearly exhausted: answer from the evidence you already have";
    for (int step = 1; step <= 4; ++step) {
        const std::string text = Content(messages[step - 1]);
        const std::string marker = "[agent tool step " + std::to_string(step) + " of 4]";
        EXPECT_TRUE(Contains(text, marker)) << text;
        // The warning must follow the marker directly. It is expected with two steps or one step
        // left; at step 4 of 4 no request follows in which the model could act on it.
        EXPECT_EQ(Contains(text, marker + budget), step == 2 || step == 3) << step;
    }
    // The status card is posted just before the event that ends the loop, hence the second event
    // from the end.
    const AgentEvent& status = m_sink.events[m_sink.events.size() - 2];
    EXPECT_EQ(status.type, kAgentStatus);
    EXPECT_EQ(status.block.title, "Agent Status");
    EXPECT_EQ(status.block.chips, (std::vector<std::string>{"stopped", "tool cap", "4 steps"}));
    EXPECT_TRUE(status.startExpanded);
    EXPECT_EQ(Last().reason, kAgentStopIterationCap);
    EXPECT_EQ(
        Last().message,
        "Agent stopped after 4 tool step(s). This is a safety cap to prevent runaway loops. Ask the model "
        "to continue if you want more inspection, or raise the cap with /agent_steps <n> (maximum 60).");
    EXPECT_TRUE(Contains(Content(messages[4]), "[tool: agent_status]"));
    EXPECT_EQ(m_loop->Steps(), 4);  // kept until the next turn begins
    m_loop->BeginTurn(TurnSettings());
    EXPECT_EQ(m_loop->Steps(), 0);
}

// 59 distinct steps and one more reach 60, the highest cap the command accepts. Advice to raise it
// would be useless here, so the message must speak of the next turn and leave the command out.
TEST_F(AgentLoopTest, AtTheMaximumCapTheStopPointsToTheNextTurn) {
    m_loop->BeginTurn({.stepCap = 60});
    TakeSteps(59);
    Reply(Call("pwd", ""));
    EXPECT_EQ(Last().reason, kAgentStopIterationCap);
    EXPECT_TRUE(Contains(Last().message, "Agent stopped after 60 tool step(s)."));
    EXPECT_TRUE(Contains(Last().message, "the next turn starts a fresh step budget."));
    EXPECT_FALSE(Contains(Last().message, "/agent_steps"));
}

// Three single calls use up three of the four steps. Of the batch, c1 is then the fourth step,
// while c2 and c3 may not run but still need an answer, since the native protocol expects a tool
// message for each call id.
TEST_F(AgentLoopTest, CapSkipsQueuedNativeCallsUnderTheirOwnIds) {
    m_protocol = kToolProtocolNative;
    m_loop->BeginTurn({.stepCap = 4, .protocol = kToolProtocolNative});
    for (const char* tool : {"pwd", "reminder_list", "ls"})  // three steps
        ASSERT_TRUE(Reply("", "[" + NativeCall(std::string("p_") + tool, tool) + "]"));
    Reply("", "[" + NativeCall("c1", "pwd") + "," + NativeCall("c2", "pwd") + "," + NativeCall("c3", "pwd") +
                  "]");
    EXPECT_EQ(Last().reason, kAgentStopIterationCap);
    const auto messages = ToolMessages();
    ASSERT_EQ(messages.size(), 7u);  // three steps, the batch, the status card
    EXPECT_EQ(messages[3]->optValue<std::string>("tool_call_id", ""), "c1");
    for (int i = 4; i <= 5; ++i) {
        // Messages 4 and 5 follow the answer to c1 at index 3, so i - 2 gives c2 and c3.
        EXPECT_EQ(messages[i]->optValue<std::string>("tool_call_id", ""), "c" + std::to_string(i - 2));
        EXPECT_TRUE(Contains(Content(messages[i]), "[status: skipped]"));
        EXPECT_TRUE(
            Contains(Content(messages[i]),
                     "Not executed: the agent reached its tool step cap before this call ran. Re-issue "
                     "this tool call in your next turn if it is still needed."));
    }
    EXPECT_FALSE(messages[6]->has("tool_call_id"));  // the status card answers no call
    EXPECT_TRUE(m_loop->CurrentToolCallId().empty());
}

// Covers two moments for a stop: before a reply arrives, where the whole batch is dropped without
// tool messages, and during the first call, where the rest of the batch is answered as skipped.
TEST_F(AgentLoopTest, AStopRequestEndsTheTurnAtTheNextStepAndSkipsTheBatch) {
    m_protocol = kToolProtocolNative;
    m_loop->BeginTurn({.protocol = kToolProtocolNative});
    // Stop arrives while no tool is flagged as running: only the request is set.
    m_loop->CancelRunningTool();
    EXPECT_TRUE(m_loop->IsStopRequested());
    EXPECT_TRUE(m_loop->IsActive());
    // With no command running, the shared cancel flag has to stay down; the request alone is
    // remembered for the next reply.
    EXPECT_FALSE(m_executors.commandCancel->load());

    // The reply that comes after it runs nothing.
    std::string calls = "[" + NativeCall("a", "ls");
    for (const char* id : {"b", "c", "d"}) calls += "," + NativeCall(id, "reminder_list");
    calls += "]";
    // True although nothing ran: the return value does not say that the turn goes on, and the
    // recorded reason shows that it ended.
    EXPECT_TRUE(Reply("", calls));
    EXPECT_EQ(Last().reason, kAgentStopCancelled);  // intake sees the request first
    EXPECT_EQ(Last().message, "Agent stopped by user.");
    EXPECT_TRUE(ToolMessages().empty());

    // Now the user's Stop lands while the first call of the batch runs on
    // the background worker.
    m_loop->BeginTurn({.protocol = kToolProtocolNative});
    // Beginning a turn clears the old request; otherwise the new turn would stop at its first
    // reply as well.
    EXPECT_FALSE(m_loop->IsStopRequested());
    // The steps of Reply are done by hand, because Reply waits for the worker to finish and the
    // stop has to land while the first call is still under way.
    m_history->AppendAssistantMessage("", "test-model");
    EXPECT_TRUE(m_loop->OnAssistantResponseComplete("", calls));
    ASSERT_TRUE(m_loop->IsToolRunning());
    m_loop->RequestStop();
    Settle();
    const auto messages = ToolMessages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0]->optValue<std::string>("tool_call_id", ""), "a");
    // The call that was already running is recorded with its own outcome. Only b, c and d, which
    // had not started, are marked as skipped.
    EXPECT_FALSE(Contains(Content(messages[0]), "[status: skipped]"));
    for (int i = 1; i <= 3; ++i) {
        const auto& message = messages[i];
        EXPECT_EQ(message->optValue<std::string>("tool_call_id", ""),
                  std::string(1, static_cast<char>('a' + i)));
        EXPECT_TRUE(Contains(Content(message), "[status: skipped]"));
        EXPECT_TRUE(Contains(Content(message),
                             "Not executed: the agent loop was stopped by the user before this call ran."));
    }
    EXPECT_EQ(Last().reason, kAgentStopCancelled);
    EXPECT_EQ(Last().message, "Agent stopped by user.");
    // Neither turn sent a request: a stopped batch is written to the history but not passed on to
    // the model.
    EXPECT_EQ(m_bodies.size(), 0u);
}

// An approval outlives a normal end for one further turn, and a cancelled turn drops it at once.
// The test follows one script through each of these two ways.
TEST_F(AgentLoopTest, StopForgetsApprovedScriptsUnlessTheTurnEndedNormally) {
    m_loop->BeginTurn(TurnSettings());
    ASSERT_FALSE(CreateApprovedScript("report", "print('v1')\n").empty());
    m_loop->Stop(kAgentStopNormal, std::string());
    ASSERT_EQ(m_loop->ApprovedScripts().size(), 1u);
    // The key is the normalised name, so the script created as report is remembered as report.py.
    EXPECT_EQ(m_loop->ApprovedScripts()[0].key, "report.py");
    EXPECT_EQ(Last().type, kAgentLoopEnd);  // posted even without a message
    EXPECT_EQ(Last().message, "");

    m_loop->BeginTurn(TurnSettings());  // one boundary: the list ages but stays
    EXPECT_EQ(m_loop->ApprovedScriptsTurns(), 0);
    EXPECT_EQ(m_loop->ApprovedScripts().size(), 1u);
    m_loop->Stop(kAgentStopCancelled, "Agent stopped by user.");
    EXPECT_TRUE(m_loop->ApprovedScripts().empty());

    // A fresh approval after the cancelled turn, so that its age starts over. The first new turn
    // keeps it with no turns left and the next one removes it.
    m_loop->BeginTurn(TurnSettings());
    ASSERT_FALSE(CreateApprovedScript("summary", "print('v1')\n").empty());
    m_loop->Stop(kAgentStopNormal, std::string());
    m_loop->BeginTurn(TurnSettings());
    m_loop->Stop(kAgentStopNormal, std::string());
    m_loop->BeginTurn(TurnSettings());  // no turn left: the second boundary forgets it
    EXPECT_TRUE(m_loop->ApprovedScripts().empty());
}

// With both the setting and the turn's value at zero, the loop has to use its own fallback. The
// test also checks that the recovery text goes into the one request after the empty reply and not
// into later ones.
TEST_F(AgentLoopTest, AnEmptyReplyIsAnsweredOnceWithTheRecoveryAndTheContextFallsBackTo8192) {
    m_app.SetContextLength(0);
    m_loop->BeginTurn({.contextTokens = 0});
    EXPECT_TRUE(Reply(""));
    EXPECT_TRUE(Reply(Call("pwd", "")));
    ASSERT_EQ(m_bodies.size(), 2u);
    // The body is JSON, so the line break between the system text and the recovery appears as a
    // backslash and an n.
    EXPECT_TRUE(Contains(m_bodies[0], "SYSTEM\\nEMPTY ASSISTANT RESPONSE RECOVERY"));
    EXPECT_FALSE(Contains(m_bodies[1], "EMPTY ASSISTANT RESPONSE RECOVERY"));

    // The context size decides how much history fits: a long conversation
    // shows it. 8192 tokens keep less than the setting's 65536.
    for (int i = 0; i < 40; ++i) {
        m_history->AppendAssistantMessage("step " + std::to_string(i), "test-model");
        m_history->AppendToolResult(std::string(),
                                    "[tool: read]\n> /read f\n\n" + std::string(4000, 'a' + i % 26), {});
    }
    EXPECT_TRUE(Reply(Call("pwd", "a")));
    const size_t fallback = m_bodies.back().size();
    // The turn's own value is still zero, so the changed setting takes effect within the same
    // turn, at the next request.
    m_app.SetContextLength(65536);
    EXPECT_TRUE(Reply(Call("pwd", "b")));
    const size_t fromSetting = m_bodies.back().size();
    // A size given with the turn wins over the setting of 65536. The history has grown since the
    // larger request, yet this body must be smaller, so the difference comes from the limit and
    // not from the content.
    m_loop->BeginTurn({.contextTokens = 8192});
    EXPECT_TRUE(Reply(Call("pwd", "c")));
    const size_t fromTurn = m_bodies.back().size();
    EXPECT_LT(fallback, fromSetting);
    EXPECT_LT(fromTurn, fromSetting);
    EXPECT_EQ(m_loop->CurrentModelName(), "test-model");
}

// When the request cannot start, the turn ends and the empty assistant message made for its reply
// is taken out again; otherwise the history would end in a reply that never comes.
TEST_F(AgentLoopTest, ARequestThatCannotStartLeavesNoPlaceholder) {
    m_sendWorks = false;
    m_loop->BeginTurn(TurnSettings());
    const size_t before = m_history->GetMessages().size();
    EXPECT_TRUE(Reply(Call("reminder_list", "")));
    EXPECT_EQ(Last().reason, kAgentStopSendFailed);
    EXPECT_EQ(Last().message, "Agent stopped: failed to send next request.");
    EXPECT_FALSE(m_history->IsLastAssistantEmpty());
    // The reply held nothing but its call, so only its tool message stays.
    ASSERT_EQ(m_history->GetMessages().size(), before + 1);
    EXPECT_TRUE(Contains(Content(m_history->GetMessages().back()), "[tool: reminder_list]"));
    // The iteration is announced before the send is tried, so its event stands directly before the
    // one that ends the loop.
    EXPECT_EQ(m_sink.events[m_sink.events.size() - 2].type, kAgentIterationBegin);
}

// The second identical failure produces the notice, which goes into that call's own result. The
// following pwd result must be without it, which shows that the notice is used up once it is
// recorded.
TEST_F(AgentLoopTest, ANoticeRidesWithTheNextRecordedResultOnly) {
    m_loop->BeginTurn(TurnSettings());
    EXPECT_TRUE(Run("reminder_cancel", "rem_missing"));
    EXPECT_TRUE(Run("reminder_cancel", "rem_missing"));  // a repeated failure earns a notice
    const std::string notice = "[notice] You just repeated an exact tool call that previously FAILED.";
    bool shown = false;
    // Searches all events, because other events follow the card once the next request goes out.
    for (const AgentEvent& event : m_sink.events) shown = shown || Contains(event.block.body, notice);
    EXPECT_TRUE(shown);  // the card shows what the model reads
    EXPECT_TRUE(Run("pwd", ""));
    const auto messages = ToolMessages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_FALSE(Contains(Content(messages[0]), "[notice]"));
    EXPECT_TRUE(Contains(Content(messages[1]), notice));
    EXPECT_FALSE(Contains(Content(messages[2]), "[notice]"));
    EXPECT_TRUE(m_loop->PendingNotice().empty());
}

// The limit is inclusive: 32768 bytes load, 32769 do not and report their size instead.
TEST(ExtractedTextArtifact, UpTo32KiBLoadsWholeAndLargerGivesItsSize) {
    cvtest::TempDir work;
    struct Case {
        size_t bytes;
        bool loaded;
    } cases[] = {{30000, true}, {32768, true}, {32769, false}, {40000, false}};
    for (const Case& c : cases) {
        // The heading takes 8 bytes, its line break included, so the filler is shortened by 8 and
        // the file has exactly the size of the case.
        const std::string markdown = "# Title\n" + std::string(c.bytes - 8, 'm');
        const std::string path = work.Sub("extract_" + std::to_string(c.bytes) + ".md");
        cvtest::WriteFile(path, markdown);
        std::string text;
        uint64_t size = 0;
        EXPECT_EQ(LoadExtractedTextArtifact(path, text, size), c.loaded) << c.bytes;
        EXPECT_EQ(text == markdown, c.loaded) << c.bytes;
        if (!c.loaded) EXPECT_EQ(size, c.bytes);
    }
    std::string text;
    // Starts at 7 so that the check below proves that a missing file sets the size to zero and
    // does not merely leave it alone.
    uint64_t size = 7;
    EXPECT_FALSE(LoadExtractedTextArtifact(work.Sub("missing.md"), text, size));
    EXPECT_EQ(size, 0u);
}

// The native protocol expects stored calls and tool messages to match by id. An entry without a
// function and a second entry with a known id are therefore dropped from the stored list, leaving
// one call and one answer.
TEST_F(AgentLoopTest, TheStoredCallListNamesOnlyCallsThatGetAnAnswer) {
    m_protocol = kToolProtocolNative;
    m_loop->BeginTurn({.protocol = kToolProtocolNative});
    // The first element has no function and cannot run; the last repeats an id.
    EXPECT_TRUE(Reply("", "[{\"id\":\"broken\",\"type\":\"function\"}," + NativeCall("kept", "pwd") + "," +
                              NativeCall("kept", "pwd") + "]"));
    const auto& messages = m_history->GetMessages();
    // Ends up as the last assistant message that has calls; a placeholder for the next reply has
    // none and is passed over.
    Poco::JSON::Object::Ptr assistant;
    for (const auto& message : messages)
        if (message->optValue<std::string>("role", "") == "assistant" && message->has("tool_calls"))
            assistant = message;
    ASSERT_TRUE(assistant);
    const auto stored = assistant->getArray("tool_calls");
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ(stored->getObject(0)->getValue<std::string>("id"), "kept");
    std::vector<std::string> answeredIds;
    for (const auto& message : ToolMessages())
        if (message->has("tool_call_id"))
            answeredIds.push_back(message->getValue<std::string>("tool_call_id"));
    EXPECT_EQ(answeredIds, std::vector<std::string>{"kept"});
}

// The signature is what tells a repeated call from a new one. Letter case of the name and white
// space around the arguments must not matter, while a different time-out makes a different call.
TEST(ToolCallSignature, KeysFollowNameArgumentsAndTimeOut) {
    ToolInvocation a;
    a.name = "Read";
    a.args = "  a.txt\r\n";
    EXPECT_EQ(ToolCallSignature(a), "read|a.txt");
    ToolInvocation shell;
    shell.name = "powershell";
    shell.args = "Get-ChildItem";
    const std::string plain = ToolCallSignature(shell);
    shell.timeoutMs = 60000;
    EXPECT_EQ(ToolCallSignature(shell), plain + "|timeout_ms=60000");

    // A CR LF pair and a lone CR both become one LF, so the same arguments with other line ends
    // compare equal.
    EXPECT_EQ(ShortenArgsForSignature("x\r\ny\rz"), "x\ny\nz");
    EXPECT_EQ(ShortenArgsForSignature(" \t\n"), "");
    // Long arguments are cut to a 256-byte head followed by their size and hash. Both texts share
    // head and length, 256 + 5000 = 5256 bytes, and differ at byte 4000, so the hash alone can
    // keep them apart.
    const std::string head(256, 'h');
    const std::string one = head + std::string(5000, 'a');
    std::string two = one;
    two[4000] = 'b';
    EXPECT_NE(ShortenArgsForSignature(one), ShortenArgsForSignature(two));
    EXPECT_EQ(ShortenArgsForSignature(one).rfind(head + "\n...[signature: bytes=5256 fnv1a64=", 0), 0u);
    // A text of 4096 bytes is still used whole, without a size and hash.
    EXPECT_EQ(ShortenArgsForSignature(std::string(4096, 'k')), std::string(4096, 'k'));
    // The 256-byte head never ends inside a character.
    const std::string wide = std::string(255, 'w') + "\xC3\xA9" + std::string(5000, 'w');
    // The two-byte character occupies bytes 255 and 256, so a cut at 256 would split it. The head
    // ends one byte earlier, at 255.
    EXPECT_EQ(ShortenArgsForSignature(wide).rfind(std::string(255, 'w') + "\n...[signature:", 0), 0u);

    // Runs of white space shrink to one blank and the ends are trimmed, but a blank between words
    // stays significant, as the next line shows.
    EXPECT_EQ(OutputFingerprint("  a \t\n b  "), OutputFingerprint("a b"));
    EXPECT_NE(OutputFingerprint("a b"), OutputFingerprint("ab"));
    EXPECT_EQ(AgentFnv1a64(""), 0x14650fb0739d0383ULL);
    // Only the first line counts, trimmed and in lower case, and .py is added when there is no
    // extension. A name with a folder in it gives an empty string.
    EXPECT_EQ(NormalizeScriptName(" Report \nrest"), "report.py");
    EXPECT_EQ(NormalizeScriptName("data.R"), "data.r");
    EXPECT_EQ(NormalizeScriptName("dir/x.py"), "");
}

// Three turns: a cycle, a plain repetition, and repeated calls whose output differs. The first two
// each get one checkpoint that the model may react to, and the turn ends when the call comes once
// more.
TEST_F(AgentLoopTest, TheGuardsStopRepeatsAndCyclesButNotChangingOutputs) {
    m_loop->BeginTurn(TurnSettings());
    for (const char* args : {"x", "a", "a", "b", "b"}) EXPECT_TRUE(Run("pwd", args));
    EXPECT_TRUE(Run("pwd", "x"));  // X, A, A, B, B, then X: a cycle of three
    const AgentEvent* card = LastOfType(kAgentError);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->block.chips, (std::vector<std::string>{"blocked", "loop guard", "cycle", "checkpoint"}));
    // The same look as the card a reopened chat rebuilds from its text.
    EXPECT_EQ(card->block.title, ToolCardLookFor("pwd").title);
    EXPECT_EQ(card->block.icon, GLYPH_WARNING);
    EXPECT_TRUE(m_loop->IsActive());
    // Six calls were made and the sixth was blocked before it ran, so five count against the step
    // budget.
    EXPECT_EQ(m_loop->Steps(), 5);  // the checkpoint is no step
    EXPECT_FALSE(Run("pwd", "x"));
    EXPECT_EQ(Last().reason, kAgentStopLoopGuard);
    EXPECT_EQ(Last().message, "Agent stopped: repeated a cycle of tool calls.");

    // A new turn starts with clean guards. Two identical calls run, the third meets the checkpoint
    // and the fourth ends the turn.
    m_loop->BeginTurn(TurnSettings());
    EXPECT_TRUE(Run("pwd", "same"));
    EXPECT_TRUE(Run("pwd", "same"));
    EXPECT_TRUE(Run("pwd", "same"));
    card = LastOfType(kAgentError);
    EXPECT_EQ(card->block.chips, (std::vector<std::string>{"blocked", "loop guard", "checkpoint"}));
    EXPECT_EQ(m_loop->Steps(), 2);
    EXPECT_FALSE(Run("pwd", "same"));
    EXPECT_EQ(Last().reason, kAgentStopLoopGuard);
    EXPECT_EQ(Last().message, "Agent stopped: repeated the same tool call.");

    // The same call whose answer changes every time is progress.
    cvtest::TempDir a, b, c, d;
    m_loop->BeginTurn(TurnSettings());
    // The turns above left error cards in the sink, so the check compares with this count and not
    // with zero.
    const size_t errors = CountOfType(kAgentError);
    for (const cvtest::TempDir* dir : {&a, &b, &c, &d}) {
        // The folder is the output of pwd, so four calls with equal signatures return four
        // different texts, and the guard must let them pass.
        m_cwd = dir->Path();
        EXPECT_TRUE(Run("pwd", "same"));
    }
    EXPECT_EQ(m_loop->Steps(), 4);
    EXPECT_EQ(CountOfType(kAgentError), errors);
    EXPECT_TRUE(m_loop->IsActive());
}

// The block has no tool name and cannot run. Each one is answered with instructions until the
// third, which ends the turn without another request to repeat it.
TEST_F(AgentLoopTest, ThreeMalformedCallsInARowEndTheTurn) {
    m_loop->BeginTurn(TurnSettings());
    EXPECT_TRUE(Reply("<tool_call>oops</tool_call>"));
    EXPECT_TRUE(Reply("<tool_call>oops</tool_call>"));
    const std::string second = Content(ToolMessages().back());
    EXPECT_TRUE(
        Contains(second, "This is malformed tool call 2 of 3 allowed. Do NOT repeat the previous block."));
    EXPECT_TRUE(Contains(second, "ending with the literal closing tag </tool_call>."));
    // Malformed blocks have a counter of their own and use no step, so the text has no step marker
    // and Steps stays at 0.
    EXPECT_FALSE(Contains(second, "[agent tool step"));
    EXPECT_FALSE(Reply("<tool_call>oops</tool_call>"));
    EXPECT_EQ(Last().reason, kAgentStopMalformedCap);
    EXPECT_EQ(Last().message, "Agent stopped: 3 malformed tool calls in a row.");
    EXPECT_EQ(m_loop->Steps(), 0);
}

// Two gates in a row: first access to the folder, then approval of the delete itself. Passing the
// first must not pass the second, and the file has to survive both a denial and a cancellation.
TEST_F(AgentLoopTest, ADeleteOutsideTheRootsAsksForTheFolderThenForApproval) {
    cvtest::TempDir outside;
    cvtest::WriteFile(outside.Sub("far.txt"), "x");
    m_loop->BeginTurn(TurnSettings());
    EXPECT_TRUE(Reply(Call("delete", outside.Sub("far.txt"))));
    const AgentEvent* folder = LastOfType(kAgentApprovalRequired);
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->block.icon + " " + folder->block.title, "\xF0\x9F\x94\x92 Folder Access Required");
    EXPECT_TRUE(folder->startExpanded);
    EXPECT_EQ(m_loop->ApprovalFolder(), outside.Path());
    // The argument true means trust for the chat on a tool card. On a folder card it grants the
    // folder and brings up the tool's own approval card.
    EXPECT_TRUE(m_loop->ApprovePending(true));
    EXPECT_FALSE(m_history->TrustsAllTools());  // a folder card trusts no tool
    const AgentEvent* approval = LastOfType(kAgentApprovalRequired);
    ASSERT_NE(approval, folder);
    EXPECT_EQ(approval->block.icon + " " + approval->block.title, "\xE2\x9A\xA0 Approval Required");
    EXPECT_TRUE(Contains(approval->block.body, "Target: " + outside.Sub("far.txt")));
    // The folder is set while a folder card waits, so an empty value here tells the two kinds of
    // card apart.
    EXPECT_TRUE(m_loop->ApprovalFolder().empty());

    EXPECT_TRUE(m_loop->DenyPending());
    EXPECT_TRUE(cvtest::Exists(outside.Sub("far.txt")));
    EXPECT_TRUE(Contains(Content(ToolMessages().back()), "Denied by user. Tool was not executed."));
    // The two cards sent nothing while they waited; the single body is the denial passed on to the
    // model, so the turn is still active.
    ASSERT_EQ(m_bodies.size(), 1u);       // the refusal went on to the model
    EXPECT_FALSE(m_loop->DenyPending());  // nothing waits now

    EXPECT_TRUE(Reply(Call("delete", outside.Sub("far.txt"))));  // the folder is granted now
    EXPECT_TRUE(m_loop->IsApprovalPending());
    // Unlike a denial, a cancellation ends the turn. It still records an answer for the waiting
    // call, so the history does not keep a call without a result.
    EXPECT_TRUE(m_loop->CancelPendingApproval());
    EXPECT_TRUE(Contains(Content(ToolMessages().back()),
                         "Cancelled by user before approval. Tool was not executed."));
    EXPECT_EQ(Last().reason, kAgentStopCancelled);
    EXPECT_EQ(Last().message, "Agent stopped by user.");
    // Nothing is waiting any more, so both answers are refused and a late click on an old card
    // cannot start the delete.
    EXPECT_FALSE(m_loop->CancelPendingApproval());
    EXPECT_FALSE(m_loop->ApprovePending(true));
    EXPECT_TRUE(cvtest::Exists(outside.Sub("far.txt")));
}

// Approving with false covers a single call, with true the whole chat. The later steps show where
// that trust ends: package installs and folders outside the roots.
TEST_F(AgentLoopTest, ApproveTrustsTheChatExceptPackageInstallsAndApproveOnceDoesNot) {
    cvtest::WriteFile(m_work.Sub("a.txt"), "a");
    cvtest::WriteFile(m_work.Sub("b.txt"), "b");
    m_loop->BeginTurn(TurnSettings());
    EXPECT_TRUE(Reply(Call("delete", "a.txt")));
    EXPECT_TRUE(m_loop->ApprovePending(false));  // once
    Settle();
    EXPECT_FALSE(cvtest::Exists(m_work.Sub("a.txt"))) << Content(ToolMessages().back());
    const size_t cards = CountOfType(kAgentApprovalRequired);
    EXPECT_TRUE(Reply(Call("delete", "b.txt")));
    // The first delete was approved once, so the next one needs a card of its own.
    EXPECT_EQ(CountOfType(kAgentApprovalRequired), cards + 1);  // asks again
    EXPECT_TRUE(m_loop->ApprovePending(true));
    Settle();
    EXPECT_TRUE(m_history->TrustsAllTools());
    EXPECT_FALSE(cvtest::Exists(m_work.Sub("b.txt")));

    const size_t before = CountOfType(kAgentApprovalRequired);
    // A command beyond the read-only profile runs on the trust (a recursive
    // delete would not: it asks whatever the trust).
    EXPECT_TRUE(Reply(Call("powershell", "Set-Content note.txt hi")));
    EXPECT_EQ(CountOfType(kAgentApprovalRequired), before);
    // An unchanged number of cards would fit a call that was refused as well; this event shows
    // that the command was really started.
    EXPECT_EQ(LastOfType(kAgentToolCall)->tool, "powershell");
    EXPECT_TRUE(Reply(Call("python_install_package", "docx")));
    ASSERT_EQ(CountOfType(kAgentApprovalRequired), before + 1);
    // The card shows the package that would be installed: docx was asked for, and python-docx is
    // what the user is asked to approve.
    EXPECT_TRUE(Contains(LastOfType(kAgentApprovalRequired)->block.body,
                         "Approval required: python_install_package python-docx"));
    EXPECT_TRUE(m_loop->DenyPending());
    // The trust covers tools, not folders: a change outside still asks for one.
    cvtest::TempDir outside;
    // The file does not exist, and the folder card still comes first, so the folder is checked
    // before the delete looks at its target.
    EXPECT_TRUE(Reply(Call("delete", outside.Sub("far.txt"))));
    EXPECT_EQ(LastOfType(kAgentApprovalRequired)->block.title, "Folder Access Required");
}

// An approval given at creation is good for one run of that very content. A second run, or a file
// changed in between, has to bring the card back.
TEST_F(AgentLoopTest, AnApprovedScriptRunsOnceWithoutACardWhileItsContentIsUnchanged) {
    m_loop->BeginTurn(TurnSettings());
    ASSERT_FALSE(CreateApprovedScript("report", "print('v1')\n").empty());
    size_t cards = CountOfType(kAgentApprovalRequired);
    EXPECT_TRUE(Run("python_run_script", "report.py"));
    EXPECT_EQ(CountOfType(kAgentApprovalRequired), cards);  // its first run needs no card
    // The run uses the approval up, which also leaves the list empty for the second script, as
    // CreateApprovedScript expects exactly one entry.
    EXPECT_TRUE(m_loop->ApprovedScripts().empty());
    EXPECT_TRUE(Run("python_run_script", "report.py"));
    EXPECT_EQ(CountOfType(kAgentApprovalRequired), cards + 1);  // the second asks
    EXPECT_TRUE(m_loop->DenyPending());

    const std::string path = CreateApprovedScript("tidy", "print('v1')\n");
    ASSERT_FALSE(path.empty());
    cvtest::WriteFile(path, "import shutil\nshutil.rmtree('/')\n");  // changed after the approval
    cards = CountOfType(kAgentApprovalRequired);
    EXPECT_TRUE(Run("python_run_script", "tidy.py"));
    // Name and path are still the approved ones, so the changed content alone causes the card. The
    // card is left unanswered and the script does not run.
    EXPECT_EQ(CountOfType(kAgentApprovalRequired), cards + 1);
}

TEST_F(AgentLoopTest, AnApprovedScriptAsksAgainWhenTheReferenceNowNamesAnotherFile) {
    // Created in the project's Workflows folder; a script of the same name
    // that appears in the chat's Scripts folder comes first for a bare name,
    // so that is the file the run would use.
    cvtest::TempDir project;
    m_projectRoot = project.Path();
    m_resolvers.workflowsFolder = [](const std::string& root) { return root + "/Workflows"; };
    // The project's workflow scripts by exact file name.
    m_resolvers.workflowScript = [](const std::string& root, const std::string& reference, std::string& path,
                                    std::string& error) {
        path = root + "/Workflows/" + reference;
        if (cvtest::Exists(path)) return true;
        path.clear();
        error = "No matching project workflow script found: " + reference;
        return false;
    };
    cvtest::MakeDirs(project.Sub("Workflows"));
    // Used just to work out the path in the chat's Scripts folder; the loop builds its own context
    // with the same working folder.
    ToolContext context;
    context.workingDir = m_work.Path();
    const std::string first = ChatScriptsLanePath("report", context.workingDir);
    m_loop->BeginTurn(TurnSettings());
    const std::string approved = CreateApprovedScript("report", "print('v1')\n");
    ASSERT_FALSE(approved.empty());
    // With a project root set, the new script goes into the project's Workflows folder and not
    // into the chat's own.
    EXPECT_EQ(approved, project.Sub("Workflows/report.py"));
    cvtest::MakeDirs(first.substr(0, first.rfind('/')));
    // The text equals the approved one, so a comparison of content would pass. The different path
    // is what has to bring up the card.
    cvtest::WriteFile(first, "print('v1')\n");
    const size_t cards = CountOfType(kAgentApprovalRequired);
    EXPECT_TRUE(Run("python_run_script", "report"));
    ASSERT_EQ(CountOfType(kAgentApprovalRequired), cards + 1);
    EXPECT_TRUE(Contains(LastOfType(kAgentApprovalRequired)->block.body, "Script that will run: " + first));
    EXPECT_TRUE(m_loop->DenyPending());

    // Both files go, so that the name leads to the project's folder again and the script can be
    // created anew at the same path.
    ASSERT_EQ(::unlink(first.c_str()), 0);
    ASSERT_EQ(::unlink(approved.c_str()), 0);
    ASSERT_EQ(CreateApprovedScript("report", "print('v1')\n"), approved);
    const size_t asked = CountOfType(kAgentApprovalRequired);
    EXPECT_TRUE(Run("python_run_script", "report"));
    EXPECT_EQ(CountOfType(kAgentApprovalRequired), asked);  // now the approved file is the one
}

// Calls s1 and s2 run, s3 meets the repetition checkpoint and s4 is skipped because the checkpoint
// ends the batch. All four need an answer under their own id, in the order of the call list.
TEST_F(AgentLoopTest, GuardCardsAndSkippedCallsAnswerUnderTheirOwnIds) {
    m_protocol = kToolProtocolNative;
    m_loop->BeginTurn({.protocol = kToolProtocolNative});
    // The third identical call meets the checkpoint; the fourth is skipped.
    Reply("", "[" + NativeCall("s1", "pwd") + "," + NativeCall("s2", "pwd") + "," + NativeCall("s3", "pwd") +
                  "," + NativeCall("s4", "reminder_list") + "]");
    std::vector<std::string> ids;
    for (const auto& message : ToolMessages())
        ids.push_back(message->optValue<std::string>("tool_call_id", ""));
    EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s2", "s3", "s4"}));
    const auto messages = ToolMessages();
    EXPECT_TRUE(Contains(Content(messages[2]), "Loop-guard checkpoint:"));
    EXPECT_TRUE(
        Contains(Content(messages[3]), "the loop-guard checkpoint stopped this batch before this call ran."));
    EXPECT_EQ(m_bodies.size(), 1u);  // the turn went on to the model
}

// A result is accepted only when both tool name and run id match the awaited run. A late or
// foreign result would otherwise be stored as the answer to the wrong call.
TEST_F(AgentLoopTest, OnlyTheAwaitedBackgroundRunIsTakenBack) {
    m_protocol = kToolProtocolNative;
    cvtest::WriteFile(m_work.Sub("notes.txt"), "text\n");
    m_loop->BeginTurn({.protocol = kToolProtocolNative});
    // Handed over without Reply, which would wait for the worker; the run has to be pending while
    // the foreign results are offered.
    m_history->AppendAssistantMessage("", "test-model");
    ASSERT_TRUE(m_loop->OnAssistantResponseComplete(
        "", "[" + NativeCall("r1", "read", "{\\\"path\\\":\\\"notes.txt\\\"}") + "]"));
    ASSERT_TRUE(m_loop->IsToolRunning());
    const uint64_t run = m_background->AwaitedRunId();
    ASSERT_GT(run, 0u);
    // A complete and plausible outcome, so that only the run id or the tool name can be the reason
    // for turning it down.
    DispatchOutcome outcome;
    outcome.status = DispatchStatus::Completed;
    outcome.result.toolName = "read";
    outcome.result.body = "someone else's text";
    EXPECT_FALSE(m_loop->OnBackgroundToolFinished("read", run + 1, outcome, false));  // not the awaited run
    EXPECT_FALSE(m_loop->OnBackgroundToolFinished("ls", run, outcome, false));
    // Still true even if the worker is already done, because its result is delivered only when
    // Settle pumps the events.
    EXPECT_TRUE(m_loop->IsToolRunning());
    EXPECT_TRUE(ToolMessages().empty());
    Settle();  // the worker's own result
    EXPECT_FALSE(m_loop->IsToolRunning());
    ASSERT_EQ(ToolMessages().size(), 1u);
    EXPECT_EQ(ToolMessages()[0]->optValue<std::string>("tool_call_id", ""), "r1");
    EXPECT_FALSE(Contains(Content(ToolMessages()[0]), "someone else's text"));
    // The refused deliveries did not count; one call gives one step.
    EXPECT_EQ(m_loop->Steps(), 1);
}

// The same failing call three times: the first result is plain, the second runs and carries the
// notice, the third is stopped by the checkpoint.
TEST_F(AgentLoopTest, ARepeatedFailureIsFlaggedOnceThenCheckpointed) {
    m_loop->BeginTurn(TurnSettings());
    EXPECT_TRUE(Run("reminder_cancel", "rem_missing"));
    EXPECT_FALSE(Contains(Content(ToolMessages().back()), "[notice]"));
    EXPECT_TRUE(Run("reminder_cancel", "rem_missing"));
    EXPECT_TRUE(Contains(Content(ToolMessages().back()),
                         "[notice] You just repeated an exact tool call that previously FAILED."));
    EXPECT_TRUE(Run("reminder_cancel", "rem_missing"));
    EXPECT_TRUE(Contains(Content(ToolMessages().back()), "Loop-guard checkpoint:"));
}

// Two ways a tool result ends a turn normally without asking the model again: writing a file that
// this turn already delivered, and opening a connection setup.
TEST_F(AgentLoopTest, SetupConnectionAndASecondDeliveryEndTheTurn) {
    m_protocol = kToolProtocolNative;
    // The backslashes are doubled on purpose: NativeCall puts the arguments into a JSON string
    // unchanged, so the quotes must still be escaped after C++ has read the literal.
    auto write = [](const std::string& tool, const std::string& id, const std::string& path) {
        return "[" + NativeCall(id, tool, "{\\\"path\\\":\\\"" + path + "\\\",\\\"content\\\":\\\"x\\\"}") +
               "]";
    };
    m_loop->BeginTurn({.protocol = kToolProtocolNative});
    EXPECT_TRUE(Reply("", write("write", "w1", "notes.txt")));
    EXPECT_TRUE(m_loop->IsActive());  // the first delivery goes on
    EXPECT_TRUE(Reply("", write("write", "w2", "Notes.txt")));
    EXPECT_TRUE(m_loop->IsActive());  // another file: case counts
    EXPECT_TRUE(Reply("", write("overwrite_file", "w3", "notes.txt")));
    // A different tool with the same path counts as the second delivery of notes.txt, so the file
    // decides and not the tool name.
    EXPECT_FALSE(m_loop->IsActive()) << Content(ToolMessages().back());
    EXPECT_EQ(m_sink.events[m_sink.events.size() - 2].type, kAgentTurnComplete);
    EXPECT_EQ(Last().reason, kAgentStopNormal);
    // Remembered because the first turn has already sent requests; the setup call must not add
    // one.
    const size_t bodies = m_bodies.size();

    // Set between the turns; the tool context is built for each call, so the next one picks it up.
    m_connectionSetup = [](const std::string&, const std::string&) { return std::string("Setup opened."); };
    m_loop->BeginTurn({.protocol = kToolProtocolNative});
    EXPECT_TRUE(
        Reply("", "[" + NativeCall("s1", "setup_connection", "{\\\"provider\\\":\\\"openai\\\"}") + "]"));
    EXPECT_EQ(Last().reason, kAgentStopNormal);
    EXPECT_EQ(m_bodies.size(), bodies);  // no further request
    EXPECT_EQ(ToolMessages().back()->optValue<std::string>("tool_call_id", ""), "s1");
    EXPECT_TRUE(Contains(Content(ToolMessages().back()), "Setup opened."));
}
