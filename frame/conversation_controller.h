#pragma once

// The window's conversation: the save after each turn (a snapshot handed to
// the window's background writer), the durable save when the window closes
// or the chat is left, the recovery dialog when that fails, the window
// title, and opening, renaming and deleting conversation files from the
// sidebar. GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The registry of which window has which conversation open.
#include "app/window_registry.h"
#include "conversation/current_history.h"
#include "conversation/conversation_snapshot.h"

class AppState;
class ConversationSidebar;
class ChatDisplay;
class ChatHistory;
class ChatSession;
class ModelSwitcher;
class PendingAttachments;
class AutosaveWorker;
class UiServices;
class WindowRegistry;
class wxCommandEvent;
class wxTopLevelWindow;

class ConversationController {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> conversationChanged;
        std::function<void()> resetSkillDesign;
        std::function<void()> flushStreamBuffer;
        // Another conversation (or a new empty chat) replaced the open one:
        // the context meter and turn figures start over.
        std::function<void()> conversationReplaced;
        // Before another conversation is loaded: the one being left (its
        // path, "" for a chat never saved), so the local server keeps its slot.
        std::function<void(const std::string&)> leavingConversation;
        // After a conversation was loaded into the window (its path), so the
        // local server can take its saved slot back.
        std::function<void(const std::string&)> conversationLoaded;
        // A deleted conversation's workspace folder, once the user confirmed
        // and before the folder goes, so its Python session ends first.
        std::function<void(const std::string&)> workspaceDeleted;
    };

    // Writes one snapshot, durably (fsync of file and folder) or not; true
    // when the file holds it. May throw. Both the background writer and the
    // durable saves go through it.
    using Writer = std::function<bool(const ConversationSnapshot&, bool durable)>;

    // Starts the window's background writer, whose results come back to
    // `window` as EVT_AUTOSAVE_DONE.
    ConversationController(wxTopLevelWindow* window, AppState* app, ChatSession& session,
                           ChatDisplay* display, PendingAttachments* attachments, ModelSwitcher* switcher,
                           WindowRegistry* windows, std::weak_ptr<bool> alive, UiServices& ui);
    ~ConversationController();

    void SetCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }
    void SetSidebar(ConversationSidebar* sidebar) { m_sidebar = sidebar; }

    // Replaces the writer (an empty one restores WriteConversationFile);
    // waits for the background writer first.
    void SetWriter(Writer writer);
    // Blocks until every queued snapshot is written.
    void WaitForBackgroundSaves();

    // True when there was nothing to save, the durable write succeeded, or
    // the snapshot was queued (its result arrives as EVT_AUTOSAVE_DONE).
    bool SaveConversation(bool refreshSidebar, bool durable, bool touchUpdated);
    // Durable save before the chat is left; when it fails and `askUser`,
    // offers Retry, a recovery copy elsewhere, or keeping the chat open.
    // True when the caller may go on.
    bool HandleSaveFailure(bool askUser);
    void UpdateWindowTitle();
    // EVT_AUTOSAVE_DONE: a current result clears the dirty flag.
    void OnAutosaveResult(wxCommandEvent& event);
    // Rebuilds the transcript from the open conversation (after a theme or
    // font change); the caller clears it first (conversation_controller_replay.cpp).
    void ReplayConversation();
    // A dialog of the controller is up, the save prompt among them.
    bool IsBusy() const { return m_busy || m_savePromptOpen; }

    // Opens the file in this window, or raises the window that has it open.
    // True when it is now open here.
    bool LoadConversation(const std::string& path);
    // Ctrl+O: picks a conversation file and loads it.
    void OpenConversationDialog();
    // Ctrl+S: saves in place, or asks where a chat never saved goes.
    void SaveConversationAs();
    // Asks for a new title and writes it into the file.
    void RenameConversation(const std::string& path);
    // Asks, then deletes the files with their folders; files open in other
    // windows are skipped.
    void DeleteConversations(const std::vector<std::string>& paths);
    // Set the flag in every file (the open one in memory); files other
    // windows hold and unreadable ones are skipped and reported.
    void SetPinned(const std::vector<std::string>& paths, bool pin);
    void SetArchived(const std::vector<std::string>& paths, bool archive);
    // The paths no other window holds, in order; `heldElsewhere` counts the rest.
    std::vector<std::string> FilterPathsOpenElsewhere(const std::vector<std::string>& paths,
                                                      size_t* heldElsewhere) const;

private:
    // Gives the chat a path and its folder, records its trust and grants,
    // sets its model selection; returns the stored model list.
    std::vector<std::string> PrepareSave();
    // The durable write of the prepared chat, then registry, title, sidebar.
    bool WriteDurably(bool refreshSidebar, bool touchUpdated);
    bool WriteRecoveryCopy(const std::string& target);
    // The writer, with a throw turned into false and its reason.
    bool Write(const ConversationSnapshot& snapshot, bool durable, std::string* reason);
    bool IsWindowConversation(const std::string& path) const;
    bool RefuseWhenBusy(const std::string& text);
    void RefreshSidebar(const std::vector<std::string>& forget);
    // True when the chat now waits for the user to pick a model.
    bool RestoreModel(const std::string& savedModel, const std::string& selection);
    void SetFlag(const std::vector<std::string>& paths, bool pinned, bool value);

    wxTopLevelWindow* m_window;
    AppState* m_app;
    // Another conversation goes in through the session; the open one is
    // asked for at each use.
    ChatSession& m_session;
    CurrentHistory m_history;
    ChatDisplay* m_display;
    PendingAttachments* m_attachments;
    ModelSwitcher* m_switcher;
    WindowRegistry* m_windows;
    std::weak_ptr<bool> m_alive;
    UiServices& m_ui;  // the window's dialogs; outlives the controller
    ConversationSidebar* m_sidebar = nullptr;
    Callbacks m_callbacks;
    bool m_busy = false;
    // True while HandleSaveFailure runs: it is not entered twice and the
    // window counts as busy.
    bool m_savePromptOpen = false;
    // Read by the background thread; replaced only while it is idle.
    Writer m_writer;
    std::unique_ptr<AutosaveWorker> m_autosave;  // after m_writer: goes first
};
