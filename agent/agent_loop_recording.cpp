// The one road by which results leave the loop: the card, an over-long
// output kept as a variable file, the tool message under the call's id with
// the step marker and any pending notice; then the next queued call, the
// end of the turn at the cap or the user's stop, or the next request.

#include <sys/stat.h>

#include "agent/agent_loop.h"
#include "agent/approval_request.h"
#include "agent/tool_result_text.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/large_output.h"
#include "platform/fs.h"
#include "tools/core/tool_card_look.h"

// Succeeds only for a regular file whose content fits within kExtractedTextInlineBytes. On failure
// text is left untouched, while size tells the cases apart: 0 when the file is missing, not
// regular or unreadable, the real size when it is too large.
bool LoadExtractedTextArtifact(const std::string& path, std::string& text, uint64_t& size) {
    size = 0;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<uint64_t>(st.st_size);
    if (size > kExtractedTextInlineBytes) return false;
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes)) {
        size = 0;
        return false;
    }
    if (bytes.size() > kExtractedTextInlineBytes) {  // grew since it was measured
        size = bytes.size();
        return false;
    }
    text = std::move(bytes);
    size = text.size();
    return true;
}

// Returns what the model will read: the body itself, or the card that stands in for it once the
// output has been stored as a file. A non-null storedFile receives the path, or is emptied when
// nothing was stored. Without a context callback the folder passed on is empty.
std::string AgentLoop::TextForModel(const ToolRunResult& result, std::string* storedFile) {
    const std::string folder = m_cb.buildToolContext ? m_cb.buildToolContext().workingDir : std::string();
    const LargeOutputResult stored = StoreLargeToolOutputAsVariable(
        result.toolName, result.commandEcho, result.body, folder, ToolOutputLimits(result));
    if (storedFile) *storedFile = stored.stored ? stored.path : std::string();
    return stored.stored ? stored.card : result.body;
}

// Files the text under m_currentToolCallId, so the caller must have that id set beforehand.
void AgentLoop::AppendToolMessage(const std::string& text, const ToolRunResult& result) {
    if (m_history) {
        std::vector<ToolImageRef> images;
        for (const auto& [path, mime] : result.toolImages) images.push_back({path, mime});
        m_history->AppendToolResult(m_currentToolCallId, text, images);
    }
    // Cleared even when there is no history, so a later result that belongs to no call, such as a
    // status card, cannot reuse this id.
    m_currentToolCallId.clear();
}

void AgentLoop::PostToolResultEvent(const ToolRunResult& result, bool expanded,
                                    const std::string& storedFile) {
    if (!m_sink) return;
    AgentEvent event;
    event.type = static_cast<AgentEventType>(result.EventType());
    event.block = ToolBlockFromResult(result);
    if (!storedFile.empty()) {
        // The card shows only the head and tail of a long output.
        PresentedFile file;
        file.displayName = PathLeafName(storedFile);
        file.language = "text";
        file.diskPath = storedFile;
        file.sizeBytes = result.body.size();
        file.lineCount = static_cast<int32_t>(CountLines(result.body));
        event.block.presentedFiles.push_back(std::move(file));
    }
    event.startExpanded = expanded;
    Post(event);
}

// The plain road for skipped calls and status cards. Unlike RecordToolResult it neither counts a
// step nor consumes m_pendingNotice.
void AgentLoop::PublishToolResult(const ToolRunResult& result, bool expanded) {
    std::string storedFile;
    const std::string text = TextForModel(result, &storedFile);
    PostToolResultEvent(result, expanded, storedFile);
    AppendToolMessage(FormatToolResultForModel(result.toolName, result.commandEcho, text, result.error,
                                               result.chips, result.detail, result.presentedFiles),
                      result);
}

// Works on a copy because the body, detail and notice may change before posting. The order
// matters: swap in extracted text, shorten for the model, add the notice, post the card, then
// store the message.
void AgentLoop::RecordToolResult(const ToolRunResult& original, bool countsAsStep) {
    ToolRunResult result = original;
    // Only an error-free extraction whose first presented file has a path is swapped for that
    // file's text. If loading fails, the original body stays.
    if ((result.toolName == "pdf_extract_text" || result.toolName == "docx_extract_text") &&
        result.error.empty() && !result.presentedFiles.empty() &&
        !result.presentedFiles.front().diskPath.empty()) {
        std::string markdown;
        uint64_t size = 0;
        if (LoadExtractedTextArtifact(result.presentedFiles.front().diskPath, markdown, size)) {
            result.body = std::move(markdown);
            result.error.clear();
            result.detail = "markdown";
        }
    }
    std::string storedFile;
    std::string text = TextForModel(result, &storedFile);
    // Added after TextForModel so the notice reaches the model even when a card has replaced the
    // body. Clearing it means only the first result recorded after a batch was trimmed carries it.
    if (!m_pendingNotice.empty()) {
        result.body += m_pendingNotice;
        text += m_pendingNotice;
        m_pendingNotice.clear();
    }
    PostToolResultEvent(result, false, storedFile);
    std::string message = FormatToolResultForModel(result.toolName, result.commandEcho, text, result.error,
                                                   result.chips, result.detail, result.presentedFiles);
    if (countsAsStep) {
        // m_steps still holds the count before this result, hence the plus one.
        message += "\n\n[agent tool step " + std::to_string(m_steps + 1) + " of " +
                   std::to_string(m_settings.stepCap) + "]";
        // Counts the steps left after the next one. With a cap of 10, the result labelled step 8
        // gives 1 and step 9 gives 0, so both carry the hint; step 10 gives -1 and does not, since
        // the cap ends the turn there.
        const int left = m_settings.stepCap - m_steps - 2;
        if (left == 0 || left == 1)
            message +=
                " Budget nearly exhausted: answer from the evidence you already have unless one final tool "
                "call "
                "is essential to complete the user's request.";
    }
    AppendToolMessage(message, result);
    if (countsAsStep) ++m_steps;
}

