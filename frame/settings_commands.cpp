/*
 * Runs the settings, about and update commands on the window's parts. A settings result passes
 * from the modal dialog to ApplySettings, which may drop its server changes, builds a plan and
 * then walks it: stored values, one model step, visuals, the context meter, the transcript and the
 * closing notices. Later steps read the application state that earlier ones wrote, so their order
 * matters. An update goes from the about box through a busy check, a save and the closing of other
 * windows before the installer starts and this window closes.
 */
#include "frame/settings_commands.h"

#include <Poco/Logger.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/msgdlg.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "frame/context_meter_controller.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/settings_apply.h"
#include "frame/settings_texts.h"
#include "models/local_server_manager.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "settings/about_dialog.h"
#include "settings/app_version.h"
#include "settings/settings_dialog.h"
#include "settings/update_installer.h"
#include "widgets/chat_display.h"
#include "widgets/ui_services.h"

// Deps carries raw pointers that this class does not own, so the window's parts must outlive it.
SettingsCommands::SettingsCommands(Deps deps) : m_deps(std::move(deps)) {}

void SettingsCommands::ApplyChatFont() {
    const int size = m_deps.app->Settings().chatFontSize;
    wxFont font(wxFontInfo(size).Family(wxFONTFAMILY_TELETYPE).FaceName("Cascadia Code"));
    // Without the face installed the toolkit's own monospace face stands in.
    if (!font.IsOk() || font.GetFaceName() != "Cascadia Code")
        font = wxFont(wxFontInfo(size).Family(wxFONTFAMILY_TELETYPE));
    m_deps.chatCtrl->SetFont(font);
    m_deps.composer->SetFont(font);
}

void SettingsCommands::RequestLocalModelForSettings(const std::string& path) {
    // The launch options are fetched at the moment of the request, which ApplySettings makes after
    // storing the changed values.
    m_deps.modelService->RequestLocalModel(path, m_deps.modelService->LaunchOptions());
}

void SettingsCommands::OnSettings() {
    UiServices& ui = *m_deps.ui;
    if (m_deps.isBusy()) {
        ui.ShowMessage(nullptr, kSettingsBusyText, kSettingsCaption, wxOK | wxICON_INFORMATION);
        return;
    }

    SettingsResult result;
    {  // the dialog is destroyed before the result applies
        AppState& app = *m_deps.app;
        // The switcher's selection comes first; the stored model fills in only when nothing is
        // selected.
        const std::string modelId = !m_deps.switcher->CurrentModelId().empty()
                                        ? m_deps.switcher->CurrentModelId()
                                        : app.Settings().model;
        SettingsDialog dialog(m_deps.window, modelId, m_deps.modelService->Server().LoadedModel(),
                              app.Theme().name, app.Settings().contextLength, app.Settings().chatFontSize,
                              app.Settings().agentDefaultOn, app.Settings().contextMeterOn,
                              app.Settings().kvCacheQ8, app.Settings().mtpEnabled, app.Theme(),
                              app.GetSecretsStore(), app.GetEndpointStore());
        // Has to come before the modal run, since it hands the dialog the callbacks its connection
        // and folder rows use.
        OfferConnections(dialog);
        if (ui.RunModal(*m_deps.window, dialog, false) != SettingsDialog::kOkId) return;
        result = dialog.Result();
    }
    // Events are still handled while the dialog is open, so the window may have begun to close in
    // the meantime; the result is then discarded.
    if (m_deps.isClosing()) return;
    ApplySettings(std::move(result));
}

