// The toolkit's dialogs: message boxes and file pickers, and small themed
// entry and choice dialogs shown over the window's scrim.

#include "widgets/ui_services.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/listbox.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include "app/path_helpers.h"
#include "platform/launcher.h"
#include "settings/modal_scrim.h"

namespace {

void Theme(wxWindow* window, const ThemeData& theme) {
    window->SetBackgroundColour(theme.dialogBackground);
    window->SetForegroundColour(theme.text);
}

class ChoiceDialog : public wxDialog {
public:
    ChoiceDialog(wxWindow* parent, const ThemeData& theme, const UiChoiceRequest& request)
        : wxDialog(parent, wxID_ANY, Utf8ToWx(request.caption), wxDefaultPosition, wxSize(520, 420),
                   wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
          m_request(request) {
        Theme(this, theme);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* message = new wxStaticText(this, wxID_ANY, Utf8ToWx(request.message));
        Theme(message, theme);
        sizer->Add(message, 0, wxALL, 10);
        m_list = new wxListBox(this, wxID_ANY);
        for (const std::string& choice : request.choices) m_list->Append(Utf8ToWx(choice));
        Theme(m_list, theme);
        sizer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);
        m_detail = new wxStaticText(this, wxID_ANY, wxEmptyString);
        m_detail->SetForegroundColour(theme.mutedText);
        sizer->Add(m_detail, 0, wxEXPAND | wxALL, 10);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        if (request.onDelete) {
            auto* remove = new wxButton(this, wxID_DELETE, "Delete...");
            remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { DeleteSelected(); });
            buttons->Add(remove, 0, wxRIGHT, 8);
        }
        buttons->AddStretchSpacer(1);
        buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxRIGHT, 8);
        buttons->Add(new wxButton(this, wxID_OK, Utf8ToWx(request.okLabel)), 0);
        sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
        SetSizer(sizer);
        m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateDetail(); });
        m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { EndModal(wxID_OK); });
        if (!request.choices.empty()) m_list->SetSelection(0);
        UpdateDetail();
    }

    int Selection() const { return m_list->GetSelection(); }

private:
    void UpdateDetail() {
        const int index = m_list->GetSelection();
        const bool valid = index >= 0 && static_cast<size_t>(index) < m_request.details.size();
        m_detail->SetLabel(valid ? Utf8ToWx(m_request.details[index]) : wxString());
        m_detail->Wrap(480);
        Layout();
    }

    void DeleteSelected() {
        const int index = m_list->GetSelection();
        if (index < 0 || static_cast<size_t>(index) >= m_request.choices.size()) return;
        if (!m_request.onDelete(index, m_request.choices[index], this)) return;
        m_request.choices.erase(m_request.choices.begin() + index);
        if (static_cast<size_t>(index) < m_request.details.size())
            m_request.details.erase(m_request.details.begin() + index);
        m_list->Delete(index);
        if (m_list->GetCount() > 0) m_list->SetSelection(std::min<int>(index, m_list->GetCount() - 1));
        UpdateDetail();
    }

    UiChoiceRequest m_request;
    wxListBox* m_list = nullptr;
    wxStaticText* m_detail = nullptr;
};

class ToolkitUiServices : public UiServices {
public:
    int ShowMessage(wxWindow* parent, const std::string& message, const std::string& caption,
                    long style) override {
        return wxMessageBox(Utf8ToWx(message), Utf8ToWx(caption), style, parent);
    }

    int AskYesNo(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                 const std::string& yesLabel, const std::string& noLabel) override {
        wxMessageDialog dialog(parent, Utf8ToWx(message), Utf8ToWx(caption), style);
        dialog.SetYesNoLabels(Utf8ToWx(yesLabel), Utf8ToWx(noLabel));
        return dialog.ShowModal() == wxID_YES ? wxYES : wxNO;
    }

