#pragma once

// The private folder that installer downloads go to, its start-up sweep,
// starting a downloaded installer, and which addresses an installer or a
// download page may come from.

#include <string>

namespace UpdateInstaller {

// The file-storage host the maker serves its installers from.
extern const char* const kInstallerStorageHost;

// Whether `url` may be downloaded or opened: https, and a host (compared in
// lower case, whole) that is the update site's host, its "www." form or the
// storage host. Port, user, path and query are not looked at. Never throws.
bool IsAllowedInstallerUrl(const std::string& url);
// The same against the update site on `updateHost`.
bool IsAllowedInstallerUrl(const std::string& url, const std::string& updateHost);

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
