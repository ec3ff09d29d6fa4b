/*
 * Keeps a hint in the text buffer as dimmed real text and passes pastes through two hooks before
 * the control acts on them. m_showingHint says whether the buffer holds the hint; while it does,
 * GetValue() and IsEmpty() report an empty control. SetValue() and ChangeValue() take the hint
 * out, call the base class, and put it back if the control is empty and unfocused. Focus changes
 * switch it the same way, and OnText() rescues text that arrived by another route.
 */
#include "widgets/chat_input_ctrl.h"

#include <algorithm>

#include "widgets/chip_helpers.h"

namespace {

// The text that was inserted into `raw`, which holds the hint with something
// added (or part of it replaced).
wxString InsertedIntoHint(const wxString& raw, const wxString& hint) {
    const size_t rawLength = raw.length();
    const size_t hintLength = hint.length();
    size_t prefix = 0;
    while (prefix < rawLength && prefix < hintLength && raw[prefix] == hint[prefix]) ++prefix;
    // The suffix may not overlap the prefix in either string. With the hint "Message..." and raw
    // "Message....", the prefix takes 10 characters and leaves none of the hint, so the suffix
    // stays 0 and the result is the one added ".".
    size_t suffix = 0;
    while (suffix < rawLength - prefix && suffix < hintLength - prefix &&
           raw[rawLength - 1 - suffix] == hint[hintLength - 1 - suffix]) {
        ++suffix;
    }
    return raw.Mid(prefix, rawLength - prefix - suffix);
}

}  // namespace

ChatInputCtrl::ChatInputCtrl(wxWindow* parent, wxWindowID id, const wxString& value, const wxPoint& pos,
                             const wxSize& size, long style)
    : wxTextCtrl(parent, id, value, pos, size, style) {
    // GTK reports every paste of the text view here before it happens;
    // handling the event without skipping stops the paste.
    Bind(wxEVT_TEXT_PASTE, &ChatInputCtrl::OnPaste, this);
    Bind(wxEVT_SET_FOCUS, &ChatInputCtrl::OnSetFocus, this);
    Bind(wxEVT_KILL_FOCUS, &ChatInputCtrl::OnKillFocus, this);
    Bind(wxEVT_TEXT, &ChatInputCtrl::OnText, this);
}

ChatInputCtrl::~ChatInputCtrl() {
    m_onPasteText = nullptr;
    m_onPasteImage = nullptr;
}

// The image hook runs first and, when it takes the paste, the text hook is not asked. An unset
// hook counts as declining.
bool ChatInputCtrl::RunPasteHooks() {
    if (m_bypassPasteHooks || !IsEnabled() || !IsEditable()) return false;
    if (m_onPasteImage && m_onPasteImage()) return true;
    if (m_onPasteText && m_onPasteText()) return true;
    return false;
}

void ChatInputCtrl::OnPaste(wxClipboardTextEvent& event) {
    if (event.GetEventObject() != this) {
        event.Skip();
        return;
    }
    if (RunPasteHooks()) return;
    // The hint has to leave before the base class pastes, or the text would land inside it.
    HideHint();
    event.Skip();
}

bool ChatInputCtrl::SetHint(const wxString& hint) {
    // The old hint must be cleared first: ShowHintIfEmpty() does nothing while a hint shows or the
    // buffer holds text.
    HideHint();
    m_hint = hint;
    if (!HasFocus()) ShowHintIfEmpty();
    return true;
}

wxString ChatInputCtrl::GetValue() const {
    return m_showingHint ? wxString() : wxTextCtrl::GetValue();
}

bool ChatInputCtrl::IsEmpty() const {
    return m_showingHint || wxTextCtrl::IsEmpty();
}

void ChatInputCtrl::SetValue(const wxString& value) {
    HideHint();
    wxTextCtrl::SetValue(value);
    if (!HasFocus()) ShowHintIfEmpty();
}

void ChatInputCtrl::ChangeValue(const wxString& value) {
    HideHint();
    wxTextCtrl::ChangeValue(value);
    if (!HasFocus()) ShowHintIfEmpty();
}

void ChatInputCtrl::WriteText(const wxString& text) {
    HideHint();
    wxTextCtrl::WriteText(text);
}

bool ChatInputCtrl::SetForegroundColour(const wxColour& colour) {
    if (!m_showingHint) return wxTextCtrl::SetForegroundColour(colour);
    // Only the remembered colour takes the new value as given; the buffer still shows the hint, so
    // the control gets the dimmed blend.
    m_textColour = colour;
    return wxTextCtrl::SetForegroundColour(BlendColour(colour, GetBackgroundColour(), 0.45));
}

void ChatInputCtrl::ShowHintIfEmpty() {
    if (m_showingHint || m_hint.empty() || !wxTextCtrl::IsEmpty()) return;
    m_textColour = wxTextCtrl::GetForegroundColour();
    wxTextCtrl::SetForegroundColour(BlendColour(m_textColour, GetBackgroundColour(), 0.45));
    // ChangeValue() sends no wxEVT_TEXT, so showing the hint does not look like typing to OnText()
    // or the owner.
    wxTextCtrl::ChangeValue(m_hint);
    m_showingHint = true;
}

void ChatInputCtrl::HideHint() {
    if (!m_showingHint) return;
    m_showingHint = false;
    wxTextCtrl::ChangeValue(wxString());
    wxTextCtrl::SetForegroundColour(m_textColour);
}

void ChatInputCtrl::OnSetFocus(wxFocusEvent& event) {
    HideHint();
    event.Skip();
}

void ChatInputCtrl::OnKillFocus(wxFocusEvent& event) {
    // No HasFocus() test here, since losing the focus is the event itself.
    ShowHintIfEmpty();
    event.Skip();
}

void ChatInputCtrl::OnText(wxCommandEvent& event) {
    if (m_showingHint) {
        // Something reached the buffer past our own insertion paths (a drop,
        // an input method): keep what was added, drop the hint.
        const wxString inserted = InsertedIntoHint(wxTextCtrl::GetValue(), m_hint);
        // The flag is cleared before the event is skipped, so later handlers that call GetValue()
        // get the inserted text and not an empty string.
        m_showingHint = false;
        wxTextCtrl::SetForegroundColour(m_textColour);
        wxTextCtrl::ChangeValue(inserted);
        SetInsertionPointEnd();
        if (!HasFocus()) ShowHintIfEmpty();
    }
    event.Skip();
}
