#pragma once

// The rules every dialog is held to on the real display: no text-bearing
// control smaller than its best size, no two sibling controls overlapping,
// and every label, check box, radio button and button legible, at a WCAG
// contrast ratio of at least 4.5:1. The contrast is read from the screen: a
// native check box or button may draw its label in the GTK theme's colour
// whatever its wx colours say, so the text colour is the pixel of the
// control's text area that stands out most from the area's commonest colour,
// its background. CV_SAVE_SHOTS names a folder for the screenshots.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>

#include <wx/frame.h>

#include "settings/painted_label.h"
#include "settings/themed_controls.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

namespace dialog_audit {

constexpr double kLeastContrast = kLeastTextContrast;
// Room a button leaves on each side of its label.
constexpr int kLeastButtonMargin = 8;

inline std::string Hex(const wxColour& colour) {
    return colour.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
}

inline std::string Figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The text an area shows against its commonest colour: the ratio of the
// pixel that stands out most.
struct Legibility {
    wxColour background;
    wxColour text;
    double ratio = 1.0;
};

inline Legibility ReadLegibility(const wxImage& image) {
    Legibility read;
    std::map<unsigned long, int> counts;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            ++counts[(unsigned long)image.GetRed(x, y) << 16 | image.GetGreen(x, y) << 8 |
                     image.GetBlue(x, y)];
    if (counts.empty()) return read;
    const auto common = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    read.background =
        wxColour((common->first >> 16) & 0xFF, (common->first >> 8) & 0xFF, common->first & 0xFF);
    read.text = read.background;
    for (const auto& [rgb, count] : counts) {
        const wxColour colour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        const double ratio = ContrastRatio(colour, read.background);
        if (ratio > read.ratio) {
            read.ratio = ratio;
            read.text = colour;
        }
    }
    return read;
}

inline std::string Describe(wxWindow* window) {
    std::string label = window->GetLabel().utf8_string();
    if (label.size() > 40) label = label.substr(0, 40) + "...";
    return wxString(window->GetClassInfo()->GetClassName()).utf8_string() + " \"" + label + "\" (" +
           window->GetName().utf8_string() + ")";
}

// A label the window paints itself counts as a static text throughout.
inline bool IsStaticText(wxWindow* window) {
    return dynamic_cast<wxStaticText*>(window) || dynamic_cast<PaintedLabel*>(window);
}

inline bool EllipsizesItself(wxWindow* window) {
    return IsStaticText(window) &&
           window->HasFlag(wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END);
}

inline bool BearsText(wxWindow* window) {
    return IsStaticText(window) || dynamic_cast<wxButton*>(window) || dynamic_cast<wxCheckBox*>(window) ||
           dynamic_cast<wxRadioButton*>(window) || dynamic_cast<wxChoice*>(window);
}

// The part of `window` that its ancestors up to the dialog leave visible, in
// screen coordinates.
inline wxRect VisibleRect(wxWindow* window) {
    wxRect visible = window->GetScreenRect();
    for (wxWindow* up = window->GetParent(); up && !up->IsTopLevel(); up = up->GetParent())
        visible.Intersect(wxRect(up->ClientToScreen(wxPoint(0, 0)), up->GetClientSize()));
    return visible;
}

// Where the label is drawn, in screen coordinates: centred on a button, at
// the right end of a check box or radio button (after its indicator), the
// whole of a static text.
inline wxRect TextArea(wxWindow* window) {
    const wxRect all = window->GetScreenRect();
    if (IsStaticText(window)) return all;
    const wxSize text = window->GetTextExtent(wxControl::RemoveMnemonics(window->GetLabel()));
    const int width = std::min(all.width, text.x);
    const int height = std::min(all.height, text.y);
    const int y = all.y + (all.height - height) / 2;
    if (dynamic_cast<wxButton*>(window)) return wxRect(all.x + (all.width - width) / 2, y, width, height);
    return wxRect(all.GetRight() + 1 - width, y, width, height);
}

class Audit {
public:
    Audit(wxDialog& dialog, std::string name, const wxImage& shot)
        : m_name(std::move(name)), m_shot(shot), m_origin(dialog.GetScreenPosition()) {}

    void Walk(wxWindow* parent) {
        std::vector<wxWindow*> shown;
        for (wxWindow* child : parent->GetChildren()) {
            if (child->IsTopLevel() || !child->IsShownOnScreen()) continue;
            shown.push_back(child);
            CheckSize(child);
            CheckContrast(child);
            Walk(child);
        }
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                if (shown[i]->GetRect().Intersects(shown[j]->GetRect()))
                    Note(Describe(shown[i]) + " overlaps " + Describe(shown[j]) + ": " +
                         Rect(shown[i]->GetRect()) + " and " + Rect(shown[j]->GetRect()));
    }

    std::vector<std::string> findings;

private:
    static std::string Rect(const wxRect& r) {
        return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
               std::to_string(r.y);
    }
    void Note(const std::string& text) { findings.push_back(m_name + ": " + text); }

    void CheckSize(wxWindow* window) {
        if (!BearsText(window) || EllipsizesItself(window)) return;
        // Measured now, in the font the control has now: a control keeps
        // the measure it took when made, which a later font outgrows.
        window->InvalidateBestSize();
        const wxSize size = window->GetSize(), best = window->GetBestSize();
        if (size.x < best.x || size.y < best.y)
            Note(Describe(window) + " is " + std::to_string(size.x) + "x" + std::to_string(size.y) +
                 ", smaller than its best size " + std::to_string(best.x) + "x" + std::to_string(best.y));
        if (dynamic_cast<wxButton*>(window)) {
            const int text = window->GetTextExtent(wxControl::RemoveMnemonics(window->GetLabel())).x;
            if (size.x < text + 2 * kLeastButtonMargin)
                Note(Describe(window) + " is " + std::to_string(size.x) + " wide for a label of " +
                     std::to_string(text) + ": less than " + std::to_string(kLeastButtonMargin) +
                     " pixels beside it");
        }
    }

