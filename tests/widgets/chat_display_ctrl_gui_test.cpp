#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "app/path_helpers.h"
#include "tests/widgets/chat_display_fixture.h"
#include "tests/widgets/screen_grab.h"
#include "widgets/transcript_style.h"

namespace {

using cvtest::ChatDisplayFixture;
using cvtest::Settle;
using cvtest::WaitUntil;

struct BubbleProps {
    long left = -1;
    long width = -1;
};

BubbleProps PropsOfGroup(ChatDisplayCtrl* ctrl, long group) {
    BubbleProps props;
    for (auto n = ctrl->GetBuffer().GetChildren().GetFirst(); n; n = n->GetNext()) {
        const wxRichTextProperties& p = n->GetData()->GetProperties();
        if (p.HasProperty("cv_user_group") && p.GetPropertyLong("cv_user_group") == group) {
            props.left = p.GetPropertyLong("cv_user_left");
            props.width = p.GetPropertyLong("cv_user_width");
            break;
        }
    }
    return props;
}

TEST_F(ChatDisplayFixture, BubbleWidthsFollowTheRules) {
    display->AppendUserMessage("hi", "", {});
    display->AppendUserMessage(std::string(400, 'w'), "", {});
    Settle();
    const int available =
        ctrl->GetClientSize().x - ctrl->GetBuffer().GetLeftMargin() - ctrl->GetBuffer().GetRightMargin();
    BubbleProps shortOne = PropsOfGroup(ctrl, 1);
    EXPECT_EQ(ctrl->FromDIP(180), shortOne.width);
    EXPECT_EQ(available - shortOne.width, shortOne.left);  // right-aligned
    EXPECT_EQ(available * 78 / 100, PropsOfGroup(ctrl, 2).width);

    // Narrow window: 94% of the width, recomputed for every bubble.
    frame->SetClientSize(360, 500);
    WaitUntil([&] {
        return ctrl->GetClientSize().x <= 360 && ctrl->m_bubbleLayoutWidth == ctrl->GetClientSize().x;
    });
    const int narrow =
        ctrl->GetClientSize().x - ctrl->GetBuffer().GetLeftMargin() - ctrl->GetBuffer().GetRightMargin();
    EXPECT_EQ(narrow * 94 / 100, PropsOfGroup(ctrl, 2).width);
    EXPECT_EQ(ctrl->FromDIP(180), PropsOfGroup(ctrl, 1).width);
    EXPECT_EQ(2u, ctrl->Bubbles().size());
}

// A bubble added when the whole transcript is laid out again at the same
// width (here after a layout of the visible part only) is measured before
// that layout, not only when the width next changes.
TEST_F(ChatDisplayFixture, ABubbleAddedAtTheSameWidthIsMeasuredAtOnce) {
    display->AppendUserMessage("first", "", {});
    Settle();
    ASSERT_EQ(1u, ctrl->Bubbles().size());
    ctrl->GetBuffer().Invalidate(wxRICHTEXT_ALL);
    ctrl->LayoutContent(true);
    display->AppendUserMessage("hi", "", {});
    Settle();
    const int available =
        ctrl->GetClientSize().x - ctrl->GetBuffer().GetLeftMargin() - ctrl->GetBuffer().GetRightMargin();
    const BubbleProps props = PropsOfGroup(ctrl, 2);
    EXPECT_EQ(ctrl->FromDIP(180), props.width);
    EXPECT_EQ(available - props.width, props.left);
    ASSERT_EQ(2u, ctrl->Bubbles().size());
    EXPECT_EQ(ctrl->Bubbles()[0].rect.width, ctrl->Bubbles()[1].rect.width);
    EXPECT_GT(ctrl->Bubbles()[1].rect.y, ctrl->Bubbles()[0].rect.y);
}

TEST_F(ChatDisplayFixture, WheelNotchesAccumulateAndModifiersAreLeftAlone) {
    for (int i = 0; i < 80; ++i) display->AppendSystemMessage("line " + std::to_string(i));
    Settle();
    ctrl->Scroll(0, 100);
    auto turn = [&](int rotation, bool ctrlDown) {
        wxMouseEvent wheel(wxEVT_MOUSEWHEEL);
        wheel.SetEventObject(ctrl);
        wheel.m_wheelRotation = rotation;
        wheel.m_wheelDelta = 120;
        wheel.m_linesPerAction = 3;
        wheel.m_controlDown = ctrlDown;
        ctrl->GetEventHandler()->ProcessEvent(wheel);
    };
    turn(60, false);
    EXPECT_EQ(100, ViewY());  // half a notch: nothing yet
    turn(60, false);
    EXPECT_EQ(91, ViewY());  // one notch: three times three lines up
    turn(-120, false);
    EXPECT_EQ(100, ViewY());
    turn(120, true);
    EXPECT_EQ(100, ViewY());  // Ctrl+wheel is not ours
}

TEST_F(ChatDisplayFixture, DragPastTheEdgeScrollsFasterFurtherAway) {
    for (int i = 0; i < 80; ++i) display->AppendSystemMessage("line " + std::to_string(i));
    Settle();
    auto drag = [&](int y) {
        wxMouseEvent motion(wxEVT_MOTION);
        motion.SetEventObject(ctrl);
        motion.SetPosition(wxPoint(50, y));
        motion.m_leftDown = true;
        ctrl->GetEventHandler()->ProcessEvent(motion);
    };
    const int height = ctrl->GetClientSize().y;
    ctrl->Scroll(0, 0);
    drag(height + 40);
    EXPECT_EQ(1, ctrl->AutoScrollDirection());
    EXPECT_EQ(3, ctrl->AutoScrollSpeed());
    drag(height + 200);
    EXPECT_EQ(12, ctrl->AutoScrollSpeed());
    WaitUntil([&] { return ViewY() > 0; });
    EXPECT_GT(ViewY(), 0);
    drag(-20);
    EXPECT_EQ(-1, ctrl->AutoScrollDirection());
    EXPECT_EQ(2, ctrl->AutoScrollSpeed());
    drag(height / 2);
    EXPECT_EQ(0, ctrl->AutoScrollDirection());
}

TEST_F(ChatDisplayFixture, MiddleClickPansUntilTheNextClick) {
    auto mouse = [&](wxEventType type) {
        wxMouseEvent event(type);
        event.SetEventObject(ctrl);
        event.SetPosition(wxPoint(100, 100));
        ctrl->GetEventHandler()->ProcessEvent(event);
    };
    mouse(wxEVT_MIDDLE_DOWN);
    EXPECT_TRUE(ctrl->IsPanning());
    mouse(wxEVT_MIDDLE_UP);
    EXPECT_TRUE(ctrl->IsPanning());  // a click without moving keeps panning on
    mouse(wxEVT_LEFT_DOWN);
    EXPECT_FALSE(ctrl->IsPanning());
}

// A look at the painted window: right-aligned bubble in the bubble colour,
// and code boxes whose right borders line up.
// Counts the area the control paints.
struct PaintMeter {
    explicit PaintMeter(wxWindow* window) : window(window) {
        window->Bind(wxEVT_PAINT, &PaintMeter::OnPaint, this);
    }
    ~PaintMeter() { window->Unbind(wxEVT_PAINT, &PaintMeter::OnPaint, this); }
    void OnPaint(wxPaintEvent& event) {
        for (wxRegionIterator it(window->GetUpdateRegion()); it; ++it)
            area += static_cast<double>(it.GetW()) * it.GetH();
        event.Skip();
    }
    wxWindow* window;
    double area = 0;
};

void FillTranscript(ChatDisplay& display, const wxColour& colour, int messages) {
    for (int i = 0; i < messages; ++i) {
        display.AppendUserMessage("Question " + std::to_string(i) + " about loops", "org/model", {});
        display.AppendAssistantMessage("Model",
                                       "Answer **" + std::to_string(i) + "** with `code`:\n```cpp\nint x = " +
                                           std::to_string(i) + ";\n```\n- a point\n  - nested",
                                       colour);
    }
}

wxImage GrabRepainted(ChatDisplayCtrl* ctrl, bool toolkitPaint) {
    ctrl->m_toolkitPaint = toolkitPaint;
    wxImage shot = cvtest::GrabWindow(ctrl);
    ctrl->m_toolkitPaint = false;
    return shot;
}

bool SameImage(const wxImage& a, const wxImage& b) {
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
    return std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData());
}

