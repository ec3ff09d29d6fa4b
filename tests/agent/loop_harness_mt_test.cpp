// Whole agent turns against the stand-in server process: the real request
// client, registry and conversation, fake worker tools on threads, every
// event written as a JSON line.

#include <poll.h>
#include <unistd.h>

#include <iterator>

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>

#include "conversation/chat_history.h"
#include "platform/process.h"
#include "tests/agent/loop_harness.h"
#include "tests/support/temp_home.h"

namespace {

// Applies to each wait on its own. It turns a stuck turn into a failure instead of a hang.
constexpr int kTurnTimeoutMs = 30000;

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The messages of a recorded request body.
Poco::JSON::Array::Ptr Messages(const std::string& body) {
    // The parser throws on text that is not JSON, and extract throws when the top value is not an
    // object, so a broken body fails the test.
    return Poco::JSON::Parser().parse(body).extract<Poco::JSON::Object::Ptr>()->getArray("messages");
}

std::vector<Poco::JSON::Object::Ptr> ToolMessages(const ChatHistory& history) {
    std::vector<Poco::JSON::Object::Ptr> out;
    // Selects by the start of the content and not by role; rfind with position 0 tests the prefix
    // alone.
    for (const auto& message : history.GetMessages())
        if (message->optValue<std::string>("content", "").rfind("[tool: ", 0) == 0) out.push_back(message);
    return out;
}

// Builds one scenario turn. {{"r1", "read"}} with the default arguments gives
// {"tool_calls":[{"name":"read","arguments":"{}","id":"r1"}]}. The arguments must already be a
// quoted JSON string, because nothing is escaped here, and an empty id leaves the key out.
std::string NativeTurn(const std::vector<std::pair<std::string, std::string>>& callsByIdAndName,
                       const std::string& arguments = "\"{}\"") {
    std::string turn = "{\"tool_calls\":[";
    for (size_t i = 0; i < callsByIdAndName.size(); ++i) {
        if (i > 0) turn += ",";
        turn += "{\"name\":\"" + callsByIdAndName[i].second + "\",\"arguments\":" + arguments;
        if (!callsByIdAndName[i].first.empty()) turn += ",\"id\":\"" + callsByIdAndName[i].first + "\"";
        turn += "}";
    }
    return turn + "]}";
}

class LoopHarnessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Built here and not in an initialiser; by now the temporary home and all directories are
        // in place.
        m_harness = std::make_unique<cvtest::LoopHarness>(m_work.Path(), m_logs.Sub("events.jsonl"));
    }
    // Returns void because ASSERT_TRUE demands it; a failure leaves this helper, not the calling
    // test.
    void Start(const std::string& scenario) {
        ASSERT_TRUE(m_harness->StartStandin(scenario, m_record.Path()));
    }

    cvtest::TempHome m_home;
    cvtest::TempDir m_work;
    cvtest::TempDir m_record;
    cvtest::TempDir m_logs;
    std::unique_ptr<cvtest::LoopHarness> m_harness;
};

}  // namespace

TEST_F(LoopHarnessTest, NativeCallsWithAndWithoutIdsAreEachAnsweredOnce) {
    // Three turns: a call with an id, a call without one, then plain text. Each tool answer
    // triggers another request, which makes three bodies in all.
    Start("{\"turns\":[" + NativeTurn({{"first_id", "pwd"}}) + "," + NativeTurn({{"", "reminder_list"}}) +
          ",{\"text\":\"All done.\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("where am I?", kToolProtocolNative));
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    // The message after << is evaluated on failure alone, when the list has a first element.
    EXPECT_TRUE(m_harness->m_chatErrors.empty()) << m_harness->m_chatErrors.front();
    ASSERT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);

    const std::vector<std::string> bodies = m_harness->RecordedBodies();
    ASSERT_EQ(bodies.size(), 3u);
    // The stand-in refuses any request with an unanswered call id: all three
    // were accepted, and the last carries both answers under their ids.
    const auto messages = Messages(bodies[2]);
    std::vector<std::string> answered;
    // Collects the ids in the order of the messages, so the first entry belongs to the first call.
    for (size_t i = 0; i < messages->size(); ++i) {
        const auto message = messages->getObject(static_cast<unsigned>(i));
        if (message->optValue<std::string>("role", "") == "tool")
            answered.push_back(message->optValue<std::string>("tool_call_id", ""));
    }
    ASSERT_EQ(answered.size(), 2u);
    EXPECT_EQ(answered[0], "first_id");
    EXPECT_FALSE(answered[1].empty());  // the stream gave none: the client named it
    EXPECT_TRUE(Contains(m_harness->m_lines.back(), "\"event\":\"loop_end\""));
    // Position 0 proves that the log begins with this line and that loop_begin carries no other
    // field.
    EXPECT_EQ(cvtest::ReadFile(m_logs.Sub("events.jsonl")).find("{\"event\":\"loop_begin\"}\n"), 0u);
}

