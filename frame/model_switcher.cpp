/*
 * Holds one window's model choice and reconciles it with what the shared model service is serving.
 * The choice is spread over a selection id, the name requests carry, a deferred local model and a
 * flag for a saved chat whose model matched nothing; the methods that change it write these
 * together, because the queries read them in combination. A switch sets the fields first and then
 * asks the service. For a local model, RefreshFromServiceState and OnServerReady later settle the
 * status dot, the pill and the deferred id.
 */
#include "frame/model_switcher.h"
#include "frame/model_texts.h"
#include "frame/send_texts.h"

#include <algorithm>
#include <map>

#include <Poco/Logger.h>
#include <wx/debug.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/window.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/model_picker_menu.h"
#include "frame/model_switcher_ui.h"
#include "models/local_server_manager.h"
#include "models/model_files.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"
#include "widgets/chat_display.h"
#include "widgets/status_dot.h"
#include "widgets/ui_services.h"

namespace {

// A menu label shows "&" as a mnemonic marker unless it is doubled.
wxString MenuLabel(const std::string& text) {
    // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so such a name would show
    // as a blank entry.
    wxString label = wxString::FromUTF8(text);
    label.Replace("&", "&&");
    return label;
}

}  // namespace

ModelSwitcher::ModelSwitcher(ModelService* modelService, AppState* appState,
                             LocalServerManager* serverManager, ChatDisplay* chatDisplay,
                             CurrentHistory chatHistory, StatusDot* statusDot, wxWindow* modelLabel,
                             wxWindow* parent)
    : m_modelService(modelService),
      m_appState(appState),
      m_serverManager(serverManager),
      m_chatDisplay(chatDisplay),
      m_chatHistory(std::move(chatHistory)),
      m_statusDot(statusDot),
      m_modelLabel(modelLabel),
      m_parent(parent),
      m_switcherUi(&DefaultModelSwitcherUi()) {
    // A failed assertion can be continued past or compiled out, so the methods below still test
    // these pointers before they use them.
    wxASSERT_MSG(m_chatDisplay, "ModelSwitcher requires a non-null ChatDisplay");
    wxASSERT_MSG(m_chatHistory, "ModelSwitcher requires a non-null ChatHistory");
    wxASSERT_MSG(m_statusDot, "ModelSwitcher requires a non-null StatusDot");
    wxASSERT_MSG(m_modelLabel, "ModelSwitcher requires a non-null model label");
}

bool ModelSwitcher::InSync() const {
    // Tested first because an unmatched chat has an empty selection, which the next line would
    // count as in sync. Otherwise an empty selection means that the window simply follows the
    // service.
    if (m_unmatchedConversationModel) return false;
    return m_currentModelId.empty() ||
           (m_modelService && ModelIdsEqual(m_currentModelId, m_modelService->SelectedModel()));
}

ChatTarget ModelSwitcher::ResolveTargetForConversation() const {
    // Without this branch the empty selection would fall through to the app's active target, and
    // the chat would go on with a model nobody chose for it. The error travels inside the target.
    if (m_unmatchedConversationModel) {
        ChatTarget target;
        target.isLocal = false;
        target.modelId = m_requestModelId;
        target.error = UnmatchedConnectionMessage();
        return target;
    }
    if (IsRemoteModelId(m_currentModelId)) {
        std::string reason = kInvalidRemoteSelectionText;
        std::string endpointId;
        std::string modelId;
        if (ParseRemoteModelId(m_currentModelId, endpointId, modelId)) {
            EndpointStore* endpoints = m_appState ? m_appState->GetEndpointStore() : nullptr;
            SecretsStore* secrets = m_appState ? m_appState->GetSecretsStore() : nullptr;
            // Set before the condition because a missing store skips ResolveRequest, and this text
            // is then the reason shown. The earlier value stands only when the id does not parse.
            reason = kConnectionStorageUnavailableText;
            ChatTarget resolved;
            if (endpoints && secrets &&
                endpoints->ResolveRequest(endpointId, modelId, *secrets, resolved, reason))
                return resolved;
        }
        // A remote choice that cannot be resolved returns a target with an error; it does not fall
        // back to the active target, which may be a different model.
        ChatTarget target;
        target.isLocal = false;
        target.modelId = modelId;
        target.error = ConnectionUnavailableText(reason);
        if (m_appState && m_appState->Logger())
            m_appState->Logger()->warning("ResolveTargetForConversation: " + target.error);
        return target;
    }
    // A pending local model does not change this: the window loads it first.
    return m_appState ? m_appState->ActiveTarget() : ChatTarget();
}

