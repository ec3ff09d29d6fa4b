#include "settings/settings_dialog.h"

#include <algorithm>
#include <cstdio>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "models/model_files.h"
#include "settings/themed_controls.h"

namespace {

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

SettingsDialog::SettingsDialog(wxWindow* parent, const std::string& currentModelId,
                               const std::string& loadedModelPath, const std::string& themeName,
                               int contextLength, int fontSize, bool agentDefault, bool contextMeter,
                               bool kvCacheQ8, bool mtp, const ThemeData& theme, SecretsStore* secrets,
                               EndpointStore* endpoints)
    : wxDialog(parent, wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE),
      m_theme(theme),
      m_secrets(secrets),
      m_endpoints(endpoints),
      m_initialTheme(themeName),
      m_initialContextLength(contextLength),
      m_initialFontSize(fontSize),
      m_initialAgentDefault(agentDefault),
      m_initialContextMeter(contextMeter),
      m_initialKvCacheQ8(kvCacheQ8),
      m_initialMtp(mtp),
      m_initialModelsFolder(ReadModelsFolderOverride()),
      m_loadedModelPath(loadedModelPath),
      m_modelDialogs(InstalledSettingsModelDialogs()) {
    // The local model shown selected: the loaded one, else the window's own
    // when that is a file path (remote ids start with "remote:").
    m_initialModelPath = loadedModelPath;
    if (m_initialModelPath.empty() && currentModelId.rfind("remote:", 0) != 0)
        m_initialModelPath = currentModelId;

    auto* root = new wxBoxSizer(wxVERTICAL);
    auto* grid = new wxFlexGridSizer(2, 8, 12);
    grid->AddGrowableCol(1, 1);
    auto label = [this, grid](const char* text) {
        grid->Add(new wxStaticText(this, wxID_ANY, text), 0, wxALIGN_CENTER_VERTICAL);
    };

    label("Local model");
    m_modelChoice = new wxChoice(this, wxID_ANY);
    FillModelChoice(m_initialModelPath);
    grid->Add(m_modelChoice, 1, wxEXPAND);

    grid->AddSpacer(0);
    auto* modelButtons = new wxBoxSizer(wxHORIZONTAL);
    modelButtons->Add(new wxButton(this, kManageModelsId, "Manage models"), 0, wxRIGHT, 8);
    modelButtons->Add(new wxButton(this, kDownloadModelsId, "Download models"), 0, wxRIGHT, 12);
    m_modelListStatus = new wxStaticText(this, wxID_ANY, wxEmptyString);
    modelButtons->Add(m_modelListStatus, 1, wxALIGN_CENTER_VERTICAL);
    grid->Add(modelButtons, 1, wxEXPAND);

    label("Models folder");
    m_modelsFolder = new wxTextCtrl(this, wxID_ANY, Utf8ToWx(m_initialModelsFolder));
    m_modelsFolder->SetHint(Utf8ToWx(GetDefaultModelsDir()));
    grid->Add(m_modelsFolder, 1, wxEXPAND);

    label("Theme");
    m_themeChoice = new wxChoice(this, wxID_ANY);
    for (const auto& [id, name] : ThemeList()) {
        m_themeChoice->Append(Utf8ToWx(name));
        m_themeIds.push_back(id);
    }
    const auto themeAt = std::find(m_themeIds.begin(), m_themeIds.end(), themeName);
    m_themeChoice->SetSelection(themeAt == m_themeIds.end() ? 0
                                                            : static_cast<int>(themeAt - m_themeIds.begin()));
    grid->Add(m_themeChoice, 1, wxEXPAND);

    // The range is wider than what the window accepts; it clamps on apply.
    label("Context length (tokens)");
    m_contextLength = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxSP_ARROW_KEYS, 1024, 1048576, contextLength);
    grid->Add(m_contextLength, 0);

