#pragma once

// The session's transcript as the window's transcript controller shows it:
// assistant labels in the theme's assistant colour. The controller may be
// replaced or absent; calls then do nothing.

#include <memory>

#include "session/chat_transcript.h"

class AppState;
class ChatDisplay;

class ChatDisplaySink : public ChatTranscript {
public:
    ChatDisplaySink(const std::unique_ptr<ChatDisplay>& display, AppState* app)
        : m_display(display), m_app(app) {}

    void AppendUserMessage(const std::string& text, const std::vector<std::string>& imagePaths) override;
    void AppendAssistantMessage(const std::string& label, const std::string& text) override;
    void AppendSystemMessage(const std::string& text) override;
    void InsertSystemMessage(const std::string& text) override;
    void BeginStreamingBlock(const std::string& label) override;
    void AppendStreamDelta(const std::string& delta) override;
    void FinishStreamingBlock() override;
    void DiscardStreamingBlock() override;
    void AppendToolBlock(const ToolBlock& block, bool startExpanded) override;
    void RemoveApprovalCard() override;
    void ResolveApprovalCard(const std::string& outcome) override;
    void ClearArtifactContext() override;
    void SetInteractive(bool interactive) override;

private:
    const std::unique_ptr<ChatDisplay>& m_display;
    AppState* m_app;
};
