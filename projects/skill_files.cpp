// Skill and workflow contract files: frontmatter reading and rewriting, the
// starter texts and creating a new Skill or workflow folder.

#include "projects/skill_files.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include <wx/filename.h>

#include "app/path_helpers.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"
#include "projects/project_manager.h"

namespace {

// The length test comes first, so the loop can't index past the end; a range that runs over the
// text is simply not digits. A count of zero returns true.
bool IsDigits(const std::string& text, size_t from, size_t count) {
    if (from + count > text.size()) return false;
    for (size_t i = from; i < from + count; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

// A name as the value of its "name:" line: as it stands, unless a YAML
// reader would take it for something other than that text (yes, null,
// 123, 0x1f, 2024-01-31, or a character with a meaning), then quoted.
std::string YamlNameValue(const std::string& name) {
    // The reserved words are compared in lower case, so "Yes" and "NULL" get quoted just like
    // "yes" and "null".
    const std::string lower = ToLowerCopy(name);
    bool plain = !name.empty();
    for (const char* word : {"y", "n", "yes", "no", "true", "false", "on", "off", "null", "~"})
        if (lower == word) plain = false;
    // A name of digits alone, such as 123, would be read back as a number, so it needs quotes to
    // stay text.
    if (IsDigits(name, 0, name.size())) plain = false;
    // At least one character must follow the prefix: 0x1f is quoted, while a bare "0x" passes this
    // test.
    if (lower.size() > 2 && lower[0] == '0' && (lower[1] == 'x' || lower[1] == 'b')) plain = false;
    // Matches the shape dddd-dd-dd only: for 2024-01-31 the digit runs start at 0, 5 and 8 and the
    // dashes sit at 4 and 7. Whether the month and day exist isn't checked.
    if (name.size() == 10 && IsDigits(name, 0, 4) && name[4] == '-' && IsDigits(name, 5, 2) &&
        name[7] == '-' && IsDigits(name, 8, 2))
        plain = false;
    // The unsigned type matters: bytes of multi-byte UTF-8 characters are 0x80 and above here, so
    // accented or non-Latin names stay plain. With a signed char they would be negative and fail
    // every range test.
    for (unsigned char c : name) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '-' || c == '_' || c == '.' || c == ' ' || c >= 0x80;
        if (!safe) plain = false;
    }
    // These characters are allowed inside a name but not at its edges: a leading dash can start a
    // list item, and a YAML reader drops spaces at either end of a plain value.
    if (!name.empty() && (name[0] == '-' || name[0] == '.' || name[0] == ' ' || name.back() == ' '))
        plain = false;
    if (plain) return name;
    // Inside double quotes a backslash or a quote has to be escaped, or the value would end early
    // or change: a"b becomes "a\"b".
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Removes one outer pair, single or double, and only when both ends match. The size test keeps a
// lone quote character from counting as its own partner.
std::string Unquote(const std::string& value) {
    if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Only the line is lowered, so the key must be passed in lower case. The match starts at the first
// character, so callers trim the line first; "Name: x" matches the key "name", "name : x" doesn't.
bool StartsWithKey(const std::string& line, const std::string& key) {
    const std::string prefix = key + ":";
    return line.size() >= prefix.size() && ToLowerCopy(line.substr(0, prefix.size())) == prefix;
}

// A line as offsets into the text it came from, so that callers can splice a replacement into the
// original. A CR before the LF counts as part of the line.
struct Line {
    size_t start;
    size_t length;  // without the LF
};

// Splits the half-open range from `from` to `to`. A final LF adds no empty line after it: "a\nb\n"
// over 0 to 4 gives {0,1} and {2,1}. Blank lines in between are kept with length 0.
std::vector<Line> LinesBetween(const std::string& text, size_t from, size_t to) {
    std::vector<Line> lines;
    size_t p = from;
    while (p < to) {
        size_t lf = text.find('\n', p);
        // A line that runs past `to` is cut there, so the last one stays inside the range even if
        // the text goes on.
        if (lf == std::string::npos || lf > to) lf = to;
        lines.push_back({p, lf - p});
        p = lf + 1;
    }
    return lines;
}

}  // namespace

// Accepts exactly three dashes followed by LF, CRLF or the end of the text; "----" and "--- x" are
// no fence. It doesn't look at what comes before `pos`, so callers must pass the start of a line.
bool IsFrontmatterFenceAt(const std::string& text, size_t pos) {
    if (pos + 3 > text.size() || text.compare(pos, 3, "---") != 0) return false;
    const size_t after = pos + 3;
    if (after == text.size()) return true;
    if (text[after] == '\n') return true;
    return text[after] == '\r' && after + 1 < text.size() && text[after + 1] == '\n';
}

// On true, the frontmatter lines are the range from `contentStart` up to `closingFence`, the
// offset of the closing dashes. For "---\nname: a\n---\n" these are 4 and 12; an empty block gives
// two equal offsets. On false `contentStart` may already be set, so neither value should be used.
bool FindFrontmatterBlock(const std::string& text, size_t& contentStart, size_t& closingFence) {
    // A UTF-8 byte order mark takes three bytes before the first dash. The returned offsets still
    // count from the start of the text, mark included.
    const size_t pos = (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) ? 3 : 0;
    if (!IsFrontmatterFenceAt(text, pos)) return false;
    const size_t lf = text.find('\n', pos);
    if (lf == std::string::npos || lf + 1 >= text.size()) return false;
    contentStart = lf + 1;
    size_t p = contentStart;
    while (p < text.size()) {
        if (IsFrontmatterFenceAt(text, p)) {
            closingFence = p;
            return true;
        }
        const size_t next = text.find('\n', p);
        if (next == std::string::npos) break;
        p = next + 1;
    }
    return false;
}

// Returns at most the first 8192 bytes, and an empty string if the path isn't a readable regular
// file. A frontmatter block whose closing fence lies beyond that limit won't be found in the
// result, and the cut can fall inside a character.
std::string ReadSkillFileHead(const std::string& path) {
    if (path.empty() || !platform::IsRegularFile(path)) return std::string();
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::string();
    std::string head(8192, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file shorter than the buffer makes read() report failure, which is expected here; gcount()
    // still tells how many bytes arrived, and the resize drops the unused zeros.
    head.resize(static_cast<size_t>(in.gcount()));
    return head;
}

// Line breaks count as blanks too, so the result is always a single line: "  a \r\n\t b " becomes
// "a b".
std::string CollapseFrontmatterWhitespace(const std::string& text) {
    std::string out;
    bool previousBlank = false;
    for (char c : text) {
        if (IsBlank(c)) {
            // Nothing is added while the output is empty, which drops leading blanks. A trailing
            // run leaves one space behind, removed after the loop.
            if (!out.empty() && !previousBlank) out += ' ';
            previousBlank = true;
        } else {
            out += c;
            previousBlank = false;
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// The first line with the key wins. A missing block, a missing key and an empty value all return
// an empty string, so callers can't tell them apart. A `maxLength` of 0 means no limit; `key` must
// be in lower case.
std::string ReadFrontmatterField(const std::string& text, const std::string& key, size_t maxLength) {
    size_t contentStart = 0;
    size_t closing = 0;
    if (!FindFrontmatterBlock(text, contentStart, closing)) return std::string();
    for (const Line& line : LinesBetween(text, contentStart, closing)) {
        const std::string trimmed = TrimAsciiBlanks(text.substr(line.start, line.length));
        if (!StartsWithKey(trimmed, key)) continue;
        // The extra 1 skips the colon. Quotes go before the whitespace is collapsed, so blanks
        // just inside them disappear as well: "'  a  b '" yields "a b".
        std::string value =
            CollapseFrontmatterWhitespace(Unquote(TrimAsciiBlanks(trimmed.substr(key.size() + 1))));
        if (maxLength != 0 && value.size() > maxLength) {
            // Never inside a character: the value ends up in JSON requests.
            value.resize(Utf8SafeCutLength(value, maxLength));
            // The dots are added after the cut, so they don't count towards `maxLength`.
            value += "...";
        }
        return value;
    }
    return std::string();
}

// Replaces the first name line, or inserts one at the top of the block if there is none. An empty
// name or a text without a complete block comes back unchanged, so no frontmatter is ever created
// here.
std::string SetFrontmatterName(const std::string& text, const std::string& name) {
    size_t contentStart = 0;
    size_t closing = 0;
    if (name.empty() || !FindFrontmatterBlock(text, contentStart, closing)) return text;
    for (const Line& line : LinesBetween(text, contentStart, closing)) {
        const std::string raw = text.substr(line.start, line.length);
        const std::string trimmed = TrimAsciiBlanks(raw);
        if (!StartsWithKey(trimmed, "name")) continue;
        // 5 is the length of "name:". A value that is already quoted and holds the right name is
        // left alone, but a bare one is kept only if it needs no quotes: for the name 123, '123'
        // stays while a plain 123 is rewritten as "123".
        const std::string value = TrimAsciiBlanks(trimmed.substr(5));
        // Unchanged also when a reader takes it as written.
        if (Unquote(value) == name && (value != name || YamlNameValue(name) == name)) return text;
        std::string replacement = "name: " + YamlNameValue(name);
        // The line's length covers the CR but not the LF, so the CR has to be put back by hand;
        // the LF is kept by the splice below.
        if (!raw.empty() && raw.back() == '\r') replacement += '\r';
        return text.substr(0, line.start) + replacement + text.substr(line.start + line.length);
    }
    return text.substr(0, contentStart) + "name: " + YamlNameValue(name) + "\n" + text.substr(contentStart);
}

// Only the opening fence is tested, so a text that starts a block without closing it is returned
// as it is and doesn't get a second one. Otherwise the new block goes in front and the body is
// kept whole.
std::string EnsureSkillFrontmatter(const std::string& text, const std::string& name) {
    const size_t pos = (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) ? 3 : 0;
    if (IsFrontmatterFenceAt(text, pos)) return text;
    std::string description;
    for (const Line& line : LinesBetween(text, 0, text.size())) {
        std::string raw = text.substr(line.start, line.length);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        const std::string trimmed = TrimAsciiBlanks(raw);
        // Takes the first line of prose as the description, skipping headings and list items: "#
        // Backup\n\n- daily\nCopies files.\n" gives "Copies files."
        if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == '-' || trimmed[0] == '*') continue;
        description = CollapseFrontmatterWhitespace(trimmed);
        break;
    }
    if (description.empty())
        description =
            "Reusable Corvantis Skill. Read this SKILL.md and follow its steps when the user asks to run it.";
    // The cut is made before escaping; the other way round it could separate a backslash from the
    // character it escapes.
    if (description.size() > 400) {
        description.resize(Utf8SafeCutLength(description, 400));
        description += "...";
    }
    std::string escaped;
    for (char c : description) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    std::string out = "---\nname: ";
    out += name.empty() ? std::string("skill") : YamlNameValue(name);
    out += "\ndescription: \"";
    out += escaped;
    out += "\"\n---\n\n";
    out += text;
    return out;
}

// Rewrites three places so the copy doesn't answer to the original's requests: the description,
// the first title and the trigger phrases. The text is passed over once, in two parts that meet at
// the closing fence. Without a copy name or a complete block it is returned unchanged.
std::string MarkImportedSkillCopy(const std::string& text, const std::string& original,
                                  const std::string& copy) {
    size_t contentStart = 0;
    size_t closing = 0;
    if (copy.empty() || !FindFrontmatterBlock(text, contentStart, closing)) return text;
    const std::string description = "description: \"Imported copy of the " + original +
                                    " Skill, kept beside it: use it only when the user asks for " + copy +
                                    " by name; other requests go to " + original + ".\"";
    // One CRLF anywhere makes the added lines use CRLF. Existing lines outside the trigger section
    // keep their own endings.
    const bool crlf = text.find("\r\n") != std::string::npos;
    const std::string eol = crlf ? "\r\n" : "\n";
    std::string out;
    bool described = false;
    // Starts at 0, not at `contentStart`, so the opening fence and a byte order mark before it are
    // copied along. Each line in this range ends in LF, because the closing fence begins a line,
    // so adding "\n" restores it exactly.
    for (const Line& line : LinesBetween(text, 0, closing)) {
        std::string raw = text.substr(line.start, line.length);
        const bool hadCr = !raw.empty() && raw.back() == '\r';
        if (line.start >= contentStart && !described && StartsWithKey(TrimAsciiBlanks(raw), "description")) {
            raw = description + (hadCr ? "\r" : "");
            described = true;
        }
        out += raw + "\n";
    }
    // The output now stops just before the closing fence, so a description appended here is still
    // inside the block.
    if (!described) out += description + eol;

    bool titled = false;
    bool inTriggers = false;
    std::string kept;  // the original's trigger lines
    // Writes the copy's own phrase in place of the section's content and keeps the original's
    // phrases in an HTML comment. Clearing `kept` and the flag lets a later trigger section start
    // afresh.
    auto endTriggers = [&] {
        out += "- \"use the " + copy + " Skill\"" + eol;
        if (!kept.empty())
            out += "<!-- The trigger phrases of " + original + ", for this copy to rework:" + eol + kept +
                   "-->" + eol;
        out += eol;
        kept.clear();
        inTriggers = false;
    };
    const std::vector<Line> body = LinesBetween(text, closing, text.size());
    for (const Line& line : body) {
        std::string raw = text.substr(line.start, line.length);
        // A last line that reaches the end of the text had no LF, so none is added and the ending
        // stays as it was.
        const bool last = line.start + line.length >= text.size();
        std::string bare = raw;
        if (!bare.empty() && bare.back() == '\r') bare.pop_back();
        const std::string lower = ToLowerCopy(TrimAsciiBlanks(bare));
        // Must run before the check below: the heading that ends the section is then copied in
        // this same pass instead of being collected as a trigger line.
        if (inTriggers && lower.rfind("#", 0) == 0) endTriggers();
        if (inTriggers) {
            if (!TrimAsciiBlanks(bare).empty()) kept += bare + eol;
            continue;
        }
        // Only the first "# " line is marked: "# Backup Skill" with the copy name backup-2 becomes
        // "# Backup Skill (copy: backup-2)". The CR is taken off and put back so the suffix lands
        // before it.
        if (!titled && bare.rfind("# ", 0) == 0) {
            raw = bare + " (copy: " + copy + ")" + (raw.size() > bare.size() ? "\r" : "");
            titled = true;
        }
        out += raw;
        if (!last) out += "\n";
        // The flag is set after the heading has been written, so the heading itself stays and only
        // the lines under it are replaced.
        if (lower == "## trigger phrases") inTriggers = true;
    }
    // No heading followed the trigger section, so it is closed here. If its heading was the very
    // last line without an LF, a line break is needed first, or the new phrase would join the
    // heading.
    if (inTriggers) {
        if (!out.empty() && out.back() != '\n') out += eol;
        endTriggers();
    }
    return out;
}

// A plain substring search in lower case: the order of the sections doesn't matter, and "## Steps
// to take" counts as "## steps". The starter contract has all four headings, so true doesn't mean
// the Skill has been designed.
bool HasRequiredSkillSections(const std::string& text) {
    const std::string lower = ToLowerCopy(text);
    for (const char* heading :
         {"## trigger phrases", "## inputs to ask for", "## steps", "## output expectations"})
        if (lower.find(heading) == std::string::npos) return false;
    return true;
}

// Splits off the file name and the folder that holds it: "C:\Skills\backup\SKILL.md" gives the
// folder "C:\Skills\backup", the name "backup" and a backslash. On false both strings are empty,
// as for a bare file name, a file directly under "/" or a doubled slash before it.
bool SplitSkillMdPath(const std::string& path, std::string& folder, std::string& folderName,
                      char& separator) {
    folder.clear();
    folderName.clear();
    separator = '/';
    if (path.empty()) return false;
    // Backslashes are replaced one for one, so offsets found in the copy also fit `path`, from
    // which the folder is taken with its own separators.
    std::string copy = path;
    for (char& c : copy)
        if (c == '\\') c = '/';
    const size_t last = copy.rfind('/');
    if (last == std::string::npos || last == 0) return false;
    const size_t before = copy.rfind('/', last - 1);
    const size_t nameStart = before == std::string::npos ? 0 : before + 1;
    folderName = copy.substr(nameStart, last - nameStart);
    if (folderName.empty()) return false;
    folder = path.substr(0, last);
    if (folder.empty()) return false;
    separator = folder.find('\\') != std::string::npos ? '\\' : '/';
    return true;
}

std::string SkillNameFromSkillMdPath(const std::string& path) {
    std::string folder, folderName;
    char separator = '/';
    return SplitSkillMdPath(path, folder, folderName, separator) ? folderName : std::string();
}

// An empty `scriptName` leaves out all mention of a helper. `name` is the wording shown in the
// title and triggers, while the frontmatter uses `folderName`, so the declared name matches the
// folder on disk. Workflows get no frontmatter.
std::string BuildStarterContract(bool isSkill, const std::string& name, const std::string& folderName,
                                 const std::string& scriptName) {
    const bool helper = !scriptName.empty();
    const std::string kind = isSkill ? "Skill" : "workflow";
    std::string t;
    if (isSkill) {
        t += "---\nname: " + YamlNameValue(folderName) + "\n";
        t += "description: Starter contract for the " + folderName +
             " Skill. Not yet designed; the description is filled in when the Skill is drafted.\n---\n\n";
    }
    t += "# " + name + (isSkill ? " Skill" : " Workflow") + "\n\n";
    if (isSkill) {
        t += "This file defines a reusable Corvantis Skill. A Skill is available across all conversations "
             "whether or "
             "not a project is attached. When the user asks to run or use this Skill, Corvantis should read "
             "this file "
             "first, then follow the steps using normal tools/approval rules. If a project is attached and "
             "that "
             "project has a project workflow with the same name, the project workflow takes precedence.\n\n";
    } else {
        t += "This file is a reusable project workflow. When the user asks to run or use this workflow, "
             "Corvantis "
             "should read this file first, then follow the steps using the active project context, "
             "PROJECT.md, "
             "Project Sources, and normal tools/approval rules.\n\n";
    }
    const std::string lowerKind = isSkill ? "skill" : "workflow";
    // HasRequiredSkillSections looks for this heading and the next three, and
    // MarkImportedSkillCopy finds the trigger section by this one, so a change of wording has to
    // be made there too.
    t += "## Trigger Phrases\n\n";
    t += "- Run the " + name + " " + lowerKind + "\n";
    t += "- Use the " + name + " " + lowerKind + "\n\n";
    t += "## Inputs to Ask For\n\n";
    t += "- List the details this " + kind + " needs from the user.\n\n";
    t += "## Steps\n\n";
    t += isSkill ? "1. Read this Skill file before doing anything else.\n"
                 : "1. Confirm the active project and read relevant project sources if needed.\n";
    t += "2. Use the appropriate Corvantis tools for each step.\n";
    if (helper) t += "3. If the helper script is needed, run `python_run_script " + scriptName + "`.\n";
    // The helper step takes number 3, so the last two steps are 4 and 5 with a script, 3 and 4
    // without.
    t += helper ? "4." : "3.";
    t += " Present generated files as artifact cards.\n";
    t += helper ? "5." : "4.";
    t += " Summarize what was created and where it was saved.\n\n";
    t += "## Output Expectations\n\n";
    t += "- Describe the final artifact or answer this " + kind + " should produce.\n\n";
    if (helper) {
        t += "## Optional Python Script\n\n";
        t += "- Helper script: `" + scriptName + "`\n";
        t += "- Read this " + kind + " before running the script.\n";
        t += "- Run it only when the " + kind + " steps call for it or the user asks to run this " + kind +
             ".\n";
        t += isSkill ? "- The script runs from the current conversation workspace. It can infer the "
                       "Corvantis Skills "
                       "folder from its own file path.\n"
                     : "- The script runs from the current conversation workspace. It can infer the project "
                       "root from "
                       "its own file path.\n";
        t += "- Normal Corvantis safety and approval rules still apply.\n\n";
    }
    t += "## Safety / Approval Notes\n\n";
    t += "- Use Corvantis approval cards for writes, edits, deletes, Python runs, or other mutating "
         "actions.\n";
    t += isSkill
             ? "- Do not modify project files unless the user explicitly asks. Treat any active project as "
               "read-only unless the Skill explicitly says otherwise.\n"
             : "- Do not modify project files unless the user explicitly asks.\n";
    return t;
}

// The generated constants climb from the script's own path, so it has to sit directly in its Skill
// or workflow folder, where CreateSkillOrWorkflow puts it. One folder deeper, every level would be
// off by one.
std::string BuildStarterScript(bool isSkill) {
    std::string t;
    if (isSkill) {
        t += "\"\"\"Reusable helper script for this Skill.\n\n";
        t += "Corvantis runs Skill helper scripts from the current conversation workspace.\n";
        t += "This script can infer its Skill folder, the global Skills root, and the\n";
        t += "Corvantis user root from its own file location.\n";
        t += "Edit this file to implement the repeatable Skill action.\n\"\"\"\n\n";
        t += "from pathlib import Path\n\n";
        // For Skills/backup/backup.py these lines give SKILL_DIR as Skills/backup and SKILLS_ROOT
        // as Skills; the user root is the folder above that.
        t += "SCRIPT_PATH = Path(__file__).resolve()\nSKILL_DIR = SCRIPT_PATH.parent\nSKILLS_ROOT = "
             "SKILL_DIR.parent\n";
        t += "CORVANTIS_USER_ROOT = SKILLS_ROOT.parent\nPROJECTS_ROOT = CORVANTIS_USER_ROOT / \"Projects\"\n";
    } else {
        t += "\"\"\"Reusable helper script for this project workflow.\n\n";
        t += "Corvantis runs project workflow scripts from the current conversation workspace.\n";
        t += "This script can infer its workflow folder, the project Workflows root, and\n";
        t += "the project root from its own file location.\n";
        t += "Edit this file to implement the repeatable workflow action.\n\"\"\"\n\n";
        t += "from pathlib import Path\n\n";
        t += "SCRIPT_PATH = Path(__file__).resolve()\nWORKFLOW_DIR = SCRIPT_PATH.parent\n";
        t += "WORKFLOWS_ROOT = WORKFLOW_DIR.parent\nPROJECT_ROOT = WORKFLOWS_ROOT.parent\n";
        t += "SOURCES_DIR = PROJECT_ROOT / \"Sources\"\nTEMPLATES_DIR = PROJECT_ROOT / \"Templates\"\n";
        t += "OUTPUTS_DIR = PROJECT_ROOT / \"Outputs\"\n";
    }
    // Taken from the working directory, not from the script's location, so it follows wherever the
    // script is started.
    t += "CHAT_WORKSPACE = Path.cwd()\n\n";
    t += "def main() -> None:\n    print(\"Workflow helper script placeholder\")\n";
    if (isSkill) {
        t += "    print(f\"Skill folder: {SKILL_DIR}\")\n    print(f\"Skills root: {SKILLS_ROOT}\")\n";
        t += "    print(f\"Corvantis user root: {CORVANTIS_USER_ROOT}\")\n";
    } else {
        t +=
            "    print(f\"Workflow folder: {WORKFLOW_DIR}\")\n    print(f\"Project root: {PROJECT_ROOT}\")\n";
        t += "    print(f\"Sources folder: {SOURCES_DIR}\")\n    print(f\"Templates folder: "
             "{TEMPLATES_DIR}\")\n";
        t += "    print(f\"Outputs folder: {OUTPUTS_DIR}\")\n";
    }
    t += "    print(f\"Conversation workspace: {CHAT_WORKSPACE}\")\n";
    t += "    print(\"Edit this script to implement the workflow.\")\n\n";
    t += "if __name__ == \"__main__\":\n    main()";
    return t;
}

// Checks the input, picks an unused folder name, makes the folder, then writes the contract and
// last the script. On false `error` is set and `created` and `*script` are empty, but a folder or
// contract already made stays on disk. `script` may be null even if a script is wanted.
bool ProjectManager::CreateSkillOrWorkflow(const std::string& baseFolder, bool isSkill,
                                           const std::string& name, bool withScript,
                                           ProjectWorkflowInfo& created, ProjectWorkflowInfo* script,
                                           std::string& error) {
    created = ProjectWorkflowInfo();
    if (script) *script = ProjectWorkflowInfo();
    error.clear();
    const std::string trimmed = TrimCopy(name);
    if (trimmed.empty()) {
        error = isSkill ? "Skill name cannot be blank." : "Workflow name cannot be blank.";
        return false;
    }
    if (baseFolder.empty()) {
        error = isSkill ? "Could not resolve the Corvantis Skills folder."
                        : "The active project folder does not exist.";
        return false;
    }
    if (!MakeFolder(baseFolder)) {
        error = isSkill ? "Could not create the Corvantis Skills folder."
                        : "Could not create the project Workflows folder.";
        return false;
    }
    // GetName() drops the extension, so a name typed as "backup.md" gives the folder stem
    // "backup".
    std::string stem =
        WxToUtf8(wxFileName(wxString::FromUTF8(MakeSafeFileName(trimmed, "workflow"))).GetName());
    if (stem.empty()) stem = "workflow";
    if (isSkill) stem = SkillSlugFromName(stem);
    // The stem must have its final form before this call, since a change afterwards could turn a
    // free name into one that is taken.
    const std::string folderName = MakeUniqueChildName(baseFolder, stem, isSkill);
    const std::string folder = JoinPath(baseFolder, folderName);
    // One mkdir: a folder that exists (every dash name taken, or one another
    // process took since the name was picked) belongs to someone else.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        error = isSkill ? "Could not create the Skill folder." : "Could not create the workflow folder.";
        return false;
    }
    const std::string contract = JoinPath(folder, isSkill ? "SKILL.md" : "WORKFLOW.md");
    // The script is named after the final folder name, including whatever was done to make it
    // unique. Left empty, it also tells BuildStarterContract to skip the helper parts.
    const std::string scriptName = withScript ? folderName + ".py" : std::string();
    const std::string scriptPath = withScript ? JoinPath(folder, scriptName) : std::string();
    if (!WriteNewTextFile(contract, BuildStarterContract(isSkill, trimmed, folderName, scriptName))) {
        error = isSkill ? "Could not write Skill file." : "Could not write workflow file.";
        return false;
    }
    // Comes after the contract, so the error text can rightly say that the workflow file exists.
    if (withScript) {
        if (!WriteNewTextFile(scriptPath, BuildStarterScript(isSkill))) {
            error = "Workflow file was created, but the Python script could not be written.";
            return false;
        }
        if (script) *script = {scriptName, scriptPath, FileSizeOf(scriptPath)};
    }
    // Filled in only once everything has been written. The first value isn't the name on disk: a
    // Skill in the folder backup gets backup.workflow.md, while its path ends in backup/SKILL.md.
    created = {folderName + ".workflow.md", contract, FileSizeOf(contract)};
    return true;
}

bool ProjectManager::CreateWorkflow(const std::string& projectRoot, const std::string& name, bool withScript,
                                    ProjectWorkflowInfo& created, ProjectWorkflowInfo* script,
                                    std::string& error) {
    // The project folder is checked before anything is made under it. This early return skips the
    // clearing done in CreateSkillOrWorkflow, so the results are emptied here as well.
    if (projectRoot.empty() || !platform::IsDirectory(projectRoot)) {
        created = ProjectWorkflowInfo();
        if (script) *script = ProjectWorkflowInfo();
        error = "The active project folder does not exist.";
        return false;
    }
    // Runs before the new folder name is picked, so the search for an unused name sees the
    // Workflows folder as the migration leaves it.
    MigrateFlatContractFiles(WorkflowsFolder(projectRoot), "WORKFLOW.md");
    return CreateSkillOrWorkflow(WorkflowsFolder(projectRoot), false, name, withScript, created, script,
                                 error);
}
