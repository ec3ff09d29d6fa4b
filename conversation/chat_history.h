#pragma once

// The conversation of one main window: its messages (JSON objects, oldest
// first), its metadata and a few figures about the last request built from
// it. GUI thread only; workers get a ConversationSnapshot instead.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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
    // Carries the approval cards answered since the last tool result, which
    // the file keeps under kApprovalsMember.
    void AppendToolResult(const std::string& toolCallId, const std::string& content,
                          const std::vector<ToolImageRef>& images);
    // An answered approval card, kept for the tool result of its call.
    void NoteAnsweredApproval(const Poco::JSON::Object::Ptr& card);
    void DropAnsweredApprovals() { m_answeredApprovals.clear(); }

    // Adding to the last message.
    void AppendAssistantToolCalls(const std::string& toolCallsJson);
    void AppendAssistantResponsesOutput(const std::string& outputJson);
    void AppendAssistantImages(const std::vector<std::string>& paths);
    void AttachToolImages(const std::vector<ToolImageRef>& images);
    // The approval cards answered since the last tool result go with the
    // last message (a tool result the user ran by hand).
    void AttachAnsweredApprovals();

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

    // Reading the state.
    const std::vector<Poco::JSON::Object::Ptr>& GetMessages() const { return m_messages; }
    int32_t GetElidedToolResults() const { return m_elidedToolResults; }
    int32_t GetElidedToolCalls() const { return m_elidedToolCalls; }
    const std::string& GetActiveWorkingDirectory() const { return m_activeWorkingDirectory; }
    const std::unordered_map<uint64_t, std::string>& GetElidedBodyPaths() const { return m_elidedBodyPaths; }
    uint64_t GetLastRequestBytes() const { return m_lastRequestBytes; }
    const std::string& GetLastRequestModel() const { return m_lastRequestModel; }
    const ContextCalibration& GetCalibration() const { return m_calibration; }
    const RequestBreakdown& GetLastRequestBreakdown() const { return m_lastRequestBreakdown; }
    bool LastRequestHasAttachmentImages() const { return m_lastRequestHasAttachmentImages; }
    const std::string& GetTitle() const { return m_title; }
    const std::string& GetCreatedAt() const { return m_createdAt; }
    const std::string& GetUpdatedAt() const { return m_updatedAt; }
    bool IsDirty() const { return m_dirty; }
    bool IsUpdatedAtPending() const { return m_updatedAtPending; }
    uint64_t GetChangeCounter() const { return m_changeCounter; }
    const std::string& GetToolCwd() const { return m_toolCwd; }
    uint32_t GetToolTimeoutMs() const { return m_toolTimeoutMs; }
    ThinkLevel GetThinkLevel() const { return m_thinkLevel; }
    ReasoningDialect GetReasoningDialect() const { return m_reasoningDialect; }
    bool UsesResponses() const { return m_useResponses; }
    const std::string& GetProjectId() const { return m_projectId; }
    const std::string& GetProjectName() const { return m_projectName; }
    const std::string& GetProjectRoot() const { return m_projectRoot; }
    bool IsPinned() const { return m_pinned; }
    bool IsArchived() const { return m_archived; }
    const std::string& GetModelSelection() const { return m_modelSelection; }
    bool TrustsAllTools() const { return m_trustAllTools; }
    const std::unordered_set<std::string>& GetApprovedTools() const { return m_approvedTools; }
    const std::vector<std::string>& GetGrantedWriteRoots() const { return m_grantedWriteRoots; }
    const std::string& GetStreamText() const { return m_streamText; }
    uint64_t GetStreamPending() const { return m_streamPending; }

    // Conversation settings. Each counts as a change (dirty, change counter,
    // the "updated_at" stamp left alone) only when the value differs.
    void SetTitle(const std::string& title);
    void SetPinned(bool pinned);
    void SetArchived(bool archived);
    void SetThinkLevel(ThinkLevel level);
    void SetToolCwd(const std::string& directory);
    void SetToolTimeoutMs(uint32_t timeoutMs);
    void SetProject(const std::string& id, const std::string& name, const std::string& root);
    // Nothing happens when there is no project to clear: id or root empty,
    // and no name.
    void ClearProject();
    // The pending attachments changed: the conversation counts as changed,
    // though none of its own fields did.
    void NoteAttachmentsChanged();

    // None of these counts as a change: the path and the model selection
    // are set just before a save, the request target and the approvals live
    // outside the file.
    void SetFilePath(const std::string& path) { m_filePath = path; }
    void SetModelSelection(const std::string& selection) { m_modelSelection = selection; }
    // Copied from the resolved target before each request.
    void SetRequestTarget(ReasoningDialect dialect, bool useResponses);
    void TrustAllTools() { m_trustAllTools = true; }
    void ApproveTool(const std::string& toolName) { m_approvedTools.insert(toolName); }
    // Forgets the streamed text without writing it into a message; the next
    // reply starts from nothing.
    void ResetStreamingText();
    // A save wrote `revision`: the history is clean unless it changed since.
    void MarkSaved(uint64_t revision);
    // Feeds one measurement of the last request to the calibration; true
    // when the ratio or the model changed.
    bool UpdateCalibration(const std::string& model, uint64_t requestBytes, int64_t promptTokens,
                           bool dropOnly);

    // Puts in place what a copy of the conversation holds (the file reader,
    // a fresh history for the same messages). Counts no change. Every
    // message must be an object with a "role"; nothing checks.
    void RestoreMessages(std::vector<Poco::JSON::Object::Ptr> messages) { m_messages = std::move(messages); }
    void RestoreStamps(const std::string& createdAt, const std::string& updatedAt);

private:
    friend bool FitRequestToContext(ChatHistory& history, std::vector<RequestMessage>& messages,
                                    uint64_t bodyBytes, int contextTokens, const std::string& model,
                                    bool nativeTools);
    friend void FillRequestBreakdown(ChatHistory& history, const std::vector<RequestMessage>& messages,
                                     const std::string& body, uint64_t toolDefinitionBytes, bool nativeTools);

    // The one place that marks the history changed; CountMessageChange adds
    // the "updated_at" stamp for changes of the messages.
    void MarkChanged();
    void CountMessageChange();
    bool LastIsAssistant() const;
    std::string BuildRequestBody(const std::vector<RequestMessage>& messages, const std::string& model,
                                 bool stream, bool nativeTools, bool agentMode, bool imageOutput,
                                 const Poco::JSON::Array::Ptr& tools, const std::string& conversationFolder);
    // The last message, the only one ever changed in place; copied first
    // while a save snapshot still shares it.
    Poco::JSON::Object& WritableLast();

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
    std::vector<Poco::JSON::Object::Ptr> m_answeredApprovals;
    std::vector<std::string> m_grantedWriteRoots;
    std::string m_streamText;
    uint64_t m_streamPending = 0;
};
