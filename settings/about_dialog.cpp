#include "settings/about_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/path_helpers.h"
#include "settings/themed_controls.h"

CvAboutDialog::CvAboutDialog(wxWindow* parent, const ThemeData& theme, const std::string& version,
                             const std::string& modelName, const std::string& apiBaseUrl,
                             const std::string& modelsFolder, std::function<wxString()> installBlockedReason)
    : wxDialog(parent, wxID_ANY, "About Corvantis", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_theme(theme),
      m_installBlockedReason(std::move(installBlockedReason)) {
    SetBackgroundColour(m_theme.dialogBackground);
    auto* root = new wxBoxSizer(wxVERTICAL);

    auto* title = new wxStaticText(this, wxID_ANY, "Corvantis");
    title->SetFont(title->GetFont().Scaled(1.6f).Bold());
    title->SetForegroundColour(m_theme.text);
    root->Add(title, 0, wxLEFT | wxRIGHT | wxTOP, 20);

    auto line = [this, root](const std::string& text, const wxColour& colour) {
        auto* label = new wxStaticText(this, wxID_ANY, Utf8ToWx(text));
        label->SetForegroundColour(colour);
        root->Add(label, 0, wxLEFT | wxRIGHT | wxTOP, 20);
        return label;
    };
    line("Version " + version, m_theme.mutedText);
    line("Model: " + (modelName.empty() ? std::string("(none)") : modelName), m_theme.text);
    line("API: " + apiBaseUrl, m_theme.text);
    line("Models folder: " + modelsFolder, m_theme.text);
    m_status = line("", m_theme.mutedText);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    m_installButton = new wxButton(this, kInstallId, "Install Update");
    m_installButton->Enable(false);
    m_installButton->Hide();
    buttons->Add(m_installButton, 0, wxRIGHT, 8);
    auto* close = new wxButton(this, wxID_CANCEL, "Close");
    close->SetDefault();
    buttons->Add(close, 0);
    root->Add(buttons, 0, wxEXPAND | wxALL, 20);
    SetEscapeId(wxID_CANCEL);
    Bind(wxEVT_BUTTON, &CvAboutDialog::OnInstall, this, kInstallId);

    SetSizerAndFit(root);
    KeepTextReadable(this);
    GrowToFitContent(this);
    CentreOnParent();
}

void CvAboutDialog::SetDownloadedInstaller(const UpdateInstaller::DownloadResult& download) {
    m_download = download;
    const bool ready = !m_download.installerPath.empty();
    m_installButton->Show(ready);
    m_installButton->Enable(ready);
    m_status->SetLabel(ready ? Utf8ToWx("Update " + m_download.version + " is ready to install.")
                             : wxString());
    Layout();
    Fit();
}

wxString CvAboutDialog::StatusText() const {
    return m_status->GetLabel();
}

void CvAboutDialog::OnInstall(wxCommandEvent&) {
    if (m_download.installerPath.empty()) return;
    // Asked afresh: a chat may have started since the download finished.
    const wxString reason = m_installBlockedReason ? m_installBlockedReason() : wxString();
    if (!reason.empty()) {
        m_status->SetLabel(reason);
        Layout();
        Fit();
        return;
    }
    EndModal(kInstallId);
}
