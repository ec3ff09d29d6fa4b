/*
 * Makes flat buttons and divider lines in theme colours, recolours existing window trees, keeps
 * text legible against its background and enlarges windows to fit their content. The button makers
 * share one button class, which remembers the colours it was asked for apart from those it shows.
 * The tree functions walk the children recursively and do nothing for a null root. Fitting a
 * window drops the cached sizes first, then measures, and does so once more after the first paint
 * if the window was not yet on screen.
 */
#include "settings/themed_controls.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/radiobut.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include "settings/painted_label.h"

namespace {

// Without a border GTK gives the label no room of its own: the filled
// button would end where its text ends. The room follows the label, which
// some dialogs change after the layout.
//
// GTK draws a disabled button in the colours it was given, so a flat button
// that is off would look exactly like one that is on: off, it is drawn in
// its colours faded halfway into its parent's background.
class FlatButton : public wxButton {
public:
    FlatButton(wxWindow* parent, int id, const wxString& label, int height)
        : wxButton(parent, id, label, wxDefaultPosition, wxSize(-1, height), wxBORDER_NONE) {}

    bool SetBackgroundColour(const wxColour& colour) override {
        // The colour asked for is kept unfaded, so that enabling the button later can bring it
        // back exactly.
        m_back = colour;
        return wxButton::SetBackgroundColour(Shown(colour));
    }
    bool SetForegroundColour(const wxColour& colour) override {
        m_fore = colour;
        return wxButton::SetForegroundColour(Shown(colour));
    }
    bool Enable(bool enable = true) override {
        const bool changed = wxButton::Enable(enable);
        if (changed) {
            // The base class setters are called directly: going through the overrides would store
            // the same values at best and blur which colour is the original. Colours never set are
            // left to the toolkit.
            if (m_back.IsOk()) wxButton::SetBackgroundColour(Shown(m_back));
            if (m_fore.IsOk()) wxButton::SetForegroundColour(Shown(m_fore));
            Refresh();
        }
        return changed;
    }

protected:
    wxColour Shown(const wxColour& colour) const {
        // Only the button's own enabled flag counts here, not that of its parents.
        if (!colour.IsOk() || IsThisEnabled()) return colour;
        const wxColour under = GetParent() ? GetParent()->GetBackgroundColour() : colour;
        // The sum is computed as int, so it cannot overflow a byte: 200 over 100 gives 150.
        auto half = [](unsigned char a, unsigned char b) { return static_cast<unsigned char>((a + b) / 2); };
        return wxColour(half(colour.Red(), under.Red()), half(colour.Green(), under.Green()),
                        half(colour.Blue(), under.Blue()));
    }

    wxSize DoGetBestSize() const override {
        wxSize best = wxButton::DoGetBestSize();
        // Measured in the current font each time, so a new label or font changes the room once the
        // cached best size is dropped. The toolkit's own size wins when it is larger.
        const int room = GetTextExtent(GetLabelText()).x + 2 * FromDIP(kFlatButtonPadding);
        best.x = std::max(best.x, room);
        return best;
    }

private:
    wxColour m_back;
    wxColour m_fore;
};

}  // namespace

// The parent window owns the returned button. The font is fixed at 10 points, weight 600; the
// other overload takes the caller's font and leaves the colours to the caller.
wxButton* MakeFlatButton(wxWindow* parent, int id, const wxString& label, const wxColour& background,
                         const wxColour& foreground, int height) {
    auto* button = new FlatButton(parent, id, label, height);
    wxFont font = button->GetFont();
    font.SetPointSize(10);
    font.SetNumericWeight(600);
    button->SetFont(font);
    button->SetBackgroundColour(background);
    button->SetForegroundColour(foreground);
    return button;
}

wxButton* MakeFlatButton(wxWindow* parent, int id, const wxString& label, int height, const wxFont& font) {
    auto* button = new FlatButton(parent, id, label, height);
    button->SetFont(font);
    return button;
}

// Every button below the root gets the same pair of colours, so a button that should stand out
// must be coloured after this call. The root itself is not touched.
void ApplyThemeColoursRecursive(wxWindow* root, const wxColour& labelColour, const wxColour& buttonBackground,
                                const wxColour& buttonText) {
    if (!root) return;
    for (wxWindow* child : root->GetChildren()) {
        if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<PaintedLabel*>(child)) {
            child->SetForegroundColour(labelColour);
        } else if (auto* button = dynamic_cast<wxButton*>(child)) {
            button->SetBackgroundColour(buttonBackground);
            button->SetForegroundColour(buttonText);
        }
        if (!child->GetChildren().empty())
            ApplyThemeColoursRecursive(child, labelColour, buttonBackground, buttonText);
    }
}

wxButton* MakePrimaryButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme) {
    return MakeFlatButton(parent, id, label, theme.accent, theme.accentText);
}

wxButton* MakeSecondaryButton(wxWindow* parent, int id, const wxString& label, const ThemeData& theme) {
    return MakeFlatButton(parent, id, label, theme.dialogBackground, theme.mutedText);
}

// With wxID_OK, and wxID_CANCEL in the secondary one, wxDialog's standard handling closes the
// dialog without a handler of its own.
wxButton* MakeThemedDialogButton(wxWindow* parent, const wxString& label, const ThemeData& theme) {
    return MakeFlatButton(parent, wxID_OK, label, theme.accent, theme.accentText);
}

