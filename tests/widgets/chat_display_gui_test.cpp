/*
 * Drives the controller on a live window and checks what reaches the control: ranges and boxes,
 * text, styled dumps, scroll position and clipboard. Much of it works by comparison: an
 * incremental edit against a full layout, a streamed reply against the same reply written whole, a
 * control's text against a renderer working on a bare model. A streamed reply opens a block, sends
 * deltas, then finishes or discards the block, and several tests change the transcript while the
 * block is still open. The controller and window come fresh from the fixture for each test.
 */
#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/uiaction.h>

#include "app/path_helpers.h"
#include "tests/widgets/chat_display_fixture.h"
#include "tests/widgets/transcript_dump.h"
#include "widgets/markdown_renderer.h"
#include "widgets/transcript_model.h"

namespace {

using cvtest::ChatDisplayFixture;
using cvtest::Settle;
using cvtest::WaitUntil;

// ranges starts with the buffer's own range, then holds each paragraph's range followed by those
// of its children. boxes has one entry per paragraph, so its index is the paragraph number.
struct Geometry {
    std::vector<std::pair<long, long>> ranges;
    std::vector<wxRect> boxes;
};

// Copies the values out, so a capture stays as it was when a later layout changes the same buffer.
// It goes one level below the paragraphs and relies on each top-level child being a composite
// object.
Geometry Capture(wxRichTextBuffer& buffer) {
    Geometry g;
    g.ranges.emplace_back(buffer.GetOwnRange().GetStart(), buffer.GetOwnRange().GetEnd());
    for (auto n = buffer.GetChildren().GetFirst(); n; n = n->GetNext()) {
        auto* para = n->GetData();
        g.ranges.emplace_back(para->GetRange().GetStart(), para->GetRange().GetEnd());
        g.boxes.emplace_back(para->GetPosition(), para->GetCachedSize());
        for (auto c = static_cast<wxRichTextCompositeObject*>(para)->GetChildren().GetFirst(); c;
             c = c->GetNext()) {
            g.ranges.emplace_back(c->GetData()->GetRange().GetStart(), c->GetData()->GetRange().GetEnd());
        }
    }
    return g;
}

// Mixes inline styling, a heading, a nested list and a code block. With no newline at the end, the
// last line is still unfinished when the streamed text runs out.
const char kReply[] =
    "Intro with **bold** text\n\n## Heading\n- one\n  - two\n\n```python\nprint('x')\n```\nTail line without "
    "end";

// The incremental writer and layout must leave the buffer exactly as the
// toolkit's own full recomputation would.
TEST_F(ChatDisplayFixture, IncrementalEditsMatchAFullRecomputation) {
    // The order matters: the incremental result is captured first, because the full recomputation
    // overwrites it in place. Each later step therefore starts from a fully recomputed buffer, and
    // a mismatch belongs to the step just named. A failed ASSERT leaves this lambda but not the
    // test, so later steps still run.
    auto check = [&](const char* when) {
        Settle();
        wxRichTextBuffer& buffer = ctrl->GetBuffer();
        ASSERT_FALSE(buffer.IsDirty()) << when;
        Geometry fast = Capture(buffer);
        buffer.UpdateRanges();
        buffer.Invalidate(wxRICHTEXT_ALL);
        ctrl->LayoutContent();
        Geometry full = Capture(buffer);
        EXPECT_EQ(full.ranges, fast.ranges) << when;
        // Must stop here on a mismatch, since the loop indexes both vectors by the size of one.
        ASSERT_EQ(full.boxes.size(), fast.boxes.size()) << when;
        for (size_t i = 0; i < full.boxes.size(); ++i) {
            const wxRect& a = full.boxes[i];
            const wxRect& b = fast.boxes[i];
            EXPECT_EQ(a, b) << when << ": paragraph " << i << " full " << a.x << "," << a.y << " " << a.width
                            << "x" << a.height << " fast " << b.x << "," << b.y << " " << b.width << "x"
                            << b.height;
        }
        EXPECT_EQ(ctrl->GetLastPosition(), buffer.GetOwnRange().GetEnd()) << when;
    };
    display->AppendUserMessage("First question\nwith two lines", "org/model-a", {});
    check("user message");
    display->AppendAssistantMessage("Model", kReply, kAssistant);
    check("whole reply");
    display->BeginStreamingBlock("Model", kAssistant);
    check("block opened");
    // Small pieces let a marker such as the code fence arrive split between two deltas.
    Stream(cvtest::CutEvery(kReply, 3));
    check("streamed");
    // The block is still open, so this line goes in above live text and moves the positions of all
    // that follows it.
    display->InsertSystemMessage("Inserted notice");
    check("inserted line");
    display->FinishStreamingBlock();
    display->AppendSystemMessage("A system line");
    check("finished");
    display->BeginStreamingBlock("Model", kAssistant);
    // The fence is never closed, so the discard has to remove a block that is still inside code.
    Stream({"```\nabc\n"});
    display->DiscardStreamingBlock();
    check("discarded");
}

// In hex this is 7d d4 a0, the form in which the dumps print it; the thinking test below searches
// for it as #7dd4a0.
const wxColour kStreamColour(125, 212, 160);

// Layout measures with the screen's DC (the window's asks the X server for
// the window's place on every unit conversion); both must measure alike.
TEST_F(ChatDisplayFixture, ScreenAndWindowMeasureAlike) {
    wxClientDC window(ctrl);
    wxScreenDC screen;
    // Point sizes become pixels through the PPI, so a difference here would also throw off the
    // text extents below.
    EXPECT_EQ(window.GetPPI(), screen.GetPPI());
    for (const wxFont& font :
         {ctrl->GetFont(), wxFont(wxFontInfo(17).Bold()), wxFont(wxFontInfo(10).Italic())}) {
        window.SetFont(font);
        screen.SetFont(font);
        for (const char* text :
             {"Hello, world", "\xE2\x95\xAD\xE2\x94\x80\xE2\x94\x80 </> Copy", "mmmmiiii"}) {
            EXPECT_EQ(window.GetTextExtent(wxString::FromUTF8(text)),
                      screen.GetTextExtent(wxString::FromUTF8(text)));
        }
    }
}

// Clears first, so the dump holds this one message and can be compared as a string with that of
// StreamedDump, which uses the same label and colour.
std::string WholeDump(ChatDisplayFixture& f, const std::string& text) {
    f.display->Clear();
    f.display->AppendAssistantMessage("Model", text, kStreamColour);
    return f.display->DumpTranscript();
}

// The block is finished before the dump, because a reply that ends without a newline has a last
// line still pending until then.
std::string StreamedDump(ChatDisplayFixture& f, const std::vector<std::string>& pieces) {
    f.display->Clear();
    f.display->BeginStreamingBlock("Model", kStreamColour);
    for (const auto& piece : pieces) f.display->AppendStreamDelta(piece);
    f.display->FinishStreamingBlock();
    return f.display->DumpTranscript();
}

TEST_F(ChatDisplayFixture, StreamedRepliesRenderLikeWholeOnesAndMatchTheGoldens) {
    for (const char* name : {"markdown_edge_cases", "markdown_reply_mixed"}) {
        const std::string input = cvtest::ReadGolden(std::string(name) + ".md");
        const std::string whole = WholeDump(*this, input);
        EXPECT_EQ(whole, StreamedDump(*this, cvtest::CutEvery(input, 1))) << name;
        // Uneven pieces put the breaks in other places than the regular cuts do, and the result
        // may not depend on where they fall.
        EXPECT_EQ(whole, StreamedDump(*this, cvtest::CutRandomly(input, 7, 16))) << name;
        // The control shows the same runs as the reviewed golden dump: the
        // label line, the rendered reply, and the blank line after it.
        std::string body = whole.substr(whole.find('\n') + 1);
        std::string golden = cvtest::ReadGolden(std::string(name) + ".dump");
        golden.pop_back();  // the golden's final empty paragraph
        EXPECT_EQ(golden, body.substr(0, golden.size())) << name;
        // The rest must be precisely three newlines, so stray text after the reply fails here even
        // when the part before it matches the golden.
        EXPECT_EQ("\n\n\n", body.substr(golden.size())) << name;
    }
}

TEST_F(ChatDisplayFixture, ThinkingStreamsKeepTagsOutAndUseTheirColour) {
    const std::string reply = "<think>weigh \xC3\xA9 options</think>\n\nThe answer.";
    const std::string whole = WholeDump(*this, reply);
    const std::string streamed = StreamedDump(*this, cvtest::CutEvery(reply, 1));
    // This tail is shared by the opening and the closing tag, so one search covers both.
    EXPECT_EQ(std::string::npos, streamed.find("think>"));
    EXPECT_NE(std::string::npos, streamed.find("[#9a9a9a]weigh \xC3\xA9 options")) << streamed;
    EXPECT_NE(std::string::npos, streamed.find("The answer.")) << streamed;
    // The whole message drops the blank lines after the tag; the stream keeps them.
    EXPECT_NE(std::string::npos, whole.find("options[#7dd4a0]The answer.")) << whole;

    display->Clear();
    // A newly opened block shows the indicator. The delta below begins with an angle bracket as a
    // thinking tag does, yet it has to hide the indicator and appear as ordinary text, even before
    // the block is finished.
    display->BeginStreamingBlock("Model", kAssistant);
    EXPECT_TRUE(display->IsThinkingIndicatorShown());
    display->AppendStreamDelta("<div>");
    EXPECT_FALSE(display->IsThinkingIndicatorShown());
    EXPECT_NE(std::string::npos, display->DumpTranscript().find("<div>"));
}

// The mended fault: a system line that arrives while a reply streams goes
// above the reply's block; the block's redraw of its unfinished line neither
// deletes it nor lets the reply run through it.
TEST_F(ChatDisplayFixture, SystemLineDuringStreamingGoesAboveTheBlock) {
    display->AppendSystemMessage("Earlier line");
    display->BeginStreamingBlock("Model", kAssistant);
    // Stops in the middle of a word. The next delta completes it after a system line has come in,
    // so the block must find its unfinished line at its new position.
    Stream({"Hello wor"});
    display->AppendSystemMessage("Switched model");
    Stream({"ld and more\n```sh\nls\n"});
    display->InsertSystemMessage("Tool notice");
    Stream({"```\nEnd of reply"});
    display->FinishStreamingBlock();

    // Renders the whole reply in one go on a model without a control or system lines. If a notice
    // had cut into the block or removed part of it, the streamed text would differ from this.
    TranscriptModel expectedModel;
    MarkdownRenderer expected(&expectedModel);
    expected.AppendText("Hello world and more\n```sh\nls\n```\nEnd of reply", kAssistant);
    expected.FlushPendingLine(kAssistant);

    std::string text = WxToUtf8(ctrl->GetValue());
    size_t earlier = text.find("Earlier line");
    size_t switched = text.find("Switched model");
    size_t notice = text.find("Tool notice");
    // The search is case-sensitive, so the lower-case "model" in the switch notice cannot be taken
    // for the label.
    size_t label = text.find("Model  ");
    ASSERT_NE(std::string::npos, switched);
    ASSERT_NE(std::string::npos, notice);
    EXPECT_LT(earlier, switched);
    EXPECT_LT(switched, label);
    EXPECT_LT(notice, label);
    // Takes everything after the label line up to the end of the control, so the comparison also
    // fails on text left behind the reply.
    EXPECT_EQ(expectedModel.Text() + "\n\n", text.substr(text.find('\n', label) + 1));

    // The block's Copy link still names its own text.
    ASSERT_EQ(1u, display->Renderer().CopyLinks().size());
    const CopyLinkRange link = display->Renderer().CopyLinks()[0];
    EXPECT_EQ("Copy  ", WxToUtf8(ctrl->GetRange(link.start, link.end)));
}

TEST_F(ChatDisplayFixture, CopyClickCopiesTheBlockAndShowsCopiedInPlace) {
    display->AppendAssistantMessage("Model", "Run this:\n```bash\necho one\necho two\n```\nDone.",
                                    kAssistant);
    Settle();
    const CopyLinkRange link = display->Renderer().CopyLinks().at(0);
    const wxString before = ctrl->GetValue();
    const long last = ctrl->GetLastPosition();
    // Puts known text on the clipboard, so an earlier copy of the same commands cannot satisfy the
    // check at the end. The clipboard takes ownership of the data object.
    if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(new wxTextDataObject("nothing yet"));
        wxTheClipboard->Close();
    }

