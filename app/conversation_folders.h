#pragma once

// Conversation ids, conversation file names, the per-conversation folders
// under ROOT/Chats and the process-wide cache that maps ids to folders.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct ChatFolderMigrationResult {
    uint32_t moved = 0;
    uint32_t skipped = 0;
    uint32_t failed = 0;
    std::vector<std::string> failedPaths;
};

std::string HashConversationId(const std::string& text);
std::string ConversationIdFromStem(const std::string& stem);
std::string ConversationFileStem(const std::string& conversationFilePath);
std::string NewConversationFilePath();
bool IsDatedFolderName(const std::string& name);
std::string ConversationIdFromFolderName(const std::string& name);
std::string TitleSlug(const std::string& title);
std::string MakeConversationFolderName(const std::string& date, const std::string& title,
                                       const std::string& id);
std::string TodayDateString();
std::string GetChatsDir();
// The folder of the conversation stored at the path; a folder not found on
// disk is a provisional date_id name under Chats and is not created. An empty
// path (no file yet) gives an empty result: callers assign the file path first
// (NewConversationFilePath), so two unsaved windows never share a folder.
std::string GetConversationFolder(const std::string& conversationFilePath);
// Finds or creates the folder (a new one is named after the title). False for
// an empty path or when the folder cannot be created.
bool GetOrCreateConversationFolder(const std::string& conversationFilePath, const std::string& title);
void ForgetConversationFolder(const std::string& conversationFilePath);
// Empties the id-to-folder cache; the next lookup indexes both roots again.
void ClearConversationFolderCache();
std::string ResolveStoredToolCwd(const std::string& storedCwd);
ChatFolderMigrationResult MigrateChatFolders();
// (title, date), either possibly empty.
std::pair<std::string, std::string> ReadLegacyChatFolderInfo(const std::string& legacyFolder,
                                                             const std::string& name);
