// Tool blocks in the transcript: their text and styles, details that expand
// and collapse in any order while every later link, file row and button
// stays clickable at its place, and live blocks.
#include <gtest/gtest.h>

#include <random>

#include <wx/uiaction.h>

#include "tests/widgets/transcript_tools_fixture.h"

namespace {

using cvtest::Settle;
using cvtest::TranscriptToolsFixture;
using cvtest::WaitUntil;

// The single "exit 0" chip marks success, so a block made here stays collapsed unless a test asks
// otherwise. A test that needs a failure, a live block or an approval card sets that field on the
// returned copy.
ToolBlock Block(const std::string& title, const std::string& command, const std::string& body) {
    ToolBlock block;
    block.icon = "\xE2\x9A\xA1";
    block.title = title;
    block.chips = {"exit 0"};
    block.commandEcho = command;
    block.body = body;
    return block;
}

// The size is a fixed figure, not read from disk, so a row looks the same in each transcript
// whatever the file on disk holds.
PresentedFile Report(const std::string& path) {
    PresentedFile file;
    file.diskPath = path;
    file.sizeBytes = 1536;
    return file;
}

}  // namespace

TEST_F(TranscriptToolsFixture, BlockTextAndStyles) {
    // The line break and indent in the command must fold to one space in the summary, and the two
    // newlines ending the body must not leave a blank line above the hide link.
    ToolBlock block = Block("powershell", "Get-ChildItem\n  -Force", "a.txt\nb.txt\n\n");
    tools->AppendToolBlock(block, false);
    EXPECT_EQ(Text(),
              "\xE2\x9A\xA1 powershell  \xC2\xB7  exit 0\n"
              "> Get-ChildItem -Force\n"
              "[show details]\n"
              "\n");
    // The dump puts each run's style in brackets before its text, so colours and fonts can be
    // checked as a plain string.
    const std::string dump = display->DumpTranscript();
    EXPECT_NE(dump.find("[#888888 b]\xE2\x9A\xA1 powershell"), std::string::npos) << dump;
    // The arrow carries the link style because this block has details, while the command beside it
    // keeps the grey summary style.
    EXPECT_NE(dump.find("[#aabee6 i mono]>[#888888 mono] Get-ChildItem -Force"), std::string::npos) << dump;
    // A bracket that belongs to the text is written with a backslash in the dump, which tells it
    // apart from the start of a style.
    EXPECT_NE(dump.find("[#aabee6 i mono]\\[show details]"), std::string::npos) << dump;

    ASSERT_TRUE(ClickLabel("[show details]"));
    EXPECT_EQ(Text(),
              "\xE2\x9A\xA1 powershell  \xC2\xB7  exit 0\n"
              "\xE2\x96\xBE Get-ChildItem -Force\n"
              "a.txt\nb.txt\n"
              "[hide details]\n"
              "\n");
    ASSERT_TRUE(ClickLabel("\xE2\x96\xBE"));  // the arrow toggles too
    EXPECT_EQ(Text().find("a.txt"), std::string::npos);
    EXPECT_NE(Text().find("> Get-ChildItem"), std::string::npos);
}

TEST_F(TranscriptToolsFixture, FailuresStartExpandedInRedAndPlainBlocksHaveNoLink) {
    // The spaces before the newline must go as well, so the error text starts right on the next
    // line.
    ToolBlock failed = Block("python", "run.py", "partial output  \n");
    failed.chips = {"exit 1"};
    failed.error = "Traceback: boom\n";
    // False asks for a collapsed block, but the failure overrides it and the details start open.
    tools->AppendToolBlock(failed, false);
    // With no body, no error and a short command there is nothing to unfold, so the true passed
    // below has no effect and the arrow stays ">".
    ToolBlock plain = Block("wait", "wait 5", "");
    tools->AppendToolBlock(plain, true);
    EXPECT_EQ(Text(),
              "\xE2\x9A\xA1 python  \xC2\xB7  exit 1\n"
              "\xE2\x96\xBE run.py\n"
              "partial output\n"
              "Traceback: boom\n"
              "[hide details]\n"
              "\n"
              "\xE2\x9A\xA1 wait  \xC2\xB7  exit 0\n"
              "> wait 5\n"
              "\n");
    const std::string dump = display->DumpTranscript();
    EXPECT_NE(dump.find("[#f5f5f5 mono]partial output"), std::string::npos) << dump;
    EXPECT_NE(dump.find("[#dc5a5a mono]Traceback: boom"), std::string::npos) << dump;
    EXPECT_NE(dump.find("[#888888 mono]> wait 5"), std::string::npos) << dump;  // plain arrow, summary style
    // Only the failed block contributes ranges, its arrow before its link as in the text. The
    // plain block's arrow looks similar but can't be clicked.
    EXPECT_EQ(Clickables(), "3:\xE2\x96\xBE\n2:[hide details]\n");
}

