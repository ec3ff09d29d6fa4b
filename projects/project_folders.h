#pragma once

// Opening project and Skills folders in the file manager and project files
// in their default application; failures are reported in message boxes.

#include <string>

class wxWindow;

// Opens `folder` in the file manager; a failure shows "Could not open the "
// + what + "." (title "Projects") and returns false.
bool OpenFolderInExplorer(wxWindow* parent, const std::string& folder, const std::string& what);
void OpenProjectFolder(wxWindow* parent, const std::string& root);
void OpenProjectMd(wxWindow* parent, const std::string& root);
void OpenProjectSourcesFolder(wxWindow* parent, const std::string& root);
void OpenProjectWorkflowsFolder(wxWindow* parent, const std::string& root);
