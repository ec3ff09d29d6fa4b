/*
 * Checks how streamed Markdown becomes styled transcript text and how single lines are classified.
 * The renderer tests give a fresh TranscriptModel to a MarkdownRenderer, append text in pieces,
 * and compare the model's content with the code blocks and copy links the renderer keeps. An
 * unterminated line is only provisional until FlushPendingLine, so a finished reply is flushed
 * before it is compared. A copy link holds positions in the model and an index into the stored
 * blocks, so both must stay in step when text is inserted or dropped. The syntax tests call the
 * parsing functions directly and need no model.
 */
#include <gtest/gtest.h>

#include "tests/widgets/transcript_dump.h"
#include "widgets/markdown_renderer.h"
#include "widgets/markdown_syntax.h"
#include "widgets/transcript_model.h"

namespace {

const wxColour kLine(125, 212, 160);

// The flush after the last piece settles a final line that has no line break; without it the dump
// would depend on whether the input ended in one.
std::string RenderPieces(const std::vector<std::string>& pieces, TranscriptModel& model,
                         MarkdownRenderer& renderer) {
    for (const auto& piece : pieces) renderer.AppendText(piece, kLine);
    renderer.FlushPendingLine(kLine);
    return model.Dump();
}

std::string RenderWhole(const std::string& text) {
    TranscriptModel model;
    MarkdownRenderer renderer(&model);
    return RenderPieces({text}, model, renderer);
}

// Starts from a new model and renderer, as RenderWhole does, so no open block or pending line
// leaks from one cut into the next.
std::string RenderCut(const std::vector<std::string>& pieces) {
    TranscriptModel model;
    MarkdownRenderer renderer(&model);
    return RenderPieces(pieces, model, renderer);
}

// The parameter is a base name: the test reads name.md as input and compares with name.dump, so a
// new value needs both golden files.
class MarkdownGolden : public ::testing::TestWithParam<const char*> {};

// The same reply appended whole, byte by byte and in random cuts renders the
// same runs, and those runs are the reviewed golden dump.
TEST_P(MarkdownGolden, WholeAndStreamedMatchTheGolden) {
    const std::string name = GetParam();
    const std::string input = cvtest::ReadGolden(name + ".md");
    // An empty input would make the comparisons between cuts pass without testing anything.
    ASSERT_FALSE(input.empty());
    const std::string whole = RenderWhole(input);
    cvtest::ExpectMatchesGolden(name + ".dump", whole);
    // One-byte pieces split each multi-byte character and each multi-character marker, which is
    // the hardest case for the pending line.
    EXPECT_EQ(whole, RenderCut(cvtest::CutEvery(input, 1)));
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        // ASSERT stops at the first failing seed, and the message names it so the same cut can be
        // repeated.
        ASSERT_EQ(whole, RenderCut(cvtest::CutRandomly(input, seed))) << "seed " << seed;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, MarkdownGolden,
                         ::testing::Values("markdown_edge_cases", "markdown_reply_mixed"));

TEST(MarkdownRenderer, PartialLineNeverShowsHalfACharacter) {
    // Contains a two-byte and a four-byte character, so one-byte appends leave the renderer
    // holding incomplete UTF-8 several times.
    const std::string text = "caf\xC3\xA9 \xF0\x9F\x8E\x89 done";
    TranscriptModel model;
    MarkdownRenderer renderer(&model);
    for (const auto& piece : cvtest::CutEvery(text, 1)) {
        renderer.AppendText(piece, kLine);
        // These three bytes are U+FFFD, the replacement character that would appear if an
        // incomplete sequence were decoded for display.
        EXPECT_EQ(model.Text().find("\xEF\xBF\xBD"), std::string::npos) << model.Text();
        // rfind with position 0 can match only at the start, so this is a prefix test. It lets the
        // display lag behind the input while a character is incomplete, but not differ from it.
        EXPECT_EQ(0u, text.rfind(model.Text(), 0)) << "raw display is a prefix of the text";
    }
    renderer.FlushPendingLine(kLine);
    EXPECT_EQ(text + "\n", model.Text());
}

TEST(MarkdownRenderer, CodeBoxIsSeventyTwoColumnsWithLabelAndLink) {
    TranscriptModel model;
    MarkdownRenderer renderer(&model);
    // A row has 68 columns for code between a border and a space on each side, 72 in all. These
    // 100 characters therefore fill one row and leave 32 for the next.
    std::string longLine(100, 'x');
    std::string wide;
    // 68 characters of two bytes each make 136 bytes, which separates a limit counted in bytes
    // from one counted in characters.
    for (int i = 0; i < 68; ++i) wide += "\xC3\xA9";
    renderer.AppendText("```\n" + longLine + "\n" + wide + "\n\n```\n", kLine);
    std::string text = model.Text();
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    ASSERT_EQ(9u, lines.size());  // top, header, separator, 2 + 2 + 1 rows, bottom
    // Width is counted in code points because a border glyph takes three bytes but one column.
    for (const auto& line : lines) EXPECT_EQ(72u, CountCodePoints(line)) << line;
    EXPECT_EQ(0u, lines[1].find("\xE2\x94\x82 </> Text "));
    EXPECT_NE(std::string::npos, lines[1].find("Copy   \xE2\x94\x82"));
    // Offset 4 skips the three-byte border and the space after it.
    EXPECT_EQ(std::string(68, 'x'), lines[3].substr(4, 68));
    EXPECT_EQ(std::string(32, 'x') + std::string(36, ' '), lines[4].substr(4, 68));
    // 68 two-byte characters are cut after 34 characters, never inside one.
    EXPECT_EQ(wide.substr(0, 68), lines[5].substr(4, 68));

    ASSERT_EQ(1u, renderer.CodeBlocks().size());
    // The stored text is the source, not the drawing: no wrapping, padding or fences. Lines are
    // joined by line breaks, so the final one here comes from the blank line before the closing
    // fence.
    EXPECT_EQ(longLine + "\n" + wide + "\n", renderer.CodeBlocks()[0]);
    ASSERT_EQ(1u, renderer.CopyLinks().size());
    const CopyLinkRange link = renderer.CopyLinks()[0];
    // The two trailing spaces belong to the link and make it six characters long, the same as
    // "Copied", which can then replace it in place.
    EXPECT_EQ("Copy  ", model.Text(link.start, link.end));
    EXPECT_EQ(0u, link.blockIndex);
}

TEST(MarkdownRenderer, CopiedReplacesTheLinkWithoutMovingText) {
    TranscriptModel model;
    MarkdownRenderer renderer(&model);
    renderer.AppendText("```py\nprint(1)\n```\nafter\n", kLine);
    const std::string before = model.Text();
    const CopyLinkRange link = renderer.CopyLinks()[0];
    ASSERT_TRUE(renderer.OnCopyLinkClicked(0));
    // A second click on the same link still succeeds and must leave the text as the first click
    // did.
    ASSERT_TRUE(renderer.OnCopyLinkClicked(0));
    // There is one link, so index 1 is out of range and is refused.
    EXPECT_FALSE(renderer.OnCopyLinkClicked(1));
    EXPECT_EQ(before.size(), model.Text().size());
    EXPECT_EQ("Copied", model.Text(link.start, link.end));
    EXPECT_EQ(before.substr(before.find("after")), model.Text().substr(model.Text().find("after")));
    EXPECT_EQ(link.start, renderer.CopyLinks()[0].start);
}

TEST(MarkdownRenderer, FlushClosesAnOpenBlockAndStoresItsText) {
    TranscriptModel model;
    MarkdownRenderer renderer(&model);
    // The last line has neither a line break nor a closing fence, so the flush must both complete
    // the line and end the block.
    renderer.AppendText("```js\nlet a = 1;\nlet b", kLine);
    renderer.FlushPendingLine(kLine);
    ASSERT_EQ(1u, renderer.CodeBlocks().size());
    EXPECT_EQ("let a = 1;\nlet b", renderer.CodeBlocks()[0]);
    EXPECT_FALSE(renderer.InCodeBlock());
    const std::string text = model.Text();
    // Searching back from size - 2 skips the final line break and finds the one before the last
    // line. The three bytes after it are the box's lower left corner.
    EXPECT_EQ("\xE2\x95\xB0", text.substr(text.rfind('\n', text.size() - 2) + 1, 3));  // bottom border
}

TEST(MarkdownRenderer, ResetStoresTheOpenBlockWithoutDrawing) {
    TranscriptModel model;
    MarkdownRenderer renderer(&model);
    renderer.AppendText("```\nkept\n", kLine);
    long last = model.LastPosition();
    renderer.Reset();
    // An unchanged last position shows that Reset added no closing border to the transcript.
    EXPECT_EQ(last, model.LastPosition());
    ASSERT_EQ(1u, renderer.CodeBlocks().size());
    EXPECT_EQ("kept", renderer.CodeBlocks()[0]);
    // The next block's link names the next stored text.
    renderer.AppendText("```\nnext\n```\n", kLine);
    // The block stored by Reset took index 0, so the link drawn now must carry 1, or a click would
    // copy the wrong text.
    EXPECT_EQ(1u, renderer.CopyLinks().back().blockIndex);
    EXPECT_EQ("next", renderer.CodeBlocks()[1]);
}

TEST(MarkdownRenderer, BatchingShowsNothingPartialUntilFlush) {
    TranscriptModel model;
    MarkdownRenderer renderer(&model);
    renderer.SetBatching(true);
    renderer.AppendText("done line\nhalf", kLine);
    // In batching mode the completed line is shown at once, while "half" stays hidden instead of
    // appearing as raw text.
    EXPECT_EQ("done line\n", model.Text());
    renderer.FlushPendingLine(kLine);
    EXPECT_EQ("done line\nhalf\n", model.Text());
}

TEST(MarkdownRenderer, LinksFollowEditsAndDropWithDiscardedText) {
    TranscriptModel model;
    MarkdownRenderer renderer(&model);
    // The renderer learns of edits made directly on the model only through this listener; without
    // it the link positions would go stale after the insert below.
    model.SetEditListener([&](const TextEdit& edit) { renderer.ApplyEdit(edit); });
    renderer.AppendText("```\na\n```\n", kLine);
    long firstEnd = model.LastPosition();
    renderer.AppendText("```\nb\n```\n", kLine);
    // Eight characters at the front move both links by eight, so each range must still cover its
    // label.
    model.Insert(0, {StyledRun{"notice\n\n", PlainStyle(*wxWHITE)}});
    for (const auto& link : renderer.CopyLinks()) EXPECT_EQ("Copy  ", model.Text(link.start, link.end));
    // firstEnd was taken before the insert, hence the + 8. The cut falls between the two boxes, so
    // the second link and its stored text go together.
    renderer.DropFrom(firstEnd + 8);
    EXPECT_EQ(1u, renderer.CopyLinks().size());
    EXPECT_EQ(1u, renderer.CodeBlocks().size());
}

TEST(MarkdownSyntax, FenceInfoAndLabels) {
    struct Case {
        const char* info;
        const char* language;
        const char* file;
        const char* label;
    };
    // A file name is accepted only as a plain name: "py:main.py" splits at the colon, but
    // "py:src/main.py" contains a folder and stays whole as the language. The path in "../x.rs" is
    // dropped while "rust" is kept.
    const Case cases[] = {
        {"", "", "", ""},
        {"python title=main.py", "python", "main.py", "Python"},
        {"{python}", "python", "", "Python"},
        {"py:main.py", "py", "main.py", "Python"},
        {"py:src/main.py", "py:src/main.py", "", "Py:src/main.py"},
        {"js \"app.js\"", "js", "app.js", "JavaScript"},
        {"cpp file='a.cpp'", "cpp", "a.cpp", "C++"},
        {"rust name=../x.rs", "rust", "", "Rust"},
        {"Makefile", "Makefile", "", "Makefile"},
        {"weird", "weird", "", "Weird"},
    };
    for (const auto& c : cases) {
        auto [language, file] = ParseFenceFileName(c.info);
        EXPECT_EQ(c.language, language) << c.info;
        EXPECT_EQ(c.file, file) << c.info;
        // An empty label in the table means that the label is not checked for that row.
        if (*c.label) {
            EXPECT_EQ(c.label, CodeFenceLanguageLabel(language)) << c.info;
        }
    }
    EXPECT_EQ("Text", CodeFenceLanguageLabel("text"));
    EXPECT_TRUE(LooksLikeFileName("file_name.txt"));
    EXPECT_FALSE(LooksLikeFileName(".hidden"));
    EXPECT_FALSE(LooksLikeFileName("a/b.txt"));
    EXPECT_FALSE(LooksLikeFileName("name.toolongextension"));
}

TEST(MarkdownSyntax, LineKinds) {
    EXPECT_TRUE(IsHorizontalRule("---"));
    EXPECT_TRUE(IsHorizontalRule(" * * * "));
    EXPECT_TRUE(IsHorizontalRule("___"));
    EXPECT_FALSE(IsHorizontalRule("--"));
    // A rule must repeat one character; mixing dashes and stars does not count.
    EXPECT_FALSE(IsHorizontalRule("-*-"));
    EXPECT_EQ(1, HeadingLevel("# Title"));
    EXPECT_EQ(6, HeadingLevel("###### six"));
    EXPECT_EQ(0, HeadingLevel("####### seven"));
    // A heading needs a space after its marks, no indentation before them, and at most six of
    // them.
    EXPECT_EQ(0, HeadingLevel("#Title"));
    EXPECT_EQ(0, HeadingLevel(" # Title"));
    ListMarker bullet = BulletItem("  - word");
    EXPECT_TRUE(bullet.found);
    EXPECT_EQ(1, bullet.level);
    // The offset counts the two spaces of indentation, the dash and the space after it, so it
    // points at "word".
    EXPECT_EQ(4u, bullet.restOffset);
    EXPECT_FALSE(BulletItem("-word").found);
    ListMarker number = NumberedItem("10. ten");
    EXPECT_TRUE(number.found);
    EXPECT_EQ("10. ", number.marker);
    EXPECT_FALSE(NumberedItem("10.ten").found);
}

TEST(MarkdownSyntax, InlineSpans) {
    // Writes each span as a tag with its text in brackets, so one string comparison covers kinds,
    // texts and order, and empty spans stay visible.
    auto kinds = [](const std::string& line) {
        std::string out;
        for (const auto& span : SplitInlineSpans(line)) {
            const char* tag = "P";
            switch (span.kind) {
                case SpanKind::Plain:
                    tag = "P";
                    break;
                case SpanKind::Code:
                    tag = "C";
                    break;
                case SpanKind::Bold:
                    tag = "B";
                    break;
                case SpanKind::Italic:
                    tag = "I";
                    break;
                case SpanKind::BoldItalic:
                    tag = "BI";
                    break;
            }
            out += std::string(tag) + "(" + span.text + ")";
        }
        return out;
    };
    // Underscores inside words are not emphasis, which keeps identifiers and file names intact.
    EXPECT_EQ("P(snake_case_name and file_name.txt)", kinds("snake_case_name and file_name.txt"));
    EXPECT_EQ("I(word)P( rest)", kinds("_word_ rest"));
    EXPECT_EQ("B(bold)", kinds("**bold**"));
    EXPECT_EQ("BI(both)", kinds("***both***"));
    EXPECT_EQ("P(a * star)", kinds("a * star"));
    EXPECT_EQ("P(a ` tick)", kinds("a ` tick"));
    // Without a closing pair, the two stars are read as an opening and a closing single star with
    // nothing between them.
    EXPECT_EQ("I()P(unclosed)", kinds("**unclosed"));
    // Stars inside a code span stay literal.
    EXPECT_EQ("C(a*b*)P( x)", kinds("`a*b*` x"));
    EXPECT_EQ("B(a)P(b)I()", kinds("**a**b**"));  // the lone pair at the end is an empty italic
}

}  // namespace