std::string ModelSwitcher::UnmatchedConnectionMessage() const {
    return UnmatchedSavedModelText(m_requestModelId);
}

std::string ModelSwitcher::ActiveModelId() const {
    // The window's own request name outranks the app-wide setting, which shows through only while
    // the window has none, as after ForgetSelection.
    if (!m_requestModelId.empty()) return m_requestModelId;
    return m_appState ? m_appState->Settings().model : std::string();
}

std::string ModelSwitcher::ModelIdForConversation() const {
    if (m_unmatchedConversationModel) return std::string();
    const std::string selection = !m_currentModelId.empty()
                                      ? m_currentModelId
                                      : (m_modelService ? m_modelService->SelectedModel() : std::string());
    std::string endpointId;
    std::string modelId;
    // A local model is stored through the conversation's model list instead.
    if (!ParseRemoteModelId(selection, endpointId, modelId)) return std::string();
    // The selection is returned only if it names the model that requests carry. With the selection
    // "remote:c1/m1", an active id of "m1" returns the whole string, while "m2" returns an empty
    // one. They can differ when this window has no selection and the service's was taken instead.
    return modelId == ActiveModelId() ? selection : std::string();
}

std::string ModelSwitcher::TakePendingModel() {
    std::string id = std::move(m_pendingModelId);
    // A moved-from string has no guaranteed content, so it is cleared explicitly; a second call
    // then returns an empty id.
    m_pendingModelId.clear();
    return id;
}

// Leaves the window with no choice of its own: InSync turns true and the next
// RefreshFromServiceState copies the service's selection.
void ModelSwitcher::ForgetSelection() {
    m_unmatchedConversationModel = false;
    m_pendingModelId.clear();
    m_currentModelId.clear();
    m_requestModelId.clear();
}

void ModelSwitcher::SetCurrentModelId(const std::string& id) {
    m_unmatchedConversationModel = false;
    m_currentModelId = id;
    // Selection and request name are the same string here, which fits a local file. A connection
    // model needs two different values, so the remote paths set the fields themselves.
    m_requestModelId = id;
    // Being selected is not enough, since the service may still be loading the model. Until it is
    // active as well, the id stays pending.
    const bool served = m_modelService && m_modelService->IsModelActive() &&
                        ModelIdsEqual(id, m_modelService->SelectedModel());
    if (served)
        m_pendingModelId.clear();
    else
        m_pendingModelId = id;
}

// Tries a local file first, then the saved selection, then a search through the connections by
// bare id. A false return leaves all the fields as they were. The dot and the pill are not touched
// in either case, so the caller has to refresh them.
bool ModelSwitcher::RestoreConversationModel(const std::string& modelName, const std::string& selection) {
    if (modelName.empty()) return false;
    if (LocalFileExists(modelName)) {
        SetCurrentModelId(modelName);
        return true;
    }
    auto select = [this, &modelName](const std::string& remoteId) {
        m_unmatchedConversationModel = false;
        m_currentModelId = remoteId;
        m_requestModelId = modelName;
        m_pendingModelId.clear();
    };
    std::string endpointId;
    std::string modelId;
    // The connection is not looked up here: a deleted one shows at resolution.
    if (ParseRemoteModelId(selection, endpointId, modelId) && modelId == modelName) {
        select(selection);
        return true;
    }
    EndpointStore* endpoints = m_appState ? m_appState->GetEndpointStore() : nullptr;
    if (!endpoints) return false;
    std::string match;
    // Only a single match is accepted. If two connections both offer "m1", the count reaches 2 and
    // the result is false, because the saved name alone cannot say which one was meant. Models
    // hidden from the picker count too.
    int matches = 0;
    for (const EndpointStore::Endpoint& endpoint : endpoints->m_endpoints)
        for (const EndpointStore::ModelEntry& model : endpoint.models)
            if (model.id == modelName && ++matches == 1) match = MakeRemoteModelId(endpoint.id, model.id);
    if (matches != 1) return false;
    select(match);
    return true;
}

