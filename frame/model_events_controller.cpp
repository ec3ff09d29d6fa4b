// The window's side of the one model service: its state events, the local
// server's ready and error events, the tool-protocol probe's answer, and the
// prompt prewarm of a new, empty chat.

#include "frame/model_events_controller.h"

#include <Poco/Logger.h>
#include <wx/window.h>

#include "agent/tool_protocol_probe.h"
#include "app/app_state.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/context_budget.h"
#include "frame/context_meter_controller.h"
#include "frame/header_controller.h"
#include "frame/model_events_texts.h"
#include "frame/model_switcher.h"
#include "frame/prompt_prewarm.h"
#include "frame/send_controller.h"
#include "frame/send_texts.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "tools/core/tool_registry.h"
#include "widgets/chat_display.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"

// Turns model service and server events into this window's tool protocol, tooltip, usage figures,
// queued prompt and prewarm. A local load runs from OnServerReady, which clears the protocol and
// starts the probe, to OnToolProtocolDetected, which stores the answer, releases a waiting prompt
// and schedules the prewarm. State events refresh the switcher and supply the protocol of remote
// models. Events can arrive late, so handlers drop stale ones by sequence, generation or model
// path. Install must run before anything else here, as it binds the events and gives the timer its
// owner.
ModelEventsController::ModelEventsController(Deps deps) : m_deps(std::move(deps)) {}

void ModelEventsController::Install() {
    wxWindow* window = m_deps.window;
    // An id of its own: a timer without one would match every timer event.
    m_prewarmTimer.SetOwner(window, wxWindow::NewControlId());
    window->Bind(
        wxEVT_TIMER,
        [this](wxTimerEvent&) {
            // The reason is read when the timer fires, so it is the one from the latest
            // SchedulePrewarm call.
            if (!Closing()) MaybePrewarmPromptPrefix(m_prewarmReason);
        },
        m_prewarmTimer.GetId());
    window->Bind(EVT_MODEL_SERVICE_STATE, [this](wxCommandEvent& event) { OnModelServiceState(event); });
    window->Bind(EVT_LOCAL_SERVER_READY, [this](wxCommandEvent& event) { OnServerReady(event); });
    window->Bind(EVT_LOCAL_SERVER_ERROR, [this](wxCommandEvent& event) { OnServerError(event); });
    window->Bind(EVT_TOOL_PROTOCOL_DETECTED, [this](wxThreadEvent& event) { OnToolProtocolDetected(event); });
}

bool ModelEventsController::Closing() const {
    return m_deps.closing && m_deps.closing();
}

void ModelEventsController::SetToolProtocol(ToolProtocol protocol) {
    m_toolProtocol = protocol;
    m_deps.header->UpdateModelTooltip(protocol);
}

void ModelEventsController::SchedulePrewarm(const std::string& reason) {
    m_prewarmReason = reason;
    // Starting a running timer restarts it, so a burst of calls ends in one attempt a second after
    // the last: calls at 0 and 600 ms give one at about 1600 ms.
    m_prewarmTimer.StartOnce(1000);
}

bool ModelEventsController::FollowsServiceModel() const {
    return m_deps.switcher && m_deps.switcher->InSync();
}

void ModelEventsController::RequestModelState() {
    if (m_deps.input->IsEnabled()) m_deps.input->SetFocus();
    if (m_deps.composerChanged) m_deps.composerChanged();
    // A window that wins the claim picks the startup model and stops here; otherwise it adopts the
    // service's selection, state and protocol.
    if (m_deps.models->ClaimStartupSelection()) {
        m_deps.switcher->EnsureModelOnStartup();
        return;
    }
    m_deps.switcher->SyncFromService();
    m_deps.switcher->RefreshFromServiceState();
    m_toolProtocol = static_cast<ToolProtocol>(m_deps.models->SelectedToolProtocol());
    m_deps.models->QueueCurrentStateTo(m_deps.window, m_deps.alive);
}

// The sequence travels as a signed long and is cast back to 32 bits before comparing; where long
// has 32 bits, 4294967295 arrives as -1 and still matches.
void ModelEventsController::OnModelServiceState(wxCommandEvent& event) {
    if (Closing()) return;
    // A state that has since been replaced.
    if (static_cast<uint32_t>(event.GetExtraLong()) != m_deps.models->StateSequence()) return;
    const int state = event.GetInt();
    m_deps.switcher->RefreshFromServiceState();
    const bool follows = FollowsServiceModel();
    // Only a remote model takes its protocol from the service here. For a local one the field is
    // cleared on loading, error or stop, or when this window does not follow the service's model;
    // in other states it is left alone, so the probe's answer survives.
    if (follows && m_deps.models->IsModelActive() && !m_deps.app->ActiveTarget().isLocal) {
        m_toolProtocol = static_cast<ToolProtocol>(m_deps.models->SelectedToolProtocol());
        m_deps.header->UpdateModelTooltip(m_toolProtocol);
    } else if (state == kModelServiceLoading || state == kModelServiceError ||
               state == kModelServiceStopped || !follows) {
        m_toolProtocol = kToolProtocolUnknown;
        m_deps.header->UpdateModelTooltip(kToolProtocolUnknown);
    }
    // A snapshot leaves the usage figures as they are; the other states go on to reset them.
    if (state == kModelServiceSnapshot) return;
    m_deps.contextMeter->ResetUsage();
    // The conversation stays the same, so its statistics come back from its
    // own file instead of being lost with the reset.
    m_deps.session->LoadRecentTurnStats();
    m_deps.updateContextMeter();
}

