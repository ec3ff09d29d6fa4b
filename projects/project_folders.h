#pragma once

// Opening project and Skills folders in the file manager and project files
// in their default application; failures are reported in message boxes.

#include <string>

class UiServices;
class wxWindow;

// Opens `folder` in the file manager; a failure shows "Could not open the "
// + what + "." (title "Projects") and returns false.
bool OpenFolderInExplorer(UiServices& ui, wxWindow* parent, const std::string& folder,
                          const std::string& what);
void OpenProjectFolder(UiServices& ui, wxWindow* parent, const std::string& root);
void OpenProjectMd(UiServices& ui, wxWindow* parent, const std::string& root);
void OpenProjectSourcesFolder(UiServices& ui, wxWindow* parent, const std::string& root);
void OpenProjectWorkflowsFolder(UiServices& ui, wxWindow* parent, const std::string& root);
