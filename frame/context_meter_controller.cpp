/*
 * Keeps the header's context label and the details popup in step with the session's figures, the
 * conversation and the draft. ComputeUsage() feeds both: it takes the held server count when there
 * is one, else a size estimate cached per conversation and change counter. Update() redraws the
 * label and then the popup through RefreshHud(), while a timer hides and shows the popup with the
 * window. Install() connects the events and comes after the parts are filled in. Whether the popup
 * is open is also kept in the settings, which lets Install() reopen it at the next start.
 */
#include "frame/context_meter_controller.h"

#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>

#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "conversation/chat_history.h"
#include "conversation/context_budget.h"
#include "frame/model_switcher.h"
#include "models/model_service.h"
#include "platform/fs.h"
#include "session/chat_session.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/context_hud.h"
#include "widgets/ui_services.h"

namespace {
// Bounds how long the popup stays up after the window loses activation: about a quarter of a
// second.
constexpr int kHudFollowMs = 250;
}

ContextMeterController::ContextMeterController(Parts parts) : m_parts(std::move(parts)) {}

// The timer's handler captures `this`, so it must not fire once destruction has begun.
ContextMeterController::~ContextMeterController() {
    m_hudFollowTimer.Stop();
}

// Runs `action` from the event loop after the current event. The window's queue can outlast this
// object, so the weak flag is tested before anything reached through `this`, Closing() included. A
// dropped action gives no sign to the caller.
void ContextMeterController::Later(std::function<void()> action) {
    std::weak_ptr<bool> alive = m_parts.alive;
    m_parts.window->CallAfter([this, alive, action = std::move(action)] {
        if (auto flag = alive.lock(); !flag || !*flag || Closing()) return;
        action();
    });
}

// Falls back step by step: the switcher's current model, then the model service's selection when
// that id is empty. Without a switcher the budget is that of a local model. Without an app the
// length passed on is 0.
int ContextMeterController::ContextWindowTokens() const {
    const int length = m_parts.app ? m_parts.app->Settings().contextLength : 0;
    const ModelSwitcher* switcher = m_parts.switcher ? m_parts.switcher() : nullptr;
    if (!switcher) return ContextBudgetTokens(false, length);
    std::string id = switcher->CurrentModelId();
    if (id.empty() && m_parts.models) id = m_parts.models->SelectedModel();
    return ContextWindowForModel(id, length);
}

// `capped` is cleared first so that a null history also leaves it defined. The model id decides
// whether the history's calibration applies; it comes from the switcher, or from the settings when
// there is none.
int64_t ContextMeterController::EstimateHistoryTokens(ChatHistory* history, int window, bool* capped) {
    if (capped) *capped = false;
    if (!history) return 0;
    std::string model;
    if (const ModelSwitcher* switcher = m_parts.switcher ? m_parts.switcher() : nullptr)
        model = switcher->ActiveModelId();
    else if (m_parts.app)
        model = m_parts.app->Settings().model;
    return EstimateTokensFromBytes(history->EstimateContextBytes(), window, history->GetCalibration(), model,
                                   capped);
}

