#include "widgets/ui_services.h"

#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/path_helpers.h"
#include "platform/launcher.h"

namespace {

class ToolkitUiServices : public UiServices {
public:
    int ShowMessage(wxWindow* parent, const std::string& message, const std::string& caption, long style) override {
        return wxMessageBox(Utf8ToWx(message), Utf8ToWx(caption), style, parent);
    }

    std::string ChooseSaveFile(wxWindow* parent, const std::string& title, const std::string& suggestedName,
                               const std::string& wildcard) override {
        wxFileDialog dialog(parent, Utf8ToWx(title), wxEmptyString, Utf8ToWx(suggestedName), Utf8ToWx(wildcard),
                            wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (dialog.ShowModal() != wxID_OK) return std::string();
        return WxToUtf8(dialog.GetPath());
    }

    bool OpenWithDefaultApp(const std::string& path, std::string* error) override {
        return platform::OpenWithDefaultApp(path, error);
    }

    bool ShowInFolder(const std::string& path, std::string* error) override {
        return platform::ShowInFolder(path, error);
    }

    void Bell() override { wxBell(); }

    void ShowImageLightbox(wxWindow* parent, const wxImage& image, const wxColour& background,
                           const wxColour& foreground, const std::string& caption,
                           std::vector<CvLightboxAction> actions) override {
        CvShowImageLightbox(parent, image, background, foreground, caption, std::move(actions));
    }
};

}  // namespace

UiServices& DefaultUiServices() {
    static ToolkitUiServices services;
    return services;
}