bool ModelSwitcher::KeepRemoteSelectionPending(const std::string& id) {
    std::string endpointId;
    std::string modelId;
    EndpointStore* endpoints = m_appState ? m_appState->GetEndpointStore() : nullptr;
    // Only the connection has to exist; neither its key nor the model's presence in its list is
    // checked. The service is not told either, so HasPendingRemoteSelection stays true until the
    // service selects this id.
    if (!endpoints || !ParseRemoteModelId(id, endpointId, modelId) || modelId.empty() ||
        !endpoints->Find(endpointId))
        return false;
    m_unmatchedConversationModel = false;
    m_currentModelId = id;
    m_requestModelId = modelId;
    m_pendingModelId.clear();
    SetDot(false);
    RefreshModelPill();
    if (m_callbacks.modelChanged) m_callbacks.modelChanged();
    return true;
}

void ModelSwitcher::WaitForExplicitSelection(const std::string& savedModelName) {
    m_currentModelId.clear();
    // The saved name is kept although nothing is selected: the pill shows it and the unmatched
    // message quotes it. The flag then blocks InSync and the automatic sync until a choice is
    // made.
    m_requestModelId = savedModelName;
    m_pendingModelId.clear();
    m_unmatchedConversationModel = true;
}

void ModelSwitcher::SyncFromService() {
    m_unmatchedConversationModel = false;
    m_currentModelId = m_modelService ? m_modelService->SelectedModel() : std::string();
    m_requestModelId.clear();
    // The selection can be a full "remote:" id, but requests carry the bare model name, so the
    // name comes from the active target. The setting fills in when that target names no model.
    if (m_appState)
        m_requestModelId = !m_appState->ActiveTarget().modelId.empty() ? m_appState->ActiveTarget().modelId
                                                                       : m_appState->Settings().model;
    m_pendingModelId.clear();
}

bool ModelSwitcher::HasPendingRemoteSelection() const {
    // The saved model may not have been remote at all, but it needs the same treatment: the window
    // cannot send with what the service serves now.
    if (m_unmatchedConversationModel) return true;
    return IsRemoteModelId(m_currentModelId) &&
           !(m_modelService && ModelIdsEqual(m_currentModelId, m_modelService->SelectedModel()));
}

void ModelSwitcher::RefreshFromServiceState() {
    // An unmatched chat has no selection on purpose: it waits for the user's
    // choice instead of taking whatever the service serves now.
    if (m_currentModelId.empty() && !m_unmatchedConversationModel) SyncFromService();
    const bool ready = m_modelService && m_modelService->IsModelActive();
    if (InSync()) {
        // While the service is still loading the right model the pending id stays, and it is
        // dropped only once the model is active.
        if (ready) m_pendingModelId.clear();
        SetDot(ready);
    } else {
        // The window wants something other than what is served. A local file that still exists
        // becomes the deferred model; a connection model or a deleted file leaves nothing to load
        // later.
        m_pendingModelId = !IsRemoteModelId(m_currentModelId) && LocalFileExists(m_currentModelId)
                               ? m_currentModelId
                               : std::string();
        SetDot(false);
    }
    RefreshModelPill();
    if (m_callbacks.modelChanged) m_callbacks.modelChanged();
}

void ModelSwitcher::SetDot(bool ready) {
    if (!m_statusDot) return;
    m_statusDot->m_active = ready;
    m_statusDot->Refresh();
}

void ModelSwitcher::Show(const std::string& text) {
    if (m_chatDisplay) m_chatDisplay->AppendSystemMessage(text);
}

void ModelSwitcher::ShowUnlessRepeated(const std::string& text) {
    if (!m_chatDisplay) return;
    // The end position stands for "nothing written since". If the notice ended at 120 and the
    // control still ends at 120, the call returns; once other text has moved the end to 150, the
    // notice appears again.
    wxRichTextCtrl* ctrl = m_chatDisplay->Control();
    // Nothing written since the same notice: a second click adds nothing.
    if (ctrl && text == m_lastNotice && ctrl->GetLastPosition() == m_lastNoticeEnd) return;
    m_chatDisplay->AppendSystemMessage(text);
    m_lastNotice = text;
    // Read after the append, so the position includes the notice itself.
    m_lastNoticeEnd = ctrl ? ctrl->GetLastPosition() : -1;
}

