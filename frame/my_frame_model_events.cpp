// The window's side of the one model service: its state events, the local
// server's ready and error events, the tool-protocol probe's answer, and the
// prompt prewarm of a new, empty chat.

#include <Poco/Logger.h>
#include <wx/stattext.h>

#include "agent/tool_protocol_probe.h"
#include "app/app_state.h"
#include "app/events.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/model_switcher.h"
#include "frame/context_meter_controller.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "frame/prompt_prewarm.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "tools/core/tool_registry.h"
#include "widgets/chat_display.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"

// Keeps the window in step with the model service it shares with other windows. Late events are
// dropped by comparing their sequence, generation or model path with the current one. For a local
// model, OnServerReady starts a probe, and OnToolProtocolDetected stores its answer in
// m_toolProtocol, sends a prompt that waited for it and starts the prewarm timer.
// MaybePrewarmPromptPrefix builds the request of a new chat ahead of its first message. While
// m_toolProtocol is unknown, OnServerReady holds a queued prompt back and prewarming is refused.
bool MyFrame::FollowsServiceModel() const {
    return m_modelSwitcher && m_modelSwitcher->InSync();
}

void MyFrame::RequestModelState() {
    if (m_input->IsEnabled()) m_input->SetFocus();
    // The handler is called directly with a made-up text event, so whatever depends on the input's
    // content is brought up to date without any typing.
    wxCommandEvent changed(wxEVT_TEXT, m_input->GetId());
    OnInputTextChanged(changed);
    // A successful claim makes this window choose the startup model, and there is no state to copy
    // yet. Otherwise the window takes over what the service already has.
    if (m_modelService->ClaimStartupSelection()) {
        m_modelSwitcher->EnsureModelOnStartup();
        return;
    }
    m_modelSwitcher->SyncFromService();
    m_modelSwitcher->RefreshFromServiceState();
    m_toolProtocol = static_cast<ToolProtocol>(m_modelService->m_toolProtocol);
    m_modelService->QueueCurrentStateTo(this, m_alive);
}

void MyFrame::OnModelServiceState(wxCommandEvent& event) {
    if (m_closing) return;
    // A state that has since been replaced.
    if (static_cast<uint32_t>(event.GetExtraLong()) != m_modelService->m_stateSequence) return;
    const int state = event.GetInt();
    m_modelSwitcher->RefreshFromServiceState();
    const bool follows = FollowsServiceModel();
    // A remote model's protocol is copied from the service. A local model that is followed and
    // neither loading, failed nor stopped matches no branch, so the protocol found by its probe
    // stays. Every other case falls back to unknown.
    if (follows && m_modelService->m_modelActive && !m_app->ActiveTarget().isLocal) {
        m_toolProtocol = static_cast<ToolProtocol>(m_modelService->m_toolProtocol);
        if (m_protocolBadge) UpdateModelTooltip(m_toolProtocol);
    } else if (state == kModelServiceLoading || state == kModelServiceError ||
               state == kModelServiceStopped || !follows) {
        m_toolProtocol = kToolProtocolUnknown;
        if (m_protocolBadge) UpdateModelTooltip(kToolProtocolUnknown);
    }
    // A snapshot only brings the window up to date; the model has not changed, so the usage
    // figures are kept.
    if (state == kModelServiceSnapshot) return;
    m_contextMeter->ResetUsage();
    // The conversation stays the same, so its statistics come back from its
    // own file instead of being lost with the reset.
    m_session->LoadRecentTurnStats();
    UpdateContextMeter();
}

