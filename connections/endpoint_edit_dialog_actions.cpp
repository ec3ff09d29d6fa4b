// The wizard's actions that reach the provider or the stores: the catalogue
// fetch and its result, the connection test and its result, collecting and
// checking the fields, saving with rollback, and the two ending buttons.

#include <functional>
#include <system_error>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/simplebook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/glyphs.h"
#include "app/model_capabilities.h"
#include "app/path_helpers.h"
#include "connections/connection_test.h"
#include "connections/connection_url.h"
#include "connections/endpoint_edit_dialog.h"
#include "connections/endpoint_save.h"
#include "connections/model_id_text.h"
#include "connections/model_list_edits.h"
#include "connections/model_list_fetch.h"
#include "connections/provider_presets.h"
#include "connections/wizard_texts.h"
#include "settings/lowercase_identifier.h"
#include "transport/responses_request.h"

namespace {

// Both markers end in a space, so Marked can put its text straight after them. The glyphs are
// string literals, which the compiler joins with that space.
constexpr const char* kBad = GLYPH_CROSS " ";
constexpr const char* kGood = GLYPH_CHECK " ";

std::string Marked(const char* marker, const std::string& text) {
    std::string out(marker);
    out += text;
    return out;
}

bool HasHttpPrefix(const std::string& base) {
    return base.rfind("http://", 0) == 0 || base.rfind("https://", 0) == 0;
}

}  // namespace

// Returns true when the key and the extra headers can be used; otherwise the problem text becomes
// the status. Callers also come here with an empty key when no authentication is chosen, because
// the extra headers are still checked then.
bool EndpointEditDialog::CheckCredentialText(const std::string& key) {
    const std::string problem = CredentialTextProblem(key, m_extraHeaders);
    if (problem.empty()) return true;
    SetStatus(problem);
    return false;
}

