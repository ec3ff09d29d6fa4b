// A replay laid out last screen first ends as the same transcript as one laid
// out at once: the same runs and marks, clickable pieces at their own place,
// and what the window writes meanwhile after the whole history.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <wx/clipbrd.h>
#include <wx/uiaction.h>

#include "app/path_helpers.h"
#include "tests/support/temp_home.h"
#include "tests/widgets/chat_display_fixture.h"
#include "widgets/transcript_tools.h"

using cvtest::ChatDisplayFixture;
using cvtest::Settle;
using cvtest::WaitUntil;

namespace {

// Builds a repeatable made-up chat, so that the transcript after one load can be compared with the
// transcript after another. The text follows from the message index and the tag alone; the picture
// and the default artifact folder come from the temp folder, which lasts as long as the fixture.
class ReplayFixture : public ChatDisplayFixture {
public:
    void SetUp() override {
        ChatDisplayFixture::SetUp();
        wxImage picture(24, 16);
        picture.SetRGB(wxRect(0, 0, 24, 16), 200, 40, 40);
        // One file serves as bubble picture, appended image and disk path of the file box, so it
        // must be on disk before Replay runs.
        picturePath = folder.Sub("picture.png");
        ASSERT_TRUE(picture.SaveFile(Utf8ToWx(picturePath), wxBITMAP_TYPE_PNG));
    }

    // The make-up of a saved chat: bubbles (some with a picture), replies
    // with markdown and code, tool cards with details and a file box,
    // pictures and system lines; message 0 holds one of each, the last
    // message two cards.
    void Replay(int messages, const std::string& tag = "", const std::string& artifacts = "") {
        ctrl->m_userGroupCounter = 0;  // bubble marks count from the load
        // Clear comes inside the batch: it drops the previous transcript, and any pieces still
        // pending from it, before the new messages are appended.
        display->BeginReplayBatch();
        display->Clear();
        for (int i = 0; i < messages; ++i) {
            const std::string n = tag + std::to_string(i);
            std::vector<std::string> pictures;
            if (i % 11 == 0) pictures.push_back(picturePath);
            // Odd messages name a model and even ones pass an empty string, so both forms of the
            // bubble are replayed.
            display->AppendUserMessage("[picture] question " + n, i % 2 ? "org/model" : "", pictures);
            display->SetArtifactContext(artifacts.empty() ? folder.Path() : artifacts, i);
            // The first condition does not depend on b, so a message gets either two cards or
            // none. With 300 messages the cards come at 0, 5, 10 and so on up to 295, and at 299
            // as the last one. The second card's names end in "b": message 0 gives "0" and "0b".
            for (int b = 0; (i % 5 == 0 || i == messages - 1) && b < 2; ++b) {
                const std::string m = n + (b ? "b" : "");
                ToolBlock block;
                block.title = "read_file " + m;
                block.commandEcho = "read notes" + m + ".txt";
                block.body = "line one of " + m + "\nline two";
                PresentedFile file;
                file.displayName = "notes" + m + ".txt";
                file.diskPath = picturePath;
                file.sizeBytes = 12;
                file.lineCount = 2;
                block.presentedFiles.push_back(file);
                // This file has content but no disk path, so it is saved into the artifact folder,
                // which Listing reads later.
                PresentedFile inlineFile;
                inlineFile.displayName = "inline" + m + ".md";
                inlineFile.content = "# inline " + m;
                block.presentedFiles.push_back(inlineFile);
                // The flag is true for messages 5, 15, 25 and so on, and false for the other
                // messages with cards, so both values occur in one load.
                display->AppendToolBlock(block, i % 10 == 5);
            }
            // The fenced line becomes a code block of its own for each message: message 0 gives
            // "print(0)", the text the click test expects on the clipboard.
            display->AppendAssistantMessage("Model " + n,
                                            "Reply **" + n +
                                                "** with `code` and *stress*.\n\n- point\n"
                                                "```python\nprint(" +
                                                n + ")\n```\nThat is all.",
                                            kAssistant);
            if (i % 9 == 0) display->AppendImages({picturePath});
            if (i % 7 == 0) display->AppendSystemMessage("system line " + n);
            display->ClearArtifactContext();
        }
        display->EndReplayBatch();
    }

