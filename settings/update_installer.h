#pragma once

// The private folder that installer downloads go to, its start-up sweep,
// and starting a downloaded installer.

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

// A finished installer download.
struct DownloadResult {
    std::string installerPath;
    std::string version;
};

// Starts the downloaded installer; false with a sentence in `error` when it
// was not started. There is no signed installer format on Linux to verify a
// download against, so a downloaded program is never run: this refuses.
bool StartInstaller(const DownloadResult& download, std::string& error);

}  // namespace UpdateInstaller
