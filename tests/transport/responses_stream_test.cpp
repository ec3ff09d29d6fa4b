/*
 * Feeds recorded and hand-built streaming events through the Responses stream handling and checks
 * what comes out: emitted text pieces, reasoning, tool calls, token counts, and the exact sentence
 * of a failure. A large table pairs named fixtures with the expected outcome, and the later tests
 * build their own events to reach size, count and index limits that are awkward to record. Events
 * go in either as JSON lines or as ready-made Poco objects. Tests that pass a ResponsesStreamState
 * can continue the same stream in a second replay and inspect what it had accumulated, so the
 * order of replays on one state matters.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "tests/transport/responses_fixtures.h"

using responses_test::Replay;
using responses_test::ReplayEvents;
using responses_test::ReplayFixture;
using responses_test::ReplayObjects;

namespace {

// Expected token counts, where -1 stands for a count that was not reported or not usable. That
// keeps a missing count distinct from a reported zero.
struct Usage {
    int32_t input = -1;
    int32_t output = -1;
    int32_t cached = -1;
    int32_t reasoning = -1;
};

// One table row, filled by position. Five neighbouring members are strings, so two swapped values
// still compile and only show up as a failing expectation. A row fills at most one of m_failure
// and m_error: the first is for a replay that threw, the second for a stream that ended normally
// but carried an error as its result.
struct StreamCase {
    const char* fixture;
    std::string text;
    std::string reasoning;
    std::string m_failure;  // the thrown message; empty when the replay ran through
    std::string m_error;    // an error result (m_error)
    std::string toolCalls;
    Usage m_usage;
};

// Values follow the member order input, output, cached, reasoning. kPlain is a reply whose usage
// lacks the two detail counts, and kNone also serves the rows that fail before a final result
// exists.
const Usage kFull{120, 35, 64, 12};
const Usage kPlain{80, 20, -1, -1};
const Usage kNone{};

// These sentences are compared in full, so rewording a message in the stream code means changing
// it here as well.
const char kNoAnswer[] = "Responses completed without an answer. Try Low or resend the message.";
const char kTextMismatch[] = "Responses final text did not match the streamed answer.";
const char kAfterEnd[] = "Responses text continued after its content part ended.";
const char kOutOfRange[] = "Responses output index is out of range.";
const char kMissingIndex[] = "Responses event is missing its output index.";
const char kDuplicateIds[] = "Responses completion contains duplicate function call ids.";
const char kNoCompleted[] = "Responses completion has no completed response.";

TEST(ResponsesStreamTest, ReplaysRecordedStreams) {
    // The tool call strings are compared as text, which makes key order significant: keys come out
    // sorted by name, "function" before "id" before "type". The id in them is the call's call_id
    // (call_A), not its item id (fc_1). In rejected rows the text and reasoning columns still hold
    // what was emitted earlier, such as "edge" for an index that was accepted just before one out
    // of range.
    const StreamCase cases[] = {
        // Accepted streams.
        {"text_reply", "Hello, w\xC3\xB6rld!", "", "", "", "", kFull},
        {"reasoning_then_text", "Hi there.", "**Planning**\n\nI will greet.", "", "", "", kFull},
        {"function_calls", "", "", "", "",
         R"([{"function":{"arguments":"{\"path\":\"src/main.cpp\"}","name":"read"},"id":"call_A","type":"function"},)"
         R"({"function":{"arguments":"{\"pattern\":\"TODO\",\"folder\":\".\"}","name":"grep"},"id":"call_B","type":"function"}])",
         kPlain},
        {"refusal", "I can't help with that.", "", "", "", "", kPlain},
        {"text_and_call", "Let me look.", "", "", "",
         R"([{"function":{"arguments":"{\"path\":\".\"}","name":"ls"},"id":"call_1","type":"function"}])",
         kPlain},
        {"completion_extends_text", "The answer is 42.", "", "", "", "", kNone},
        {"added_arguments", "", "", "", "",
         R"([{"function":{"arguments":"{}","name":"pwd"},"id":"call_1","type":"function"}])", kNone},
        {"added_arguments_after_streaming", "", "", "", "",
         R"([{"function":{"arguments":"{\"x\":1}","name":"f"},"id":"call_1","type":"function"}])", kNone},
        {"multi_part", "one two three", "", "", "", "", kPlain},
        {"unknown_events_ignored", "ok", "", "", "", "", kNone},
        {"completion_reasoning_without_summary", "Done.", "", "", "", "", kNone},
        // Stream errors are results, not failures.
        {"error_without_message", "", "", "", "Responses stream error.", "", kNone},
        {"error_with_message", "", "", "", "Rate limit reached.", "", kNone},
        {"failed", "", "", "", "Responses request failed. The server had an error.", "", kNone},
        {"incomplete_without_reason", "", "", "", "Responses request incomplete. Reason: unknown", "", kNone},
        {"incomplete_with_reason", "", "", "", "Responses request incomplete. Reason: max_output_tokens", "",
         kNone},
        {"cancelled", "", "", "", "Responses request cancelled.", "", kNone},
        // Rejected streams: what streamed before the failure, then the sentence.
        {"reasoning_only", "", "Thinking about it.", kNoAnswer, "", "", kNone},
        {"final_text_differs", "Hello", "", kTextMismatch, "", "", kNone},
        {"final_text_repeats", "Hello, you", "", kAfterEnd, "", "", kNone},
        {"completion_text_differs", "Streamed text", "", kTextMismatch, "", "", kNone},
        {"completion_omits_text", "Streamed", "", "Responses completion omitted streamed content.", "", "",
         kNone},
        {"completion_omits_call", "Text", "", "Responses completion omitted a streamed function call.", "",
         "", kNone},
        {"completion_duplicate_call_ids", "", "", kDuplicateIds, "", "", kNone},
        {"completion_duplicate_item_ids", "", "", kDuplicateIds, "", "", kNone},
        {"completion_not_completed", "", "", kNoCompleted, "", "", kNone},
        {"completion_without_response", "", "", kNoCompleted, "", "", kNone},
        {"completion_without_output", "", "", "Responses completion has no output array.", "", "", kNone},
        {"completion_message_without_content", "", "", "Responses message has no content array.", "", "",
         kNone},
        {"completion_unsupported_content", "", "", "Unsupported Responses output content.", "", "", kNone},
        {"event_after_completion", "Hi", "", "Responses event arrived after completion.", "", "", kNone},
        {"hosted_tool_event", "", "",
         "This Responses connection supports function tools only; received: "
         "response.web_search_call.in_progress",
         "", "", kNone},
        {"unsupported_output_item", "", "",
         "This Responses connection supports function tools only; received an unsupported output item: "
         "web_search_call",
         "", "", kNone},
        {"text_continues_after_done", "Hi", "", kAfterEnd, "", "", kNone},
        {"arguments_continue_after_done", "", "", "Responses function arguments continued after they ended.",
         "", "", kNone},
        {"arguments_change_after_done", "", "", "Responses function arguments changed after they ended.", "",
         "", kNone},
        {"final_arguments_differ", "", "",
         "Responses final function arguments did not match the streamed arguments.", "", "", kNone},
        {"call_name_changed", "", "", "Responses function call name changed mid-stream.", "", "", kNone},
        {"call_item_id_changed", "", "", "Responses function call id changed mid-stream.", "", "", kNone},
        {"call_id_changed", "", "", "Responses function call call_id changed mid-stream.", "", "", kNone},
        {"call_without_call_id", "", "", "Responses function call has no call_id.", "", "", kNone},
        {"call_without_name", "", "", "Responses function call has no name.", "", "", kNone},
        {"call_not_completed", "", "", "Responses final function call is not completed.", "", "", kNone},
        {"output_index_limit", "edge", "", kOutOfRange, "", "", kNone},
        {"content_index_limit", "", "", kOutOfRange, "", "", kNone},
        {"summary_index_limit", "", "edge", kOutOfRange, "", "", kNone},
        {"missing_output_index", "", "", kMissingIndex, "", "", kNone},
        {"string_output_index", "", "", kMissingIndex, "", "", kNone},
        {"missing_summary_index", "", "", kMissingIndex, "", "", kNone},
        {"missing_delta", "", "", "Invalid Responses field: delta", "", "", kNone},
        {"missing_type", "", "", "Invalid Responses field: type", "", "", kNone},
        {"call_count_limit", "", "", "Responses stream contains too many function calls.", "", "", kNone},
    };
    for (const StreamCase& c : cases) {
        // Adds the fixture name to each failure below. Since the checks are EXPECTs, one bad
        // fixture does not keep the remaining rows from running.
        SCOPED_TRACE(c.fixture);
        const Replay replay = ReplayFixture(c.fixture);
        EXPECT_EQ(replay.text, c.text);
        EXPECT_EQ(replay.reasoning, c.reasoning);
        EXPECT_EQ(replay.m_failure, c.m_failure);
        EXPECT_FALSE(replay.repetition);
        EXPECT_FALSE(replay.libraryError);
        EXPECT_EQ(replay.m_error, c.m_error);
        // A failure normally means the stream never got to its end. The exception is an event that
        // arrives after completion: the reply was already done, so m_done stays true although the
        // replay failed. For example, "failed" has only an error result and counts as done, while
        // "reasoning_only" throws and does not.
        const bool completes =
            c.m_failure.empty() || c.m_failure == "Responses event arrived after completion.";
        EXPECT_EQ(replay.m_done, completes || !c.m_error.empty());
        EXPECT_EQ(replay.finalResult.m_toolCallsJson, c.toolCalls);
        // The raw output is kept only when the reply has tool calls; a plain text answer leaves it
        // empty.
        EXPECT_EQ(replay.finalResult.outputJson.empty(), c.toolCalls.empty());
        EXPECT_EQ(replay.finalResult.inputTokens, c.m_usage.input);
        EXPECT_EQ(replay.finalResult.outputTokens, c.m_usage.output);
        EXPECT_EQ(replay.finalResult.cachedTokens, c.m_usage.cached);
        EXPECT_EQ(replay.finalResult.reasoningTokens, c.m_usage.reasoning);
    }
}

TEST(ResponsesStreamTest, KeepsTheCompletedOutputForTheHistory) {
    const Replay replay = ReplayFixture("function_calls");
    // Unlike the reshaped tool call list, this output keeps the items as the server sent them,
    // including the reasoning item with its encrypted content, the item ids and the status. The
    // comparison covers the whole string, so it also pins the item order and the sorted keys.
    EXPECT_EQ(
        replay.finalResult.outputJson,
        R"([{"encrypted_content":"ENC1","id":"rs_1","summary":[],"type":"reasoning"},)"
        R"({"arguments":"{\"path\":\"src/main.cpp\"}","call_id":"call_A","id":"fc_1","name":"read","status":"completed","type":"function_call"},)"
        R"({"arguments":"{\"pattern\":\"TODO\",\"folder\":\".\"}","call_id":"call_B","id":"fc_2","name":"grep","status":"completed","type":"function_call"}])");
}

TEST(ResponsesStreamTest, FinalTextsYieldOnlyWhatWasNotStreamed) {
    // text_reply: three deltas, a final text equal to them, a completion
    // repeating them.
    const Replay reply = ReplayFixture("text_reply");
    // Events that bring no new text can leave an empty piece, so those are dropped before the
    // comparison.
    std::vector<std::string> pieces;
    for (const std::string& piece : reply.pieces) {
        if (!piece.empty()) pieces.push_back(piece);
    }
    // Exactly three pieces means neither the final text nor the completion emitted the answer a
    // second time. The two escaped bytes are one UTF-8 letter, and the escape ends at "r" because
    // that is no hex digit.
    EXPECT_EQ(pieces, (std::vector<std::string>{"Hel", "lo, ", "w\xC3\xB6rld!"}));

    // A final text that extends the deltas yields the rest; a repeat yields nothing.
    const Replay repeats = ReplayFixture("final_text_repeats");
    // Must be fatal: with fewer than two pieces, the unsigned size() - 2 below would wrap around
    // and index far outside the vector.
    ASSERT_GE(repeats.pieces.size(), 2u);
    EXPECT_EQ(repeats.pieces[repeats.pieces.size() - 2], "");
    EXPECT_EQ(repeats.pieces.back(), ", you");

    // Text that only the completion carries is emitted by the completion and counts as an answer.
    const Replay extends = ReplayFixture("completion_extends_text");
    // The final result holds only the part that had not been streamed. The table expects "The
    // answer is 42." as the whole text of this fixture, so "The answer" came from earlier events.
    EXPECT_EQ(extends.finalResult.text, " is 42.");
}

TEST(ResponsesStreamTest, CountLimitsLeaveAcceptedEntriesWorking) {
    const Replay calls = ReplayFixture("call_count_limit");
    // The event that fails is not counted in handled. The extra event for an existing call shows
    // that reaching the limit blocks new calls but not further data for accepted ones.
    EXPECT_EQ(calls.handled, 129u);  // 128 calls and one more event for call 5

    // 1024 text parts are accepted, the 1025th fails.
    std::vector<std::string> lines;
    // Two parts share each output index so that the part count is exhausted before an index is.
    // The last event, i = 1024, has output index 512 and content index 0.
    for (int i = 0; i < 1025; ++i)
        lines.push_back(R"({"type":"response.output_text.delta","item_id":"m","output_index":)" +
                        std::to_string(i / 2) + R"(,"content_index":)" + std::to_string(i % 2) +
                        R"(,"delta":"x"})");
    const Replay parts = ReplayEvents(lines);
    EXPECT_EQ(parts.handled, 1024u);
    EXPECT_EQ(parts.m_failure, "Responses stream contains too many content parts.");
}

TEST(ResponsesStreamTest, CompletionPositionsPastTheIndexRangeFail) {
    std::string output;
    // Each reasoning item ends in a comma, so the message appended afterwards completes a valid
    // array. The 1024 items take positions 0 to 1023 and push the message to position 1024, which
    // must be refused even though no event named that index explicitly.
    for (int i = 0; i < 1024; ++i)
        output += R"({"type":"reasoning","id":"rs_)" + std::to_string(i) + R"(","summary":[]},)";
    output +=
        R"({"type":"message","id":"m","role":"assistant","content":[{"type":"output_text","text":"late"}]})";
    const Replay replay = ReplayEvents(
        {R"({"type":"response.completed","response":{"status":"completed","output":[)" + output + "]}}"});
    EXPECT_EQ(replay.m_failure, "Responses content index is out of range.");
}

TEST(ResponsesStreamTest, IndexesThatDoNotFitFailInTheJsonLibrary) {
    // One value below and one above what an unsigned 32-bit integer holds (its maximum is
    // 4294967295). These surface as a library error, unlike a missing or string index, for which
    // the table expects a sentence of its own.
    for (const char* index : {"-1", "4294967296"}) {
        const Replay replay =
            ReplayEvents({std::string(R"({"type":"response.output_text.delta","output_index":)") + index +
                          R"(,"content_index":0,"delta":"x"})"});
        EXPECT_TRUE(replay.libraryError) << index;
        EXPECT_EQ(replay.handled, 0u);
    }
}

// Events built as objects: large texts need not go through the parser.
Poco::JSON::Object::Ptr ArgumentDelta(int output, const std::string& delta) {
    Poco::JSON::Object::Ptr event = new Poco::JSON::Object;
    event->set("type", "response.function_call_arguments.delta");
    // Derived from the output index so that repeated deltas for one call carry the same item id; a
    // call whose item id changes mid-stream is rejected.
    event->set("item_id", "fc_" + std::to_string(output));
    event->set("output_index", output);
    event->set("delta", delta);
    return event;
}

// The item id and both indexes are fixed, so successive deltas extend the same content part.
Poco::JSON::Object::Ptr TextDelta(const std::string& delta) {
    Poco::JSON::Object::Ptr event = new Poco::JSON::Object;
    event->set("type", "response.output_text.delta");
    event->set("item_id", "m");
    event->set("output_index", 0);
    event->set("content_index", 0);
    event->set("delta", delta);
    return event;
}

// Letters that never settle into a period.
std::string Varied(size_t n, unsigned seed) {
    // The engine's output for a given seed is fixed by the C++ standard, and taking it modulo 26
    // directly avoids the distributions, whose results may differ between libraries. The same
    // arguments therefore give the same text on every platform.
    std::mt19937 rng(seed);
    std::string text(n, 'a');
    for (char& c : text) c = static_cast<char>('a' + rng() % 26);
    return text;
}

TEST(ResponsesStreamTest, ArgumentsMayReachFourMebibytesButNoMore) {
    // 4194304 is 4 * 1024 * 1024. The letters have to vary, because repeating arguments of this
    // length would be stopped by the repetition check long before the size limit.
    const std::string exact = Varied(4194304, 1);
    ResponsesStreamState state;
    // The two deltas carry 3,000,000 and 1,194,304 bytes, which lands exactly on the limit and
    // must still pass.
    Replay replay = ReplayObjects(
        {ArgumentDelta(0, exact.substr(0, 3000000)), ArgumentDelta(0, exact.substr(3000000))}, state);
    EXPECT_EQ(replay.m_failure, "");
    EXPECT_EQ(state.m_calls[0].arguments.size(), 4194304u);
    // Continues the same stream through the shared state, so this single byte is the first one
    // over the limit.
    replay = ReplayObjects({ArgumentDelta(0, "x")}, state);
    EXPECT_EQ(
        replay.m_failure,
        "Stopped this reply: the model's tool-call arguments passed 4 MB, which usually means it is stuck "
        "in a loop. The tool call was not run.");
}

TEST(ResponsesStreamTest, TextAndArgumentsShareTheSixtyFourMebibyteLimit) {
    // Ten bytes short of 64 * 1024 * 1024, leaving room for a short argument delta to reach or
    // pass the limit. A long run of one letter is accepted here because it is text and not tool
    // call arguments.
    const std::string limitText(67108864 - 10, 'a');
    {
        ResponsesStreamState state;
        // 67,108,854 bytes of text plus 10 of arguments make exactly 67,108,864, which is allowed.
        // The next text byte fails, which shows that argument bytes count towards the same total.
        Replay replay = ReplayObjects({TextDelta(limitText), ArgumentDelta(0, "0123456789")}, state);
        EXPECT_EQ(replay.m_failure, "");
        replay = ReplayObjects({TextDelta("x")}, state);
        EXPECT_EQ(replay.m_failure, "Responses answer exceeded the text size limit.");
    }
    {
        ResponsesStreamState state;
        const Replay replay = ReplayObjects({TextDelta(limitText), ArgumentDelta(0, "01234567890")}, state);
        EXPECT_EQ(replay.m_failure, "Responses answer exceeded the text size limit.");
        // Eleven argument bytes would make 67,108,865, one too many. The refused delta is not
        // added to the total, which stays at the size of the text.
        EXPECT_EQ(state.totalBytes, 67108864u - 10);
    }
}

std::string Repeated(const std::string& unit, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += unit;
    return text;
}

TEST(ResponsesStreamTest, RepeatingArgumentsStopTheStreamAtTheNextCheck) {
    const std::string fragment = "{\"path\":\"src/a.txt\",\"mode\":\"append!\"}, [";  // 40 bytes
    // The byte counts below depend on this length: 900 repeats make 36,000 bytes, enough to fill
    // the 32,768-byte window and leave some over.
    ASSERT_EQ(fragment.size(), 40u);
    const std::string arguments = Repeated(fragment, 900);  // 36,000 bytes

    // Deltas of 700 bytes: the checks still fall on multiples of 512.
    std::vector<Poco::JSON::Object::Ptr> events;
    // After 46 deltas there are 32,200 bytes. The 47th would bring 32,900 and so crosses 32,768,
    // which is 64 * 512; only its first 568 bytes are kept.
    for (size_t at = 0; at < arguments.size(); at += 700)
        events.push_back(ArgumentDelta(3, arguments.substr(at, 700)));
    // Comes after the point where the stream stops, so it must not replace the repetition message
    // with another failure.
    events.push_back(TextDelta("after"));
    ResponsesStreamState state;
    const Replay replay = ReplayObjects(events, state);
    EXPECT_TRUE(replay.repetition);
    EXPECT_EQ(replay.m_failure, "The model kept repeating tool-call arguments.");
    // The stop closes the stream although no completion event arrived. That is why the next replay
    // on this state is refused as coming after completion.
    EXPECT_TRUE(state.completed);
    // The call is looked up by its output index, 3, even though it is the only call in the stream.
    EXPECT_EQ(state.m_calls[3].arguments.size(), 32768u);  // the first check with a full window
    EXPECT_EQ(state.m_calls[3].checkedSize, 32768u);

    const Replay after = ReplayObjects({TextDelta("after")}, state);
    EXPECT_EQ(after.m_failure, "Responses event arrived after completion.");

    // One delta carrying everything is cut at the same check.
    ResponsesStreamState whole;
    // All 36,000 bytes arrive at once, yet the stored arguments end at 32,768 as before, so the
    // cut does not depend on how the server splits its deltas.
    const Replay single = ReplayObjects({ArgumentDelta(0, arguments)}, whole);
    EXPECT_TRUE(single.repetition);
    EXPECT_EQ(whole.m_calls[0].arguments.size(), 32768u);

    // Final arguments are guarded too.
    ResponsesStreamState finalState;
    // The 20 letters repeated 2000 times give 40,000 bytes, past the full window, and need no
    // escaping inside the JSON string. No delta came first, so the check has to run on the final
    // arguments themselves.
    const Replay done = ReplayEvents(
        {R"({"type":"response.function_call_arguments.done","item_id":"fc","output_index":0,"arguments":")" +
         Repeated("abcdefghijklmnopqrst", 2000) + "\"}"},
        finalState);
    EXPECT_TRUE(done.repetition);
}

TEST(ResponsesStreamTest, VariedArgumentsAreNotStopped) {
    const std::string arguments = Varied(200000, 9);
    std::vector<Poco::JSON::Object::Ptr> events;
    // 333 does not divide 512, so the deltas rarely end on a check position. The 601st and last
    // delta holds the remaining 200 bytes.
    for (size_t at = 0; at < arguments.size(); at += 333)
        events.push_back(ArgumentDelta(0, arguments.substr(at, 333)));
    ResponsesStreamState state;
    const Replay replay = ReplayObjects(events, state);
    EXPECT_EQ(replay.m_failure, "");
    EXPECT_EQ(state.m_calls[0].arguments, arguments);
    // The integer division comes first: 200000 / 512 is 390, and 390 * 512 is 199,680. The last
    // 320 bytes are stored but have not reached another check.
    EXPECT_EQ(state.m_calls[0].checkedSize, 200000u / 512 * 512);
}

TEST(ResponsesStreamTest, UsageCountsDefaultToMinusOne) {
    // Left open after "usage": so that each case can supply its own value. The one-letter message
    // is needed because a completion without an answer is itself rejected.
    const std::string head = R"({"type":"response.completed","response":{"status":"completed","output":[)"
                             R"({"type":"message","content":[{"type":"output_text","text":"a"}]}],"usage":)";
    // Each count falls back to -1 on its own, without failing the reply or disturbing its
    // neighbours. Null, strings, fractions, booleans and details that are not an object all count
    // as unusable. 2147483647 is the largest value that fits, and 2147483648 is one too many for
    // an int32_t.
    const struct {
        const char* m_usage;
        Usage m_expected;
    } cases[] = {
        {R"({"input_tokens":10,"output_tokens":2})", {10, 2, -1, -1}},
        {R"({"input_tokens":null,"output_tokens":"2","input_tokens_details":null,"output_tokens_details":7})",
         {-1, -1, -1, -1}},
        {R"({"input_tokens":10,"input_tokens_details":{"cached_tokens":4},"output_tokens_details":{}})",
         {10, -1, 4, -1}},
        {R"({"output_tokens":2147483647,"output_tokens_details":{"reasoning_tokens":2147483648}})",
         {-1, 2147483647, -1, -1}},
        {R"({"input_tokens":1.5,"output_tokens":true})", {-1, -1, -1, -1}},
        {"null", {-1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        // The two braces close the response object and then the event.
        const Replay replay = ReplayEvents({head + c.m_usage + "}}"});
        // Fatal, because the counts of a reply that never finished would mean nothing; the message
        // shows which usage value caused it and why the replay failed.
        ASSERT_TRUE(replay.m_done) << c.m_usage << ": " << replay.m_failure;
        EXPECT_EQ(replay.finalResult.inputTokens, c.m_expected.input) << c.m_usage;
        EXPECT_EQ(replay.finalResult.outputTokens, c.m_expected.output) << c.m_usage;
        EXPECT_EQ(replay.finalResult.cachedTokens, c.m_expected.cached) << c.m_usage;
        EXPECT_EQ(replay.finalResult.reasoningTokens, c.m_expected.reasoning) << c.m_usage;
    }
}

}  // namespace
