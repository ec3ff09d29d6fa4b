/*
 * Passes each transcript call on to the chat display, adding the theme's assistant colour where a
 * label is shown. The sink keeps no transcript state of its own. It holds a reference to the
 * owner's unique_ptr, not the pointer inside, so every call tests and uses whichever display is
 * there at that moment; the owner's pointer must therefore outlive the sink.
 */
#include "frame/chat_display_sink.h"

#include "app/app_state.h"
#include "widgets/chat_display.h"

void ChatDisplaySink::AppendUserMessage(const std::string& text, const std::vector<std::string>& imagePaths) {
    if (m_display) m_display->AppendUserMessage(text, std::string(), imagePaths);
}

void ChatDisplaySink::AppendAssistantMessage(const std::string& label, const std::string& text) {
    // The colour is read at each call, so a message added after a theme change gets the new one.
    // The app pointer is not tested and must be valid whenever a display exists.
    if (m_display) m_display->AppendAssistantMessage(label, text, m_app->Theme().assistantName);
}

void ChatDisplaySink::AppendSystemMessage(const std::string& text) {
    if (m_display) m_display->AppendSystemMessage(text);
}

void ChatDisplaySink::InsertSystemMessage(const std::string& text) {
    if (m_display) m_display->InsertSystemMessage(text);
}

void ChatDisplaySink::BeginStreamingBlock(const std::string& label) {
    if (m_display) m_display->BeginStreamingBlock(label, m_app->Theme().assistantName);
}

void ChatDisplaySink::AppendStreamDelta(const std::string& delta) {
    if (m_display) m_display->AppendStreamDelta(delta);
}

void ChatDisplaySink::FinishStreamingBlock() {
    if (m_display) m_display->FinishStreamingBlock();
}

void ChatDisplaySink::DiscardStreamingBlock() {
    if (m_display) m_display->DiscardStreamingBlock();
}

void ChatDisplaySink::AppendToolBlock(const ToolBlock& block, bool startExpanded) {
    if (m_display) m_display->AppendToolBlock(block, startExpanded);
}

void ChatDisplaySink::RemoveApprovalCard() {
    if (m_display) m_display->RemoveApprovalCard();
}

void ChatDisplaySink::ResolveApprovalCard(const std::string& outcome) {
    if (m_display) m_display->ResolveApprovalCard(outcome);
}

void ChatDisplaySink::ClearArtifactContext() {
    if (m_display) m_display->ClearArtifactContext();
}

void ChatDisplaySink::SetInteractive(bool interactive) {
    if (m_display) m_display->SetInteractive(interactive);
}