TEST_F(LoopHarnessTest, StopDuringAWorkerToolAnswersItAndLeavesNoOtherCallStored) {
    // A shell call never batches: it runs alone, and the calls after it are
    // neither stored nor queued.
    Start("{\"turns\":[" +
          NativeTurn({{"run", "powershell"}, {"q1", "pwd"}, {"q2", "pwd"}, {"q3", "pwd"}},
                     "\"{\\\"args\\\":\\\"Get-ChildItem 20000\\\"}\"") +
          ",{\"text\":\"never asked\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("run it", kToolProtocolNative));
    // The number in the arguments makes the fake work for 20000 ms, which leaves ample time to
    // stop it while it runs.
    ASSERT_TRUE(m_harness->RunUntil([this] { return m_harness->m_loop->IsToolRunning(); }, kTurnTimeoutMs));
    EXPECT_TRUE(m_harness->m_loop->QueuedCalls().empty());
    m_harness->m_loop->CancelRunningTool();  // the window's Stop
    // Checked before any further pumping, so that no later run can have cleared the flag in
    // between.
    EXPECT_TRUE(m_harness->m_executors.commandCancel->load());
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));

    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopCancelled);
    EXPECT_EQ(m_harness->m_events.back().message, "Agent stopped by user.");
    const auto messages = ToolMessages(*m_harness->m_history);
    // Just the call that ran has an answer; q1 to q3 would have added three more.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]->optValue<std::string>("tool_call_id", ""), "run");
    EXPECT_TRUE(Contains(messages[0]->getValue<std::string>("content"), "[status: cancelled, "));
    // Adds up the calls of all messages. Those without tool_calls give a null array and are
    // skipped.
    size_t stored = 0;
    for (const auto& message : m_harness->m_history->GetMessages())
        if (const auto calls = message->getArray("tool_calls")) stored += calls->size();
    EXPECT_EQ(stored, 1u);
    EXPECT_EQ(m_harness->RecordedBodies().size(), 1u);  // no request after the stop
}

TEST_F(LoopHarnessTest, APowerShellCallsOwnTimeOutReachesItsRunningCard) {
    // "hold" keeps the card on screen as running: with no number in the arguments the fake would
    // otherwise finish at once.
    Start("{\"turns\":[" +
          NativeTurn({{"ps", "powershell"}},
                     "\"{\\\"args\\\":\\\"Get-ChildItem hold\\\",\\\"timeout_seconds\\\":62}\"") +
          ",{\"text\":\"ok\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("list it", kToolProtocolNative));
    ASSERT_TRUE(m_harness->RunUntil([this] { return m_harness->m_loop->IsToolRunning(); }, kTurnTimeoutMs));
    // The 62 seconds from the call arrive as 62000 ms in the context, and as plain seconds on the
    // card below.
    EXPECT_EQ(m_harness->m_loop->RunningContext().timeoutMs, 62000);
    // A reference into the event list, valid until another event is added. It must not be used
    // after the release and the pumping that follow.
    const AgentEvent& running = m_harness->m_events.back();
    EXPECT_TRUE(running.block.live);
    EXPECT_EQ(running.block.timeoutSeconds, 62);
    m_harness->ReleaseHeldFakes();
    EXPECT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);
}

TEST_F(LoopHarnessTest, AReadRunsOnTheBackgroundWorkerAndItsAnswerReachesTheModel) {
    // The call names the file by a relative path, which works because this directory is the
    // harness's working directory.
    cvtest::WriteFile(m_work.Sub("notes.txt"), "the fox is brown\n");
    Start("{\"turns\":[" + NativeTurn({{"r1", "read"}}, "\"{\\\"path\\\":\\\"notes.txt\\\"}\"") +
          ",{\"text\":\"Brown.\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("what colour?", kToolProtocolNative));
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);
    const auto bodies = m_harness->RecordedBodies();
    ASSERT_EQ(bodies.size(), 2u);
    // The second request is the one that carries the tool's answer back, under the id of the call.
    EXPECT_TRUE(Contains(bodies[1], "the fox is brown"));
    EXPECT_TRUE(Contains(bodies[1], "\"tool_call_id\":\"r1\""));
    bool ranInTheBackground = false;
    // One event with a live card is enough; |= keeps the first hit while the remaining events are
    // passed over.
    for (const AgentEvent& event : m_harness->m_events) ranInTheBackground |= event.block.live;
    EXPECT_TRUE(ranInTheBackground);
}

