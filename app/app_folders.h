#pragma once

// Where the application keeps its files: the user data folder (toolkit
// standard paths, XDG layout) and the user root ("Corvantis" in the home
// folder). Every call computes its path afresh.

#include <string>

// $XDG_DATA_HOME/Corvantis, else ~/.local/share/Corvantis.
std::string GetUserDataDir();
std::string GetDefaultModelsDir();
std::string GetLogsDir();
std::string GetCacheDir();
std::string GetKvSlotsDir();
std::string GetConversationsDir();  // created when missing

std::string ReadModelsFolderOverride();
void WriteModelsFolderOverride(const std::string& path);
std::string ReadWorkspaceFolderOverride();

std::string GetUserRootDir();
std::string GetWorkspaceRoot();
std::string GetDefaultSharedWorkspace();
std::string GetEffectiveSharedWorkspace();
std::string ResolveWorkspacePath(const std::string& workingFolder, const std::string& relativeName);

// Creates the folder tree (user-only permissions); failures are ignored.
void EnsureAppFolders();
void MigrateWorkspaceFolders();

// The conversation folder of a tool working folder that is the "workspace"
// folder of a conversation under Chats or Workflows; empty otherwise.
std::string GetConversationWorkspaceDir(const std::string& workingFolder);

// Creates a folder and its missing parents with mode 0700. True when it exists
// afterwards.
bool MakeUserDirs(const std::string& path);