    bool EnterText(wxWindow* parent, const ThemeData& theme, const std::string& caption,
                   const std::string& prompt, const std::string& okLabel, std::string& value) override {
        wxDialog dialog(parent, wxID_ANY, Utf8ToWx(caption));
        Theme(&dialog, theme);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        auto* label = new wxStaticText(&dialog, wxID_ANY, Utf8ToWx(prompt));
        Theme(label, theme);
        sizer->Add(label, 0, wxALL, 10);
        auto* text = new wxTextCtrl(&dialog, wxID_ANY, Utf8ToWx(value), wxDefaultPosition, wxSize(360, -1),
                                    wxTE_PROCESS_ENTER);
        text->Bind(wxEVT_TEXT_ENTER, [&dialog](wxCommandEvent&) { dialog.EndModal(wxID_OK); });
        sizer->Add(text, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
        auto* buttons = new wxBoxSizer(wxHORIZONTAL);
        buttons->AddStretchSpacer(1);
        buttons->Add(new wxButton(&dialog, wxID_CANCEL, "Cancel"), 0, wxRIGHT, 8);
        auto* ok = new wxButton(&dialog, wxID_OK, Utf8ToWx(okLabel));
        ok->SetDefault();
        buttons->Add(ok, 0);
        sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
        dialog.SetSizerAndFit(sizer);
        text->SetFocus();
        if (CvShowModalWithScrim(parent, &dialog, false) != wxID_OK) return false;
        value = WxToUtf8(text->GetValue());
        return true;
    }

    int ChooseOne(wxWindow* parent, const ThemeData& theme, const UiChoiceRequest& request) override {
        ChoiceDialog dialog(parent, theme, request);
        if (CvShowModalWithScrim(parent, &dialog, false) != wxID_OK) return -1;
        return dialog.Selection();
    }

    std::string ChooseOpenFile(wxWindow* parent, const std::string& message, const std::string& folder,
                               const std::string& wildcard) override {
        wxFileDialog dialog(parent, Utf8ToWx(message), Utf8ToWx(folder), wxEmptyString, Utf8ToWx(wildcard),
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        return dialog.ShowModal() == wxID_OK ? WxToUtf8(dialog.GetPath()) : std::string();
    }

    std::vector<std::string> ChooseOpenFiles(wxWindow* parent, const std::string& message,
                                             const std::string& folder,
                                             const std::string& wildcard) override {
        wxFileDialog dialog(parent, Utf8ToWx(message), Utf8ToWx(folder), wxEmptyString, Utf8ToWx(wildcard),
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
        std::vector<std::string> out;
        if (dialog.ShowModal() != wxID_OK) return out;
        wxArrayString paths;
        dialog.GetPaths(paths);
        for (const wxString& path : paths) out.push_back(WxToUtf8(path));
        return out;
    }

    std::string ChooseSaveFile(wxWindow* parent, const std::string& message, const std::string& folder,
                               const std::string& suggestedName, const std::string& wildcard) override {
        wxFileDialog dialog(parent, Utf8ToWx(message), Utf8ToWx(folder), Utf8ToWx(suggestedName),
                            Utf8ToWx(wildcard), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        return dialog.ShowModal() == wxID_OK ? WxToUtf8(dialog.GetPath()) : std::string();
    }

    std::string ChooseFolder(wxWindow* parent, const std::string& message,
                             const std::string& folder) override {
        wxDirDialog dialog(parent, Utf8ToWx(message), Utf8ToWx(folder), wxDD_DEFAULT_STYLE);
        return dialog.ShowModal() == wxID_OK ? WxToUtf8(dialog.GetPath()) : std::string();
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

    int RunModal(wxWindow& parent, wxDialog& dialog, bool dismissOnClick) override {
        return CvShowModalWithScrim(&parent, &dialog, dismissOnClick);
    }
};

}  // namespace

UiServices& DefaultUiServices() {
    static ToolkitUiServices services;
    return services;
}