    wxUIActionSimulator sim;
    // The second click repeats the copy on a link whose label the first has already changed; the
    // checks below must hold after both.
    for (int click = 0; click < 2; ++click) {
        sim.MouseMove(ScreenPointOf(link.start + 2));
        Settle();
        sim.MouseClick();
        WaitUntil([&] { return ctrl->GetRange(link.start, link.end) == "Copied"; });
    }

    EXPECT_EQ("Copied", ctrl->GetRange(link.start, link.end));
    // The label "Copy" is padded with two spaces to six characters, the length of "Copied". The
    // swap therefore moves no later position, and other stored links and ranges stay valid.
    EXPECT_EQ(last, ctrl->GetLastPosition());
    wxString after = ctrl->GetValue();
    EXPECT_EQ(before.substr(0, link.start), after.substr(0, link.start));
    EXPECT_EQ(before.substr(link.end), after.substr(link.end));
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    EXPECT_TRUE(wxTheClipboard->GetData(data));
    wxTheClipboard->Close();
    // The copied text is the code alone, without the fences, the language name or a final newline.
    EXPECT_EQ("echo one\necho two", data.GetText());
}

TEST_F(ChatDisplayFixture, ScrollingUpStopsFollowingAndJumpToEndResumes) {
    display->BeginStreamingBlock("Model", kAssistant);
    for (int i = 0; i < 80; ++i) display->AppendStreamDelta("line " + std::to_string(i) + "\n");
    Settle();
    ASSERT_TRUE(display->IsFollowing());
    // The wheel turn below moves the view up by 18 units, so the bottom must lie further down than
    // that or the scroll would be cut off at the top.
    ASSERT_GT(BottomY(), 20);
    EXPECT_EQ(BottomY(), ViewY());

    // The user turns the wheel up two notches and selects some text.
    wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
    wheel.SetEventObject(ctrl);
    wheel.m_wheelRotation = 240;
    wheel.m_wheelDelta = 120;
    wheel.m_linesPerAction = 3;
    ctrl->GetEventHandler()->ProcessEvent(wheel);
    Settle();
    EXPECT_FALSE(display->IsFollowing());
    const int viewY = ViewY();
    // A rotation of 240 / 120 gives 2 notches, at 3 lines each 6 lines; 18 units for 6 lines means
    // 3 scroll units a line.
    EXPECT_EQ(BottomY() - 18, viewY);
    // Appending must leave the user's selection alone as well as the view, so both are compared
    // after the next 100 lines.
    ctrl->SetSelection(10, 30);

    for (int i = 0; i < 100; ++i) display->AppendStreamDelta("more " + std::to_string(i) + "\n");
    Settle();
    EXPECT_FALSE(display->IsFollowing());
    EXPECT_EQ(viewY, ViewY());
    long from = 0;
    long to = 0;
    ctrl->GetSelection(&from, &to);
    EXPECT_EQ(10, from);
    EXPECT_EQ(30, to);

    display->JumpToEnd();
    EXPECT_TRUE(display->IsFollowing());
    EXPECT_EQ(BottomY(), ViewY());
    for (int i = 0; i < 10; ++i) display->AppendStreamDelta("tail " + std::to_string(i) + "\n");
    Settle();
    EXPECT_EQ(BottomY(), ViewY());
    // Scrolling back near the bottom resumes following too.
    ctrl->Scroll(0, BottomY());
    // The view was moved by code and not by a wheel event, so the flag is brought up to date by
    // hand.
    display->UpdateFollowFlag();
    EXPECT_TRUE(display->IsFollowing());
}