// The same picture up to the shading of curved edges: the transcript draws
// into a picture of its own, whose rasteriser shades the rim of a rounded
// bubble a few levels apart from the window's. Anything drawn in the wrong
// place or left stale differs by far more.
bool LooksTheSame(const wxImage& a, const wxImage& b) {
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
    return std::equal(a.GetData(), a.GetData() + a.GetWidth() * a.GetHeight() * 3, b.GetData(),
                      [](unsigned char x, unsigned char y) { return std::abs(int(x) - int(y)) <= 16; });
}

// Whatever is on screen now, without repainting first, once it stops
// changing: the overlay scroll bar fades in after a scroll on its own.
wxImage GrabAsShown(wxWindow* window) {
    window->Update();
    Settle();
    wxImage shown = cvtest::GrabScreenRect(window->GetScreenRect());
    WaitUntil([&] {
        Settle();
        wxImage again = cvtest::GrabScreenRect(window->GetScreenRect());
        const bool steady = SameImage(shown, again);
        shown = again;
        return steady;
    });
    return shown;
}

TEST_F(ChatDisplayFixture, StreamedDeltasRepaintOnlyTheirLinesAndLeaveNothingStale) {
    FillTranscript(*display, kAssistant, 12);
    display->BeginStreamingBlock("Model", kAssistant);
    Stream({"First line of the reply\n", "Second "});
    Settle();
    ctrl->Update();
    const double window = static_cast<double>(ctrl->GetClientSize().x) * ctrl->GetClientSize().y;

    {
        PaintMeter meter(ctrl);
        Stream({"words on the same line"});
        ctrl->Update();
        WaitUntil([&] { return meter.area > 0.0; });
        EXPECT_GT(meter.area, 0.0);
        EXPECT_LT(meter.area, window * 0.2);
    }
    // Deltas painted one by one, new lines and a code box included, look the
    // same as one full repaint: the lines that scrolled up are moved, not
    // drawn again.
    const int shiftedBefore = ctrl->ShiftedPaintCount();
    for (const char* piece :
         {" and more", "\nThird", " line\n```py", "thon\nprint(1)\n", "```\nafter the box"}) {
        Stream({piece});
        ctrl->Update();
        Settle();
    }
    EXPECT_EQ(BottomY(), ViewY());
    EXPECT_GT(ctrl->ShiftedPaintCount(), shiftedBefore);
    wxImage shown = GrabAsShown(ctrl);
    wxImage repainted = GrabRepainted(ctrl, false);
    EXPECT_TRUE(LooksTheSame(shown, repainted));
    EXPECT_TRUE(LooksTheSame(repainted, GrabRepainted(ctrl, true)));
    display->FinishStreamingBlock();
}

