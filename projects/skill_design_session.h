#pragma once

// A new Skill designed in the ordinary chat before its files are written:
// what the design is about, the design block of the system prompt, the
// design transcript the draft is built from, and the texts of the one-off
// draft request whose reply becomes SKILL.md (and a helper script when
// Python is the right path). The chat session runs the draft itself
// (session/skill_draft_turn.h). GUI thread only.

#include <cstddef>
#include <string>

class ChatHistory;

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
    // Opens a design for the starter SKILL.md at `skillMdPath`; the design
    // transcript starts at message `designStartIndex` of the conversation.
    void Begin(const std::string& skillName, const std::string& skillMdPath, size_t designStartIndex);
    void Reset();
    // The user approved drafting: the brief the draft is built from, and
    // the helper script's reserved path beside SKILL.md.
    void TakeAuthoringBrief(const std::string& brief);

    bool Active() const { return m_active; }
    const std::string& SkillName() const { return m_skillName; }
    const std::string& SkillMdPath() const { return m_skillMdPath; }
    const std::string& HelperScriptPath() const { return m_helperScriptPath; }
    const std::string& AuthoringBrief() const { return m_authoringBrief; }
    size_t DesignStartIndex() const { return m_designStartIndex; }
    SkillDraftRequest DraftRequest() const;

    std::string BuildDesignPrompt() const;
    std::string BuildTranscript(const ChatHistory& history) const;

private:
    bool m_active = false;
    std::string m_skillName;
    std::string m_skillMdPath;
    std::string m_helperScriptPath;
    std::string m_authoringBrief;
    size_t m_designStartIndex = 0;
};

// "<folder>/scripts/<folder>.py" beside the reserved SKILL.md; empty when the
// path has no folder.
std::string SkillHelperScriptPath(const std::string& skillMdPath);
std::string StripCodeFences(const std::string& text);
SkillHelperSplit SplitSkillHelperBlock(const std::string& text);
std::string BuildSkillDraftSystemPrompt(const SkillDraftRequest& request);
std::string BuildSkillDraftUserPrompt(const SkillDraftRequest& request);
