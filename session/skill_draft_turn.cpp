/*
 * Carries a Skill from an open design conversation to saved files. Begin opens the design,
 * HandleDesignReply recognises a cancel or a draft request and collects the brief, and SendDraft
 * turns the brief into one request through the session. The outcome comes back through
 * OnDraftReply, OnDraftFailed or Stop. m_drafting marks the time the request runs and blocks a
 * second one. The design outlives failures and stops, so the user can ask again; a cancel, a saved
 * SKILL.md or Reset ends it.
 */
#include "session/skill_draft_turn.h"

#include <ctime>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "models/model_ids.h"
#include "platform/fs.h"
#include "projects/short_replies.h"
#include "projects/skill_files.h"
#include "session/chat_session.h"
#include "session/chat_session_view.h"
#include "session/chat_transcript.h"
#include "session/user_message_text.h"
#include "tools/core/tool_registry.h"

namespace {

// The parent folder is created first; a path without a folder part skips that step. The error text
// is dropped, so callers learn only that the write failed.
bool WriteTextFileCreatingDirs(const std::string& path, const std::string& text) {
    const std::string folder = ParentDirectory(path);
    if (!folder.empty() && !platform::MakeDirs(folder)) return false;
    std::string error;
    return WriteFileAtomically(path, text, true, &error);
}

}  // namespace

SkillDraftTurn::SkillDraftTurn(ChatSession& session, ChatSessionView& view, ChatTranscript& transcript)
    : m_session(session), m_view(view), m_transcript(transcript) {}

void SkillDraftTurn::Begin(const std::string& skillName, const std::string& skillMdPath) {
    ChatHistory* history = m_session.History();
    // The current message count marks where the design conversation starts, so earlier messages
    // stay outside it. Without a history the mark is 0.
    m_design.Begin(skillName, skillMdPath, history ? history->GetMessages().size() : 0);
}

// Shown in the transcript only. Unlike ShowAssistant it adds nothing to the history, so the notice
// does not become part of the conversation.
void SkillDraftTurn::Notice(const std::string& text) {
    m_lastNotice = text;
    m_transcript.AppendSystemMessage(text);
}

void SkillDraftTurn::SaveIfAny() {
    ChatHistory* history = m_session.History();
    if (history && !history->GetMessages().empty()) m_view.SaveConversation();
}

// Goes to both the transcript and the history, labelled with the turn's model. The turn's inputs
// must have been taken before, or the label comes from an older turn.
void SkillDraftTurn::ShowAssistant(const std::string& text) {
    m_lastNotice = text;
    const std::string& model = m_session.Turn().modelId;
    m_transcript.AppendAssistantMessage(ModelDisplayName(model), text);
    if (ChatHistory* history = m_session.History()) history->AppendAssistantMessage(text, model);
}

bool SkillDraftTurn::HandleDesignReply(const std::string& text) {
    if (!m_design.Active()) return false;
    ChatHistory* history = m_session.History();
    if (!history) return false;
    const std::string reply = TrimToolCallText(text);
    // Cancel is tested before the draft phrases and needs no turn inputs, as nothing is sent. The
    // reply itself is not added to the transcript or the history.
    if (IsCancelSkillSetupReply(reply)) {
        m_view.ClearComposer();
        m_design.Reset();
        m_transcript.AppendSystemMessage(
            "Skill design cancelled. The reserved starter SKILL.md file was left in place.");
        return true;
    }
    const bool direct = IsSkillDraftCommand(reply);
    // An approval is judged against the assistant's last message, so this must run before anything
    // is appended to the history. A false return has changed nothing, and the caller can pass the
    // text on as an ordinary message.
    if (!direct && !IsSkillDraftApproval(reply, history->LastAssistantContent())) return false;

    // Needed before ShowAssistant and SendDraft, which both read the session's current turn.
    m_session.TakeTurnInputs();
    // Taken before the request itself joins the conversation.
    const std::string brief = m_design.BuildTranscript(*history);
    m_transcript.AppendUserMessage(text, {});
    history->AppendUserMessage(WithSessionContext(text, std::time(nullptr)), std::string(), {});
    m_view.ClearComposer();
    // With no design talk to draft from, the request is still answered and recorded, and the
    // design stays open. True keeps it from also going to the model.
    if (brief.empty()) {
        ShowAssistant(
            "I am ready to help design this Skill, but I do not have enough design context yet. Tell me what "
            "you "
            "want it to do first. Once the design sounds right, say `draft this Skill`.");
        SaveIfAny();
        return true;
    }
    // Must precede SendDraft, which returns without a word when the authoring brief is empty.
    m_design.TakeAuthoringBrief(brief);
    ShowAssistant("Great " GLYPH_EM_DASH " I" GLYPH_APOSTROPHE
                  "ll draft this Skill from our design conversation and choose the most "
                  "practical implementation path.");
    // Saved before the request goes out, so the exchange is kept whatever becomes of the draft.
    SaveIfAny();
    SendDraft();
    return true;
}

