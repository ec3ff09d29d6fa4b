// Where the transcript's view goes: a card that asks the user is brought into
// view wherever the user had scrolled, opening a card's details keeps its
// header where it was, the end stays in view when the window changes height,
// and a new theme recolours the lines already written.

#include <gtest/gtest.h>

#include "app/path_helpers.h"
#include "tests/widgets/chat_display_fixture.h"
#include "tests/widgets/transcript_end.h"

using cvtest::ChatDisplayFixture;
using cvtest::MeasureTranscriptEnd;
using cvtest::Settle;

namespace {

ToolBlock Card(const std::string& name, bool asks) {
    ToolBlock block;
    block.title = name;
    block.commandEcho = name + " .";
    block.body = "first line of " + name + "\nsecond line\nthird line";
    block.requiresApproval = asks;
    return block;
}

class FollowFixture : public ChatDisplayFixture {
public:
    void Fill(int replies) {
        for (int i = 0; i < replies; ++i) {
            display->AppendUserMessage("question " + std::to_string(i), "", {});
            display->AppendAssistantMessage("Model", "answer " + std::to_string(i) + "\n\nwith two lines",
                                            kAssistant);
        }
    }
    void WheelUp(int notches) {
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.SetEventObject(ctrl);
        wheel.m_wheelRotation = 120 * notches;
        wheel.m_wheelDelta = 120;
        wheel.m_linesPerAction = 3;
        ctrl->GetEventHandler()->ProcessEvent(wheel);
    }
    // The client y of the character at `position`.
    int ClientY(long position) {
        wxRect rect;
        EXPECT_TRUE(ctrl->GetCaretPositionForIndex(position, rect));
        return ctrl->GetPhysicalPoint(ctrl->GetScaledPoint(rect.GetPosition())).y;
    }
    const ClickableRange* Last(ClickKind kind) {
        const ClickableRange* found = nullptr;
        for (const auto& range : display->Clickables().Entries())
            if (range.kind == kind) found = &range;
        return found;
    }
};

}  // namespace

TEST_F(FollowFixture, ACardThatAsksIsBroughtIntoViewAfterTheUserScrolledUp) {
    Fill(20);
    display->AppendToolBlock(Card("ls", false), false);
    ASSERT_TRUE(Settle());
    WheelUp(6);
    ASSERT_TRUE(Settle());
    ASSERT_FALSE(display->IsFollowing());

    // A card that asks nothing leaves the user's view alone.
    const int viewY = ViewY();
    display->AppendToolBlock(Card("ls", false), false);
    ASSERT_TRUE(Settle());
    EXPECT_EQ(ViewY(), viewY);

    display->AppendToolBlock(Card("delete", true), false);
    ASSERT_TRUE(Settle());
    EXPECT_TRUE(display->IsFollowing());
    EXPECT_TRUE(MeasureTranscriptEnd(ctrl).InView()) << MeasureTranscriptEnd(ctrl).Describe();
}

TEST_F(FollowFixture, ShowingAndHidingDetailsKeepsTheCardHeaderInPlace) {
    Fill(20);
    for (int i = 0; i < 3; ++i) display->AppendToolBlock(Card("ls" + std::to_string(i), false), false);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(display->IsFollowing());
    // The card's summary line, under its header, with the arrow.
    auto header = [&] { return ClientY(Last(ClickKind::ToolArrow)->start); };
    const int before = header();
    ASSERT_GT(before, 0);

    ASSERT_NE(Last(ClickKind::ToolDetails), nullptr);
    Last(ClickKind::ToolDetails)->action();  // show details
    ASSERT_TRUE(Settle());
    EXPECT_EQ(header(), before);
    EXPECT_FALSE(display->IsFollowing()) << "the end went below the view";

    Last(ClickKind::ToolDetails)->action();  // and hide them again
    ASSERT_TRUE(Settle());
    EXPECT_EQ(header(), before);
}