    // Every clickable as "kind start-end text", and every Copy link.
    std::string Ranges() const {
        // Kind, positions and covered text go into one string, so a range shifted by a single
        // character differs from the reference even if its kind and order are right.
        std::string out;
        for (const auto& range : display->Clickables().Entries()) {
            out += std::to_string(static_cast<int>(range.kind)) + " " + std::to_string(range.start) + "-" +
                   std::to_string(range.end) + " " + TextAt(range.start, range.end) + "\n";
        }
        for (const auto& link : display->Renderer().CopyLinks()) {
            // A link holds an index into the renderer's code blocks. Printing the block itself
            // shows whether the index still names the right code after older pieces went in front.
            out += "copy " + std::to_string(link.start) + " " + TextAt(link.start, link.end) + " " +
                   display->Renderer().CodeBlocks().at(link.blockIndex) + "\n";
        }
        return out;
    }
    std::string TextAt(long from, long to) const { return WxToUtf8(ctrl->GetRange(from, to)); }
    static std::string Listing(const std::string& dir) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir))
            names.push_back(entry.path().filename().string());
        // directory_iterator gives entries in no defined order, so only the sorted names of two
        // folders can be compared.
        std::sort(names.begin(), names.end());
        std::string out;
        for (const auto& name : names) out += name + "\n";
        return out;
    }

    bool WaitForPieces() {
        // The tests assert the result, so running out of time stops them before they compare a
        // half-built transcript.
        return WaitUntil([&] { return display->PendingReplayPieces() == 0; }, std::chrono::seconds(60));
    }

    // What the window writes after a load: a notice, a sent message and its
    // streamed reply, a tool card.
    void WriteAfterLoad(const std::function<void()>& between) {
        display->AppendSystemMessage("notice after the load");
        display->AppendUserMessage("sent while loading", "", {});
        display->BeginStreamingBlock("Model", kAssistant);
        display->AppendStreamDelta("Streamed **re");
        // This call falls inside an open bold span, since "**re" and "ply**" come in separate
        // deltas; the second call falls inside an open code fence. Pieces put in front at these
        // moments must not disturb the unfinished markdown.
        between();
        display->AppendStreamDelta("ply**\n```cpp\nint x;\n");
        between();
        display->AppendStreamDelta("```\nend.");
        display->FinishStreamingBlock();
        ToolBlock block;
        block.title = "late tool";
        block.commandEcho = "ls";
        block.body = "a\nb";
        display->AppendToolBlock(block, false);
    }

    void ClickAt(long position) {
        // The position has to be scrolled into view before its screen point is taken, because the
        // simulated mouse can only hit what is visible. The caller waits for the effect of the
        // click itself.
        ctrl->ShowPosition(position);
        Settle();
        wxUIActionSimulator sim;
        sim.MouseMove(ScreenPointOf(position));
        Settle();
        sim.MouseClick();
    }

    cvtest::TempHome home;
    cvtest::TempDir folder;
    std::string picturePath;
};

TEST_F(ReplayFixture, LazyReplayEndsAsTheReplayLaidOutAtOnce) {
    display->SetReplayLaidOutAtOnce(true);
    // Each load saves its inline files to a folder of its own, so the two listings stay apart,
    // while dump and ranges must come out equal all the same.
    Replay(1000, "", folder.Sub("at once"));
    ASSERT_EQ(display->PendingReplayPieces(), 0u);
    const std::string dump = display->DumpTranscript(true);
    const std::string ranges = Ranges();
    // Makes sure the reference has Copy links at all; two lists without any would also compare
    // equal.
    ASSERT_NE(ranges.find("copy "), std::string::npos);

    display->SetReplayLaidOutAtOnce(false);
    Replay(1000, "", folder.Sub("lazy"));
    // The end is there already; the oldest text is not yet.
    EXPECT_GT(display->PendingReplayPieces(), 0u);
    EXPECT_NE(TextAt(0, ctrl->GetLastPosition()).find("That is all."), std::string::npos);
    EXPECT_EQ(TextAt(0, ctrl->GetLastPosition()).find("question 0\n"), std::string::npos);
    ASSERT_TRUE(WaitForPieces());
    EXPECT_EQ(display->DumpTranscript(true), dump);
    EXPECT_EQ(Ranges(), ranges);
    EXPECT_TRUE(display->IsFollowing());
    // Inline files were saved under the same names.
    EXPECT_EQ(Listing(folder.Sub("lazy")), Listing(folder.Sub("at once")));
    // Shows that inline files really were saved, so the equal listings above are not two empty
    // ones.
    EXPECT_NE(Listing(folder.Sub("lazy")).find("_1_inline"), std::string::npos);
}

