// The header's settings and about commands: applying a settings result in
// its fixed order, the about box, and installing a downloaded update.

#include <Poco/Logger.h>
#include <wx/app.h>
#include <wx/msgdlg.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "conversation/pending_attachments.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/context_meter_controller.h"
#include "frame/header_controller.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "frame/settings_apply.h"
#include "models/local_server_manager.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "settings/about_dialog.h"
#include "settings/app_version.h"
#include "settings/settings_dialog.h"
#include "settings/update_installer.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/status_dot.h"
#include "widgets/ui_services.h"

void MyFrame::ApplyChatFont() {
    wxFont font(
        wxFontInfo(m_app->Settings().chatFontSize).Family(wxFONTFAMILY_TELETYPE).FaceName("Cascadia Code"));
    // Without the face installed the toolkit's own monospace face stands in.
    if (!font.IsOk() || font.GetFaceName() != "Cascadia Code")
        font = wxFont(wxFontInfo(m_app->Settings().chatFontSize).Family(wxFONTFAMILY_TELETYPE));
    m_chatCtrl->SetFont(font);
    m_input->SetFont(font);
}

void MyFrame::RequestLocalModelForSettings(const std::string& path) {
    m_modelService->RequestLocalModel(path, m_modelService->LaunchOptions());
}

void MyFrame::OnSettings(wxCommandEvent&) {
    if (IsBusy()) {
        m_ui.ShowMessage(nullptr, kSettingsBusyText, "Settings", wxOK | wxICON_INFORMATION);
        return;
    }

    SettingsResult result;
    {  // the dialog is destroyed before the result applies
        const std::string modelId = !m_modelSwitcher->CurrentModelId().empty()
                                        ? m_modelSwitcher->CurrentModelId()
                                        : m_app->Settings().model;
        SettingsDialog dialog(this, modelId, m_modelService->m_server->LoadedModel(), m_app->Theme().name,
                              m_app->Settings().contextLength, m_app->Settings().chatFontSize,
                              m_app->Settings().agentDefaultOn, m_app->Settings().contextMeterOn,
                              m_app->Settings().kvCacheQ8, m_app->Settings().mtpEnabled, m_app->Theme(),
                              m_app->GetSecretsStore(), m_app->GetEndpointStore());
        OfferConnections(dialog);
        if (m_ui.RunModal(*this, dialog, false) != SettingsDialog::kOkId) return;
        result = dialog.Result();
    }
    if (m_closing) return;

    if (ChangesLocalServer(result) && m_modelService->AnyOtherWindowBusyOnLocalServer(this)) {
        const bool apply = m_ui.ShowMessage(this, kSettingsInterruptQuestion, "Model Switch",
                                            wxYES_NO | wxICON_WARNING) == wxYES;
        if (!apply) {
            DropServerChanges(result);
            m_display->AppendSystemMessage(kSettingsServerChangesDropped);
        }
    }

    SettingsCurrentValues current;
    current.contextLength = m_app->Settings().contextLength;
    current.kvCacheQ8 = m_app->Settings().kvCacheQ8;
    current.mtp = m_app->Settings().mtpEnabled;
    current.agentDefault = m_app->Settings().agentDefaultOn;
    current.contextMeter = m_app->Settings().contextMeterOn;
    current.hasMessages = !m_history->GetMessages().empty();
    const SettingsApplyPlan plan = BuildSettingsApplyPlan(result, current);

    auto logInfo = [this](const std::string& line) {
        if (m_app->Logger()) m_app->Logger()->information(line);
    };
    for (const SettingsStoredValue& value : plan.stored) {
        switch (value.key) {
            case SettingsStoredValue::ContextLength:
                m_app->SetContextLength(value.number);
                break;
            case SettingsStoredValue::KvCache:
                m_app->SetKvCacheQ8(value.flag);
                break;
            case SettingsStoredValue::Mtp:
                m_app->SetMtpEnabled(value.flag);
                break;
        }
        m_app->SaveSettings();
        logInfo(value.log);
    }

    // Clears the conversation, the transcript and the attachments for a
    // different model; the status dot waits for the new one.
    auto startOver = [this] {
        m_history->Clear();
        m_services.windows->SetWindowConversation(this, std::string());
        m_display->Clear();
        m_composer->Attachments()->Clear();
        m_statusDot->m_active = false;
        m_statusDot->Refresh();
        m_toolProtocol = kToolProtocolUnknown;
        m_header->UpdateModelTooltip(kToolProtocolUnknown);
    };

    switch (plan.modelStep) {
        case SettingsModelStep::ConnectionModel:
            m_send->ClearQueuedPrompt();
            m_modelSwitcher->SwitchToModel(result.connectionModelId);
            FocusComposer();
            break;
        case SettingsModelStep::ModelsFolder:
            m_send->ClearQueuedPrompt();
            if (!m_conversations->HandleSaveFailure(true)) return;
            m_modelService->StopLocalServer();
            m_modelSwitcher->ForgetSelection();
            {
                bool modelChanged = false;
                bool apiChanged = false;
                m_app->LogSettingsUpdate(std::string(), m_app->Settings().apiBaseUrl, modelChanged,
                                         apiChanged);
            }
            startOver();
            m_modelSwitcher->RefreshModelPill();
            m_conversations->UpdateWindowTitle();
            m_display->AppendSystemMessage(kModelsFolderChangedNotice);
            break;
        case SettingsModelStep::LocalModel:
            m_send->ClearQueuedPrompt();
            if (!m_conversations->HandleSaveFailure(true)) return;
            m_modelSwitcher->SetCurrentModelId(result.localModelPath);
            startOver();
            m_modelSwitcher->RefreshModelPill();
            m_conversations->UpdateWindowTitle();
            m_display->AppendSystemMessage("Loading " + ModelDisplayName(result.localModelPath) + "...");
            RequestLocalModelForSettings(result.localModelPath);
            break;
        case SettingsModelStep::Reload:
            m_modelSwitcher->ClearPendingModel();
            m_send->ClearQueuedPrompt();
            if (!m_history->GetMessages().empty()) m_conversations->SaveConversation(true, false, true);
            m_statusDot->m_active = false;
            m_statusDot->Refresh();
            m_display->AppendSystemMessage(ReloadNotice(
                m_app->Settings().contextLength, m_app->Settings().kvCacheQ8, m_app->Settings().mtpEnabled));
            if (!m_modelService->m_server->LoadedModel().empty() && m_app->ActiveTarget().isLocal) {
                RequestLocalModelForSettings(m_modelService->m_server->LoadedModel());
            } else {
                m_statusDot->m_active = m_send->IsConversationModelReady();
                m_statusDot->Refresh();
                m_display->AppendSystemMessage(kLocalServerLaterNotice);
            }
            break;
        case SettingsModelStep::None:
            break;
    }

    if (plan.applyFont) {
        m_app->SetChatFontSize(plan.fontSize);
        ApplyChatFont();
    }
    if (plan.applyTheme) {
        m_app->SetTheme(result.themeName);
        ApplyTheme();
    }
    if (plan.storeAgentDefault) {
        // The open chat keeps its agent mode; the next new chat takes this.
        m_app->SetAgentDefaultOn(result.agentDefault);
        m_app->SaveSettings();
        logInfo(plan.agentDefaultLog);
    }
    if (plan.resetContextUsage) m_contextMeter->ResetUsage();
    if (plan.storeContextMeter) {
        m_app->SetContextMeterOn(result.contextMeter);
        m_app->SaveSettings();
        logInfo(plan.contextMeterLog);
    }
    UpdateContextMeter();
    if (plan.endAfterContextMeter) return;

    if (plan.rebuildTranscript) {
        m_display->BeginReplayBatch();
        m_display->Clear();
        m_conversations->ReplayConversation();
        m_display->EndReplayBatch();
    }
    for (const std::string& notice : plan.closingNotices) m_display->AppendSystemMessage(notice);
}

