// The context meter in the header, the context report and the heads-up
// display that shows it.

#include <wx/app.h>
#include <wx/mimetype.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "conversation/chat_history.h"
#include "frame/context_meter.h"
#include "frame/context_report.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "models/model_service.h"
#include "platform/fs.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/context_hud.h"
#include "widgets/ui_services.h"

namespace {
// Works out how full the model's context is and shows it in a header label and a popup.
// ComputeContextUsage is the common source: it combines the session's token figures, or a cached
// estimate while there are none, with the length of the unsent draft. UpdateContextMeter paints
// the label from that and then refreshes the popup, which gets its report through
// BuildContextSnapshot. ToggleContextHud and HideContextHud create and destroy the popup and store
// its open state in the settings, which BindContextMeter reads to reopen it.
constexpr int kHudFollowMs = 250;
}

// Without a switcher, a positive configured length is used as it is and zero or less gives
// kDefaultContextWindow. Otherwise the model id, from the switcher or else the model service,
// decides together with the configured length.
int MyFrame::ContextWindowTokens() const {
    const int length = m_app ? m_app->Settings().contextLength : 0;
    if (!m_modelSwitcher) return length > 0 ? length : kDefaultContextWindow;
    std::string id = m_modelSwitcher->CurrentModelId();
    if (id.empty() && m_modelService) id = m_modelService->m_model;
    return ContextWindowForModel(id, length);
}

// The flag is cleared before the null check, so a caller never reads an old value when there is no
// history. The model id goes along with the history's calibration because the bytes-to-tokens
// estimate takes both.
int64_t MyFrame::EstimateHistoryTokens(ChatHistory* history, int window, bool* capped) {
    if (capped) *capped = false;
    if (!history) return 0;
    std::string model;
    if (m_modelSwitcher)
        model = m_modelSwitcher->ActiveModelId();
    else if (m_app)
        model = m_app->Settings().model;
    return EstimateTokensFromBytes(history->EstimateContextBytes(), window, history->GetCalibration(), model,
                                   capped);
}

ContextUsage MyFrame::ComputeContextUsage() {
    const int window = ContextWindowTokens();
    // A negative prompt count means no figure is held yet, as ResetContextUsage leaves it; only
    // then is the estimate brought up to date.
    if (m_session->Figures().promptTokens < 0) {
        ChatHistory* history = m_history.get();
        if (history) {
            // Cached per conversation and change: a keystroke must not rescan it.
            if (m_estimatedHistory != history || m_estimatedChangeCounter != history->GetChangeCounter()) {
                m_estimatedTokens = EstimateHistoryTokens(history, window, &m_estimateElided);
                m_estimatedHistory = history;
                m_estimatedChangeCounter = history->GetChangeCounter();
            }
        } else {
            m_estimatedTokens = 0;
            m_estimatedHistory = nullptr;
        }
    }
    // The control's last position stands in for the draft's length, which avoids copying its text
    // on each update.
    const int64_t draftChars = m_input ? static_cast<int64_t>(m_input->GetLastPosition()) : 0;
    return CombineContextUsage(window, m_session->Figures().promptTokens,
                               m_session->Figures().completionTokens, m_session->Figures().haveServerCount,
                               m_estimatedTokens, draftChars);
}

void MyFrame::ResetContextUsage() {
    m_session->Figures().last = TurnStats();
    m_session->Figures().recent.clear();
    // -1 and not 0, since 0 would pass as a real count and ComputeContextUsage would skip the
    // estimate.
    m_session->Figures().promptTokens = -1;
    m_session->Figures().completionTokens = 0;
    m_session->Figures().haveServerCount = false;
    m_session->Figures().countedChangeCounter = 0;
    m_session->Figures().lastComposition = RequestComposition();
    if (ChatHistory* history = m_history.get()) {
        m_estimatedTokens = EstimateHistoryTokens(history, ContextWindowTokens(), &m_estimateElided);
        m_estimatedHistory = history;
        m_estimatedChangeCounter = history->GetChangeCounter();
    } else {
        m_estimatedTokens = 0;
        m_estimateElided = false;
        m_estimatedHistory = nullptr;
        m_estimatedChangeCounter = 0;
    }
}

