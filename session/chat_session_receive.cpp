// Receiving the reply: streamed deltas buffered and flushed at most every
// 16 ms into the conversation and the transcript, the completion with its
// statistics, errors, and the images an image model returns.

#include <ctime>
#include <fstream>

#include <Poco/Logger.h>

#include "agent/agent_loop.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/context_calibration.h"
#include "platform/fs.h"
#include "session/chat_error_text.h"
#include "session/chat_session.h"
#include "session/chat_session_view.h"
#include "session/generated_images.h"
#include "models/model_ids.h"
#include "session/session_timer.h"
#include "session/chat_transcript.h"
#include "session/skill_draft_turn.h"
#include "transport/assistant_complete_payload.h"
#include "transport/chat_request_client.h"

namespace {

// Takes in a reply and brings it to the history and the screen at different speeds. Deltas collect
// in m_streamBuffer; TakeStreamBuffer moves them to the history and to m_unshown, and ShowStreamed
// passes m_unshown to the transcript, in steps while the reply runs and in one go at its end.
// OnChatComplete or OnChatError then closes the streaming block and stores the outcome. Request
// ids are compared with m_requestId on the way, so text of a superseded request is dropped. In an
// agent turn the text passes through m_toolCallDetector before it is shown.
bool IsBlank(const std::string& text) {
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

void ChatSession::OnChatDelta(wxCommandEvent& event) {
    // The event's extra long carries the id of the request it belongs to.
    if (Closing() || event.GetExtraLong() != m_requestId) return;
    const std::string text = WxToUtf8(event.GetString());
    if (text.empty()) return;
    // The id is stamped with the first text of a batch. A batch left by another request is thrown
    // away, not continued.
    if (m_streamBuffer.empty() || m_streamBufferRequestId != m_requestId) {
        m_streamBuffer.clear();
        m_streamBufferRequestId = m_requestId;
    }
    m_streamBuffer += text;
    // A flush already due takes this text too: flushing here as well would
    // lay out another step, and the reply's end would wait behind both.
    if (m_flushTimer->IsRunning() || m_flushQueued) return;
    // At most one flush per 16 ms after the last one ended; a delta after a
    // quiet spell is shown at once instead of a whole period later.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
        kStreamFlushPeriod - (std::chrono::steady_clock::now() - m_lastStreamFlush));
    // Rounding up keeps the full period: 10.4 ms after the last flush 5.6 ms remain, and the timer
    // gets 6, where 5 would fire too early. After 40 ms the result is -24 and the text is shown
    // now.
    if (wait.count() <= 0) {
        FlushStreamStep();
    } else {
        m_flushTimer->StartOnce(static_cast<int>(wait.count()));
    }
}

void ChatSession::OnStreamFlushTimer() {
    // Behind the events queued meanwhile: a paint that outlasts the period
    // makes the timer due again before the loop is idle, and the batches
    // and the reply's end would wait until the whole backlog is laid out.
    if (m_flushQueued) return;
    // While this is set, OnChatDelta only adds to the buffer, so a single queued call takes in
    // what arrives before it runs.
    m_flushQueued = true;
    CallAfter([this] {
        // Cleared even if the flush finds no text; left set, it would make later deltas and timer
        // ticks return without a flush.
        m_flushQueued = false;
        FlushStreamStep();
    });
}

// Puts the buffered text into the history at once, however far the transcript lags behind, and
// queues the same text for display.
void ChatSession::TakeStreamBuffer() {
    if (m_streamBuffer.empty()) return;
    std::string text = std::move(m_streamBuffer);
    // A moved-from string has no guaranteed content, and the emptiness of this one is what marks a
    // new batch.
    m_streamBuffer.clear();
    const int requestId = m_streamBufferRequestId;
    m_streamBufferRequestId = 0;
    if (Closing() || requestId != m_requestId || !m_history) return;
    if (m_skillDraft->Running()) return;  // the draft's raw text is never shown

    m_history->AppendStreamingText(text);
    // Undisplayed text of an earlier request would otherwise appear at the head of this reply.
    if (m_unshownRequestId != requestId) m_unshown.clear();
    m_unshownRequestId = requestId;
    m_unshown += text;
}

void ChatSession::ShowStreamed(size_t limit) {
    if (m_unshown.empty()) return;
    if (Closing() || m_unshownRequestId != m_requestId) {
        m_unshown.clear();
        return;
    }
    // Never half a character: the rest follows with the next part.
    size_t take = m_unshown.size() <= limit ? m_unshown.size() : Utf8SafeCutLength(m_unshown, limit);
    // No whole character fits into the limit. Taking everything makes sure the call removes
    // something; with nothing removed, FlushStreamStep would set the timer again and again.
    if (take == 0) take = m_unshown.size();
    std::string text = m_unshown.substr(0, take);
    m_unshown.erase(0, take);
    if (m_agentTurnActive) {
        // The detector gets all the text but shows only what is not held back as a possible tool
        // call, so what goes to the transcript is the growth of Visible(), not the delta.
        m_toolCallDetector.Feed(text);
        const std::string& visible = m_toolCallDetector.Visible();
        // The visible text can end inside a character. With two bytes of text and two of a
        // three-byte character, size is 4 and safe is 2; once the third byte arrives both are 5,
        // and bytes 2 to 4 go out together.
        const size_t safe = Utf8SafeCutLength(visible, visible.size());
        if (safe > m_shownVisibleLength) {
            m_transcript.AppendStreamDelta(visible.substr(m_shownVisibleLength, safe - m_shownVisibleLength));
            m_shownVisibleLength = safe;
            ++m_streamFlushWrites;
        }
    } else {
        m_transcript.AppendStreamDelta(text);
        ++m_streamFlushWrites;
    }
}

// Shows one bounded step, so a large backlog does not hold up the event loop in a single layout.
void ChatSession::FlushStreamStep() {
    if (m_flushTimer->IsRunning()) m_flushTimer->Stop();
    TakeStreamBuffer();
    // The time of the last flush stays as it was, so an empty step does not delay the next delta.
    if (m_unshown.empty()) return;
    ShowStreamed(kStreamFlushStepBytes);
    // Timed from the end: the events that queued meanwhile join the next flush.
    m_lastStreamFlush = std::chrono::steady_clock::now();
    // The rest follows a period later even if no further delta comes; deltas arriving until then
    // join it.
    if (!m_unshown.empty()) m_flushTimer->StartOnce(static_cast<int>(kStreamFlushPeriod.count()));
}

// Shows all that is left without a step limit, for places where the block is about to be closed or
// the text must be complete.
void ChatSession::FlushStreamBuffer() {
    if (m_flushTimer->IsRunning()) m_flushTimer->Stop();
    TakeStreamBuffer();
    if (m_unshown.empty()) return;
    ShowStreamed(m_unshown.size());
    m_lastStreamFlush = std::chrono::steady_clock::now();
}

// Drops the text where the flush methods would show it. A step already queued through CallAfter is
// not withdrawn; it finds nothing, or the text of the next request.
void ChatSession::ResetStreamBuffer() {
    if (m_flushTimer->IsRunning()) m_flushTimer->Stop();
    m_streamBuffer.clear();
    m_streamBufferRequestId = 0;
    m_unshown.clear();
    m_unshownRequestId = 0;
}

// Has to run while m_agentTurnActive still holds, because the wording of the repetition notice
// depends on it.
void ChatSession::RecordCompletionFigures(const AssistantCompletePayload& payload, bool repetitionStop) {
    // A negative count means there is no figure, and the previous counts stay in place.
    if (payload.m_promptTokens >= 0) {
        m_figures.promptTokens = payload.m_promptTokens;
        m_figures.completionTokens = payload.m_completionTokens < 0 ? 0 : payload.m_completionTokens;
        m_figures.haveServerCount = true;
        // Kept with the count to tie it to the state of the history at this point.
        m_figures.countedChangeCounter = m_history ? m_history->GetChangeCounter() : 0;
        if (m_history) {
            // Tells the calibration whether tool results or calls were left out of the request
            // that was measured.
            const bool trimmed = m_history->GetElidedToolResults() > 0 || m_history->GetElidedToolCalls() > 0;
            m_history->UpdateCalibration(m_history->GetLastRequestModel(), m_history->GetLastRequestBytes(),
                                         payload.m_promptTokens, trimmed);
        }
        AppendContextCalibration(payload.m_promptTokens);
    }
    m_figures.last = payload.m_stats;
    if (repetitionStop) {
        m_transcript.InsertSystemMessage(
            m_agentTurnActive
                ? "Stopped this reply: the model kept repeating the same text. The agent turn was ended and "
                  "no "
                  "tool call from this reply was run. Send your message again or rephrase it; if it keeps "
                  "happening with this model, try /think off."
                : "Stopped this reply: the model kept repeating the same text. Send your message again or "
                  "rephrase it; if it keeps happening with this model, try /think off.");
    }
    if (m_history) m_figures.lastComposition = m_history->GetLastRequestBreakdown();
    const TurnStats& s = m_figures.last;
    // Statistics without a total time, a prompt count or server timings would only push useful
    // entries out of the recent list.
    if (s.totalMs >= 0 || s.promptTokens >= 0 || s.serverTimings) {
        // The oldest entry goes before the new one is added, so the list never grows past the cap.
        if (m_figures.recent.size() >= kRecentTurnStatsCap) m_figures.recent.erase(m_figures.recent.begin());
        m_figures.recent.push_back(s);
    }
    AppendTurnStats(m_figures.last);
    m_view.UpdateContextMeter();
}

void ChatSession::OnChatComplete(wxCommandEvent& event) {
    // Taken before the id check, so the payload is owned and freed here even when the event is
    // stale.
    const auto payload = TakeClientData<AssistantCompletePayload>(event);
    if (Closing() || event.GetExtraLong() != m_requestId) return;

    // The whole reply is in the conversation now; the transcript may still
    // be laying out its end.
    TakeStreamBuffer();
    const std::string final = WxToUtf8(event.GetString());
    const bool repetitionStop = payload && payload->m_stats.repetitionStopped;
    // A skill draft takes its reply whole: no figures are recorded, nothing is stored and no turn
    // is ended here.
    if (m_skillDraft->Running()) {
        FlushStreamBuffer();
        m_skillDraft->OnDraftReply(final, repetitionStop);
        return;
    }

    std::string toolCalls = payload ? payload->m_toolCallsJson : std::string();
    const std::vector<std::string> images = payload ? payload->m_images : std::vector<std::string>();
    // A reply that was cut off for repeating itself must not start tools.
    if (repetitionStop) toolCalls.clear();

    // A chat reply is saved before the transcript shows the rest of it: the
    // end of a long reply takes seconds to lay out. Pictures are saved
    // first and the repetition notice follows the shown text, so those
    // turns save at their end.
    const bool saveFirst = !m_agentTurnActive && images.empty() && !repetitionStop;
    if (!saveFirst) FlushStreamBuffer();
    if (payload) RecordCompletionFigures(*payload, repetitionStop);
    if (saveFirst) {
        // Comes after the figures and before the slow final flush, so the save below already holds
        // the final text.
        StoreReply(final, toolCalls, payload.get());
        m_view.SaveConversation();
        FlushStreamBuffer();
    }

    bool discard = false;
    if (m_agentTurnActive) {
        // The block goes away when nothing was shown and the reply was only a tool call or empty.
        // A blank reply with structured calls is discarded; a blank one with a picture and no
        // calls keeps its block, and so does "Yes" that was still held back.
        discard = m_shownVisibleLength == 0 && (m_toolCallDetector.BlockFound() ||
                                                (IsBlank(final) && (!toolCalls.empty() || images.empty())));
        const std::string& held = m_toolCallDetector.HeldBack();
        // Held text that turned out not to open a tool call is ordinary text and is shown now.
        if (!m_toolCallDetector.BlockFound() && !ContainsToolCallOpener(held)) {
            // Visible bytes held for a character's end come first.
            const std::string& visible = m_toolCallDetector.Visible();
            std::string tail =
                visible.size() > m_shownVisibleLength ? visible.substr(m_shownVisibleLength) : "";
            // With 12 visible bytes of which 10 were shown, the tail is the last 2 followed by the
            // held text.
            tail += held;
            if (!tail.empty()) m_transcript.AppendStreamDelta(tail);
        }
        // Only now, since held and visible refer to strings inside the detector.
        m_toolCallDetector.Reset();
        m_shownVisibleLength = 0;
    }
    if (discard)
        m_transcript.DiscardStreamingBlock();
    else
        m_transcript.FinishStreamingBlock();

    // A picture often comes without text, so an empty reply is not worth a warning then.
    if (!saveFirst) StoreReply(final, toolCalls, payload.get(), images.empty());
    if (!images.empty()) SaveGeneratedImages(images);

    // The stop comes first, so a repeating reply is never handed to the loop.
    if (m_agentTurnActive && repetitionStop)
        StopAgentTurn(kAgentStopStreamError);
    else if (m_agentTurnActive && HandAgentReply(final, toolCalls))
        return;  // the loop carries the turn on
    EndTurn(saveFirst);
}

void ChatSession::StoreReply(const std::string& final, const std::string& toolCalls,
                             const AssistantCompletePayload* payload, bool warnWhenEmpty) {
    // A blank final text does not overwrite what streaming already put into the history.
    if (!IsBlank(final)) {
        m_history->SetLastAssistantContent(final);
    } else if (toolCalls.empty() && warnWhenEmpty && m_app->Logger()) {
        m_app->Logger()->warning("Assistant complete event arrived empty; keeping streamed content");
    }
    // The raw output items are kept only for a reply that calls tools.
    if (!toolCalls.empty() && payload && !payload->m_responsesOutputJson.empty())
        m_history->AppendAssistantResponsesOutput(payload->m_responsesOutputJson);
}

void ChatSession::OnChatError(wxCommandEvent& event) {
    if (Closing() || event.GetExtraLong() != m_requestId) return;
    const std::string error = WxToUtf8(event.GetString());
    // What arrived before the error is shown first and so stays above the error message.
    FlushStreamBuffer();
    if (m_skillDraft->Running()) {
        m_skillDraft->OnDraftFailed(error);
        return;
    }
    const std::string modelName = ModelDisplayName(m_turn.modelId);
    const ChatErrorMessage message =
        BuildChatErrorMessage(ChatErrorOf(event), error, m_turn.target.isLocal, m_app->Settings().apiBaseUrl,
                              m_turn.target.baseUrl, modelName);
    if (message.connectionFailure) m_view.ShowConnectionLost();
    // The reply's block closes first, so the error stands below what arrived;
    // a block that received nothing goes away with its placeholder.
    const bool nothingArrived = m_history->IsLastAssistantEmpty();
    if (nothingArrived)
        m_transcript.DiscardStreamingBlock();
    else
        m_transcript.FinishStreamingBlock();
    m_transcript.AppendSystemMessage(message.text);
    // The empty placeholder must not be saved as a reply.
    if (nothingArrived) m_history->RemoveLastAssistantMessage();
    if (m_agentTurnActive) StopAgentTurn(kAgentStopStreamError);
    m_requestClient->MarkIdle();
    SetBusyState(false);
    if (!m_history->GetMessages().empty()) m_view.SaveConversation();
    if (m_app->Logger()) m_app->Logger()->error("Chat error (" + modelName + "): " + error);
}

void ChatSession::SaveGeneratedImages(const std::vector<std::string>& images) {
    // Pictures are stored in the conversation's folder, which is derived from its file path;
    // without a path there is nowhere to put them.
    if (m_history->GetFilePath().empty()) {
        m_transcript.AppendSystemMessage("generated image dropped: conversation has no save path.");
        return;
    }
    GetOrCreateConversationFolder(m_history->GetFilePath(), m_history->EffectiveTitle());
    const std::string folder = JoinPath(GetConversationFolder(m_history->GetFilePath()), "artifacts");
    if (!platform::IsDirectory(folder)) MakeUserDirs(folder);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    // The stamp takes 15 characters and a terminator, well within the buffer. It is made once, so
    // the pictures of one reply share it.
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &local);