TEST_F(ChatDisplayFixture, UserMessagesCarryBubbleMarks) {
    // The three model names cover the label's cases: an empty one gives plain YOU,
    // "org/some-model" shows the part after the slash, and "odd/" has nothing after it and is
    // shown whole.
    display->AppendUserMessage("hi", "", {});
    display->AppendUserMessage("second\nmessage", "org/some-model", {"/no/such/image.png"});
    display->AppendUserMessage("third", "odd/", {});
    Settle();
    const std::string dump = ctrl->DumpTranscript(true);
    EXPECT_NE(std::string::npos, dump.find("b]YOU {cv_user_group=1 cv_user_natural_width="));
    EXPECT_NE(std::string::npos, dump.find("]hi {cv_user_group=1 cv_user_natural_width="));
    EXPECT_NE(std::string::npos, dump.find("b]YOU \xE2\x86\x92 some-model {cv_user_group=2"));
    EXPECT_NE(std::string::npos, dump.find("b]YOU \xE2\x86\x92 odd/ {cv_user_group=3"));
    EXPECT_NE(std::string::npos, dump.find("cv_user_first=1"));
    // The second line of a message carries the same group number as its first, which is what joins
    // them into one bubble.
    EXPECT_NE(std::string::npos, dump.find("]message {cv_user_group=2 cv_user_natural_width="));
    // Three separate bubbles, right-aligned, at least 180 DIP wide.
    ASSERT_EQ(3u, ctrl->Bubbles().size());
    const int right = ctrl->GetBuffer().GetLeftMargin() + ctrl->GetClientSize().x -
                      ctrl->GetBuffer().GetLeftMargin() - ctrl->GetBuffer().GetRightMargin();
    for (const auto& bubble : ctrl->Bubbles()) {
        EXPECT_GE(bubble.rect.width, ctrl->FromDIP(180));
        // GetRight is the last pixel inside the rectangle, so a bubble at x 100 with width 50
        // reports 149; adding 1 gives the edge to compare with the margin.
        EXPECT_EQ(right, bubble.rect.GetRight() + 1);
    }
    EXPECT_LT(ctrl->Bubbles()[0].rect.GetBottom(), ctrl->Bubbles()[1].rect.y);
}

