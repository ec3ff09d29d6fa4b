// Tool block texts: failure detection, summaries, details and the header.
#include <gtest/gtest.h>

#include "widgets/tool_block_texts.h"
#include "widgets/transcript_model.h"

TEST(ToolBlockTexts, FailureTable) {
    // A chip must match as a whole and in lower case: "Error" and "exited 1" don't count, nor does
    // "exit" without a number. Any nonzero code tried here fails, negative ones too, and a failing
    // chip counts behind a harmless one.
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, false},         {{"exit 0"}, false}, {{"exit 1"}, true},    {{"ok", "exit 127"}, true},
        {{"exit -1"}, true}, {{"blocked"}, true}, {{"cancelled"}, true}, {{"timed out"}, true},
        {{"error"}, true},   {{"Error"}, false},  {{"exit"}, false},     {{"exited 1"}, false},
        {{"denied"}, false},
    };
    for (const auto& [chips, failed] : cases) {
        ToolBlock block;
        block.chips = chips;
        EXPECT_EQ(ToolBlockShowsFailure(block), failed) << (chips.empty() ? "" : chips.back());
    }
    // An error text is enough on its own, with no chips at all.
    ToolBlock withError;
    withError.error = "boom";
    EXPECT_TRUE(ToolBlockShowsFailure(withError));
}

TEST(ToolBlockTexts, SummaryCollapsesAndCuts) {
    EXPECT_EQ(ToolSummaryLine("ls   -la\r\n\t/tmp"), "ls -la /tmp");
    // A leading run shrinks to one space like the others; it is not trimmed away.
    EXPECT_EQ(ToolSummaryLine("  lead"), " lead");
    // Start from true, so that the next call has to write false and not just leave the flag alone.
    bool cut = true;
    // 200 characters is the longest summary that stays whole.
    EXPECT_EQ(ToolSummaryLine(std::string(200, 'a'), &cut), std::string(200, 'a'));
    EXPECT_FALSE(cut);
    std::string summary = ToolSummaryLine(std::string(300, 'b'), &cut);
    EXPECT_TRUE(cut);
    // A cut summary is shorter than the limit: 196 characters and the ellipsis, 197 in all.
    std::string expected(196, 'b');
    expected += "\xE2\x80\xA6";
    EXPECT_EQ(summary, expected);
    // Characters, not bytes: a long line of "é" is cut between characters.
    std::string accents;
    // These 250 characters take 500 bytes, so a limit counted in bytes would give a different
    // length and might split one.
    for (int i = 0; i < 250; ++i) accents += "\xC3\xA9";
    summary = ToolSummaryLine(accents, &cut);
    EXPECT_TRUE(cut);
    EXPECT_EQ(CountCodePoints(summary), 197u);
    EXPECT_TRUE(IsCompleteUtf8(summary));
    // 250 characters of spaces and words collapse below the limit.
    std::string spaced(251, ' ');
    // One letter at each end with only spaces between leaves three characters. The limit therefore
    // applies after the spaces collapse, not to the raw length.
    spaced.front() = 'a';
    spaced.back() = 'b';
    EXPECT_EQ(ToolSummaryLine(spaced, &cut), "a b");
    EXPECT_FALSE(cut);
}

TEST(ToolBlockTexts, DetailsHeaderAndExpansion) {
    ToolBlock block;
    block.icon = "\xE2\x9A\xA1";
    block.title = "powershell";
    block.chips = {"exit 0", "1.2 s"};
    block.commandEcho = "Get-ChildItem";
    block.body = "a\nb\n";
    ToolBlockTexts texts = BuildToolBlockTexts(block, false);
    EXPECT_EQ(texts.header, "\xE2\x9A\xA1 powershell  \xC2\xB7  exit 0  \xC2\xB7  1.2 s");
    EXPECT_EQ(texts.summary, "Get-ChildItem");
    // The newline at the end is still here; the transcript trims it when it writes the details.
    EXPECT_EQ(texts.details, "a\nb\n");
    EXPECT_TRUE(texts.hasDetails);
    EXPECT_FALSE(texts.expanded);
    EXPECT_TRUE(BuildToolBlockTexts(block, true).expanded);
    block.chips = {"exit 1"};
    // The failing chip wins over the false passed in.
    EXPECT_TRUE(BuildToolBlockTexts(block, false).expanded);  // failures start open

    ToolBlock plain;
    plain.commandEcho = "echo";
    // Asking for an expanded block does nothing when there are no details to show.
    texts = BuildToolBlockTexts(plain, true);
    EXPECT_FALSE(texts.hasDetails);
    EXPECT_FALSE(texts.expanded);
    EXPECT_TRUE(texts.header.empty());

    ToolBlock titleOnly;
    titleOnly.title = "read";
    // Missing parts leave no stray separator or space around the title.
    EXPECT_EQ(BuildToolBlockTexts(titleOnly, false).header, "read");
    ToolBlock errorOnly;
    // "denied" is not a failing chip, but as error text it opens the block, and an error counts as
    // details even without a body.
    errorOnly.error = "denied";
    texts = BuildToolBlockTexts(errorOnly, false);
    EXPECT_TRUE(texts.hasDetails);
    EXPECT_TRUE(texts.expanded);
}

