/*
 * Saves, loads, renames, flags and deletes the conversations of one chat window. Ordinary saves
 * snapshot the history on the GUI thread and queue it to the autosave worker, whose result comes
 * back as an event and is matched against the current history before anything is marked saved.
 * Durable saves write at once, after waiting for the queue to drain so that an older snapshot
 * cannot land on top. The window registry keeps two windows from working on the same file, and the
 * busy flag holds off other operations while a dialog or a replay is running.
 */
#include "frame/conversation_controller.h"
#include "frame/conversation_save.h"
#include "frame/conversation_texts.h"
#include "frame/window_command_texts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string_view>

#include <Poco/Logger.h>
#include <wx/evtloop.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/events.h"
#include "app/conversation_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_file.h"
#include "conversation/pending_attachments.h"
#include "frame/model_switcher.h"
#include "library/autosave_worker.h"
#include "frame/window_title.h"
#include "library/conversation_sidebar.h"
#include "models/model_ids.h"
#include "projects/skill_removal.h"
#include "session/chat_session.h"
#include "widgets/chat_display.h"
#include "widgets/ui_services.h"

namespace {

Poco::Logger* LoggerOf(AppState* app) {
    return app ? app->Logger() : nullptr;
}

// lstat looks at the entry itself, so a link whose target is gone still exists here. Any lstat
// error, not just a missing file, reads as absent.
bool PathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

ConversationController::Writer DefaultWriter() {
    return [](const ConversationSnapshot& snapshot, bool durable) {
        return WriteConversationFile(snapshot, durable);
    };
}

void RaiseHolder(wxTopLevelWindow* holder) {
    holder->Raise();
    // The toolkit's attention request yields to a running event loop and
    // needs the window on screen.
    if (holder->IsShown() && wxEventLoopBase::GetActive())
        holder->RequestUserAttention(wxUSER_ATTENTION_INFO);
}

}  // namespace

// The history is fetched through the session at each use, because loading a conversation replaces
// the object; a pointer kept from before would dangle. The session must outlive this controller.
ConversationController::ConversationController(wxTopLevelWindow* window, AppState* app, ChatSession& session,
                                               ChatDisplay* display, PendingAttachments* attachments,
                                               ModelSwitcher* switcher, WindowRegistry* windows,
                                               std::weak_ptr<bool> alive, UiServices& ui)
    : m_window(window),
      m_app(app),
      m_session(session),
      m_history([&session] { return session.History(); }),
      m_display(display),
      m_attachments(attachments),
      m_switcher(switcher),
      m_windows(windows),
      m_alive(std::move(alive)),
      m_ui(ui),
      m_writer(DefaultWriter()) {
    // Checked once here because the registry is used without a null test everywhere else.
    if (!m_windows) throw std::invalid_argument(kConversationControllerNeedsRegistryText);
    // Off the GUI thread the flush costs the window nothing, so queued
    // writes are durable too.
    m_autosave = std::make_unique<AutosaveWorker>(
        m_window, m_alive, [this](const ConversationSnapshot& snapshot) { return m_writer(snapshot, true); });
    // Worker results reach the controller only through this binding; without a window, no queued
    // save is marked as saved.
    if (m_window) m_window->Bind(EVT_AUTOSAVE_DONE, &ConversationController::OnAutosaveResult, this);
}

// Unbinding comes first so that no result is delivered to a controller being torn down. The worker
// is then ended by hand, while m_writer, which its callback calls, still exists.
ConversationController::~ConversationController() {
    if (m_window) m_window->Unbind(EVT_AUTOSAVE_DONE, &ConversationController::OnAutosaveResult, this);
    // Every queued snapshot reaches the disk; results to a closed window are dropped.
    m_autosave.reset();
}

void ConversationController::SetWriter(Writer writer) {
    // Idle, the thread reads the writer again only after the next Enqueue.
    m_autosave->WaitIdle();
    // An empty writer restores the default one.
    m_writer = writer ? std::move(writer) : DefaultWriter();
}

// Waits for the writes only. The chat is marked saved later, when the result events are handled.
void ConversationController::WaitForBackgroundSaves() {
    m_autosave->WaitIdle();
}

