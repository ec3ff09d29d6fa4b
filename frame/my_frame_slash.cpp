// The window hooks of the session's Skill draft, whose steering replies the
// slash command handler passes on.

#include <Poco/Logger.h>

#include "app/app_state.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "models/model_service.h"
#include "session/skill_draft_turn.h"

void MyFrame::WireSkillDraft() {
    SkillDraftTurn::Hosts hosts;
    hosts.windowBusy = [this] { return IsBusy(); };
    hosts.modelReady = [this] {
        // No switch in progress and the conversation's model is the one served.
        return m_modelService->m_modelActive && m_modelSwitcher && m_modelSwitcher->InSync();
    };
    hosts.invalidateSlotOwnership = [this] { m_modelService->m_server->InvalidateSlotOwnership(); };
    hosts.invalidatePromptContext = [this] { m_projectContext.Invalidate(); };
    hosts.refreshProjectStrip = [this] { RefreshProjectStrip(); };
    m_session->SkillDraft().SetHosts(std::move(hosts));
}