void MyFrame::UpdateContextMeter() {
    if (!m_contextMeterLabel || !m_app) return;
    const bool on = m_app->Settings().contextMeterOn;
    // The header is laid out again only when visibility really changes, because this method also
    // runs on mere hover changes.
    if (m_contextMeterLabel->IsShown() != on) {
        m_contextMeterLabel->Show(on);
        if (m_headerPanel) m_headerPanel->Layout();
    }
    // The popup doesn't depend on the label being shown, so it is still refreshed when the meter
    // is off.
    if (!on) {
        RefreshContextHud();
        return;
    }
    const ContextUsage usage = ComputeContextUsage();
    // The estimate's capped flag counts only while the estimate is in use; once a prompt count
    // exists the flag may be left over from earlier. Elided results or calls in the history count
    // in both cases.
    const bool trimmed =
        m_history && (m_history->GetElidedToolResults() > 0 || m_history->GetElidedToolCalls() > 0 ||
                      (m_session->Figures().promptTokens < 0 && m_estimateElided));
    const wxString label = wxString::FromUTF8(::ContextMeterLabel(usage, trimmed));
    const ThemeData& theme = m_app->Theme();
    const wxColour colour = ContextMeterColour(usage, m_contextMeterHover, theme);

    const bool labelChanged = label != m_contextMeterText;
    if (labelChanged) {
        m_contextMeterLabel->SetLabel(label);
        m_contextMeterText = label;
    }
    // With the colour unchanged, a repaint is needed only for new text; with neither changed the
    // label is left alone.
    if (m_contextMeterLabel->GetForegroundColour() == colour) {
        if (labelChanged) {
            m_contextMeterLabel->SetBackgroundColour(theme.headerBackground);
            m_contextMeterLabel->Refresh();
        }
    } else {
        m_contextMeterLabel->SetForegroundColour(colour);
        m_contextMeterLabel->SetBackgroundColour(theme.headerBackground);
        m_contextMeterLabel->Refresh();
    }

    const wxString tooltip = wxString::FromUTF8(::ContextMeterTooltip(m_session->Figures().last));
    if (tooltip != m_contextMeterTooltip) {
        m_contextMeterLabel->SetToolTip(tooltip);
        m_contextMeterTooltip = tooltip;
    }
    RefreshContextHud();
}

ContextSnapshot MyFrame::BuildContextSnapshot() {
    const ContextUsage usage = ComputeContextUsage();
    ContextSnapshot snapshot;
    snapshot.used = usage.used;
    snapshot.window = usage.window;
    snapshot.exact = usage.exact;
    snapshot.serverCount = usage.serverCount;
    snapshot.draftTokens = usage.draftTokens;
    snapshot.trimThreshold = kContextTrimThreshold;
    snapshot.composition = m_session->Figures().lastComposition;
    snapshot.lastPromptTokens = m_session->Figures().last.prompt_tokens;
    snapshot.last = m_session->Figures().last;
    snapshot.recent = m_session->Figures().recent;
    return snapshot;
}

// An empty function means there is no log to open, which RefreshContextHud uses to decide on the
// buttons. The action holds its own copy of the folder, so it keeps pointing at this conversation
// until it is replaced, and it looks for the file only when it is run.
std::function<void()> MyFrame::MakeOpenLogAction() {
    if (!m_history) return {};
    const std::string path = m_history->GetFilePath();
    if (path.empty()) return {};
    const std::string folder = GetConversationFolder(path);
    if (folder.empty() || !platform::IsDirectory(folder)) return {};
    UiServices* ui = &m_ui;
    return [folder, ui] {
        const std::string file = folder + "/turn_stats.tsv";
        std::string error;
        if (platform::PathExists(file) && ui->OpenWithDefaultApp(file, &error)) return;
        // The file manager shows the folder when the file cannot be opened.
        ui->OpenWithDefaultApp(folder, &error);
    };
}

void MyFrame::ToggleContextHud() {
    if (!m_app || m_closing) return;
    if (m_contextHud) {
        HideContextHud();
        return;
    }
    ContextHud::Actions actions;
    actions.openLog = MakeOpenLogAction();
    // The popup's close action may run when the window is going away; OnClose clears this flag,
    // and the action then does nothing.
    std::weak_ptr<bool> alive = m_alive;
    actions.close = [this, alive] {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        HideContextHud();
    };
    m_contextHud =
        new ContextHud(this, m_app->Theme(), BuildContextReport(BuildContextSnapshot()), std::move(actions));
    m_contextHud->m_anchor = m_chatCtrl ? static_cast<wxWindow*>(m_chatCtrl) : static_cast<wxWindow*>(this);
    // Size comes before position, and both before Show, so the popup appears in place at its final
    // size.
    m_contextHud->SetSize(m_contextHud->FitSize());
    m_contextHud->Reposition();
    m_contextHud->Show();
    if (!m_app->Settings().contextHudOpen) {
        m_app->SetContextHudOpen(true);
        m_app->SaveSettings();
    }
    m_hudFollowTimer.Start(kHudFollowMs);
}

void MyFrame::HideContextHud() {
    if (!m_contextHud) return;
    m_hudFollowTimer.Stop();
    ContextHud* hud = m_contextHud;
    // The member is cleared before the popup is hidden and destroyed, so a handler that runs
    // meanwhile finds no popup and can't use or destroy it twice.
    m_contextHud = nullptr;
    if (m_app && m_app->Settings().contextHudOpen) {
        m_app->SetContextHudOpen(false);
        m_app->SaveSettings();
    }
    hud->Hide();
    hud->Destroy();
}

