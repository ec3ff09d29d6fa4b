#pragma once

// A sidebar listing as one text, every field that a reader could get wrong,
// so two listings compare as strings and a broken rule prints both.

#include <string>
#include <vector>

#include "library/conversation_scan.h"

namespace fuzz {

inline std::string DescribeEntries(const std::vector<ConversationEntry>& entries) {
    std::string out;
    for (const ConversationEntry& e : entries)
        out += e.path + "\x1f" + e.title + "\x1f" + std::to_string(e.updated.GetValue().GetValue()) + "\x1f" +
               (e.hasUpdatedAt ? "at" : "mtime") + "\x1f" + e.projectId + "\x1f" + e.projectName + "\x1f" +
               (e.pinned ? "pinned" : "") + "\x1f" + (e.archived ? "archived" : "") + "\n";
    return out;
}

}  // namespace fuzz
