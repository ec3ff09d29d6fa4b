#pragma once

// A self-contained copy of a conversation, taken on the GUI thread and
// written by WriteConversationFile on any thread.

#include <cstdint>
#include <string>
#include <vector>

#include "conversation/think_level.h"

// One message as text; the JSON members are compact array texts or empty.
struct SnapshotMessage {
    std::string m_role;
    std::string m_content;
    std::string m_model;
    std::string m_target;
    std::string m_toolCallId;
    std::string m_attachmentsJson;
    std::string m_toolCallsJson;
    std::string m_imagesJson;
    std::string m_toolImagesJson;
    std::string m_responsesOutputJson;
};

// Owns copies of everything, so it can be handed to the autosave thread.
struct ConversationSnapshot {
    std::string m_path;
    std::string m_title;
    std::string m_createdAt;
    std::string m_updatedAt;
    std::string m_toolCwd;
    uint32_t m_toolTimeoutMs = 0;
    ThinkLevel m_thinkLevel = ThinkLevel::Unset;
    std::string m_projectId;
    std::string m_projectName;
    std::string m_projectRoot;
    bool m_pinned = false;
    bool m_archived = false;
    std::string m_modelSelection;
    std::vector<std::string> m_models;
    std::vector<SnapshotMessage> m_messagesFlat;
    std::string m_titleSidecarPath;  // empty: no sidecar
    uint64_t m_revision = 0;
};

// Any thread. durable: fsync the file and its folder around the rename.
bool WriteConversationFile(const ConversationSnapshot& snapshot, bool durable);
