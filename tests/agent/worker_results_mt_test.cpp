// Worker results through the real tool-result controller: the loop takes
// only its own running call's result, everything else is recorded as a
// plain message; the wait tool on the real timer; Python endings and
// missing-package notices from fake runners that post real records.

#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include "agent/tool_result_controller.h"
#include "app/conversation_folders.h"
#include "app/events.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "tests/agent/loop_harness.h"
#include "tests/support/temp_home.h"
#include "tools/core/background_tool_executor.h"
#include "tools/core/cmd_result.h"
#include "tools/core/python_run_result.h"
#include "tools/core/wait_executor.h"
#include "tools/files/grep_executor.h"

namespace {

// An upper bound for each wait on the event loop, not a delay: RunUntil returns as soon as its
// condition holds.
constexpr int kTurnTimeoutMs = 30000;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A message may carry calls and no content; the default turns that into an empty string instead of
// an exception.
std::string Content(const Poco::JSON::Object::Ptr& message) {
    return message->optValue<std::string>("content", "");
}

// A reply holding one native call. arguments is a JSON text inside a JSON string, hence the
// doubled escapes: for hold the reply carries {"args":"hold"} with its quotes escaped. args is
// pasted in as it is and must hold no quote or backslash.
std::string NativeTurn(const std::string& id, const std::string& name, const std::string& args) {
    return "{\"tool_calls\":[{\"name\":\"" + name + "\",\"arguments\":\"{\\\"args\\\":\\\"" + args +
           "\\\"}\",\"id\":\"" + id + "\"}]}";
}

// A turn whose reply holds one in-text call.
std::string XmlTurn(const std::string& name, const std::string& args) {
    return "{\"text\":\"<tool_call><name>" + name + "</name><args>" + args + "</args></tool_call>\"}";
}

// Each test scripts the model's replies with Start, then drives a LoopHarness whose events, loop,
// result controller and history it can inspect. Replies are used up in order, across turns too.
// Words in a tool's arguments steer the fake runners: hold keeps one running until it is released
// or cancelled, and exit=, secs= and import= shape the record it posts.
class WorkerResultsTest : public ::testing::Test {
protected:
    void SetUp() override { m_harness = std::make_unique<cvtest::LoopHarness>(m_work.Path(), std::string()); }
    void Start(const std::string& scenario) {
        // ASSERT in a helper leaves only the helper, so the calling test goes on after a failure
        // here.
        ASSERT_TRUE(m_harness->StartStandin(scenario, m_record.Path()));
    }
    ChatHistory& History() { return *m_harness->m_history; }
    // Needs a history with at least one message, as back() of an empty one is undefined.
    Poco::JSON::Object::Ptr LastMessage() { return History().GetMessages().back(); }
    // The answers stored under each call id.
    std::map<std::string, int> AnswersById() {
        // Counts answers per id, so a call answered twice shows up as 2 and one left open is
        // absent from the map.
        std::map<std::string, int> answers;
        for (const auto& message : History().GetMessages())
            if (message->has("tool_call_id")) ++answers[message->getValue<std::string>("tool_call_id")];
        return answers;
    }
    const AgentEvent* LastToolCard() {
        // Newest first, skipping events without a card and live cards, which belong to a tool
        // still running. The result points into m_events, so it must be used before more events
        // arrive.
        for (auto it = m_harness->m_events.rbegin(); it != m_harness->m_events.rend(); ++it)
            if (!it->block.title.empty() && !it->block.live) return &*it;
        return nullptr;
    }
    void PostGrep(const std::string& body) {
        GrepResult grep;
        grep.commandEcho = "/grep fox";
        grep.chips = {"1 match"};
        grep.body = body;
        // Goes through the event queue, so the result meets the harness as a worker's would;
        // wxQueueEvent takes over the event.
        auto* event = MakeCommandEvent(EVT_GREP_RESULT, 0, std::string());
        event->SetClientObject(new GrepResultClientData(std::move(grep)));
        wxQueueEvent(m_harness.get(), event);
    }

    // The in-text answers, oldest first.
    std::vector<std::string> ToolAnswers() {
        // In-text calls have no id, so their answers are known by the prefix at the very start of
        // the content.
        std::vector<std::string> answers;
        for (const auto& message : History().GetMessages())
            if (Content(message).rfind("[tool: ", 0) == 0) answers.push_back(Content(message));
        return answers;
    }
    // Runs the turn to its end, approving each card once.
    void RunApproving() {
        ASSERT_TRUE(m_harness->RunUntil(
            [this] {
                // The condition does work too: it is tried again as events come in, and each
                // pending approval is granted from within it.
                if (m_harness->m_loop->IsApprovalPending()) m_harness->m_loop->ApprovePending(false);
                return !m_harness->m_loop->IsActive();
            },
            kTurnTimeoutMs));
    }

