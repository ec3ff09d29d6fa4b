#pragma once

// A self-contained copy of a conversation, taken on the GUI thread and
// written by WriteConversationFile on any thread.

#include <cstdint>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "conversation/think_level.h"

// One message as text; the JSON members are compact array texts or empty.
struct SnapshotMessage {
    std::string role;
    std::string content;
    std::string model;
    std::string target;
    std::string toolCallId;
    std::string attachmentsJson;
    std::string toolCallsJson;
    std::string imagesJson;
    std::string toolImagesJson;
    std::string responsesOutputJson;
    std::string approvalsJson;  // the answered approval cards of a tool result
};

// Safe to hand to the autosave thread: it owns copies of everything but the
// message objects, which it shares with the history (copying a long chat on
// the GUI thread for every save stalled the window). The history never
// changes a message it shares: it copies the object first.
struct ConversationSnapshot {
    std::string path;
    std::string title;
    std::string createdAt;
    std::string updatedAt;
    std::string toolCwd;
    uint32_t toolTimeoutMs = 0;
    ThinkLevel thinkLevel = ThinkLevel::Unset;
    std::string projectId;
    std::string projectName;
    std::string projectRoot;
    bool pinned = false;
    bool archived = false;
    std::string modelSelection;
    std::vector<std::string> models;
    std::vector<SnapshotMessage> messagesFlat;
    // Written after messagesFlat, flattened by the writer on its own thread.
    std::vector<Poco::JSON::Object::Ptr> sharedMessages;
    std::string titleSidecarPath;  // empty: no sidecar
    uint64_t revision = 0;
};

// Any thread. durable: fsync the file and its folder around the rename.
bool WriteConversationFile(const ConversationSnapshot& snapshot, bool durable);