// Turns both a false result and any exception from the writer into false, so callers have one
// failure path. The reason may be null; an exception's own text is used where there is one.
bool ConversationController::Write(const ConversationSnapshot& snapshot, bool durable, std::string* reason) {
    try {
        if (m_writer(snapshot, durable)) return true;
        if (reason) *reason = kFileNotWrittenReason;
    } catch (const std::exception& error) {
        if (reason) *reason = error.what();
    } catch (...) {
        if (reason) *reason = kFileNotWrittenReason;
    }
    return false;
}

// Fills in what a save needs on the history and returns the model list for the file. The path is
// settled first because the folder, trust and write grants are all keyed by it. The history must
// not be null.
std::vector<std::string> ConversationController::PrepareSave() {
    ChatHistory* history = m_history.get();
    if (history->GetFilePath().empty()) history->SetFilePath(NewConversationFilePath());
    const std::string path = history->GetFilePath();
    // A chat without messages gets a path but no folder yet.
    if (!history->GetMessages().empty()) GetOrCreateConversationFolder(path, history->EffectiveTitle());
    // Trust and grants outlive this window, for the rest of the run.
    if (history->TrustsAllTools()) m_windows->TrustConversation(path);
    for (const std::string& root : history->GetGrantedWriteRoots())
        m_windows->RegisterConversationTrackedFile(path, root);
    // The model list keeps the name requests carry; the selection says
    // which connection offered it.
    if (m_switcher) history->SetModelSelection(m_switcher->ModelIdForConversation());
    return {m_switcher ? m_switcher->ActiveModelId() : std::string()};
}

// The direct write on the calling thread. It does not wait for the worker itself, so callers must
// have drained the queue before.
bool ConversationController::WriteDurably(bool refreshSidebar, bool touchUpdated) {
    ChatHistory* history = m_history.get();
    const std::vector<std::string> models = PrepareSave();
    const std::string path = history->GetFilePath();
    ConversationSnapshot snapshot;
    if (!history->BuildSaveSnapshot(std::string(), models, snapshot, touchUpdated)) return true;
    std::string reason;
    if (!Write(snapshot, true, &reason)) {
        if (LoggerOf(m_app)) LoggerOf(m_app)->warning(DurableSaveFailedLogLine(path, reason));
        return false;
    }
    // Marks the revision that was written, and only after the write succeeded, so a failed save
    // leaves the chat dirty.
    history->MarkSaved(snapshot.revision);
    m_windows->SetWindowConversation(m_window, path);
    UpdateWindowTitle();
    if (refreshSidebar) RefreshSidebar({});
    if (LoggerOf(m_app)) LoggerOf(m_app)->debug(DurablySavedLogLine(path));
    return true;
}

// Durable saves write even a clean chat and return the real outcome. Queued saves skip a clean
// chat that already has a file, and true then means no more than "queued"; the outcome arrives in
// OnAutosaveResult.
bool ConversationController::SaveConversation(bool refreshSidebar, bool durable, bool touchUpdated) {
    // Must run before the history is looked at, so that buffered reply text is part of what is
    // judged and written.
    if (durable && m_callbacks.flushStreamBuffer) m_callbacks.flushStreamBuffer();
    ChatHistory* history = m_history.get();
    // Nothing to save counts as success, so callers that are leaving the chat may go on.
    if (!history || !HasSomethingToSave(*history)) return true;
    bool ok = true;
    if (durable) {
        // No older queued snapshot may land after this write.
        m_autosave->WaitIdle();
        ok = WriteDurably(refreshSidebar, touchUpdated);
    } else if (history->IsDirty() || history->GetFilePath().empty()) {
        const std::vector<std::string> models = PrepareSave();
        ConversationSnapshot snapshot;
        ok = history->BuildSaveSnapshot(std::string(), models, snapshot, touchUpdated);
        if (ok) {
            // The window names the chat at once; the sidebar follows the result.
            m_windows->SetWindowConversation(m_window, history->GetFilePath());
            UpdateWindowTitle();
            m_autosave->Enqueue(std::move(snapshot), refreshSidebar);
        }
    }
    // UpdateWindowTitle fires this callback too, so one save can call it twice; handlers must put
    // up with that.
    if (m_callbacks.conversationChanged) m_callbacks.conversationChanged();
    return ok;
}