// Relies on a brief that the design already holds; without one SendDraft does nothing.
void SkillDraftTurn::StartDraft() {
    m_session.TakeTurnInputs();
    SendDraft();
}

void SkillDraftTurn::SendDraft() {
    if (m_session.Closing()) return;
    // These conditions and the busy check below end silently. Only a missing server or model gets
    // a notice, since the user can put that right and repeat the command.
    if (!m_design.Active() || m_design.SkillMdPath().empty() || m_design.AuthoringBrief().empty() ||
        m_drafting)
        return;
    const TurnInputs& turn = m_session.Turn();
    if (!m_session.IsTurnIdle() || turn.windowBusy) return;
    if (!turn.modelReady) {
        Notice(
            "Skill drafting was skipped because the model server is not ready. The design session is still "
            "active; say `draft this Skill` again once the model is ready.");
        return;
    }
    const std::string& model = turn.modelId;
    if (model.empty()) {
        Notice(
            "Skill drafting was skipped because no model is selected. Select a model, then say `draft this "
            "Skill` again.");
        return;
    }
    const SkillDraftRequest request = m_design.DraftRequest();
    // A throwaway history carries the prompt, so neither it nor the request setup touches the
    // user's conversation.
    ChatHistory scratch;
    scratch.AppendUserMessage(BuildSkillDraftUserPrompt(request), std::string(), {});
    const ChatTarget& target = turn.target;
    scratch.SetRequestTarget(target.reasoningDialect, target.useResponses);
    const std::string body =
        scratch.BuildChatRequestJson(model, true, BuildSkillDraftSystemPrompt(request),
                                     turn.contextBudgetTokens, std::string(), false, false, false);
    // Set before the request starts, so Running() already holds during StartModeRequest; a failed
    // start takes it back below.
    m_drafting = true;
    Notice(
        "Skill builder is drafting the initial Skill definition and deciding whether a reusable Python "
        "helper "
        "belongs with it.");
    if (m_session.StartModeRequest(body)) return;
    m_drafting = false;
    Notice(
        "Failed to start Skill drafting. The design session is still active; say `draft this Skill` again "
        "and I "
        "will retry.");
}

// Both outcomes call this first, so their early returns cannot leave the mode marked as running.
void SkillDraftTurn::EndRequest() {
    m_drafting = false;
    m_session.EndModeRequest();
}

// A reply stopped for repetition is treated as a failure even if its text looks complete, so
// nothing from it reaches the disk.
void SkillDraftTurn::OnDraftReply(const std::string& finalText, bool repetitionStop) {
    if (repetitionStop)
        OnDraftFailed(
            "Stopped this reply: the model kept repeating the same text. The interrupted Skill draft was not "
            "saved.");
    else
        OnDraftCompleted(finalText);
}

