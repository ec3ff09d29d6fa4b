/*
 * Keeps the state of one conversation in which a Skill is designed, and builds the texts for
 * drafting it and takes the draft apart. Begin marks where the design starts in the chat;
 * BuildDesignPrompt then supplies its instructions and BuildTranscript extracts its messages.
 * TakeAuthoringBrief stores the brief and derives the helper path, so it has to run before
 * DraftRequest for the request to carry them. An empty helper path turns the system prompt into
 * one that forbids Python. SplitSkillHelperBlock separates Markdown from Python by the same
 * markers the system prompt dictates.
 */
#include "projects/skill_design_session.h"

#include <algorithm>

#include <Poco/JSON/Object.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "projects/short_replies.h"
#include "projects/skill_files.h"

namespace {

// BuildSkillDraftSystemPrompt spells both markers out again in its text. If only one place
// changes, SplitSkillHelperBlock no longer finds the block, and the Python source stays inside the
// Markdown part.
constexpr const char* kHelperBegin = "<<<CORVANTIS_SKILL_PYTHON_HELPER_BEGIN>>>";
constexpr const char* kHelperEnd = "<<<CORVANTIS_SKILL_PYTHON_HELPER_END>>>";

}  // namespace

// Starting over an active session is allowed: each field is overwritten or cleared, so neither the
// brief nor the helper path of an earlier Skill can reach the new one's draft. The start index
// counts messages in the chat history, and BuildTranscript leaves out everything before it.
void SkillDesignSession::Begin(const std::string& skillName, const std::string& skillMdPath,
                               size_t designStartIndex) {
    m_active = true;
    m_skillName = skillName;
    m_skillMdPath = skillMdPath;
    m_helperScriptPath.clear();
    m_authoringBrief.clear();
    m_designStartIndex = designStartIndex;
}

// Once inactive, BuildDesignPrompt and BuildTranscript return empty strings and TakeAuthoringBrief
// does nothing, until Begin is called again.
void SkillDesignSession::Reset() {
    m_active = false;
    m_skillName.clear();
    m_skillMdPath.clear();
    m_helperScriptPath.clear();
    m_authoringBrief.clear();
    m_designStartIndex = 0;
}

// The brief and the helper path are set together, from the SKILL.md path given to Begin. The path
// stays empty when SkillHelperScriptPath cannot split that path, and the draft then goes ahead
// without a Python helper.
void SkillDesignSession::TakeAuthoringBrief(const std::string& brief) {
    if (!m_active) return;
    m_authoringBrief = brief;
    m_helperScriptPath = SkillHelperScriptPath(m_skillMdPath);
}

// Does not check whether a session is active. Called before TakeAuthoringBrief, it returns a
// request with an empty brief and an empty helper path, which the system prompt builder treats as
// no helper being possible.
SkillDraftRequest SkillDesignSession::DraftRequest() const {
    return SkillDraftRequest{m_skillName, m_skillMdPath, m_helperScriptPath, m_authoringBrief};
}

