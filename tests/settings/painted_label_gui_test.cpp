// The painted label against the native one it stands in for: the same
// measure in the same font, the same wrapped lines, its text painted in its
// colour on the background below it, a middle ellipsis when narrow, and the
// name a screen reader reads.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "settings/painted_label.h"
#include "settings/themed_controls.h"
#include "tests/support/gui_test.h"
#include "tests/support/wait_until.h"
#include "tests/widgets/screen_grab.h"

// After the toolkit's headers: X11's macros clash with names used there.
#include <gtk/gtk.h>

namespace {

using cvtest::Settle;

// Puts painted labels and wxStaticText controls on one panel and compares their sizes and line
// breaks, then checks painted pixels, shortened text and the accessible object. For each test the
// fixture builds a hidden frame whose panel has a vertical sizer; the test adds its labels and
// calls ShowFrame when it needs a layout or pixels. Colours are read back by grabbing a label's
// screen rectangle and handing the image to TextAndBackground, so those checks need a raised
// window that has settled. The wrapping and accessibility tests work without showing the frame.
const wxColour kBackground(0x2E, 0x34, 0x40);
const wxColour kText(0xEC, 0xEF, 0xF4);

// Colours are compared as text so that a failure prints them readably: kBackground becomes
// "#2E3440".
std::string Hex(const wxColour& colour) {
    return colour.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
}

class PaintedLabelTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_frame = new wxFrame(nullptr, wxID_ANY, "labels", wxPoint(40, 40), wxSize(640, 240));
        m_panel = new wxPanel(m_frame);
        m_panel->SetBackgroundColour(kBackground);
        m_sizer = new wxBoxSizer(wxVERTICAL);
        m_panel->SetSizer(m_sizer);
    }
    void TearDown() override {
        // Destroy only queues a top-level window for deletion, so the events are left to settle
        // before the next test builds its own frame. The panel and the labels go with the frame,
        // which is why no test deletes them.
        m_frame->Destroy();
        Settle();
    }

    // Starts from the panel's own font, so the face stays the one a new native label would have
    // and only size and weight differ. The panel's font is not changed by this.
    wxFont Font(int points, int weight) const {
        wxFont font = m_panel->GetFont();
        font.SetPointSize(points);
        font.SetNumericWeight(weight);
        return font;
    }

    // Call this after the labels are in the sizer. A failed ASSERT_TRUE leaves only this helper,
    // which has to return void for the macro to compile.
    void ShowFrame() {
        // The frame has no sizer of its own: its single child, the panel, is stretched to fill it,
        // and the panel's sizer then places the labels. Doing this before Show gives the first
        // paint its final positions.
        m_frame->Layout();
        m_frame->Show();
        m_frame->Raise();
        ASSERT_TRUE(Settle());
    }

    wxFrame* m_frame = nullptr;
    wxPanel* m_panel = nullptr;
    wxBoxSizer* m_sizer = nullptr;
};

// The colour of `image` that stands out most from its commonest colour,
// and that commonest colour.
std::pair<wxColour, wxColour> TextAndBackground(const wxImage& image) {
    // Each pixel is counted under its packed 24-bit colour, so kBackground is counted under
    // 0x2E3440.
    std::map<unsigned long, int> counts;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            ++counts[(unsigned long)image.GetRed(x, y) << 16 | image.GetGreen(x, y) << 8 |
                     image.GetBlue(x, y)];
    auto colour = [](unsigned long rgb) {
        return wxColour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
    };
    unsigned long common = 0;
    // Starting at -1 lets the first entry win. On equal counts the lower colour value stays, since
    // the map is walked in ascending order and only a larger count replaces it.
    int most = -1;
    for (const auto& [rgb, count] : counts)
        if (count > most) most = count, common = rgb;
    // Smoothed glyph edges are blends of text and background, so they contrast less than a pixel
    // fully in the text colour, and the highest contrast finds the real one. That needs at least
    // one fully covered pixel. An image of one colour returns that colour twice.
    wxColour text = colour(common);
    for (const auto& [rgb, count] : counts)
        if (ContrastRatio(colour(rgb), colour(common)) > ContrastRatio(text, colour(common)))
            text = colour(rgb);
    return {text, colour(common)};
}

}  // namespace

