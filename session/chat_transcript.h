#pragma once

// What a chat session writes into its transcript: whole messages and blocks
// (the rich-text level below is widgets/transcript_sink.h). The window hands
// over an adapter on its transcript controller; headless tests record the
// calls.
// Labels are display names; colours are the view's business.

#include <string>
#include <vector>

struct ToolBlock;

class ChatTranscript {
public:
    virtual ~ChatTranscript() = default;

    virtual void AppendUserMessage(const std::string& text, const std::vector<std::string>& imagePaths) = 0;
    virtual void AppendAssistantMessage(const std::string& label, const std::string& text) = 0;
    virtual void AppendSystemMessage(const std::string& text) = 0;
    // A line that must stand before an open streaming block.
    virtual void InsertSystemMessage(const std::string& text) = 0;

    // One streamed reply: begin, deltas, then finish (keeps the text) or
    // discard (nothing arrived worth showing).
    virtual void BeginStreamingBlock(const std::string& label) = 0;
    virtual void AppendStreamDelta(const std::string& delta) = 0;
    virtual void FinishStreamingBlock() = 0;
    virtual void DiscardStreamingBlock() = 0;

    virtual void AppendToolBlock(const ToolBlock& block, bool startExpanded) = 0;
    virtual void RemoveApprovalCard() = 0;
    // The card on show loses its buttons and shows `outcome` ("approved
    // once", ...) in place of "pending"; nothing when no card is shown.
    virtual void ResolveApprovalCard(const std::string& outcome) = 0;
    virtual void ClearArtifactContext() = 0;
    // Links and buttons answer clicks only while interactive.
    virtual void SetInteractive(bool interactive) = 0;
};