TEST_F(TranscriptToolsFixture, LongCommandsShowTheirStartAndKeepTheRestInDetails) {
    // 300 characters exceed the summary limit of 200, so the summary keeps 196 of them and adds an
    // ellipsis.
    std::string command(300, 'c');
    ToolBlock block = Block("powershell", command, "done");
    tools->AppendToolBlock(block, true);
    std::string summaryLine = "\xE2\x96\xBE " + std::string(196, 'c') + "\xE2\x80\xA6\n";
    EXPECT_NE(Text().find(summaryLine), std::string::npos);
    // The details repeat the command uncut, and the "Output:" heading keeps it apart from the
    // body.
    EXPECT_NE(Text().find("Full command:\n" + command + "\n\nOutput:\ndone\n[hide details]"),
              std::string::npos);
}

// Expanding and collapsing in any order keeps every later range on its text,
// and a state reached by clicks looks exactly like the same state written
// afresh.
TEST_F(TranscriptToolsFixture, TogglingInAnyOrderKeepsEveryRangeInPlace) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("report.pdf"), "%PDF");
    // Both the clicked transcript and each fresh one are filled through this lambda, so they can
    // differ only in how their expanded states came about. The blocks vary on purpose: one has a
    // file row and the last an approval card, whose ranges must move along when an earlier block
    // changes length.
    auto build = [&](TranscriptTools& target, const std::vector<bool>& expanded) {
        std::vector<ToolBlock> blocks;
        blocks.push_back(Block("read", "read notes.txt", "line one\nline two"));
        blocks.push_back(Block("ls", "ls -la", "total 0\n."));
        blocks.back().presentedFiles.push_back(Report(dir.Sub("report.pdf")));
        blocks.push_back(Block("grep", "grep -r x", "x:1\nx:2\nx:3"));
        blocks.push_back(Block("python", "python job.py", "started"));
        blocks.back().requiresApproval = true;
        for (size_t i = 0; i < blocks.size(); ++i) target.AppendToolBlock(blocks[i], expanded[i]);
    };
    // Everything starts collapsed, which must match the initial values in the state vector below.
    build(*tools, {false, false, false, false});
    display->AppendSystemMessage("after the blocks");
    const std::string collapsedText = Text();

    // A fixed seed makes the sequence of clicks the same on each run, so a failing step number can
    // be reproduced.
    std::mt19937 rng(7);
    std::vector<bool> state(4, false);
    for (int step = 0; step < 40; ++step) {
        const int which = static_cast<int>(rng() % 4);
        const bool wasExpanded = state[which];
        // Click the block's link or, every other time, its arrow.
        int nth = 0;
        // ClickLabel picks the nth range with a given label, so count the earlier blocks in the
        // same state. With states open, closed, open, closed and which = 3, only block 1 matches,
        // so nth is 1: the second "[show details]".
        for (int i = 0; i < which; ++i) nth += state[i] == wasExpanded;
        const char* label = wasExpanded ? "[hide details]" : "[show details]";
        if (step % 2) label = wasExpanded ? "\xE2\x96\xBE" : ">";
        ASSERT_TRUE(ClickLabel(label, nth)) << step;
        // The model changes only after the click was accepted, and from here on it describes what
        // the transcript should show.
        state[which] = !wasExpanded;

        // Every range still covers its own text.
        for (const auto& range : display->Clickables().Entries()) {
            // The text is read back by position, so a range that was not shifted by the exact
            // change in length shows up as a wrong label.
            const std::string text = TextAt(range.start, range.end);
            switch (range.kind) {
                case ClickKind::ToolDetails:
                    EXPECT_TRUE(text == "[show details]" || text == "[hide details]") << step << " " << text;
                    break;
                case ClickKind::ToolArrow:
                    EXPECT_TRUE(text == ">" || text == "\xE2\x96\xBE") << step << " " << text;
                    break;
                case ClickKind::FileRow:
                    EXPECT_TRUE(text == "[Open]" || text == "[Save As...]" || text == "[Open Folder]")
                        << text;
                    break;
                case ClickKind::ApprovalButton:
                    EXPECT_TRUE(
                        text == "[ Allow Once ]" ||
                        text ==
                            "[ Allow this chat's tools until restart (destructive commands still ask) ]" ||
                        text == "[ Deny ]")
                        << text;
                    break;
                case ClickKind::Marker:  // the approval card's header, rewritten when answered
                    // The expected header comes from an equal block without the approval flag,
                    // since the header depends on neither the card nor the expanded state.
                    EXPECT_EQ(text,
                              BuildToolBlockTexts(Block("python", "python job.py", "started"), false).header);
                    break;
                default:
                    ADD_FAILURE() << "unexpected range " << text;
            }
        }
        // Four blocks with an arrow and a link each, three file buttons, three approval buttons
        // and one marker make 15. A toggle that left its old ranges behind, or dropped some, would
        // change the sum.
        EXPECT_EQ(display->Clickables().Entries().size(), 4u * 2 + 3 + 3 + 1) << step;
        // The card keeps its own start and end apart from the clickable ranges, so they need a
        // check of their own. They must span the button line with its newline.
        EXPECT_EQ(TextAt(tools->Card().Start(), tools->Card().End()),
                  "[ Allow Once ]   [ Allow this chat's tools until restart (destructive commands still ask) "
                  "]   [ Deny ]\n");

        // The same state written afresh gives the same transcript.
        ChatDisplayCtrl* other = new ChatDisplayCtrl(frame);
        // The new control gets the same font so that the two dumps can be compared.
        other->SetFont(ctrl->GetFont());
        {
            // This scope ends before the control is destroyed, because the display and the tools
            // hold on to it and must go first.
            cvtest::UiRecorder otherUi;
            ChatDisplay otherDisplay(other, otherUi);
            otherDisplay.ApplyTheme(MakeDarkTheme());
            TranscriptTools otherTools(otherDisplay, other, otherUi);
            otherTools.ApplyTheme(MakeDarkTheme());
            // The states reached by clicking are passed as the starting states, so no toggle ever
            // runs in this transcript.
            build(otherTools, state);
            otherDisplay.AppendSystemMessage("after the blocks");
            // The dump covers styles as well as text, so a toggle that restored the words in the
            // wrong colour would fail here.
            EXPECT_EQ(otherDisplay.DumpTranscript(), display->DumpTranscript()) << step;
        }
        other->Destroy();
    }
    // Collapsing all gives back the first text exactly.
    for (int i = 0; i < 4; ++i) {
        // Each click turns one hide link into a show link, so the first one left is always the
        // next to close and no index is needed.
        if (state[i]) {
            ASSERT_TRUE(ClickLabel("[hide details]"));
        }
    }
    EXPECT_EQ(Text(), collapsedText);

    // The file row and the card still answer after all that.
    ASSERT_TRUE(ClickLabel("[Open Folder]"));
    // The path must arrive once and unchanged, which shows that the row kept its own file while
    // its position moved.
    EXPECT_EQ(ui.shownInFolder, std::vector<std::string>{dir.Sub("report.pdf")});
    std::vector<ChatDisplay::ApprovalChoice> choices;
    display->m_onApprovalChoice = [&](ChatDisplay::ApprovalChoice c) { choices.push_back(c); };
    ASSERT_TRUE(ClickLabel("[ Deny ]"));
    EXPECT_EQ(choices, std::vector<ChatDisplay::ApprovalChoice>{ChatDisplay::Deny});
}

