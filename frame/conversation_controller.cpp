#include "frame/conversation_controller.h"

#include <Poco/Logger.h>
#include <wx/msgdlg.h>
#include <wx/toplevel.h>

#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/model_ids.h"
#include "frame/model_switcher.h"

ConversationController::ConversationController(wxTopLevelWindow* window, AppState* app,
                                               std::unique_ptr<ChatHistory>& history, ChatDisplay* display,
                                               PendingAttachments* attachments, ModelSwitcher* switcher,
                                               std::weak_ptr<bool> alive)
    : m_window(window),
      m_app(app),
      m_history(history),
      m_display(display),
      m_attachments(attachments),
      m_switcher(switcher),
      m_alive(std::move(alive)) {}

ConversationController::~ConversationController() = default;

bool ConversationController::Save(bool durable, bool touchUpdated, std::string* error) {
    ChatHistory* history = m_history.get();
    if (!history) return true;
    if (history->m_messages.empty() && history->m_filePath.empty()) return true;
    if (history->m_filePath.empty()) history->m_filePath = NewConversationFilePath();
    const std::string model = m_switcher ? m_switcher->ActiveModelId() : std::string();
    if (IsRemoteModelId(model)) history->m_modelSelection = model;
    if (!history->m_messages.empty()) GetOrCreateConversationFolder(history->m_filePath, history->EffectiveTitle());
    ConversationSnapshot snapshot;
    if (!history->BuildSaveSnapshot(std::string(), {model}, snapshot, touchUpdated)) return true;
    if (!WriteConversationFile(snapshot, durable)) {
        if (error) *error = "The conversation file " + snapshot.m_path + " could not be written.";
        return false;
    }
    if (history->m_changeCounter == snapshot.m_revision) history->m_dirty = false;
    SetWindowConversation(m_window, history->m_filePath);
    return true;
}

bool ConversationController::SaveConversation(bool refreshSidebar, bool durable, bool touchUpdated) {
    std::string error;
    const bool ok = Save(durable, touchUpdated, &error);
    if (!ok && m_app && m_app->m_logger) m_app->m_logger->error("conversation: save failed: " + error);
    if (ok) UpdateWindowTitle();
    if (m_callbacks.conversationChanged) m_callbacks.conversationChanged();
    return ok;
}

bool ConversationController::HandleSaveFailure(bool canVeto) {
    if (m_busy) return false;
    m_busy = true;
    if (m_callbacks.flushStreamBuffer) m_callbacks.flushStreamBuffer();
    bool result = false;
    for (;;) {
        std::string error;
        if (Save(true, true, &error)) {
            result = true;
            break;
        }
        if (m_app && m_app->m_logger) m_app->m_logger->error("conversation: durable save failed: " + error);
        if (!canVeto) break;
        wxMessageDialog dialog(m_window,
                               wxString::FromUTF8(error + "\n\nRetry, or keep the chat open so nothing is lost."),
                               "Conversation Not Saved", wxYES_NO | wxICON_ERROR | wxNO_DEFAULT);
        dialog.SetYesNoLabels("Retry", "Keep Chat Open");
        if (dialog.ShowModal() != wxID_YES) break;
    }
    m_busy = false;
    return result;
}

void ConversationController::UpdateWindowTitle() {
    if (!m_window) return;
    wxString title = "Corvantis";
    if (ChatHistory* history = m_history.get(); history && !history->m_messages.empty())
        title = wxString::FromUTF8(history->EffectiveTitle()) + " - Corvantis";
    if (m_window->GetTitle() != title) m_window->SetTitle(title);
}

std::string NormalizeConversationKey(const std::string& path) {
    // Paths are case-sensitive here, so the key keeps case.
    return path.empty() ? std::string() : NormalizePathKey(path);
}

void SetWindowConversation(wxTopLevelWindow* window, const std::string& path) {
    if (!wxTheApp || !window) return;
    MyApp& app = wxGetApp();
    const std::string key = NormalizeConversationKey(path);
    if (key.empty())
        app.m_windowConversations.erase(window);
    else
        app.m_windowConversations[window] = key;
}

void ClearWindowConversation(wxTopLevelWindow* window) {
    if (!wxTheApp || !window) return;
    wxGetApp().m_windowConversations.erase(window);
}
