/*
 * Pure decisions and wording for saving a chat; the writing and the dialogs are left to the
 * caller, which acts on the returned value.
 */
#include "frame/conversation_save.h"

#include <wx/defs.h>

#include "conversation/chat_history.h"

// A project counts only when its id and root are both set, and a timeout of 0 counts as none.
bool HasSomethingToSave(const ChatHistory& history) {
    return !history.GetMessages().empty() ||
           (!history.GetProjectId().empty() && !history.GetProjectRoot().empty()) || history.IsPinned() ||
           history.IsArchived() || !history.GetToolCwd().empty() || history.GetToolTimeoutMs() != 0 ||
           !history.GetFilePath().empty();
}

AutosaveVerdict JudgeAutosaveResult(bool ok, const std::string& writtenPath, uint64_t writtenRevision,
                                    const std::string& openPath, uint64_t openRevision) {
    if (!ok) return AutosaveVerdict::Failed;
    // Written at revision 7 while the chat is now at 8 gives Stale. The empty test matters because
    // two empty paths would compare equal.
    if (writtenPath.empty() || writtenPath != openPath || writtenRevision != openRevision)
        return AutosaveVerdict::Stale;
    return AutosaveVerdict::Current;
}

std::string RecoveryCopyPath(const std::string& folder, const std::string& conversationPath) {
    const size_t slash = conversationPath.find_last_of('/');
    const std::string name =
        slash == std::string::npos ? conversationPath : conversationPath.substr(slash + 1);
    // Must come before back(), which is undefined on an empty string. A path ending in '/' leaves
    // no name and also returns empty.
    if (folder.empty() || name.empty()) return std::string();
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

SaveFailureAnswer SaveFailureAnswerOf(int button) {
    if (button == wxYES) return SaveFailureAnswer::Retry;
    if (button == wxNO) return SaveFailureAnswer::SaveElsewhere;
    // Any unexpected button value lands on the choice that discards nothing.
    return SaveFailureAnswer::KeepChatOpen;
}

namespace {

std::string WithReason(std::string line, const std::string& reason) {
    if (!reason.empty()) line += " (" + reason + ")";
    return line;
}

}  // namespace

std::string AutosaveFailedLogLine(const std::string& path, const std::string& reason) {
    return WithReason("Background autosave failed: " + path, reason);
}

std::string DurableSaveFailedLogLine(const std::string& path, const std::string& reason) {
    return WithReason("Durable conversation save failed: " + path, reason);
}
