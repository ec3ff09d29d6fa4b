#pragma once

// The about box: version, model, API address and models folder, and the
// installation of a downloaded update. Ends with kInstallId when an update
// was downloaded and the user asked to install it; the caller then installs
// DownloadedInstaller().

#include <functional>
#include <string>

#include <wx/dialog.h>

#include "app/theme_data.h"
#include "settings/update_installer.h"

class wxButton;
class wxStaticText;

class CvAboutDialog : public wxDialog {
public:
    static constexpr int kInstallId = 10101;

    CvAboutDialog(wxWindow* parent, const ThemeData& theme, const std::string& version,
                  const std::string& modelName, const std::string& apiBaseUrl,
                  const std::string& modelsFolder, std::function<wxString()> installBlockedReason);

    // A finished download: the install button becomes available.
    void SetDownloadedInstaller(const UpdateInstaller::DownloadResult& download);
    const UpdateInstaller::DownloadResult& DownloadedInstaller() const { return m_download; }
    // The line under the details: the blocked reason or the update state.
    wxString StatusText() const;

private:
    void OnInstall(wxCommandEvent& event);

    ThemeData m_theme;
    std::function<wxString()> m_installBlockedReason;
    UpdateInstaller::DownloadResult m_download;
    wxButton* m_installButton = nullptr;
    wxStaticText* m_status = nullptr;
};
