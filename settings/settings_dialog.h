#pragma once

// The settings dialog: the local model, the models folder, the local
// server's options, two behaviour switches, the Connections row and the
// appearance. It applies nothing itself except the models folder override,
// which Change and Reset write at once and the destructor writes back to
// its value at opening unless the dialog was committed (OK, or a model
// chosen in the connections list). Everything else goes back through
// Result() after 5100.

#include <functional>
#include <string>
#include <vector>

#include <wx/dialog.h>

#include "app/theme_data.h"
#include "settings/painted_label.h"
#include "settings/settings_model_dialogs.h"
#include "settings/settings_result.h"

class EndpointStore;
class SecretsStore;
class TickSlider;
class wxButton;
class wxCheckBox;
class wxComboBox;
class wxPanel;
class wxScrolledWindow;

class SettingsDialog : public wxDialog {
public:
    static constexpr int kOkId = 5100;
    static constexpr int kCancelId = 5101;
    static constexpr int kManageModelsId = 6301;
    static constexpr int kDownloadModelsId = 6302;
    static constexpr int kManageConnectionsId = 6303;
    static constexpr int kChangeFolderId = 6304;
    static constexpr int kResetFolderId = 6305;
    static constexpr int kOpenFolderId = 6306;

    // `model` is the window's current model: a model file, a remote id or
    // empty. `loadedModel` is only passed on to the model manager.
    SettingsDialog(wxWindow* parent, const std::string& model, const std::string& loadedModel,
                   const std::string& themeId, int contextLength, int chatFontSize, bool agentDefaultOn,
                   bool contextMeterOn, bool kvCacheQ8, bool mtpEnabled, const ThemeData& theme,
                   SecretsStore* secrets, EndpointStore* endpoints);
    // Writes the models folder of opening time back unless committed.
    ~SettingsDialog() override;

    // The values and change flags: as collected by OK once committed, else
    // as the dialog holds them now.
    SettingsResult Result() const;

    // Replaces the installed openers of the two model dialogs.
    void SetModelDialogs(SettingsModelDialogs dialogs) { m_modelDialogs = std::move(dialogs); }
    // Refills the model choice and the status line: "Found %zu model(s)",
    // or "No .gguf files found in: " and the folder.
    void UpdateModelListStatus();
    void OnManageModels(wxCommandEvent& event);
    void OnDownloadModels(wxCommandEvent& event);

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

    // The folder picker and the file manager live with the window's
    // services, above this library; without them the toolkit's folder
    // dialog and the platform's default-application launcher are used.
    struct FolderOpeners {
        // A folder chosen under `parent`, starting at `start`; empty when cancelled.
        std::function<std::string(wxWindow* parent, const std::string& title, const std::string& start)>
            chooseFolder;
        // Opens `folder` in the file manager; the outcome is not reported.
        std::function<void(const std::string& folder)> openFolder;
    };
    void SetFolderOpeners(FolderOpeners openers) { m_folderOpeners = std::move(openers); }

    // The two sliders' ticks, left to right.
    static const std::vector<int>& ContextLengthTicks();
    static const std::vector<int>& ChatFontSizeTicks();

    // Read access for tests.
    wxComboBox* ModelChoice() const { return m_modelChoice; }
    wxComboBox* ThemeChoice() const { return m_themeChoice; }
    PaintedLabel* ModelListStatus() const { return m_modelStatus; }
    PaintedLabel* ProvidersSummary() const { return m_providersSummary; }
    PaintedLabel* FolderLine() const { return m_folderLine; }
    PaintedLabel* DefaultFolderLine() const { return m_defaultFolderLine; }
    PaintedLabel* ContextValueText() const { return m_contextValue; }
    PaintedLabel* FontSizeValueText() const { return m_fontSizeValue; }
    wxButton* ResetButton() const { return m_resetButton; }
    TickSlider* ContextSlider() const { return m_contextSlider; }
    TickSlider* FontSizeSlider() const { return m_fontSizeSlider; }
    wxCheckBox* KvCacheBox() const { return m_kvCacheBox; }
    wxCheckBox* MtpBox() const { return m_mtpBox; }
    wxCheckBox* AgentDefaultBox() const { return m_agentDefaultBox; }
    wxCheckBox* ContextMeterBox() const { return m_contextMeterBox; }

private:
    void CreateControls();
    void SizeToContent(wxSizer* content, wxSizer* buttons);
    void ApplyThemeToChildren();
    PaintedLabel* MakeSettingsLabel(wxWindow* parent, const wxString& text);
    wxButton* MakeSettingsButton(wxWindow* parent, int id, const wxString& label, int height);
    wxPanel* MakeSettingsDivider(wxWindow* parent);
    PaintedLabel* MakeHint(wxWindow* parent, const wxString& text, int wrap);
    wxCheckBox* MakeCheckBox(wxWindow* parent, const wxString& text, bool value);
    void UpdateModelsFolderLabel();
    // Lays the rows out again once the dialog is on the screen.
    void RelayOut();
    // The override in force, else the default folder.
    std::string FolderInForce() const;
    void StoreFolder(const std::string& chosen);
    void OnChangeModelsFolder(wxCommandEvent& event);
    void OnResetModelsFolder(wxCommandEvent& event);
    void OnOpenModelsFolder(wxCommandEvent& event);
    void OnManageConnections(wxCommandEvent& event);
    void OnOk(wxCommandEvent& event);
    void OnCancel(wxCommandEvent& event);
    SettingsResult Collect() const;

    std::string m_connectionSelection;
    SecretsStore* m_secrets;
    EndpointStore* m_endpoints;
    std::vector<wxButton*> m_themedButtons;
    std::vector<wxPanel*> m_dividers;
    // The file behind each entry of the model choice; "" for the first
    // entry, which stands for the model at opening and is no file.
    std::vector<std::string> m_modelPaths;
    std::vector<std::string> m_themeIds;
    std::string m_model;
    std::string m_loadedModel;
    std::string m_themeId;
    int m_contextLength;
    int m_chatFontSize;
    const std::string m_modelAtOpen;
    const std::string m_themeIdAtOpen;
    const int m_contextLengthAtOpen;
    const int m_chatFontSizeAtOpen;
    const bool m_agentDefaultAtOpen;
    const bool m_kvCacheAtOpen;
    const bool m_mtpAtOpen;
    const std::string m_folderOverrideAtOpen;
    bool m_committed = false;
    SettingsResult m_committedResult;
    ThemeData m_theme;

    SettingsModelDialogs m_modelDialogs;
    Connections m_connections;
    FolderOpeners m_folderOpeners;

    wxScrolledWindow* m_content = nullptr;
    wxPanel* m_buttonPanel = nullptr;
    wxComboBox* m_modelChoice = nullptr;
    PaintedLabel* m_modelStatus = nullptr;
    PaintedLabel* m_folderLine = nullptr;
    PaintedLabel* m_defaultFolderLine = nullptr;
    wxButton* m_changeButton = nullptr;
    wxButton* m_resetButton = nullptr;
    wxComboBox* m_themeChoice = nullptr;
    PaintedLabel* m_contextValue = nullptr;
    PaintedLabel* m_fontSizeValue = nullptr;
    TickSlider* m_contextSlider = nullptr;
    TickSlider* m_fontSizeSlider = nullptr;
    wxCheckBox* m_agentDefaultBox = nullptr;
    wxCheckBox* m_contextMeterBox = nullptr;
    wxCheckBox* m_kvCacheBox = nullptr;
    wxCheckBox* m_mtpBox = nullptr;
    wxButton* m_cancelButton = nullptr;
    PaintedLabel* m_providersSummary = nullptr;
};