void MyFrame::RefreshContextHud() {
    if (!m_contextHud || m_closing) return;
    std::function<void()> openLog = MakeOpenLogAction();
    // Both states are read before the move below, which replaces the old action and leaves the new
    // variable unspecified. Buttons are rebuilt only when the action appears or disappears, not
    // when it merely points at another folder.
    const bool hadOpenLog = static_cast<bool>(m_contextHud->m_actions.openLog);
    const bool hasOpenLog = static_cast<bool>(openLog);
    m_contextHud->m_actions.openLog = std::move(openLog);
    if (hadOpenLog != hasOpenLog) {
        m_contextHud->RebuildButtons();
        m_contextHud->Refresh();
    }
    HudModel report = BuildContextReport(BuildContextSnapshot());
    // The copied feedback and the scroll position stay as they are.
    m_contextHud->m_model.sections = std::move(report.sections);
    m_contextHud->m_model.copyText = std::move(report.copyText);
    const wxSize size = m_contextHud->FitSize();
    if (size != m_contextHud->GetSize()) {
        m_contextHud->SetSize(size);
        m_contextHud->Reposition();
    }
    m_contextHud->Refresh();
}

// Clearing the cached text makes UpdateContextMeter see a changed label, so the header background
// is applied even if the text colour happens to be the same in both themes.
void MyFrame::ApplyContextTheme() {
    // The label is set again with the new colours.
    m_contextMeterText.clear();
    if (m_contextHud && m_app) {
        m_contextHud->m_theme = m_app->Theme();
        m_contextHud->SetBackgroundColour(m_app->Theme().dialogBackground);
        m_contextHud->Refresh();
    }
    if (m_contextMeterLabel) UpdateContextMeter();
}

void MyFrame::OnHudFollowTimer(wxTimerEvent&) {
    if (m_closing || !m_contextHud) return;
    // The popup never activates itself, so the frame being active is the test.
    const bool visible = IsActive() && !IsIconized();
    // The timer fires every 250 ms, so it acts only on a change and doesn't show or hide the popup
    // again each time.
    if (visible == m_contextHud->IsShown()) return;
    if (visible) {
        m_contextHud->Show();
        m_contextHud->Reposition();
    } else {
        m_contextHud->Hide();
    }
}

void MyFrame::BindContextMeter() {
    m_hudFollowTimer.SetOwner(this, wxWindow::NewControlId());
    Bind(wxEVT_TIMER, &MyFrame::OnHudFollowTimer, this, m_hudFollowTimer.GetId());
    Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
        if (m_contextHud) m_contextHud->Reposition();
        event.Skip();
    });
    if (m_chatCtrl) {
        m_chatCtrl->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            std::weak_ptr<bool> alive = m_alive;
            // The move is put off until the current event is done. By then the window may be
            // closing or the popup gone, so both are checked again.
            if (m_contextHud)
                CallAfter([this, alive] {
                    if (auto flag = alive.lock(); !flag || !*flag || m_closing) return;
                    if (m_contextHud) m_contextHud->Reposition();
                });
            event.Skip();
        });
    }
    Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& event) {
        event.Skip();
        if (!m_contextHud) return;
        // Only hidden, not closed: the object and the stored open state stay, so restoring the
        // window brings the same popup back.
        if (event.IsIconized()) {
            m_contextHud->Hide();
            return;
        }
        std::weak_ptr<bool> alive = m_alive;
        CallAfter([this, alive] {
            if (auto flag = alive.lock(); !flag || !*flag || m_closing || !m_contextHud) return;
            m_contextHud->Show();
            m_contextHud->Reposition();
        });
    });

    if (!m_contextMeterLabel) return;
    m_contextMeterLabel->SetCursor(wxCursor(wxCURSOR_HAND));
    m_contextMeterLabel->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { ToggleContextHud(); });
    m_contextMeterLabel->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
        // The hover flag is an input to the label's colour, so it must be set before the update.
        m_contextMeterHover = true;
        UpdateContextMeter();
        event.Skip();
    });
    m_contextMeterLabel->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        m_contextMeterHover = false;
        UpdateContextMeter();
        event.Skip();
    });
    // Shown from the start, with the estimate of the (empty) conversation.
    UpdateContextMeter();
    if (m_app && m_app->Settings().contextMeterOn && m_app->Settings().contextHudOpen) {
        std::weak_ptr<bool> alive = m_alive;
        CallAfter([this, alive] {
            if (auto flag = alive.lock(); !flag || !*flag || m_closing) return;
            // Since ToggleContextHud would close a popup opened in the meantime, an existing one
            // ends the restore here.
            if (m_contextHud || !IsShown() || IsIconized()) return;
            ToggleContextHud();
        });
    }
}
