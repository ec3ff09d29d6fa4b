#include "frame/model_switcher.h"

#include <algorithm>

#include <Poco/Logger.h>
#include <wx/debug.h>
#include <wx/window.h>

#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "models/local_server_manager.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"
#include "widgets/chat_display.h"
#include "widgets/status_dot.h"

ModelSwitcher::ModelSwitcher(ModelService* modelService, AppState* appState,
                             LocalServerManager* serverManager, ChatDisplay* chatDisplay,
                             std::unique_ptr<ChatHistory>* chatHistory, StatusDot* statusDot,
                             wxWindow* modelLabel, wxWindow* parent)
    : m_modelService(modelService),
      m_appState(appState),
      m_serverManager(serverManager),
      m_chatDisplay(chatDisplay),
      m_chatHistory(chatHistory),
      m_statusDot(statusDot),
      m_modelLabel(modelLabel),
      m_parent(parent) {
    wxASSERT_MSG(m_chatDisplay, "ModelSwitcher requires a non-null ChatDisplay");
    wxASSERT_MSG(m_chatHistory && *m_chatHistory, "ModelSwitcher requires a non-null ChatHistory");
    wxASSERT_MSG(m_statusDot, "ModelSwitcher requires a non-null StatusDot");
    wxASSERT_MSG(m_modelLabel, "ModelSwitcher requires a non-null model label");
}

bool ModelSwitcher::InSync() const {
    if (m_unmatchedConversationModel) return false;
    return m_currentModelId.empty() ||
           (m_modelService && ModelIdsEqual(m_currentModelId, m_modelService->m_model));
}

ChatTarget ModelSwitcher::ResolveTargetForConversation() const {
    if (m_unmatchedConversationModel) {
        ChatTarget target;
        target.m_isLocal = false;
        target.m_modelId = m_requestModelId;
        target.m_error = UnmatchedConnectionMessage();
        return target;
    }
    if (IsRemoteModelId(m_currentModelId)) {
        std::string reason = "Invalid remote model selection.";
        std::string endpointId;
        std::string modelId;
        if (ParseRemoteModelId(m_currentModelId, endpointId, modelId)) {
            EndpointStore* endpoints = m_appState ? m_appState->GetEndpointStore() : nullptr;
            SecretsStore* secrets = m_appState ? m_appState->GetSecretsStore() : nullptr;
            reason = "Connection storage is unavailable.";
            ChatTarget resolved;
            if (endpoints && secrets &&
                endpoints->ResolveRequest(endpointId, modelId, *secrets, resolved, reason))
                return resolved;
        }
        ChatTarget target;
        target.m_isLocal = false;
        target.m_modelId = modelId;
        target.m_error =
            "Selected AI connection is unavailable. " + reason +
            " Restore that connection or explicitly select another provider/model. No request was sent.";
        if (m_appState && m_appState->m_logger)
            m_appState->m_logger->warning("ResolveTargetForConversation: " + target.m_error);
        return target;
    }
    // A pending local model does not change this: the window loads it first.
    return m_appState ? m_appState->m_activeTarget : ChatTarget();
}

std::string ModelSwitcher::UnmatchedConnectionMessage() const {
    return "This conversation was saved with \"" + m_requestModelId +
           "\", which can't be matched to a single AI connection. Choose a model from the model menu before "
           "sending. No request was sent.";
}

std::string ModelSwitcher::ActiveModelId() const {
    if (!m_requestModelId.empty()) return m_requestModelId;
    return m_appState ? m_appState->m_model : std::string();
}

std::string ModelSwitcher::ModelIdForConversation() const {
    if (m_unmatchedConversationModel) return std::string();
    const std::string selection = !m_currentModelId.empty()
                                      ? m_currentModelId
                                      : (m_modelService ? m_modelService->m_model : std::string());
    std::string endpointId;
    std::string modelId;
    // A local model is stored through the conversation's model list instead.
    if (!ParseRemoteModelId(selection, endpointId, modelId)) return std::string();
    return modelId == ActiveModelId() ? selection : std::string();
}