// Builds the instruction block for the design talk from fixed lines plus the two session values,
// and returns an empty string outside a session so that a caller can append the result without
// adding anything.
std::string SkillDesignSession::BuildDesignPrompt() const {
    if (!m_active) return std::string();
    // The two null entries only hold the places of the name and path lines, which are built in the
    // loop. They must stay at indexes 2 and 3: appending a null pointer to a std::string is
    // undefined behaviour, so a line inserted above them means changing the loop's indexes too.
    const char* const lines[] = {
        "NEW SKILL DESIGN SESSION:",
        "A reusable global Corvantis Skill is being designed conversationally before its files are drafted.",
        nullptr,  // name
        nullptr,  // path
        "The reserved Skill folder exists, but the final Skill contract/helper files have not been drafted "
        "by the builder yet.",
        "Stay in design-conversation mode. Help the user articulate the Skill's purpose and natural trigger "
        "phrases.",
        "Bias toward FEWER clarifying questions, not more. When the user gives you a concrete value (a "
        "folder path, an output filename, a file-extension list, a specific URL or identifier), accept it as "
        "part of the Skill itself -- do not treat it as something to revisit later. The draft builder will "
        "encode those concrete values directly into the Skill's Steps, NOT into the 'Inputs to Ask For' "
        "section.",
        "Only ask for an input value at use-time when the user explicitly says they want to choose that "
        "value each time the Skill runs. By default the Skill should hardcode every concrete value that came "
        "up in this conversation.",
        "If the design conversation already used a real tool successfully (for example, an ls or notes_read "
        "whose result the user approved), the eventual Skill will mirror that exact tool sequence. Do not "
        "redesign the implementation around a different tool family just because it could also work.",
        "Do not claim that the Skill has already been drafted, saved, or fully implemented until Corvantis "
        "later reports that the draft builder completed.",
        "Do not create or edit the Skill files directly with general write/edit/overwrite tools during this "
        "design conversation. The application will run the dedicated Skill draft builder only after the user "
        "explicitly approves drafting.",
        "Discuss practical implementation choices only when they are genuinely open. For straightforward "
        "local file operations, prefer existing Corvantis tools or approved PowerShell. Reserve Python for "
        "reusable custom logic those paths handle poorly.",
        "Use tools when the user asks or when they materially help the design conversation, such as "
        "notes_read for a saved path the user references, or ls to confirm a folder layout.",
        "When using tools in this Skill design conversation, follow the normal Corvantis tool-call protocol "
        "exactly. Do not improvise compact, partial, or alternate tool-call syntax.",
        "When the design is clear enough, say this exact sentence on its own line: This design sounds ready. "
        "Say `draft this Skill` and I" GLYPH_APOSTROPHE "ll write the Skill files.",
        "If the user wants to stop the design session, they can type cancel.",
    };
    std::string block;
    // The count comes from the array itself, so lines added after the placeholders need no other
    // change.
    for (size_t i = 0; i < sizeof lines / sizeof lines[0]; ++i) {
        if (i == 2)
            block += "Skill name: " + m_skillName;
        else if (i == 3)
            block += "Reserved SKILL.md path: " + m_skillMdPath;
        else
            block += lines[i];
        block += '\n';
    }
    // The extra newline leaves a blank line between this block and whatever text follows it.
    block += '\n';
    return block;
}

// Collects the spoken part of the design as "User:" and "Assistant:" paragraphs in history order.
// The result is empty when there is no session or when no message qualifies.
std::string SkillDesignSession::BuildTranscript(const ChatHistory& history) const {
    if (!m_active) return std::string();
    const auto& messages = history.GetMessages();
    std::string text;
    // The start index was taken when the session began, and the history may hold fewer messages by
    // now. The clamp makes such an index yield an empty transcript: an index of 10 with 4 messages
    // starts at 4 and ends at once.
    for (size_t i = std::min(m_designStartIndex, messages.size()); i < messages.size(); ++i) {
        const Poco::JSON::Object::Ptr& message = messages[i];
        // A null entry or one lacking either key is passed over, which also makes the calls below
        // valid on the pointer.
        if (!message || !message->has("role") || !message->has("content")) continue;
        const std::string role = message->optValue<std::string>("role", std::string());
        // Other roles, such as system or tool messages, stay out of the transcript. A role that
        // cannot be read as a string comes back from optValue as the empty default and is dropped
        // here as well.
        if (role != "user" && role != "assistant") continue;
        std::string content;
        try {
            // The conversion throws when the value cannot be turned into a string, a JSON null for
            // instance. That costs only the one message; the rest of the transcript is still
            // built.
            content = message->get("content").convert<std::string>();
        } catch (...) {
            continue;
        }
        content = TrimAsciiBlanks(content);
        if (content.empty()) continue;
        text += role == "user" ? "User" : "Assistant";
        text += ":\n";
        // Each message is limited before the whole is, so one long paste cannot crowd out the
        // other turns. At 1800 each, six full messages come to 10800 plus labels and fit the
        // overall limit of 12000, while a seventh goes over it.
        text += TruncateMiddle(content, 1800);
        text += "\n\n";
    }
    if (text.empty()) return text;
    return TruncateMiddle(text, 12000);
}

