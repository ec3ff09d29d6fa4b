#include "app/app_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <wx/convauto.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "app/path_helpers.h"
#include "platform/fs.h"

namespace {

constexpr const char* kAppName = "Corvantis";
constexpr long kConfigStyle = wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE;

}  // namespace

void UseXdgFileLayout() {
    wxStandardPaths& paths = wxStandardPaths::Get();
    if (paths.GetFileLayout() != wxStandardPaths::FileLayout_XDG)
        paths.SetFileLayout(wxStandardPaths::FileLayout_XDG);
}

std::string GetConfigFilePath() {
    UseXdgFileLayout();
    return WxToUtf8(wxFileConfig::GetLocalFileName(kAppName, kConfigStyle));
}

std::unique_ptr<wxFileConfig> OpenConfig() {
    const std::string file = GetConfigFilePath();
    // The toolkit writes the file but does not create its folder.
    const std::string folder = ParentDirectory(file);
    if (!folder.empty()) platform::MakeDirs(folder, 0700);
    // An existing file keeps its mode across the toolkit's rewrite, so a file
    // left readable by others is tightened here.
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(file.c_str(), st.st_mode & 0700);

    auto config = std::make_unique<wxFileConfig>(kAppName, wxEmptyString, wxEmptyString, wxEmptyString,
                                                 kConfigStyle, wxConvAuto());
    config->SetUmask(0077);  // a new file is created 0600
    // Stored paths and URLs are data: "$HOME" in a folder name stays as written.
    config->SetExpandEnvVars(false);
    return config;
}