void ModelSwitcher::Insert(const std::string& text) {
    if (m_chatDisplay) m_chatDisplay->InsertSystemMessage(text);
}

void ModelSwitcher::Log(const std::string& line) const {
    if (m_appState && m_appState->Logger()) m_appState->Logger()->information(line);
}

bool ModelSwitcher::ChatIsEmpty() const {
    // A missing history counts as empty, so a switch then skips the save and uses the wording for
    // a new chat.
    return !m_chatHistory || m_chatHistory->GetMessages().empty();
}

bool ModelSwitcher::ConfirmInterruptingOtherWindow() {
    // With no way to ask, the answer is no: the switch is refused and the other window's
    // generation goes on.
    if (!m_uiServices) return false;
    return m_uiServices->ShowMessage(m_parent, kInterruptForSwitchQuestion, kModelSwitchCaption,
                                     wxYES_NO | wxICON_WARNING) == wxYES;
}

LocalServerLaunchOptions ModelSwitcher::LaunchOptions() const {
    if (m_modelService) return m_modelService->LaunchOptions();
    // Without a service the options come from the settings, and the port is then replaced by the
    // one the server manager launches on.
    LocalServerLaunchOptions options = ModelService::LaunchOptionsFromSettings(m_appState);
    if (m_serverManager) options.port = m_serverManager->LaunchPort();
    return options;
}

bool ModelSwitcher::SelectRemoteModel(const std::string& id) {
    std::string endpointId;
    std::string modelId;
    if (!ParseRemoteModelId(id, endpointId, modelId)) {
        Show(kInvalidRemoteSelectionText);
        return false;
    }
    EndpointStore* endpoints = m_appState ? m_appState->GetEndpointStore() : nullptr;
    SecretsStore* secrets = m_appState ? m_appState->GetSecretsStore() : nullptr;
    if (!endpoints || !secrets) {
        Show(kRemoteEndpointsUnavailableText);
        return false;
    }
    ChatTarget target;
    std::string error;
    // Resolved before any field changes, so a failure shows its text and leaves the previous
    // choice working.
    if (!endpoints->ResolveRequest(endpointId, modelId, *secrets, target, error)) {
        Show(error);
        return false;
    }
    const bool emptyChat = ChatIsEmpty();
    // Saved before the fields change, while the window still describes the outgoing model.
    // Emptiness is read once, so the closing message agrees with this decision.
    if (!emptyChat && m_callbacks.saveConversation) m_callbacks.saveConversation();

    // These fields are set before the service is told, so a refresh that the activation sets off
    // compares the new id and finds the window in sync.
    m_unmatchedConversationModel = false;
    m_currentModelId = id;
    m_requestModelId = modelId;
    m_pendingModelId.clear();
    if (m_modelService) {
        // Stops the local server and tells every window.
        m_modelService->ActivateRemoteTarget(id, target);
    } else if (m_appState) {
        m_appState->SetActiveEndpoint(target);
        m_appState->SaveLastSelection(id);
    }
    // There is no load to wait for, unlike with a local model, whose dot stays off until the
    // service is ready.
    SetDot(true);
    RefreshModelPill();
    if (m_callbacks.modelChanged) m_callbacks.modelChanged();

    std::string endpointLabel = endpointId;
    std::string modelLabel = modelId;
    // A name left empty in the store falls back to the id, as the pill does.
    if (const EndpointStore::Endpoint* endpoint = endpoints->Find(endpointId)) {
        if (!endpoint->displayName.empty()) endpointLabel = endpoint->displayName;
        for (const EndpointStore::ModelEntry& entry : endpoint->models)
            if (entry.id == modelId) {
                if (!entry.displayName.empty()) modelLabel = entry.displayName;
                break;
            }
    }
    Show(modelLabel + " ready (remote: " + endpointLabel + ")" +
         (emptyChat ? "." : ". New messages in this chat will use it."));
    if (m_callbacks.toolProtocolChanged) m_callbacks.toolProtocolChanged(target.toolProtocol);
    Log("Activated remote model: " + modelId + " via " + endpointId);
    return true;
}