TEST_F(ChatDisplayFixture, AnimationFramesReplaceOnlyTheirOwnLines) {
    // Each row has ten cells, four with the glyph and six spaces in another colour, so a row
    // should be dumped as two runs.
    auto frame = [](char glyph, int rows) {
        std::vector<std::vector<AnimationCell>> cells(rows, std::vector<AnimationCell>(10));
        for (auto& row : cells) {
            for (size_t i = 0; i < row.size(); ++i) {
                row[i].glyph = i < 4 ? glyph : ' ';
                row[i].colour = i < 4 ? wxColour(255, 220, 50) : wxColour(60, 60, 60);
            }
        }
        return cells;
    };
    display->AppendSystemMessage("* fireworks *");
    display->ShowAnimationFrame(frame('a', 3));
    const long start = display->AnimationStart();
    EXPECT_EQ("aaaa      \naaaa      \naaaa      \n",
              WxToUtf8(ctrl->GetRange(start, display->AnimationEnd())));
    EXPECT_NE(std::string::npos,
              display->DumpTranscript().find("[#ffdc32 mono -1]aaaa[#3c3c3c mono -1]      "));

    display->AppendSystemMessage("Arrived during the show");
    display->ShowAnimationFrame(frame('b', 3));
    // This frame has one row fewer than the last. The third old row must go too, without taking
    // the system line that now follows the animation.
    display->ShowAnimationFrame(frame('c', 2));
    std::string text = WxToUtf8(ctrl->GetValue());
    EXPECT_EQ(std::string::npos, text.find("aaaa"));
    EXPECT_EQ(std::string::npos, text.find("bbbb"));
    EXPECT_EQ(start, display->AnimationStart());
    EXPECT_EQ("cccc      \ncccc      \n", WxToUtf8(ctrl->GetRange(start, display->AnimationEnd())));
    EXPECT_NE(std::string::npos, text.find("cccc      \nArrived during the show"));
    display->EndAnimation();
    // Ending the animation leaves its last frame in the transcript as ordinary text.
    EXPECT_NE(std::string::npos, WxToUtf8(ctrl->GetValue()).find("cccc"));
}