void AgentLoop::RecordAndContinue(const ToolRunResult& result, bool countsAsStep) {
    RecordToolResult(result, countsAsStep);
    ContinueOrStop();
}

// Decides what follows a result or an empty reply, in a fixed order: step cap, user stop, next
// queued call, new request. The cap is tested first, so a stop requested at the cap is still
// reported as the cap. Both endings answer the queued calls before Stop, because the stored
// assistant message already lists them.
void AgentLoop::ContinueOrStop() {
    if (!m_active) return;
    if (m_steps >= m_settings.stepCap) {
        SkipQueuedCalls("the agent reached its tool step cap before this call ran.");
        // Raising the cap is suggested only while it is below kAgentStepCapMax.
        const std::string hint =
            m_settings.stepCap < kAgentStepCapMax
                ? "Ask the model to continue if you want more inspection, or raise the cap with /agent_steps "
                  "<n> "
                  "(maximum " +
                      std::to_string(kAgentStepCapMax) + ")."
                : std::string(
                      "Ask the model to continue if you want more work; the next turn starts a fresh step "
                      "budget.");
        const std::string message = "Agent stopped after " + std::to_string(m_settings.stepCap) +
                                    " tool step(s). This is a safety cap to prevent runaway loops. " + hint;
        PostAgentStatus("Agent Status",
                        {"stopped", "tool cap", std::to_string(m_settings.stepCap) + " steps"}, message);
        Stop(kAgentStopIterationCap, message);
        return;
    }
    if (m_stopRequested) {
        SkipQueuedCalls("the agent loop was stopped by the user.");
        Stop(kAgentStopCancelled, "Agent stopped by user.");
        return;
    }
    // No request goes out until the queue is empty, so the model sees the whole batch answered at
    // once.
    if (!m_queuedCalls.empty()) {
        RunNextQueuedCall();
        return;
    }
    const std::string model = CurrentModelName();
    // An empty assistant message is put in place for the coming reply. OnAssistantResponseComplete
    // removes it if the reply turns out blank, and the failure branch below does so if sending
    // fails.
    if (m_history) {
        m_history->ResetStreamingText();
        m_history->AppendAssistantMessage(std::string(), model);
    }
    const unsigned long requestId = m_cb.nextRequestId ? m_cb.nextRequestId() : 0;
    AgentEvent begin;
    begin.type = kAgentIterationBegin;
    Post(begin);
    const std::string body = SendNextRequest();
    if (!m_cb.sendRequest || !m_cb.sendRequest(model, body, requestId)) {
        // No empty assistant message may stay behind a request that never went out.
        if (m_history) m_history->RemoveLastAssistantMessage();
        Stop(kAgentStopSendFailed, "Agent stopped: failed to send next request.");
    }
}

bool AgentLoop::RunNextQueuedCall() {
    if (m_queuedCalls.empty()) return false;
    // Taken off the queue before dispatch, so if dispatching leads back to ContinueOrStop, this
    // call is not run twice.
    ToolInvocation call = std::move(m_queuedCalls.front());
    m_queuedCalls.erase(m_queuedCalls.begin());
    return DispatchInvocation(call);
}

// Gives each waiting call an error result under its own id without running it or counting a step.
// The queue is moved to a local first, so it is already empty while the results are published.
void AgentLoop::SkipQueuedCalls(const std::string& reason) {
    std::vector<ToolInvocation> queued = std::move(m_queuedCalls);
    m_queuedCalls.clear();
    for (const ToolInvocation& call : queued) {
        const ToolSpec* spec = ToolRegistry::Instance().Find(call.name);
        ToolRunResult result;
        result.toolName = call.name.empty() ? "tool" : call.name;
        result.rawCallText = call.rawText;
        const ToolCardLook look = ToolCardLookFor(call.name);
        result.icon = spec && !spec->icon.empty() ? spec->icon : look.icon;
        result.title = spec && !spec->displayName.empty() ? spec->displayName : look.title;
        result.commandEcho = FormatToolCallPreview(call);
        result.chips = {"skipped"};
        result.error =
            "Not executed: " + reason + " Re-issue this tool call in your next turn if it is still needed.";
        // Must be set anew for each call, since publishing the previous result cleared it.
        m_currentToolCallId = call.toolCallId;
        PublishToolResult(result, false);
    }
}

// Shows the text as the error of a made-up tool result, on an expanded card, and stores it in the
// history too. ContinueOrStop calls this after skipping the queue, so the calls' answers come
// before the status message.
void AgentLoop::PostAgentStatus(const std::string& title, const std::vector<std::string>& chips,
                                const std::string& text) {
    ToolRunResult result;
    result.toolName = "agent_status";
    result.icon = GLYPH_WARNING;
    result.title = title.empty() ? "Agent Status" : title;
    result.commandEcho = "agent loop";
    result.chips = chips;
    result.error = text;
    PublishToolResult(result, true);
}