TEST_F(TranscriptToolsFixture, RealClicksToggleAndAreRefusedWhileNotInteractive) {
    tools->AppendToolBlock(Block("read", "read a.txt", "alpha"), false);
    tools->AppendToolBlock(Block("read", "read b.txt", "beta"), false);
    Settle();
    // Positions are looked up afresh for each click because a toggle moves everything after it.
    // The kind covers show and hide links alike, so the nth link belongs to the nth block in
    // either state; -1 means there is none.
    auto linkStart = [&](int nth) {
        int seen = 0;
        for (const auto& range : display->Clickables().Entries()) {
            if (range.kind == ClickKind::ToolDetails && seen++ == nth) return range.start;
        }
        return -1L;
    };
    wxUIActionSimulator sim;
    auto click = [&](long position) {
        // Three characters in, the pointer is well inside the label and not on its edge, where
        // rounding could miss it.
        sim.MouseMove(ScreenPointOf(position + 3));
        // Let the move be handled before the button goes down, and the click before the text is
        // read.
        Settle();
        sim.MouseClick();
        Settle();
    };
    // The second block opens first, then the first one, whose growth pushes the open second block
    // down.
    click(linkStart(1));
    EXPECT_NE(Text().find("beta\n[hide details]"), std::string::npos) << Text();
    click(linkStart(0));
    EXPECT_NE(Text().find("alpha\n[hide details]"), std::string::npos) << Text();

    display->SetInteractive(false);
    const std::string before = Text();
    click(linkStart(0));
    EXPECT_EQ(Text(), before);
    // No link lies at this position, so the call reports false and rings no bell.
    EXPECT_FALSE(tools->Blocks().ToggleAt(-5));
    // True means the position belonged to a tool link, not that the block was toggled.
    EXPECT_TRUE(tools->Blocks().ToggleAt(linkStart(0)));
    EXPECT_EQ(Text(), before);  // refused with a bell, as the real click was
    // One bell from the real click and one from the direct call.
    EXPECT_EQ(ui.bells, 2);
}