TEST_F(ChatDisplayFixture, NestedReplayBatchesThawOnce) {
    display->EndReplayBatch();  // without a begin: nothing
    display->BeginReplayBatch();
    display->BeginReplayBatch();
    display->AppendUserMessage("replayed", "", {});
    display->AppendAssistantMessage("Model", "Reply **one**\n```\ncode\n```\npartial", kAssistant);
    // Closes the inner batch only; the control stays frozen until the end that matches the first
    // begin.
    display->EndReplayBatch();
    EXPECT_TRUE(ctrl->IsFrozen());
    display->EndReplayBatch();
    EXPECT_FALSE(ctrl->IsFrozen());
    // Checked before Settle, so for this short replay the layout must be complete when the outer
    // end returns.
    EXPECT_FALSE(ctrl->GetBuffer().IsDirty());
    EXPECT_NE(std::string::npos, WxToUtf8(ctrl->GetValue()).find("partial\n\n"));
    Settle();
    EXPECT_EQ(BottomY(), ViewY());
}

TEST_F(ChatDisplayFixture, FreezeGuardsNest) {
    {
        ChatDisplayFreezeGuard outer(ctrl, true);
        {
            ChatDisplayFreezeGuard inner(ctrl, false);
            EXPECT_EQ(2, ctrl->FreezeNesting());
        }
        // The inner guard is gone but the outer one still holds the freeze, so the count has
        // dropped from 2 to 1 and not to 0.
        EXPECT_TRUE(ctrl->IsFrozen());
    }
    EXPECT_FALSE(ctrl->IsFrozen());
    EXPECT_EQ(0, ctrl->FreezeNesting());
    // Frozen by other code: the guard leaves freezing and the view alone.
    for (int i = 0; i < 60; ++i) display->AppendSystemMessage("line " + std::to_string(i));
    ctrl->Scroll(0, 5);
    display->UpdateFollowFlag();  // as after the user's scroll
    ASSERT_FALSE(display->IsFollowing());
    // Freezes the control directly, without a guard. A guard that thawed on leaving would undo a
    // freeze it did not make, and one that scrolled to the end would move the view away from 5.
    ctrl->Freeze();
    { ChatDisplayFreezeGuard guard(ctrl, true); }
    EXPECT_TRUE(ctrl->IsFrozen());
    ctrl->Thaw();
    EXPECT_EQ(5, ViewY());
}

TEST_F(ChatDisplayFixture, ThemeColoursAreMixedAndStable) {
    ThemeData theme = MakeDarkTheme();
    display->ApplyTheme(theme);
    wxColour first = ctrl->m_bubbleColour;
    // Applying the same theme again must mix from the theme's own colours; mixing from the current
    // bubble colour would shift it a little each time.
    display->ApplyTheme(theme);
    EXPECT_EQ(first, ctrl->m_bubbleColour);
    EXPECT_EQ(MixColourPercent(theme.background, theme.highlight, 27), first);
    // Each channel takes 73 percent of the first colour and 27 of the second, in whole numbers:
    // red 7 + 54 = 61, green 14, blue 21.
    EXPECT_EQ(wxColour(10 * 73 / 100 + 200 * 27 / 100, 20 * 73 / 100, 30 * 73 / 100),
              MixColourPercent(wxColour(10, 20, 30), wxColour(200, 0, 0), 27));
}

}  // namespace
