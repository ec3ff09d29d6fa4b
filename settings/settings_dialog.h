#pragma once

// The settings dialog: model file, models folder, theme, context length,
// font size, agent default, context meter, KV cache and multi-token
// prediction, and the Connections row that opens the connections list. A
// plain themed form; OK (5100) stores the models folder override and leaves
// everything else to the caller through Result().

#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "app/theme_data.h"
#include "settings/settings_model_dialogs.h"
#include "settings/settings_result.h"

class EndpointStore;
class SecretsStore;
class wxCheckBox;
class wxChoice;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

class SettingsDialog : public wxDialog {
public:
    static constexpr int kOkId = 5100;

    SettingsDialog(wxWindow* parent, const std::string& currentModelId, const std::string& loadedModelPath,
                   const std::string& themeName, int contextLength, int fontSize, bool agentDefault,
                   bool contextMeter, bool kvCacheQ8, bool mtp, const ThemeData& theme, SecretsStore* secrets,
                   EndpointStore* endpoints);

    static constexpr int kManageModelsId = 6301;
    static constexpr int kDownloadModelsId = 6302;
    static constexpr int kManageConnectionsId = 6303;

    // The values and changed flags as the dialog holds them now.
    SettingsResult Result() const;

    // Replaces the installed openers of the two model dialogs.
    void SetModelDialogs(SettingsModelDialogs dialogs) { m_modelDialogs = std::move(dialogs); }
    // "Found %zu model(s)", or "No .gguf files found in: " and the folder.
    void UpdateModelListStatus();
    void OnManageModels(wxCommandEvent& event);
    void OnDownloadModels(wxCommandEvent& event);
    wxStaticText* ModelListStatus() const { return m_modelListStatus; }
    wxChoice* ModelChoice() const { return m_modelChoice; }

    // The connections library lives above this one, so the window hands in
    // how to open the connections list over `parent` (the check of saved
    // settings first; its modal result, and on 5100 in `selection` the model
    // a wizard handed back) and how many AI providers are stored.
    struct Connections {
        std::function<int(wxWindow* parent, std::string* selection)> open;
        std::function<size_t()> count;
    };
    void SetConnections(Connections connections);
    // "No AI providers configured", "1 AI provider configured", "%zu AI providers configured".
    void UpdateProvidersSummary();
    wxStaticText* ProvidersSummary() const { return m_providersSummary; }

private:
    void OnOk(wxCommandEvent& event);
    // Refills the model choice after files came or went, keeping the selection.
    void FillModelChoice(const std::string& selectedPath);
    void OnManageConnections(wxCommandEvent& event);
    void ApplyColours(wxWindow* window);

    ThemeData m_theme;
    SecretsStore* m_secrets;
    EndpointStore* m_endpoints;
    std::string m_initialModelPath;
    std::string m_initialTheme;
    int m_initialContextLength;
    int m_initialFontSize;
    bool m_initialAgentDefault;
    bool m_initialContextMeter;
    bool m_initialKvCacheQ8;
    bool m_initialMtp;
    std::string m_initialModelsFolder;
    bool m_modelsFolderChanged = false;
    std::string m_loadedModelPath;
    SettingsModelDialogs m_modelDialogs;
    wxStaticText* m_modelListStatus = nullptr;
    Connections m_connections;
    std::string m_connectionSelection;
    wxStaticText* m_providersSummary = nullptr;

    std::vector<std::string> m_modelPaths;
    std::vector<std::string> m_themeIds;
    wxChoice* m_modelChoice = nullptr;
    wxTextCtrl* m_modelsFolder = nullptr;
    wxChoice* m_themeChoice = nullptr;
    wxSpinCtrl* m_contextLength = nullptr;
    wxSpinCtrl* m_fontSize = nullptr;
    wxCheckBox* m_agentDefault = nullptr;
    wxCheckBox* m_contextMeter = nullptr;
    wxCheckBox* m_kvCacheQ8 = nullptr;
    wxCheckBox* m_mtp = nullptr;
};