void SkillDraftTurn::OnDraftCompleted(const std::string& text) {
    EndRequest();
    // The design may have been reset while the request ran; its late reply is then dropped without
    // a notice.
    if (!m_design.Active() || m_design.SkillMdPath().empty()) return;
    const SkillHelperSplit split = SplitSkillHelperBlock(text);
    const bool hasSection = ToLowerCopy(split.skillMd).find("## optional python script") != std::string::npos;
    // The optional Python section and the helper code must come together or both be absent. A
    // draft with the heading but no code gives true against false and is refused, as is code for
    // which the design has no script path. Nothing has been written at this point.
    if (split.malformed || !HasRequiredSkillSections(split.skillMd) ||
        hasSection != !split.helperCode.empty() ||
        (!split.helperCode.empty() && m_design.HelperScriptPath().empty())) {
        Notice(
            "The Skill builder did not return a complete, internally consistent Skill draft. The design "
            "session "
            "is still active; refine it if needed, then say `draft this Skill` again.");
        SaveIfAny();
        return;
    }
    // Copied because the report still needs the path after m_design.Reset().
    const std::string skillMdPath = m_design.SkillMdPath();
    std::string contract = EnsureSkillFrontmatter(split.skillMd, SkillNameFromSkillMdPath(skillMdPath));
    if (contract.empty() || contract.back() != '\n') contract += '\n';
    std::string helper = split.helperCode;
    if (!helper.empty() && helper.back() != '\n') helper += '\n';
    // SKILL.md is written first. If that fails the helper is not attempted and the design stays
    // active, so another draft can be asked for.
    if (!WriteTextFileCreatingDirs(skillMdPath, contract)) {
        Notice(
            "The Skill draft was generated, but Corvantis could not save it to disk. The starter SKILL.md "
            "file "
            "was left as-is.");
        SaveIfAny();
        return;
    }
    const std::string helperPath = helper.empty() ? std::string() : m_design.HelperScriptPath();
    // A failed helper write does not undo the saved SKILL.md; it only changes the report. The path
    // is read before the reset below.
    const bool helperSaved = !helper.empty() && WriteTextFileCreatingDirs(helperPath, helper);
    m_design.Reset();
    // Told after both writes, so a fresh look at the Skills finds the helper as well.
    m_view.SkillsChanged();
    std::string report = "Skill definition drafted and saved:\n" + skillMdPath;
    if (helper.empty())
        report +=
            "\n\nNo separate Python helper was created. This Skill draft relies on Corvantis's available "
            "tools "
            "or approved command execution when it runs.";
    else if (helperSaved)
        report +=
            "\n\nThe Skill builder determined that reusable Python code would help here, so I created a "
            "Python "
            "helper script in the Skill's scripts folder:\n" +
            helperPath;
    else
        report +=
            "\n\nThe Skill builder drafted a Python helper for this Skill, but Corvantis could not save the "
            "`.py` file. The SKILL.md draft was still saved, so review the Skill before trying to run it.";
    report +=
        "\n\nYou can now ask me to use this Skill whenever you are ready, or open it from the Skills menu to "
        "review it. I will not run it until you ask.";
    ShowAssistant(report);
    SaveIfAny();
}

void SkillDraftTurn::OnDraftFailed(const std::string& reason) {
    EndRequest();
    std::string notice =
        "Skill drafting failed. The design session is still active; refine it if needed, then say `draft "
        "this "
        "Skill` again.";
    const std::string trimmed = TrimAsciiBlanks(reason);
    // The reason is capped at 240 through Utf8SafeCutLength, so a long server error does not swamp
    // the notice. A blank reason adds nothing.
    if (!trimmed.empty()) notice += " " + trimmed.substr(0, Utf8SafeCutLength(trimmed, 240));
    Notice(notice);
    SaveIfAny();
}

bool SkillDraftTurn::Stop() {
    if (!m_drafting) return false;
    // The session cancels while m_drafting is still set. The design is left alone, so its brief
    // can be used for another draft.
    m_session.CancelModeRequest();
    m_drafting = false;
    m_transcript.AppendSystemMessage(
        "Skill drafting stopped by user. The design session is still active. Say `draft this Skill` again "
        "when you "
        "are ready.");
    return true;
}
