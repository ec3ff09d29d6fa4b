// The composer's deferred focus and the Skill draft's reset. Sending itself
// is the send controller's; the composer as the session's view is
// FrameSessionView's.

#include "frame/frame_session_view.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "session/chat_session.h"
#include "session/skill_draft_turn.h"

void MyFrame::ResetSkillDesign() {
    m_session->SkillDraft().Reset();
    m_send->ClearQueuedPrompt();
}

void MyFrame::RestoreComposerFocusDeferred() {
    std::weak_ptr<bool> alive = m_alive;
    CallAfter([this, alive] {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        m_view->FocusComposer();
        CallAfter([this, alive] {
            if (auto again = alive.lock(); again && *again) m_view->FocusComposer();
        });
    });
}
