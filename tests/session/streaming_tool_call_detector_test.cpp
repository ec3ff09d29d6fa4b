/*
 * Feeds the detector text in pieces, as a stream would deliver it, and checks after each piece
 * what may be shown, what stays held back and when a tool call block is reported. Feed returns
 * true on the piece that completes a block, and Reset makes the same detector usable for a new
 * reply.
 */
#include <gtest/gtest.h>

#include "session/streaming_tool_call_detector.h"

TEST(StreamingToolCallDetector, PlainTextHoldsBackSixteenBytes) {
    StreamingToolCallDetector d;
    const std::string reply = "The answer is forty-two, as always.";
    for (char c : reply) EXPECT_FALSE(d.Feed(std::string(1, c)));
    // The reply has 35 characters, so 19 are visible ("The answer is forty") and the last 16 wait.
    EXPECT_EQ(d.Visible(), reply.substr(0, reply.size() - 16));
    EXPECT_EQ(d.Visible() + d.HeldBack(), reply);
    EXPECT_FALSE(ContainsToolCallOpener(d.HeldBack()));
}

TEST(StreamingToolCallDetector, SplitOpenerAndCompleteBlock) {
    StreamingToolCallDetector d;
    EXPECT_FALSE(d.Feed("Let me look. <tool_"));
    EXPECT_FALSE(d.Feed("call><name>read</name><args>a.txt</args>"));
    EXPECT_EQ(d.Visible(), "Let me look. ");
    EXPECT_TRUE(d.Feed("</tool_call> after"));
    EXPECT_TRUE(d.BlockFound());
    EXPECT_FALSE(d.Feed("more text that never shows up anywhere at all"));
    EXPECT_EQ(d.Visible(), "Let me look. ");
    d.Reset();
    EXPECT_TRUE(d.Visible().empty());
    EXPECT_FALSE(d.BlockFound());
}

TEST(StreamingToolCallDetector, CallFormWaitsForColonAndThinkingIsVisible) {
    StreamingToolCallDetector d;
    EXPECT_FALSE(d.Feed("<think>maybe <tool_call> here</think> ok "));
    // The expected text is 37 characters, so asking for 38 also proves that " ok " is still held
    // back.
    EXPECT_EQ(d.Visible().substr(0, 38), "<think>maybe <tool_call> here</think>");
    d.Reset();
    EXPECT_FALSE(d.Feed("x <|tool_call>call"));
    EXPECT_EQ(d.Visible(), "");
    EXPECT_FALSE(d.Feed(":read{a}"));
    EXPECT_EQ(d.Visible(), "x ");
    EXPECT_TRUE(d.Feed("<tool_call|>"));
}

TEST(StreamingToolCallDetector, OversizedOpenBlockIsReported) {
    StreamingToolCallDetector d;
    EXPECT_FALSE(d.Feed("<tool_call>"));
    EXPECT_TRUE(d.Feed(std::string(StreamingToolCallDetector::kMaxBlockBytes, 'a')));
}