// The event carries the server generation it was sent for. With the server at 5, an event of
// generation 4 is dropped; 0 is refused even if it matches. Only then is it asked whether the
// active target is local and whether this window follows the loaded model.
void MyFrame::OnServerReady(wxCommandEvent& event) {
    if (m_closing) return;
    LocalServerManager& server = *m_modelService->m_server;
    const long generation = event.GetExtraLong();
    if (generation == 0 || static_cast<uint32_t>(generation) != server.Generation()) {
        if (m_app->Logger())
            m_app->Logger()->warning(
                "Frame dropped stale server ready event: eventGeneration=" + std::to_string(generation) +
                " currentGeneration=" + std::to_string(server.Generation()));
        return;
    }
    if (!m_app->ActiveTarget().isLocal) {
        if (m_app->Logger())
            m_app->Logger()->information(
                "Local server ready while a remote endpoint is active; keeping the remote session.");
        return;
    }
    // Another window's model finished loading.
    if (!FollowsServiceModel()) return;

    // The protocol of the previous model must not be used for the new one, so it is unknown until
    // the probe answers.
    m_toolProtocol = kToolProtocolUnknown;
    if (m_protocolBadge) UpdateModelTooltip(kToolProtocolUnknown);
    m_contextMeter->ResetUsage();
    m_session->LoadRecentTurnStats();
    UpdateContextMeter();
    m_modelSwitcher->OnServerReady();
    if (m_protocolBadge) {
        m_protocolBadge->Hide();
        m_protocolBadge->SetLabel(wxString());
        if (wxWindow* parent = m_protocolBadge->GetParent()) parent->Layout();
    }

    const std::string baseUrl = "http://127.0.0.1:" + std::to_string(server.Port());
    // The probe is skipped when no loaded model is named, and the protocol then stays unknown. If
    // the probe cannot be started, no answer will come, so XML is set at once; a queued prompt can
    // then be sent below without waiting.
    if (!server.LoadedModel().empty() &&
        !StartToolProtocolProbe(this, m_alive, baseUrl, server.LoadedModel(), server.Projector(),
                                event.GetInt() == 1, server.AuthorizationValue())) {
        m_toolProtocol = kToolProtocolXml;
        if (m_protocolBadge) UpdateModelTooltip(kToolProtocolXml);
        if (m_app->Logger())
            m_app->Logger()->warning("Tool protocol probe failed to start - falling back to xml");
    }

    if (!m_queuedSend) return;
    // The served model is the manager's path; the service's id stands in
    // when a ready state was recorded without one.
    const std::string served = !server.LoadedModel().empty() ? server.LoadedModel() : m_modelService->m_model;
    // Both sides are normalized, so two spellings of the same path that give the same key count as
    // one model.
    if (!m_queuedModelId.empty() && NormalizePathKey(m_queuedModelId) == NormalizePathKey(served)) {
        if (m_toolProtocol != kToolProtocolUnknown) {
            DispatchQueuedPrompt();
            return;
        }
        // The model is right but its protocol is still open. The flag lets OnToolProtocolDetected
        // send the prompt, and the one-shot timer limits the wait to 15 seconds.
        m_queuedReadyAwaitingProtocol = true;
        m_protocolWaitTimer.StartOnce(15000);
        return;
    }
    // The user chose another model for this message, so the queue is emptied instead of sending it
    // to the one that loaded.
    ClearQueuedPrompt();
    m_display->AppendSystemMessage(
        "A different model finished loading than the one your message was queued for. Your message is still "
        "in "
        "the input box " GLYPH_EM_DASH " press Send to use this model.");
}

void MyFrame::OnServerError(wxCommandEvent& event) {
    if (m_closing) return;
    const uint32_t current = m_modelService->m_server->Generation();
    const long generation = event.GetExtraLong();
    if (generation == 0 || static_cast<uint32_t>(generation) != current) {
        if (m_app->Logger())
            m_app->Logger()->warning(
                "Frame dropped stale server error event: eventGeneration=" + std::to_string(generation) +
                " currentGeneration=" + std::to_string(current));
        return;
    }
    // A failed load that belongs to another window's model is not reported here.
    if (!FollowsServiceModel()) return;
    const std::string message = event.GetString().utf8_string();
    m_toolProtocol = kToolProtocolUnknown;
    if (m_protocolBadge) UpdateModelTooltip(kToolProtocolUnknown);
    if (StatusDot* dot = m_modelSwitcher->Dot()) {
        dot->m_active = false;
        dot->Refresh();
    }
    m_display->AppendSystemMessage("Server error: " + message);
    if (m_app->Logger()) m_app->Logger()->error("Server error: " + message);
    // Without a queued prompt the error line above is enough; otherwise the queue is cleared, so
    // that a later ready event does not send the old prompt.
    if (!m_queuedSend) return;
    ClearQueuedPrompt();
    m_display->AppendSystemMessage(
        "Your queued message was not sent because the model failed to load. It is still in the input box.");
}

