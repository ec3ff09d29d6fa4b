#pragma once

// The saved conversations of a returning user, for the benchmarks that list
// or start over many of them: 24 projects and the unassigned group, dated
// over 60 days, every 97th pinned, six messages each.

#include <ctime>
#include <functional>
#include <string>

#include "conversation/conversation_file.h"
#include "conversation/conversation_snapshot.h"

namespace cvbench {

// The `i`-th conversation; message `m` is "Message <m> about <word>: "
// followed by `body(i, m)`.
inline ConversationSnapshot SavedConversation(int i, std::time_t now,
                                              const std::function<std::string(int, int)>& body) {
    static const char* const kWords[] = {"budget", "travel", "garden", "recipes",
                                         "taxes",  "hiking", "music",  "physics"};
    ConversationSnapshot s;
    s.title = "Topic " + std::to_string(i) + " notes on " + kWords[i % 8];
    s.createdAt = FormatUtcTimestamp(now - 86400 * 60);
    s.updatedAt = FormatUtcTimestamp(now - (i * 1031) % (86400 * 60));
    s.pinned = i % 97 == 0;
    if (i % 25 != 0) {
        s.projectId = "project-" + std::to_string(i % 24);
        s.projectName = "Project " + std::to_string(i % 24);
    }
    for (int m = 0; m < 6; ++m) {
        SnapshotMessage message;
        message.role = m % 2 == 0 ? "user" : "assistant";
        message.content =
            "Message " + std::to_string(m) + " about " + kWords[(i + m) % 8] + ": " + body(i, m);
        s.messagesFlat.push_back(message);
    }
    return s;
}

}  // namespace cvbench