TEST_F(ChatDisplayFixture, PaintMatchesTheToolkitsAnywhereInTheTranscript) {
    FillTranscript(*display, kAssistant, 25);
    Settle();
    const int bottom = BottomY();
    ASSERT_GT(bottom, 40);
    for (int y : {0, bottom / 3, bottom / 2 + 7, bottom * 4 / 5, bottom}) {
        ctrl->Scroll(0, y);
        // Grabbed again while the overlay scroll bar still fades in.
        bool same = false;
        WaitUntil([&] { return same = LooksTheSame(GrabRepainted(ctrl, true), GrabRepainted(ctrl, false)); });
        EXPECT_TRUE(same) << "at " << y;
    }
}

TEST_F(ChatDisplayFixture, ScrolledAwayStreamingPaintsNothingAndKeepsTheView) {
    FillTranscript(*display, kAssistant, 12);
    display->BeginStreamingBlock("Model", kAssistant);
    Stream({"The reply starts"});
    Settle();
    ctrl->Scroll(0, 0);
    wxScrollWinEvent scrolled(wxEVT_SCROLLWIN_THUMBRELEASE, 0, wxVERTICAL);
    ctrl->GetEventHandler()->ProcessEvent(scrolled);
    Settle();
    ctrl->Update();
    ASSERT_FALSE(display->IsFollowing());
    PaintMeter meter(ctrl);
    // Pieces that stay on the reply's line (a new line resizes the scroll
    // range, which the toolkit repaints in full).
    for (int i = 0; i < 6; ++i) {
        Stream({" and on"});
        ctrl->Update();
    }
    Settle();
    ctrl->Update();
    EXPECT_EQ(0, ViewY());
    // At most the overlay scroll bar fading out after the scroll above.
    const double window = static_cast<double>(ctrl->GetClientSize().x) * ctrl->GetClientSize().y;
    EXPECT_LT(meter.area, window * 0.02);
    display->FinishStreamingBlock();
}