// By the time a result arrives the user may have typed more or opened another chat, so it is
// compared with the path and change counter of now, not of when the save was queued.
void ConversationController::OnAutosaveResult(wxCommandEvent& event) {
    const auto result = TakeClientData<ConversationSaveResultData>(event);
    // The result object owns the snapshot that `path` refers to and must live to the end of the
    // handler.
    if (!result) return;
    const std::string& path = result->Snapshot().path;
    ChatHistory* history = m_history.get();
    // Without a history the comparison gets an empty path and a counter of 0. The code after the
    // switch uses the history unchecked, so it rests on such a result not being judged current.
    const AutosaveVerdict verdict = JudgeAutosaveResult(result->Ok(), path, result->Snapshot().revision,
                                                        history ? history->GetFilePath() : std::string(),
                                                        history ? history->GetChangeCounter() : 0);
    Poco::Logger* logger = LoggerOf(m_app);
    switch (verdict) {
        case AutosaveVerdict::Failed:
            // The chat stays dirty: the next save writes again.
            if (logger) logger->warning(AutosaveFailedLogLine(path, result->Error()));
            return;
        case AutosaveVerdict::Stale:
            if (logger) logger->debug(StaleAutosaveLogLine(path));
            return;
        case AutosaveVerdict::Current:
            break;
    }
    history->MarkSaved(result->Snapshot().revision);
    m_windows->SetWindowConversation(m_window, path);
    UpdateWindowTitle();
    if (result->RefreshSidebar()) RefreshSidebar({});
    if (logger) logger->debug(AutosavedLogLine(path));
}

// Writes the open chat to another file without adopting it: no new path, no MarkSaved, no registry
// entry. The wait and the flush come first so the copy holds the latest text and no other write
// runs beside it.
bool ConversationController::WriteRecoveryCopy(const std::string& target) {
    m_autosave->WaitIdle();
    if (m_callbacks.flushStreamBuffer) m_callbacks.flushStreamBuffer();
    ChatHistory* history = m_history.get();
    if (!history) return false;
    if (m_switcher) history->SetModelSelection(m_switcher->ModelIdForConversation());
    const std::string model = m_switcher ? m_switcher->ActiveModelId() : std::string();
    ConversationSnapshot snapshot;
    if (!history->BuildSaveSnapshot(target, {model}, snapshot, true)) return false;
    // The copy is a plain file: no folder of its own, so no title beside it.
    snapshot.titleSidecarPath.clear();
    std::string reason;
    if (!Write(snapshot, true, &reason)) {
        if (LoggerOf(m_app))
            LoggerOf(m_app)->warning("Recovery copy not saved: " + target + " (" + reason + ")");
        return false;
    }
    if (LoggerOf(m_app)) LoggerOf(m_app)->information("Saved recovery copy: " + target);
    return true;
}

// Saves the open chat durably and, if that fails, asks until it is saved, copied elsewhere or the
// user gives up. True means the caller may leave the chat; false means it must stay open.
bool ConversationController::HandleSaveFailure(bool askUser) {
    // The dialogs below run their own event loop, so a second request to leave can arrive while
    // one is showing. It is refused instead of stacking another prompt.
    if (m_savePromptOpen) return false;
    m_savePromptOpen = true;
    // Clears the flag on every way out of the loop, exceptions included.
    struct PromptClosed {
        bool& open;
        ~PromptClosed() { open = false; }
    } closed{m_savePromptOpen};
    for (;;) {
        const bool ok = SaveConversation(false, true, true);
        // Without askUser there is a single attempt and its result is final.
        if (ok || !askUser) return ok;
        const int answer = m_ui.AskYesNoCancel(
            m_window, kConversationNotSavedText, kConversationNotSavedCaption,
            wxYES_NO | wxCANCEL | wxICON_WARNING, kRetryLabel, kSaveElsewhereLabel, kKeepChatOpenLabel);
        const SaveFailureAnswer choice = SaveFailureAnswerOf(answer);
        if (choice == SaveFailureAnswer::Retry) continue;
        if (choice == SaveFailureAnswer::KeepChatOpen) return false;

        const std::string folder = m_ui.ChooseFolder(m_window, kRecoveryFolderCaption, std::string());
        // Cancelling the folder choice means the same as keeping the chat open.
        if (folder.empty()) return false;
        ChatHistory* history = m_history.get();
        const std::string target = RecoveryCopyPath(folder, history ? history->GetFilePath() : std::string());
        if (target.empty()) return false;
        // Overwriting a file another window has open would be undone by that window's next save.
        // The loop starts over, so the normal save is tried again before the user is asked again.
        if (wxTopLevelWindow* holder = m_windows->FindWindowHoldingConversation(target, m_window)) {
            RaiseHolder(holder);
            m_ui.ShowMessage(m_window, kRecoveryTargetInUseText, kConversationInUseCaption,
                             wxOK | wxICON_WARNING);
            continue;
        }
        // "No" is the default button, and any answer but Yes leaves both the existing file and the
        // open chat alone.
        if (PathExists(target) &&
            m_ui.ShowMessage(m_window, kReplaceConversationText, kReplaceConversationCaption,
                             wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) != wxYES)
            return false;
        // The open chat keeps its own path, dirty flag and registry entry.
        if (WriteRecoveryCopy(target)) return true;
        // A failed copy goes back to the top as well, which lets the user pick another folder.
        m_ui.ShowMessage(m_window, kRecoveryCopyFailedText, kSaveFailedCaption, wxOK | wxICON_ERROR);
    }
}

