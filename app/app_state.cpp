/*
 * Holds the settings, theme and active chat target in memory and carries the lasting ones to and
 * from a wxFileConfig store, together with the window placement and a few interface details.
 * Construction fills in defaults, Initialize then settles the log before it calls LoadSettings,
 * and stored values replace the defaults key by key. Model and base URL exist twice, in the
 * settings and in the active target, so code that changes one has to think of the other. The free
 * functions open the store themselves and work without an AppState.
 */
#include "app/app_state.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <stdexcept>

#include <Poco/Logger.h>

#include <wx/display.h>
#include <wx/fileconf.h>
#include <wx/toplevel.h>

#include "app/app_config.h"
#include "app/app_log.h"
#include "app/path_helpers.h"

namespace {

// LoadSettings pulls stored numbers into these ranges. Of the setters, only SetChatFontSize
// applies its range as well.
constexpr int kMinContextLength = 4096;
constexpr int kMaxContextLength = 262144;
constexpr int kMinChatFontSize = 10;
constexpr int kMaxChatFontSize = 24;
constexpr int kMinAgentToolSteps = 4;
constexpr int kMaxAgentToolSteps = 60;
// Older builds stored 12 as their default cap; it must not survive as a choice.
constexpr int kLegacyAgentToolSteps = 12;

const char* const kLoggerUnavailable =
    "Corvantis: file logger unavailable (log file locked or logs dir not writable); continuing without file "
    "logging.\n";

// The three log helpers accept null because the state keeps running without a logger when the log
// file cannot be opened.
void LogInfo(Poco::Logger* logger, const std::string& text) {
    if (logger) logger->information(text);
}

void LogError(Poco::Logger* logger, const std::string& text) {
    if (logger) logger->error(text);
}

// BuildAppLogger sets the level to information, so debug lines are dropped there; they show up
// only with a supplied logger that has a more verbose level.
void LogDebug(Poco::Logger* logger, const std::string& text) {
    if (logger) logger->debug(text);
}

// A key stored with an empty value still counts as found, so the caller has to deal with empty
// text.
bool ReadText(wxFileConfig& config, const char* key, std::string* out) {
    wxString value;
    if (!config.Read(key, &value)) return false;
    *out = WxToUtf8(value);
    return true;
}

// Values beyond the range of int are pinned to its limits instead of wrapping: where long has 64
// bits, 3000000000 becomes 2147483647. When the read fails, the output keeps its former value.
bool ReadInt(wxFileConfig& config, const char* key, int* out) {
    long value = 0;
    if (!config.Read(key, &value)) return false;
    *out = static_cast<int>(
        std::clamp<long>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    return true;
}

// The member is written only after a successful read, so a missing key leaves the default in
// place.
void ReadBool(wxFileConfig& config, const char* key, bool* member) {
    bool value = false;
    if (config.Read(key, &value)) *member = value;
}

}  // namespace

// The body reads m_parts, not the parameter, which has been moved from by then. Filling in model,
// URL and target here gives the object usable values even before Initialize runs.
AppState::AppState(AppStateParts parts) : m_theme(MakeNordTheme()), m_parts(std::move(parts)) {
    m_logger = m_parts.logger;
    m_settings.defaultModel = m_parts.defaultModel;
    m_settings.model = m_settings.defaultModel;
    m_settings.apiBaseUrl = m_settings.defaultApiBaseUrl;
    RebuildActiveTarget();
}

AppState::~AppState() {
    // An exception leaving a destructor would end the program, so a failing logger is ignored
    // here.
    try {
        LogInfo(m_logger, "Application shutting down");
    } catch (...) {
    }
}

// False means that the settings stage threw a standard exception. A log that cannot be opened does
// not count as failure: one message goes to standard error and start-up continues.
bool AppState::Initialize() {
    try {
        // A logger supplied through the parts is kept, and no log file is opened.
        if (!m_logger) InitLogging();
    } catch (...) {
        m_logger = nullptr;
        WriteDebuggerOutput(kLoggerUnavailable);
    }

    try {
        LoadSettings();
        LogInfo(m_logger, "Application started - Model: " + m_settings.model +
                              ", API: " + m_settings.apiBaseUrl + ", Theme: " + m_theme.name);
        // A user who already has models skips the first-run downloader.
        if (IsFirstRunPending() && m_parts.listModelFiles && !m_parts.listModelFiles().empty())
            MarkFirstRunCompleted();
        return true;
    } catch (const std::exception& e) {
        LogError(m_logger, std::string("Failed to initialize application state: ") + e.what());
        return false;
    }
}

void AppState::LoadSettings() {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    if (config) {
        std::string text;
        if (ReadText(*config, "Model", &text)) m_settings.model = text;
        if (ReadText(*config, "ApiBaseUrl", &text)) m_settings.apiBaseUrl = text;
        if (ReadText(*config, "Theme", &text)) m_theme = ThemeByName(text);

        int value = 0;
        // Zero and negative values are ignored and leave the current length, while positive ones
        // are clamped: a stored 1000 becomes 4096 and a stored 300000 becomes 262144.
        if (ReadInt(*config, "ContextLength", &value) && value > 0)
            m_settings.contextLength = std::clamp(value, kMinContextLength, kMaxContextLength);
        if (ReadInt(*config, "ChatFontSize", &value) && value > 0)
            m_settings.chatFontSize = std::clamp(value, kMinChatFontSize, kMaxChatFontSize);

        ReadBool(*config, "AgentDefaultOn", &m_settings.agentDefaultOn);
        ReadBool(*config, "ContextMeterOn", &m_settings.contextMeterOn);
        ReadBool(*config, "ContextHudOpen", &m_settings.contextHudOpen);
        ReadBool(*config, "KvCacheQ8", &m_settings.kvCacheQ8);
        ReadBool(*config, "MtpEnabled", &m_settings.mtpEnabled);

        // A stored 12 is skipped, so the value from before the load stays, which is 40 on a fresh
        // object. Others are clamped: 2 becomes 4 and 100 becomes 60.
        if (ReadInt(*config, "AgentMaxToolSteps", &value) && value > 0 && value != kLegacyAgentToolSteps)
            m_settings.agentMaxToolSteps = std::clamp(value, kMinAgentToolSteps, kMaxAgentToolSteps);
    }
    // Covers keys that exist but are empty. The model can still end up empty if the wiring
    // supplied no default.
    if (m_settings.model.empty()) m_settings.model = m_settings.defaultModel;
    if (m_settings.apiBaseUrl.empty()) m_settings.apiBaseUrl = m_settings.defaultApiBaseUrl;
    // Model and URL were assigned directly rather than through the setters, so the target has to
    // be rebuilt. This also replaces an endpoint set earlier through SetActiveEndpoint.
    RebuildActiveTarget();
}

// Standard exceptions end in the log and are not passed on, so callers cannot tell from the call
// whether the settings were stored.
void AppState::SaveSettings() {
    try {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        if (!config) throw std::runtime_error("the configuration store cannot be opened");
        config->Write("Model", Utf8ToWx(m_settings.model));
        config->Write("ApiBaseUrl", Utf8ToWx(m_settings.apiBaseUrl));
        config->Write("Theme", Utf8ToWx(m_theme.name));
        // Written without a range check: a length of 1000 given to SetContextLength is stored as
        // 1000 and comes back as 4096 on the next load.
        config->Write("ContextLength", static_cast<long>(m_settings.contextLength));
        config->Write("ChatFontSize", static_cast<long>(m_settings.chatFontSize));
        config->Write("AgentDefaultOn", m_settings.agentDefaultOn);
        config->Write("ContextMeterOn", m_settings.contextMeterOn);
        config->Write("ContextHudOpen", m_settings.contextHudOpen);
        config->Write("KvCacheQ8", m_settings.kvCacheQ8);
        config->Write("MtpEnabled", m_settings.mtpEnabled);
        config->Write("AgentMaxToolSteps", static_cast<long>(m_settings.agentMaxToolSteps));
        config->Flush();
        LogInfo(m_logger, "Settings saved - Model: " + m_settings.model + ", API: " + m_settings.apiBaseUrl +
                              ", Theme: " + m_theme.name +
                              ", CtxSize: " + std::to_string(m_settings.contextLength) +
                              ", FontSize: " + std::to_string(m_settings.chatFontSize));
    } catch (const std::exception& e) {
        LogError(m_logger, std::string("Failed to save settings: ") + e.what());
    }
}

// Each store comes into being at the first call of its getter.
SecretsStore* AppState::GetSecretsStore() {
    // The opener runs again on a later call if it returned null. The raw pointer handed out is
    // borrowed; this object keeps its share of the ownership.
    if (!m_secretsStore && m_parts.openSecretsStore) m_secretsStore = m_parts.openSecretsStore(m_logger);
    return m_secretsStore.get();
}

EndpointStore* AppState::GetEndpointStore() {
    if (!m_endpointStore && m_parts.openEndpointStore) m_endpointStore = m_parts.openEndpointStore(m_logger);
    return m_endpointStore.get();
}

// Only the model id of the target changes, so a remote endpoint stays active. Nothing is written
// to the store; that is left to the caller.
void AppState::SetModel(const std::string& model) {
    if (model == m_settings.model) return;
    const std::string old = m_settings.model;
    m_settings.model = model;
    m_activeTarget.modelId = model;
    LogInfo(m_logger, "Model changed from '" + old + "' to '" + model + "'");
}

void AppState::SetApiBaseUrl(const std::string& url) {
    if (url == m_settings.apiBaseUrl) return;
    const std::string old = m_settings.apiBaseUrl;
    m_settings.apiBaseUrl = url;
    // The rebuilt target is marked local and without TLS, so a remote server has to be set through
    // SetActiveEndpoint instead.
    RebuildActiveTarget();
    LogInfo(m_logger, "API URL changed from '" + old + "' to '" + url + "'");
}

void AppState::SetActiveEndpoint(const ChatTarget& target) {
    // Assigned before the URL comparison because the model or the flags may differ even when the
    // URL is the same.
    m_activeTarget = target;
    if (target.baseUrl == m_settings.apiBaseUrl) return;
    const std::string old = m_settings.apiBaseUrl;
    m_settings.apiBaseUrl = target.baseUrl;
    LogInfo(m_logger, "Active endpoint changed from '" + old + "' to '" + target.baseUrl + "' (" +
                          (target.isLocal ? "local" : "remote") + ")");
}

void AppState::SetChatFontSize(int size) {
    // The comparison uses the clamped size: at 24, a request for 30 changes nothing and avoids a
    // write to the store.
    const int clamped = std::clamp(size, kMinChatFontSize, kMaxChatFontSize);
    if (clamped == m_settings.chatFontSize) return;
    const int old = m_settings.chatFontSize;
    m_settings.chatFontSize = clamped;
    SaveSettings();
    LogInfo(m_logger,
            "Chat font size changed from " + std::to_string(old) + " to " + std::to_string(clamped) + "pt");
}

void AppState::SetTheme(const std::string& name) {
    if (name == m_theme.name) return;
    const std::string old = m_theme.name;
    m_theme = ThemeByName(name);
    // Must follow the assignment, since SaveSettings writes the name held in m_theme.
    SaveSettings();
    LogInfo(m_logger, "Theme changed from '" + old + "' to '" + name + "'");
}

// Applies and saves both values as well as logging them. When neither differs, it returns false
// with both flags false and leaves the store untouched.
bool AppState::LogSettingsUpdate(const std::string& model, const std::string& url, bool& modelChanged,
                                 bool& apiChanged) {
    // Both flags must be worked out before the setters overwrite the values they are compared
    // with.
    modelChanged = model != m_settings.model;
    apiChanged = url != m_settings.apiBaseUrl;
    if (!modelChanged && !apiChanged) return false;
    SetModel(model);
    SetApiBaseUrl(url);
    SaveSettings();
    LogInfo(m_logger, std::string("Settings updated - Model changed: ") + (modelChanged ? "Yes" : "No") +
                          ", API changed: " + (apiChanged ? "Yes" : "No"));
    return true;
}

void AppState::RebuildActiveTarget() {
    // Settings alone always describe the local server; a remote target comes
    // only through SetActiveEndpoint.
    ChatTarget target;
    target.baseUrl = m_settings.apiBaseUrl;
    target.modelId = m_settings.model;
    target.isLocal = true;
    target.useTls = false;
    m_activeTarget = std::move(target);
}

void AppState::SaveWindowState(wxTopLevelWindow* window) {
    if (!window) return;
    try {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        if (!config) throw std::runtime_error("the configuration store cannot be opened");
        const bool maximized = window->IsMaximized();
        config->Write("WindowMaximized", maximized);
        // A maximised window keeps the last normal rectangle, so un-maximising
        // after a restart returns to it.
        if (!maximized) {
            const wxPoint pos = window->GetPosition();
            const wxSize size = window->GetSize();
            config->Write("WindowX", static_cast<long>(pos.x));
            config->Write("WindowY", static_cast<long>(pos.y));
            config->Write("WindowW", static_cast<long>(size.x));
            config->Write("WindowH", static_cast<long>(size.y));
        }
        config->Flush();
        LogDebug(m_logger, "Window state saved");
    } catch (const std::exception& e) {
        LogError(m_logger, std::string("Failed to save window state: ") + e.what());
    }
}

void AppState::RestoreWindowState(wxTopLevelWindow* window) {
    if (!window) return;
    try {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        if (!config) throw std::runtime_error("the configuration store cannot be opened");
        int x = 0, y = 0, w = 0, h = 0;
        // Position and size each count only as a complete pair; a lone coordinate is ignored.
        const bool hasX = ReadInt(*config, "WindowX", &x);
        const bool hasY = ReadInt(*config, "WindowY", &y);
        const bool hasPosition = hasX && hasY;
        const bool hasW = ReadInt(*config, "WindowW", &w);
        const bool hasH = ReadInt(*config, "WindowH", &h);
        const bool hasSize = hasW && hasH;

        // Both limits are exclusive: 201x151 is applied, 200x150 is not, and the window then keeps
        // the size it has.
        if (hasSize && w > 200 && h > 150) window->SetSize(w, h);

        if (hasPosition) {
            // The stored size decides what counts as visible even when it was
            // too small to apply.
            const wxRect rect(x, y, hasSize ? w : 1100, hasSize ? h : 700);
            bool onScreen = false;
            const unsigned count = wxDisplay::GetCount();
            for (unsigned i = 0; i < count && !onScreen; ++i) {
                // Any overlap is enough. With a single client area of 1920x1080 at the origin, a
                // window stored at x 1900, y 100 is moved there, while one at x 2000 is centred
                // instead, as happens after a monitor is unplugged.
                if (wxDisplay(i).GetClientArea().Intersects(rect)) {
                    window->Move(x, y);
                    onScreen = true;
                }
            }
            if (!onScreen) window->CentreOnScreen(wxBOTH);
        }

        bool maximized = false;
        // Maximising comes last so that the size and position set above are the ones the window
        // returns to.
        if (config->Read("WindowMaximized", &maximized) && maximized) window->Maximize(true);
        LogDebug(m_logger, "Window state restored");
    } catch (const std::exception& e) {
        LogError(m_logger, std::string("Failed to restore window state: ") + e.what());
    }
}

void SaveInputAreaHeight(int height) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    if (!config) return;
    config->Write("InputAreaHeight", static_cast<long>(height));
    config->Flush();
}