void ModelSwitcher::SetCurrentModelId(const std::string& id) {
    m_unmatchedConversationModel = false;
    m_currentModelId = id;
    m_requestModelId = id;
    const bool served =
        m_modelService && m_modelService->m_modelActive && ModelIdsEqual(id, m_modelService->m_model);
    if (served)
        m_pendingModelId.clear();
    else
        m_pendingModelId = id;
}

bool ModelSwitcher::RestoreConversationModel(const std::string& modelName, const std::string& selection) {
    if (modelName.empty()) return false;
    if (LocalFileExists(modelName)) {
        SetCurrentModelId(modelName);
        return true;
    }
    auto select = [this, &modelName](const std::string& remoteId) {
        m_unmatchedConversationModel = false;
        m_currentModelId = remoteId;
        m_requestModelId = modelName;
        m_pendingModelId.clear();
    };
    std::string endpointId;
    std::string modelId;
    // The connection is not looked up here: a deleted one shows at resolution.
    if (ParseRemoteModelId(selection, endpointId, modelId) && modelId == modelName) {
        select(selection);
        return true;
    }
    EndpointStore* endpoints = m_appState ? m_appState->GetEndpointStore() : nullptr;
    if (!endpoints) return false;
    std::string match;
    int matches = 0;
    for (const EndpointStore::Endpoint& endpoint : endpoints->m_endpoints)
        for (const EndpointStore::ModelEntry& model : endpoint.models)
            if (model.id == modelName && ++matches == 1) match = MakeRemoteModelId(endpoint.id, model.id);
    if (matches != 1) return false;
    select(match);
    return true;
}

void ModelSwitcher::WaitForExplicitSelection(const std::string& savedModelName) {
    m_currentModelId.clear();
    m_requestModelId = savedModelName;
    m_pendingModelId.clear();
    m_unmatchedConversationModel = true;
}

void ModelSwitcher::SyncFromService() {
    m_unmatchedConversationModel = false;
    m_currentModelId = m_modelService ? m_modelService->m_model : std::string();
    m_requestModelId.clear();
    if (m_appState)
        m_requestModelId = !m_appState->m_activeTarget.m_modelId.empty()
                               ? m_appState->m_activeTarget.m_modelId
                               : m_appState->m_model;
    m_pendingModelId.clear();
}

bool ModelSwitcher::HasPendingRemoteSelection() const {
    if (m_unmatchedConversationModel) return true;
    return IsRemoteModelId(m_currentModelId) &&
           !(m_modelService && ModelIdsEqual(m_currentModelId, m_modelService->m_model));
}

void ModelSwitcher::RefreshFromServiceState() {
    // An unmatched chat has no selection on purpose: it waits for the user's
    // choice instead of taking whatever the service serves now.
    if (m_currentModelId.empty() && !m_unmatchedConversationModel) SyncFromService();
    const bool ready = m_modelService && m_modelService->m_modelActive;
    if (InSync()) {
        if (ready) m_pendingModelId.clear();
        SetDot(ready);
    } else {
        m_pendingModelId = !IsRemoteModelId(m_currentModelId) && LocalFileExists(m_currentModelId)
                               ? m_currentModelId
                               : std::string();
        SetDot(false);
    }
    RefreshModelPill();
    if (m_callbacks.modelChanged) m_callbacks.modelChanged();
}

void ModelSwitcher::SetDot(bool ready) {
    if (!m_statusDot) return;
    m_statusDot->m_active = ready;
    m_statusDot->Refresh();
}