TEST(ToolBlockTexts, LongCommandsMoveIntoTheDetails) {
    ToolBlock block;
    // 150 + 1 + 150 = 301 characters is over the summary limit. The newline in the middle must
    // survive in the details, though the summary would turn it into a space.
    block.commandEcho.assign(150, 'x');
    block.commandEcho += '\n';
    block.commandEcho.append(150, 'y');
    ToolBlockTexts texts = BuildToolBlockTexts(block, false);
    // Without a body there is no "Output:" heading.
    EXPECT_EQ(texts.details, "Full command:\n" + block.commandEcho);
    block.body = "out";
    texts = BuildToolBlockTexts(block, false);
    std::string full = "Full command:\n";
    full += block.commandEcho;
    full += "\n\nOutput:\nout";
    EXPECT_EQ(texts.details, full);
    // With an approval card the details are the output alone.
    block.requiresApproval = true;
    // The command is left out although its summary is still cut.
    EXPECT_EQ(BuildToolBlockTexts(block, false).details, "out");
    block.body.clear();
    texts = BuildToolBlockTexts(block, false);
    // Once the body is empty too, nothing is left to expand, however long the command.
    EXPECT_FALSE(texts.hasDetails);
}

TEST(ToolBlockTexts, TrailingSpaceTrim) {
    EXPECT_EQ(TrimTrailingSpace("text \t\r\n\f\v"), "text");
    // Text made only of white space trims to nothing.
    EXPECT_EQ(TrimTrailingSpace("  \n"), "");
    EXPECT_EQ(TrimTrailingSpace(" a b"), " a b");
}

TEST(ToolBlockTexts, AStoredOutputOfMegabytesShowsItsHeadAndTail) {
    std::string body;
    for (int i = 1; i <= 102510; ++i) body += "line " + std::to_string(i) + " of a long output\n";
    ToolBlock block;
    block.body = body;
    const ToolBlockTexts texts = BuildToolBlockTexts(block, true);
    // A screen's worth, not megabytes: the first and last lines, and what
    // lies between said in words.
    EXPECT_LT(texts.details.size(), 16384u);
    // Searching backwards from position 0 can match only there, so this tests how the details
    // begin.
    EXPECT_EQ(texts.details.rfind("line 1 of a long output\nline 2 of", 0), 0u);
    EXPECT_NE(
        texts.details.find("line 100 of a long output\n\n[\xE2\x80\xA6 102,370 more lines not shown here ("),
        std::string::npos)
        << texts.details.substr(0, 200);
    EXPECT_NE(texts.details.find(" in all) \xE2\x80\xA6]\n\nline 102471 of"), std::string::npos);
    // The newline in front makes sure a whole line is compared, not the end of a longer one.
    const std::string last = "\nline 102510 of a long output\n";
    EXPECT_EQ(texts.details.compare(texts.details.size() - last.size(), last.size(), last), 0);

    // Short details stay whole; one huge line is cut on a character boundary.
    ToolBlock small;
    small.body = "a\nb\n";
    EXPECT_EQ(BuildToolBlockTexts(small, true).details, "a\nb\n");
    ToolBlock wide;
    // 600 bytes without a newline, so cutting at line ends can't shorten it.
    for (int i = 0; i < 300; ++i) wide.body += "\xC3\xA9";
    const std::string shown = BuildToolBlockTexts(wide, true).details;
    EXPECT_LT(shown.size(), wide.body.size());
    // The last five bytes are a space, the three bytes of the ellipsis and a newline.
    EXPECT_EQ(shown.substr(shown.size() - 5), " \xE2\x80\xA6\n");
    // Half of a two-byte character would decode to the replacement character.
    EXPECT_EQ(DecodeUtf8(shown).find(U'\uFFFD'), std::u32string::npos);
}

TEST(ToolBlockTexts, TheRunnersTimeOutNotesShowTheUserOneLine) {
    const std::string longNote =
        "[timed out after 15s with no output; Corvantis killed the process tree. Likely causes: (1) it was "
        "waiting for input.]\n";
    // A note that starts a line is replaced by one sentence that keeps the seconds and, if stated,
    // the lack of output. The listed causes are dropped, text before the note stays, and a "\r\n"
    // after it becomes "\n".
    const struct {
        std::string error;
        std::string shown;
    } rows[] = {
        {longNote, "Stopped after the 15 s time-out; no output\n"},
        {"boom\n" + longNote, "boom\nStopped after the 15 s time-out; no output\n"},
        {"[timed out after 300s; Corvantis killed the process tree. (2) it did more.]\n",
         "Stopped after the 300 s time-out\n"},
        {"[timed out after 15s]\r\n", "Stopped after the 15 s time-out\n"},
        {"[timed out after 9s with no output. The script printed nothing.]\r\n",
         "Stopped after the 9 s time-out; no output\n"},
        // The session's own notice says what the user lost: it stays.
        {"[timed out after 15s \xE2\x80\x94 the Python session was killed; all session variables are lost.]",
         "[timed out after 15s \xE2\x80\x94 the Python session was killed; all session variables are lost.]"},
        // Not at a line start, or quoted output: left as it is.
        {"said [timed out after 15s]", "said [timed out after 15s]"},
        {"[timed out after soon]", "[timed out after soon]"},
    };
    for (const auto& row : rows) EXPECT_EQ(UserErrorText(row.error), row.shown) << row.error;
    ToolBlock block;
    block.chips = {"timed out"};
    block.error = longNote;
    // Building the block's texts applies the same rewriting, so callers need not do it first.
    EXPECT_EQ(BuildToolBlockTexts(block, false).error, "Stopped after the 15 s time-out; no output\n");
}
