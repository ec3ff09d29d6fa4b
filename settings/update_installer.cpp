#include "settings/update_installer.h"

#include <filesystem>
#include <system_error>

#include <Poco/URI.h>
#include <wx/stdpaths.h>

#include "app/path_helpers.h"
#include "settings/update_checker.h"

namespace fs = std::filesystem;

namespace UpdateInstaller {

const char* const kInstallerStorageHost = "corvantis-releases.s3.amazonaws.com";

bool IsAllowedInstallerUrl(const std::string& url) {
    try {
        return IsAllowedInstallerUrl(url, UpdateChecker::CurrentUpdateSite().host);
    } catch (...) {
        return false;
    }
}

bool IsAllowedInstallerUrl(const std::string& url, const std::string& updateHost) {
    try {
        const Poco::URI uri(url);
        if (ToLowerCopy(uri.getScheme()) != "https") return false;
        const std::string host = ToLowerCopy(uri.getHost());
        const std::string site = ToLowerCopy(updateHost);
        if (host.empty()) return false;
        return (!site.empty() && (host == site || host == "www." + site)) || host == kInstallerStorageHost;
    } catch (...) {
        return false;
    }
}

std::string UpdateFolderUtf8() {
    // $XDG_CACHE_HOME (or ~/.cache) belongs to this user alone.
    std::string cache = WxToUtf8(wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Cache));
    if (cache.empty()) return std::string();
    return JoinPath(JoinPath(cache, "Corvantis"), "Corvantis_Update");
}

std::wstring UpdateFolder() {
    return Utf8ToWide(UpdateFolderUtf8());
}

void CleanupUpdateFolder() {
    const std::string folder = UpdateFolderUtf8();
    if (folder.empty()) return;
    std::error_code ec;
    // symlink_status: a link planted in place of the folder is not followed.
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || ec) return;

    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path entry = it->path();
        if (entry.filename() == "install.log") continue;
        std::error_code removeError;
        // remove() deletes files and links themselves, and folders only when empty.
        fs::remove(entry, removeError);
    }
}

bool StartInstaller(const DownloadResult& download, std::string& error) {
    if (download.installerPath.empty()) {
        error = "No update has been downloaded.";
        return false;
    }
    error =
        "Corvantis cannot install updates by itself on Linux, because a downloaded installer cannot be "
        "verified "
        "here. Install the new version with your package manager.";
    return false;
}

}  // namespace UpdateInstaller
