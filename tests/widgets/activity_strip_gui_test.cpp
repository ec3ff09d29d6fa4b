// The activity strip as a window, on a fake clock: shown while active, its
// gauge and text follow the activity, the ticker runs only while active.
#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/path_helpers.h"
#include "app/theme_data.h"
#include "tests/support/gui_test.h"
#include "widgets/activity_strip.h"

namespace {

// Drives a real ActivityStrip in a shown frame while its time comes from m_now. A test starts an
// activity, moves the clock with Advance, and then calls Render or waits for the strip's own
// ticker. Results are read back from the strip's gauge, label and panel, with the label text as
// UTF-8. The strip holds on to the frame, the column and the fixture's clock, so TearDown destroys
// it before them.
const std::string kDot = "  \xC2\xB7  ";

class ActivityStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        // As in the application, a main loop is active (the attention request yields to it).
        wxEventLoopBase::SetActive(&m_loop);
        m_frame = new wxFrame(nullptr, wxID_ANY, "strip", wxPoint(10, 10), wxSize(700, 200));
        m_column = new wxPanel(m_frame, wxID_ANY);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        m_column->SetSizer(sizer);
        // The clock function reads m_now through the fixture at each call, so Advance takes effect
        // without telling the strip.
        m_strip =
            std::make_unique<ActivityStrip>(m_frame, m_column, ThemeByName("dark"), [this] { return m_now; });
        // With proportion 0 the strip takes just its own height and the spacer gets the rest, so
        // showing the panel needs a new layout of the column.
        sizer->Add(m_strip->Panel(), 0, wxEXPAND);
        sizer->AddStretchSpacer(1);
        m_frame->Show();
        cvtest::WaitUntil([this] { return m_column->IsShownOnScreen(); });
    }
    void TearDown() override {
        m_strip.reset();
        // Destroy on a frame deletes it later, from the event loop, so Settle comes before the
        // loop is deactivated.
        m_frame->Destroy();
        cvtest::Settle();
        wxEventLoopBase::SetActive(nullptr);
    }
    // The clock counts nanoseconds: Advance(250) adds 250,000,000,000.
    void Advance(double seconds) { m_now += static_cast<int64_t>(seconds * 1e9); }
    std::string LabelText() const { return WxToUtf8(m_strip->Label()->GetLabelText()); }

    wxEventLoop m_loop;
    // Starting above zero exposes a strip that shows the clock's own value instead of the time
    // since Start: it would read 0:01, not 0:00.
    int64_t m_now = 1'000'000'000;
    wxFrame* m_frame = nullptr;
    wxPanel* m_column = nullptr;
    std::unique_ptr<ActivityStrip> m_strip;
};

}  // namespace

TEST_F(ActivityStripTest, BuiltHiddenWithItsSizes) {
    EXPECT_FALSE(m_strip->Panel()->IsShown());
    EXPECT_FALSE(m_strip->IsActive());
    EXPECT_FALSE(m_strip->IsTicking());
    EXPECT_EQ(m_strip->Gauge()->GetRange(), 100);
    EXPECT_EQ(m_strip->Gauge()->GetSize(), m_strip->Panel()->FromDIP(wxSize(110, 10)));
    EXPECT_EQ(m_strip->Panel()->GetMinSize().GetHeight(), m_strip->Panel()->FromDIP(24));
    EXPECT_EQ(m_strip->Label()->GetFont().GetFamily(), wxFONTFAMILY_TELETYPE);
    EXPECT_EQ(m_strip->Label()->GetForegroundColour(), ThemeByName("dark").mutedText);
    EXPECT_EQ(m_strip->Elapsed(), 0.0);
    // Theme changes keep the size (one point under the label's own font).
    const int points = m_strip->Label()->GetFont().GetPointSize();
    auto* plain = new wxStaticText(m_column, wxID_ANY, "");
    // A default of 11 points gives 10, while a default of 8 stays at 8 because of the floor.
    EXPECT_EQ(points, std::max(8, plain->GetFont().GetPointSize() - 1));
    plain->Destroy();
    // A size taken from the label's current font would lose a point at each switch, say 10 to 9 to
    // 8.
    m_strip->ApplyTheme(ThemeByName("light"));
    m_strip->ApplyTheme(ThemeByName("dark"));
    EXPECT_EQ(m_strip->Label()->GetFont().GetPointSize(), points);
    EXPECT_EQ(m_strip->Panel()->GetBackgroundColour(), ThemeByName("dark").background);
    // Ignored while inactive.
    m_strip->SetDetail("50%");
    m_strip->Render();
    EXPECT_EQ(LabelText(), "");
}