void ModelSwitcher::EnsureModelOnStartup() {
    const std::string last = LoadLastSelection();
    // A connection model used last is tried before any local file. On success start-up ends here
    // and no local model is requested.
    if (IsRemoteModelId(last) && SelectRemoteModel(last)) return;
    // A connection that is there but cannot be used yet (its key not stored)
    // stays chosen, so the first send after the key is added resolves it
    // again with the store as it is then. A failure has shown its text; for
    // a connection that is gone start-up goes on with the local models.
    if (IsRemoteModelId(last) && KeepRemoteSelectionPending(last)) return;

    const std::string folder = GetModelsFolder();
    std::vector<std::string> files = ListModelFiles();
    if (files.empty()) {
        if (IsFirstRunPending() && m_parent) {
            const std::string path = RunFirstRunDownloader();
            if (path.empty()) {
                SetDot(false);
                Show(NoModelInstalledText(folder));
                EnsureAppFolders();
                return;
            }
            if (m_appState) {
                bool modelChanged = false;
                bool apiChanged = false;
                m_appState->LogSettingsUpdate(path, m_appState->Settings().apiBaseUrl, modelChanged,
                                              apiChanged);
            }
            // Remembers that the next ready load ends the first run. It is taken back below if the
            // rescan finds no file, so the first run stays open for another try.
            m_firstRunLoadPending = true;
            files = ListModelFiles();
            if (files.empty()) {
                m_firstRunLoadPending = false;
                SetDot(false);
                Show(DownloadedModelNotFoundText(folder));
                EnsureAppFolders();
                return;
            }
        } else {
            SetDot(false);
            Show(NoModelsFoundText(folder));
            EnsureAppFolders();
            return;
        }
    }

    std::string model = m_appState ? m_appState->Settings().model : std::string();
    // The setting may be empty or name a file that has since been deleted. The first listed file
    // then takes its place and is written back to the settings, so that later readers of the
    // setting agree with the window.
    if (model.empty() || !LocalFileExists(model)) {
        model = files.front();
        if (m_appState) {
            bool modelChanged = false;
            bool apiChanged = false;
            m_appState->LogSettingsUpdate(model, m_appState->Settings().apiBaseUrl, modelChanged, apiChanged);
        }
    }
    // Must come before the pill refresh, which takes its text from the selection.
    SetCurrentModelId(model);
    RefreshModelPill();
    Show(LoadingModelLine(ModelDisplayName(model), true));
    SetDot(false);
    // Requested last, with the fields and the "loading" line already in place, so a ready event
    // finds the window in sync and its text follows that line.
    if (m_modelService) m_modelService->RequestLocalModel(model, LaunchOptions());
}

std::string ModelSwitcher::RunFirstRunDownloader() {
    if (!m_parent) return std::string();
    ModelSwitcherUi::DownloaderOutcome outcome;
    if (m_uiServices && m_switcherUi)
        outcome = m_switcherUi->RunFirstRunDownloader(*m_parent, *m_uiServices,
                                                      m_appState ? &m_appState->Theme() : nullptr);
    // Both conditions are needed: an OK without a path gives the caller nothing to load. Without
    // UI services the outcome keeps its defaults and the result is an empty string, the same as a
    // dismissal.
    if (outcome.result == wxID_OK && !outcome.modelPath.empty()) {
        Log("First-run download succeeded: " + outcome.modelPath);
        return outcome.modelPath;
    }
    Log("First-run downloader dismissed without download");
    return std::string();
}

