#pragma once

// Saving the window's conversation, until the conversation library arrives
// with its sidebar and autosave worker: the save after each turn, the
// durable save when the window closes, and the window title. GUI thread
// only.

#include <functional>
#include <memory>
#include <string>

class AppState;
class ChatDisplay;
class ChatHistory;
class ModelSwitcher;
class PendingAttachments;
class wxTopLevelWindow;

class ConversationController {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<void()> conversationChanged;
        std::function<void()> resetSkillDesign;
        std::function<void()> flushStreamBuffer;
    };

    ConversationController(wxTopLevelWindow* window, AppState* app, std::unique_ptr<ChatHistory>& history,
                           ChatDisplay* display, PendingAttachments* attachments, ModelSwitcher* switcher,
                           std::weak_ptr<bool> alive);
    ~ConversationController();

    void SetCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }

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

private:
    bool Save(bool durable, bool touchUpdated, std::string* error);

    wxTopLevelWindow* m_window;
    AppState* m_app;
    std::unique_ptr<ChatHistory>& m_history;
    ChatDisplay* m_display;
    PendingAttachments* m_attachments;
    ModelSwitcher* m_switcher;
    std::weak_ptr<bool> m_alive;
    Callbacks m_callbacks;
    bool m_busy = false;
};

// The registry of which window has which conversation open (on MyApp).
std::string NormalizeConversationKey(const std::string& path);
void SetWindowConversation(wxTopLevelWindow* window, const std::string& path);
void ClearWindowConversation(wxTopLevelWindow* window);