TEST_F(LoopHarnessTest, ADeniedDeleteOutsideTheRootsGoesOnToTheModel) {
    // A directory of its own, so the target lies outside the working directory and the delete has
    // to ask for the folder first.
    cvtest::TempDir outside;
    cvtest::WriteFile(outside.Sub("far.txt"), "keep");
    Start("{\"turns\":[{\"text\":\"<tool_call><name>delete</name><args>" + outside.Sub("far.txt") +
          "</args></tool_call>\"},{\"text\":\"Understood.\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("remove it", kToolProtocolXml));
    ASSERT_TRUE(
        m_harness->RunUntil([this] { return m_harness->m_loop->IsApprovalPending(); }, kTurnTimeoutMs));
    EXPECT_EQ(m_harness->m_events.back().block.title, "Folder Access Required");
    EXPECT_TRUE(Contains(m_harness->m_events.back().block.body, "Folder to grant: " + outside.Path() + "\n"));
    // Granting the folder does not approve the delete. The second question is there as soon as
    // this returns, without pumping, so the last event can be checked straight away.
    EXPECT_TRUE(m_harness->m_loop->ApprovePending(true));
    EXPECT_EQ(m_harness->m_events.back().block.title, "Approval Required");
    EXPECT_TRUE(Contains(m_harness->m_events.back().block.body, "Target: " + outside.Sub("far.txt")));
    EXPECT_TRUE(m_harness->m_loop->DenyPending());
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    const auto bodies = m_harness->RecordedBodies();
    // A denial does not end the turn: it is sent to the model as the tool's answer, and the model
    // then replies.
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(Contains(bodies[1], "Denied by user. Tool was not executed."));
    EXPECT_EQ(cvtest::ReadFile(outside.Sub("far.txt")), "keep");
}

TEST_F(LoopHarnessTest, StepCapFourEndsTheTurnWithItsStatusCard) {
    // Has to be set before BeginTurn, which copies it into the settings of the turn.
    m_harness->m_stepCap = 4;
    std::string turns;
    // One call more than the cap allows, each with different arguments. The fifth turn is there to
    // show that it is not fetched.
    for (int step = 1; step <= 5; ++step)
        turns += std::string(step > 1 ? "," : "") + "{\"text\":\"<tool_call><name>pwd</name><args>" +
                 std::to_string(step) + "</args></tool_call>\"}";
    Start("{\"turns\":[" + turns + "]}");
    ASSERT_TRUE(m_harness->BeginTurn("loop", kToolProtocolXml));
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    const AgentEvent& end = m_harness->m_events.back();
    EXPECT_EQ(end.reason, kAgentStopIterationCap);
    EXPECT_TRUE(Contains(end.message, "/agent_steps <n> (maximum 60)"));
    const auto messages = ToolMessages(*m_harness->m_history);
    // Four replies with one call each give four answers; the fifth message comes from the stop at
    // the cap, so the loop below checks the first four.
    ASSERT_EQ(messages.size(), 5u);
    for (int step = 1; step <= 4; ++step)
        EXPECT_TRUE(Contains(messages[step - 1]->getValue<std::string>("content"),
                             "[agent tool step " + std::to_string(step) + " of 4]"));
    // The status card is the event just before loop_end, hence the last line but one.
    const std::string statusLine = m_harness->m_lines[m_harness->m_lines.size() - 2];
    EXPECT_TRUE(
        Contains(statusLine, "\"title\":\"Agent Status\",\"chips\":[\"stopped\",\"tool cap\",\"4 steps\"]"))
        << statusLine;
    // The opening request and one after each of the first three answers. The fourth answer reaches
    // the cap, and no request follows it.
    EXPECT_EQ(m_harness->RecordedBodies().size(), 4u);
}

TEST_F(LoopHarnessTest, TheModelReceivesTheVariableCardOfALongWorkerOutput) {
    // The 1 is the working time in milliseconds. Without it the fake would take 51200 from "out="
    // as its time, which is longer than the 30000 ms the test waits.
    Start(
        "{\"turns\":[{\"text\":\"<tool_call><name>web_fetch_url</name><args>https://example.org/ 1 "
        "out=51200</args></tool_call>\"},{\"text\":\"Read it.\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("fetch", kToolProtocolXml));
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopNormal);
    const auto bodies = m_harness->RecordedBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_TRUE(Contains(bodies[1], "[LARGE OUTPUT -> stored as variable]"));
    EXPECT_TRUE(Contains(bodies[1], "Vars/web_fetch_url_0001.txt"));
    // The whole body, with system prompt and history, is smaller than the output alone, so the
    // output cannot be in it.
    EXPECT_LT(bodies[1].size(), 40000u);  // not the 50 KB themselves
    // The file holds the complete output, to the byte.
    EXPECT_EQ(cvtest::ReadFile(m_work.Sub("Vars/web_fetch_url_0001.txt")).size(), 51200u);
}

TEST_F(LoopHarnessTest, AFirstReadOfALargeFileIsNoLoopButAStoredVariableReadAgainIs) {
    std::string log;
    // Grows past 334848 bytes, which takes 11160 lines. Entry 9000 is therefore really in the
    // file, and its absence from the request below means something.
    for (int i = 0; log.size() < 327 * 1024; ++i)
        log += "entry " + std::to_string(i) + " of the service log\n";
    cvtest::WriteFile(m_work.Sub("big.log"), log);
    Start(
        "{\"turns\":[{\"text\":\"<tool_call><name>read</name><args>big.log</args></tool_call>\"},"
        "{\"text\":\"<tool_call><name>web_fetch_url</name><args>https://example.org/ 1 out=51200</args>"
        "</tool_call>\"},"
        "{\"text\":\"<tool_call><name>read</name><args>Vars/web_fetch_url_0001.txt</args></tool_call>\"},"
        "{\"text\":\"Read them.\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("read", kToolProtocolXml));
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    const auto bodies = m_harness->RecordedBodies();
    // bodies[1] follows the read of big.log, bodies[2] the fetch that stores the variable, and
    // bodies[3] the read of that variable.
    ASSERT_EQ(bodies.size(), 4u);
    // The plain file: its size, lines and how to query it, nothing stored.
    for (const std::string said :
         {std::string("file: big.log  ("), std::string("too large to return whole; nothing was copied"),
          std::string("read_range <start>:<end> big.log")})
        EXPECT_TRUE(Contains(bodies[1], said)) << said;
    EXPECT_FALSE(Contains(bodies[1], "SAME variable"));
    EXPECT_FALSE(Contains(bodies[1], "entry 9000 of the service log"));
    // The stored variable read whole again: that is the loop the note is for.
    EXPECT_TRUE(Contains(bodies[3], "note: this is the SAME variable file you just read whole"));
    // Neither of the two reads may add a file of its own; the fetch alone stores one.
    EXPECT_EQ(cvtest::ListDir(m_work.Sub("Vars")), std::vector<std::string>{"web_fetch_url_0001.txt"});
}

TEST_F(LoopHarnessTest, ARequestThatCannotStartEndsTheTurnWithoutAPlaceholder) {
    Start("{\"turns\":[{\"text\":\"<tool_call><name>pwd</name><args></args></tool_call>\"}]}");
    ASSERT_TRUE(m_harness->BeginTurn("once", kToolProtocolXml));
    // Set after BeginTurn, whose request goes straight to the client. No event is handled before
    // the next pump, so the flag is in place before the loop asks for its second request.
    m_harness->m_sendWorks = false;
    ASSERT_TRUE(m_harness->RunUntilEnded(kTurnTimeoutMs));
    EXPECT_EQ(m_harness->m_events.back().reason, kAgentStopSendFailed);
    EXPECT_EQ(m_harness->m_events.back().message, "Agent stopped: failed to send next request.");
    // An empty assistant message left behind would show as a blank reply in the conversation.
    EXPECT_FALSE(m_harness->m_history->IsLastAssistantEmpty());
    EXPECT_TRUE(Contains(m_harness->m_lines.back(), "\"reason\":\"send_failed\""));
}

TEST_F(LoopHarnessTest, TheStandinRefusesARequestWithAnUnansweredCall) {
    Start("{\"turns\":[{\"text\":\"fine\"}]}");
    const std::string call =
        "{\"role\":\"assistant\",\"content\":\"\",\"tool_calls\":[{\"id\":\"lost_7\",\"type\":\"function\","
        "\"function\":{\"name\":\"pwd\",\"arguments\":\"{}\"}}]}";
    const std::string answer = "{\"role\":\"tool\",\"tool_call_id\":\"lost_7\",\"content\":\"/w\"}";
    const std::string user = "{\"role\":\"user\",\"content\":\"go\"}";
    // The calls are posted directly, without a turn. An unanswered call is refused both before
    // another user message and at the end of the list, as is an answer without its call; the
    // complete pair alone is accepted.
    struct Case {
        std::string messages;
        int status;
        const char* names;
    } cases[] = {
        {user + "," + call + "," + user, 400, "tool call lost_7 has no tool message"},
        {user + "," + call, 400, "tool call lost_7 has no tool message"},
        {user + "," + answer, 400, "tool message answers unknown id lost_7"},
        {user + "," + call + "," + answer, 200, ""},
    };
    for (const Case& c : cases) {
        // A new connection for each case, so that a refusal cannot affect the next one.
        Poco::Net::HTTPClientSession session("127.0.0.1",
                                             static_cast<Poco::UInt16>(m_harness->StandinPort()));
        const std::string body = "{\"model\":\"m\",\"stream\":true,\"messages\":[" + c.messages + "]}";
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, "/v1/chat/completions",
                                       Poco::Net::HTTPMessage::HTTP_1_1);
        request.setContentType("application/json");
        // Tells the server where the body ends; it is counted in bytes from the finished text.
        request.setContentLength(static_cast<std::streamsize>(body.size()));
        session.sendRequest(request) << body;
        Poco::Net::HTTPResponse response;
        std::istream& in = session.receiveResponse(response);
        // Reads to the end of the response, so both an error text and a streamed answer are
        // complete before they are checked.
        const std::string text(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(static_cast<int>(response.getStatus()), c.status) << c.messages;
        EXPECT_TRUE(Contains(text, c.names)) << text;
    }
}

TEST(OpenAiStandinScenario, AMalformedScenarioIsRefusedWithItsReason) {
    cvtest::TempDir dir;
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"not json", "not JSON"},
        {"{\"turns\":[]}", "\"turns\" is empty"},
        {"[{\"text\":\"x\"}]", "needs an object with a \"turns\" array"},
        {"{\"turns\":[{\"txt\":\"x\"}]}", "turn 1: unknown key \"txt\""},
        {"{\"turns\":[{\"text\":\"a\"},{\"tool_calls\":[{\"name\":\"pwd\"}]}]}",
         "turn 2: tool call 1 needs \"name\" and \"arguments\""},
    };
    for (const Case& c : cases) {
        // The same path is rewritten for each case; the previous child has exited by then.
        const std::string path = dir.Sub("scenario.json");
        cvtest::WriteFile(path, c.text);
        platform::SpawnOptions options;
        options.argv = {CV_STANDIN_SERVER, "--scenario", path, "--lifetime-ms", "5000"};
        options.stdoutMode = platform::ChildStdio::Pipe;
        // Puts the error text into the one pipe that is read below.
        options.stderrToStdout = true;
        platform::ChildProcess child;
        std::string error;
        ASSERT_TRUE(child.Spawn(options, &error)) << error;
        std::string output;
        for (;;) {
            pollfd pfd{child.StdoutFd(), POLLIN, 0};
            // Each wait for output is limited to 5 seconds, so a silent child cannot hang the
            // test. End of file ends the loop through a read of 0.
            if (::poll(&pfd, 1, 5000) <= 0) break;
            char buffer[512];
            const ssize_t n = ::read(child.StdoutFd(), buffer, sizeof buffer);
            if (n <= 0) break;
            output.append(buffer, static_cast<size_t>(n));
        }
        // Comes after the pipe is drained; a child blocked on a full pipe would never exit.
        ASSERT_TRUE(child.Wait(5000));
        EXPECT_EQ(child.ExitCode(), 2) << c.text;
        EXPECT_TRUE(Contains(output, "scenario " + path + ": ")) << output;
        EXPECT_TRUE(Contains(output, c.reason)) << output;
        // The refusal has to come before the server announces a port.
        EXPECT_FALSE(Contains(output, "PORT ")) << c.text;
    }
}