// The one source of usage for label and popup. Once a server count is held the history isn't
// scanned, and m_estimatedTokens may then be stale, which does no harm because
// CombineContextUsage() reads it only for a negative prompt count.
ContextUsage ContextMeterController::ComputeUsage() {
    const int window = ContextWindowTokens();
    const TurnFigures& figures = m_parts.session->Figures();
    if (figures.promptTokens < 0) {
        ChatHistory* history = m_parts.history.get();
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
    const int64_t draftChars =
        m_parts.composer ? static_cast<int64_t>(m_parts.composer->GetLastPosition()) : 0;
    return CombineContextUsage(window, figures.promptTokens, figures.completionTokens,
                               figures.haveServerCount, m_estimatedTokens, draftChars);
}

// Forgets the last turn's figures and fills the estimate cache for the present conversation, so
// the next ComputeUsage() finds it ready. The label isn't redrawn here; that takes a call to
// Update().
void ContextMeterController::ResetUsage() {
    TurnFigures& figures = m_parts.session->Figures();
    figures.last = TurnStats();
    figures.recent.clear();
    // -1 means that no count is held and switches ComputeUsage() to the estimate. 0 would be taken
    // for a real count.
    figures.promptTokens = -1;
    figures.completionTokens = 0;
    figures.haveServerCount = false;
    figures.countedChangeCounter = 0;
    figures.lastComposition = RequestComposition();
    if (ChatHistory* history = m_parts.history.get()) {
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

// Runs on each hover change among other times, so it compares with the last text, colour and
// tooltip and touches the label only where they differ. That avoids flicker and a tooltip that
// keeps restarting.
void ContextMeterController::Update() {
    wxStaticText* label = m_parts.label;
    if (!label || !m_parts.app) return;
    const bool on = m_parts.app->Settings().contextMeterOn;
    if (label->IsShown() != on) {
        label->Show(on);
        // Showing or hiding the label changes the room it needs, so the header has to be laid out
        // again.
        if (m_parts.header) m_parts.header->Layout();
    }
    if (!on) {
        // The popup can be open while the meter is switched off, so it still gets new figures.
        RefreshHud();
        return;
    }
    const ContextUsage usage = ComputeUsage();
    const ChatHistory* history = m_parts.history.get();
    // Real trimming is known from the history's counters. Before a server count exists, an
    // estimate that hit its cap also counts, since a request of that size would be trimmed.
    const bool trimmed =
        history && (history->GetElidedToolResults() > 0 || history->GetElidedToolCalls() > 0 ||
                    (m_parts.session->Figures().promptTokens < 0 && m_estimateElided));
    const wxString text = wxString::FromUTF8(ContextMeterLabel(usage, trimmed));
    const ThemeData& theme = m_parts.app->Theme();
    const wxColour colour = ContextMeterColour(usage, m_hover, theme);

    const bool textChanged = text != m_text;
    if (textChanged) {
        label->SetLabel(text);
        m_text = text;
    }
    // The colour often stays while the text changes. The background is set in both branches
    // because a theme change can alter it without altering the text colour.
    if (label->GetForegroundColour() == colour) {
        if (textChanged) {
            label->SetBackgroundColour(theme.headerBackground);
            label->Refresh();
        }
    } else {
        label->SetForegroundColour(colour);
        label->SetBackgroundColour(theme.headerBackground);
        label->Refresh();
    }

    const wxString tooltip = wxString::FromUTF8(ContextMeterTooltip(m_parts.session->Figures().last));
    if (tooltip != m_tooltip) {
        label->SetToolTip(tooltip);
        m_tooltip = tooltip;
    }
    RefreshHud();
}

// Goes through ComputeUsage(), so the popup shows the same usage as the label and shares its
// cached estimate.
ContextSnapshot ContextMeterController::BuildSnapshot() {
    const ContextUsage usage = ComputeUsage();
    const TurnFigures& figures = m_parts.session->Figures();
    ContextSnapshot snapshot;
    snapshot.used = usage.used;
    snapshot.window = usage.window;
    snapshot.exact = usage.exact;
    snapshot.serverCount = usage.serverCount;
    snapshot.draftTokens = usage.draftTokens;
    snapshot.trimThreshold = kContextTrimThreshold;
    snapshot.composition = figures.lastComposition;
    snapshot.lastPromptTokens = figures.last.promptTokens;
    snapshot.last = figures.last;
    snapshot.recent = figures.recent;
    return snapshot;
}

// Returns an empty function when the conversation has no path or no existing folder, and the popup
// takes that as "no log to open". The action holds the folder by value and so stays tied to this
// conversation; RefreshHud() replaces it when another one becomes current.
std::function<void()> ContextMeterController::MakeOpenLogAction() {
    const ChatHistory* history = m_parts.history.get();
    if (!history) return {};
    const std::string path = history->GetFilePath();
    if (path.empty()) return {};
    const std::string folder = GetConversationFolder(path);
    if (folder.empty() || !platform::IsDirectory(folder)) return {};
    UiServices* ui = m_parts.ui;
    return [folder, ui] {
        const std::string file = folder + "/turn_stats.tsv";
        std::string error;
        // The file is tested when the action runs, because it may appear after the action was
        // made.
        if (platform::PathExists(file) && ui->OpenWithDefaultApp(file, &error)) return;
        // The file manager shows the folder when the file cannot be opened.
        ui->OpenWithDefaultApp(folder, &error);
    };
}

void ContextMeterController::ToggleHud() {
    AppState* app = m_parts.app;
    if (!app || Closing()) return;
    if (m_hud) {
        HideHud();
        return;
    }
    ContextHud::Actions actions;
    actions.openLog = MakeOpenLogAction();
    std::weak_ptr<bool> alive = m_parts.alive;
    // Checks the alive flag but not Closing(), so the popup can still be closed while the window
    // shuts down.
    actions.close = [this, alive] {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        HideHud();
    };
    m_hud =
        new ContextHud(m_parts.window, app->Theme(), BuildContextReport(BuildSnapshot()), std::move(actions));
    // Order matters: Reposition() relies on the anchor and the final size, and showing comes last
    // so the popup doesn't appear in the wrong place first.
    m_hud->m_anchor = m_parts.anchor ? m_parts.anchor : static_cast<wxWindow*>(m_parts.window);
    m_hud->SetSize(m_hud->FitSize());
    m_hud->Reposition();
    m_hud->Show();
    // Saves only on a change, so reopening at start, when the setting is already on, writes
    // nothing.
    if (!app->Settings().contextHudOpen) {
        app->SetContextHudOpen(true);
        app->SaveSettings();
    }
    m_hudFollowTimer.Start(kHudFollowMs);
}

void ContextMeterController::HideHud() {
    if (!m_hud) return;
    m_hudFollowTimer.Stop();
    ContextHud* hud = m_hud;
    // Cleared before the popup is hidden and destroyed, so that code run by those calls sees no
    // popup and a second HideHud() returns at once.
    m_hud = nullptr;
    if (m_parts.app && m_parts.app->Settings().contextHudOpen) {
        m_parts.app->SetContextHudOpen(false);
        m_parts.app->SaveSettings();
    }
    hud->Hide();
    hud->Destroy();
}

// Updates the open popup in place instead of building a new one. Buttons are rebuilt only when the
// log action appears or disappears; a changed folder just swaps the function behind the existing
// button.
void ContextMeterController::RefreshHud() {
    if (!m_hud || Closing()) return;
    std::function<void()> openLog = MakeOpenLogAction();
    // Must be read before the move below overwrites the old action.
    const bool hadOpenLog = static_cast<bool>(m_hud->m_actions.openLog);
    const bool hasOpenLog = static_cast<bool>(openLog);
    m_hud->m_actions.openLog = std::move(openLog);
    if (hadOpenLog != hasOpenLog) {
        m_hud->RebuildButtons();
        m_hud->Refresh();
    }
    HudModel report = BuildContextReport(BuildSnapshot());
    // The copied feedback and the scroll position stay as they are.
    m_hud->m_model.sections = std::move(report.sections);
    m_hud->m_model.copyText = std::move(report.copyText);
    const wxSize size = m_hud->FitSize();
    if (size != m_hud->GetSize()) {
        m_hud->SetSize(size);
        m_hud->Reposition();
    }
    m_hud->Refresh();
}

// Clearing m_text makes Update() see a changed text. Without it, a meter that is red in both
// themes would keep its old background, because its text and colour are the same as before.
void ContextMeterController::ApplyTheme() {
    // The label is set again with the new colours.
    m_text.clear();
    if (m_hud && m_parts.app) {
        m_hud->m_theme = m_parts.app->Theme();
        m_hud->SetBackgroundColour(m_parts.app->Theme().dialogBackground);
        m_hud->Refresh();
    }
    if (m_parts.label) Update();
}

// Hides the popup while the window is inactive or minimised and shows it again afterwards. m_hud
// and the saved setting stay as they are, so this differs from closing it with HideHud(). Nothing
// happens when the state already fits.
void ContextMeterController::OnHudFollowTimer() {
    if (Closing() || !m_hud) return;
    // The popup never activates itself, so the window being active is the test.
    const bool visible = m_parts.window->IsActive() && !m_parts.window->IsIconized();
    if (visible == m_hud->IsShown()) return;
    if (visible) {
        m_hud->Show();
        m_hud->Reposition();
    } else {
        m_hud->Hide();
    }
}

// Meant to be called once, since a second call would bind each handler twice, and one click would
// then open and close the popup. Handlers on the window and the anchor skip their events so that
// the normal handling still runs.
void ContextMeterController::Install() {
    wxFrame* window = m_parts.window;
    m_hudFollowTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnHudFollowTimer(); });
    window->Bind(wxEVT_MOVE, [this](wxMoveEvent& event) {
        if (m_hud) m_hud->Reposition();
        event.Skip();
    });
    if (m_parts.anchor) {
        m_parts.anchor->Bind(wxEVT_SIZE, [this](wxSizeEvent& event) {
            // Deferred so that the popup is placed after the layout has settled. It may be closed
            // in the meantime, hence the second test inside.
            if (m_hud)
                Later([this] {
                    if (m_hud) m_hud->Reposition();
                });
            event.Skip();
        });
    }
    window->Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& event) {
        event.Skip();
        if (!m_hud) return;
        if (event.IsIconized()) {
            m_hud->Hide();
            return;
        }
        // The window is still being restored during this event, so showing and placing the popup
        // waits for the event loop.
        Later([this] {
            if (!m_hud) return;
            m_hud->Show();
            m_hud->Reposition();
        });
    });

    wxStaticText* label = m_parts.label;
    if (!label) return;
    label->SetCursor(wxCursor(wxCURSOR_HAND));
    label->Bind(wxEVT_LEFT_UP, [this](wxMouseEvent&) { ToggleHud(); });
    label->Bind(wxEVT_ENTER_WINDOW, [this](wxMouseEvent& event) {
        m_hover = true;
        Update();
        event.Skip();
    });
    label->Bind(wxEVT_LEAVE_WINDOW, [this](wxMouseEvent& event) {
        m_hover = false;
        Update();
        event.Skip();
    });
    // Shown from the start, with the estimate of the (empty) conversation.
    Update();
    if (m_parts.app && m_parts.app->Settings().contextMeterOn && m_parts.app->Settings().contextHudOpen) {
        // Waits until start-up gives way to the event loop. The m_hud test matters because
        // ToggleHud() would close a popup the user has already opened.
        Later([this] {
            if (m_hud || !m_parts.window->IsShown() || m_parts.window->IsIconized()) return;
            ToggleHud();
        });
    }
}
