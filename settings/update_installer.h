#pragma once

// The private folder that installer downloads go to, and its start-up sweep.

#include <string>

namespace UpdateInstaller {

// The update folder, under the user's own cache folder (never the shared
// /tmp, where another user could create it first). Not created here.
std::wstring UpdateFolder();
// Same path as UTF-8.
std::string UpdateFolderUtf8();

// Empties the update folder except "install.log": files are deleted, folders
// only when empty, failures skipped. Runs once at start-up on the GUI thread.
void CleanupUpdateFolder();

}  // namespace UpdateInstaller