// A chat without messages passes an empty title, and a project counts only when both its id and
// its root are set.
void ConversationController::UpdateWindowTitle() {
    ChatHistory* history = m_history.get();
    std::string chatTitle;
    bool inProject = false;
    std::string projectName;
    if (history) {
        if (!history->GetMessages().empty()) chatTitle = history->EffectiveTitle();
        inProject = !history->GetProjectId().empty() && !history->GetProjectRoot().empty();
        projectName = history->GetProjectName();
    }
    const wxString title = wxString::FromUTF8(FormatWindowTitle(chatTitle, inProject, projectName));
    // The title is set only when it differs, as this runs after every successful save.
    if (m_window && m_window->GetTitle() != title) m_window->SetTitle(title);
    if (m_callbacks.conversationChanged) m_callbacks.conversationChanged();
}

namespace {

// Counted in wxString characters, not UTF-8 bytes.
constexpr size_t kMaxTitleChars = 160;

// Cuts the last extension only: "/a/chat.v2.json" gives "chat.v2". A leading dot is part of the
// name, so ".json" stays as it is.
std::string FileStemOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    return name;
}

}  // namespace

// Compares the path text exactly, so another spelling of the same file does not match. A chat that
// has no file yet matches nothing, not even an empty path.
bool ConversationController::IsWindowConversation(const std::string& path) const {
    ChatHistory* history = m_history.get();
    return history && !history->GetFilePath().empty() && history->GetFilePath() == path;
}

// Busy means either a response in progress, as reported by the callback, or an operation of this
// controller. Returns true after telling the user, and the caller must then stop.
bool ConversationController::RefuseWhenBusy(const std::string& text) {
    if (!(m_callbacks.isBusy && m_callbacks.isBusy()) && !IsBusy()) return false;
    m_ui.ShowMessage(m_window, text, kResponseInProgressCaption, wxOK | wxICON_INFORMATION);
    return true;
}

// A hidden sidebar is left alone. Changed entries are dropped from its cache before the refresh,
// so they are read anew.
void ConversationController::RefreshSidebar(const std::vector<std::string>& forget) {
    if (!m_sidebar || !m_sidebar->m_root || !m_sidebar->m_root->IsShown()) return;
    m_sidebar->ForgetCachedEntries(forget);
    m_sidebar->Refresh(m_history ? m_history->GetFilePath() : std::string());
}

// Returns true only when the chat must wait for the user to pick a model. An unmatched model falls
// back to the current one if that is local; with a remote target it waits, so the chat is not sent
// to a model the user did not choose.
bool ConversationController::RestoreModel(const std::string& savedModel, const std::string& selection) {
    if (!m_switcher) return false;
    bool waiting = false;
    if (savedModel.empty()) {
        m_switcher->SyncFromService();
    } else if (!m_switcher->RestoreConversationModel(savedModel, selection)) {
        // Without an app there is no target to ask, and the model counts as local.
        const bool local = !m_app || m_app->ActiveTarget().isLocal;
        if (local) {
            m_switcher->SyncFromService();
        } else {
            // Nothing goes out until the user picks a model for this chat.
            m_switcher->WaitForExplicitSelection(savedModel);
            waiting = true;
        }
        if (LoggerOf(m_app))
            LoggerOf(m_app)->warning("Conversation model could not be resolved: " + savedModel +
                                     (local ? " " GLYPH_EM_DASH " keeping current local model"
                                            : " " GLYPH_EM_DASH " waiting for an explicit model selection"));
    }
    // Runs after all the branches, so the switcher shows the outcome whichever way the model was
    // settled.
    m_switcher->RefreshFromServiceState();
    return waiting;
}

