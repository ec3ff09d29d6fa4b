// The finished-reply parser against the reply corpus, and the opener search
// it shares with the streaming detector.

#include <gtest/gtest.h>

#include "tests/tools/core/tool_call_corpus.h"
#include "tools/core/tool_call_parser.h"
#include "tools/core/tool_call_recovery.h"

// A corpus row is one of three kinds: a call that is read, plain text with neither call nor error,
// or a broken call that yields one error. The visible text is checked for all three.
TEST(ToolCallParser, ReadsEveryCorpusReply) {
    EnsureCorpusTools();
    for (const CorpusReply& row : ToolCallReplyCorpus()) {
        SCOPED_TRACE(row.label);
        const ParsedToolCalls parsed = ParseToolCallsFromText(row.reply);
        EXPECT_EQ(parsed.visibleText, row.visible);
        // The branches below rely on this flag, so a mismatch ends the test here and the rows
        // after it go unchecked.
        ASSERT_EQ(parsed.hasCall, row.hasCall);
        if (row.hasCall) {
            EXPECT_TRUE(parsed.errors.empty());
            EXPECT_EQ(parsed.call.name, row.name);
            EXPECT_EQ(parsed.call.args, row.args);
            EXPECT_EQ(parsed.call.valid, row.valid);
            EXPECT_EQ(parsed.call.error, row.message);
            // The call as written: the block, or the rest of the reply for a
            // block without a closer.
            const std::string& raw = parsed.call.rawText;
            EXPECT_TRUE(raw.rfind("<tool_call>", 0) == 0 || raw.rfind("<|tool_call>call", 0) == 0) << raw;
            EXPECT_NE(row.reply.find(raw), std::string::npos);
            EXPECT_EQ(parsed.call.timeoutMs, 0);
            EXPECT_TRUE(parsed.call.toolCallId.empty());
        } else if (row.message.empty()) {
            EXPECT_TRUE(parsed.errors.empty());
        } else {
            // The size is asserted first because errors[0] is read next. The pair holds the
            // preview first and the message second.
            ASSERT_EQ(parsed.errors.size(), 1u);
            EXPECT_EQ(parsed.errors[0].second, row.message);
            EXPECT_EQ(parsed.errors[0].first, row.preview);
        }
    }
}

TEST(ToolCallParser, TellsOpenersApartByLengthAndSkipsThinking) {
    struct Case {
        const char* text;
        bool found;
        size_t position;
        size_t length;
    } cases[] = {
        {"x <tool_call><name>read</name>", true, 2, 11},
        {"x <|tool_call>call:read{a}", true, 2, 17},
        {"x <|tool_call>callread", true, 2, 16},
        {"<|tool_call>call", true, 0, 16},
        {"<think>a <tool_call> b</think>c <tool_call>", true, 32, 11},
        {"<think>a <tool_call> b", false, 0, 0},
        {"a <tool_call><name>x</name></tool_call></think> b", false, 0, 0},
        {"a <tool_call><name>x</name></tool_call><think>c</think> b", true, 2, 11},
        {"a <tool_call><function=read></think> b", true, 2, 11},
        {"a <tool_call><name>x</think></name>", false, 0, 0},
        {"a <|tool_call>call:x</think>", true, 2, 17},
        {"<tool_call", false, 0, 0},
    };
    // The length tells the forms apart: "<tool_call>" is 11 bytes, "<|tool_call>call" is 16, and a
    // following colon makes it 17. In the fifth row the opener inside the closed think block is
    // passed over, and the next one starts at byte 32.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        size_t position = 99;
        size_t length = 99;
        ASSERT_EQ(FindNextToolCallOpener(c.text, position, length), c.found);
        // The zeros in the not-found rows are fillers; what the search leaves in the two outputs
        // is not checked there.
        if (!c.found) continue;
        EXPECT_EQ(position, c.position);
        EXPECT_EQ(length, c.length);
    }
}

TEST(ToolCallParser, RecoveriesRefuseOtherOpenersAndOverlongTails) {
    EnsureCorpusTools();
    const std::string callForm = "<|tool_call>call:read</args>a.txt</args>";
    ToolInvocation call;
    call.name = "untouched";
    // The call-form shapes need the 17-byte opener; the tagged one refuses it.
    EXPECT_FALSE(RecoverXmlCallWithStrayClosers("<|tool_call>call:<name>read</name></x>", 0, 17, call));
    EXPECT_FALSE(RecoverNameCloserArgsCall("<tool_call>read</args>", 0, 11, call));
    // A start position at the very end of the text leaves nothing to read and must be refused, not
    // read past the end.
    EXPECT_FALSE(RecoverNameCloserArgsCall(callForm, callForm.size(), 17, call));
    // The three refusals share one call, so the surviving name shows that none of them wrote to
    // it.
    EXPECT_EQ(call.name, "untouched");
    ASSERT_TRUE(RecoverNameCloserArgsCall(callForm, 0, 17, call));
    EXPECT_EQ(call.rawText, callForm);

    // A tail is measured from the opener: text before it does not count.
    const std::string args(65536 - 24, 'a');
    // The opener, the name and the newline take 22 bytes and the closer 7, so the tail is 65512 +
    // 29 = 65541 bytes.
    const std::string tail = "<|tool_call>call:read\n" + args + "</args>";
    ASSERT_EQ(tail.size(), 65536u + 5);
    const std::string shorter = "<|tool_call>call:read\n" + args.substr(5) + "</args>";
    // Dropping five bytes gives a tail of exactly 65536, which is accepted although the six bytes
    // of prose make the whole string longer. The 65541-byte tail is refused.
    EXPECT_TRUE(RecoverNameLineArgsCall("prose " + shorter, 6, 17, call));
    EXPECT_FALSE(RecoverNameLineArgsCall(tail, 0, 17, call));
}