void ModelSwitcher::RefreshModelPill() {
    if (!m_modelLabel) return;
    const std::string base = ActiveModelId();
    std::string name;
    if (IsRemoteModelId(m_currentModelId)) {
        std::string endpointId;
        std::string modelId;
        EndpointStore* endpoints = m_appState ? m_appState->GetEndpointStore() : nullptr;
        if (endpoints && ParseRemoteModelId(m_currentModelId, endpointId, modelId))
            if (const EndpointStore::Endpoint* endpoint = endpoints->Find(endpointId))
                for (const EndpointStore::ModelEntry& entry : endpoint->models)
                    if (entry.id == modelId) {
                        name = entry.displayName;
                        break;
                    }
        // Covers a deleted connection, a model no longer in its list and a blank display name: the
        // pill falls back to the bare request name.
        if (name.empty()) name = base;
    } else {
        name = ShortModelName(LocalModelLabel(base));
    }
    // A blank pill reads as a glitch; it names its state instead.
    if (name.empty()) name = kNoModelPillText;
    const wxString text = wxString::FromUTF8(name);
    // State events come through here often, so an unchanged label skips the resizing and both
    // layouts.
    if (m_modelLabel->GetLabel() == text) return;
    m_modelLabel->SetLabel(text);
    const wxSize extent = m_modelLabel->GetTextExtent(text);
    const wxSize best = m_modelLabel->GetBestSize();
    // The width is the text plus 2, held between 24 and 360: a text of 10 gives 24, one of 100
    // gives 102 and one of 500 gives 360. The height never drops below the label's best height.
    const wxSize size(std::clamp(extent.x + 2, 24, 360), std::max(extent.y + 2, best.y));
    m_modelLabel->SetMinSize(size);
    m_modelLabel->SetSize(size);
    m_modelLabel->InvalidateBestSize();
    m_modelLabel->SetToolTip(text);
    if (wxWindow* pill = m_modelLabel->GetParent()) {
        // The label sits inside the pill, so the pill needs the tooltip too, and both the pill and
        // its parent must be laid out again for the new width.
        pill->SetToolTip(text);
        pill->Layout();
        if (pill->GetParent()) pill->GetParent()->Layout();
    }
}

void ModelSwitcher::OnServerReady() {
    // The server can become ready with a model that another window asked for. This window then
    // keeps its own choice and its pending id, and announces nothing.
    if (!InSync()) {
        SetDot(false);
        return;
    }
    SetDot(true);
    const std::string served = m_serverManager ? m_serverManager->LoadedModel() : std::string();
    // The exact file: on this file system A.gguf and a.gguf are two models.
    if (!m_pendingModelId.empty() && SamePath(m_pendingModelId, served)) m_pendingModelId.clear();
    const std::string name = ModelDisplayName(served);
    Show(name + " ready.");
    RefreshModelPill();
    Log("Server ready: " + name);
    // The first run ends only here, after a load this window is in sync with, so a failed first
    // load does not complete it.
    if (m_firstRunLoadPending) {
        m_firstRunLoadPending = false;
        if (m_appState) m_appState->MarkFirstRunCompleted();
    }
}

void ModelSwitcher::OnModelPillClicked(wxWindow* window) {
    if (m_callbacks.isBusy && m_callbacks.isBusy()) {
        Insert(kStreamingSwitchRefusal);
        return;
    }
    const std::vector<std::string> files = ListModelFiles();
    // Connections are looked at only when there are no local files. If neither offers anything, a
    // menu would be pointless and the click leads to the downloader.
    if (!files.empty() || OffersUsableConnectionModel(m_appState ? m_appState->GetEndpointStore() : nullptr,
                                                      m_appState ? m_appState->GetSecretsStore() : nullptr)) {
        ShowModelPickerMenu(window, files);
        return;
    }
    // Nothing to pick: the start-up text promises the downloader here.
    const std::string path = RunFirstRunDownloader();
    if (path.empty()) {
        ShowUnlessRepeated(NoModelsInFolderText(GetModelsFolder()));
        return;
    }
    if (m_appState) {
        bool modelChanged = false;
        bool apiChanged = false;
        m_appState->LogSettingsUpdate(path, m_appState->Settings().apiBaseUrl, modelChanged, apiChanged);
    }
    // The folder is listed again because a returned path does not prove that the model list can
    // see the file.
    if (ListModelFiles().empty()) {
        SetDot(false);
        Show(DownloadedModelNotFoundText(GetModelsFolder()));
        EnsureAppFolders();
        return;
    }
    // The first ready load still ends the first run, as at start-up.
    if (IsFirstRunPending()) m_firstRunLoadPending = true;
    SwitchToModel(path);
}

std::vector<ModelPickerEntry> ModelSwitcher::PickerEntries(const std::vector<std::string>& files) const {
    const std::string mark = ModelPickerMark(m_pendingModelId, m_requestModelId,
                                             m_appState ? m_appState->Settings().model : std::string());
    return BuildModelPickerEntries(files, mark, m_appState ? m_appState->GetEndpointStore() : nullptr);
}