// The script takes the name of the Skill's folder and sits in its scripts subfolder, joined with
// the separator the split reports. Folder "/skills/report" with name "report" gives
// "/skills/report/scripts/report.py". Nothing is created on disk here; an empty result means the
// path could not be split.
std::string SkillHelperScriptPath(const std::string& skillMdPath) {
    std::string folder;
    std::string folderName;
    char separator = '/';
    if (!SplitSkillMdPath(skillMdPath, folder, folderName, separator)) return std::string();
    return folder + separator + "scripts" + separator + folderName + ".py";
}

// Removes one outer fence around a whole reply and leaves anything else as it is, apart from
// trimming the ends. "```markdown", "# A" and "```" on three lines give "# A".
std::string StripCodeFences(const std::string& text) {
    const std::string t = TrimAsciiBlanks(text);
    // A fence needs a first line of its own, since that line is dropped together with any language
    // tag. Text without a line break is returned whole, because there would be nothing left to
    // tell the tag from the content.
    if (t.compare(0, 3, "```") != 0 || t.find('\n') == std::string::npos) return t;
    const std::string body = TrimAsciiBlanks(t.substr(t.find('\n') + 1));
    const size_t last = body.rfind("\n```");
    // Only blanks may follow the closing fence; the 4 is the length of the newline plus three
    // backticks. When other text comes after it, the opening fence belongs to an inner block and
    // cutting there would lose that text.
    if (last != std::string::npos && TrimAsciiBlanks(body.substr(last + 4)).empty())
        return TrimAsciiBlanks(body.substr(0, last));
    // Handles a closing fence stuck to the last line of content, as in "A```", and a body that is
    // nothing but the fence, which gives an empty string. The size test comes first because size()
    // - 3 would wrap on a shorter body.
    if (body.size() > 2 && body.compare(body.size() - 3, 3, "```") == 0)
        return TrimAsciiBlanks(body.substr(0, body.size() - 3));
    return t;
}

// Undoes the reply format that the system prompt demands: Markdown first, then optional Python
// between the markers. "# A", the begin marker, "print(1)" and the end marker give "# A" as
// skillMd and "print(1)" as helperCode.
SkillHelperSplit SplitSkillHelperBlock(const std::string& text) {
    SkillHelperSplit split;
    // Fences are stripped at two levels: here for a reply wrapped as a whole, and again below for
    // a Markdown or Python part wrapped by itself. The second pass is needed because a fence
    // closed before the markers does not count as an outer one here.
    const std::string t = StripCodeFences(text);
    const size_t begin = t.find(kHelperBegin);
    // No begin marker is a normal outcome, not an error: the Skill simply has no helper and the
    // whole text is its Markdown. An end marker alone is not noticed and remains in that text.
    if (begin == std::string::npos) {
        split.skillMd = TrimAsciiBlanks(t);
        return split;
    }
    split.skillMd = StripCodeFences(TrimAsciiBlanks(t.substr(0, begin)));
    const size_t codeStart = begin + std::string(kHelperBegin).size();
    // The search starts behind the begin marker, so an end marker quoted earlier in the Markdown
    // cannot produce a negative length.
    const size_t end = t.find(kHelperEnd, codeStart);
    // Without the end marker the source may have been cut off, so no code is handed over. The
    // Markdown is already filled in by then, which means a caller has to look at malformed before
    // using the result.
    if (end == std::string::npos) {
        split.malformed = true;
        return split;
    }
    // Whatever follows the end marker is left out of both parts.
    split.helperCode = StripCodeFences(TrimAsciiBlanks(t.substr(codeStart, end - codeStart)));
    return split;
}

// Carries the material of one draft, while the rules for using it are in the system prompt. Both
// should be built from the same request, so that they agree on whether a helper path exists.
std::string BuildSkillDraftUserPrompt(const SkillDraftRequest& request) {
    std::string prompt = "SKILL NAME:\n" + request.skillName + "\n\n";
    prompt += "SKILL FILE PATH:\n" + request.skillMdPath + "\n\n";
    // An empty path drops the whole section, in step with the branch of the system prompt that
    // rules out Python.
    if (!request.helperScriptPath.empty())
        prompt +=
            "RESERVED PYTHON HELPER SCRIPT PATH (use only if Python is the chosen implementation path):\n" +
            request.helperScriptPath + "\n\n";
    prompt += "SKILL DESIGN CONVERSATION / AUTHORING BRIEF:\n" + request.authoringBrief + "\n\n";
    prompt +=
        "Draft the complete SKILL.md now based on the design conversation above, starting with the required "
        "YAML frontmatter block. ";
    prompt +=
        "Respect the implementation direction established in that conversation, especially any preference "
        "for "
        "existing Corvantis tools or PowerShell. Do not switch to Python merely because Python could solve "
        "the "
        "task. ";
    prompt +=
        "If a Python helper is genuinely needed after applying that preference order, append the exact "
        "machine-readable helper source block required by the system instructions.";
    return prompt;
}