void MyFrame::OnAbout(wxCommandEvent&) {
    std::string modelsFolder = ReadModelsFolderOverride();
    if (modelsFolder.empty()) modelsFolder = GetDefaultModelsDir();
    CvAboutDialog dialog(this, m_app->Theme(), AppVersionText(), ModelDisplayName(m_app->Settings().model),
                         m_app->Settings().apiBaseUrl, modelsFolder,
                         [this] { return InstallBlockedReason(); });
    const int result = m_ui.RunModal(*this, dialog, true);
    if (result == CvAboutDialog::kInstallId && !m_closing)
        InstallUpdate(dialog.DownloadedInstaller().installerPath);
}

wxString MyFrame::InstallBlockedReason() const {
    return wxString::FromUTF8(InstallBlockedReasonText(IsBusy(), m_modelService->AnyOtherWindowBusy(this)));
}

void MyFrame::InstallUpdate(const std::string& installerPath) {
    wxString reason = InstallBlockedReason();
    if (!reason.empty()) {
        m_display->AppendSystemMessage(InstallNotInstalledNotice(reason.utf8_string()));
        return;
    }
    if (!m_conversations->HandleSaveFailure(true)) {
        m_display->AppendSystemMessage(kInstallSaveFailedNotice);
        return;
    }
    // The others first, one at a time; each may refuse.
    const std::vector<wxWindow*> windows(wxTopLevelWindows.begin(), wxTopLevelWindows.end());
    for (wxWindow* window : windows) {
        if (window == this || window->GetParent() || window->IsBeingDeleted()) continue;
        if (wxTheApp && wxTheApp->IsScheduledForDestruction(window)) continue;
        auto* frame = dynamic_cast<wxFrame*>(window);
        if (!frame) continue;
        if (!frame->Close(false)) {
            m_display->AppendSystemMessage(kInstallWindowRefusedNotice);
            return;
        }
    }
    reason = InstallBlockedReason();
    if (!reason.empty()) {
        m_display->AppendSystemMessage(InstallNotInstalledNotice(reason.utf8_string()));
        return;
    }
    UpdateInstaller::DownloadResult download;
    download.installerPath = installerPath;
    std::string error;
    if (!UpdateInstaller::StartInstaller(download, error)) {
        m_display->AppendSystemMessage(InstallFailedNotice(error));
        return;
    }
    Close(true);
}
