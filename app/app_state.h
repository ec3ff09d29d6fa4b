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
    std::function<std::shared_ptr<SecretsStore>(Poco::Logger* logger)> openSecretsStore;
    std::function<std::shared_ptr<EndpointStore>(Poco::Logger* logger)> openEndpointStore;
    std::function<std::vector<std::string>()> listModelFiles;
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
    bool LogSettingsUpdate(const std::string& model, const std::string& url, bool& modelChanged,
                           bool& apiChanged);

    void SaveWindowState(wxTopLevelWindow* window);
    void RestoreWindowState(wxTopLevelWindow* window);
    bool ApplyAppIcon(wxTopLevelWindow* window);
    void SaveLastSelection(const std::string& selectionId);
    void MarkFirstRunCompleted();
    SecretsStore* GetSecretsStore();
    EndpointStore* GetEndpointStore();

    std::string m_model;
    std::string m_apiBaseUrl;
    ChatTarget m_activeTarget;
    std::string m_defaultModel;
    std::string m_defaultApiBaseUrl = "http://127.0.0.1:8384";
    int m_contextLength = 8192;
    int m_chatFontSize = 15;
    bool m_agentDefaultOn = false;
    bool m_contextMeterOn = true;
    bool m_contextHudOpen = false;
    bool m_kvCacheQ8 = true;
    bool m_mtpEnabled = true;
    int m_agentMaxToolSteps = 40;
    Poco::Logger* m_logger = nullptr;
    ThemeData m_theme;
    std::shared_ptr<SecretsStore> m_secretsStore;
    std::shared_ptr<EndpointStore> m_endpointStore;

private:
    void RebuildActiveTarget();

    AppStateParts m_parts;
};

void SaveInputAreaHeight(int height);
std::string LoadLastSelection();
std::vector<std::string> LoadCollapsedProjects();
void SaveCollapsedProjects(const std::vector<std::string>& ids);
bool IsFirstRunPending();