    // Members are destroyed in reverse order, so the harness goes first, while the home and both
    // folders still exist.
    cvtest::TempHome m_home;
    cvtest::TempDir m_work;
    cvtest::TempDir m_record;
    std::unique_ptr<cvtest::LoopHarness> m_harness;
};

}  // namespace

TEST_F(WorkerResultsTest, AHandStartedGrepIsRecordedWhileTheTurnWaitsForPowerShell) {
    // The arguments make the fake hold until released and then report exit 3, 12.44 seconds,
    // truncation and cleaned helpers.
    Start("{\"turns\":[" +
          NativeTurn("ps_1", "powershell", "Get-ChildItem hold exit=3 secs=12.44 truncated helpers") +
          ",{\"text\":\"Built.\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("build it", kToolProtocolNative));
    // Only once the tool runs is the loop waiting for ps_1, the state this test needs before the
    // grep is posted.
    ASSERT_TRUE(m_harness->RunUntil([this] { return m_harness->m_loop->IsToolRunning(); }, kTurnTimeoutMs));

    PostGrep("notes.txt:1: the fox");
    ASSERT_TRUE(m_harness->RunUntil([this] { return !m_harness->m_shownBlocks.empty(); }, kTurnTimeoutMs));
    const ToolBlock& grepCard = m_harness->m_shownBlocks.front();
    EXPECT_EQ(grepCard.icon, GLYPH_MAGNIFIER);
    EXPECT_EQ(grepCard.title, "Grep");
    EXPECT_TRUE(m_harness->m_shownExpanded.front());
    // The grep answers no call of the model, so it is stored as a user message without a call id
    // or a step footer.
    EXPECT_FALSE(LastMessage()->has("tool_call_id"));
    EXPECT_EQ(LastMessage()->getValue<std::string>("role"), "user");
    EXPECT_TRUE(Contains(Content(LastMessage()), "[tool: grep]\n> /grep fox\n"));
    EXPECT_FALSE(Contains(Content(LastMessage()), "[agent tool step"));
    EXPECT_TRUE(m_harness->m_loop->IsToolRunning());  // still waiting for its own call

    m_harness->ReleaseHeldFakes();
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);
    const AgentEvent* card = LastToolCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->block.icon, GLYPH_WARNING);  // a failure ("exit 3")
    EXPECT_EQ(card->block.title, "PowerShell");
    EXPECT_EQ(card->block.chips,
              (std::vector<std::string>{"exit 3", "12.4s", "truncated", "build helpers cleaned"}));
    // The stand-in refuses a call id answered twice or not at all.
    EXPECT_EQ(AnswersById(), (std::map<std::string, int>{{"ps_1", 1}}));
    const auto bodies = m_harness->RecordedBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(Contains(bodies[1], "[status: exit 3, 12.4s, truncated, build helpers cleaned]"));
    EXPECT_TRUE(Contains(bodies[1], "[agent tool step 1 of 40]"));

    // The same record with no turn waiting: the outside card.
    CmdResult late;
    // Passed straight to the controller after the turn has ended, so no call can claim it and the
    // plain gear card is shown.
    late.command = "Get-ChildItem";
    late.exitCode = 0;
    m_harness->m_results->OnCommandResult(&late);
    EXPECT_EQ(m_harness->m_shownBlocks.back().icon, GLYPH_GEAR);
    EXPECT_EQ(m_harness->m_shownBlocks.back().title, "PowerShell");
    EXPECT_EQ(m_harness->m_busyChanges.back(), false);
    EXPECT_GE(m_harness->m_saves, 2);
}

