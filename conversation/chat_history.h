#pragma once

// The conversation of one main window: its messages (JSON objects, oldest
// first), its metadata and a few figures about the last request built from
// it. GUI thread only; workers get a ConversationSnapshot instead.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <Poco/JSON/Object.h>

#include "app/chat_target.h"
#include "conversation/attachment_info.h"
#include "conversation/chat_message.h"
#include "conversation/context_calibration.h"
#include "conversation/conversation_snapshot.h"
#include "conversation/request_breakdown.h"
#include "conversation/think_level.h"

struct RequestMessage;

class ChatHistory {
public:
    // Adding messages.
    void AppendUserMessage(const std::string& content, const std::string& target,
                           const std::vector<AttachmentInfo>& attachments);
    void AppendAssistantMessage(const std::string& content, const std::string& model);
    void AppendToolResult(const std::string& toolCallId, const std::string& content,
                          const std::vector<ToolImageRef>& images);

    // Adding to the last message.
    void AppendAssistantToolCalls(const std::string& toolCallsJson);
    void AppendAssistantResponsesOutput(const std::string& outputJson);
    void AppendAssistantImages(const std::vector<std::string>& paths);
    void AttachToolImages(const std::vector<ToolImageRef>& images);

    // The reply that is streaming in.
    void AppendStreamingText(const std::string& text);
    void FlushStreamingText();
    void SetLastAssistantContent(const std::string& text);
    void RemoveLastAssistantMessage();

    bool LastMessageHasRole(const std::string& role) const;
    bool IsLastAssistantEmpty() const;
    std::string LastAssistantContent() const;
    uint64_t EstimateContextBytes() const;

    void Clear();
    bool AddGrantedWriteRoot(const std::string& path);
    void SetActiveWorkingDirectory(const std::string& directory);
    bool IsToolPreApproved(const std::string& toolName) const;
    std::string GetFilePath() const { return m_filePath; }

    // The conversation file.
    bool BuildSaveSnapshot(const std::string& pathOverride, const std::vector<std::string>& models,
                           ConversationSnapshot& out, bool touch);
    bool Save(const std::string& pathOverride, const std::vector<std::string>& models, bool touch);
    bool SaveWithModel(const std::string& path, const std::string& model);
    bool LoadFromFile(const std::string& path, std::vector<std::string>& outModels);
    void LoadContextCalibration();

    // Titles.
    std::string EffectiveTitle() const;
    std::string DeriveTitleFromFirstUserMessage() const;

    // The request body.
    std::string BuildChatRequestJson(const std::string& model, bool stream, const std::string& systemPrompt,
                                     int contextTokens, const std::string& toolsText, bool nativeTools,
                                     bool agentMode, bool imageOutput);
    // Stores a full text that an elision removes, once per working directory;
    // returns its path relative to the working directory or "".
    std::string StoreElidedTextOnce(const std::string& text);

    std::vector<Poco::JSON::Object::Ptr> m_messages;
    int32_t m_elidedToolResults = 0;
    int32_t m_elidedToolCalls = 0;
    std::string m_activeWorkingDirectory;
    std::unordered_map<uint64_t, std::string> m_elidedBodyPaths;
    uint64_t m_lastRequestBytes = 0;
    std::string m_lastRequestModel;
    ContextCalibration m_calibration;
    RequestBreakdown m_lastRequestBreakdown;
    bool m_lastRequestHasAttachmentImages = false;
    std::string m_filePath;
    std::string m_title;
    std::string m_createdAt;
    std::string m_updatedAt;
    bool m_dirty = false;
    bool m_updatedAtPending = false;
    uint64_t m_changeCounter = 0;
    std::string m_toolCwd;
    uint32_t m_toolTimeoutMs = 0;
    ThinkLevel m_thinkLevel = ThinkLevel::Unset;
    ReasoningDialect m_reasoningDialect = kReasoningOpenRouter;
    bool m_useResponses = false;
    std::string m_projectId;
    std::string m_projectName;
    std::string m_projectRoot;
    bool m_pinned = false;
    bool m_archived = false;
    std::string m_modelSelection;
    bool m_trustAllTools = false;
    std::unordered_set<std::string> m_approvedTools;
    std::vector<std::string> m_grantedWriteRoots;
    std::string m_streamText;
    uint64_t m_streamPending = 0;

private:
    void CountChange();
    bool LastIsAssistant() const;
    std::string BuildRequestBody(const std::vector<RequestMessage>& messages, const std::string& model,
                                 bool stream, bool nativeTools, bool agentMode, bool imageOutput,
                                 const Poco::JSON::Array::Ptr& tools, const std::string& conversationFolder);
};
