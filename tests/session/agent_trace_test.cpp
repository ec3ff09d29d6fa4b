// The agent trace file: names, line keys and order, previews and durations.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "session/agent_trace.h"
#include "tests/support/python_run.h"
#include "tests/support/temp_home.h"

namespace {

using Clock = AgentTraceWriter::Clock;

// Splits a trace into its records. A line break at the end of the file adds no empty entry, so the
// size equals the number of records written.
std::vector<std::string> FileLines(const std::string& path) {
    std::istringstream in(cvtest::ReadFile(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

AgentEvent Event(AgentEventType type) {
    AgentEvent event;
    event.type = type;
    return event;
}

// Uses a fixed id and a signature built from the tool name, which lets a test recognise the call
// again in the dispatch fields of its result.
AgentEvent ToolCall(const std::string& tool, const std::string& echo) {
    AgentEvent event = Event(kAgentToolCall);
    event.tool = tool;
    event.toolCallId = "call_1";
    event.signature = tool + ":abc";
    event.commandEcho = echo;
    return event;
}

// The values tell bytes from characters and raw text from escaped text: the error is one character
// but two bytes, and the second chip holds a quote.
AgentEvent Output(AgentEventType type = kAgentToolOutput) {
    AgentEvent event = Event(type);
    event.block.title = "Reminder";
    event.block.commandEcho = "/reminder_list";
    event.block.body = "12345";
    event.block.error = "é";
    event.block.chips = {"created", "x\"y"};
    return event;
}

class AgentTraceTest : public ::testing::Test {
protected:
    // Counts up before use, so each call within a test names a new file, starting with
    // trace_1.jsonl.
    std::string NextPath() { return m_dir.Sub("trace_" + std::to_string(++m_files) + ".jsonl"); }
    cvtest::TempDir m_dir;
    int m_files = 0;
};

}  // namespace

TEST(AgentTraceText, EscapesControlBytesAndCutsPreviewsOnCharacterBoundaries) {
    EXPECT_EQ(JsonEscapeTraceText(std::string("a\x01\tb\"\\\n\r\b\f\x7f") + "\xC3\xA9"),
              "a\\u0001\\tb\\\"\\\\\\n\\r\\b\\f\x7f\xC3\xA9");

    // The limit is inclusive: 4096 bytes stay whole, while 4097 are cut and gain a note with the
    // original length.
    const std::string exact(4096, 'a');
    EXPECT_EQ(TracePreviewText(exact), exact);
    const std::string longer(4097, 'a');
    EXPECT_EQ(TracePreviewText(longer),
              std::string(4096, 'a') + "\n...[trace preview truncated, original bytes=4097]");
    // A two-byte character across byte 4096 is left out whole.
    const std::string straddling = std::string(4095, 'a') + "\xC3\xA9" + "zz";
    // The text is 4095 + 2 + 2 = 4099 bytes long. Stopping at 4096 would split the two-byte
    // character, so 4095 are kept.
    EXPECT_EQ(TracePreviewText(straddling),
              std::string(4095, 'a') + "\n...[trace preview truncated, original bytes=4099]");

    EXPECT_EQ(AgentEventTypeName(12), "loop_end");
    // Numbers past the last event type, like a negative stop reason below, give a fixed word
    // instead of reading outside a table.
    EXPECT_EQ(AgentEventTypeName(13), "unknown");
    EXPECT_EQ(AgentStopReasonName(kAgentStopToolFailed), "tool_failed_stop");
    EXPECT_EQ(AgentStopReasonName(static_cast<AgentStopReason>(-1)), "unknown");
}

TEST_F(AgentTraceTest, OneTurnWritesItsKeysInOrderAndTimesTheFirstResultOnly) {
    std::string path;
    // The writer asks this callback for a path when a turn begins; storing the answer lets the
    // test open the same file later.
    AgentTraceWriter writer([&] { return path = NextPath(); });
    // Two clocks are passed in: durations come from the steady time points, the ts field from the
    // wall time. Fixing both makes whole lines comparable.
    const Clock::time_point t0 = Clock::now();
    const std::time_t wall = 1735787045;  // 2025-01-02T03:04:05Z
    writer.Write(Event(kAgentLoopBegin), t0, wall);
    writer.Write(Event(kAgentIterationBegin), t0, wall);
    writer.Write(ToolCall("reminder_list", "reminder_list"), t0, wall);
    // An approval request arrives between the call and its result. It must not use up the pending
    // call, or the real output after it would lose its duration.
    AgentEvent approval = Output(kAgentApprovalRequired);
    approval.block.requiresApproval = true;
    writer.Write(approval, t0 + std::chrono::milliseconds(3), wall);
    // 25900 microseconds are 25.9 ms and are logged as 25: the fraction is cut off, not rounded.
    writer.Write(Output(), t0 + std::chrono::microseconds(25900), wall);
    // The call was already matched by the output before it, so this later result carries no
    // duration or dispatch fields.
    writer.Write(Output(kAgentFileDeleted), t0 + std::chrono::milliseconds(40), wall);
    AgentEvent done = Event(kAgentTurnComplete);
    done.message = "four";
    writer.Write(done, t0, wall);
    AgentEvent end = Event(kAgentLoopEnd);
    // A reason outside the enum's names must still give a valid line, with the word unknown.
    end.reason = static_cast<AgentStopReason>(99);
    end.message = "xy";
    writer.Write(end, t0, wall);
    // The end of the loop closes the file, which is why the event after it has nowhere to go and
    // the count below stays at 8.
    EXPECT_FALSE(writer.IsOpen());
    writer.Write(Event(kAgentIterationBegin), t0, wall);  // outside a turn: not traced

    const std::string block =
        "ts,seq,event,tool,command_echo,body_bytes,error_bytes,presented_files,"
        "requires_approval,start_expanded,chips";
    const std::vector<std::string> expected = {
        "ts,seq,event",
        "ts,seq,event",
        "ts,seq,event,tool,tool_call_id,signature,command_echo",
        block,
        block + ",duration_ms,dispatch_tool,dispatch_signature,dispatch_tool_call_id",
        block,
        "ts,seq,event,message_bytes",
        "ts,seq,event,reason,message_bytes",
    };
    // The keys are read back by Python in file order, so this checks the order as well as the JSON
    // itself.
    EXPECT_EQ(cvtest::PythonJsonKeysPerLine(path), expected);

    const std::vector<std::string> lines = FileLines(path);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "{\"ts\":\"2025-01-02T03:04:05Z\",\"seq\":1,\"event\":\"loop_begin\"}");
    EXPECT_EQ(lines[2],
              "{\"ts\":\"2025-01-02T03:04:05Z\",\"seq\":3,\"event\":\"tool_call\",\"tool\":\"reminder_list\","
              "\"tool_call_id\":\"call_1\",\"signature\":\"reminder_list:abc\","
              "\"command_echo\":\"reminder_list\"}");
    EXPECT_EQ(lines[4],
              "{\"ts\":\"2025-01-02T03:04:05Z\",\"seq\":5,\"event\":\"tool_output\",\"tool\":\"Reminder\","
              "\"command_echo\":\"/reminder_list\",\"body_bytes\":5,\"error_bytes\":2,"
              "\"presented_files\":0,\"requires_approval\":false,\"start_expanded\":false,"
              "\"chips\":[\"created\",\"x\\\"y\"],\"duration_ms\":25,\"dispatch_tool\":\"reminder_list\","
              "\"dispatch_signature\":\"reminder_list:abc\",\"dispatch_tool_call_id\":\"call_1\"}");
    EXPECT_NE(lines[3].find("\"event\":\"approval_required\""), std::string::npos);
    EXPECT_NE(lines[3].find("\"requires_approval\":true"), std::string::npos);
    EXPECT_EQ(lines[7],
              "{\"ts\":\"2025-01-02T03:04:05Z\",\"seq\":8,\"event\":\"loop_end\",\"reason\":\"unknown\","
              "\"message_bytes\":2}");
}

TEST_F(AgentTraceTest, LongEchoesCarryTheNoteAndAResultWithoutACallHasNoDuration) {
    std::string path;
    AgentTraceWriter writer([&] { return path = NextPath(); });
    writer.Write(Event(kAgentLoopBegin));
    writer.Write(Output());  // no tool_call before it
    // The echo is 4200 bytes. Cutting at 4096 keeps the 4000 letters and 96 line breaks, so the
    // limit applies to the raw text, before each break grows to two characters.
    writer.Write(ToolCall("reminder_cancel", std::string(4000, 'x') + std::string(200, '\n')));
    writer.Write(Event(kAgentLoopEnd));

    const std::vector<std::string> lines = FileLines(path);
    ASSERT_EQ(lines.size(), 4u);
    // The output came before any call, so there is no start time to measure from and the field is
    // left out instead of being written as zero.
    EXPECT_EQ(lines[1].find("duration_ms"), std::string::npos);
    EXPECT_NE(lines[2].find("\\n\\n\\n\\n\\n...[trace preview truncated, original bytes=4200]\""),
              std::string::npos);
    for (const std::string& keys : cvtest::PythonJsonKeysPerLine(path)) EXPECT_NE(keys, "ERROR");
}

TEST_F(AgentTraceTest, EachTurnGetsItsOwnFileAndAFailedOpenTracesNothing) {
    std::vector<std::string> paths;
    bool fail = false;
    AgentTraceWriter writer([&] {
        // The parent folders do not exist and the writer does not create them, so opening this
        // path fails.
        paths.push_back(fail ? m_dir.Sub("missing/folder/x.jsonl") : NextPath());
        return paths.back();
    });
    for (int turn = 0; turn < 2; ++turn) {
        writer.Write(Event(kAgentLoopBegin));
        writer.Write(Event(kAgentLoopEnd));
    }
    fail = true;
    writer.Write(Event(kAgentLoopBegin));
    EXPECT_FALSE(writer.IsOpen());
    writer.Write(Event(kAgentIterationBegin));
    // Three turns asked for three paths. The event after the failed open did not ask again, so a
    // turn that could not open its file stays untraced.
    ASSERT_EQ(paths.size(), 3u);
    EXPECT_EQ(FileLines(paths[0]).size(), 2u);
    EXPECT_EQ(FileLines(paths[1]).size(), 2u);
    // Numbering starts over with each file instead of running on from the turn before.
    EXPECT_NE(FileLines(paths[1])[0].find("\"seq\":1,"), std::string::npos);
    EXPECT_FALSE(cvtest::Exists(paths[2]));
}

TEST(AgentTracePath, NamesAreUniqueAcrossTheProcessAndKeepTheirPattern) {
    cvtest::TempDir logs;
    const std::string a = NewAgentTracePath(logs.Path());
    const std::string b = NewAgentTracePath(logs.Path());
    EXPECT_NE(a, b);
    const std::string folder = logs.Sub("agent_traces/");
    // Searching backwards from position 0 can only match at the start, which makes this a prefix
    // test.
    ASSERT_EQ(a.rfind(folder, 0), 0u) << a;
    const std::string name = a.substr(folder.size());
    const std::string pid = "_p" + std::to_string(::getpid()) + "_";
    // agent_YYYYmmdd_HHMMSS_p<pid>_<n>.jsonl
    EXPECT_EQ(name.rfind("agent_", 0), 0u);
    // The prefix takes 6 characters and the date 8, so the underscore is at 14. Six time digits
    // follow, which puts the process id part at 21.
    EXPECT_EQ(name.size() > 22 && name[14] == '_', true) << name;
    EXPECT_EQ(name.substr(21, pid.size()), pid) << name;
    EXPECT_EQ(name.substr(name.size() - 6), ".jsonl");
    // Takes the digits between the last underscore and the extension. The 7 is that underscore
    // plus the six characters of .jsonl, so "_12.jsonl" gives 12.
    const auto counter = [&](const std::string& n) {
        return std::stoll(n.substr(n.rfind('_') + 1, n.size() - n.rfind('_') - 7));
    };
    // The counter moves by one for each path, which keeps two names apart even when they share the
    // same second and process.
    EXPECT_EQ(counter(b.substr(folder.size())), counter(name) + 1);
    // No writer has opened a file here, so making the path must itself have created the folder.
    EXPECT_TRUE(cvtest::Exists(logs.Sub("agent_traces")));
}