TEST_F(WorkerResultsTest, StopDuringPowerShellAnswersEveryCallOnceAndEndsCancelled) {
    Start("{\"turns\":[" + NativeTurn("ps_1", "powershell", "Get-Thing hold secs=0.5") +
          ",{\"text\":\"never asked\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("run it", kToolProtocolNative));
    ASSERT_TRUE(m_harness->RunUntil([this] { return m_harness->m_loop->IsToolRunning(); }, kTurnTimeoutMs));
    // ReleaseHeldFakes is not called: the cancel alone must end the held fake.
    m_harness->m_loop->CancelRunningTool();
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));

    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopCancelled);
    EXPECT_TRUE(Contains(m_harness->m_lines.back(), "\"reason\":\"cancelled\""));
    EXPECT_EQ(AnswersById(), (std::map<std::string, int>{{"ps_1", 1}}));
    // The answer is built from the worker's own record, with the 0.5 seconds it was told to
    // report, and not from a text made up by the loop.
    for (const auto& message : History().GetMessages())
        if (message->optValue<std::string>("tool_call_id", "") == "ps_1")
            EXPECT_TRUE(Contains(Content(message), "[status: cancelled, 0.50s]"));
    // The model is not asked again after a stop.
    EXPECT_EQ(m_harness->RecordedBodies().size(), 1u);
}

TEST_F(WorkerResultsTest, AStoppedWaitIsCancelledAndEndsTheTurn) {
    Start("{\"turns\":[" + XmlTurn("wait", "0015   tests  ") + ",{\"text\":\"never asked\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("wait for the tests", kToolProtocolXml));
    ASSERT_TRUE(m_harness->RunUntil([this] { return m_harness->m_loop->IsToolRunning(); }, kTurnTimeoutMs));
    EXPECT_TRUE(m_harness->m_wait->IsRunning());
    const AgentEvent& running = m_harness->m_events.back();
    EXPECT_TRUE(running.block.live);
    EXPECT_EQ(running.block.waitSeconds, 15);
    EXPECT_EQ(running.block.statusLabel, "tests");
    EXPECT_EQ(m_harness->m_loop->WaitSecondsUsed(), 15);  // charged when it starts

    m_harness->m_loop->CancelRunningTool();  // the window's Stop
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopCancelled);
    const AgentEvent* card = LastToolCard();
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->block.chips.front(), "cancelled");
    EXPECT_EQ(card->block.body, "Waited 15 seconds (tests).");
    EXPECT_EQ(ToolAnswers().size(), 1u);
    // A stopped wait gets nothing back from the budget.
    EXPECT_EQ(m_harness->m_loop->WaitSecondsUsed(), 15);
}

TEST_F(WorkerResultsTest, AMissingLocalPackageIsNamedInAndOutOfTheLoop) {
    // Each failure is followed by a reply, because a missing package goes back to the model as a
    // tool result and does not end the turn.
    Start("{\"turns\":[" + XmlTurn("python_run_script", "import=docx report.py") + ",{\"text\":\"Noted.\"}," +
          XmlTurn("python_run_script", "import=abc_ report.py") + ",{\"text\":\"Noted.\"}]}");
    for (const auto& [module, title, package] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"docx", "Missing Python Package", "`python_install_package python-docx`"},
             {"abc_", "Unsupported Python Package", "inferred package name `abc-`"}}) {
        ASSERT_TRUE(m_harness->BeginTurn("run the report", kToolProtocolXml));
        RunApproving();
        EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);  // the model's answer ended it
        EXPECT_TRUE(m_harness->m_shownBlocks.empty());                   // the loop took the result
        const AgentEvent* card = LastToolCard();
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->block.title, title) << card->block.error;
        EXPECT_TRUE(Contains(card->block.body, package)) << card->block.body;
        // The notice replaces title and body, but the original error must stay on the card.
        EXPECT_TRUE(Contains(card->block.error, "No module named '" + module + "'"));
    }

    // Outside a turn the same failures, and a relayed one.
    const std::vector<std::tuple<std::string, std::string, std::string>> outside = {
        {"No module named 'docx'", "Missing Python Package", "`python_install_package python-docx`"},
        {"No module named 'abc_'", "Missing Python Package", "`python_install_package abc-`"},
        {"remote command finished on build7\nNo module named 'docx'", "Missing Remote Python Package",
         "Do NOT use `python_install_package`"},
    };
    // Outside the loop abc_ gets the plain notice instead of the unsupported one, and the host
    // line on top makes the third failure remote.
    for (const auto& [error, title, part] : outside) {
        PythonRunResult record;
        record.runner = record.toolName = "python_run_script";
        record.exitCode = 1;
        record.stderrText = error;
        m_harness->m_results->OnPythonResult(&record);
        EXPECT_EQ(m_harness->m_shownBlocks.back().title, title);
        EXPECT_TRUE(Contains(m_harness->m_shownBlocks.back().body, part));
        EXPECT_FALSE(LastMessage()->has("tool_call_id"));
    }
}