    label("Chat font size (pt)");
    m_fontSize = new wxSpinCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxSP_ARROW_KEYS, 10, 24, fontSize);
    grid->Add(m_fontSize, 0);
    root->Add(grid, 0, wxEXPAND | wxALL, 16);

    auto check = [this, root](const char* text, bool value) {
        auto* box = new wxCheckBox(this, wxID_ANY, text);
        box->SetValue(value);
        root->Add(box, 0, wxLEFT | wxRIGHT | wxBOTTOM, 16);
        return box;
    };
    m_agentDefault = check("Start new chats in agent mode", agentDefault);
    m_contextMeter = check("Show the context meter", contextMeter);
    m_kvCacheQ8 = check("8-bit KV cache (local models)", kvCacheQ8);
    m_mtp = check("Multi-token prediction (local models)", mtp);

    root->Add(MakeThemedPanel(this, m_theme), 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);
    auto* connections = new wxBoxSizer(wxHORIZONTAL);
    auto* connectionsText = new wxBoxSizer(wxVERTICAL);
    auto* heading = new wxStaticText(this, wxID_ANY, "Connections");
    wxFont headingFont = heading->GetFont();
    headingFont.SetNumericWeight(600);
    heading->SetFont(headingFont);
    connectionsText->Add(heading, 0, wxBOTTOM, 4);
    m_providersSummary = new wxStaticText(this, wxID_ANY, wxEmptyString);
    connectionsText->Add(m_providersSummary, 0);
    connections->Add(connectionsText, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 12);
    connections->Add(new wxButton(this, kManageConnectionsId, "Manage"), 0, wxALIGN_CENTER_VERTICAL);
    root->Add(connections, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 16);
    UpdateProvidersSummary();

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(new wxButton(this, wxID_CANCEL, "Cancel"), 0, wxRIGHT, 8);
    auto* ok = new wxButton(this, kOkId, "OK");
    ok->SetDefault();
    buttons->Add(ok, 0);
    root->Add(buttons, 0, wxEXPAND | wxALL, 16);
    SetEscapeId(wxID_CANCEL);
    Bind(wxEVT_BUTTON, &SettingsDialog::OnOk, this, kOkId);
    Bind(wxEVT_BUTTON, &SettingsDialog::OnManageModels, this, kManageModelsId);
    Bind(wxEVT_BUTTON, &SettingsDialog::OnDownloadModels, this, kDownloadModelsId);
    UpdateModelListStatus();
    Bind(wxEVT_BUTTON, &SettingsDialog::OnManageConnections, this, kManageConnectionsId);

    SetSizerAndFit(root);
    ApplyColours(this);
    KeepTextReadable(this);
    GrowToFitContent(this);
    CentreOnParent();
}

void SettingsDialog::FillModelChoice(const std::string& selectedPath) {
    m_modelChoice->Clear();
    m_modelPaths.clear();
    m_modelChoice->Append("(none)");
    m_modelPaths.push_back(std::string());
    std::vector<std::string> files = ListModelFiles();
    if (!selectedPath.empty() && std::find(files.begin(), files.end(), selectedPath) == files.end() &&
        selectedPath == m_initialModelPath)
        files.insert(files.begin(), selectedPath);
    for (const std::string& path : files) {
        m_modelChoice->Append(Utf8ToWx(FileNameOf(path)));
        m_modelPaths.push_back(path);
    }
    const auto selected = std::find(m_modelPaths.begin(), m_modelPaths.end(), selectedPath);
    m_modelChoice->SetSelection(
        selected == m_modelPaths.end() ? 0 : static_cast<int>(selected - m_modelPaths.begin()));
}

void SettingsDialog::UpdateModelListStatus() {
    const size_t count = ListModelFiles().size();
    std::string text;
    if (count > 0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "Found %zu model(s)", count);
        text = buffer;
    } else {
        text = "No .gguf files found in: " + GetModelsFolder();
    }
    m_modelListStatus->SetLabel(Utf8ToWx(text));
}

void SettingsDialog::OnManageModels(wxCommandEvent&) {
    if (m_modelDialogs.manageModels) {
        const int at = m_modelChoice->GetSelection();
        const std::string selected =
            at >= 0 && at < static_cast<int>(m_modelPaths.size()) ? m_modelPaths[at] : std::string();
        m_modelDialogs.manageModels(this, m_theme, m_loadedModelPath, m_initialModelPath);
        FillModelChoice(selected);
    }
    UpdateModelListStatus();
}

