// Project folder and file opening through the platform launcher: the path
// travels as one argument, never through a shell.

#include "projects/ui/project_folders.h"

#include <wx/msgdlg.h>

#include "app/path_helpers.h"
#include "platform/fs.h"
#include "projects/project_manager.h"
#include "widgets/ui_services.h"

namespace {

// Makes the subfolder before opening it, so Sources and Workflows can be opened in a project that
// lacks them. An empty root does nothing and shows no message; if the folder cannot be made, the
// file manager is not started.
void OpenNamedSubfolder(UiServices& ui, wxWindow* parent, const std::string& root, const std::string& name,
                        const std::string& what) {
    if (root.empty()) return;
    const std::string folder = JoinPath(root, name);
    if (!MakeFolder(folder)) {
        ui.ShowMessage(parent, "Could not open or create the " + what + ":\n\n" + folder, "Projects",
                       wxOK | wxICON_ERROR);
        return;
    }
    OpenFolderInExplorer(ui, parent, folder, what);
}

}  // namespace

void OpenProjectFolder(UiServices& ui, wxWindow* parent, const std::string& root) {
    if (root.empty()) return;
    // Unlike the subfolders, the root is not created here: an empty folder in its place would hide
    // that the project is gone, so a missing root gets a warning instead.
    if (platform::IsDirectory(root)) {
        OpenFolderInExplorer(ui, parent, root, "project folder");
        return;
    }
    ui.ShowMessage(parent, "The project folder no longer exists:\n\n" + root, "Project Folder Missing",
                   wxOK | wxICON_WARNING);
}

void OpenProjectMd(UiServices& ui, wxWindow* parent, const std::string& root) {
    if (root.empty()) return;
    const std::string path = JoinPath(root, "PROJECT.md");
    // Checked first so that a missing file gets its own warning with the path, apart from the
    // error for a failed launch. A directory of that name counts as not found too.
    if (!platform::IsRegularFile(path)) {
        ui.ShowMessage(parent, "PROJECT.md was not found:\n\n" + path, "Projects", wxOK | wxICON_WARNING);
        return;
    }
    std::string error;
    if (!ui.OpenWithDefaultApp(path, &error))
        ui.ShowMessage(parent, "Could not open PROJECT.md.", "Projects", wxOK | wxICON_ERROR);
}

void OpenProjectSourcesFolder(UiServices& ui, wxWindow* parent, const std::string& root) {
    OpenNamedSubfolder(ui, parent, root, "Sources", "project Sources folder");
}

void OpenProjectWorkflowsFolder(UiServices& ui, wxWindow* parent, const std::string& root) {
    OpenNamedSubfolder(ui, parent, root, "Workflows", "project Workflows folder");
}
