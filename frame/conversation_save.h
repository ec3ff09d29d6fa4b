#pragma once

// The save decisions of the conversation controller that need no window:
// whether a chat has anything to write, what a finished background write
// means for the open chat, where a recovery copy goes, and the texts of the
// save failure dialog and the save log lines.

#include <cstdint>
#include <string>

class ChatHistory;

// Messages, a project (id and root), a pin, the archive flag, a tool working
// folder, a tool timeout or a file: a chat with none of these writes nothing.
bool HasSomethingToSave(const ChatHistory& history);

enum class AutosaveVerdict {
    Current,  // the open chat, at the revision written: it is clean now
    Stale,    // another chat is open, or this one changed since the snapshot
    Failed,   // nothing reached the disk: the chat stays dirty
};
AutosaveVerdict JudgeAutosaveResult(bool ok, const std::string& writtenPath, uint64_t writtenRevision,
                                    const std::string& openPath, uint64_t openRevision);

// The copy keeps the chat's file name, so it still finds the chat's
// workspace and attachments by name.
std::string RecoveryCopyPath(const std::string& folder, const std::string& conversationPath);

enum class SaveFailureAnswer { Retry, SaveElsewhere, KeepChatOpen };
// The button of the failure dialog (wxYES, wxNO, anything else).
SaveFailureAnswer SaveFailureAnswerOf(int button);

std::string AutosaveFailedLogLine(const std::string& path, const std::string& reason);
std::string DurableSaveFailedLogLine(const std::string& path, const std::string& reason);
inline std::string DurablySavedLogLine(const std::string& path) {
    return "Durably saved conversation: " + path;
}
inline std::string AutosavedLogLine(const std::string& path) {
    return "Auto-saved conversation: " + path;
}
inline std::string StaleAutosaveLogLine(const std::string& path) {
    return "Completed stale autosave: " + path;
}

inline constexpr const char* kConversationNotSavedCaption = "Conversation Not Saved";
inline constexpr const char* kConversationNotSavedText =
    "The conversation could not be saved. It is still open in memory.\n\nRetry after fixing the disk or "
    "file access problem, or save a recovery copy in another folder. Save Elsewhere keeps the original "
    "filename so the copy can still find this conversation's existing workspace and attachments.";
inline constexpr const char* kRetryLabel = "Retry";
inline constexpr const char* kSaveElsewhereLabel = "Save Elsewhere...";
inline constexpr const char* kKeepChatOpenLabel = "Keep Chat Open";
inline constexpr const char* kRecoveryFolderCaption = "Choose a folder for the recovery conversation";
inline constexpr const char* kRecoveryTargetInUseText =
    "That conversation is open in another window. Choose another folder.";
inline constexpr const char* kReplaceConversationCaption = "Replace Conversation";
inline constexpr const char* kReplaceConversationText = "Replace the existing conversation in this folder?";
inline constexpr const char* kSaveFailedCaption = "Save Failed";
inline constexpr const char* kRecoveryCopyFailedText =
    "The recovery copy could not be saved. Your conversation is still open.";
// The reason of a writer that returned false without saying why.
inline constexpr const char* kFileNotWrittenReason = "the file could not be written";