void MyFrame::OnToolProtocolDetected(wxThreadEvent& event) {
    const ProtocolDetectionResult result = event.GetPayload<ProtocolDetectionResult>();
    // The probe's answer is cached here, on the GUI thread, so it cannot
    // overlap a settings save; it holds for that model even when stale here.
    RecordProtocolDetectionResult(result);
    if (m_closing || !m_protocolBadge) return;
    // A probe of a model that has since been replaced.
    if (result.modelPath != m_modelService->m_server->LoadedModel()) return;
    const char* protocolText = PrewarmProtocolText(result.protocol);
    if (m_app->Logger())
        m_app->Logger()->information(std::string("Tool protocol detected: ") + protocolText +
                                     (result.fromCache ? " (cache hit)" : "") + " - " + result.detail);
    // The protocol is stored before the queued prompt is dispatched, because the request depends
    // on it.
    m_toolProtocol = static_cast<ToolProtocol>(result.protocol);
    UpdateModelTooltip(m_toolProtocol);
    // The prompt goes out only if it was waiting for a protocol and the probed model is the one it
    // was queued for.
    if (m_queuedSend && m_queuedReadyAwaitingProtocol && !m_queuedModelId.empty() &&
        NormalizePathKey(m_queuedModelId) == NormalizePathKey(result.modelPath))
        DispatchQueuedPrompt();
    // The reason is stored for the timer, which carries no text of its own. A prompt still queued
    // or running when prewarming is tried makes MaybePrewarmPromptPrefix refuse.
    m_prewarmReason = "model ready";
    m_prewarmTimer.StartOnce(1000);
}

// True means that the prewarm was queued, not that it has finished. m_lastPrewarmOutcome holds the
// refusal text after a refusal and the prefix key after a success.
bool MyFrame::MaybePrewarmPromptPrefix(const std::string& reason) {
    auto refuse = [&](const std::string& text) {
        m_lastPrewarmOutcome = text;
        if (m_app->Logger()) m_app->Logger()->debug("prewarm: not started (" + reason + "): " + text);
        return false;
    };
    if (m_closing) return refuse("window closing");
    if (!m_agentMode) return refuse("Agent mode is off");
    if (IsBusy() || m_queuedSend) return refuse("this window is busy");
    // A null history is refused here too, so the code below can use m_history without a check.
    if (!m_history || !m_history->GetMessages().empty())
        return refuse("only a new, empty chat is primed (this chat's own KV is saved/restored instead)");
    if (!m_modelService->m_modelActive || !FollowsServiceModel()) return refuse("the model isn't loaded yet");
    const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
    if (!target.isLocal) return refuse("remote models cache prompts on the provider side");
    if (target.imageOutput || target.noTools) return refuse("this model runs without agent tools");
    if (m_toolProtocol == kToolProtocolUnknown) return refuse("tool protocol not detected yet");

    // The request exactly as the chat's first real request would be built.
    const bool native = m_toolProtocol == kToolProtocolNative;
    // The native protocol sends the tools as JSON; for any other the string stays empty, in the
    // request and in the key alike.
    const std::string tools = native ? ToolRegistry::Instance().BuildNativeToolsJson() : std::string();
    const std::string systemPrompt = BuildAgentSystemPrompt();
    const std::string modelId = m_modelSwitcher->ActiveModelId();
    // Settings below 1 count as unset: 0 gives 8192, while 4096 stays 4096.
    const int contextLength = m_app->Settings().contextLength < 1 ? 8192 : m_app->Settings().contextLength;
    // The request is built in a throwaway history, so the real chat stays empty. It takes over the
    // target's dialect and the chat's think level, since a request built with others might not
    // share its beginning with the real one.
    ChatHistory scratch;
    scratch.SetRequestTarget(target.reasoningDialect, target.useResponses);
    scratch.SetThinkLevel(m_history->GetThinkLevel());
    scratch.AppendUserMessage(".", std::string(), {});
    const std::string body =
        scratch.BuildChatRequestJson(modelId, true, systemPrompt, contextLength, tools, native, true, false);
    const std::string stablePrefix = StableSystemPrefix(systemPrompt, ModelService::kWorkingContextHeading);
    const std::string protocolText = PrewarmProtocolText(m_toolProtocol);
    // The key covers the model, the protocol, the think level, the stable part of the system
    // prompt and the tools. The placeholder message is left out, as it is not part of what the
    // real request will share.
    const std::string key = HashPromptPrefixKey(
        modelId, protocolText, PrewarmThinkingText(static_cast<int>(m_history->GetThinkLevel())),
        stablePrefix, tools);

    std::string declined;
    // The service may still decline; its reason comes back through declined and is recorded like
    // the refusals above.
    if (!m_modelService->PrewarmPromptPrefix(this, body, key, declined)) return refuse(declined);
    m_lastPrewarmOutcome = key;
    if (m_app->Logger())
        m_app->Logger()->information("prewarm: queued (" + reason + ", " + protocolText + ", " +
                                     std::to_string(stablePrefix.size()) + " stable system bytes) [key " +
                                     key + "]");
    return true;
}