TEST_F(ReplayFixture, OldestPiecesAnswerClicksAtTheirOwnPlace) {
    Replay(300);
    ASSERT_TRUE(WaitForPieces());
    const ClickableRange* details = nullptr;
    const ClickableRange* fileRow = nullptr;
    for (const auto& range : display->Clickables().Entries()) {
        if (!details && range.kind == ClickKind::ToolDetails) details = &range;
        if (!fileRow && range.kind == ClickKind::FileRow) fileRow = &range;
    }
    ASSERT_TRUE(details && fileRow);
    // Positions and label are copied out before the first click, because showing the details
    // changes the transcript and may change the list these pointers lead into.
    const long detailsAt = details->start;
    const long fileAt = fileRow->start;
    const std::string fileLabel = TextAt(fileRow->start, fileRow->end);
    // 14 is the length of "[show details]".
    ASSERT_EQ(TextAt(detailsAt, detailsAt + 14), "[show details]");
    // Message 0's card: its body is not in the transcript until shown.
    const std::string before = TextAt(0, ctrl->GetLastPosition());
    // The line break matters: the second card of message 0 has "line one of 0b", which must not
    // count as a match.
    ASSERT_EQ(before.find("line one of 0\n"), std::string::npos);

    ClickAt(detailsAt + 2);
    CV_ASSERT_WAIT(TextAt(0, ctrl->GetLastPosition()).find("line one of 0\n") != std::string::npos);
    const std::string after = TextAt(0, ctrl->GetLastPosition());
    // The body must open at its own card, ahead of the next message. The line break keeps
    // "question 1" from matching "question 10".
    EXPECT_LT(after.find("line one of 0\n"), after.find("question 1\n"));

    // Read only after the details are shown: the reply follows the card, so the body just inserted
    // has moved this link further down.
    const CopyLinkRange link = display->Renderer().CopyLinks().at(0);
    ClickAt(link.start + 2);
    CV_ASSERT_WAIT(TextAt(link.start, link.end) == "Copied");
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    EXPECT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    EXPECT_EQ(WxToUtf8(data.GetText()), "print(0)");

    // The file box lies before the details just shown: it did not move.
    ASSERT_LT(fileAt, detailsAt);
    ASSERT_EQ(TextAt(fileAt, fileAt + static_cast<long>(fileLabel.size())), fileLabel);
    // A click on a file may open it, show it in its folder or bring up a picker. The sum grows
    // whichever of these happens.
    const size_t opened = ui.opened.size() + ui.shownInFolder.size() + ui.pickers.size();
    ClickAt(fileAt + 1);
    CV_EXPECT_WAIT(ui.opened.size() + ui.shownInFolder.size() + ui.pickers.size() > opened);
}

TEST_F(ReplayFixture, WritesWhilePiecesArePendingLandAfterTheWholeHistory) {
    display->SetReplayLaidOutAtOnce(true);
    Replay(400);
    WriteAfterLoad([] {});
    const std::string dump = display->DumpTranscript(true);
    const std::string ranges = Ranges();

    display->SetReplayLaidOutAtOnce(false);
    Replay(400);
    // With nothing pending here the writes below would meet a finished history, and the test would
    // prove nothing.
    ASSERT_GT(display->PendingReplayPieces(), 0u);
    // Between deltas some pieces go in front, while the reply streams.
    WriteAfterLoad([&] {
        const size_t left = display->PendingReplayPieces();
        // The count is unsigned and can never be less than 0, so the second condition ends the
        // wait at once when no piece was left.
        WaitUntil([&] { return display->PendingReplayPieces() < left || left == 0; });
    });
    ASSERT_TRUE(WaitForPieces());
    EXPECT_EQ(display->DumpTranscript(true), dump);
    EXPECT_EQ(Ranges(), ranges);
}

TEST_F(ReplayFixture, AnotherLoadOrAClearDropsWhatIsPending) {
    display->SetReplayLaidOutAtOnce(true);
    Replay(50, "second ");
    const std::string second = display->DumpTranscript(true);
    display->SetReplayLaidOutAtOnce(false);

    Replay(600, "first ");
    ASSERT_GT(display->PendingReplayPieces(), 0u);
    // The second load starts while pieces of the first are waiting. Any "first" text that still
    // got in would make the dump differ from the reference.
    Replay(50, "second ");
    ASSERT_TRUE(WaitForPieces());
    EXPECT_EQ(display->DumpTranscript(true), second);

    Replay(600, "first ");
    ASSERT_GT(display->PendingReplayPieces(), 0u);
    display->Clear();
    EXPECT_EQ(display->PendingReplayPieces(), 0u);
    // Gives a piece that outlived the clear the chance to be written; the transcript must still be
    // empty afterwards.
    CV_ASSERT_SETTLED();
    EXPECT_EQ(ctrl->GetLastPosition(), 0);
}

TEST_F(ReplayFixture, AWriteOfItsOwnDuringTheBatchKeepsTheOrder) {
    auto replay = [&] {
        ctrl->m_userGroupCounter = 0;
        display->BeginReplayBatch();
        display->Clear();
        display->AppendUserMessage("before", "", {});
        // This text is written straight to the transcript in the middle of a batch, so what was
        // appended before it has to be in place ahead of it, and what follows has to come after.
        display->AppendColoredText("written straight\n\n", kAssistant);
        display->AppendSystemMessage("after");
        display->EndReplayBatch();
        // An ASSERT macro returns without a value and would not compile in a lambda that returns a
        // string, hence EXPECT.
        EXPECT_TRUE(WaitForPieces());
        return display->DumpTranscript(true);
    };
    display->SetReplayLaidOutAtOnce(true);
    const std::string atOnce = replay();
    display->SetReplayLaidOutAtOnce(false);
    EXPECT_EQ(replay(), atOnce);
}

TEST_F(ReplayFixture, ClosingWithPiecesPendingIsClean) {
    Replay(600);
    ASSERT_GT(display->PendingReplayPieces(), 0u);
    // The display goes first, with pieces still waiting, and the window after it. The settling
    // below then runs the event loop, where a callback left behind would still fire.
    display.reset();
    frame->Destroy();
    frame = nullptr;
    CV_ASSERT_SETTLED();
    // TearDown of the base closes nothing more.
    frame = new wxFrame(nullptr, wxID_ANY, "after");
}

}  // namespace