// This tool ends the turn itself: success closes it with a sentence built from the file name,
// failure with a fixed text. Neither asks the model again, so each turn costs one request and the
// third reply stays unused.
TEST_F(WorkerResultsTest, ACreatedWorkbookEndsTheTurnAndAFailedOneStopsIt) {
    Start("{\"turns\":[" + XmlTurn("xlsx_create_workbook", "file=Budget.xlsx") + "," +
          XmlTurn("xlsx_create_workbook", "exit=2") + ",{\"text\":\"never asked\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("make the budget", kToolProtocolXml));
    RunApproving();
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);
    // The completion event comes just before the final one that carries the stop reason.
    const AgentEvent& done = m_harness->m_events[m_harness->m_events.size() - 2];
    EXPECT_EQ(done.type, kAgentTurnComplete);
    EXPECT_EQ(done.message, "I have created the Budget.xlsx Excel workbook.");
    EXPECT_EQ(ToolAnswers().size(), 1u);
    EXPECT_EQ(m_harness->RecordedBodies().size(), 1u);  // no further request

    ASSERT_TRUE(m_harness->BeginTurn("again", kToolProtocolXml));
    RunApproving();
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopToolFailed);
    EXPECT_EQ(m_harness->m_events.back().message,
              "I couldn't create the Excel workbook. Check the tool details above for the exact error.");
    EXPECT_EQ(ToolAnswers().size(), 2u);
    EXPECT_EQ(m_harness->RecordedBodies().size(), 2u);
}

TEST_F(WorkerResultsTest, StopSetsTheRunningToolsOwnCancelFlag) {
    struct Case {
        const char* tool;
        // Names the flag a tool must raise, as a pointer to member so it is read from the live
        // executors. Null means the tool has no flag; wait is stopped through finishWaitCancelled.
        WindowToolExecutors::Flag WindowToolExecutors::*flag;
    } cases[] = {
        {"grep", &WindowToolExecutors::grepCancel},
        {"powershell", &WindowToolExecutors::commandCancel},
        {"python_run_script", &WindowToolExecutors::pythonCancel},
        {"python_install_package", &WindowToolExecutors::pythonCancel},
        {"py", &WindowToolExecutors::pythonSessionCancel},
        {"web_fetch_url", &WindowToolExecutors::webFetchCancel},
        {"wait", nullptr},
    };
    std::string turns;
    // wait needs seconds first: "hold x" would be refused before a timer started, whereas "20
    // hold" is 20 seconds with the reason hold.
    for (const Case& c : cases)
        turns += NativeTurn(std::string("c_") + c.tool, c.tool,
                            std::string(c.tool) == "wait" ? "20 hold" : "hold x") +
                 ",";
    Start("{\"turns\":[" + turns + "{\"text\":\"never asked\"}]}");
    bool waitFinished = false;
    bool fetchAborted = false;
    // The replacement must still cancel the timer, because the timer's cancelled result is what
    // ends the turn.
    m_harness->m_executors.finishWaitCancelled = [&] {
        waitFinished = true;
        m_harness->m_wait->Cancel();
    };
    m_harness->m_executors.abortWebRequest = [&] { fetchAborted = true; };
    WindowToolExecutors& executors = m_harness->m_executors;
    for (const Case& c : cases) {
        // The flags are pointers, so these copies reach the same atomics that the loop sets.
        // backgroundCancel belongs to no case; listed here, a stray write to it would be counted.
        WindowToolExecutors::Flag all[] = {executors.grepCancel,     executors.commandCancel,
                                           executors.pythonCancel,   executors.pythonSessionCancel,
                                           executors.webFetchCancel, executors.backgroundCancel};
        ASSERT_TRUE(m_harness->BeginTurn(std::string("run ") + c.tool, kToolProtocolNative));
        // Also stops when the turn ends early, so the next check fails with the tool's name
        // instead of after a timeout.
        ASSERT_TRUE(m_harness->RunUntil(
            [this] {
                if (m_harness->m_loop->IsApprovalPending()) m_harness->m_loop->ApprovePending(false);
                return m_harness->m_loop->IsToolRunning() || !m_harness->m_loop->IsActive();
            },
            kTurnTimeoutMs));
        ASSERT_TRUE(m_harness->m_loop->IsToolRunning()) << c.tool;
        // Clears what earlier rounds left, so that the count below covers this click alone.
        for (auto& flag : all) flag->store(false);
        m_harness->m_loop->CancelRunningTool();
        EXPECT_TRUE(m_harness->m_loop->IsStopRequested());
        int set = 0;
        for (auto& flag : all) set += flag->load() ? 1 : 0;
        // Exactly one flag must be up, and the right one; checking just the named flag would miss
        // a second one raised along with it.
        if (c.flag) {
            EXPECT_TRUE((executors.*(c.flag))->load()) << c.tool;
            EXPECT_EQ(set, 1) << c.tool;
        } else {
            EXPECT_EQ(set, 0) << c.tool;
        }
        EXPECT_TRUE(m_harness->m_loop->IsActive()) << "the worker's result ends the turn, not the click";
        ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs)) << c.tool;
        EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopCancelled) << c.tool;
    }
    EXPECT_TRUE(waitFinished);
    EXPECT_TRUE(fetchAborted);

    // Outside a turn a click changes nothing.
    executors.commandCancel->store(false);
    m_harness->m_loop->CancelRunningTool();
    EXPECT_FALSE(executors.commandCancel->load());
}