// An empty result means either that nothing was stored or that the store could not be opened.
std::string LoadLastSelection() {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    std::string selection;
    if (config) ReadText(*config, "LastSelection", &selection);
    return selection;
}

void AppState::SaveLastSelection(const std::string& selectionId) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    if (config) {
        config->Write("LastSelection", Utf8ToWx(selectionId));
        config->Flush();
    }
    LogInfo(m_logger, "Last selection saved: " + selectionId);
}

std::vector<std::string> LoadCollapsedProjects() {
    std::vector<std::string> ids;
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    std::string text;
    if (!config || !ReadText(*config, "CollapsedProjects", &text)) return ids;
    size_t start = 0;
    // Empty pieces are dropped: "a,,b" gives "a" and "b". Setting the missing last comma to the
    // text's length makes the final piece end there and then pushes start past the end, which
    // stops the loop.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        if (comma > start) ids.push_back(text.substr(start, comma - start));
        start = comma + 1;
    }
    return ids;
}

// Ids are joined without escaping, so an id must not contain a comma, or it would load as two. An
// empty list is stored as empty text and replaces the previous one.
void SaveCollapsedProjects(const std::vector<std::string>& ids) {
    std::string joined;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) joined += ',';
        joined += ids[i];
    }
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    if (!config) return;
    config->Write("CollapsedProjects", Utf8ToWx(joined));
    config->Flush();
}

// A missing key and a store that cannot be opened both count as pending.
bool IsFirstRunPending() {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    bool completed = false;
    if (config) config->Read("FirstRunCompleted", &completed);
    return !completed;
}

// Sets the key that IsFirstRunPending reads. Initialize calls this itself when the model listing
// is not empty.
void AppState::MarkFirstRunCompleted() {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    if (config) {
        config->Write("FirstRunCompleted", true);
        config->Flush();
    }
    LogInfo(m_logger, "First-run onboarding completed");
}
