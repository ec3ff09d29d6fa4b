// Texts of the Skill commands.

#include "projects/skill_command_text.h"

#include <cstdio>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "projects/skill_files.h"

// Backslashes become slashes in a copy of the path, so one search serves both separators, and the
// segment between the last two slashes is the label. "C:\Skills\report\SKILL.md" gives "report";
// so does "report/SKILL.md", where no earlier slash exists and the segment starts at 0.
std::string SkillFolderLabel(const ProjectWorkflowInfo& skill) {
    std::string path = skill.path;
    for (char& c : path)
        if (c == '\\') c = '/';
    const size_t last = path.rfind('/');
    // A slash at position 0 has no folder name before it. Testing last > 0 first also keeps last -
    // 1 from wrapping round to the largest size_t.
    if (last != std::string::npos && last > 0) {
        const size_t before = path.rfind('/', last - 1);
        const size_t start = before == std::string::npos ? 0 : before + 1;
        // In "a//SKILL.md" the slashes sit at 1 and 2, so start equals last and the segment is
        // empty; the Skill's name is then used rather than a blank label.
        if (last > start) return path.substr(start, last - start);
    }
    return skill.name;
}

std::string SkillChoiceDescription(const ProjectWorkflowInfo& skill) {
    return ReadFrontmatterField(ReadSkillFileHead(skill.path), "description", 220);
}

std::string FormatSkillSize(uint64_t bytes) {
    return FormatSizeOneDecimal(bytes);
}

std::string BuildSkillImportQuestion(const SkillImportPreview& preview) {
    std::string text = "Import this Skill into Corvantis?\n\n";
    text += "Name: " + preview.name + "\n";
    text += "Description: " +
            (preview.description.empty() ? std::string("(none in SKILL.md; a starter one will be added)")
                                         : preview.description) +
            "\n";
    // With 3 files and 2560 bytes this reads "Files: 3 (2.5 KB)".
    text +=
        "Files: " + std::to_string(preview.fileCount) + " (" + FormatSkillSize(preview.totalBytes) + ")\n";
    // The rename notice needs a target name that is set and differs from the Skill's own; an empty
    // one adds nothing to the question.
    if (!preview.targetName.empty() && preview.targetName != preview.name)
        text += "\nA Skill named " + preview.name + " already exists, so this one will be imported as " +
                preview.targetName + ".\n";
    text +=
        "\nIt will be copied into your Corvantis Skills folder and offered to the model like any other "
        "Skill. "
        "Helper scripts still run under the normal approval rules.";
    return text;
}

// The phrase `draft this Skill` is also what BuildDesignPrompt tells the model to announce, so a
// change of wording belongs in both places.
std::string SkillCreatedMessage(const std::string& skillMdPath) {
    return "Created Skill:\n" + skillMdPath +
           "\n\nLet" GLYPH_APOSTROPHE
           "s design this Skill together first. Tell me what you want it to do, "
           "and I can ask questions, check notes when useful, and help choose the right implementation path. "
           "If reusable Python code turns out to be the right fit, the draft builder will create the helper "
           "script "
           "automatically. When the design sounds right, say `draft this Skill` and I" GLYPH_APOSTROPHE
           "ll write the Skill files.";
}

std::string SkillImportedMessage(const std::string& skillMdPath) {
    return "Imported Skill:\n" + skillMdPath +
           "\n\nYou can now ask me to use this Skill whenever you are ready, or open it from the Skills menu "
           "to review "
           "it. I will not run it until you ask.";
}

std::string SkillExportedMessage(const std::string& folderLabel, const std::string& zipPath) {
    return "Exported Skill " + folderLabel + " to:\n" + zipPath +
           "\n\nAnyone running Corvantis can import it with Skills > Import a Skill, and the layout follows "
           "the Agent "
           "Skills standard.";
}

std::string SkillDeleteQuestion(const std::string& label, const std::string& skillMdPath) {
    return "Delete Skill \"" + label +
           "\"?\n\nThis deletes the entire Skill folder and cannot be undone.\n\n" + skillMdPath;
}