void ConversationController::OpenConversationDialog() {
    if (m_callbacks.isBusy && m_callbacks.isBusy()) return;
    const std::string path = m_ui.ChooseOpenFile(m_window, kOpenConversationCaption, GetConversationsDir(),
                                                 kConversationFilesFilter);
    if (!path.empty()) LoadConversation(path);
}

// A chat that already has a file is written in place without asking for a name; the file dialog is
// for chats that have none.
void ConversationController::SaveConversationAs() {
    ChatHistory* history = m_history.get();
    if (!history || history->GetMessages().empty()) return;
    m_autosave->WaitIdle();
    if (!history->GetFilePath().empty()) {
        // A failure is logged by the write; the chat stays dirty.
        if (WriteDurably(false, true) && m_display) m_display->AppendSystemMessage(kConversationSavedText);
        return;
    }
    // Characters that are not allowed in file names on common systems become underscores: "a/b:
    // c?" gives "a_b_ c_.json". They are all ASCII, so the byte-wise replacement cannot split a
    // UTF-8 character.
    std::string name = history->DeriveTitleFromFirstUserMessage() + ".json";
    for (char& c : name)
        if (std::string_view("/\\:?*\"<>|").find(c) != std::string_view::npos) c = '_';
    const std::string chosen = m_ui.ChooseSaveFile(m_window, kSaveConversationCaption, GetConversationsDir(),
                                                   name, kConversationSaveFilter);
    if (chosen.empty()) return;
    if (wxTopLevelWindow* holder = m_windows->FindWindowHoldingConversation(chosen, m_window)) {
        RaiseHolder(holder);
        m_ui.ShowMessage(m_window, kSaveAsNameInUseText, kConversationInUseCaption,
                         wxOK | wxICON_INFORMATION);
        return;
    }
    // The path must be set before the write, or PrepareSave would make up one of its own. If the
    // write fails it is cleared again, so the chat counts as unsaved and the next attempt asks for
    // a name.
    history->SetFilePath(chosen);
    if (!WriteDurably(true, true)) {
        history->SetFilePath(std::string());
        m_ui.ShowMessage(nullptr, kConversationSaveFailedText, kErrorCaption, wxOK | wxICON_ERROR);
        return;
    }
    if (m_display) m_display->AppendSystemMessage(kConversationSavedText);
}

