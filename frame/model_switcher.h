#pragma once

// The window's model choice. All windows share one model service, so a
// window's selection (a model file path or a "remote:" id) can differ from
// what the service serves; the switcher keeps the two in step, says where the
// next request goes and which model name it carries, and stores and restores
// the selection with a conversation. GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversation/current_history.h"
#include "app/chat_target.h"
#include "frame/model_picker_menu.h"
#include "models/local_server_manager.h"

class AppState;
class ChatDisplay;
class ChatHistory;
class LocalServerManager;
class ModelService;
class ModelSwitcherUi;
class StatusDot;
class UiServices;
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
                  ChatDisplay* chatDisplay, CurrentHistory chatHistory, StatusDot* statusDot,
                  wxWindow* modelLabel, wxWindow* parent);

    void SetCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }
    // Message boxes go through the window's UiServices (without them every
    // question counts as answered No); the popup menu and the model dialogs
    // through `ui`, the product's unless a test gives its own.
    void SetUiServices(UiServices* services) { m_uiServices = services; }
    void SetSwitcherUi(ModelSwitcherUi& ui) { m_switcherUi = &ui; }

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
    // The first window's start: the last remote selection, else the Model
    // setting or the first model file, else the first-run downloader.
    void EnsureModelOnStartup();
    // The downloaded model's path, empty when the downloader was dismissed.
    std::string RunFirstRunDownloader();
    // The pill's text, size and tooltips.
    void RefreshModelPill();
    // The local server is ready (the window has dropped stale launches).
    void OnServerReady();
    // Header clicks; `window` is the main window. The pill opens the picker
    // when there are model files or connection models, else the downloader.
    void OnModelPillClicked(wxWindow* window);
    void ShowModelPickerMenu(wxWindow* window, const std::vector<std::string>& files);
    void OnModelSettingsClicked(wxWindow* window);
    // A model file path loads it (unless the server already has it); a
    // "remote:" id activates that connection's model.
    void SwitchToModel(const std::string& id);
    // The launch options from the settings, on the manager's launch port.
    LocalServerLaunchOptions LaunchOptions() const;

    // The selection: a model file path, a "remote:" id, or empty.
    const std::string& CurrentModelId() const { return m_currentModelId; }
    // A conversation's saved model that matches no file or connection.
    bool IsConversationModelUnmatched() const { return m_unmatchedConversationModel; }
    // A local model the service does not hold ready yet; the window loads it
    // before its next request.
    const std::string& PendingModelId() const { return m_pendingModelId; }
    // Hands the pending model over to the caller, who loads it.
    std::string TakePendingModel();
    void ClearPendingModel() { m_pendingModelId.clear(); }
    // The models folder changed: no selection, nothing pending or unmatched.
    void ForgetSelection();
    StatusDot* Dot() const { return m_statusDot; }
    wxWindow* ModelLabel() const { return m_modelLabel; }

private:
    std::string m_pendingModelId;
    ModelService* m_modelService;
    AppState* m_appState;
    LocalServerManager* m_serverManager;
    ChatDisplay* m_chatDisplay;
    // The window replaces its history when a conversation is opened.
    CurrentHistory m_chatHistory;
    StatusDot* m_statusDot;
    wxWindow* m_modelLabel;
    wxWindow* m_parent;
    Callbacks m_callbacks;
    std::string m_currentModelId;
    // The model name requests carry; the saved name while unmatched.
    std::string m_requestModelId;
    bool m_unmatchedConversationModel = false;
    bool m_firstRunLoadPending = false;
    std::string m_lastNotice;
    long m_lastNoticeEnd = -1;

    void SetDot(bool ready);
    // Keeps a remote selection whose connection exists as this window's
    // choice, not yet active; false when the connection is gone.
    bool KeepRemoteSelectionPending(const std::string& id);
    void Show(const std::string& text);
    // Shown unless it is the transcript's last line already.
    void ShowUnlessRepeated(const std::string& text);
    std::vector<ModelPickerEntry> PickerEntries(const std::vector<std::string>& files) const;
    // Placed above an open streaming block.
    void Insert(const std::string& text);
    void Log(const std::string& line) const;
    bool ChatIsEmpty() const;
    // False unless the user answers Yes to interrupting another window's
    // generation on the local server.
    bool ConfirmInterruptingOtherWindow();

    UiServices* m_uiServices = nullptr;
    ModelSwitcherUi* m_switcherUi;
};