TEST_F(FollowFixture, TheEndStaysInViewWhenTheWindowChangesHeight) {
    Fill(30);
    ASSERT_TRUE(Settle());
    ASSERT_TRUE(MeasureTranscriptEnd(ctrl).InView());
    const wxSize size = frame->GetSize();
    for (const wxSize& to : {wxSize(size.x, size.y - 200), wxSize(size.x - 250, size.y - 200), size}) {
        frame->SetSize(to);
        ASSERT_TRUE(Settle());
        cvtest::WaitUntil([&] { return MeasureTranscriptEnd(ctrl).InView(); });
        ASSERT_TRUE(Settle());
        EXPECT_TRUE(MeasureTranscriptEnd(ctrl).InView())
            << to.x << "x" << to.y << ": " << MeasureTranscriptEnd(ctrl).Describe();
    }
}

TEST_F(FollowFixture, ANewThemeRecoloursEveryWrittenLine) {
    const ThemeData dark = MakeDarkTheme();
    const ThemeData light = MakeLightTheme();
    display->AppendSystemMessage("GPT 4 ready (remote: Custom provider).");
    display->AppendUserMessage("a question", "", {});
    display->AppendAssistantMessage("Model", "plain text and `code`", dark.assistantName);
    const std::string text = WxToUtf8(ctrl->GetRange(0, ctrl->GetLastPosition()));
    const long notice = static_cast<long>(text.find("GPT 4"));
    const long plain =
        static_cast<long>(wxString::FromUTF8(text.substr(0, text.find("plain text"))).length());
    const long code = static_cast<long>(wxString::FromUTF8(text.substr(0, text.find("code"))).length());
    auto colourAt = [&](long position) {
        wxRichTextAttr attr;
        EXPECT_TRUE(ctrl->GetStyle(position, attr));
        return attr.GetTextColour();
    };
    for (const ThemeData* theme : {&light, &dark, &light}) {
        display->ApplyTheme(*theme);
        ASSERT_TRUE(Settle());
        EXPECT_EQ(colourAt(notice), theme->systemText) << theme->name;
        EXPECT_EQ(colourAt(plain), theme->assistantName) << theme->name;
        EXPECT_EQ(colourAt(code), theme->codeText) << theme->name;
    }
    display->AppendSystemMessage("Theme changed to light.");
    const long changed = ctrl->GetLastPosition() - 10;
    display->ApplyTheme(dark);
    EXPECT_EQ(colourAt(changed), dark.systemText);
}

// While a long chat's history is laid out above the view, a view the user
// scrolled up stays on the same text, and a view on the end stays there.
TEST_F(FollowFixture, TheLazyLayoutAboveTheViewLeavesWhatIsShown) {
    for (bool scrollUp : {true, false}) {
        display->BeginReplayBatch();
        display->Clear();
        Fill(150);
        display->EndReplayBatch();
        ASSERT_GT(display->PendingReplayPieces(), 0u);
        if (scrollUp) {
            WheelUp(3);
            ASSERT_FALSE(display->IsFollowing());
        }
        long shown = 0;
        ASSERT_NE(ctrl->HitTest(wxPoint(40, ctrl->GetClientSize().y / 2), &shown), wxTE_HT_UNKNOWN);
        const long fromEnd = ctrl->GetLastPosition() - shown;
        const int y = ClientY(shown);
        ASSERT_TRUE(
            cvtest::WaitUntil([&] { return display->PendingReplayPieces() == 0; }, cvtest::kLongWait));
        ASSERT_TRUE(Settle());
        if (scrollUp) {
            // The view moves in whole scroll steps: within a line.
            EXPECT_NEAR(ClientY(ctrl->GetLastPosition() - fromEnd), y, MeasureTranscriptEnd(ctrl).lineHeight);
        } else {
            EXPECT_TRUE(MeasureTranscriptEnd(ctrl).InView()) << MeasureTranscriptEnd(ctrl).Describe();
        }
    }
}
