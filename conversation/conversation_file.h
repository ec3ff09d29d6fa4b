#pragma once

// The conversation file (format version 9): a self-contained snapshot of a
// ChatHistory, its durable writer, and the title sidecar.

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>

#include "conversation/chat_history.h"
#include "conversation/conversation_snapshot.h"

// The file text itself (what WriteConversationFile writes).
std::string BuildConversationFileText(const ConversationSnapshot& snapshot);

// One message as the file will hold it; false when the file keeps nothing of
// it (no content, calls, call id, pictures or attachments). Any thread.
bool FlattenSnapshotMessage(const Poco::JSON::Object::Ptr& message, SnapshotMessage& flat);

// Null for an empty text; throws for text that is not a JSON array.
Poco::JSON::Array::Ptr ParseJsonArrayText(const std::string& text);
// Compact JSON of the array, "" for a null handle.
std::string StringifyJsonArrayCompact(const Poco::JSON::Array::Ptr& array);

// ISO 8601 in UTC with whole seconds, e.g. 2025-03-01T09:30:00Z.
std::string FormatUtcTimestamp(std::time_t t);
std::string CurrentUtcTimestamp();

const char* ThinkLevelFileName(ThinkLevel level);  // "" for Unset
ThinkLevel ThinkLevelFromFileName(const std::string& text);
