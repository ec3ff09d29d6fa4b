#include "frame/model_switcher.h"

#include <algorithm>

#include <Poco/Logger.h>
#include <wx/stattext.h>

#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "frame/model_ids.h"
#include "models/local_server_manager.h"
#include "models/model_service.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"
#include "widgets/chat_display.h"
#include "widgets/status_dot.h"

ModelSwitcher::ModelSwitcher(ModelService* service, AppState* app, LocalServerManager* server, ChatDisplay* display,
                             std::unique_ptr<ChatHistory>& history, PendingAttachments* attachments,
                             StatusDot* statusDot, wxStaticText* modelLabel, wxWindow* window)
    : m_statusDot(statusDot),
      m_service(service),
      m_app(app),
      m_server(server),
      m_display(display),
      m_history(history),
      m_attachments(attachments),
      m_modelLabel(modelLabel),
      m_window(window) {
    if (!m_statusDot && m_app && m_app->m_logger)
        m_app->m_logger->error("ModelSwitcher requires a non-null StatusDot");
}

std::string ModelSwitcher::ActiveModelId() const {
    if (!m_targetModelId.empty()) return m_targetModelId;
    return m_app ? m_app->m_model : std::string();
}

void ModelSwitcher::SetCurrentModelId(const std::string& id) {
    m_pendingModelId = id;
    m_targetModelId = id;
    m_unmatchedConnection = false;
    const bool serviceHasIt = m_service && m_service->m_modelActive && ModelIdsEqual(m_service->m_model, id);
    if (!IsRemoteModelId(id) && !serviceHasIt) m_pendingLocalModelPath = id;
}

bool ModelSwitcher::HasPendingRemoteSelection() const {
    if (m_unmatchedConnection) return true;
    return IsRemoteModelId(m_pendingModelId) && (!m_service || m_pendingModelId != m_service->m_model);
}

bool ModelSwitcher::ResolveRemote(const std::string& id, ChatTarget& target, std::string& error) const {
    std::string endpointId;
    std::string modelId;
    if (!ParseRemoteModelId(id, endpointId, modelId)) {
        error = "The model id \"" + id + "\" does not name a connection and a model.";
        return false;
    }
    EndpointStore* endpoints = m_app ? m_app->GetEndpointStore() : nullptr;
    SecretsStore* secrets = m_app ? m_app->GetSecretsStore() : nullptr;
    if (!endpoints || !secrets) {
        error = "The connection store is not available.";
        return false;
    }
    ChatTarget resolved;
    if (!endpoints->ResolveRequest(endpointId, modelId, *secrets, resolved, error)) return false;
    resolved.m_isLocal = false;
    target = std::move(resolved);
    return true;
}

ChatTarget ModelSwitcher::ResolveTargetForConversation() const {
    ChatTarget target;
    const std::string id = ActiveModelId();
    if (IsRemoteModelId(id)) {
        std::string error;
        if (!ResolveRemote(id, target, error)) target.m_error = error;
        return target;
    }
    if (m_app) target = m_app->m_activeTarget;
    target.m_isLocal = true;
    target.m_modelId = id;
    if (m_app && target.m_baseUrl.empty()) target.m_baseUrl = m_app->m_apiBaseUrl;
    if (id.empty())
        target.m_error = "No model is selected. Choose a model from the model menu, then send again.";
    return target;
}

bool ModelSwitcher::SelectRemoteModel(const std::string& id) {
    ChatTarget target;
    std::string error;
    if (!ResolveRemote(id, target, error)) {
        if (m_display) m_display->AppendSystemMessage("Could not activate " + ModelDisplayName(id) + ": " + error);
        if (m_app && m_app->m_logger) m_app->m_logger->warning("model: remote selection failed: " + error);
        return false;
    }
    if (m_service) {
        // Stops the local server and tells every window.
        m_service->ActivateRemoteTarget(id, target);
    } else if (m_app) {
        m_app->SetActiveEndpoint(target);
        m_app->SaveLastSelection(id);
    }
    // The window's fallback model is the selection id, not the bare model name.
    if (m_app) m_app->m_model = id;
    SetCurrentModelId(id);
    m_pendingLocalModelPath.clear();
    m_active = true;
    if (m_history && IsRemoteModelId(id)) m_history->m_modelSelection = id;
    if (m_callbacks.toolProtocolChanged) m_callbacks.toolProtocolChanged(target.m_toolProtocol);
    RefreshModelPill();
    if (m_app && m_app->m_logger) m_app->m_logger->information("model: remote model active: " + id);
    return true;
}

void ModelSwitcher::EnsureModelOnStartup() {
    m_startupLoad = true;
    std::string selection = LoadLastSelection();
    if (selection.empty() && m_app) selection = m_app->m_model;
    if (selection.empty()) {
        if (m_display)
            m_display->AppendSystemMessage(
                "No model is selected yet. Add a connection or a local model, then choose it from the model menu.");
        RefreshModelPill();
        return;
    }
    if (IsRemoteModelId(selection)) {
        SelectRemoteModel(selection);
        return;
    }
    // Local models start with the server manager, whose launch is not
    // built yet; until then the selection is only remembered.
    SetCurrentModelId(selection);
    RefreshModelPill();
}

void ModelSwitcher::SyncFromService() {
    if (!m_service) return;
    if (!m_service->m_model.empty()) {
        m_pendingModelId = m_service->m_model;
        m_targetModelId = m_service->m_model;
    }
    m_pendingLocalModelPath.clear();
}

void ModelSwitcher::RefreshFromServiceState() {
    m_active = m_service && m_service->m_modelActive &&
               (m_pendingModelId.empty() || ModelIdsEqual(m_pendingModelId, m_service->m_model));
    RefreshModelPill();
}

void ModelSwitcher::RefreshModelPill() {
    if (!m_modelLabel) return;
    std::string name = ModelDisplayName(ActiveModelId());
    if (name.empty()) name = "No model";
    const wxString text = wxString::FromUTF8(name);
    if (m_modelLabel->GetLabel() != text) {
        m_modelLabel->SetLabel(text);
        const wxSize extent = m_modelLabel->GetTextExtent(text);
        const wxSize best = m_modelLabel->GetBestSize();
        const wxSize size(std::clamp(extent.x + 2, 24, 360), std::max(extent.y + 2, best.y));
        m_modelLabel->SetMinSize(size);
        m_modelLabel->SetSize(size);
        m_modelLabel->SetToolTip(text);
        if (wxWindow* pill = m_modelLabel->GetParent()) {
            pill->SetToolTip(text);
            pill->Layout();
            if (pill->GetParent()) pill->GetParent()->Layout();
        }
    }
    if (m_statusDot) {
        m_statusDot->m_active = m_active;
        m_statusDot->Refresh();
    }
}

void ModelSwitcher::OnServerReady() {
    const std::string name = ModelDisplayName(ActiveModelId());
    if (m_display) m_display->AppendSystemMessage("Model ready: " + name);
    if (m_app && m_app->m_logger) m_app->m_logger->information("model: ready: " + name);
}

std::string ModelSwitcher::UnmatchedConnectionMessage() const {
    return "This conversation was saved with \"" + m_savedSelection +
           "\", which can't be matched to a single AI connection. Choose a model from the model menu before "
           "sending. No request was sent.";
}

std::string ModelSwitcher::TakePendingLocalModelPath() {
    std::string path = std::move(m_pendingLocalModelPath);
    m_pendingLocalModelPath.clear();
    return path;
}
