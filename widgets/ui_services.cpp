// The toolkit's dialogs: message boxes and file pickers, and the themed
// prompt and picker shown over the window's scrim.

#include "widgets/ui_services.h"

#include <wx/dialog.h>
#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include "app/path_helpers.h"
#include "platform/launcher.h"
#include "settings/modal_scrim.h"
#include "settings/themed_single_choice_dialog.h"
#include "settings/themed_text_entry_dialog.h"

namespace {

// Implements the services with real dialogs. Callers pass and receive UTF-8, so text is converted
// on its way into a toolkit dialog and again on its way out. The class has no fields, and each
// dialog built here lives on the stack of its call, so results are read before the method returns.
class ToolkitUiServices : public UiServices {
public:
    int ShowMessage(wxWindow* parent, const std::string& message, const std::string& caption,
                    long style) override {
        return wxMessageBox(Utf8ToWx(message), Utf8ToWx(caption), style, parent);
    }

    int AskYesNo(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                 const std::string& yesLabel, const std::string& noLabel) override {
        wxMessageDialog dialog(parent, Utf8ToWx(message), Utf8ToWx(caption), style);
        // The labels replace the captions of the Yes and No buttons, so `style` has to ask for
        // those buttons.
        dialog.SetYesNoLabels(Utf8ToWx(yesLabel), Utf8ToWx(noLabel));
        // ShowModal returns a window id such as wxID_YES, while callers expect wxYES or wxNO. Any
        // result other than wxID_YES counts as No.
        return dialog.ShowModal() == wxID_YES ? wxYES : wxNO;
    }

    int AskYesNoCancel(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                       const std::string& yesLabel, const std::string& noLabel,
                       const std::string& cancelLabel) override {
        wxMessageDialog dialog(parent, Utf8ToWx(message), Utf8ToWx(caption), style);
        dialog.SetYesNoCancelLabels(Utf8ToWx(yesLabel), Utf8ToWx(noLabel), Utf8ToWx(cancelLabel));
        switch (dialog.ShowModal()) {
            case wxID_YES:
                return wxYES;
            case wxID_NO:
                return wxNO;
            // Every result that is neither Yes nor No ends up here, so a dismissed box is reported
            // as a cancel and not as an answer.
            default:
                return wxCANCEL;
        }
    }

    // `value` goes both ways: it fills the field at the start and takes the entry on OK. After a
    // cancel it still holds what the caller passed in.
    bool EnterText(wxWindow* parent, const ThemeData& theme, const std::string& caption,
                   const std::string& prompt, const std::string& okLabel, std::string& value) override {
        CvThemedTextEntryDialog dialog(parent, theme, Utf8ToWx(caption), Utf8ToWx(prompt), Utf8ToWx(okLabel));
        if (!value.empty()) dialog.SetInitialValue(Utf8ToWx(value));
        // The last argument is dismissOnClick; false means a click on the dimmed window does not
        // throw away what was typed.
        if (CvShowModalWithScrim(parent, &dialog, false) != wxID_OK) return false;
        value = WxToUtf8(dialog.GetValue());
        return true;
    }

    int ChooseOne(wxWindow* parent, const ThemeData& theme, const UiChoiceRequest& request) override {
        wxArrayString choices;
        for (const std::string& choice : request.choices) choices.Add(Utf8ToWx(choice));
        CvThemedSingleChoiceDialog dialog(parent, theme, Utf8ToWx(request.caption), Utf8ToWx(request.message),
                                          choices, Utf8ToWx(request.okLabel));
        // Details are optional. When given they must match the choices one for one and in the same
        // order, as they are handed over as a separate list.
        if (!request.details.empty()) {
            wxArrayString details;
            for (const std::string& detail : request.details) details.Add(Utf8ToWx(detail));
            dialog.SetDetails(details);
        }
        // The handler is set only when the request has one, since calling an empty std::function
        // would throw. It captures the request and the dialog by reference, which holds because
        // both outlive the modal loop below.
        if (request.onDelete) {
            // The handler's message boxes sit on the dialog.
            dialog.SetDeleteHandler([&request, &dialog](int index, const wxString& label) {
                return request.onDelete(index, WxToUtf8(label), &dialog);
            });
        }
        if (CvShowModalWithScrim(parent, &dialog, false) != wxID_OK) return -1;
        // Read after the loop has ended. Rows deleted meanwhile shift the ones behind them, so a
        // caller that allows deletion should apply the index to its updated list: with row 0 of
        // three deleted, the old row 2 is now 1.
        return dialog.GetSelection();
    }

    std::string ChooseOpenFile(wxWindow* parent, const std::string& message, const std::string& folder,
                               const std::string& wildcard) override {
        wxFileDialog dialog(parent, Utf8ToWx(message), Utf8ToWx(folder), wxEmptyString, Utf8ToWx(wildcard),
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        // An empty string stands for cancel, so callers test for it before using the path.
        return dialog.ShowModal() == wxID_OK ? WxToUtf8(dialog.GetPath()) : std::string();
    }

    std::vector<std::string> ChooseOpenFiles(wxWindow* parent, const std::string& message,
                                             const std::string& folder,
                                             const std::string& wildcard) override {
        wxFileDialog dialog(parent, Utf8ToWx(message), Utf8ToWx(folder), wxEmptyString, Utf8ToWx(wildcard),
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE);
        std::vector<std::string> out;
        // Cancel gives an empty list, so a caller can loop over the result without a separate
        // check.
        if (dialog.ShowModal() != wxID_OK) return out;
        wxArrayString paths;
        // A dialog with wxFD_MULTIPLE must be read through GetPaths; GetPath is for single
        // selection.
        dialog.GetPaths(paths);
        for (const wxString& path : paths) out.push_back(WxToUtf8(path));
        return out;
    }

    std::string ChooseSaveFile(wxWindow* parent, const std::string& message, const std::string& folder,
                               const std::string& suggestedName, const std::string& wildcard) override {
        wxFileDialog dialog(parent, Utf8ToWx(message), Utf8ToWx(folder), Utf8ToWx(suggestedName),
                            Utf8ToWx(wildcard), wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        // Only picks the path and writes nothing. The prompt about an existing file has already
        // been answered inside the dialog, so the caller need not ask again.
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
        // The actions were taken by value and are moved on, so their callbacks are not copied a
        // second time.
        CvShowImageLightbox(parent, image, background, foreground, caption, std::move(actions));
    }

    int RunModal(wxWindow& parent, wxDialog& dialog, bool dismissOnClick) override {
        // Unlike the prompts above, the caller decides here whether a click outside closes the
        // dialog. The parent is a reference because there must be a window to dim.
        return CvShowModalWithScrim(&parent, &dialog, dismissOnClick);
    }
};

}  // namespace

UiServices& DefaultUiServices() {
    // Built on the first call and kept until the program exits. Callers get a reference and must
    // not delete it.
    static ToolkitUiServices services;
    return services;
}

bool OpenFolderInExplorer(UiServices& ui, wxWindow* parent, const std::string& folder,
                          const std::string& what) {
    std::string error;
    // Both the launch and the message go through `ui`, so a test recorder catches them. The
    // launcher's error text is not shown: with `what` as "project folder" the user reads "Could
    // not open the project folder."
    if (ui.OpenWithDefaultApp(folder, &error)) return true;
    ui.ShowMessage(parent, "Could not open the " + what + ".", "Projects", wxOK | wxICON_ERROR);
    return false;
}
