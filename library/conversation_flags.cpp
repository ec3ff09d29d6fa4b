// Pin and archive flags across conversation files.

#include "library/conversation_flags.h"

#include "conversation/chat_history.h"

namespace {

bool& FlagOf(ChatHistory& history, ConversationFlag flag) {
    return flag == ConversationFlag::Pinned ? history.m_pinned : history.m_archived;
}

}  // namespace

int SetConversationFlag(const std::vector<std::string>& paths, ConversationFlag flag, bool value, ChatHistory* open) {
    int failed = 0;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        // The open conversation changes in memory only. The dirty mark and the counter move just
        // when the flag really changes.
        if (open && !open->GetFilePath().empty() && open->GetFilePath() == path) {
            if (FlagOf(*open, flag) != value) {
                FlagOf(*open, flag) = value;
                open->m_dirty = true;
                ++open->m_changeCounter;
            }
            continue;
        }
        ChatHistory other;
        // Filled by the load and handed back to Save, so the rewrite carries the models the file
        // came with.
        std::vector<std::string> models;
        if (!other.LoadFromFile(path, models)) {
            ++failed;
            continue;
        }
        // Skips the rewrite when the file already agrees; a path listed twice is not written again
        // after a successful save.
        if (FlagOf(other, flag) == value) continue;
        FlagOf(other, flag) = value;
        if (!other.Save(path, models, false)) ++failed;
    }
    return failed;
}