TEST_F(TranscriptToolsFixture, LiveBlocksGiveWayToWhatFollows) {
    int removed = 0;
    std::vector<std::string> shown;
    display->m_onLiveToolBlockRemoved = [&] { ++removed; };
    // Record titles in order, so both the number of live blocks announced and their identity can
    // be checked.
    tools->Blocks().m_onLiveToolBlockShown = [&](const ToolBlock& block) { shown.push_back(block.title); };

    ToolBlock live = Block("powershell", "long-job", "");
    live.live = true;
    tools->AppendToolBlock(live, false);
    EXPECT_EQ(shown, std::vector<std::string>{"powershell"});
    EXPECT_NE(Text().find("long-job"), std::string::npos);

    // The finished block has the same command, so a live block left in place would show it twice.
    tools->AppendToolBlock(Block("powershell", "long-job", "finished"), false);
    EXPECT_EQ(removed, 1);
    // The first and last match being the same means the command stands in the transcript once.
    EXPECT_EQ(Text().find("long-job"), Text().rfind("long-job"));  // only the finished block

    tools->AppendToolBlock(live, false);
    // A plain message displaces the live block just as a tool block does.
    display->AppendSystemMessage("note");
    EXPECT_EQ(removed, 2);
    EXPECT_EQ(Text().find("long-job"), Text().rfind("long-job"));

    // During a replay batch a live block is written but not tracked.
    display->BeginReplayBatch();
    tools->AppendToolBlock(live, false);
    display->EndReplayBatch();
    // The two entries come from the live blocks appended before the batch; the replayed one was
    // not announced.
    EXPECT_EQ(shown.size(), 2u);
    display->AppendSystemMessage("after replay");
    EXPECT_EQ(removed, 2);
    // Now two copies remain, the finished block and the replayed live one, because an untracked
    // block is not removed by the message after it.
    EXPECT_NE(Text().find("long-job"), Text().rfind("long-job"));
}

TEST_F(TranscriptToolsFixture, AStoredOutputExpandsToItsHeadTailAndCapNote) {
    // What a py call that hit the capture cap hands the card.
    std::string body;
    for (int i = 0; body.size() < 4194304; ++i)
        body += "line " + std::to_string(i) + " of a long output that goes on\n";
    // Step back 200 bytes from the cap, then to the newline at or before that point, so the kept
    // output ends with a whole line and leaves room for the note.
    body.resize(body.rfind('\n', 4194304 - 200) + 1);
    // The search starts before the final newline, so it finds the one ending the previous line,
    // and the result is the last line with its own newline.
    const std::string lastKept = body.substr(body.rfind('\n', body.size() - 2) + 1);
    body +=
        "[Corvantis output capture cap reached; at least 3,041,225 more bytes of output were discarded.]\n";
    ToolBlock block = Block("Python Session", "/py for i in range(200000): print(i)", body);
    tools->AppendToolBlock(block, false);
    const std::string folded = Text();
    ASSERT_TRUE(ClickLabel("[show details]"));
    const std::string open = Text();
    // About four megabytes went in, so this bound proves that the middle was left out of the
    // control and not merely hidden.
    EXPECT_LT(open.size(), 65536u);
    EXPECT_NE(open.find("\nline 0 of a long output that goes on\nline 1 of"), std::string::npos);
    EXPECT_NE(open.find(" more lines not shown here ("), std::string::npos);
    // The tail ends in the last whole line kept and the cap note.
    EXPECT_NE(
        open.find(lastKept + "[Corvantis output capture cap reached; at least 3,041,225 more bytes of output "
                             "were discarded.]\n[hide details]\n"),
        std::string::npos)
        << open.substr(open.size() - 400);
    ASSERT_TRUE(ClickLabel("[hide details]"));
    // Folding must remove the whole shortened output, including the line that stands for the gap.
    EXPECT_EQ(Text(), folded);
}
