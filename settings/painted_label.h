#pragma once

// A static text the window draws itself. A native label restyles and
// measures itself again for every font or colour set on it and for every
// style change above it; this one keeps its font and colour as plain
// attributes, measures its lines once per change and paints them in one
// pass. It looks like a label in the same font and colour: left aligned,
// one line per "\n", on the background of the window it sits on.

#include <vector>

#include <wx/control.h>
#include <wx/dc.h>
#include <wx/font.h>
#include <wx/string.h>

class PaintedLabel : public wxControl {
public:
    // `style` may hold wxST_ELLIPSIZE_MIDDLE: a line wider than the control
    // then loses characters in its middle for an ellipsis, as the native
    // label does.
    PaintedLabel(wxWindow* parent, const wxString& text, const wxFont& font, long style = 0);

    void SetLabel(const wxString& text) override;
    wxString GetLabel() const override { return m_text; }
    // Breaks the text into lines of at most `width` pixels at spaces, as
    // wxStaticText::Wrap does; the label then holds the line breaks.
    void Wrap(int width);

    bool SetFont(const wxFont& font) override;
    bool SetForegroundColour(const wxColour& colour) override;
    bool SetBackgroundColour(const wxColour& colour) override;

    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }
    // The colours and font a native label has where none are set.
    wxVisualAttributes GetDefaultAttributes() const override;

    // The text as painted at the present width (ellipsized where it must be).
    wxString ShownText() const;

protected:
    wxSize DoGetBestSize() const override;
    // Nothing goes to the toolkit's style: the label paints with its own
    // attributes.
    void DoApplyWidgetStyle(GtkRcStyle* style) override;
    void DoEnable(bool enable) override;

private:
    void OnPaint(wxPaintEvent& event);
    void OnSize(wxSizeEvent& event);
    // The text changed: lines split again, measures and the accessible name
    // follow.
    void TextChanged();
    wxColour BackgroundUnder() const;
    bool Ellipsizes() const;
    // The one line cut to the present width, kept until the width changes.
    const wxString& Shortened(const wxDC& dc) const;

    wxString m_text;
    std::vector<wxString> m_lines;
    // The ellipsized line and the width it was made for.
    mutable wxString m_shortened;
    mutable int m_shortenedFor = -1;
};
