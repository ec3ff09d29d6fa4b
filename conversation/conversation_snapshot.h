#pragma once

// A self-contained copy of a conversation, taken on the GUI thread and
// written by WriteConversationFile on any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "conversation/think_level.h"

// One message as text; the JSON members are compact array texts or empty.
struct SnapshotMessage {
    std::string role;
    std::string content;
    std::string m_model;
    std::string m_target;
    std::string toolCallId;
    std::string attachmentsJson;
    std::string m_toolCallsJson;
    std::string imagesJson;
    std::string toolImagesJson;
    std::string m_responsesOutputJson;
};

// Owns copies of everything, so it can be handed to the autosave thread.
struct ConversationSnapshot {
    std::string m_path;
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
    std::string titleSidecarPath;  // empty: no sidecar
    uint64_t revision = 0;
};

// Any thread. durable: fsync the file and its folder around the rename.
bool WriteConversationFile(const ConversationSnapshot& snapshot, bool durable);