// Everything that can refuse comes before the swap: busy, open in another window, current chat not
// saved, file unreadable. Up to then the open conversation stays in place. After the swap come the
// registry, the model and the replay.
bool ConversationController::LoadConversation(const std::string& path) {
    if (path.empty()) return false;
    if ((m_callbacks.isBusy && m_callbacks.isBusy()) || IsBusy()) return false;
    if (wxTopLevelWindow* holder = m_windows->FindWindowHoldingConversation(path, m_window)) {
        RaiseHolder(holder);
        return false;
    }
    // Already open here: nothing to swap.
    if (IsWindowConversation(path)) return true;
    if (!HandleSaveFailure(true)) return false;
    if (m_callbacks.leavingConversation)
        m_callbacks.leavingConversation(m_history ? m_history->GetFilePath() : "");

    // Read into a separate object, so a file that fails to load leaves the current history
    // untouched.
    auto loaded = std::make_unique<ChatHistory>();
    std::vector<std::string> models;
    if (!loaded->LoadFromFile(path, models)) {
        m_ui.ShowMessage(m_window, kConversationLoadFailedText, kLoadFailedCaption, wxOK | wxICON_ERROR);
        return false;
    }
    // Callbacks and the replay below may come back into this controller; the flag makes loads,
    // renames and deletions started meanwhile refuse.
    m_busy = true;
    if (m_callbacks.resetSkillDesign) m_callbacks.resetSkillDesign();
    m_session.ReplaceConversation(std::move(loaded));
    // Fetched again because the swap replaced the history object.
    ChatHistory* history = m_history.get();
    m_windows->SetWindowConversation(m_window, path);
    // What this process keeps per conversation comes back with it.
    if (m_windows->IsConversationTrusted(path)) history->TrustAllTools();
    for (const std::string& root : m_windows->GrantedWriteRoots(path)) history->AddGrantedWriteRoot(root);
    if (m_callbacks.conversationLoaded) m_callbacks.conversationLoaded(path);
    // Before the replay, whose replies without a model of their own are
    // labelled with the restored one.
    std::string savedModel = models.empty() ? std::string() : models.front();
    std::string selection = history->GetModelSelection();
    // Older files kept the whole "remote:" id as their model name and no
    // selection: that id is the selection, its model part the name.
    std::string endpointId;
    std::string modelId;
    // Parsing fills both parts only for an id of the old form. The selection must take the full id
    // before savedModel is cut down to the model part.
    if (ParseRemoteModelId(savedModel, endpointId, modelId)) {
        selection = savedModel;
        savedModel = modelId;
    }
    const bool waitingForModel = RestoreModel(savedModel, selection);
    if (m_display) {
        m_display->BeginReplayBatch();
        try {
            m_display->Clear();
            if (m_attachments) m_attachments->Clear();
            ReplayConversation();
        } catch (const std::exception& error) {
            // Replay skips bad messages itself; this only keeps the batch balanced.
            if (LoggerOf(m_app))
                LoggerOf(m_app)->error(std::string("library: replay stopped: ") + error.what());
        }
        m_display->EndReplayBatch();
    } else if (m_attachments) {
        m_attachments->Clear();
    }
    m_busy = false;
    // Held back until after the replay, whose Clear would have wiped the message.
    if (waitingForModel && m_display) m_display->AppendSystemMessage(SavedModelUnmatchedText(savedModel));
    UpdateWindowTitle();
    if (m_callbacks.conversationReplaced) m_callbacks.conversationReplaced();
    RefreshSidebar({});
    if (LoggerOf(m_app)) LoggerOf(m_app)->information("Loaded conversation: " + history->EffectiveTitle());
    return true;
}

// The window's own chat is renamed in memory and saved; any other is loaded, changed and written
// back. One that is open in another window is refused, since that window would write its old title
// over the new one.
void ConversationController::RenameConversation(const std::string& path) {
    if (path.empty()) return;
    if (RefuseWhenBusy(kStopBeforeRenameText)) return;
    const bool own = IsWindowConversation(path);
    if (!own && m_windows->FindWindowHoldingConversation(path, m_window)) {
        m_ui.ShowMessage(m_window, kRenameInOtherWindowText, kConversationInUseCaption,
                         wxOK | wxICON_INFORMATION);
        return;
    }
    ChatHistory other;
    std::vector<std::string> storedModels;
    if (!own && !other.LoadFromFile(path, storedModels)) {
        m_ui.ShowMessage(m_window, kRenameUnreadableText, kRenameConversationCaption, wxOK | wxICON_WARNING);
        return;
    }
    // For the own chat this refers into the session. It is used only to read the title before the
    // dialog; afterwards m_history is asked again, as the object may have been replaced.
    ChatHistory& target = own ? *m_history : other;
    const std::string current = target.EffectiveTitle();
    std::string answer = current;
    // The dialog runs an event loop, so the flag keeps the conversation from being loaded or
    // deleted under it.
    m_busy = true;
    const bool entered = m_ui.EnterText(m_window, m_app ? m_app->Theme() : ThemeData(),
                                        kRenameConversationCaption, kRenamePromptText, kOkLabel, answer);
    m_busy = false;
    if (!entered) return;
    wxString title = Utf8ToWx(answer);
    // Trim(true) takes the right end and Trim(false) the left, so a title of blanks alone is
    // caught as empty.
    title.Trim(true).Trim(false);
    if (title.empty()) {
        m_ui.ShowMessage(m_window, kEmptyTitleText, kRenameConversationCaption, wxOK | wxICON_INFORMATION);
        return;
    }
    // Cut after trimming, so outer blanks do not use up the limit: a title of 200 characters keeps
    // its first 160.
    if (title.length() > kMaxTitleChars) title = title.Left(kMaxTitleChars);
    const std::string newTitle = WxToUtf8(title);
    if (newTitle == current) return;

    if (own) {
        // The window's conversation may have been replaced while the dialog was up.
        if (!IsWindowConversation(path)) return;
        m_history->SetTitle(newTitle);
        // Saved without touching the update time, so a rename does not make the chat look recently
        // used. The path is forgotten in the sidebar below because its cached entry still has the
        // old title.
        SaveConversation(false, true, false);
        UpdateWindowTitle();
    } else {
        other.SetTitle(newTitle);
        if (!other.Save(path, storedModels, false)) {
            m_ui.ShowMessage(m_window, kTitleNotSavedText, kRenameConversationCaption, wxOK | wxICON_WARNING);
            return;
        }
    }
    RefreshSidebar({path});
}

