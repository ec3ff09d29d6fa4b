#include "settings/painted_label.h"

#include <algorithm>

#include <wx/dcclient.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/textwrapper.h>

// After the toolkit's headers: X11's macros clash with names used there.
#include <gtk/gtk.h>

namespace {

class LabelWrapper : public wxTextWrapper {
public:
    wxString Wrapped(wxWindow* window, const wxString& text, int width) {
        m_text.clear();
        wxTextWrapper::Wrap(window, text, width);
        return m_text;
    }

protected:
    void OnOutputLine(const wxString& line) override { m_text += line; }
    void OnNewLine() override { m_text += '\n'; }

private:
    wxString m_text;
};

// `text` with a run from its middle given up for one "\u2026", so that it
// fits `width`, as the native label shortens a line.
wxString EllipsizeMiddle(const wxString& text, const wxDC& dc, int width) {
    if (dc.GetTextExtent(text).x <= width) return text;
    const wxString mark(wxUniChar(0x2026));
    const int room = width - dc.GetTextExtent(mark).x;
    wxArrayInt upTo;  // upTo[i]: the width of the first i + 1 characters
    if (room <= 0 || !dc.GetPartialTextExtents(text, upTo) || upTo.size() != text.length()) return mark;
    const size_t count = text.length();
    auto head = [&](size_t n) { return n ? upTo[n - 1] : 0; };
    auto tail = [&](size_t n) { return upTo[count - 1] - head(count - n); };
    // One character at a time from either end, the shorter end first.
    size_t kept = 0, keptTail = 0;
    for (;;) {
        const bool headFits = head(kept + 1) + tail(keptTail) <= room;
        const bool tailFits = head(kept) + tail(keptTail + 1) <= room;
        if (kept + keptTail + 1 >= count || (!headFits && !tailFits)) break;
        if (headFits && (kept <= keptTail || !tailFits))
            ++kept;
        else
            ++keptTail;
    }
    return text.Left(kept) + mark + text.Right(keptTail);
}

}  // namespace

PaintedLabel::PaintedLabel(wxWindow* parent, const wxString& text, const wxFont& font, long style) {
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
           (style & wxST_ELLIPSIZE_MIDDLE) | wxBORDER_NONE, wxDefaultValidator, wxStaticTextNameStr);
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    wxControl::SetFont(font);
    m_text = text;
    TextChanged();
    SetInitialSize(wxDefaultSize);
    Bind(wxEVT_PAINT, &PaintedLabel::OnPaint, this);
    Bind(wxEVT_SIZE, &PaintedLabel::OnSize, this);
}

void PaintedLabel::SetLabel(const wxString& text) {
    if (text == m_text) return;
    m_text = text;
    TextChanged();
    InvalidateBestSize();
    // Grows or shrinks with its text at once, as a native label does; one
    // that ellipsizes keeps the width its sizer gave it.
    if (!HasFlag(wxST_ELLIPSIZE_MIDDLE)) SetSize(GetBestSize());
    Refresh();
}

void PaintedLabel::Wrap(int width) {
    LabelWrapper wrapper;
    SetLabel(wrapper.Wrapped(this, m_text, width));
}

void PaintedLabel::TextChanged() {
    m_lines.clear();
    size_t start = 0;
    for (;;) {
        const size_t end = m_text.find('\n', start);
        m_lines.push_back(m_text.substr(start, end == wxString::npos ? wxString::npos : end - start));
        if (end == wxString::npos) break;
        start = end + 1;
    }
    m_shortenedFor = -1;
    // What a screen reader reads, as it would a native label.
    if (GtkWidget* widget = GetHandle()) {
        AtkObject* accessible = gtk_widget_get_accessible(widget);
        atk_object_set_role(accessible, ATK_ROLE_LABEL);
        atk_object_set_name(accessible, m_text.utf8_str());
    }
}

bool PaintedLabel::SetFont(const wxFont& font) {
    if (!wxControl::SetFont(font)) return false;
    m_shortenedFor = -1;
    InvalidateBestSize();
    Refresh();
    return true;
}

bool PaintedLabel::SetForegroundColour(const wxColour& colour) {
    if (!wxControl::SetForegroundColour(colour)) return false;
    Refresh();
    return true;
}

bool PaintedLabel::SetBackgroundColour(const wxColour& colour) {
    if (!wxControl::SetBackgroundColour(colour)) return false;
    Refresh();
    return true;
}

void PaintedLabel::DoApplyWidgetStyle(GtkRcStyle*) {}

wxVisualAttributes PaintedLabel::GetDefaultAttributes() const {
    // Read once: the toolkit makes a native label to answer, and every
    // paint asks.
    static const wxVisualAttributes attributes = wxStaticText::GetClassDefaultAttributes();
    return attributes;
}

wxSize PaintedLabel::DoGetBestSize() const {
    const wxFont font = GetFont();
    int widest = 0, lineHeight = 0;
    for (const wxString& line : m_lines) {
        if (line.empty()) continue;
        int width = 0, height = 0;
        GetTextExtent(line, &width, &height, nullptr, nullptr, &font);
        widest = std::max(widest, width);
        lineHeight = std::max(lineHeight, height);
    }
    // An empty line is as high as any other.
    if (lineHeight == 0) GetTextExtent("Ag", nullptr, &lineHeight, nullptr, nullptr, &font);
    return wxSize(widest, lineHeight * static_cast<int>(m_lines.size()));
}

wxColour PaintedLabel::BackgroundUnder() const {
    for (const wxWindow* at = this; at; at = at->IsTopLevel() ? nullptr : at->GetParent())
        if (at->UseBgCol()) return at->GetBackgroundColour();
    return GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
}

bool PaintedLabel::Ellipsizes() const {
    return HasFlag(wxST_ELLIPSIZE_MIDDLE) && m_lines.size() == 1;
}

const wxString& PaintedLabel::Shortened(const wxDC& dc) const {
    const int width = GetClientSize().GetWidth();
    if (m_shortenedFor != width) {
        m_shortened = EllipsizeMiddle(m_text, dc, width);
        m_shortenedFor = width;
    }
    return m_shortened;
}

wxString PaintedLabel::ShownText() const {
    if (!Ellipsizes()) return m_text;
    wxClientDC dc(const_cast<PaintedLabel*>(this));
    dc.SetFont(GetFont());
    return Shortened(dc);
}

void PaintedLabel::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(BackgroundUnder()));
    dc.Clear();
    dc.SetFont(GetFont());
    // Greyed while disabled, as a native label is.
    dc.SetTextForeground(IsThisEnabled() ? GetForegroundColour()
                                         : wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT));
    if (Ellipsizes()) {
        dc.DrawText(Shortened(dc), 0, 0);
        return;
    }
    const int lineHeight = m_lines.size() > 1 ? dc.GetTextExtent("Ag").GetHeight() : 0;
    int y = 0;
    for (const wxString& line : m_lines) {
        if (!line.empty()) dc.DrawText(line, 0, y);
        y += lineHeight;
    }
}

void PaintedLabel::DoEnable(bool enable) {
    wxControl::DoEnable(enable);
    Refresh();
}

// Drawn whole on every paint: a resize moves the ellipsis.
void PaintedLabel::OnSize(wxSizeEvent& event) {
    Refresh();
    event.Skip();
}