void ModelSwitcher::ShowModelPickerMenu(wxWindow* window, const std::vector<std::string>& files) {
    const std::vector<ModelPickerEntry> entries = PickerEntries(files);
    if (entries.empty()) return;

    wxMenu menu;
    // Menu ids are assigned by the library, so these maps lead from an id back to the choice: a
    // file index or a full remote id.
    std::map<int, size_t> localIds;
    std::map<int, std::string> remoteIds;
    for (const ModelPickerEntry& entry : entries) {
        if (entry.kind == ModelPickerEntry::Kind::Separator) {
            menu.AppendSeparator();
            continue;
        }
        wxMenuItem* item = menu.AppendCheckItem(wxID_ANY, MenuLabel(entry.label), wxString());
        if (entry.checked) item->Check(true);
        if (entry.kind == ModelPickerEntry::Kind::Local)
            localIds[item->GetId()] = entry.fileIndex;
        else
            remoteIds[item->GetId()] = entry.remoteId;
    }
    if (m_callbacks.extendPickerMenu) {
        menu.AppendSeparator();
        m_callbacks.extendPickerMenu(&menu);
    }
    // The file list and the maps are captured by value, so the handler does not depend on this
    // function's locals.
    menu.Bind(wxEVT_MENU, [this, files, localIds, remoteIds](wxCommandEvent& event) {
        if (auto remote = remoteIds.find(event.GetId()); remote != remoteIds.end()) {
            SwitchToModel(remote->second);
            return;
        }
        if (auto local = localIds.find(event.GetId());
            local != localIds.end() && local->second < files.size()) {
            SwitchToModel(files[local->second]);
            return;
        }
        // The window's own entries (the thinking submenu) handle themselves.
        event.Skip();
    });

    wxWindow* pill = m_modelLabel ? m_modelLabel->GetParent() : nullptr;
    if (!pill || !window || !m_switcherUi) return;
    // The popup wants coordinates relative to the given window, so the pill's screen position is
    // converted and its height added. A pill at (40, 10) that is 24 high opens the menu at (40,
    // 34), just below it.
    wxPoint where = window->ScreenToClient(pill->GetScreenPosition());
    where.y += pill->GetSize().y;
    m_switcherUi->PopupMenu(*window, menu, where);
}

void ModelSwitcher::SwitchToModel(const std::string& id) {
    const bool busy = m_callbacks.isBusy && m_callbacks.isBusy();
    // A streaming reply here refuses; a generation in another window asks.
    auto refused = [&] {
        if (busy) {
            Insert(kStreamingSwitchRefusal);
            return true;
        }
        return m_modelService && m_modelService->AnyOtherWindowBusyOnLocalServer(m_parent) &&
               !ConfirmInterruptingOtherWindow();
    };
    if (IsRemoteModelId(id)) {
        // Going remote stops the local server, so this also needs the other windows' consent. A
        // remote id never reaches the file comparisons below.
        if (refused()) return;
        SelectRemoteModel(id);
        return;
    }

    const bool ready = m_modelService && m_modelService->IsModelActive();
    const std::string serviceModel = m_modelService ? m_modelService->SelectedModel() : std::string();
    const std::string loaded = m_serverManager ? m_serverManager->LoadedModel() : std::string();
    const std::string idKey = NormalizePathKey(id);
    // A non-empty loaded name implies that the server manager exists, so it is used here without a
    // null test. The key must be non-empty as well, or two paths without a key would count as the
    // same file.
    if (!id.empty() && !loaded.empty() && m_serverManager->IsServerRunning() && !idKey.empty() &&
        idKey == NormalizePathKey(loaded)) {
        // The running server already has this very file.
        const bool quiet = ModelIdsEqual(id, m_currentModelId) &&
                           ModelIdsEqual(m_currentModelId, serviceModel) && ready &&
                           !m_unmatchedConversationModel;
        // The quiet flag above had to be worked out first: this call overwrites the selection and
        // clears the unmatched flag, after which a real change would look like a repeated click.
        SetCurrentModelId(id);
        RefreshFromServiceState();
        if (!quiet) Show(ModelDisplayName(id) + " is already loaded.");
        return;
    }
    // Covers a model the service reports as active although the path comparison above did not
    // match. The window adopts it without a new load.
    if (ready && ModelIdsEqual(id, serviceModel)) {
        SetCurrentModelId(id);
        RefreshFromServiceState();
        return;
    }
    // Asked only now because the two cases above load nothing and so interrupt nobody; a question
    // there would be needless.
    if (refused()) return;

    // The old deferred model is dropped before the save runs, so the callback does not find a load
    // that this switch replaces. SetCurrentModelId then sets the new one.
    m_pendingModelId.clear();
    const bool emptyChat = ChatIsEmpty();
    if (!emptyChat && m_callbacks.saveConversation) m_callbacks.saveConversation();
    SetCurrentModelId(id);
    RefreshModelPill();
    if (m_callbacks.modelChanged) m_callbacks.modelChanged();
    SetDot(false);
    Show(LoadingModelLine(ModelDisplayName(id), emptyChat));
    // The request follows the save, the new fields and the loading line; the dot stays off until
    // the service reports this model ready.
    if (m_modelService) m_modelService->RequestLocalModel(id, LaunchOptions());
    Log(std::string("Switched to model (") + (emptyChat ? "empty chat" : "continuing chat") + "): " + id);
}