// Keeps the order of the paths left over. This window is excluded from the search, so its own
// conversation passes the filter.
std::vector<std::string> ConversationController::FilterPathsOpenElsewhere(
    const std::vector<std::string>& paths, size_t* heldElsewhere) const {
    std::vector<std::string> out;
    size_t held = 0;
    for (const std::string& path : paths) {
        if (m_windows->FindWindowHoldingConversation(path, m_window))
            ++held;
        else
            out.push_back(path);
    }
    if (heldElsewhere) *heldElsewhere = held;
    return out;
}

// Works in stages: filter and ask, delete the conversation files, refresh the sidebar, then remove
// the folders. The list is filtered twice because the question leaves time for another window to
// open one of the chats.
void ConversationController::DeleteConversations(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    if (RefuseWhenBusy(kStopBeforeDeleteText)) return;
    size_t held = 0;
    std::vector<std::string> remaining = FilterPathsOpenElsewhere(paths, &held);
    if (held > 0 && m_display) m_display->AppendSystemMessage(DeleteSkippedOpenText(held));
    if (remaining.empty()) return;

    const std::string question = DeleteConversationsQuestion(remaining.size());
    m_busy = true;
    const int answer = m_ui.ShowMessage(m_window, question, kDeleteConversationCaption,
                                        wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    m_busy = false;
    if (answer != wxYES) return;

    // Another window may have opened one while the question was showing.
    size_t openedMeanwhile = 0;
    remaining = FilterPathsOpenElsewhere(remaining, &openedMeanwhile);
    if (openedMeanwhile > 0 && m_display)
        m_display->AppendSystemMessage(DeleteOpenedMeanwhileText(openedMeanwhile));
    if (remaining.empty()) return;
    // A queued write of a chat being deleted would bring its file back.
    m_autosave->WaitIdle();

    // Holds what the folder stage needs after the file and its folder entry are gone.
    struct DeletionRecord {
        std::string path;
        std::string attachmentsFolder;
        std::string filesFolder;
        std::string chatFolder;
    };
    std::vector<DeletionRecord> records;
    bool ownCleared = false;
    const std::string conversationsDir = GetConversationsDir();
    for (const std::string& path : remaining) {
        // Folders are found before the file goes: the chat folder is looked up through it.
        DeletionRecord record{path, conversationsDir + "/attachments/" + FileStemOf(path),
                              conversationsDir + "/files/" + FileStemOf(path), GetConversationFolder(path)};
        // The file goes first and decides the outcome. If it cannot be removed, its folders are
        // kept, so the conversation stays whole.
        if (::unlink(path.c_str()) != 0) {
            if (LoggerOf(m_app))
                LoggerOf(m_app)->warning("library: could not delete " + path + ": " + std::strerror(errno));
            continue;
        }
        // Told while the folder still exists; removal comes later.
        if (m_callbacks.workspaceDeleted && !record.chatFolder.empty())
            m_callbacks.workspaceDeleted(JoinPath(record.chatFolder, "Workspace"));
        records.push_back(std::move(record));
        // Uses `path` from the list, as the record has just been moved away.
        ForgetConversationFolder(path);
        // Deleting the window's own chat leaves an empty one in its place: history, registry
        // entry, display, attachments and model are reset together, so a later save does not go to
        // the deleted path.
        if (!ownCleared && IsWindowConversation(path)) {
            ownCleared = true;
            m_history->Clear();
            m_windows->SetWindowConversation(m_window, std::string());
            if (m_display) m_display->Clear();
            if (m_attachments) m_attachments->Clear();
            if (m_callbacks.resetSkillDesign) m_callbacks.resetSkillDesign();
            if (m_switcher) {
                m_switcher->SyncFromService();
                m_switcher->RefreshFromServiceState();
            }
            UpdateWindowTitle();
            if (m_callbacks.conversationReplaced) m_callbacks.conversationReplaced();
        }
    }
    // The list is updated before the folders are removed, which can take long. Paths that could
    // not be deleted are re-read as well.
    if (!records.empty()) {
        if (m_sidebar) m_sidebar->ClearSelection();
        RefreshSidebar(remaining);
    }

    {
        wxBusyCursor busy;
        // Failures here are only logged; with its file gone the conversation counts as deleted.
        for (const DeletionRecord& record : records) {
            const std::pair<const std::string*, const char*> folders[] = {
                {&record.attachmentsFolder, "Could not fully remove attachment dir: "},
                {&record.filesFolder, "Could not fully remove generated files dir: "},
                {&record.chatFolder, "Could not fully remove chat folder: "},
            };
            for (const auto& [folder, warning] : folders) {
                if (folder->empty() || !PathExists(*folder)) continue;
                // Links inside (or the folder itself, when it is one) are unlinked, never followed.
                std::string error;
                if (!RemoveTreeNoFollow(*folder, nullptr, &error) && LoggerOf(m_app))
                    LoggerOf(m_app)->warning(warning + *folder + (error.empty() ? "" : " (" + error + ")"));
            }
            if (LoggerOf(m_app)) LoggerOf(m_app)->information("Deleted conversation: " + record.path);
        }
    }

    // Records exist only for files that were removed, so the difference is the failures: 5 asked
    // for and 3 records report 2 of 5.
    if (records.size() < remaining.size()) {
        m_ui.ShowMessage(nullptr, DeleteFailedText(remaining.size() - records.size(), remaining.size()),
                         kErrorCaption, wxOK | wxICON_ERROR);
    }
}

void ConversationController::SetPinned(const std::vector<std::string>& paths, bool pin) {
    SetFlag(paths, true, pin);
}

void ConversationController::SetArchived(const std::vector<std::string>& paths, bool archive) {
    SetFlag(paths, false, archive);
}

// One routine for both flags: `pinned` picks which flag is changed, `value` is its new state. Each
// path ends as updated, skipped or already right, and the last is not counted: of four chats with
// one already pinned and one open elsewhere, 2 are updated and 1 is skipped.
void ConversationController::SetFlag(const std::vector<std::string>& paths, bool pinned, bool value) {
    if (paths.empty()) return;
    if (RefuseWhenBusy(StopBeforeFlagText(pinned))) return;
    auto flagOf = [pinned](const ChatHistory& history) {
        return pinned ? history.IsPinned() : history.IsArchived();
    };
    auto setFlag = [pinned](ChatHistory& history, bool flag) {
        if (pinned)
            history.SetPinned(flag);
        else
            history.SetArchived(flag);
    };
    size_t updated = 0;
    size_t skipped = 0;
    for (const std::string& path : paths) {
        if (path.empty()) continue;
        if (IsWindowConversation(path)) {
            if (flagOf(*m_history) == value) continue;
            setFlag(*m_history, value);
            // Saved durably so that the result is known here; a queued save could not tell whether
            // the flag reached the disk.
            if (SaveConversation(false, true, false)) {
                ++updated;
            } else {
                // Not on disk, so not changed: the box says so, and no later
                // save writes a flag the user was told was skipped.
                setFlag(*m_history, !value);
                ++skipped;
            }
            continue;
        }
        // The other window holds its own copy of the history, and its next save would put the old
        // flag back.
        if (m_windows->FindWindowHoldingConversation(path, m_window)) {
            ++skipped;
            continue;
        }
        ChatHistory other;
        std::vector<std::string> models;
        if (!other.LoadFromFile(path, models)) {
            ++skipped;
            continue;
        }
        if (flagOf(other) == value) continue;
        setFlag(other, value);
        // The models read from the file are handed back, so the flag change does not alter which
        // model the chat was using.
        if (other.Save(path, models, false))
            ++updated;
        else
            ++skipped;
    }
    // Skipped paths are refreshed too, so the sidebar shows what is on disk.
    RefreshSidebar(paths);
    if (skipped == 0) return;
    m_ui.ShowMessage(m_window, FlagSkippedText(updated, skipped), FlagCaption(pinned, value),
                     wxOK | wxICON_WARNING);
}
