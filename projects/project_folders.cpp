// Project folder and file opening through the platform launcher: the path
// travels as one argument, never through a shell.

#include "projects/project_folders.h"

#include <wx/msgdlg.h>

#include "app/path_helpers.h"
#include "platform/fs.h"
#include "projects/project_manager.h"
#include "projects/project_ui.h"

namespace {

// Makes the subfolder before opening it, so one the user removed comes back instead of causing an
// error. `what` is the wording for the messages, as in "Could not open or create the project
// Sources folder". An empty root is ignored silently, as no project is selected to act on.
void OpenNamedSubfolder(wxWindow* parent, const std::string& root, const std::string& name, const std::string& what) {
    if (root.empty()) return;
    const std::string folder = JoinPath(root, name);
    if (!MakeFolder(folder)) {
        GetProjectUi().ShowMessage(parent, "Could not open or create the " + what + ":\n\n" + folder, "Projects",
                                   wxOK | wxICON_ERROR);
        return;
    }
    OpenFolderInExplorer(parent, folder, what);
}

}  // namespace

// The launcher's reason stays in `error`; the user sees only the fixed sentence built from `what`.
bool OpenFolderInExplorer(wxWindow* parent, const std::string& folder, const std::string& what) {
    std::string error;
    if (GetProjectUi().OpenWithDefaultApp(folder, &error)) return true;
    GetProjectUi().ShowMessage(parent, "Could not open the " + what + ".", "Projects", wxOK | wxICON_ERROR);
    return false;
}

void OpenProjectFolder(wxWindow* parent, const std::string& root) {
    if (root.empty()) return;
    // The project root is tested and never created here: making it anew would present an empty
    // folder as the lost project.
    if (platform::IsDirectory(root)) {
        OpenFolderInExplorer(parent, root, "project folder");
        return;
    }
    GetProjectUi().ShowMessage(parent, "The project folder no longer exists:\n\n" + root, "Project Folder Missing",
                               wxOK | wxICON_WARNING);
}

void OpenProjectMd(wxWindow* parent, const std::string& root) {
    if (root.empty()) return;
    const std::string path = JoinPath(root, "PROJECT.md");
    // Tested before launching, so a missing file gets a message with its full path, distinct from
    // a launcher failure.
    if (!platform::IsRegularFile(path)) {
        GetProjectUi().ShowMessage(parent, "PROJECT.md was not found:\n\n" + path, "Projects", wxOK | wxICON_WARNING);
        return;
    }
    std::string error;
    if (!GetProjectUi().OpenWithDefaultApp(path, &error))
        GetProjectUi().ShowMessage(parent, "Could not open PROJECT.md.", "Projects", wxOK | wxICON_ERROR);
}

void OpenProjectSourcesFolder(wxWindow* parent, const std::string& root) {
    OpenNamedSubfolder(parent, root, "Sources", "project Sources folder");
}

void OpenProjectWorkflowsFolder(wxWindow* parent, const std::string& root) {
    OpenNamedSubfolder(parent, root, "Workflows", "project Workflows folder");
}