// Takes its own copy of the result, because a refused interruption clears flags in it.
void SettingsCommands::ApplySettings(SettingsResult result) {
    UiServices& ui = *m_deps.ui;
    AppState& app = *m_deps.app;
    ChatDisplay& display = *m_deps.display;
    ModelSwitcher& switcher = *m_deps.switcher;
    ConversationController& conversations = *m_deps.conversations;

    // Asked before the plan is built, so that a No removes the server steps from it. The command
    // still goes on with the font, theme and other changes.
    if (ChangesLocalServer(result) && m_deps.modelService->AnyOtherWindowBusyOnLocalServer(m_deps.window)) {
        const bool apply = ui.ShowMessage(m_deps.window, kSettingsInterruptQuestion, kModelSwitchCaption,
                                          wxYES_NO | wxICON_WARNING) == wxYES;
        if (!apply) {
            DropServerChanges(result);
            display.AppendSystemMessage(kSettingsServerChangesDropped);
        }
    }

    // Taken before anything is stored; otherwise the plan would find no differences and its log
    // line could not name the old context length.
    SettingsCurrentValues current;
    current.contextLength = app.Settings().contextLength;
    current.kvCacheQ8 = app.Settings().kvCacheQ8;
    current.mtp = app.Settings().mtpEnabled;
    current.agentDefault = app.Settings().agentDefaultOn;
    current.contextMeter = app.Settings().contextMeterOn;
    current.hasMessages = !m_deps.history->GetMessages().empty();
    const SettingsApplyPlan plan = BuildSettingsApplyPlan(result, current);

    auto logInfo = [&app](const std::string& line) {
        if (app.Logger()) app.Logger()->information(line);
    };
    // Each value is saved and logged on its own, and all of them are in place before the model
    // step below.
    for (const SettingsStoredValue& value : plan.stored) {
        switch (value.key) {
            case SettingsStoredValue::ContextLength:
                app.SetContextLength(value.number);
                break;
            case SettingsStoredValue::KvCache:
                app.SetKvCacheQ8(value.flag);
                break;
            case SettingsStoredValue::Mtp:
                app.SetMtpEnabled(value.flag);
                break;
        }
        app.SaveSettings();
        logInfo(value.log);
    }

    switch (plan.modelStep) {
        case SettingsModelStep::ConnectionModel:
            m_deps.clearQueuedPrompt();
            switcher.SwitchToModel(result.connectionModelId);
            m_deps.focusComposer();
            break;
        case SettingsModelStep::ModelsFolder:
            m_deps.clearQueuedPrompt();
            // Checked before the server stops and the chat is cleared, so a false return leaves
            // both alone. It ends the whole command: values stored above stay, but the font, theme
            // and meter steps below do not run.
            if (!conversations.HandleSaveFailure(true)) return;
            m_deps.modelService->StopLocalServer();
            switcher.ForgetSelection();
            {
                bool modelChanged = false;
                bool apiChanged = false;
                app.LogSettingsUpdate(std::string(), app.Settings().apiBaseUrl, modelChanged, apiChanged);
            }
            m_deps.startOver();
            switcher.RefreshModelPill();
            conversations.UpdateWindowTitle();
            // Added after startOver, which clears the transcript and would take the notice with
            // it.
            display.AppendSystemMessage(kModelsFolderChangedNotice);
            break;
        case SettingsModelStep::LocalModel:
            m_deps.clearQueuedPrompt();
            // As for the folder, a false return ends the command while the old chat and the
            // selected model are still in place.
            if (!conversations.HandleSaveFailure(true)) return;
            switcher.SetCurrentModelId(result.localModelPath);
            m_deps.startOver();
            switcher.RefreshModelPill();
            conversations.UpdateWindowTitle();
            display.AppendSystemMessage(LoadingModelNotice(ModelDisplayName(result.localModelPath)));
            // Requested last, so the cleared chat already shows the loading line when the load
            // begins.
            RequestLocalModelForSettings(result.localModelPath);
            break;
        case SettingsModelStep::Reload:
            switcher.ClearPendingModel();
            m_deps.clearQueuedPrompt();
            // A reload keeps the conversation, so there is no startOver here. An empty chat is not
            // saved, and the reload does not depend on how the save went.
            if (!m_deps.history->GetMessages().empty()) conversations.SaveConversation(true, false, true);
            m_deps.showModelReady(false);
            // Reads the settings back instead of the result, so the notice shows the clamped
            // length: a request for 300000 is stored as 262144 and reads 256k.
            display.AppendSystemMessage(ReloadNotice(app.Settings().contextLength, app.Settings().kvCacheQ8,
                                                     app.Settings().mtpEnabled));
            // Needs both a loaded model and a local active target. With a remote target, for
            // example, the new values are only stored, and the ready state switched off above is
            // set again from the conversation's model.
            if (!m_deps.modelService->Server().LoadedModel().empty() && app.ActiveTarget().isLocal) {
                RequestLocalModelForSettings(m_deps.modelService->Server().LoadedModel());
            } else {
                m_deps.showModelReady(m_deps.isConversationModelReady());
                display.AppendSystemMessage(kLocalServerLaterNotice);
            }
            break;
        case SettingsModelStep::None:
            break;
    }

    if (plan.applyFont) {
        // Stored first, because ApplyChatFont takes the size from the settings and not from the
        // plan.
        app.SetChatFontSize(plan.fontSize);
        ApplyChatFont();
    }
    if (plan.applyTheme) {
        app.SetTheme(result.themeName);
        m_deps.applyTheme();
    }
    if (plan.storeAgentDefault) {
        // The open chat keeps its agent mode; the next new chat takes this.
        app.SetAgentDefaultOn(result.agentDefault);
        app.SaveSettings();
        logInfo(plan.agentDefaultLog);
    }
    // Comes before the meter update below, so that the update already sees the cleared usage.
    if (plan.resetContextUsage) m_deps.contextMeter->ResetUsage();
    if (plan.storeContextMeter) {
        app.SetContextMeterOn(result.contextMeter);
        app.SaveSettings();
        logInfo(plan.contextMeterLog);
    }
    // Runs even when the meter setting is unchanged, since the context length or the usage may
    // have changed above.
    m_deps.updateContextMeter();
    // Font, theme and agent default are applied by now; only the transcript rebuild and the
    // closing notices are skipped.
    if (plan.endAfterContextMeter) return;

    if (plan.rebuildTranscript) {
        display.BeginReplayBatch();
        // The old lines go before the replay, which would otherwise add the conversation a second
        // time. Closing notices wait until after this block, or they would be cleared too.
        display.Clear();
        conversations.ReplayConversation();
        display.EndReplayBatch();
    }
    for (const std::string& notice : plan.closingNotices) display.AppendSystemMessage(notice);
}