void SettingsDialog::OnDownloadModels(wxCommandEvent&) {
    if (m_modelDialogs.downloadModels) {
        const int at = m_modelChoice->GetSelection();
        const std::string selected =
            at >= 0 && at < static_cast<int>(m_modelPaths.size()) ? m_modelPaths[at] : std::string();
        if (m_modelDialogs.downloadModels(this, m_theme)) FillModelChoice(selected);
    }
    UpdateModelListStatus();
}

void SettingsDialog::ApplyColours(wxWindow* window) {
    window->SetBackgroundColour(m_theme.dialogBackground);
    window->SetForegroundColour(m_theme.text);
    for (wxWindow* child : window->GetChildren()) ApplyColours(child);
}

void SettingsDialog::OnOk(wxCommandEvent&) {
    const std::string folder = TrimCopy(WxToUtf8(m_modelsFolder->GetValue()));
    if (folder != m_initialModelsFolder) WriteModelsFolderOverride(folder);
    m_modelsFolderChanged = ReadModelsFolderOverride() != m_initialModelsFolder;
    EndModal(kOkId);
}

void SettingsDialog::SetConnections(Connections connections) {
    m_connections = std::move(connections);
    UpdateProvidersSummary();
}

void SettingsDialog::UpdateProvidersSummary() {
    const size_t count = m_connections.count ? m_connections.count() : 0;
    std::string text;
    if (count == 0)
        text = "No AI providers configured";
    else if (count == 1)
        text = "1 AI provider configured";
    else
        text = std::to_string(count) + " AI providers configured";
    m_providersSummary->SetLabel(Utf8ToWx(text));
    if (m_providersSummary->GetParent()) m_providersSummary->GetParent()->Layout();
}

void SettingsDialog::OnManageConnections(wxCommandEvent&) {
    if (m_connections.open) {
        std::string selection;
        if (m_connections.open(this, &selection) == kOkId && !selection.empty()) {
            // A model chosen for this chat closes the settings as OK does.
            m_connectionSelection = selection;
            UpdateProvidersSummary();
            wxCommandEvent ok(wxEVT_BUTTON, kOkId);
            OnOk(ok);
            return;
        }
    }
    UpdateProvidersSummary();
}

SettingsResult SettingsDialog::Result() const {
    SettingsResult r;
    r.connectionModelId = m_connectionSelection;
    const int modelAt = m_modelChoice->GetSelection();
    r.localModelPath = modelAt >= 0 && modelAt < static_cast<int>(m_modelPaths.size()) ? m_modelPaths[modelAt]
                                                                                       : std::string();
    const int themeAt = m_themeChoice->GetSelection();
    r.themeName =
        themeAt >= 0 && themeAt < static_cast<int>(m_themeIds.size()) ? m_themeIds[themeAt] : m_initialTheme;
    r.contextLength = m_contextLength->GetValue();
    r.fontSize = m_fontSize->GetValue();
    r.agentDefault = m_agentDefault->GetValue();
    r.contextMeter = m_contextMeter->GetValue();
    r.kvCacheQ8 = m_kvCacheQ8->GetValue();
    r.mtp = m_mtp->GetValue();

    // Picking "(none)" is no model change: there is nothing to load.
    r.modelChanged = !r.localModelPath.empty() && r.localModelPath != m_initialModelPath;
    r.themeChanged = r.themeName != m_initialTheme;
    r.contextLengthChanged = r.contextLength != m_initialContextLength;
    r.fontSizeChanged = r.fontSize != m_initialFontSize;
    r.modelsFolderChanged = m_modelsFolderChanged;
    r.agentDefaultChanged = r.agentDefault != m_initialAgentDefault;
    r.kvCacheChanged = r.kvCacheQ8 != m_initialKvCacheQ8;
    r.mtpChanged = r.mtp != m_initialMtp;
    return r;
}
