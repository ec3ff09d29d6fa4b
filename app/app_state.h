#pragma once

// The one application-state object: current model and endpoint, the active
// chat target, general settings with their limits, the log and the theme.
// Used on the GUI thread; the logger may be used from any thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/chat_target.h"
#include "app/theme_data.h"

namespace Poco {
class Logger;
}
class wxTopLevelWindow;
class SecretsStore;
class EndpointStore;

// What the state holds but the foundation does not build: the key and
// connection stores (transport) and the model-file listing (models). The
// application's wiring fills it; an empty part leaves its getter null and
// the models folder counted as empty.
struct AppStateParts {
    // Creates and loads a store, logging a failed load; called once.
    std::function<std::shared_ptr<SecretsStore>(Poco::Logger* logger)> openSecretsStore = {};
    std::function<std::shared_ptr<EndpointStore>(Poco::Logger* logger)> openEndpointStore = {};
    std::function<std::vector<std::string>()> listModelFiles = {};
    // A log to write to from the start; Initialize opens the file log only
    // when none is given. It must outlive the state.
    Poco::Logger* logger = nullptr;
    // The model a configuration without one falls back to.
    std::string defaultModel = {};
};

// The general settings, as the configuration store holds them. Read through
// AppState::Settings(); changed through AppState's setters.
struct AppSettings {
    std::string model;
    std::string apiBaseUrl;
    std::string defaultModel;
    std::string defaultApiBaseUrl = "http://127.0.0.1:8384";
    int contextLength = 8192;
    int chatFontSize = 15;
    bool agentDefaultOn = false;
    bool contextMeterOn = true;
    bool contextHudOpen = false;
    bool kvCacheQ8 = true;
    bool mtpEnabled = true;
    int agentMaxToolSteps = 40;
};

class AppState {
public:
    explicit AppState(AppStateParts parts = {});
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    bool Initialize();
    void InitLogging();
    void LoadSettings();
    void SaveSettings();

    void SetModel(const std::string& model);
    void SetApiBaseUrl(const std::string& url);
    void SetActiveEndpoint(const ChatTarget& target);
    void SetChatFontSize(int size);
    void SetTheme(const std::string& name);
    // These change the value only; the caller saves the settings.
    void SetContextLength(int tokens) { m_settings.contextLength = tokens; }
    void SetAgentDefaultOn(bool on) { m_settings.agentDefaultOn = on; }
    void SetAgentMaxToolSteps(int steps) { m_settings.agentMaxToolSteps = steps; }
    void SetContextMeterOn(bool on) { m_settings.contextMeterOn = on; }
    void SetContextHudOpen(bool open) { m_settings.contextHudOpen = open; }
    void SetKvCacheQ8(bool on) { m_settings.kvCacheQ8 = on; }
    void SetMtpEnabled(bool on) { m_settings.mtpEnabled = on; }
    bool LogSettingsUpdate(const std::string& model, const std::string& url, bool& modelChanged,
                           bool& apiChanged);

    void SaveWindowState(wxTopLevelWindow* window);
    void RestoreWindowState(wxTopLevelWindow* window);
    bool ApplyAppIcon(wxTopLevelWindow* window);
    void SaveLastSelection(const std::string& selectionId);
    void MarkFirstRunCompleted();
    SecretsStore* GetSecretsStore();
    EndpointStore* GetEndpointStore();

    const AppSettings& Settings() const { return m_settings; }
    // Where requests go: the settings' local server, or the endpoint set last.
    const ChatTarget& ActiveTarget() const { return m_activeTarget; }
    const ThemeData& Theme() const { return m_theme; }
    // Null when the file log could not be opened; usable from any thread.
    Poco::Logger* Logger() const { return m_logger; }

private:
    void RebuildActiveTarget();

    AppSettings m_settings;
    ChatTarget m_activeTarget;
    Poco::Logger* m_logger = nullptr;
    ThemeData m_theme;
    std::shared_ptr<SecretsStore> m_secretsStore;
    std::shared_ptr<EndpointStore> m_endpointStore;
    AppStateParts m_parts;
};

void SaveInputAreaHeight(int height);
std::string LoadLastSelection();
std::vector<std::string> LoadCollapsedProjects();
void SaveCollapsedProjects(const std::vector<std::string>& ids);
bool IsFirstRunPending();
