#pragma once

// The connection wizard: page 1 connects a provider (provider, key and an
// Advanced pane with every connection field), page 2 chooses models from
// the provider's catalogue (a searchable checklist, a model-id editor, the
// highlighted model's options and a connection test). Adding starts on
// page 1; editing starts on page 2 and loads the catalogue once the modal
// loop runs. ShowModal returns kPrimaryButtonId (5100) after a successful
// "Save" or "Save and use model", kCancelButtonId (5101) otherwise; after
// 5100, SelectedModelRef names the model to switch to ("" for "Save").
//
// Worker results arrive as events with the generation they were started
// with and are shown only while that generation is current
// (WizardGenerations); the destructor clears the alive flag first so a late
// worker posts into nothing.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <wx/dialog.h>

#include "app/theme_data.h"
#include "connections/wizard_generations.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"
#include "widgets/ui_services.h"

class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxCheckListBox;
class wxChoice;
class wxCollapsiblePane;
class wxCollapsiblePaneEvent;
class wxComboBox;
class wxRadioButton;
class wxScrolledWindow;
class wxSimplebook;
class wxStaticText;
class wxTextCtrl;
class wxThreadEvent;

class EndpointEditDialog : public wxDialog {
public:
    static constexpr int kPrimaryButtonId = 5100;
    static constexpr int kCancelButtonId = 5101;

    // `start` is read, not kept. Either store may be null (saving is then
    // refused). `ui` shows the message boxes and opens the key pages.
    EndpointEditDialog(wxWindow* parent, const wxString& title, const EndpointStore::Endpoint& start,
                       SecretsStore* secrets, const ThemeData& theme, bool isNew, EndpointStore* endpoints,
                       const wxString& modelQuery, UiServices& ui = DefaultUiServices());
    ~EndpointEditDialog() override;

    // "remote:<connection id>/<model id>" after "Save and use model", else "".
    std::string SelectedModelRef() const { return m_selectedModelRef; }

private:
    // ---- construction (endpoint_edit_dialog.cpp) ----
    void BuildPage1();
    void BuildPage2();
    void BindReactions();
    void ApplyColours();
    void ShowPage(int page);
    void ResizeForPage();
    void RelayoutPages();
    void LayOutPagesNow();
    // The status line belongs to the page shown when it was set: each page
    // keeps its own, so going back shows that page's last word.
    void SetStatus(const std::string& text);
    void ShowStatus(const std::string& text);
    void OnDetails();

    // ---- fields and their reactions (endpoint_edit_dialog_fields.cpp) ----
    void ApplyProviderPreset(int providerIndex);
    void SuggestConnectionId();
    void UpdateKeyFieldsEnabled();
    void UpdateKeyStatus();
    void RefillKeyNames();
    void UpdateRequestPreview();
    // A base URL ending in /v1: the note beside it and its remedy.
    void UpdateVersionNote();
    void DropVersionFromBaseUrl();
    std::string EffectiveApiKey() const;
    void MarkConnectionChanged();
    void MarkTestStale();
    void OnShowKey();
    void OnGetKeyPage();
    bool NoAuthChosen() const;
    std::string TrimmedBaseUrl() const;

    // ---- page 2 (endpoint_edit_dialog_models.cpp) ----
    void RefreshModelList();
    void UpdateModelSummary(size_t checkedCount, size_t shownRows);
    void UpdateModelOptions();
    void ApplyModelOptions();
    void OnModelChecked(int row);
    void ToggleModelIdEditor();
    void UpdateConnectButtons();
    int HighlightedRow() const;
    bool HighlightedRowChecked() const;

    // ---- actions (endpoint_edit_dialog_actions.cpp) ----
    void OnConnect();
    void OnModelsFetched(wxThreadEvent& event);
    void OnTestModel();
    void OnTestResult(wxThreadEvent& event);
    EndpointStore::Endpoint CollectEndpoint() const;
    bool ValidateForSave(EndpointStore::Endpoint& out, bool& noAuth);
    void ShowAdvancedError(const wxString& text);
    bool SaveEndpoint(const EndpointStore::Endpoint& endpoint, bool noAuth);
    void OnSave();
    void OnPrimaryButton();
    // Refuses (with a status) a key or stored header that cannot be sent.
    bool CheckCredentialText(const std::string& key);
    // Asks before a key goes unencrypted to a host that is not loopback;
    // once answered Yes, not again for the same base URL and key.
    bool ConfirmKeyInClear(const std::string& baseUrl, const std::string& key);

