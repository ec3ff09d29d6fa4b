#pragma once

// The Skill draft as a mode of the chat session's turn: the design the user
// holds with the model, the replies that steer it (cancel, "draft this
// Skill", a yes to the model's offer), and the one-off draft request, built
// from the turn's inputs and sent as the session's own request (its ids,
// busy state, Stop). While the draft runs the session hands its reply,
// error and Stop here, and the raw reply is never shown; a consistent reply
// is saved as SKILL.md (and the helper script), and the window told the
// Skills changed. GUI thread only.

#include <string>

#include "projects/skill_design_session.h"

class ChatSession;
class ChatSessionView;
class ChatTranscript;

class SkillDraftTurn {
public:
    SkillDraftTurn(ChatSession& session, ChatSessionView& view, ChatTranscript& transcript);
    SkillDraftTurn(const SkillDraftTurn&) = delete;
    SkillDraftTurn& operator=(const SkillDraftTurn&) = delete;

    // A design for the starter SKILL.md at `skillMdPath`, from the
    // conversation's next message on.
    void Begin(const std::string& skillName, const std::string& skillMdPath);
    void Reset() { m_design.Reset(); }
    const SkillDesignSession& Design() const { return m_design; }
    bool Running() const { return m_drafting; }
    // The last notice or report shown.
    const std::string& LastNotice() const { return m_lastNotice; }

    // A reply typed while a design is open: a cancel or a draft request is
    // handled here (true); anything else goes to the model (false).
    bool HandleDesignReply(const std::string& text);
    // Takes the turn's inputs, then sends the draft request.
    void StartDraft();

    // The running draft's reply, error and Stop, as the session routes them.
    void OnDraftReply(const std::string& finalText, bool repetitionStop);
    void OnDraftCompleted(const std::string& text);
    void OnDraftFailed(const std::string& reason);
    // False when no draft runs.
    bool Stop();

private:
    void SendDraft();
    void Notice(const std::string& text);
    void ShowAssistant(const std::string& text);
    void SaveIfAny();
    void EndRequest();

    ChatSession& m_session;
    ChatSessionView& m_view;
    ChatTranscript& m_transcript;
    SkillDesignSession m_design;
    bool m_drafting = false;
    std::string m_lastNotice;
};