void ModelEventsController::OnServerReady(wxCommandEvent& event) {
    if (Closing()) return;
    LocalServerManager& server = m_deps.models->Server();
    const long generation = event.GetExtraLong();
    // Generation 0 is refused outright, and any other must equal the current one: with the server
    // at 4, a ready event carrying 3 is logged and dropped.
    if (generation == 0 || static_cast<uint32_t>(generation) != server.Generation()) {
        if (m_deps.app->Logger())
            m_deps.app->Logger()->warning(
                "Frame dropped stale server ready event: eventGeneration=" + std::to_string(generation) +
                " currentGeneration=" + std::to_string(server.Generation()));
        return;
    }
    // A local server can finish loading after a switch to a remote model; its readiness must not
    // reset that session's protocol or usage.
    if (!m_deps.app->ActiveTarget().isLocal) {
        if (m_deps.app->Logger())
            m_deps.app->Logger()->information(
                "Local server ready while a remote endpoint is active; keeping the remote session.");
        return;
    }
    // Another window's model finished loading.
    if (!FollowsServiceModel()) return;

    // The last model's answer says nothing about this one. Clearing it before the probe also lets
    // the queue code below tell a pending probe from the XML fallback.
    m_toolProtocol = kToolProtocolUnknown;
    m_deps.header->UpdateModelTooltip(kToolProtocolUnknown);
    m_deps.contextMeter->ResetUsage();
    m_deps.session->LoadRecentTurnStats();
    m_deps.updateContextMeter();
    m_deps.switcher->OnServerReady();
    m_deps.header->ClearProtocolBadge();

    const std::string baseUrl = "http://127.0.0.1:" + std::to_string(server.Port());
    // Without a loaded model no probe is started and the protocol stays unknown. When a probe
    // fails to start there is no answer to wait for, so XML is set at once.
    if (!server.LoadedModel().empty() &&
        !StartToolProtocolProbe(m_deps.window, m_deps.alive, baseUrl, server.LoadedModel(),
                                server.Projector(), event.GetInt() == 1, server.AuthorizationValue())) {
        m_toolProtocol = kToolProtocolXml;
        m_deps.header->UpdateModelTooltip(kToolProtocolXml);
        if (m_deps.app->Logger())
            m_deps.app->Logger()->warning("Tool protocol probe failed to start - falling back to xml");
    }

    if (!m_deps.send->SendQueued()) return;
    // The served model is the manager's path; the service's id stands in
    // when a ready state was recorded without one.
    const std::string served =
        !server.LoadedModel().empty() ? server.LoadedModel() : m_deps.models->SelectedModel();
    const std::string& queued = m_deps.send->QueuedModelId();
    // Both sides are normalised so that two spellings of one path can compare equal. An empty
    // queued id counts as another model, and the prompt is dropped with a message.
    if (!queued.empty() && NormalizePathKey(queued) == NormalizePathKey(served)) {
        // After the XML fallback the protocol is already known and the prompt can go now;
        // otherwise it is marked as waiting, which OnToolProtocolDetected looks for.
        if (m_toolProtocol != kToolProtocolUnknown) {
            m_deps.send->DispatchQueuedPrompt();
            return;
        }
        m_deps.send->AwaitProtocolForQueued();
        return;
    }
    m_deps.send->ClearQueuedPrompt();
    m_deps.display->AppendSystemMessage(kOtherModelLoadedForQueuedText);
}

void ModelEventsController::OnServerError(wxCommandEvent& event) {
    if (Closing()) return;
    const uint32_t current = m_deps.models->Server().Generation();
    const long generation = event.GetExtraLong();
    if (generation == 0 || static_cast<uint32_t>(generation) != current) {
        if (m_deps.app->Logger())
            m_deps.app->Logger()->warning(
                "Frame dropped stale server error event: eventGeneration=" + std::to_string(generation) +
                " currentGeneration=" + std::to_string(current));
        return;
    }
    // A failure of a model this window does not follow must not clear its protocol or its queued
    // prompt.
    if (!FollowsServiceModel()) return;
    const std::string message = event.GetString().utf8_string();
    m_toolProtocol = kToolProtocolUnknown;
    m_deps.header->UpdateModelTooltip(kToolProtocolUnknown);
    if (StatusDot* dot = m_deps.switcher->Dot()) {
        dot->m_active = false;
        dot->Refresh();
    }
    m_deps.display->AppendSystemMessage(ServerErrorText(message));
    if (m_deps.app->Logger()) m_deps.app->Logger()->error("Server error: " + message);
    if (!m_deps.send->SendQueued()) return;
    m_deps.send->ClearQueuedPrompt();
    m_deps.display->AppendSystemMessage(kQueuedSendModelFailedText);
}

