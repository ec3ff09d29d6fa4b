#pragma once

// The window's model choice. All windows share one model service, so a
// window's selection (a model file path or a "remote:" id) can differ from
// what the service serves; the switcher keeps the two in step, says where the
// next request goes and which model name it carries, and stores and restores
// the selection with a conversation. GUI thread only.

#include <functional>
#include <memory>
#include <string>

#include "app/chat_target.h"

class AppState;
class ChatDisplay;
class ChatHistory;
class LocalServerManager;
class ModelService;
class StatusDot;
class wxMenu;
class wxWindow;

class ModelSwitcher {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> saveConversation;
        std::function<void()> modelChanged;
        std::function<void(ToolProtocol)> toolProtocolChanged;
        std::function<void(wxMenu*)> extendPickerMenu;
    };

    ModelSwitcher(ModelService* modelService, AppState* appState, LocalServerManager* serverManager,
                  ChatDisplay* chatDisplay, std::unique_ptr<ChatHistory>* chatHistory, StatusDot* statusDot,
                  wxWindow* modelLabel, wxWindow* parent);

    void SetCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }

    // Where the next request goes; a target with an error is not sent.
    ChatTarget ResolveTargetForConversation() const;
    std::string UnmatchedConnectionMessage() const;
    // The model name requests carry: a file path, or a connection's bare model id.
    std::string ActiveModelId() const;
    // The selection a conversation stores ("remote:" ids only).
    std::string ModelIdForConversation() const;
    void SetCurrentModelId(const std::string& id);
    // The model a conversation was saved with; false when it names no
    // existing file and no single connection.
    bool RestoreConversationModel(const std::string& modelName, const std::string& selection);
    // Requests are refused until the user picks a model for this chat.
    void WaitForExplicitSelection(const std::string& savedModelName);
    void SyncFromService();
    bool HasPendingRemoteSelection() const;
    void RefreshFromServiceState();
    // The service serves this window's selection (or the window has none).
    bool InSync() const;

    // Resolves and activates a "remote:" id; reports a failure in the transcript.
    bool SelectRemoteModel(const std::string& id);
    void EnsureModelOnStartup();
    void RefreshModelPill();
    void OnServerReady();

    // A local model the service does not hold ready yet; the window loads it
    // before its next request.
    std::string m_pendingModelId;
    ModelService* m_modelService;
    AppState* m_appState;
    LocalServerManager* m_serverManager;
    ChatDisplay* m_chatDisplay;
    // The window replaces its history when a conversation is opened.
    std::unique_ptr<ChatHistory>* m_chatHistory;
    StatusDot* m_statusDot;
    wxWindow* m_modelLabel;
    wxWindow* m_parent;
    Callbacks m_callbacks;
    // The selection: a model file path, a "remote:" id, or empty.
    std::string m_currentModelId;
    // The model name requests carry; the saved name while unmatched.
    std::string m_requestModelId;
    bool m_unmatchedConversationModel = false;
    bool m_firstRunLoadPending = false;

private:
    void SetDot(bool ready);
};