void SettingsCommands::OnAbout() {
    AppState& app = *m_deps.app;
    std::string modelsFolder = ReadModelsFolderOverride();
    // An empty override means that the default folder is in use.
    if (modelsFolder.empty()) modelsFolder = GetDefaultModelsDir();
    CvAboutDialog dialog(m_deps.window, app.Theme(), AppVersionText(), ModelDisplayName(app.Settings().model),
                         app.Settings().apiBaseUrl, modelsFolder, [this] { return InstallBlockedReason(); });
    UiServices* ui = m_deps.ui;
    dialog.SetLinkOpener([ui](const std::string& url) { ui->OpenWithDefaultApp(url, nullptr); });
    // A stray click beside the box must not close it in the middle of a check.
    const int result = ui->RunModal(*m_deps.window, dialog, false);
    // The dialog object is still alive here, so its installer path can be read, and it stays alive
    // until InstallUpdate returns.
    if (result == CvAboutDialog::kInstallId && !m_deps.isClosing()) InstallUpdate(dialog.InstallerPath());
}

// Works the answer out anew on each call, so the about box and both checks in InstallUpdate see
// the state of that moment.
wxString SettingsCommands::InstallBlockedReason() const {
    return wxString::FromUTF8(
        InstallBlockedReasonText(m_deps.isBusy(), m_deps.modelService->AnyOtherWindowBusy(m_deps.window)));
}

void SettingsCommands::InstallUpdate(const std::wstring& installerPath) {
    ChatDisplay& display = *m_deps.display;
    wxString reason = InstallBlockedReason();
    if (!reason.empty()) {
        display.AppendSystemMessage(InstallNotInstalledNotice(reason.utf8_string()));
        return;
    }
    // Saved before any window is asked to close, so a failed save leaves them all open.
    if (!m_deps.conversations->HandleSaveFailure(true)) {
        display.AppendSystemMessage(kInstallSaveFailedNotice);
        return;
    }
    // The others first, one at a time; each may refuse.
    const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    // Walks a copy of the top-level list, because closing a window can change the list during the
    // loop.
    for (wxWindow* window : windows) {
        // Skips this window, which closes last, and windows with a parent, such as the about box
        // that may still exist during this call.
        if (window == m_deps.window || window->GetParent() || window->IsBeingDeleted()) continue;
        // A frame that was closed earlier can stay in the list until its delayed destruction, and
        // need not be asked again.
        if (wxTheApp && wxTheApp->IsScheduledForDestruction(window)) continue;
        auto* frame = dynamic_cast<wxFrame*>(window);
        if (!frame) continue;
        // Passing false lets the frame veto the close. One refusal stops the update, but frames
        // that already agreed are not brought back.
        if (!frame->Close(false)) {
            display.AppendSystemMessage(kInstallWindowRefusedNotice);
            return;
        }
    }
    // Checked a second time, because close handlers can run code or show questions, during which a
    // reply may have started.
    reason = InstallBlockedReason();
    if (!reason.empty()) {
        display.AppendSystemMessage(InstallNotInstalledNotice(reason.utf8_string()));
        return;
    }
    std::string error;
    // Started while this window is still open, so that a failure can be reported in its
    // transcript.
    if (!UpdateInstaller::StartInstaller(installerPath, error)) {
        display.AppendSystemMessage(InstallFailedNotice(error));
        return;
    }
    // Passing true means the close cannot be vetoed; the conversation was saved above, before the
    // other windows closed.
    m_deps.window->Close(true);
}
