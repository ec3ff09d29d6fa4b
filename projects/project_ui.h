#pragma once

// The project and Skill commands' road to dialogs, message boxes and the
// programs that open files and folders. The program uses the default (the
// toolkit's dialogs over the window's scrim); tests install a recorder.

#include <functional>
#include <string>
#include <vector>

#include "app/theme_data.h"

class wxWindow;

struct ProjectChoiceRequest {
    std::string caption;
    std::string message;
    std::vector<std::string> choices;
    std::vector<std::string> details;  // one per choice; shown under the list
    std::string okLabel;
    // Row index, label and the dialog (the parent of the callback's message
    // boxes); true when the row was deleted (the dialog then drops it).
    std::function<bool(int, const std::string&, wxWindow*)> onDelete;
};

class ProjectUi {
public:
    virtual ~ProjectUi() = default;
    // `style` as for wxMessageBox; returns wxOK, wxYES, wxNO or wxCANCEL.
    virtual int ShowMessage(wxWindow* parent, const std::string& message, const std::string& caption, long style) = 0;
    // False when cancelled.
    virtual bool EnterText(wxWindow* parent, const ThemeData& theme, const std::string& caption,
                           const std::string& prompt, const std::string& okLabel, std::string& value) = 0;
    // The chosen index, or -1 when cancelled.
    virtual int ChooseOne(wxWindow* parent, const ThemeData& theme, const ProjectChoiceRequest& request) = 0;
    // "" when cancelled.
    virtual std::string ChooseOpenFile(wxWindow* parent, const std::string& message, const std::string& wildcard) = 0;
    virtual std::vector<std::string> ChooseOpenFiles(wxWindow* parent, const std::string& message,
                                                     const std::string& wildcard) = 0;
    virtual std::string ChooseSaveFile(wxWindow* parent, const std::string& message, const std::string& defaultName,
                                       const std::string& wildcard) = 0;
    // The same pickers starting in `folder` ("" when cancelled).
    virtual std::string ChooseOpenFileIn(wxWindow* parent, const std::string& message, const std::string& folder,
                                         const std::string& wildcard);
    virtual std::string ChooseSaveFileIn(wxWindow* parent, const std::string& message, const std::string& folder,
                                         const std::string& defaultName, const std::string& wildcard);
    // The path travels as one argument, never through a shell.
    virtual bool OpenWithDefaultApp(const std::string& path, std::string* error) = 0;
};

// The shared instance; tests swap it and put the default back.
ProjectUi& GetProjectUi();
void SetProjectUi(ProjectUi* ui);  // nullptr restores the default