std::string BuildSkillDraftSystemPrompt(const SkillDraftRequest& request) {
    // The name derived from the path goes first, so that the frontmatter matches the place where
    // the Skill is stored; the request's own name is the fallback when the path yields none.
    std::string name = SkillNameFromSkillMdPath(request.skillMdPath);
    if (name.empty()) name = request.skillName;
    std::string prompt;
    prompt += "You are the Corvantis Skill Draft Builder. ";
    prompt +=
        "You write the initial SKILL.md instruction file for one reusable cross-project Corvantis Skill "
        "based on the completed design conversation supplied by the application. ";
    prompt += "You do not run the Skill yourself. ";
    // SplitSkillHelperBlock takes everything before the begin marker as SKILL.md, so any remark
    // the model adds there would become part of the Skill.
    prompt += "Return the complete SKILL.md file first, with no Markdown fence around it and no commentary. ";
    prompt += "\n\nFRONTMATTER (REQUIRED, FIRST). ";
    prompt +=
        "The very first line of the file must be `---` opening a YAML frontmatter block, followed by exactly "
        "two fields and a closing `---` line: ";
    prompt += "`name: ";
    prompt += name;
    prompt += "` (use this exact value; do not change it) ";
    // The model may write up to 500 characters, but SkillChoiceDescription shows only the first
    // 220 bytes, so the start of a description matters most in the list of Skills.
    prompt +=
        "and `description: ` -- one or two plain sentences, under 500 characters, stating BOTH what the "
        "Skill does AND when the user would want it used. ";
    prompt +=
        "The description is shown to the model when it decides whether to use this Skill, so make it "
        "concrete: name the task, the inputs it acts on, and the trigger situation. ";
    prompt += "Do not add any other frontmatter fields. ";
    // This list is not complete: the safety section is demanded near the end of the prompt, and
    // the Python section only when a helper path exists. Their positions are stated there and have
    // to fit this order.
    prompt += "\n\nAfter the closing `---`, use these exact required top-level sections in this order: ";
    prompt += "# <Skill Name> Skill, an introductory paragraph, ## Trigger Phrases, ";
    prompt += "## Inputs to Ask For, ## Steps, ## Output Expectations. ";
    prompt += "\n\nCAPTURE-SPECIFICS RULE (HIGHEST PRIORITY). ";
    prompt +=
        "Every concrete value the user established in the design conversation -- folder paths, output "
        "filenames, file extensions, recursion choices, target directories, specific files, URLs, named "
        "identifiers, numeric thresholds -- MUST be encoded directly in the Steps section as a fixed "
        "hardcoded value. ";
    prompt += "Do NOT move these values into ## Inputs to Ask For. ";
    prompt +=
        "If the user said `in this folder` and the conversation contains a specific folder path, write that "
        "exact path into Steps. ";
    prompt +=
        "If the user approved a specific extension filter (for example by saying `that list is fine` after "
        "an ls of .cpp and .h files), encode those exact extensions into Steps. ";
    prompt += "If the user named an output filename or location, encode that exact path into Steps. ";
    prompt +=
        "## Inputs to Ask For is reserved for values the user EXPLICITLY said they want to choose at "
        "use-time. ";
    prompt +=
        "An empty ## Inputs to Ask For section (write just `* None.`) is the preferred outcome when the "
        "design conversation fully specifies the task. ";
    prompt +=
        "It is better for a Skill to be too specific (and easily edited later by the user) than for it to "
        "re-ask the user for things they already decided during design. ";
    // Placed ahead of the general preference order, which says of itself that it applies only when
    // no working tool sequence was demonstrated. A sequence the user has approved therefore wins
    // over the ranking of tools.
    prompt += "\n\nDEMONSTRATED-TOOL RULE. ";
    prompt +=
        "If the design conversation included an actual tool call that produced a result the user approved "
        "(for example, the user said `that list is fine` after an `ls` of a folder), encode that exact tool "
        "sequence in Steps. ";
    prompt +=
        "Do NOT substitute a different tool family (PowerShell, Python) for a task that was already "
        "demonstrated to work with native Corvantis tools. ";
    prompt +=
        "For one-level or shallow folder listings, simple extension filtering, file reads, writes, grep, or "
        "notes lookups, draft the Skill around native Corvantis tools: ls, read, write, grep, edit, "
        "notes_read, open. ";
    prompt +=
        "\n\nIMPLEMENTATION-PATH PREFERENCE (apply only when the design conversation did NOT demonstrate a "
        "working tool sequence). ";
    prompt += "First, prefer native Corvantis tools for ordinary file and text operations. ";
    prompt +=
        "Second, prefer approved PowerShell for system tasks that native tools cannot express -- recursive "
        "multi-folder searches, metadata-heavy reports, archive workflows, bulk file operations, OS-level "
        "utilities. ";
    prompt +=
        "Third, only choose Python when the task genuinely needs reusable custom code that the above paths "
        "handle poorly: API/web requests, transcript fetching, structured parsing, nontrivial data "
        "transformation, deterministic format-specific logic. ";
    prompt += "Do not choose Python merely because Python could solve the task. ";
    prompt +=
        "Do not choose Python for ordinary file lists, source manifests, basic ZIP backups, basic text "
        "reports, or other straightforward file operations. ";
    prompt += "\n\nPOWERSHELL GUARDRAILS (when PowerShell is the chosen path). ";
    prompt +=
        "For Get-ChildItem with a recursive multi-extension filter, the correct pattern is `Get-ChildItem "
        "-Path '<dir>' -Recurse -Include '*.ext1','*.ext2'` -- a plain folder path with NO trailing `/*`. ";
    prompt +=
        "Do NOT put a wildcard on -Path when using -Recurse: in some PowerShell versions, `-Path '<dir>/*' "
        "-Recurse -File` can silently return nothing (measured: 0 of 62,392 files on a drive; exit 0, no "
        "error). ";
    prompt +=
        "The trailing `/*` is only for -Include WITHOUT -Recurse (top level only): `Get-ChildItem -Path "
        "'<dir>/*' -Include '*.ext1','*.ext2'`; without it, that non-recursive form silently returns "
        "nothing. ";
    prompt += "Do NOT use -Filter with multiple patterns; -Filter accepts exactly one pattern. ";
    prompt +=
        "When the Skill writes a file via Out-File, add a follow-up verification step that confirms the file "
        "exists and is non-empty before reporting success. ";
    // Offers the helper only when there is a path to save it to. The opposite branch has to forbid
    // every trace of Python, since silence would leave the model free to add a script with no
    // place to go.
    if (!request.helperScriptPath.empty()) {
        prompt += "\n\nPYTHON HELPER (available, not mandatory -- your decision). ";
        prompt +=
            "A Python helper file slot is reserved for this Skill, but whether one ships is decided by the "
            "IMPLEMENTATION-PATH PREFERENCE above. ";
        prompt +=
            "Ship a helper ONLY when Python is genuinely the right implementation path for this Skill under "
            "that preference order. ";
        prompt +=
            "If native Corvantis tools or approved PowerShell cover the task, do NOT ship a helper: do not "
            "add a ## Optional Python Script section, do not emit any Python source block, and do not "
            "reference python_run_script in Steps. ";
        prompt += "If and only if Python IS the right path: ";
        prompt +=
            "add the exact top-level section ## Optional Python Script immediately after ## Output "
            "Expectations and before ## Safety / Approval Notes. ";
        prompt += "Name the helper script by filename and describe exactly what runtime inputs it expects. ";
        prompt +=
            "The helper must be a complete runnable implementation, not a starter scaffold, placeholder, "
            "TODO, or script to finish later. ";
        prompt += "Do not say that Corvantis will implement, refine, or complete the helper on first use. ";
        prompt +=
            "The Skill steps may run the helper directly with `python_run_script` once the required inputs "
            "are known. ";
        prompt += "The reserved helper script path (inside the Skill's scripts subfolder) is: ";
        prompt += request.helperScriptPath;
        prompt += ". ";
        prompt +=
            "Do not reference temporary workspace scripts, design-time test scripts, or other one-off "
            "artifacts from the design conversation in SKILL.md; the saved Skill contract must stand alone "
            "and point only to its saved in-folder helper. ";
        prompt +=
            "If the helper needs runtime inputs such as a folder path, URL, output name, or mode, describe "
            "the args contract clearly: first line is the helper filename or path, and each optional later "
            "line is one command-line argument. ";
        prompt +=
            "Prefer the Python standard library unless the user description clearly implies another "
            "dependency. ";
        prompt +=
            "Write defensive argument validation, return a nonzero exit code on invalid inputs or failed "
            "work, and print clear success output including generated artifact paths when files are "
            "created. ";
        prompt +=
            "For ZIP or archive helpers that walk a user-selected folder, treat an individual unreadable, "
            "locked, or permission-denied file as a recoverable warning rather than a whole-task failure "
            "whenever a valid archive can still be created. Skip the affected file, continue archiving, "
            "summarize what was skipped, and return success when the requested archive was produced. ";
        prompt +=
            "If the requested Skill is specifically for source-code backups rather than a full byte-for-byte "
            "folder mirror, describe and implement sensible handling for transient IDE/cache/build content "
            "so files such as Visual Studio .vs cache entries do not make the backup fail. ";
        prompt +=
            "When you ship a helper, after the Markdown body emit the full Python source only inside this "
            "exact machine-readable block, with no code fences:\n";
        // Must match kHelperBegin character for character, as the end marker below must match
        // kHelperEnd, because the parser looks for exact text.
        prompt += "<<<CORVANTIS_SKILL_PYTHON_HELPER_BEGIN>>>";
        prompt += "\n";
        prompt += "<complete runnable Python source>\n";
        prompt += "<<<CORVANTIS_SKILL_PYTHON_HELPER_END>>>";
        prompt += " ";
        // The parser checks the markers and not the heading, so the agreement between the two
        // rests on this instruction.
        prompt +=
            "\nCONSISTENCY: the ## Optional Python Script section and the marker block must appear together "
            "or not at all. Never emit one without the other. ";
    } else {
        // Reached when SkillHelperScriptPath returned nothing, or when the request was taken
        // before the authoring brief was stored.
        prompt += "\n\nNO PYTHON HELPER (firm). ";
        prompt +=
            "No helper script path could be reserved for this Skill, so this Skill MUST NOT include a Python "
            "helper. ";
        prompt += "Do not add a ## Optional Python Script section. ";
        prompt += "Do not emit any Python source block. ";
        prompt += "Do not reference python_run_script in Steps. ";
        prompt += "Draft the Skill around native Corvantis tools or approved PowerShell only. ";
    }
    prompt += "\n\nFINAL STRUCTURAL RULES. ";
    // Stands outside the branch because it holds with and without a helper; where the Python
    // section is present, it goes in just before this one.
    prompt += "Always finish the Markdown body with the exact top-level section ## Safety / Approval Notes. ";
    prompt +=
        "The introductory paragraph should explain that this is a reusable Corvantis Skill, that it is "
        "available across conversations, that Corvantis should read this SKILL.md first when the user asks "
        "to run or use the Skill, and that project workflows with the same name take precedence when a "
        "project is attached. ";
    prompt +=
        "Trigger phrases should be 3-6 natural examples drawn from how the user actually talked about this "
        "task in the design conversation. ";
    prompt +=
        "Steps should be practical, concise, ordered, and contain the concrete values established in the "
        "design conversation. ";
    prompt += "Do not invent APIs, credentials, or tools that the user did not imply. ";
    prompt +=
        "For ## Safety / Approval Notes, include sensible Corvantis guidance that writes, edits, deletes, "
        "Python runs, or other mutating actions should follow normal approval rules, and project files "
        "should not be modified unless the user explicitly asks.";
    return prompt;
}
