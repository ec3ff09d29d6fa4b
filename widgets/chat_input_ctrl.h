#pragma once

// The composer: a multi-line text control whose paste can be taken over by
// the window (a clipboard image or a large text becomes an attachment).
// The hooks see every paste the toolkit performs, Ctrl+V and Shift+Insert
// and the context menu alike.
//
// It also draws its own hint. The toolkit's hint for multi-line GTK controls
// is real text in the buffer, so text inserted while it shows (a paste, a
// drop, AppendText) would be glued to "Message..."; here any such insertion
// replaces the hint, and GetValue() never returns it.

#include <wx/textctrl.h>

#include <functional>

class ChatInputCtrl : public wxTextCtrl {
public:
    ChatInputCtrl(wxWindow* parent, wxWindowID id, const wxString& value = wxEmptyString,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0);
    ~ChatInputCtrl() override;

    // Runs the hooks for one paste: true when a hook took it (the text is
    // then not pasted). Disabled or read-only composers and the bypass flag
    // leave every paste to the control.
    bool RunPasteHooks();

    bool SetHint(const wxString& hint) override;
    wxString GetHint() const override { return m_hint; }
    bool IsShowingHint() const { return m_showingHint; }

    wxString GetValue() const override;
    bool IsEmpty() const override;
    void SetValue(const wxString& value) override;
    void ChangeValue(const wxString& value) override;
    void WriteText(const wxString& text) override;
    bool SetForegroundColour(const wxColour& colour) override;

    // Asked first, then the text hook; each returns true when it handled the paste.
    std::function<bool()> m_onPasteImage;
    std::function<bool()> m_onPasteText;
    // Set around a plain paste that must skip the hooks.
    bool m_bypassPasteHooks = false;

private:
    void OnPaste(wxClipboardTextEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
    void OnText(wxCommandEvent& event);
    void ShowHintIfEmpty();
    void HideHint();

    wxString m_hint;
    bool m_showingHint = false;
    wxColour m_textColour;  // the owner's colour while the hint is drawn dimmed
};