TEST_F(PaintedLabelTest, MeasuresAsANativeLabelInTheSameFontAndFollowsItsText) {
    const struct {
        const char* text;
        int points;
        int weight;
    } cases[] = {{"Model", 12, 600},
                 {"How much of the conversation the model can keep in memory.", 10, 400},
                 {"No AI providers configured", 11, 400},
                 {"8k tokens", 10, 600},
                 {"", 10, 400},
                 {"two\nlines", 10, 400},
                 {"Ünïcödé — déjà vu", 11, 400}};
    struct Pair {
        wxStaticText* native;
        PaintedLabel* painted;
        PaintedLabel* later;
    };
    // Filled in the order of `cases`, so one index reaches both the expected text and its three
    // labels.
    std::vector<Pair> pairs;
    for (const auto& c : cases) {
        const wxFont font = Font(c.points, c.weight);
        Pair pair;
        // Each case puts three windows in the column, 21 for the seven cases, which is why the
        // frame is made 900 pixels high before it is shown.
        pair.native = new wxStaticText(m_panel, wxID_ANY, wxString::FromUTF8(c.text));
        pair.native->SetFont(font);
        pair.painted = new PaintedLabel(m_panel, wxString::FromUTF8(c.text), font);
        // Made empty and given its text later, as the settings dialog's
        // lines are.
        pair.later = new PaintedLabel(m_panel, wxString(), font);
        pair.later->SetLabel(wxString::FromUTF8(c.text));
        for (wxWindow* window : {static_cast<wxWindow*>(pair.native), static_cast<wxWindow*>(pair.painted),
                                 static_cast<wxWindow*>(pair.later)})
            m_sizer->Add(window);
        pairs.push_back(pair);
    }
    // The native label knows its measure in its own font once it is shown.
    m_frame->SetSize(wxSize(640, 900));
    ShowFrame();
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        const Pair& pair = pairs[i];
        // Drops the size the native label cached before it was shown, so the next call measures it
        // afresh.
        pair.native->InvalidateBestSize();
        const wxSize want = pair.native->GetBestSize(), got = pair.painted->GetBestSize();
        // Heights must match exactly, also for the empty text and the one with two lines, while
        // the width may be one pixel off. The painted labels are held to each other without any
        // slack.
        EXPECT_EQ(got.y, want.y);
        EXPECT_NEAR(got.x, want.x, 1);
        EXPECT_EQ(pair.painted->GetSize(), got) << "laid out at its measure";
        EXPECT_EQ(pair.later->GetLabel(), wxString::FromUTF8(cases[i].text));
        EXPECT_EQ(pair.later->GetBestSize(), got);
        EXPECT_EQ(pair.later->GetSize(), got);
    }
    // A new text takes its measure at once, before any layout.
    pairs[0].painted->SetLabel("Model settings");
    // `later` of the same case still reads "Model" in the same font, so it serves as the shorter
    // text to compare with.
    EXPECT_GT(pairs[0].painted->GetSize().x, pairs[0].later->GetSize().x);
    EXPECT_EQ(pairs[0].painted->GetSize(), pairs[0].painted->GetBestSize());
}

TEST_F(PaintedLabelTest, WrapsAtTheSameWordsAsANativeLabel) {
    const wxString text =
        "Speeds up generation on models with built-in MTP heads (GLM 4.5/4.6, Qwen MTP builds). Detected "
        "automatically; has no effect on other models. Changing this reloads the model.";
    // Wrap writes its line breaks into the label, so each width gets a fresh pair instead of
    // wrapping broken text again. At 40 pixels some words are wider than the limit, and there the
    // painted label only has to do what the native one does.
    for (int width : {520, 200, 40}) {
        SCOPED_TRACE(width);
        auto* native = new wxStaticText(m_panel, wxID_ANY, text);
        native->SetFont(Font(10, 400));
        native->Wrap(width);
        auto* painted = new PaintedLabel(m_panel, text, Font(10, 400));
        painted->Wrap(width);
        EXPECT_EQ(painted->GetLabel(), native->GetLabel());
        if (width >= 200) {
            EXPECT_TRUE(painted->GetLabel().Contains("\n"));
        }
        EXPECT_EQ(painted->GetBestSize().y, native->GetBestSize().y);
    }
}

