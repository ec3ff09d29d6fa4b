// A reply that arrives faster than the transcript lays it out: it is written
// in slices from idle time, ends up exactly as if it had come in small
// pieces, keeps the end in view unless the user scrolled away, and whatever
// else is written goes after it. The measuring context answers as the
// screen does.

#include <gtest/gtest.h>

#include <wx/dcscreen.h>

#include "tests/support/wait_until.h"
#include "tests/widgets/chat_display_fixture.h"
#include "tests/widgets/transcript_end.h"
#include "widgets/chat_display_measure.h"

using cvtest::ChatDisplayFixture;
using cvtest::MeasureTranscriptEnd;
using cvtest::Settle;
using cvtest::WaitUntil;

namespace {

// Markdown longer than a slice can ever be, with what a cut can split: a thinking section, multi-byte
// characters, a fenced code block, an unfinished last line.
std::string LongReply(size_t bytes) {
    std::string text = "<think>weighing the question, naïvely at first</think>\n\n";
    for (int line = 0; text.size() < bytes; ++line) {
        if (line % 30 == 0) text += "## Part " + std::to_string(line / 30) + "\n\n";
        if (line % 45 == 10) text += "```cpp\nint x = " + std::to_string(line) + ";\n```\n";
        text += "Line " + std::to_string(line) + " with **bold** words, `code`, café, 日本語 and → arrows.\n";
    }
    return text + "and a last line without its end";
}

class SlicesFixture : public ChatDisplayFixture {
public:
    // The whole transcript once nothing waits.
    std::string ShownWhole() {
        EXPECT_TRUE(WaitUntil([&] { return display->IsStreamShownWhole(); }, cvtest::kLongWait));
        Settle();
        return display->DumpTranscript();
    }
    std::string Reference(const std::string& reply) {
        display->Clear();
        display->BeginStreamingBlock("Model", kAssistant);
        for (size_t at = 0; at < reply.size(); at += 200) display->AppendStreamDelta(reply.substr(at, 200));
        display->FinishStreamingBlock();
        return ShownWhole();
    }
};

}  // namespace

TEST_F(SlicesFixture, AReplyInOneGoEndsAsTheSameReplyInSmallPieces) {
    const std::string reply = LongReply(300 * 1024);
    const std::string reference = Reference(reply);
    ASSERT_NE(reference.find("last line without its end"), std::string::npos);

    struct Case {
        const char* name;
        std::vector<size_t> cuts;  // delta sizes, the rest in one
    };
    const std::vector<Case> cases = {
        {"all at once", {}},
        {"a small piece, then the rest", {3}},
        {"large pieces", {64 * 1024, 64 * 1024}},
    };
    for (const Case& c : cases) {
        display->Clear();
        display->BeginStreamingBlock("Model", kAssistant);
        size_t at = 0;
        for (size_t cut : c.cuts) {
            display->AppendStreamDelta(reply.substr(at, cut));
            at += cut;
        }
        display->AppendStreamDelta(reply.substr(at));
        EXPECT_FALSE(display->IsStreamShownWhole()) << c.name << ": laid out in one go";
        display->FinishStreamingBlock();
        EXPECT_EQ(ShownWhole(), reference) << c.name;
        EXPECT_EQ(display->StreamStart(), -1) << c.name;
    }
}

TEST_F(SlicesFixture, TheEndStaysInViewUnlessTheUserScrolledAway) {
    const std::string reply = LongReply(300 * 1024);
    display->BeginStreamingBlock("Model", kAssistant);
    display->AppendStreamDelta(reply);
    display->FinishStreamingBlock();
    ShownWhole();
    EXPECT_TRUE(display->IsFollowing());
    EXPECT_TRUE(MeasureTranscriptEnd(ctrl).InView()) << MeasureTranscriptEnd(ctrl).Describe();

    // Scrolled up while the next reply is still being written: the view stays.
    display->BeginStreamingBlock("Model", kAssistant);
    display->AppendStreamDelta(reply);
    ASSERT_FALSE(display->IsStreamShownWhole());
    ctrl->Scroll(0, 0);
    ctrl->NotifyViewportChangedSoon();
    ASSERT_TRUE(Settle());
    display->FinishStreamingBlock();
    ShownWhole();
    EXPECT_FALSE(display->IsFollowing());
    EXPECT_EQ(ViewY(), 0);
}