TEST_F(WorkerResultsTest, ACancelledWorkerResultAnswersItsCallAndSkipsTheRest) {
    // Batch-safe calls queue behind the first; grep runs on its worker.
    Start(
        "{\"turns\":[{\"tool_calls\":[{\"name\":\"grep\",\"arguments\":\"{\\\"args\\\":\\\"hold fox\\\"}\","
        "\"id\":\"g_1\"},{\"name\":\"pwd\",\"arguments\":\"{}\",\"id\":\"q_2\"}]},{\"text\":\"never\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("find the fox", kToolProtocolNative));
    ASSERT_TRUE(m_harness->RunUntil([this] { return m_harness->m_loop->IsToolRunning(); }, kTurnTimeoutMs));
    CmdResult command;
    command.command = "Get-ChildItem";
    // False tells the controller that the loop did not take the record, so it can be recorded
    // outside the turn.
    EXPECT_FALSE(m_harness->m_loop->OnCommandFinished(command));  // not the call it waits for
    m_harness->m_loop->CancelRunningTool();
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    // The queued pwd never ran, yet its id needs an answer as well: the protocol wants one for
    // each call before the next request.
    EXPECT_EQ(AnswersById(), (std::map<std::string, int>{{"g_1", 1}, {"q_2", 1}}));
    for (const auto& message : History().GetMessages()) {
        const std::string id = message->optValue<std::string>("tool_call_id", "");
        if (id == "g_1") EXPECT_FALSE(Contains(Content(message), "[agent tool step"));  // no step
        if (id == "q_2") EXPECT_TRUE(Contains(Content(message), "stopped by the user before this call ran."));
    }
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopCancelled);
    EXPECT_EQ(m_harness->m_events.back().message, "Agent stopped by user.");
    // Neither the cancelled grep nor the skipped pwd counts as a step.
    EXPECT_EQ(m_harness->m_loop->Steps(), 0);
    EXPECT_EQ(m_harness->RecordedBodies().size(), 1u);
}