void ModelEventsController::OnToolProtocolDetected(wxThreadEvent& event) {
    const ProtocolDetectionResult result = event.GetPayload<ProtocolDetectionResult>();
    // The probe's answer is cached here, on the GUI thread, so it cannot
    // overlap a settings save; it holds for that model even when stale here.
    RecordProtocolDetectionResult(result);
    if (Closing() || !m_deps.header) return;
    // A probe of a model that has since been replaced.
    if (result.modelPath != m_deps.models->Server().LoadedModel()) return;
    const char* protocolText = PrewarmProtocolText(result.protocol);
    if (m_deps.app->Logger())
        m_deps.app->Logger()->information(std::string("Tool protocol detected: ") + protocolText +
                                          (result.fromCache ? " (cache hit)" : "") + " - " + result.detail);
    m_toolProtocol = static_cast<ToolProtocol>(result.protocol);
    m_deps.header->UpdateModelTooltip(m_toolProtocol);
    // Each condition matters: the prompt must be queued, already marked as waiting, and meant for
    // the probed model. Otherwise an answer could release it before its server is ready or for
    // another model.
    if (m_deps.send->SendQueued() && m_deps.send->QueuedAwaitingProtocol() &&
        !m_deps.send->QueuedModelId().empty() &&
        NormalizePathKey(m_deps.send->QueuedModelId()) == NormalizePathKey(result.modelPath))
        m_deps.send->DispatchQueuedPrompt();
    SchedulePrewarm("model ready");
}

// Returns true only once the service has accepted the request. m_lastPrewarmOutcome holds the
// refusal text after a failure and the prefix key after a success, so it must be read together
// with the result.
bool ModelEventsController::MaybePrewarmPromptPrefix(const std::string& reason) {
    auto refuse = [&](const std::string& text) {
        m_lastPrewarmOutcome = text;
        if (m_deps.app->Logger())
            m_deps.app->Logger()->debug("prewarm: not started (" + reason + "): " + text);
        return false;
    };
    if (Closing()) return refuse(kPrewarmWindowClosingText);
    if (!m_deps.agentMode()) return refuse(kPrewarmAgentOffText);
    if (m_deps.windowBusy() || m_deps.send->SendQueued()) return refuse(kPrewarmBusyText);
    // This test also covers the later reads of the thinking level, which use the history without
    // checking it again.
    if (!m_deps.history || !m_deps.history->GetMessages().empty()) return refuse(kPrewarmNotEmptyText);
    if (!m_deps.models->IsModelActive() || !FollowsServiceModel()) return refuse(kPrewarmModelNotLoadedText);
    const ChatTarget target = m_deps.switcher->ResolveTargetForConversation();
    if (!target.isLocal) return refuse(kPrewarmRemoteText);
    if (target.imageOutput || target.noTools) return refuse(kPrewarmNoToolsText);
    if (m_toolProtocol == kToolProtocolUnknown) return refuse(kPrewarmProtocolUnknownText);

    // The request exactly as the chat's first real request would be built.
    const bool native = m_toolProtocol == kToolProtocolNative;
    const std::string tools = native ? ToolRegistry::Instance().BuildNativeToolsJson() : std::string();
    const std::string systemPrompt = m_deps.agentSystemPrompt();
    const std::string modelId = m_deps.switcher->ActiveModelId();
    const int contextLength = ContextBudgetTokens(false, m_deps.app->Settings().contextLength);
    // A throwaway history builds the request, so the real conversation stays empty. It copies the
    // target's dialect and the thinking level because a prefix built with other settings would not
    // match the first real request.
    ChatHistory scratch;
    scratch.SetRequestTarget(target.reasoningDialect, target.useResponses);
    scratch.SetThinkLevel(m_deps.history->GetThinkLevel());
    // Stands in for the user's first message; it is part of the body but not of the key.
    scratch.AppendUserMessage(".", std::string(), {});
    const std::string body =
        scratch.BuildChatRequestJson(modelId, true, systemPrompt, contextLength, tools, native, true, false);
    const std::string stablePrefix = StableSystemPrefix(systemPrompt, ModelService::kWorkingContextHeading);
    const std::string protocolText = PrewarmProtocolText(m_toolProtocol);
    // The key covers the model, protocol, thinking level, stable system text and tools. It takes
    // the stable prefix instead of the whole system prompt, so a change confined to the remainder
    // leaves the key as it was.
    const std::string key = HashPromptPrefixKey(
        modelId, protocolText, PrewarmThinkingText(static_cast<int>(m_deps.history->GetThinkLevel())),
        stablePrefix, tools);

    std::string declined;
    if (!m_deps.models->PrewarmPromptPrefix(m_deps.window, body, key, declined)) return refuse(declined);
    m_lastPrewarmOutcome = key;
    if (m_deps.app->Logger())
        m_deps.app->Logger()->information("prewarm: queued (" + reason + ", " + protocolText + ", " +
                                          std::to_string(stablePrefix.size()) +
                                          " stable system bytes) [key " + key + "]");
    return true;
}