bool EndpointEditDialog::ConfirmKeyInClear(const std::string& baseUrl, const std::string& key) {
    if (key.empty() || !SendsKeyInClear(baseUrl)) return true;
    // The approval covers one address and key pair and holds a hash instead of the key text.
    // Changing either one asks again. This works across connect, test and save because
    // TrimmedBaseUrl and CollectEndpoint trim the address in the same way; a stray trailing slash
    // on one side would repeat the question.
    const std::string approval = baseUrl + '\n' + std::to_string(std::hash<std::string>{}(key));
    if (approval == m_clearTextApproval) return true;
    const int answer = m_ui.ShowMessage(this, PlainHttpKeyQuestion(HostForMessages(baseUrl)),
                                        kPlainHttpKeyCaption, wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    if (answer != wxYES) {
        SetStatus(
            "Nothing was sent or saved: the key stays here until the Base URL uses https:// (or you answer "
            "Yes).");
        return false;
    }
    // Remembered only after a Yes, so a refused question comes up again on the next try. A new
    // approval replaces the previous one.
    m_clearTextApproval = approval;
    return true;
}

// Checks the page 1 fields, then loads the catalogue on a worker thread whose result comes back to
// OnModelsFetched. The first page's main button and the refresh button both end up here;
// m_connectPending tells them apart. One fetch runs at a time, so a second call returns without a
// word.
void EndpointEditDialog::OnConnect() {
    if (m_gen.FetchRunning()) return;
    const std::string base = TrimmedBaseUrl();
    if (!HasHttpPrefix(base)) {
        SetStatus("Base URL must start with http:// or https://.");
        m_baseUrl->SetFocus();
        return;
    }
    const bool noAuth = NoAuthChosen();
    const std::string key = EffectiveApiKey();
    if (!noAuth && key.empty()) {
        SetStatus("Paste an API key or choose a saved key first.");
        return;
    }
    if (!CheckCredentialText(key) || !ConfirmKeyInClear(base, key)) return;

    FetchModelsRequest request;
    request.owner = this;
    request.alive = m_alive;
    request.modelsUrl = base + "/v1/models";
    std::tie(request.authHeaderName, request.authHeaderValue) = AuthHeaderFor(key, m_authXApiKey->GetValue());
    request.extraHeaders = m_extraHeaders;
    // The result brings this number back, and OnModelsFetched uses it to tell whether the
    // connection was edited while the request was under way.
    request.generation = m_gen.ConnectionGeneration();
    request.apiKey = key;
    request.baseUrl = base;
    request.noAuth = noAuth;

    // The fetch is registered before the thread starts, so UpdateConnectButtons already sees it as
    // running and a result cannot arrive ahead of its bookkeeping.
    m_gen.BeginFetch();
    m_refresh->Disable();
    UpdateConnectButtons();
    if (!m_gen.TestOwnsStatus())
        SetStatus(m_connectPending ? "Checking connection and loading models..." : "Refreshing models...");
    try {
        StartFetchModelsThread(std::move(request));
    } catch (const std::system_error&) {
        // No result event will come when the thread cannot start, so the running mark, the pending
        // flag and the buttons are put back here. The generation is read from m_gen because the
        // request has already been handed over with std::move.
        m_gen.FinishFetch(m_gen.ConnectionGeneration());
        m_connectPending = false;
        m_refresh->Enable();
        UpdateConnectButtons();
        SetStatus("Could not start loading the models: the system refused a new thread. Try again.");
    }
}

// Closes the fetch in m_gen first and lets the verdict decide what may be shown. An ignored result
// touches nothing; a stale one frees the buttons but its payload is dropped; only a current one
// reaches the model list. A running test that owns the status line keeps it in each of these
// cases.
void EndpointEditDialog::OnModelsFetched(wxThreadEvent& event) {
    const int g = static_cast<int>(event.GetExtraLong());
    // Read before the flag is cleared below, since the decision to move to page 2 depends on it.
    // The move also needs page 1 to be still open, so a refresh from the model page stays where it
    // is.
    const bool pendingBefore = m_connectPending;
    const WizardGenerations::FetchVerdict verdict = m_gen.FinishFetch(g);
    if (verdict == WizardGenerations::FetchVerdict::kIgnore) return;
    const bool move = pendingBefore && m_book->GetSelection() == 0;
    m_connectPending = false;
    m_refresh->Enable();
    UpdateConnectButtons();
    if (verdict == WizardGenerations::FetchVerdict::kStale) {
        if (!m_gen.TestOwnsStatus())
            SetStatus("Connection changed during loading. Connect or refresh models again.");
        return;
    }
    const FetchModelsResult result = event.GetPayload<FetchModelsResult>();
    if (result.ok) {
        m_fetchedIds = result.modelIds;
        RefreshModelList();
        std::string line;
        // A successful answer does not prove the key. Without keyVerified the line only says that
        // the server or catalogue was reached, and the check mark is kept for a key that was
        // accepted.
        if (!result.keyVerified)
            line = NoAuthChosen()
                       ? "Server reached without authentication. Choose a model."
                       : "Model catalog loaded. This custom service's key has not been independently "
                         "verified.";
        else
            line = Marked(kGood, m_editing ? "Connected. Check the models you want in your picker."
                                           : "Credentials accepted. Choose a model to start chatting.");
        m_connectionLine->SetLabelText(Utf8ToWx(line));
        m_connectionLine->SetToolTip(Utf8ToWx(line));
        m_connectionLine->GetParent()->Layout();
        if (move) {
            // Step 1 keeps the word on its connection for the way back.
            m_pageStatus[0] = line;
            ShowPage(1);
        }
        if (!m_gen.TestOwnsStatus())
            SetStatus(
                m_fetchedIds.empty()
                    ? "The catalog is empty. Use Advanced: model IDs if you know the model ID."
                    : "Check models to keep, then Save. To switch this chat, highlight a checked model and "
                      "click Save and use model.");
        return;
    }
    // HTTP 401 and 403 point to the key or its access rights, so they get their own wording. Other
    // failures, such as a 500, are reported as a failed fetch.
    const bool rejected = result.status == 401 || result.status == 403;
    // When editing on the model page, a failed load leaves the list alone and changes only the
    // connection line. Neither m_fetchedIds nor m_models is touched on this path.
    if (m_editing && m_book->GetSelection() == 1) {
        const std::string line =
            Marked(kBad, rejected ? "The saved key was rejected. Click Connection... to paste a new one."
                                  : "Could not load the catalog. Your checked models are still shown.");
        m_connectionLine->SetLabelText(Utf8ToWx(line));
        m_connectionLine->SetToolTip(Utf8ToWx(line));
    }
    if (!m_gen.TestOwnsStatus())
        SetStatus(Marked(kBad, rejected ? "Authentication or access check failed (" + result.message +
                                              "). Chat requests use this same key."
                                        : "Fetch failed: " + result.message));
}

// Tests the highlighted model, which must also be checked, against the settings now in the
// controls; nothing needs to be saved first. The checks run from the address to the model to the
// key, and each one that fails leaves a status and starts nothing.
void EndpointEditDialog::OnTestModel() {
    if (m_gen.TestRunning()) return;
    const std::string base = TrimmedBaseUrl();
    if (!HasHttpPrefix(base)) {
        SetStatus(Marked(kBad, "Base URL must start with http:// or https://."));
        m_baseUrl->SetFocus();
        return;
    }
    const auto checked = VisibleModels(m_models);
    if (checked.empty()) {
        SetStatus(Marked(kBad, "Check or type at least one model to test with."));
        m_checklist->SetFocus();
        return;
    }
    // Rows follow the displayed list, so the row is turned into a model id through m_rowIds and
    // then looked up among the checked models. A row that is highlighted but unchecked finds no
    // match and ends in the message below.
    const int row = HighlightedRow();
    const std::string id = row >= 0 ? m_rowIds[static_cast<size_t>(row)] : std::string();
    const EndpointStore::ModelEntry* model = nullptr;
    for (const auto& m : checked)
        if (m.id == id) {
            model = &m;
            break;
        }
    if (!model) {
        SetStatus("Select a checked model to test.");
        return;
    }
    if (model->imageOutput) {
        SetStatus("This test checks text and tools. Test image generation in a chat.");
        return;
    }
    const std::string chatPath = TrimToUtf8(m_chatPath->GetValue());
    if (IsResponsesPath(ChooseChatPath(base, chatPath, model->id))) {
        SetStatus(
            "This model uses OpenAI Responses. Test it by sending a chat message (and a tool request with "
            "Agent mode on); the connection-test button only speaks Chat Completions.");
        return;
    }
    ConnectionTestRequest request;
    request.testTools = !model->noTools && m_protocolNative->GetValue();
    // Filled in whether or not tools are tested, so it has meaning only when testTools is false. A
    // model with tools switched off takes precedence over the XML choice.
    request.toolSkipReason = model->noTools ? "Allow agent tools is off" : "XML fallback is selected";
    request.reasoning = ReasoningLevelOfChoice(m_testReasoning->GetSelection());
    std::string dialect = CollectEndpoint().reasoningDialect;
    // An empty dialect means that neither the control nor the stored connection names one, so the
    // host decides: "openai" for the OpenAI preset's host and "openrouter" for the rest. The
    // refusal check below depends on the result.
    if (dialect.empty()) dialect = ProviderIndexFromHost(base) == kPresetOpenAi ? "openai" : "openrouter";
    request.reasoningDialect = dialect;
    if (request.reasoning == "none" && dialect == "openai" && RefusesReasoningEffortNone(model->id)) {
        SetStatus(std::string(kThinkingOffRefusedSentence) + " Select Low or Auto under Test reasoning.");
        m_testReasoning->SetFocus();
        return;
    }
    const std::string key = EffectiveApiKey();
    if (!NoAuthChosen() && key.empty()) {
        SetStatus("Paste an API key or choose a saved key first.");
        return;
    }
    if (!CheckCredentialText(key) || !ConfirmKeyInClear(base, key)) return;

    request.owner = this;
    request.alive = m_alive;
    request.chatUrl = base + NormalizeChatPath(chatPath);
    request.modelId = model->id;
    std::tie(request.authHeaderName, request.authHeaderValue) = AuthHeaderFor(key, m_authXApiKey->GetValue());
    request.extraHeaders = m_extraHeaders;
    // Tests carry their own counter, apart from the connection's, because a change of chat path or
    // tool protocol outdates a test but not a loaded catalogue.
    request.generation = m_gen.TestSettingsGeneration();
    request.apiKey = key;

    m_gen.BeginTest();
    m_testButton->Disable();
    SetStatus("Testing " + model->id + " - plain chat, then chat with a tool...");
    try {
        StartConnectionTestThread(std::move(request));
    } catch (const std::system_error&) {
        // As with a failed fetch, no result will arrive to end the test, so it is finished here
        // with the current generation. UpdateModelOptions then runs just as it does after a real
        // result.
        m_gen.FinishTest(m_gen.TestSettingsGeneration());
        UpdateModelOptions();
        SetStatus("Could not start the connection test: the system refused a new thread. Try again.");
    }
}

// Two separate answers come from the verdict: finished says that the running test has ended and
// the controls need updating, and show says that its result still fits the settings. The payload
// is read only for a result that will be shown.
void EndpointEditDialog::OnTestResult(wxThreadEvent& event) {
    const int g = static_cast<int>(event.GetExtraLong());
    const WizardGenerations::TestVerdict verdict = m_gen.FinishTest(g);
    if (verdict.finished) UpdateModelOptions();
    if (verdict.show)
        SetStatus(TestResultText(event.GetPayload<TestConnectionResult>()));
    else
        SetStatus("Discarded a connection test started before the settings changed - test again.");
}

// Builds a connection from the controls without checking it or changing the dialog, so OnTestModel
// can use it too. A blank display name falls back to the id ("my_server" is then shown as
// "my_server"), and a blank key name becomes "api_key".
EndpointStore::Endpoint EndpointEditDialog::CollectEndpoint() const {
    EndpointStore::Endpoint e;
    e.id = TrimToUtf8(m_connectionId->GetValue());
    e.displayName = TrimToUtf8(m_displayName->GetValue());
    if (e.displayName.empty()) e.displayName = e.id;
    e.baseUrl = TrimTrailingSlashes(TrimToUtf8(m_baseUrl->GetValue()));
    e.chatPath = NormalizeChatPath(TrimToUtf8(m_chatPath->GetValue()));
    e.authScheme = m_authNone->GetValue()      ? EndpointStore::AuthScheme::None
                   : m_authXApiKey->GetValue() ? EndpointStore::AuthScheme::XApiKey
                                               : EndpointStore::AuthScheme::Bearer;
    e.secretProvider = TrimToUtf8(m_savedConnection->GetValue());
    e.secretKey = TrimToUtf8(m_keyName->GetValue());
    if (e.secretKey.empty()) e.secretKey = "api_key";
    e.protocol = m_protocolXml->GetValue() ? kToolProtocolXml : kToolProtocolNative;
    switch (m_reasoningFormat->GetSelection()) {
        case 1:
            e.reasoningDialect = "openai";
            break;
        case 2:
            e.reasoningDialect = "openrouter";
            break;
        case 3:
            e.reasoningDialect = "template";
            break;
        default:
            // The first entry keeps the dialect that came with the loaded connection, even one the
            // list has no entry for. Picking an entry by hand clears m_storedDialect, so returning
            // to the first entry then yields an empty dialect.
            e.reasoningDialect = m_storedDialect;
    }
    e.models = m_models;
    // Typed model ids are merged only if the user edited the text; otherwise m_models, which the
    // list works on, is taken as it is.
    if (m_textEdited) MergeParsedModels(e.models, ParseModelIdLines(m_modelIdText->GetValue()));
    e.extraHeaders = m_extraHeaders;
    return e;
}

// Fills out and noAuth, then stops at the first problem and moves the user to the page where it
// can be mended. On true, the store pointers that SaveEndpoint needs are present. Provider and key
// names are not checked without authentication.
bool EndpointEditDialog::ValidateForSave(EndpointStore::Endpoint& out, bool& noAuth) {
    out = CollectEndpoint();
    if (!IsLowercaseIdentifier(Utf8ToWx(out.id))) {
        ShowAdvancedError(
            "Choose a connection id using lowercase letters, digits or underscores in Advanced.");
        return false;
    }
    if (!IsSaveableBaseUrl(out.baseUrl)) {
        ShowAdvancedError(
            "Enter a valid HTTP(S) base URL in Advanced, without credentials, query or fragment.");
        return false;
    }
    noAuth = out.authScheme == EndpointStore::AuthScheme::None;
    if (!noAuth && (!IsLowercaseIdentifier(Utf8ToWx(out.secretProvider)) ||
                    !IsLowercaseIdentifier(Utf8ToWx(out.secretKey)))) {
        ShowAdvancedError(
            "Choose a saved-key provider and key name in Advanced (lowercase letters, digits or "
            "underscores).");
        return false;
    }
    const std::string key = noAuth ? std::string() : EffectiveApiKey();
    if (!noAuth && key.empty()) {
        ShowPage(0);
        SetStatus("Paste your API key to continue, or choose a saved key in Advanced.");
        m_apiKey->SetFocus();
        return false;
    }
    if (!CheckCredentialText(key)) return false;
    // SaveEndpoint dereferences m_endpoints without looking, so this check must come before it. A
    // missing secrets store matters only to a connection with a key, and gets this far only when
    // the key was typed, since EffectiveApiKey returns nothing otherwise.
    if (!m_endpoints || (!noAuth && !m_secrets)) {
        SetStatus("Connection storage is unavailable. Restart Corvantis and try again.");
        return false;
    }
    return true;
}

void EndpointEditDialog::ShowAdvancedError(const wxString& text) {
    ShowPage(0);
    m_advanced->Expand();
    ResizeForPage();
    RelayoutPages();
    SetStatus(TrimToUtf8(text));
}

// Call only after ValidateForSave has succeeded. Returns false when the user says No to replacing
// or to the clear-text question, or when the save fails; the dialog then stays open with its
// fields intact.
bool EndpointEditDialog::SaveEndpoint(const EndpointStore::Endpoint& endpoint, bool noAuth) {
    if (NeedsReplaceQuestion(m_isNew, *m_endpoints, endpoint.id, m_loadedId)) {
        const int answer =
            m_ui.ShowMessage(this,
                             "This connection already exists. Replace its model list and settings? "
                             "Use Edit to keep its existing models.",
                             "Replace connection?", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
        if (answer != wxYES) return false;
    }
    // Only a newly typed key is passed on to the save, so this is empty when the user relies on a
    // saved one. The clear-text question below uses EffectiveApiKey instead, because a saved key
    // would travel to the address just the same.
    const std::string key = noAuth ? std::string() : TrimToUtf8(m_apiKey->GetValue());
    // The stored connection will send its key to this address from now on.
    if (!noAuth && !ConfirmKeyInClear(endpoint.baseUrl, EffectiveApiKey())) return false;
    const EndpointSaveOutcome outcome = SaveEndpointWithRollback(*m_endpoints, m_secrets, endpoint, key);
    if (outcome != EndpointSaveOutcome::kSaved) {
        SetStatus(EndpointSaveMessage(outcome));
        return false;
    }
    // ChangeValue raises no text event, so clearing the field does not mark the connection as
    // changed.
    m_apiKey->ChangeValue(wxEmptyString);
    return true;
}

// Saves without switching the chat. Both endings return kPrimaryButtonId, and the empty
// m_selectedModelRef is what marks this one. A save is refused while the first connection attempt
// is still loading.
void EndpointEditDialog::OnSave() {
    if (m_connectPending && m_gen.FetchRunning()) return;
    EndpointStore::Endpoint endpoint;
    bool noAuth = false;
    if (!ValidateForSave(endpoint, noAuth) || !SaveEndpoint(endpoint, noAuth)) return;
    m_selectedModelRef.clear();
    EndModal(kPrimaryButtonId);
}

// One button with three meanings: on page 1 it connects, or opens the manual setup; in the text
// editor it returns to the list; on the list it saves and picks the highlighted model. The fields
// are validated first in each case.
void EndpointEditDialog::OnPrimaryButton() {
    EndpointStore::Endpoint endpoint;
    bool noAuth = false;
    if (!ValidateForSave(endpoint, noAuth)) return;
    if (m_book->GetSelection() == 0) {
        if (m_gen.FetchRunning()) return;
        if (!m_manualEntry) {
            // Set before the call because OnConnect chooses its status text by this flag, and
            // OnModelsFetched later uses it to move to the model page.
            m_connectPending = true;
            OnConnect();
            return;
        }
        m_connectionLine->SetLabelText("Manual setup: connection and key have not been verified.");
        ShowPage(1);
        // The call flips the view, so it is made only when the list is showing; otherwise it would
        // close an editor that is already open.
        if (!m_editorMode) ToggleModelIdEditor();
        SetStatus("Enter model IDs, then switch to the list and select a checked model to use.");
        return;
    }
    if (m_editorMode) {
        ToggleModelIdEditor();
        SetStatus(
            "Highlight the checked model you want to use, then Save and use model - or click Save to keep "
            "the list.");
        return;
    }
    const int row = HighlightedRow();
    if (row < 0 || !HighlightedRowChecked()) {
        SetStatus("Highlight a checked model to use. Click Save instead to keep the list without switching.");
        return;
    }
    const std::string& id = m_rowIds[static_cast<size_t>(row)];
    bool shown = false;
    for (const auto& m : endpoint.models)
        if (m.id == id && m.showInPicker) shown = true;
    if (!shown) {
        SetStatus("Select a checked model from the list before saving.");
        return;
    }
    if (!SaveEndpoint(endpoint, noAuth)) return;
    // For connection "custom" and model "org/name" this gives "remote:custom/org/name". A valid
    // connection id holds no slash, so the first slash ends it even when the model id has slashes
    // of its own.
    m_selectedModelRef = "remote:" + endpoint.id + "/" + id;
    EndModal(kPrimaryButtonId);
}
