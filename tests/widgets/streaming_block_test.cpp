/*
 * Tests the state machine that separates a leading <think> section from the visible reply while
 * text arrives in arbitrary pieces. A block is opened, fed and finished, and it passes released
 * text to an Output, here the Recorder. Text that could still be part of a tag is held back, so
 * the tests look both at what was released and at what waits in the carry. SplitWhole handles a
 * complete message without a block and follows different rules for whitespace and later tags.
 */
#include <gtest/gtest.h>

#include "tests/widgets/transcript_dump.h"
#include "widgets/streaming_block.h"

namespace {

// Records what the machine released, tagged by kind.
class Recorder : public StreamingBlock::Output {
public:
    void StopIndicator() override { ++stops; }
    void Visible(const std::string& text) override { Add('V', text); }
    void Thinking(const std::string& text) override { Add('T', text); }
    void Refresh() override {}

    // Joins neighbouring releases of the same kind, so "ab" in one call and "a" then "b" in two
    // calls compare equal. Only the order and content of the sections count, not the cuts.
    void Add(char kind, const std::string& text) {
        if (!parts.empty() && parts.back().first == kind) {
            parts.back().second += text;
        } else {
            parts.emplace_back(kind, text);
        }
    }
    std::string Shown() const {
        std::string out;
        for (const auto& [kind, text] : parts) out += std::string(1, kind) + "{" + text + "}";
        return out;
    }
    std::vector<std::pair<char, std::string>> parts;
    int stops = 0;
};

std::string Stream(const std::vector<std::string>& pieces) {
    StreamingBlock block;
    block.Open(0);
    Recorder out;
    for (const auto& piece : pieces) block.Feed(piece, out);
    // Finish must follow the last Feed, or text still held back would be missing from the result.
    block.Finish(out);
    return out.Shown();
}

TEST(StreamingBlock, TagsSplitInsideAreNeverShown) {
    StreamingBlock block;
    block.Open(0);
    Recorder out;
    block.Feed("<th", out);
    EXPECT_EQ("", out.Shown());
    block.Feed("ink>abcde", out);
    EXPECT_EQ("", out.Shown());  // up to seven bytes of thinking wait in the carry
    block.Feed("fghij</thi", out);
    // "abcdefghij</thi" is 15 bytes; keeping seven releases eight. Seven is one less than the
    // length of "</think>", the longest part of it that can be waiting for its end.
    EXPECT_EQ("T{abcdefgh}", out.Shown());  // all but the last seven bytes
    EXPECT_EQ("ij</thi", block.ThinkCarry());
    block.Feed("nk>\n\nVisible", out);
    EXPECT_EQ("T{abcdefghij}V{\n\nVisible}", out.Shown());
    EXPECT_FALSE(block.InThink());
}

TEST(StreamingBlock, EveryCutGivesTheSameOutput) {
    const std::string reply =
        "  <think>plan \xE2\x9C\x93 the steps</think>\n\nAnswer <think>not a tag</think> end";
    const std::string whole = Stream({reply});
    // Only a tag at the start counts, so the later pair stays visible as text. The spaces before
    // the first tag are dropped, while the line breaks after the closing tag are kept.
    EXPECT_EQ("T{plan \xE2\x9C\x93 the steps}V{\n\nAnswer <think>not a tag</think> end}", whole);
    EXPECT_EQ(whole, Stream(cvtest::CutEvery(reply, 1)));
    for (uint32_t seed = 1; seed <= 30; ++seed) EXPECT_EQ(whole, Stream(cvtest::CutRandomly(reply, seed, 5)));
}

TEST(StreamingBlock, OtherTagIsReleasedAtOnce) {
    StreamingBlock block;
    block.Open(0);
    Recorder out;
    block.Feed("<", out);
    EXPECT_EQ("", out.Shown());  // still could be "<think>"
    block.Feed("d", out);
    EXPECT_EQ("V{<d}", out.Shown());  // differs from "<think>": released
    block.Feed("iv>", out);
    EXPECT_EQ("V{<div>}", out.Shown());
    EXPECT_FALSE(block.AtStart());
}

TEST(StreamingBlock, WhitespaceOnlyWaitsForFinish) {
    StreamingBlock block;
    block.Open(0);
    Recorder out;
    block.Feed(" \n\t", out);
    // Whitespace may still be followed by "<think>", so it cannot be released until something else
    // arrives or the stream ends.
    EXPECT_EQ("", out.Shown());
    block.Finish(out);
    EXPECT_EQ("V{ \n\t}", out.Shown());
}

TEST(StreamingBlock, UnclosedThinkingWritesTheCarryAtFinish) {
    StreamingBlock block;
    block.Open(0);
    Recorder out;
    block.Feed("<think>still thinking", out);
    // Feed had already released "still t" and kept the last seven bytes, "hinking"; Finish adds
    // those, and the recorder joins the two.
    EXPECT_TRUE(block.Finish(out));
    EXPECT_EQ("T{still thinking}", out.Shown());
}

TEST(StreamingBlock, MultiByteCharacterAtTheCarryEdgeIsNotCut) {
    // "</think>" must be looked for in the last seven bytes; the cut moves
    // back to the start of the three-byte character.
    StreamingBlock block;
    block.Open(0);
    Recorder out;
    // The literal is split because "e" and "f" are hex digits and would otherwise be read as part
    // of the \x93 escape.
    block.Feed(
        "<think>abcd\xE2\x9C\x93"
        "efgh",
        out);
    // Guards the index below, and shows that no second section was started.
    ASSERT_EQ(1u, out.parts.size());
    EXPECT_EQ("abcd", out.parts[0].second);
    EXPECT_EQ(
        "\xE2\x9C\x93"
        "efgh",
        block.ThinkCarry());
}

TEST(StreamingBlock, WholeMessageSplitsEverySection) {
    Recorder out;
    StreamingBlock::SplitWhole("  <think>one</think>   shown <think> two</think>\n more", out);
    // Unlike the streamed form, each tag pair opens a section, and whitespace at the start of a
    // section is dropped. Whitespace at the end stays, as in "shown ".
    EXPECT_EQ("T{one}V{shown }T{two}V{more}", out.Shown());
    Recorder unclosed;
    StreamingBlock::SplitWhole("<think>open to the end", unclosed);
    EXPECT_EQ("T{open to the end}", unclosed.Shown());
    Recorder empty;
    StreamingBlock::SplitWhole("", empty);
    EXPECT_EQ("", empty.Shown());
}

}  // namespace
