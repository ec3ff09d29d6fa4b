/*
 * Works out where the application keeps its data and the user's files, and creates those folders
 * at startup. Private data such as models, logs, cache and conversations hangs below
 * GetUserDataDir, while workspaces hang below GetUserRootDir, in the user's home. The models
 * folder and the shared workspace can each be replaced by an override in the configuration, which
 * is opened anew at every read. EnsureAppFolders ties this together, moving folders of the older
 * layout before it creates the new ones. Most getters only compute a path and leave the disk
 * alone.
 */
#include "app/app_folders.h"

#include <cstdlib>

#include <unistd.h>

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "app/app_config.h"
#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "platform/fs.h"

namespace {

constexpr const char* kAppFolderName = "Corvantis";
constexpr const char* kModelsOverrideKey = "ModelsFolderOverride";
constexpr const char* kWorkspaceOverrideKey = "WorkspaceFolderOverride";

// Top-level folders of the older workspace layout, moved under Shared.
constexpr const char* kLegacyWorkspaceFolders[] = {
    "Workspace",    "Documents", "Spreadsheets", "PDFs",        "Word",
    "Filled Forms", "Extracted", "Scripts",      "ToolOutputs", "Web Pages",
};

std::string DataSubDir(const char* name) {
    return JoinAppFolderPath(GetUserDataDir(), name);
}

// A missing key, an empty value and a configuration that could not be opened all give an empty
// string, which callers take as "no override".
std::string ReadConfigText(const char* key) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    wxString value;
    if (!config || !config->Read(key, &value)) return std::string();
    return WxToUtf8(value);
}

// The length test turns the prefix comparison into one of the whole word: "Workspace" matches
// "workspace", "workspace2" does not.
bool EqualsNoCase(const std::string& text, const char* word) {
    const std::string w(word);
    return text.size() == w.size() && StartsWithNoCase(text, w);
}

}  // namespace

// Folders are created for the owner alone (0700). An empty path is refused here, before it reaches
// the platform call.
bool MakeUserDirs(const std::string& path) {
    if (path.empty()) return false;
    return platform::MakeDirs(path, 0700);
}

std::string GetUserDataDir() {
    UseXdgFileLayout();
    // wxWidgets 3.2 still answers ~/.Corvantis here whatever the layout; the
    // XDG form of the toolkit's per-user data folder is built the same way
    // the toolkit builds the config folder: $XDG_DATA_HOME when it is set and
    // absolute, else ~/.local/share.
    const char* xdg = std::getenv("XDG_DATA_HOME");
    std::string base;
    if (xdg && xdg[0] == '/')
        base = xdg;
    else
        base = JoinPath(WxToUtf8(wxFileName::GetHomeDir()), ".local/share");
    return JoinAppFolderPath(base, kAppFolderName);
}

std::string GetDefaultModelsDir() {
    return DataSubDir("models");
}
std::string GetLogsDir() {
    return DataSubDir("logs");
}
std::string GetCacheDir() {
    return DataSubDir("cache");
}
std::string GetKvSlotsDir() {
    return JoinAppFolderPath(GetCacheDir(), "kvslots");
}

// Creates the folder when it is missing, which the other folder getters here do not do; a failure
// to create it is not reported, and the path is returned anyway.
std::string GetConversationsDir() {
    const std::string dir = DataSubDir("conversations");
    if (!platform::IsDirectory(dir)) MakeUserDirs(dir);
    return dir;
}

std::string ReadModelsFolderOverride() {
    return ReadConfigText(kModelsOverrideKey);
}

// An empty path restores the default, since readers treat an empty value as no override.
void WriteModelsFolderOverride(const std::string& path) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    if (!config) return;
    config->Write(kModelsOverrideKey, Utf8ToWx(path));
    // Written out at once: the next reader opens its own configuration object and sees only what
    // is in the file.
    config->Flush();
}

std::string ReadWorkspaceFolderOverride() {
    return ReadConfigText(kWorkspaceOverrideKey);
}

// Tries USERPROFILE, then HOME when it is absolute, then the toolkit's home folder, and the
// documents folder last. The first that answers gets the application folder appended; nothing is
// created.
std::string GetUserRootDir() {
    const char* profile = std::getenv("USERPROFILE");
    if (profile && *profile) return JoinPath(profile, kAppFolderName);
    // HOME read directly: the toolkit's home lookup converts through a
    // shared buffer, and tool workers ask for this folder off the GUI thread.
    const char* homeVariable = std::getenv("HOME");
    if (homeVariable && *homeVariable == '/') return JoinPath(homeVariable, kAppFolderName);
    const std::string home = WxToUtf8(wxFileName::GetHomeDir());
    if (!home.empty()) return JoinPath(home, kAppFolderName);
    UseXdgFileLayout();
    return JoinPath(WxToUtf8(wxStandardPaths::Get().GetDocumentsDir()), kAppFolderName);
}