TEST_F(ActivityStripTest, ToolRunShowsProgressAndEnds) {
    m_strip->Start("Running grep", 300, false);
    EXPECT_TRUE(m_strip->Panel()->IsShown());
    EXPECT_TRUE(m_strip->IsTicking());
    EXPECT_GT(m_strip->Panel()->GetSize().GetHeight(), 0) << "the parent laid the strip out";
    EXPECT_EQ(LabelText(), "Running grep" + kDot + "0:00 / 5:00" + kDot + "Stop cancels");

    // 250 of 300 seconds leave 50, which is inside the last minute, so the warning joins the text.
    Advance(250);
    m_strip->Render();
    EXPECT_EQ(LabelText(), "Running grep" + kDot + "4:10 / 5:00" + kDot + "Stop cancels" + kDot +
                               "\xE2\x9A\xA0 timeout in 0:50");
    m_strip->SetDetail("downloaded 12.5% of 3.1 GB");
    // 12.5 rounds up to 13. There is no Render call here: SetDetail updates the gauge and the
    // label itself.
    EXPECT_EQ(m_strip->Gauge()->GetValue(), 13);
    EXPECT_EQ(LabelText(), "Running grep" + kDot + "4:10 / 5:00" + kDot + "downloaded 12.5% of 3.1 GB" +
                               kDot + "\xE2\x9A\xA0 timeout in 0:50");
    // A detail full of markup characters stays literal text.
    m_strip->SetDetail("a & b <tag>");
    EXPECT_EQ(LabelText(), "Running grep" + kDot + "4:10 / 5:00" + kDot + "a & b <tag>" + kDot +
                               "\xE2\x9A\xA0 timeout in 0:50");
    // A detail without a percentage keeps the last one found.
    EXPECT_EQ(m_strip->Gauge()->GetValue(), 13);

    Advance(5);
    EXPECT_DOUBLE_EQ(m_strip->Elapsed(), 255.0);
    m_strip->Finish();
    EXPECT_FALSE(m_strip->Panel()->IsShown());
    EXPECT_FALSE(m_strip->IsTicking());
    EXPECT_EQ(m_strip->Elapsed(), 0.0);
    m_strip->Finish();  // twice is harmless
}

TEST_F(ActivityStripTest, TimedWaitFillsTheGaugeAndTheTickerRenders) {
    m_strip->Start("Waiting" + kDot + "build", 90, true);
    // 45 of 90 seconds is 50%. Nothing here calls Render, so the gauge can get there only through
    // the ticker.
    Advance(45);
    // The one-second ticker renders by itself.
    cvtest::WaitUntil([this] { return m_strip->Gauge()->GetValue() == 50; });
    EXPECT_EQ(m_strip->Gauge()->GetValue(), 50);
    EXPECT_EQ(LabelText(), "Waiting" + kDot + "build" + kDot + "0:45 / 1:30");

    // A restart while active resets the clock, the detail and the progress.
    m_strip->SetDetail("80%");
    // A limit of 0 means no limit, so the text has no "/ total" part. With the old detail gone,
    // the Stop hint is back.
    m_strip->Start("Running python", 0, false);
    EXPECT_TRUE(m_strip->IsTicking());
    EXPECT_EQ(LabelText(), "Running python" + kDot + "0:00" + kDot + "Stop cancels");
    m_strip->Finish();
}

TEST_F(ActivityStripTest, LongRunInTheBackgroundAsksForAttention) {
    // Under the test display the frame is not the active window.
    if (m_frame->IsActive()) GTEST_SKIP() << "the frame is active on this display";
    m_strip->Start("Running web_fetch", 60, false);
    // 19 seconds stay just under the 20 from which a background run asks for attention; the 25
    // below pass it.
    Advance(19);
    m_strip->Finish();
    EXPECT_FALSE(m_strip->AskedForAttention());
    m_strip->Start("Running web_fetch", 60, false);
    Advance(25);
    m_strip->Finish();
    EXPECT_TRUE(m_strip->AskedForAttention());
}