    // ---- state ----
    SecretsStore* m_secrets = nullptr;
    EndpointStore* m_endpoints = nullptr;
    ThemeData m_theme;
    UiServices& m_ui;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    std::vector<EndpointStore::ModelEntry> m_models;
    std::vector<std::pair<std::string, std::string>> m_extraHeaders;
    wxString m_startDisplayName;
    std::string m_storedDialect;
    std::string m_loadedId;
    std::vector<SecretsStore::ListEntry> m_secretList;
    std::string m_optionsModelId;
    std::string m_fullStatus;
    std::string m_pageStatus[2];
    std::string m_selectedModelRef;
    std::vector<std::string> m_rowIds;
    std::vector<std::string> m_fetchedIds;
    std::string m_clearTextApproval;  // base URL and key hash the user let go unencrypted

    bool m_editing = false;
    bool m_isNew = true;
    bool m_idEditedByHand = false;
    bool m_editorMode = false;
    bool m_settingText = false;
    bool m_textEdited = false;
    bool m_connectPending = false;
    bool m_manualEntry = false;
    bool m_refillingKeyNames = false;
    bool m_relayoutPending = false;
    bool m_relayoutOnPaint = false;
    WizardGenerations m_gen;

    // ---- controls ----
    wxStaticText* m_title = nullptr;
    wxSimplebook* m_book = nullptr;
    wxScrolledWindow* m_page1 = nullptr;
    wxScrolledWindow* m_page2 = nullptr;
    wxStaticText* m_status = nullptr;
    wxButton* m_details = nullptr;
    wxButton* m_back = nullptr;
    wxButton* m_cancel = nullptr;
    wxButton* m_save = nullptr;
    wxButton* m_primary = nullptr;

    wxChoice* m_provider = nullptr;
    wxTextCtrl* m_apiKey = nullptr;
    wxCheckBox* m_showKey = nullptr;
    wxButton* m_keyPage = nullptr;
    wxStaticText* m_keyStatus = nullptr;
    wxCollapsiblePane* m_advanced = nullptr;
    wxTextCtrl* m_displayName = nullptr;
    wxTextCtrl* m_connectionId = nullptr;
    wxTextCtrl* m_baseUrl = nullptr;
    wxTextCtrl* m_chatPath = nullptr;
    wxComboBox* m_savedConnection = nullptr;
    wxComboBox* m_keyName = nullptr;
    wxRadioButton* m_authBearer = nullptr;
    wxRadioButton* m_authXApiKey = nullptr;
    wxRadioButton* m_authNone = nullptr;
    wxRadioButton* m_protocolNative = nullptr;
    wxRadioButton* m_protocolXml = nullptr;
    wxChoice* m_reasoningFormat = nullptr;
    wxStaticText* m_requestPreview = nullptr;
    wxStaticText* m_versionNote = nullptr;
    wxButton* m_dropVersion = nullptr;
    wxButton* m_manualButton = nullptr;

    wxStaticText* m_connectionLine = nullptr;
    wxButton* m_connectionButton = nullptr;
    wxTextCtrl* m_search = nullptr;
    wxButton* m_refresh = nullptr;
    wxCheckListBox* m_checklist = nullptr;
    wxTextCtrl* m_modelIdText = nullptr;
    wxStaticText* m_modelSummary = nullptr;
    wxButton* m_editorToggle = nullptr;
    wxStaticText* m_optionsHeader = nullptr;
    wxTextCtrl* m_modelName = nullptr;
    wxCheckBox* m_allowTools = nullptr;
    wxCheckBox* m_generateImages = nullptr;
    wxStaticText* m_optionsNote = nullptr;
    wxChoice* m_testReasoning = nullptr;
    wxButton* m_testButton = nullptr;

    std::vector<wxStaticText*> m_mutedTexts;
};