std::string GetWorkspaceRoot() {
    return GetUserRootDir();
}

std::string GetDefaultSharedWorkspace() {
    return JoinAppFolderPath(JoinAppFolderPath(GetUserRootDir(), "Shared"), "Workspace");
}

std::string GetEffectiveSharedWorkspace() {
    const std::string overridePath = ReadWorkspaceFolderOverride();
    return overridePath.empty() ? GetDefaultSharedWorkspace() : overridePath;
}

// Recognises a conversation's workspace by the shape of its path and returns the folder above it,
// or an empty string. For "/home/u/App/Chats/X/workspace/" the trailing slash is dropped, the last
// name must be "workspace", X must yield a conversation id and its parent must be "Chats" or
// "Workflows"; the result is "/home/u/App/Chats/X". Only the text is examined, so the folders need
// not exist.
std::string GetConversationWorkspaceDir(const std::string& workingFolder) {
    // Only "/" separates: a backslash is an ordinary file-name character here.
    std::string path = workingFolder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const size_t lastSep = path.rfind('/');
    // "workspace" and "/workspace" have no conversation folder above them.
    if (lastSep == std::string::npos || lastSep == 0) return std::string();
    if (!EqualsNoCase(path.substr(lastSep + 1), "workspace")) return std::string();

    const std::string conversationFolder = path.substr(0, lastSep);
    const size_t convSep = conversationFolder.rfind('/');
    if (convSep == std::string::npos) return std::string();
    if (ConversationIdFromFolderName(conversationFolder.substr(convSep + 1)).empty()) return std::string();

    const std::string rootFolder = conversationFolder.substr(0, convSep);
    const size_t rootSep = rootFolder.rfind('/');
    // In a relative path such as "Chats/X/workspace" nothing precedes "Chats", so the whole
    // remainder is the name.
    const std::string rootName = rootSep == std::string::npos ? rootFolder : rootFolder.substr(rootSep + 1);
    if (!EqualsNoCase(rootName, "Chats") && !EqualsNoCase(rootName, "Workflows")) return std::string();
    return conversationFolder;
}

// Names resolve beside the workspace folder, not inside it: "Scripts/a.py" lands in the
// conversation's own folder, or under Shared when `workingFolder` is not a conversation workspace.
std::string ResolveWorkspacePath(const std::string& workingFolder, const std::string& relativeName) {
    std::string base = GetConversationWorkspaceDir(workingFolder);
    if (base.empty()) base = JoinAppFolderPath(GetUserRootDir(), "Shared");
    if (base.back() != '/') base += '/';
    return base + relativeName;
}

// Can run at every start: a folder already moved is no longer found at its old place. When old and
// new both exist, the old one stays where it is and nothing is merged.
void MigrateWorkspaceFolders() {
    const std::string root = GetUserRootDir();
    const std::string shared = JoinAppFolderPath(root, "Shared");
    for (const char* name : kLegacyWorkspaceFolders) {
        const std::string from = JoinAppFolderPath(root, name);
        const std::string to = JoinAppFolderPath(shared, name);
        if (!platform::IsDirectory(from) || platform::PathExists(to)) continue;
        // A rename needs the target's parent, which is created only once there is something to
        // move.
        MakeUserDirs(shared);
        // No-replace: a target that appeared meanwhile is never overwritten.
        platform::RenameNoReplace(from, to);
    }
    // rmdir removes the folder only when it holds nothing at all.
    const std::string downloads = JoinAppFolderPath(root, "Downloads");
    if (platform::IsDirectory(downloads)) ::rmdir(downloads.c_str());
}

void EnsureAppFolders() {
    const std::string data = GetUserDataDir();
    MakeUserDirs(data);
    const std::string modelsOverride = ReadModelsFolderOverride();
    MakeUserDirs(modelsOverride.empty() ? GetDefaultModelsDir() : modelsOverride);
    MakeUserDirs(GetLogsDir());
    MakeUserDirs(DataSubDir("config"));
    MakeUserDirs(DataSubDir("conversations"));
    MakeUserDirs(GetCacheDir());
    MakeUserDirs(GetKvSlotsDir());
    // Must come before the shared workspace is created. Otherwise Shared/Workspace would already
    // exist, and the migration would skip the old Workspace folder with the user's files in it.
    // With an override set, the old folders are left alone.
    if (ReadWorkspaceFolderOverride().empty()) MigrateWorkspaceFolders();
    MakeUserDirs(GetEffectiveSharedWorkspace());
}
