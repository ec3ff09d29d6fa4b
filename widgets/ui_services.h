#pragma once

// The one road to message boxes, prompts, file and folder pickers, the image
// viewer, the programs that open files and folders, and modal dialogs. The
// application hands one to each window, which passes it to the controllers
// it creates; tests pass a recorder so nothing is shown or launched.

#include <functional>
#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/image.h>

#include "app/theme_data.h"
#include "widgets/image_lightbox.h"

class wxDialog;
class wxWindow;

// A list to pick one entry from, with a line of detail under the list for
// the selected entry.
struct UiChoiceRequest {
    std::string caption;
    std::string message;
    std::vector<std::string> choices;
    std::vector<std::string> details;  // one per choice; shown under the list
    std::string okLabel;
    // Called on the Delete key with the row index, its label and the dialog
    // (the parent of the callback's message boxes); true when the row was
    // deleted (the dialog then drops it). Without one the key does nothing.
    std::function<bool(int, const std::string&, wxWindow*)> onDelete;
};

class UiServices {
public:
    virtual ~UiServices() = default;

    // A modal message box; `style` as for wxMessageBox. Returns the button
    // pressed (wxOK, wxYES, wxNO or wxCANCEL).
    virtual int ShowMessage(wxWindow* parent, const std::string& message, const std::string& caption,
                            long style) = 0;
    // A Yes/No message box whose two buttons carry their own labels;
    // returns wxYES or wxNO.
    virtual int AskYesNo(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                         const std::string& yesLabel, const std::string& noLabel) = 0;
    // A Yes/No/Cancel message box whose three buttons carry their own
    // labels; returns wxYES, wxNO or wxCANCEL.
    virtual int AskYesNoCancel(wxWindow* parent, const std::string& message, const std::string& caption,
                               long style, const std::string& yesLabel, const std::string& noLabel,
                               const std::string& cancelLabel) = 0;
    // A one-line text prompt starting from `value`, which takes the entry;
    // false when cancelled.
    virtual bool EnterText(wxWindow* parent, const ThemeData& theme, const std::string& caption,
                           const std::string& prompt, const std::string& okLabel, std::string& value) = 0;
    // The chosen index, or -1 when cancelled.
    virtual int ChooseOne(wxWindow* parent, const ThemeData& theme, const UiChoiceRequest& request) = 0;

    // Pickers in the toolkit's order: `folder` is where they start ("" for
    // the toolkit's own choice). "" (or nothing) when cancelled.
    virtual std::string ChooseOpenFile(wxWindow* parent, const std::string& message,
                                       const std::string& folder, const std::string& wildcard) = 0;
    virtual std::vector<std::string> ChooseOpenFiles(wxWindow* parent, const std::string& message,
                                                     const std::string& folder,
                                                     const std::string& wildcard) = 0;
    // Asks before replacing a file.
    virtual std::string ChooseSaveFile(wxWindow* parent, const std::string& message,
                                       const std::string& folder, const std::string& suggestedName,
                                       const std::string& wildcard) = 0;
    virtual std::string ChooseFolder(wxWindow* parent, const std::string& message,
                                     const std::string& folder) = 0;

    // The path travels as one argument to the launcher, never through a shell.
    virtual bool OpenWithDefaultApp(const std::string& path, std::string* error) = 0;
    // Opens the folder that holds `path` in the file manager.
    virtual bool ShowInFolder(const std::string& path, std::string* error) = 0;
    virtual void Bell() = 0;
    virtual void ShowImageLightbox(wxWindow* parent, const wxImage& image, const wxColour& background,
                                   const wxColour& foreground, const std::string& caption,
                                   std::vector<CvLightboxAction> actions) = 0;

    // Runs a built dialog modally over `parent` (dimmed meanwhile) and
    // returns its modal result; with `dismissOnClick` a click on the dimmed
    // window closes it.
    virtual int RunModal(wxWindow& parent, wxDialog& dialog, bool dismissOnClick) = 0;
};

// The toolkit's dialogs, platform::OpenWithDefaultApp and ShowInFolder,
// wxBell, CvShowImageLightbox and CvShowModalWithScrim. One shared instance,
// for the application's wiring and for windows built without services.
UiServices& DefaultUiServices();

// Opens `folder` in the file manager through `ui`; a failure shows "Could
// not open the " + what + "." (title "Projects") and returns false.
bool OpenFolderInExplorer(UiServices& ui, wxWindow* parent, const std::string& folder,
                          const std::string& what);