TEST_F(SlicesFixture, WhatIsWrittenMeanwhileGoesAfterTheReplyOrEndsIt) {
    const std::string reply = LongReply(300 * 1024);

    // A line after the finish follows the whole reply.
    display->BeginStreamingBlock("Model", kAssistant);
    display->AppendStreamDelta(reply);
    display->FinishStreamingBlock();
    display->AppendSystemMessage("after the reply");
    const std::string dump = ShownWhole();
    const size_t last = dump.find("last line without its end");
    const size_t note = dump.find("after the reply");
    ASSERT_NE(last, std::string::npos);
    ASSERT_NE(note, std::string::npos);
    EXPECT_LT(last, note);

    // A discarded or cleared reply leaves nothing of its waiting text.
    for (bool discard : {true, false}) {
        display->Clear();
        display->AppendSystemMessage("before");
        display->BeginStreamingBlock("Model", kAssistant);
        display->AppendStreamDelta(reply);
        ASSERT_FALSE(display->IsStreamShownWhole());
        if (discard) {
            display->DiscardStreamingBlock();
        } else {
            display->Clear();
        }
        EXPECT_TRUE(display->IsStreamShownWhole());
        ASSERT_TRUE(Settle());
        const std::string left = display->DumpTranscript();
        EXPECT_EQ(left.find("Line "), std::string::npos) << (discard ? "discarded" : "cleared");
        EXPECT_EQ(left.find("before") != std::string::npos, discard);
    }
}

TEST(ChatDisplayMeasureTest, AnswersAsTheScreenDoesAndMeasuresAWordOnce) {
    wxScreenDC screen;
    ChatDisplayMeasureDC measure;
    const wxFont font = MakeMonospaceFont("Cascadia Code", 11);
    const wxFont bold = font.Bold();
    screen.SetFont(font);
    const std::vector<std::string> texts = {
        "Line 12 of the reply, with some words to render as a model writes. ",
        "a",
        "   spaces   first",
        "averyveryverylongtokenwithoutanyspaceswhatsoeverinit_0123456789",
        "café, naïve → 日本語 and émoji 🙂 mixed",
        "trailing space ",
    };
    for (const wxFont& f : {font, bold}) {
        screen.SetFont(f);
        measure.SetFont(f);
        for (const std::string& utf8 : texts) {
            const wxString text = wxString::FromUTF8(utf8);
            wxCoord sw = 0, sh = 0, sd = 0, mw = 0, mh = 0, md = 0;
            screen.GetTextExtent(text, &sw, &sh, &sd);
            measure.GetTextExtent(text, &mw, &mh, &md);
            // Pieces end after spaces: only kerning across a space may differ.
            EXPECT_NEAR(mw, sw, 2) << utf8;
            EXPECT_EQ(mh, sh) << utf8;
            EXPECT_EQ(md, sd) << utf8;
            wxArrayInt sp, mp;
            screen.GetPartialTextExtents(text, sp);
            measure.GetPartialTextExtents(text, mp);
            ASSERT_EQ(mp.size(), text.length()) << utf8;
            ASSERT_EQ(sp.size(), mp.size()) << utf8;
            for (size_t i = 0; i < mp.size(); ++i) {
                EXPECT_NEAR(mp[i], sp[i], 2) << utf8 << " at " << i;
                if (i > 0) {
                    EXPECT_GE(mp[i], mp[i - 1]) << utf8 << " at " << i;
                }
            }
        }
        EXPECT_EQ(measure.GetCharHeight(), screen.GetCharHeight());
    }
    // Measured again, in any font already seen: nothing new is asked of the screen.
    const long misses = measure.Misses();
    for (const wxFont& f : {font, bold}) {
        measure.SetFont(f);
        for (const std::string& utf8 : texts) {
            wxCoord w = 0, h = 0;
            measure.GetTextExtent(wxString::FromUTF8(utf8), &w, &h);
            wxArrayInt partial;
            measure.GetPartialTextExtents(wxString::FromUTF8(utf8), partial);
        }
        measure.GetCharHeight();
    }
    EXPECT_EQ(measure.Misses(), misses);
    EXPECT_GT(misses, 0);
}
