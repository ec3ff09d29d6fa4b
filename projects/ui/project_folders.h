#pragma once

// Opening project folders in the file manager (OpenFolderInExplorer, in
// widgets/ui_services.h) and project files in their default application;
// failures are reported in message boxes.

#include <string>

class UiServices;
class wxWindow;

void OpenProjectFolder(UiServices& ui, wxWindow* parent, const std::string& root);
void OpenProjectMd(UiServices& ui, wxWindow* parent, const std::string& root);
void OpenProjectSourcesFolder(UiServices& ui, wxWindow* parent, const std::string& root);
void OpenProjectWorkflowsFolder(UiServices& ui, wxWindow* parent, const std::string& root);
