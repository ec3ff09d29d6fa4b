#pragma once

// The window's settings, about, update and connection-setup commands: the
// settings dialog and its result applied in the fixed order of the apply
// plan (frame/settings_apply.h), the about box and installing a downloaded
// update, the connection wizard run for the model, and the connections list
// the settings dialog opens. GUI thread only; built by the window once its
// other controllers exist.

#include <functional>
#include <string>

#include <wx/string.h>

#include "conversation/current_history.h"
#include "settings/settings_result.h"

class AppState;
class ChatDisplay;
class ChatSession;
class ContextMeterController;
class ConversationController;
class ModelService;
class ModelSwitcher;
class SettingsDialog;
class UiServices;
class wxDialog;
class wxFrame;
class wxWindow;
struct ConnectionUi;

class SettingsCommands {
public:
    // What the commands reach of the window: its parts, and what only the
    // window itself can do.
    struct Deps {
        wxFrame* window = nullptr;  // the parent of every dialog; closed for an update
        UiServices* ui = nullptr;
        AppState* app = nullptr;
        ModelService* modelService = nullptr;
        ModelSwitcher* switcher = nullptr;
        ConversationController* conversations = nullptr;
        ContextMeterController* contextMeter = nullptr;
        ChatDisplay* display = nullptr;
        ChatSession* session = nullptr;
        CurrentHistory history;
        // The chat transcript and the composer, which take the chat font.
        wxWindow* chatCtrl = nullptr;
        wxWindow* composer = nullptr;
        std::function<bool()> isBusy;
        std::function<bool()> isClosing;
        std::function<bool()> isConversationModelReady;
        std::function<void()> clearQueuedPrompt;
        std::function<void()> focusComposer;
        // A different model: the chat, its transcript and attachments cleared,
        // the status dot off until the new one is ready.
        std::function<void()> startOver;
        std::function<void(bool active)> showModelReady;
        std::function<void()> applyTheme;
        std::function<void()> updateContextMeter;
        // The model a saved connection handed back, for when the agent turn ends.
        std::function<void(const std::string& selection)> deferModelSwitch;
    };

    explicit SettingsCommands(Deps deps);
    SettingsCommands(const SettingsCommands&) = delete;
    SettingsCommands& operator=(const SettingsCommands&) = delete;

    // The header's Settings and About buttons.
    void OnSettings();
    void OnAbout();
    // Empty when an update may be installed now.
    wxString InstallBlockedReason() const;
    // After a verified download: saves, asks the other windows to close,
    // starts the installer and closes this window, or says why not.
    void InstallUpdate(const std::wstring& installerPath);
    // The chat font of the stored size on the transcript and the composer.
    void ApplyChatFont();

    // The connection wizard the model asked for; the text the model hears.
    std::string SetupConnection(const std::string& provider, const std::string& modelQuery);
    // The settings dialog's Connections row and its folder openers, through
    // the window's services.
    void OfferConnections(SettingsDialog& dialog);
    // Window tests: the connection dialogs run here instead of modally.
    void SetConnectionDialogHook(std::function<int(wxDialog& dialog)> hook) {
        m_connectionDialogHook = std::move(hook);
    }

    // What a 5100 from the settings dialog does with its result; tests hand
    // in results the dialog's controls cannot make (values outside the
    // sliders' ticks) to check the clamps.
    void ApplySettings(SettingsResult result);

private:
    void RequestLocalModelForSettings(const std::string& path);
    // Message boxes through the window's services, dialogs through the hook.
    ConnectionUi WindowConnectionUi();

    Deps m_deps;
    std::function<int(wxDialog& dialog)> m_connectionDialogHook;
    bool m_connectionSetupOpen = false;
};