TEST_F(PaintedLabelTest, PaintsItsTextInItsColourOnTheBackgroundBelowIt) {
    auto* label = new PaintedLabel(m_panel, "Context length", Font(12, 600));
    // Only the text colour is set on the label. The expected background is the panel's, so the
    // label must let it show through.
    label->SetForegroundColour(kText);
    m_sizer->Add(label, 0, wxALL, 20);
    ShowFrame();
    auto [text, background] = TextAndBackground(cvtest::GrabScreenRect(label->GetScreenRect()));
    EXPECT_EQ(Hex(background), Hex(kBackground));
    EXPECT_EQ(Hex(text), Hex(kText));

    // A new colour is painted at once; so is a new background below it.
    const wxColour red(0xE0, 0x40, 0x40), light(0xF0, 0xF0, 0xF0);
    // No Refresh follows here, unlike for the panel below, so the label has to repaint itself when
    // its colour is set.
    label->SetForegroundColour(red);
    ASSERT_TRUE(Settle());
    std::tie(text, background) = TextAndBackground(cvtest::GrabScreenRect(label->GetScreenRect()));
    EXPECT_EQ(Hex(text), Hex(red));
    m_panel->SetBackgroundColour(light);
    m_panel->Refresh();
    ASSERT_TRUE(Settle());
    std::tie(text, background) = TextAndBackground(cvtest::GrabScreenRect(label->GetScreenRect()));
    EXPECT_EQ(Hex(background), Hex(light));
    EXPECT_EQ(Hex(text), Hex(red));
    // Greyed while disabled.
    label->Disable();
    ASSERT_TRUE(Settle());
    std::tie(text, background) = TextAndBackground(cvtest::GrabScreenRect(label->GetScreenRect()));
    // The label still has red as its foreground colour, so the disabled state must win over it
    // when painting.
    EXPECT_EQ(Hex(text), Hex(wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT)));
}

TEST_F(PaintedLabelTest, ANarrowLineLosesItsMiddleAndAWideOneShowsWhole) {
    const wxString path = "/home/someone/.local/share/Corvantis/models/a/rather/deep/folder/of/models";
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* line = new PaintedLabel(m_panel, path, Font(10, 400), wxST_ELLIPSIZE_MIDDLE);
    // The small minimum lets the sizer make the line narrower than its text. In a frame 260 wide
    // with a border of 10 on both sides, at most 240 pixels are left for the path.
    line->SetMinSize(wxSize(120, -1));
    row->Add(line, 1);
    m_sizer->Add(row, 0, wxEXPAND | wxALL, 10);
    m_frame->SetSize(wxSize(260, 120));
    ShowFrame();
    const wxString shown = line->ShownText();
    EXPECT_LT(shown.length(), path.length());
    const wxUniChar ellipsis(0x2026);
    // Exactly one ellipsis is required so that the split below yields the kept start and the kept
    // end and nothing else.
    ASSERT_EQ(shown.Freq(ellipsis), 1) << shown;
    const wxString head = shown.BeforeFirst(ellipsis), tail = shown.AfterFirst(ellipsis);
    EXPECT_TRUE(path.StartsWith(head)) << shown;
    EXPECT_TRUE(path.EndsWith(tail)) << shown;
    // The middle gave way: both ends are kept, about evenly.
    EXPECT_GT(head.length(), 3u);
    // An ellipsis at the end would leave an empty tail and fail here; one at the start would fail
    // the check of the head.
    EXPECT_GT(tail.length(), 3u);
    EXPECT_LE(line->GetTextExtent(shown).x, line->GetClientSize().x);
    EXPECT_EQ(line->GetLabel(), path) << "the label keeps the whole text";

    m_frame->SetSize(wxSize(900, 120));
    // The same label is widened, so the shown text must be worked out again from the whole label
    // and not from its shortened form.
    m_frame->Layout();
    ASSERT_TRUE(Settle());
    EXPECT_EQ(line->ShownText(), path);
}

TEST_F(PaintedLabelTest, AScreenReaderReadsItsTextAsALabel) {
    auto* label = new PaintedLabel(m_panel, "Theme", Font(11, 400));
    // The accessible object belongs to the widget, so it is not released here.
    AtkObject* accessible = gtk_widget_get_accessible(label->GetHandle());
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_LABEL);
    EXPECT_STREQ(atk_object_get_name(accessible), "Theme");
    label->SetLabel("Found 2 model(s)");
    // Asks the object fetched before SetLabel, so a new text must reach the existing accessible
    // object.
    EXPECT_STREQ(atk_object_get_name(accessible), "Found 2 model(s)");
    EXPECT_FALSE(label->AcceptsFocusFromKeyboard());
}