bool ModelSwitcher::SelectRemoteModel(const std::string& id) {
    std::string endpointId;
    std::string modelId;
    std::string error;
    ChatTarget target;
    EndpointStore* endpoints = m_appState ? m_appState->GetEndpointStore() : nullptr;
    SecretsStore* secrets = m_appState ? m_appState->GetSecretsStore() : nullptr;
    if (!ParseRemoteModelId(id, endpointId, modelId))
        error = "Invalid remote model selection.";
    else if (!endpoints || !secrets)
        error = "Remote endpoints are unavailable.";
    else
        endpoints->ResolveRequest(endpointId, modelId, *secrets, target, error);
    if (!error.empty()) {
        if (m_chatDisplay)
            m_chatDisplay->AppendSystemMessage("Could not activate " + ModelDisplayName(id) + ": " + error);
        if (m_appState && m_appState->m_logger)
            m_appState->m_logger->warning("model: remote selection failed: " + error);
        return false;
    }
    m_unmatchedConversationModel = false;
    m_currentModelId = id;
    m_requestModelId = modelId;
    m_pendingModelId.clear();
    if (m_modelService) {
        // Stops the local server and tells every window.
        m_modelService->ActivateRemoteTarget(id, target);
    } else if (m_appState) {
        m_appState->SetActiveEndpoint(target);
        m_appState->SaveLastSelection(id);
    }
    SetDot(true);
    RefreshModelPill();
    if (m_callbacks.modelChanged) m_callbacks.modelChanged();
    if (m_callbacks.toolProtocolChanged) m_callbacks.toolProtocolChanged(target.m_toolProtocol);
    if (m_appState && m_appState->m_logger)
        m_appState->m_logger->information("Activated remote model: " + modelId + " via " + endpointId);
    return true;
}

void ModelSwitcher::EnsureModelOnStartup() {
    std::string selection = LoadLastSelection();
    if (selection.empty() && m_appState) selection = m_appState->m_model;
    if (selection.empty()) {
        if (m_chatDisplay)
            m_chatDisplay->AppendSystemMessage(
                "No model is selected yet. Add a connection or a local model, then choose it from the model "
                "menu.");
        RefreshModelPill();
        return;
    }
    if (IsRemoteModelId(selection)) {
        SelectRemoteModel(selection);
        return;
    }
    SetCurrentModelId(selection);
    RefreshModelPill();
    // A saved model that is gone stays only remembered: the send path says so.
    if (!m_modelService || !LocalFileExists(selection)) return;
    if (m_chatDisplay) m_chatDisplay->AppendSystemMessage("Loading " + ModelDisplayName(selection) + "...");
    SetDot(false);
    m_modelService->RequestLocalModel(selection, ModelService::LaunchOptionsFromSettings(m_appState));
}

void ModelSwitcher::RefreshModelPill() {
    if (!m_modelLabel) return;
    const std::string base = ActiveModelId();
    std::string name = IsRemoteModelId(base) ? ModelDisplayName(base) : ShortModelName(LocalModelLabel(base));
    if (name.empty()) name = "No model";
    const wxString text = wxString::FromUTF8(name);
    if (m_modelLabel->GetLabel() == text) return;
    m_modelLabel->SetLabel(text);
    const wxSize extent = m_modelLabel->GetTextExtent(text);
    const wxSize best = m_modelLabel->GetBestSize();
    const wxSize size(std::clamp(extent.x + 2, 24, 360), std::max(extent.y + 2, best.y));
    m_modelLabel->SetMinSize(size);
    m_modelLabel->SetSize(size);
    m_modelLabel->InvalidateBestSize();
    m_modelLabel->SetToolTip(text);
    if (wxWindow* pill = m_modelLabel->GetParent()) {
        pill->SetToolTip(text);
        pill->Layout();
        if (pill->GetParent()) pill->GetParent()->Layout();
    }
}

void ModelSwitcher::OnServerReady() {
    if (!InSync()) {
        SetDot(false);
        return;
    }
    SetDot(true);
    if (m_serverManager && !m_pendingModelId.empty() &&
        ModelIdsEqual(m_pendingModelId, m_serverManager->m_model))
        m_pendingModelId.clear();
    const std::string name = ModelDisplayName(ActiveModelId());
    if (m_chatDisplay) m_chatDisplay->AppendSystemMessage("Model ready: " + name);
    if (m_appState && m_appState->m_logger) m_appState->m_logger->information("model: ready: " + name);
}