void ModelSwitcher::OnModelSettingsClicked(wxWindow* window) {
    if (m_callbacks.isBusy && m_callbacks.isBusy()) {
        Insert(kStreamingModelSettingsRefusal);
        return;
    }
    // A deferred model is the newer wish, so the dialog gets that one as selected, ahead of the
    // name requests carry now.
    const std::string selected = !m_pendingModelId.empty() ? m_pendingModelId : ActiveModelId();
    wxWindow* parent = window ? window : m_parent;
    if (parent && m_uiServices && m_switcherUi)
        m_switcherUi->RunManageModels(*parent, *m_uiServices, m_appState ? &m_appState->Theme() : nullptr,
                                      m_serverManager ? m_serverManager->LoadedModel() : std::string(),
                                      selected);

    // Whatever the dialog's result: it may have deleted files.
    const bool deferredGone = !m_pendingModelId.empty() && !LocalFileExists(m_pendingModelId);
    if (deferredGone) m_pendingModelId.clear();
    const std::string selection = ActiveModelId();
    // A connection model has no file to lose and is exempt. ActiveModelId falls back to the
    // setting, so a window without its own selection is also checked for a deleted file.
    const bool selectionGone =
        !selection.empty() && !IsRemoteModelId(m_currentModelId) && !LocalFileExists(selection);
    if (selectionGone) {
        std::string replacement;
        // The model already in memory is preferred since it needs no load; otherwise the first
        // listed file is taken. If neither exists, the replacement stays empty.
        if (m_serverManager && LocalFileExists(m_serverManager->LoadedModel())) {
            replacement = m_serverManager->LoadedModel();
        } else {
            const std::vector<std::string> files = ListModelFiles();
            if (!files.empty()) replacement = files.front();
        }
        m_unmatchedConversationModel = false;
        if (!replacement.empty()) {
            m_currentModelId = replacement;
            m_requestModelId = replacement;
            // No load is requested here. A replacement that is not being served becomes the
            // deferred model, to be loaded later, while one already active needs nothing more.
            const bool served = m_modelService && m_modelService->IsModelActive() &&
                                ModelIdsEqual(replacement, m_modelService->SelectedModel());
            if (served)
                m_pendingModelId.clear();
            else
                m_pendingModelId = replacement;
            RefreshFromServiceState();
            Show(DeletedModelReplacedText(ModelDisplayName(replacement)));
        } else {
            // With no file left, all three ids are emptied so that no later step tries to load a
            // deleted path.
            m_currentModelId.clear();
            m_requestModelId.clear();
            m_pendingModelId.clear();
            SetDot(false);
            Show(kDeletedModelNoneLeftText);
        }
        RefreshModelPill();
        if (m_callbacks.modelChanged) m_callbacks.modelChanged();
    } else if (deferredGone) {
        // Here the selection itself is intact and only the deferred load is cancelled, so the
        // window keeps its present model.
        Show(kDeferredModelDeletedText);
        RefreshModelPill();
        if (m_callbacks.modelChanged) m_callbacks.modelChanged();
    }
}
