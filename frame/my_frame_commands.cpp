// Window commands outside a chat turn: Stop, closing, new chat, new window,
// and the reminder ticks.

#include <exception>

#include <Poco/Logger.h>
#include <wx/msgdlg.h>

#include "app/app_state.h"
#include "app/events.h"
#include "conversation/chat_history.h"
#include "conversation/pending_attachments.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/context_meter_controller.h"
#include "frame/bench_command.h"
#include "frame/header_controller.h"
#include "frame/my_frame.h"
#include "frame/py_session_idle_timer.h"
#include "frame/send_controller.h"
#include "frame/window_command_texts.h"
#include "models/model_service.h"
#include "session/skill_draft_turn.h"
#include "session/chat_session.h"
#include "tools/exec/python_session_manager.h"
#include "tools/web/reminder_store.h"
#include "transport/chat_request_client.h"
#include "widgets/activity_strip.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/ui_services.h"

namespace {
constexpr int kNewWindowOffset = 48;
constexpr double kConfirmStopAfterSeconds = 120;
}  // namespace

void MyFrame::OnStop(wxCommandEvent&) {
    if (m_closing) return;
    if (m_bench && m_bench->StopRunning()) return;
    if (m_send->FireworksRunning()) {
        m_send->StopFireworks();
        return;
    }
    const SessionBusy busy = m_session->Busy();
    if (busy == SessionBusy::Approval) {
        m_session->CancelPendingApprovals();
        return;
    }
    if (m_activityStrip && m_activityStrip->IsActive() &&
        m_activityStrip->Elapsed() > kConfirmStopAfterSeconds) {
        const long long seconds = static_cast<long long>(m_activityStrip->Elapsed());
        const uint64_t counter = m_activityCounter;
        const int answer = m_ui.ShowMessage(this, LongRunningStopQuestion(seconds), kLongRunningStopCaption,
                                            wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
        if (answer != wxYES || m_closing || !m_activityStrip->IsActive() || counter != m_activityCounter)
            return;
    }
    // One cancel road: a running tool, the loop's or the user's, stops
    // through its executor's shared flag; its result then ends the turn.
    if (m_session->CancelRunningTool()) return;
    if (IsToolRun(busy)) return;
    if (m_session->IsTurnIdle() && !(m_conversations && m_conversations->IsBusy())) return;
    m_session->StopGeneration();
}

void MyFrame::OnReminderTimer(wxTimerEvent&) {
    if (m_closing) return;
    ReminderStore& store = ReminderStore::Instance();
    // One popup in the whole process: the store's flag stays set until this
    // tick's dialog is answered, so other ticks find nothing meanwhile.
    const std::vector<ReminderEntry> due = store.TakeNextDue();
    for (const ReminderEntry& entry : due) {
        if (m_closing) break;
        const bool snooze = m_ui.AskYesNo(this, ReminderPopupText(entry.message, entry.dueLocal),
                                          kReminderCaption, wxYES_NO | wxCENTRE | wxICON_INFORMATION,
                                          kReminderSnoozeLabel, kReminderDismissLabel) == wxYES;
        const bool saved = snooze ? store.Snooze(entry) : store.Dismiss(entry);
        if (!saved && m_display) m_display->AppendSystemMessage(kReminderNotSavedText);
    }
    if (!due.empty()) store.ClearPopupOpen();
}

void MyFrame::OnClose(wxCloseEvent& event) {
    if (m_closing) {
        event.Skip();
        return;
    }
    // A reply still streaming is cut off before the save, so the file keeps
    // what arrived and never an empty assistant message.
    const bool cutOff = m_session->CutOffForClose();
    const bool canVeto = event.CanVeto();
    const bool saved = m_conversations->HandleSaveFailure(canVeto);
    if (!saved && canVeto) {
        // The window stays open; the cut-off reply is kept as if stopped.
        if (cutOff) m_session->SetBusyState(false);
        event.Veto();
        return;
    }
    if (!saved && m_app->Logger()) m_app->Logger()->error("Forced close after conversation save failure.");
    ClearAliveFlag(m_alive);
    // Running tools end at their next check; their results are dropped.
    m_session->ToolExecutors().CancelAll();
    if (m_pySessionTimer) m_pySessionTimer->Stop();
    if (m_pySessions) m_pySessions->Shutdown();
    m_modelService->DetachFrameSink(this);
    m_services.windows->ClearWindowConversation(this);
    m_send->StopFireworks();
    if (m_reminderTimer.IsRunning()) m_reminderTimer.Stop();
    m_closing = true;
    m_app->SaveWindowState(this);
    m_modelService->StopAfterLastWindowClosed();
    event.Skip();
}

void MyFrame::OnNewWindowCommand(wxCommandEvent&) {
    OpenNewWindow();
}

void MyFrame::OnNewChatCommand(wxCommandEvent& event) {
    OnNewChat(event);
}

void MyFrame::OpenNewWindow() {
    MyFrame* frame = nullptr;
    try {
        frame = new MyFrame(m_focusUi.Inner());
    } catch (const std::exception& e) {
        if (m_display) m_display->AppendSystemMessage(NewWindowFailedText(e.what()));
        return;
    }
    const wxPoint pos = GetPosition();
    frame->Move(pos.x + kNewWindowOffset, pos.y + kNewWindowOffset);
    frame->Show(true);
}

void MyFrame::OnNewChat(wxCommandEvent&) {
    if (IsBusy() || m_closing) return;
    const bool designActive = m_session->SkillDraft().Design().Active();
    if (!m_conversations->HandleSaveFailure(true)) return;
    // The KV slot is saved for the chat being left.
    m_modelService->SaveSlotStateForConversation(this, m_history->GetFilePath());
    m_history->Clear();
    m_services.windows->SetWindowConversation(this, std::string());
    ResetSkillDesign();
    RefreshProjectStrip();
    m_display->Clear();
    if (designActive) m_display->AppendSystemMessage(kSkillDraftCancelledByNewChatText);
    m_composer->Attachments()->Clear();
    m_modelSwitcher->SyncFromService();
    m_modelSwitcher->RefreshFromServiceState();
    m_conversations->UpdateWindowTitle();
    m_contextMeter->ResetUsage();
    m_statsConversationPath.clear();
    m_view->UpdateContextMeter();
    m_view->FocusComposer();
    m_header->SetAgentMode(m_app->Settings().agentDefaultOn);
    m_view->UpdateThinkingPill();
    if (m_app->Logger()) m_app->Logger()->information("New chat started");
    m_modelEvents->SchedulePrewarm("new chat");
}
