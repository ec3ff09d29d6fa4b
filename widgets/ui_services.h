#pragma once

// The transcript's road to message boxes, file dialogs, the image viewer and
// the programs that open files and folders. The program uses the default
// implementation; tests install a recorder so nothing is shown or launched.

#include <string>
#include <vector>

#include <wx/colour.h>
#include <wx/image.h>

#include "widgets/image_lightbox.h"

class wxWindow;

class UiServices {
public:
    virtual ~UiServices() = default;

    // A modal message box; `style` as for wxMessageBox. Returns the button
    // pressed (wxOK, wxYES, ...).
    virtual int ShowMessage(wxWindow* parent, const std::string& message, const std::string& caption, long style) = 0;
    // A save dialog with no start folder that asks before replacing a file.
    // The chosen path, or "" when cancelled.
    virtual std::string ChooseSaveFile(wxWindow* parent, const std::string& title, const std::string& suggestedName,
                                       const std::string& wildcard) = 0;
    // The path travels as one argument to the launcher, never through a shell.
    virtual bool OpenWithDefaultApp(const std::string& path, std::string* error) = 0;
    // Opens the folder that holds `path` in the file manager.
    virtual bool ShowInFolder(const std::string& path, std::string* error) = 0;
    virtual void Bell() = 0;
    virtual void ShowImageLightbox(wxWindow* parent, const wxImage& image, const wxColour& background,
                                   const wxColour& foreground, const std::string& caption,
                                   std::vector<CvLightboxAction> actions) = 0;
};

// wxMessageBox, wxFileDialog, platform::OpenWithDefaultApp and ShowInFolder,
// wxBell and CvShowImageLightbox. One shared instance.
UiServices& DefaultUiServices();