TEST_F(ChatDisplayFixture, GuardEndingInsideAnotherFreezeStillLaysOutAndPaints) {
    FillTranscript(*display, kAssistant, 3);
    Settle();
    auto guard = std::make_unique<ChatDisplayFreezeGuard>(ctrl, true);
    display->Writer().Append("written under both\n", PlainStyle(kAssistant));
    ctrl->Freeze();
    guard.reset();
    EXPECT_TRUE(ctrl->IsFrozen());
    PaintMeter meter(ctrl);
    ctrl->Thaw();
    EXPECT_FALSE(ctrl->IsFrozen());
    EXPECT_FALSE(ctrl->GetBuffer().IsDirty());
    ctrl->Update();
    WaitUntil([&] { return meter.area > 0.0; });
    EXPECT_GT(meter.area, 0.0);
    EXPECT_NE(std::string::npos, WxToUtf8(ctrl->GetValue()).find("written under both"));
}

TEST_F(ChatDisplayFixture, ScreenshotShowsBubblesAndAlignedBoxes) {
    display->AppendUserMessage("Show me a loop, please.", "org/some-model", {});
    display->AppendAssistantMessage(
        "Model",
        "Sure:\n```python\nfor i in range(3):\n    print('caf\xC3\xA9', i)\n```\n**Done** with `range`.",
        kAssistant);
    Settle();
    ASSERT_EQ(1u, ctrl->Bubbles().size());
    wxImage shot = cvtest::GrabWindow(ctrl);
    ASSERT_TRUE(shot.IsOk());
    if (const char* dir = std::getenv("CV_SAVE_SHOTS")) shot.SaveFile(std::string(dir) + "/transcript.png");

    const wxRect bubble = ctrl->Bubbles()[0].rect;
    const wxColour fill = ctrl->m_bubbleColour;
    wxColour inside = cvtest::PixelAt(shot, bubble.GetRight() - 4, bubble.y + bubble.height / 2);
    EXPECT_EQ(fill, inside);
    wxColour left = cvtest::PixelAt(shot, bubble.x - 6, bubble.y + bubble.height / 2);
    EXPECT_EQ(MakeDarkTheme().background, left);  // right-aligned: nothing to its left

    // Every row of the box ends in the same column.
    wxString text = ctrl->GetValue();
    std::vector<int> rightEdges;
    long pos = 0;
    for (long i = 0; i < static_cast<long>(text.length()); ++i) {
        if (text[i] != '\n') continue;
        wxUniChar last = i > 0 ? text[i - 1] : wxUniChar(' ');
        if (last == 0x2502 || last == 0x256E || last == 0x2524 || last == 0x256F) {
            wxRect r;
            ASSERT_TRUE(ctrl->GetCaretPositionForIndex(i - 1, r));
            rightEdges.push_back(r.x);
        }
        pos = i + 1;
    }
    (void)pos;
    ASSERT_EQ(6u, rightEdges.size());
    for (int x : rightEdges) EXPECT_EQ(rightEdges[0], x);
}

}  // namespace
