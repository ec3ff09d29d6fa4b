#pragma once

// The window's conversation: the save after each turn, the durable save
// when the window closes, the window title, and opening, renaming and
// deleting conversation files from the sidebar. GUI thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

// The registry of which window has which conversation open.
#include "app/window_registry.h"
#include "conversation/current_history.h"

class AppState;
class ConversationSidebar;
class ChatDisplay;
class ChatHistory;
class ChatSession;
class ModelSwitcher;
class PendingAttachments;
class UiServices;
class WindowRegistry;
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
    };

    ConversationController(wxTopLevelWindow* window, AppState* app, ChatSession& session,
                           ChatDisplay* display, PendingAttachments* attachments, ModelSwitcher* switcher,
                           WindowRegistry* windows, std::weak_ptr<bool> alive, UiServices& ui);
    ~ConversationController();

    void SetCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }
    void SetSidebar(ConversationSidebar* sidebar) { m_sidebar = sidebar; }

    // True when there was nothing to save or the save succeeded.
    bool SaveConversation(bool refreshSidebar, bool durable, bool touchUpdated);
    // Durable save for a closing window or a new chat; on failure asks what
    // to do when the close can be vetoed. True when the window may go on.
    bool HandleSaveFailure(bool canVeto);
    void UpdateWindowTitle();
    // Rebuilds the transcript from the open conversation (after a theme or
    // font change); the caller clears it first (conversation_controller_replay.cpp).
    void ReplayConversation();
    bool IsBusy() const { return m_busy; }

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
    bool Save(bool durable, bool touchUpdated, std::string* error);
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
};