    std::vector<std::string> relative;
    int n = 0;
    for (const std::string& entry : images) {
        // Counts skipped entries too: of three entries with a remote second one, the files are
        // saved under numbers 1 and 3.
        ++n;
        std::string extension;
        std::string bytes;
        // Inside these switches continue moves on to the next picture, while break leaves the
        // switch and goes on with this one.
        switch (ReadGeneratedImage(entry, extension, bytes)) {
            case GeneratedImageEntry::Remote:
                m_transcript.AppendSystemMessage("generated image (remote URL): " + entry);
                continue;
            case GeneratedImageEntry::Skipped:
                continue;
            case GeneratedImageEntry::Undecodable:
                m_transcript.AppendSystemMessage("generated image could not be decoded; skipped.");
                continue;
            case GeneratedImageEntry::Decoded:
                break;
        }
        std::string name;
        switch (SaveGeneratedImage(folder, stamp, n, extension, bytes, name)) {
            case GeneratedImageSave::NoFreeName:
                m_transcript.AppendSystemMessage("generated image skipped: no free filename in " + folder);
                continue;
            case GeneratedImageSave::Failed:
                m_transcript.AppendSystemMessage("generated image could not be written: " + folder + "/" +
                                                 name);
                continue;
            case GeneratedImageSave::Saved:
                break;
        }
        // The history gets a path relative to the conversation's folder, not the absolute one used
        // for writing.
        relative.push_back("artifacts/" + name);
    }
    // With no file saved, the history gets no picture entry.
    if (relative.empty()) return;
    m_history->AppendAssistantImages(relative);
    std::string names;
    for (const std::string& r : relative) names += (names.empty() ? "" : ", ") + r;
    m_transcript.AppendSystemMessage("saved: " + names);
    if (m_app->Logger())
        m_app->Logger()->information("Generated image(s) saved: " + std::to_string(relative.size()) +
                                     " file(s) in " + folder);
}