    void CheckContrast(wxWindow* window) {
        const bool labelled = IsStaticText(window) || dynamic_cast<wxButton*>(window) ||
                              dynamic_cast<wxCheckBox*>(window) || dynamic_cast<wxRadioButton*>(window);
        // A disabled control is meant to read as unavailable.
        if (!labelled || !window->IsEnabled() ||
            wxControl::RemoveMnemonics(window->GetLabel()).Strip(wxString::both).empty())
            return;
        wxRect area = TextArea(window);
        area.Intersect(VisibleRect(window));
        area.Offset(-m_origin);
        area.Intersect(wxRect(m_shot.GetSize()));
        if (area.width < 4 || area.height < 4) return;  // scrolled out of sight
        const Legibility read = ReadLegibility(m_shot.GetSubImage(area));
        if (read.ratio < kLeastContrast)
            Note(Describe(window) + " shows " + Hex(read.text) + " on " + Hex(read.background) +
                 ", contrast " + Figure(read.ratio) + ":1, below " + Figure(kLeastContrast) + ":1");
    }

    std::string m_name;
    wxImage m_shot;
    wxPoint m_origin;
};

// Shows the dialog, lets `prepare` open what it should, waits until the
// screen shows it in its own background colour, and audits it; `extra`
// adds rules of its own. `whole` tells a picture of the dialog drawn to its
// edges: a dialog that grew after its last paint shows the new strip in
// its window's plain colour until it paints again. The dialog is hidden
// again, not destroyed.
inline void CheckShown(const std::string& label, wxDialog* dialog,
                       const std::function<void(wxDialog&)>& prepare,
                       const std::function<void(wxDialog&, std::vector<std::string>&)>& extra = {},
                       const std::function<bool()>& whole = {}) {
    dialog->Show();
    if (prepare) prepare(*dialog);
    // Drawn and settled: two grabs in a row show the same picture, in
    // which the dialog's own background colour appears.
    wxImage shot, last;
    const bool drawn = cvtest::WaitUntil(
        [&] {
            if (!dialog->IsShownOnScreen()) return false;
            last = shot;
            shot = cvtest::GrabScreenRect(dialog->GetScreenRect());
            if (!shot.IsOk() || !last.IsOk() || shot.GetSize() != last.GetSize()) return false;
            const size_t bytes = static_cast<size_t>(shot.GetWidth()) * shot.GetHeight() * 3;
            if (std::memcmp(shot.GetData(), last.GetData(), bytes) != 0) return false;
            const wxColour back = dialog->GetBackgroundColour();
            for (int y = 0; y < shot.GetHeight(); y += 4)
                for (int x = 0; x < shot.GetWidth(); x += 4)
                    if (cvtest::PixelAt(shot, x, y) == back) return true;
            return false;
        },
        std::chrono::milliseconds(20000));
    ASSERT_TRUE(drawn) << label << ": the dialog never settled on the screen in its background colour";
    // Two equal grabs can both fall between a relayout and its paint (a
    // dialog that lays itself out again after its first frame): the picture
    // counts once it survives the event loop going quiet twice in a row and
    // shows the dialog whole. One that never does is audited as it stands.
    int stillRounds = 0;
    for (int round = 0; round < 20 && (stillRounds < 2 || (whole && !whole())); ++round) {
        ASSERT_TRUE(cvtest::Settle()) << label << ": the event loop never went quiet";
        const wxImage again = cvtest::GrabScreenRect(dialog->GetScreenRect());
        const bool same = again.IsOk() && again.GetSize() == shot.GetSize() &&
                          std::memcmp(again.GetData(), shot.GetData(),
                                      static_cast<size_t>(shot.GetWidth()) * shot.GetHeight() * 3) == 0;
        stillRounds = same ? stillRounds + 1 : 0;
        shot = again;
    }
    ASSERT_GE(stillRounds, 1) << label << ": the dialog kept changing after the event loop went quiet";
    if (const char* folder = std::getenv("CV_SAVE_SHOTS")) {
        std::string file = label;
        for (char& c : file)
            if (c == ' ' || c == '/' || c == ',') c = '_';
        shot.SaveFile(std::string(folder) + "/dialog_" + file + ".png", wxBITMAP_TYPE_PNG);
    }
    Audit audit(*dialog, label, shot);
    audit.Walk(dialog);
    if (extra) extra(*dialog, audit.findings);
    for (const std::string& finding : audit.findings) ADD_FAILURE() << finding;
    dialog->Hide();
}

// A shown parent window for the dialogs, and the two stores loaded from the
// fixture's temporary home (made once it is in place, so they find their
// files there).
class DialogOverWindowTest : public cvtest::FrameWindowTest {
protected:
    void OpenParent(const wxSize& size) {
        m_parent = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(0, 0), size);
        m_parent->Show();
        cvtest::WaitUntil([this] { return m_parent->IsShownOnScreen(); }, std::chrono::milliseconds(3000));
        m_endpoints = std::make_unique<EndpointStore>();
        m_secrets = std::make_unique<SecretsStore>();
        m_endpoints->Load();
        m_secrets->Load();
    }
    void TearDown() override {
        if (m_parent) m_parent->Destroy();
        cvtest::Settle();
        cvtest::FrameWindowTest::TearDown();
    }

    wxFrame* m_parent = nullptr;
    std::unique_ptr<EndpointStore> m_endpoints;
    std::unique_ptr<SecretsStore> m_secrets;
};

}  // namespace dialog_audit