wxButton* MakeThemedDialogSecondaryButton(wxWindow* parent, const wxString& label, const ThemeData& theme) {
    return MakeFlatButton(parent, wxID_CANCEL, label, theme.dialogBackground, theme.mutedText);
}

// A line one pixel high in the border colour; its width is left to the sizer.
wxPanel* MakeThemedPanel(wxWindow* parent, const ThemeData& theme) {
    auto* panel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxTAB_TRAVERSAL | wxBORDER_NONE);
    panel->SetBackgroundColour(theme.border);
    return panel;
}

void InvalidateBestSizes(wxWindow* root) {
    if (!root) return;
    for (wxWindow* child : root->GetChildren()) {
        // Child dialogs and frames have a layout of their own and do not count towards this
        // window's size.
        if (child->IsTopLevel()) continue;
        child->InvalidateBestSize();
        InvalidateBestSizes(child);
    }
    root->InvalidateBestSize();
}

namespace {

// Turns an sRGB byte into linear light from 0 to 1, since luminance weights only hold for linear
// values.
double Channel(unsigned char value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so black gives 0 and white gives 1.
double Luminance(const wxColour& colour) {
    return 0.2126 * Channel(colour.Red()) + 0.7152 * Channel(colour.Green()) +
           0.0722 * Channel(colour.Blue());
}

// The colour a window's text is drawn on: its own, or the nearest
// ancestor's that has one; invalid where the toolkit's own theme decides.
wxColour BackgroundUnder(wxWindow* window) {
    // The top-level window is still asked before the walk ends, but not the window behind it.
    for (wxWindow* at = window; at; at = at->IsTopLevel() ? nullptr : at->GetParent())
        if (at->UseBgCol()) return at->GetBackgroundColour();
    return wxColour();
}

}  // namespace

double ContrastRatio(const wxColour& a, const wxColour& b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

wxColour ReadableOn(const wxColour& background, const wxColour& preferred) {
    if (ContrastRatio(preferred, background) >= kLeastTextContrast) return preferred;
    // The stronger of the two wins, black on a tie. At a background luminance of 0.1 black reaches
    // 0.15 / 0.05 = 3 and white 1.05 / 0.15 = 7, so white is taken.
    return ContrastRatio(*wxBLACK, background) >= ContrastRatio(*wxWHITE, background) ? *wxBLACK : *wxWHITE;
}

void KeepTextReadable(wxWindow* root) {
    if (!root) return;
    for (wxWindow* child : root->GetChildren()) {
        if (child->IsTopLevel()) continue;
        const bool labelled = dynamic_cast<wxStaticText*>(child) || dynamic_cast<PaintedLabel*>(child) ||
                              dynamic_cast<wxButton*>(child) || dynamic_cast<wxCheckBox*>(child) ||
                              dynamic_cast<wxRadioButton*>(child);
        // Text without a colour of its own follows the toolkit's theme and is left alone.
        if (labelled && child->UseForegroundColour()) {
            const wxColour text = child->GetForegroundColour();
            const wxColour background = BackgroundUnder(child);
            // Without a known background there is nothing to compare with, so the text keeps its
            // colour.
            const wxColour readable = background.IsOk() ? ReadableOn(background, text) : text;
            if (readable != text) child->SetForegroundColour(readable);
        }
        KeepTextReadable(child);
    }
}

namespace {

void GrowToFitContentNow(wxWindow* window) {
    wxSizer* sizer = window ? window->GetSizer() : nullptr;
    if (!sizer) return;
    // Must come before measuring, or the sizer would add up cached sizes from an earlier font or
    // label.
    InvalidateBestSizes(window);
    // Limited to the screen's working area by the sizer itself.
    const wxSize fit = sizer->ComputeFittingWindowSize(window);
    const wxSize min = window->GetMinSize();
    // Both minimum and size only grow, per axis: with a fit of 420, a minimum of 300 becomes 420
    // while a width of 500 stays.
    window->SetMinSize(wxSize(std::max(min.x, fit.x), std::max(min.y, fit.y)));
    const wxSize now = window->GetSize();
    const wxSize grown(std::max(now.x, fit.x), std::max(now.y, fit.y));
    if (grown != now) window->SetSize(grown);
    // Needed even when the size did not change, because the children's own best sizes may have.
    window->Layout();
}

}  // namespace

void GrowToFitContent(wxWindow* window) {
    GrowToFitContentNow(window);
    // Until a window is on screen the toolkit measures some controls in its
    // default font and style, and nothing else lays it out again once it
    // draws (animations off, no resize): measured afresh after its first
    // paint.
    if (!window || !window->GetSizer() || window->IsShownOnScreen()) return;
    // Shared with the handler, which outlives this call and stays bound; the flag makes later
    // paints do nothing more.
    auto grown = std::make_shared<bool>(false);
    window->Bind(wxEVT_PAINT, [window, grown](wxPaintEvent& event) {
        // Lets the window's normal painting go ahead.
        event.Skip();
        if (*grown) return;
        *grown = true;
        // Put off until the paint event is over, so that the window is not resized in the middle
        // of drawing.
        window->CallAfter([window] { GrowToFitContentNow(window); });
    });
}
