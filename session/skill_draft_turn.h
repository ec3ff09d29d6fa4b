#pragma once

// The Skill draft as a turn of the chat session: the design the user holds
// with the model, the replies that steer it (cancel, "draft this Skill", a
// yes to the model's offer), and the one-off draft request, sent through
// the session's own request client under the session's request ids. While
// the draft runs the session hands its reply, error and Stop here, and the
// raw reply is never shown; a consistent reply is saved as SKILL.md (and
// the helper script). GUI thread only.

#include <functional>
#include <string>

#include "projects/skill_design_session.h"

class AppState;
class ChatSession;
class ChatSessionView;
class ChatTranscript;

class SkillDraftTurn {
public:
    // What the draft asks of the window beyond its ChatSessionView.
    struct Hosts {
        // The window's own busy state (a benchmark, a conversation opening).
        std::function<bool()> windowBusy;
        // No switch in progress and the conversation's model is the one served.
        std::function<bool()> modelReady;
        std::function<void()> invalidateSlotOwnership;
        // The Skills on disk changed: the prompt's Skills text and the
        // project strip look again now, not when their snapshot runs out.
        std::function<void()> invalidatePromptContext;
        std::function<void()> refreshProjectStrip;
    };

    SkillDraftTurn(ChatSession& session, ChatSessionView& view, ChatTranscript& transcript, AppState& app);
    SkillDraftTurn(const SkillDraftTurn&) = delete;
    SkillDraftTurn& operator=(const SkillDraftTurn&) = delete;

    void SetHosts(Hosts hosts) { m_hosts = std::move(hosts); }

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
    AppState& m_app;
    Hosts m_hosts;
    SkillDesignSession m_design;
    bool m_drafting = false;
    std::string m_lastNotice;
};
