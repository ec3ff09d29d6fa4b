#pragma once

// The window's model choice, while the model picker is not built yet:
// which model the conversation wants, the target of its next
// request (a remote connection from endpoints.json, or the local server),
// activating a remote connection, and the header's model pill. GUI thread
// only.

#include <functional>
#include <memory>
#include <string>

#include "app/chat_target.h"

class AppState;
class ChatDisplay;
class ChatHistory;
class LocalServerManager;
class ModelService;
class PendingAttachments;
class StatusDot;
class wxMenu;
class wxStaticText;
class wxWindow;

class ModelSwitcher {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> saveConversation;
        std::function<void()> updateWindowTitle;
        std::function<void(ToolProtocol)> toolProtocolChanged;
        std::function<void(wxMenu&)> appendThinkingMenu;
    };

    ModelSwitcher(ModelService* service, AppState* app, LocalServerManager* server, ChatDisplay* display,
                  std::unique_ptr<ChatHistory>& history, PendingAttachments* attachments, StatusDot* statusDot,
                  wxStaticText* modelLabel, wxWindow* window);

    void SetCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }

    std::string ActiveModelId() const;
    void SetCurrentModelId(const std::string& id);
    bool HasPendingRemoteSelection() const;
    ChatTarget ResolveTargetForConversation() const;
    // Resolves and activates a "remote:" id; reports a failure in the transcript.
    bool SelectRemoteModel(const std::string& id);
    void EnsureModelOnStartup();
    void SyncFromService();
    void RefreshFromServiceState();
    void RefreshModelPill();
    void OnServerReady();
    std::string UnmatchedConnectionMessage() const;
    // The window takes the pending local model path out.
    std::string TakePendingLocalModelPath();

    std::string m_pendingModelId;
    std::string m_targetModelId;
    std::string m_pendingLocalModelPath;
    std::string m_savedSelection;
    bool m_unmatchedConnection = false;
    bool m_startupLoad = false;
    StatusDot* m_statusDot = nullptr;
    bool m_active = false;

private:
    bool ResolveRemote(const std::string& id, ChatTarget& target, std::string& error) const;

    ModelService* m_service;
    AppState* m_app;
    LocalServerManager* m_server;
    ChatDisplay* m_display;
    std::unique_ptr<ChatHistory>& m_history;
    PendingAttachments* m_attachments;
    wxStaticText* m_modelLabel;
    wxWindow* m_window;
    Callbacks m_callbacks;
};