TEST_F(WorkerResultsTest, ALongOutputReachesTheModelAsAVariableCard) {
    // Two long outputs with a short one between them, to show that only stored outputs use up a
    // file number.
    Start("{\"turns\":[" + NativeTurn("p_1", "powershell", "Get-ChildItem ms=0 out=51200") + "," +
          NativeTurn("p_2", "powershell", "Get-ChildItem ms=0 out=2000") + "," +
          NativeTurn("p_3", "powershell", "Get-ChildItem ms=0 out=51201") + ",{\"text\":\"Done.\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("show the log", kToolProtocolNative));
    RunApproving();
    std::vector<std::string> answers;
    std::vector<const AgentEvent*> cards;
    for (const auto& message : History().GetMessages())
        if (message->has("tool_call_id")) answers.push_back(Content(message));
    // Collected after the turn has ended, so the pointers into m_events stay good.
    for (const AgentEvent& event : m_harness->m_events)
        if (event.block.title == "PowerShell" && !event.block.live) cards.push_back(&event);
    ASSERT_EQ(answers.size(), 3u);
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_TRUE(Contains(answers[0], "[LARGE OUTPUT -> stored as variable]"));
    EXPECT_TRUE(Contains(answers[0], "file: Vars/powershell_0001.txt"));
    EXPECT_FALSE(Contains(answers[0], "fake output line 900\n"));
    const std::string stored = cvtest::ReadFile(m_work.Sub("Vars/powershell_0001.txt"));
    EXPECT_TRUE(Contains(stored, "fake output line 900\n"));
    EXPECT_TRUE(Contains(cards[0]->block.body, "fake output line 900\n"));  // the card shows it all
    // ... and lists the stored file, so the whole of it opens from the card.
    ASSERT_EQ(cards[0]->block.presentedFiles.size(), 1u);
    EXPECT_EQ(cards[0]->block.presentedFiles[0].diskPath, m_work.Sub("Vars/powershell_0001.txt"));
    EXPECT_EQ(cards[0]->block.presentedFiles[0].displayName, "powershell_0001.txt");
    EXPECT_EQ(cards[0]->block.presentedFiles[0].sizeBytes, stored.size());
    // A short one is sent as it is; the next long one takes the next number.
    EXPECT_TRUE(Contains(answers[1], "fake output line 10\n"));
    EXPECT_TRUE(cards[1]->block.presentedFiles.empty());
    EXPECT_TRUE(Contains(answers[2], "file: Vars/powershell_0002.txt"));
}

TEST_F(WorkerResultsTest, ExtractedMarkdownThatFitsReplacesTheSummary) {
    struct Case {
        // 6000 bytes fit under the 32768-byte inline limit and 40000 do not.
        size_t bytes;
        bool inlined;
    } cases[] = {{6000, true}, {40000, false}};
    std::string turns;
    for (const Case& c : cases)
        turns += "{\"text\":\"<tool_call><name>pdf_extract_text</name><args>file=" +
                 m_work.Sub("extract_" + std::to_string(c.bytes) + ".md") +
                 " doc.pdf ms=0</args></tool_call>\"},";
    Start("{\"turns\":[" + turns + "{\"text\":\"Read it.\"}]}");
    // The files are read during the turn, so they must exist before BeginTurn. The heading takes 8
    // bytes, so c.bytes - 8 letters make the total exact.
    for (const Case& c : cases)
        cvtest::WriteFile(m_work.Sub("extract_" + std::to_string(c.bytes) + ".md"),
                          "# Title\n" + std::string(c.bytes - 8, 'm'));
    ASSERT_TRUE(m_harness->BeginTurn("read the pdf", kToolProtocolXml));
    // No approval is granted here: a turn with this tool has to run through without asking.
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    std::vector<std::string> answers;
    for (const auto& message : History().GetMessages())
        if (Content(message).rfind("[tool: pdf_extract_text]", 0) == 0) answers.push_back(Content(message));
    ASSERT_EQ(answers.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        const std::string markdown = "# Title\n" + std::string(cases[i].bytes - 8, 'm');
        // The same check works both ways: the small file must appear in full, the large one must
        // not, and the markdown fence goes with it.
        EXPECT_EQ(Contains(answers[i], markdown), cases[i].inlined) << cases[i].bytes;
        EXPECT_EQ(Contains(answers[i], "```markdown\n# Title"), cases[i].inlined) << cases[i].bytes;
    }
}

TEST_F(WorkerResultsTest, OutsideATurnResultsAreRecordedAndFailuresOnlyShown) {
    const size_t before = History().GetMessages().size();
    // Closing: dropped, busy untouched.
    m_harness->m_closing = true;
    CmdResult command;
    command.command = "dir";
    m_harness->m_results->OnCommandResult(&command);
    m_harness->m_results->OnCommandError("Failed to start command worker thread.");
    EXPECT_TRUE(m_harness->m_shownBlocks.empty());
    EXPECT_TRUE(m_harness->m_busyChanges.empty());
    EXPECT_TRUE(m_harness->m_systemLines.empty());
    m_harness->m_closing = false;

    // Unlike a result, an error without a turn gives just a system line with its own prefix and
    // adds nothing to the history.
    m_harness->m_results->OnCommandError("Failed to start command worker thread.");
    EXPECT_EQ(m_harness->m_systemLines,
              (std::vector<std::string>{"Command error: Failed to start command worker thread."}));
    m_harness->m_results->OnPythonError("no thread");
    EXPECT_EQ(m_harness->m_systemLines.back(), "Python runner error: no thread");
    EXPECT_EQ(History().GetMessages().size(), before);  // nothing written

    WaitResult wait;
    wait.requestedSeconds = 20;
    // A wait means something only to the turn that asked for it, so outside one it is dropped
    // without a card.
    m_harness->m_results->OnWaitResult(&wait);
    m_harness->m_results->OnCommandResult(nullptr);  // an event without its record
    EXPECT_TRUE(m_harness->m_shownBlocks.empty());
    EXPECT_EQ(History().GetMessages().size(), before);
    // One false for each of the four calls since closing ended: even a dropped or empty result
    // must release the busy state.
    EXPECT_EQ(m_harness->m_busyChanges, (std::vector<bool>{false, false, false, false}));

    // A stopped background run keeps one "stop requested" chip.
    ToolWorkerResult worker;
    // stopRequested adds the chip only if the result does not bring it already; otherwise it goes
    // after the others.
    worker.toolName = "read";
    worker.stopRequested = true;
    worker.outcome.result.toolName = "read";
    worker.outcome.result.chips = {"stop requested"};
    m_harness->m_results->OnToolWorkerResult(&worker);
    EXPECT_EQ(m_harness->m_shownBlocks.back().chips, (std::vector<std::string>{"stop requested"}));
    worker.outcome.result.chips = {"partial"};
    m_harness->m_results->OnToolWorkerResult(&worker);
    EXPECT_EQ(m_harness->m_shownBlocks.back().chips, (std::vector<std::string>{"partial", "stop requested"}));
    EXPECT_EQ(History().GetMessages().size(), before + 2);
}

TEST_F(WorkerResultsTest, ALongOutputOutsideATurnIsKeptWhereTheConversationKeepsFiles) {
    ToolRunResult result;
    result.toolName = "powershell";
    result.commandEcho = "Get-Content big.log";
    for (int line = 1; result.body.size() < 20000; ++line)
        result.body += "line " + std::to_string(line) + "\n";

    // No folder and no file: the whole text.
    m_harness->m_results->RecordToolResult(result);
    // With neither a conversation file nor a tool folder there is nowhere to store it, so it goes
    // into the message uncut.
    EXPECT_TRUE(Contains(Content(LastMessage()), "line 1000\n"));

    // The conversation's own folder, then the chat's tool folder.
    const std::string file = NewConversationFilePath();
    ASSERT_TRUE(GetOrCreateConversationFolder(file, "Long output"));
    History().SetFilePath(file);
    // The first pass has only the conversation's file and must use its Workspace folder; the
    // second sets a tool folder too, which then wins.
    for (const std::string& folder : {JoinPath(GetConversationFolder(file), "Workspace"), m_work.Path()}) {
        if (folder == m_work.Path()) History().SetToolCwd(folder);
        m_harness->m_results->RecordToolResult(result);
        const std::string card = Content(LastMessage());
        EXPECT_TRUE(Contains(card, "[LARGE OUTPUT -> stored as variable]"));
        const size_t at = card.find("file: Vars/");
        ASSERT_NE(at, std::string::npos) << card.substr(0, 600);
        // "file: " is 6 characters, so the path starts at at + 6 and runs to the next blank. It is
        // relative to the folder under test.
        const std::string path = JoinPath(folder, card.substr(at + 6, card.find(' ', at + 6) - at - 6));
        // Compared inside EXPECT_TRUE, so a mismatch prints the path and not two texts of 20 KB.
        EXPECT_TRUE(cvtest::ReadFile(path) == result.body) << path;
    }
    EXPECT_FALSE(LastMessage()->has("tool_call_id"));
}

// The budget is 1800 seconds a turn, which three waits of 600 use up, so the fourth is blocked
// even at 15. The pwd after them is still step 1, since waits are not counted.
TEST_F(WorkerResultsTest, WaitsSpendTheTurnsBudgetAndNeverAStep) {
    std::string turns;
    for (const char* args : {"600", "600", "600", "15"})
        turns +=
            "{\"text\":\"<tool_call><name>wait</name><args>" + std::string(args) + "</args></tool_call>\"},";
    Start("{\"turns\":[" + turns + "{\"text\":\"<tool_call><name>pwd</name><args></args></tool_call>\"}," +
          "{\"text\":\"Still building.\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("watch the build", kToolProtocolXml));
    for (int wait = 1; wait <= 3; ++wait) {
        ASSERT_TRUE(m_harness->RunUntil([this] { return m_harness->m_wait->IsRunning(); }, kTurnTimeoutMs));
        // The full length is charged when the wait starts, before its result exists.
        EXPECT_EQ(m_harness->m_loop->WaitSecondsUsed(), 600 * wait);
        // The timer is let go (its cancelled result, queued first, finds no
        // wait running) and the wait is finished as if it had run out.
        m_harness->m_wait->Cancel();
        WaitResult done;
        done.requestedSeconds = 600;
        done.elapsedSeconds = 600.0;
        // A full-length result handed over directly, so that the test need not wait ten minutes.
        m_harness->m_results->OnWaitResult(&done);
        EXPECT_FALSE(m_harness->m_loop->IsToolRunning());
    }
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);
    EXPECT_TRUE(m_harness->m_shownBlocks.empty());

    std::vector<std::string> answers;
    for (const auto& message : History().GetMessages())
        if (Content(message).rfind("[tool: ", 0) == 0) answers.push_back(Content(message));
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_TRUE(
        Contains(answers[0], "Waited 600 seconds. Wait budget this turn: 600s used of 1800s. Run ONE"));
    EXPECT_TRUE(Contains(answers[0], "[status: waited, 600s]"));
    EXPECT_TRUE(Contains(answers[2], "1800s used of 1800s."));
    EXPECT_TRUE(Contains(answers[3], "[status: blocked, wait budget]"));
    EXPECT_TRUE(Contains(answers[3], "(1800s used of 1800s; 0s remaining, 15s requested)"));
    for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(Contains(answers[i], "[agent tool step")) << i;
    EXPECT_TRUE(Contains(answers[4], "[agent tool step 1 of 40]"));
}

TEST_F(WorkerResultsTest, AWaitIsRefusedForBadArgumentsAnExhaustedBudgetOrABusyTimer) {
    std::string turns =
        XmlTurn("wait", "14") + ",{\"text\":\"ok\"}," + XmlTurn("wait", "20") + ",{\"text\":\"ok\"},";
    // These five belong to the third turn: 1600 seconds are spent by the first three, 300 is
    // refused and 200 fits exactly.
    for (const char* args : {"600", "600", "400", "300", "200"}) turns += XmlTurn("wait", args) + ",";
    Start("{\"turns\":[" + turns + "{\"text\":\"never asked\"}]}");
    auto lastAnswer = [this] { return ToolAnswers().empty() ? std::string() : ToolAnswers().back(); };

    ASSERT_TRUE(m_harness->BeginTurn("wait a bit", kToolProtocolXml));
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_TRUE(Contains(lastAnswer(), "wait seconds must be an integer 15-600; got '14'")) << lastAnswer();
    EXPECT_EQ(m_harness->m_loop->WaitSecondsUsed(), 0);  // nothing charged

    // There is one timer, so a wait already running on it makes the loop's own launch fail; the
    // error goes back to the model.
    ASSERT_TRUE(m_harness->m_wait->Start(100, "someone else's"));
    ASSERT_TRUE(m_harness->BeginTurn("wait again", kToolProtocolXml));
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_TRUE(Contains(lastAnswer(), "[status: error, launch failed]"));
    EXPECT_TRUE(Contains(lastAnswer(), "The wait timer is unavailable or already running."));
    m_harness->m_wait->Cancel();
    // The condition is never true, so this just handles events for 50 ms. Without it the old
    // timer's cancelled result could reach the next turn's wait.
    m_harness->RunUntil([] { return false; }, 50);  // the cancelled timer's result goes by

    ASSERT_TRUE(m_harness->BeginTurn("watch the build", kToolProtocolXml));
    for (int seconds : {600, 600, 400}) {
        ASSERT_TRUE(m_harness->RunUntil([this] { return m_harness->m_wait->IsRunning(); }, kTurnTimeoutMs));
        m_harness->m_wait->Cancel();
        WaitResult done;
        done.requestedSeconds = seconds;
        done.elapsedSeconds = seconds;
        m_harness->m_results->OnWaitResult(&done);
    }
    // 300 of the 200 left: refused, nothing charged; then 200 runs.
    ASSERT_TRUE(m_harness->RunUntil([this] { return m_harness->m_wait->IsRunning(); }, kTurnTimeoutMs));
    const std::vector<std::string> answers = ToolAnswers();
    ASSERT_GE(answers.size(), 2u);
    EXPECT_TRUE(Contains(answers.back(), "(1600s used of 1800s; 200s remaining, 300s requested)"));
    EXPECT_EQ(m_harness->m_loop->WaitSecondsUsed(), 1800);
    // This wait is on the real timer; stopping it spares the remaining 200 seconds and ends the
    // turn.
    m_harness->m_loop->CancelRunningTool();
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopCancelled);
}
