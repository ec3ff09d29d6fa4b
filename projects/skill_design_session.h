#pragma once

// A new Skill designed in the ordinary chat before its files are written:
// the session state, the design block of the system prompt, the design
// transcript and the one-off draft request whose reply becomes SKILL.md (and
// a helper script when Python is the right path). One per main window, GUI
// thread only.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "conversation/current_history.h"
#include "app/chat_target.h"

class AppState;
class ChatDisplay;
class ChatHistory;
class ChatRequestClient;

struct SkillDraftRequest {
    std::string skillName;
    std::string skillMdPath;
    std::string helperScriptPath;
    std::string authoringBrief;
};

struct SkillHelperSplit {
    std::string skillMd;
    std::string helperCode;
    bool malformed = false;
};

class SkillDesignSession {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<bool()> isClosing;
        std::function<unsigned()> nextRequestId;
        std::function<void()> markGenerating;
        std::function<void(bool)> setBusyUi;
        std::function<void()> resetStreamBuffer;
        std::function<void()> invalidatePromptContext;
        std::function<void()> refreshProjectStrip;
    };
    // What the session needs of the window's model switcher, conversation
    // controller and model service; the window fills them (those classes
    // live above this library).
    struct Hosts {
        std::function<bool()> modelReady;
        std::function<std::string()> activeModelId;
        std::function<std::string()> activeModelLabel;
        std::function<bool()> budgetIsRemote;
        std::function<ChatTarget()> resolveTarget;
        std::function<void()> saveConversation;
        std::function<void()> invalidateSlotOwnership;
    };

    SkillDesignSession(CurrentHistory history, ChatDisplay* display, AppState* appState,
                       ChatRequestClient* requestClient, Hosts hosts, Callbacks callbacks);

    // Opens a session for the starter SKILL.md at `skillMdPath`.
    void Begin(const std::string& skillName, const std::string& skillMdPath);
    void Reset();
    std::string BuildDesignPrompt() const;
    std::string BuildTranscript() const;
    void StartDraft();
    void OnDraftCompleted(const std::string& text);
    void OnDraftFailed(const std::string& reason);

    bool m_active = false;
    std::string m_skillName;
    std::string m_skillMdPath;
    std::string m_helperScriptPath;
    std::string m_authoringBrief;
    size_t m_designStartIndex = 0;
    bool m_drafting = false;
    // The last notice shown, for tests.
    std::string m_lastNotice;

private:
    void Notice(const std::string& text);
    void SaveIfAny();
    void ShowAssistant(const std::string& text);

    CurrentHistory m_history;
    ChatDisplay* m_display;
    AppState* m_appState;
    ChatRequestClient* m_requestClient;
    Hosts m_hosts;
    Callbacks m_callbacks;
};

// "<folder>/scripts/<folder>.py" beside the reserved SKILL.md; empty when the
// path has no folder.
std::string SkillHelperScriptPath(const std::string& skillMdPath);
std::string StripCodeFences(const std::string& text);
SkillHelperSplit SplitSkillHelperBlock(const std::string& text);
std::string BuildSkillDraftSystemPrompt(const SkillDraftRequest& request);
std::string BuildSkillDraftUserPrompt(const SkillDraftRequest& request);
