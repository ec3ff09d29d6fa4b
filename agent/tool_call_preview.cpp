/*
 * Cuts the argument text of tool calls into the parts a card shows and works out the paths it
 * names. The parsing functions share one trimming rule and hand their results back through output
 * parameters. The path functions build on each other: a script name is trimmed, given its
 * extension and joined to a folder chosen from the tool context.
 */
#include "agent/tool_call_preview.h"

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "tools/core/resolve_path.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A dot anywhere counts as an extension: "report" becomes "report.py", while "report.txt" and
// "v1.2" stay as they are. An empty name stays empty, which the callers rely on to detect it.
std::string WithPyExtension(std::string name) {
    if (!name.empty() && name.find('.') == std::string::npos) name += ".py";
    return name;
}

}  // namespace

std::string TrimAgentText(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string FirstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && IsBlank(line.back())) line.pop_back();
    return line;
}

std::string TruncatePreview(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    size_t cut = Utf8SafeCutLength(text, maxBytes);
    // A limit smaller than the first character still shows that character.
    if (cut == 0 && !text.empty()) {
        // With a limit of 2 and a three-byte first character the safe cut is 0; starting at 1 and
        // stepping over the two continuation bytes gives 3, the whole character.
        cut = 1;
        while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    }
    // The notice is added on top of the cut, so the result can be longer than maxBytes.
    return text.substr(0, cut) + "\n... [preview truncated]";
}

void SplitFirstLineAndBody(const std::string& text, std::string& firstLine, std::string& body) {
    const size_t lf = text.find('\n');
    if (lf == std::string::npos) {
        firstLine = TrimAgentText(text);
        body.clear();
        return;
    }
    firstLine = TrimAgentText(text.substr(0, lf));
    body = text.substr(lf + 1);
}

bool ParseEditBlocks(const std::string& args, std::string& path, std::string& oldText, std::string& newText) {
    static const std::string kOld = "<<<OLD>>>";
    static const std::string kNew = "<<<NEW>>>";
    const size_t lf = args.find('\n');
    if (lf == std::string::npos) return false;
    path = TrimAgentText(args.substr(0, lf));
    // The search starts after the path line, so a marker inside the path is not taken for the real
    // one. When a marker is missing, path has already been overwritten although the result is
    // false.
    const size_t oldAt = args.find(kOld, lf + 1);
    if (oldAt == std::string::npos) return false;
    // Skips at most one line end, LF or CRLF, so blank lines that open the old or new text are
    // kept.
    auto skipLineEnd = [&args](size_t at) {
        if (at < args.size() && args[at] == '\r') ++at;
        if (at < args.size() && args[at] == '\n') ++at;
        return at;
    };
    const size_t oldBegin = skipLineEnd(oldAt + kOld.size());
    const size_t newAt = args.find(kNew, oldBegin);
    if (newAt == std::string::npos) return false;
    // The line break before the NEW marker belongs to the layout, so trailing line ends are
    // dropped from the old text: "a\r\n" becomes "a". The new text keeps its ending.
    oldText = args.substr(oldBegin, newAt - oldBegin);
    while (!oldText.empty() && (oldText.back() == '\r' || oldText.back() == '\n')) oldText.pop_back();
    newText = args.substr(skipLineEnd(newAt + kNew.size()));
    return true;
}

std::string ResolvePreviewTargetPath(const std::string& argument, const ToolContext& context) {
    const std::string trimmed = TrimAgentText(argument);
    // Without a working folder even a project path comes back unresolved.
    if (trimmed.empty() || context.workingDir.empty()) return trimmed;
    std::string resolved;
    if (!context.projectRoot.empty() && IsProjectPath(trimmed)) {
        resolved = ResolvePath(trimmed, context.projectRoot);
        if (resolved.empty()) resolved = ResolvePath(trimmed, context.workingDir);
    } else {
        resolved = ResolvePath(trimmed, context.workingDir);
    }
    return resolved.empty() ? trimmed : resolved;
}

std::string AppendPathComponent(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/' || base.back() == '\\') return base + name;
    return base + "/" + name;
}

std::string ChatScriptsLanePath(const std::string& script, const std::string& workingFolder) {
    const std::string name = WithPyExtension(TrimAgentText(script));
    const std::string folder = ResolveWorkspacePath(workingFolder, "Scripts");
    return name.empty() ? folder : AppendPathComponent(folder, name);
}

std::string ScriptCreateTargetPath(const std::string& script, const ToolContext& context) {
    const std::string name = WithPyExtension(TrimAgentText(script));
    if (!context.projectRoot.empty() && !name.empty())
        return AppendPathComponent(AppendPathComponent(context.projectRoot, "Workflows"), name);
    // The name passes through WithPyExtension a second time there, which changes nothing because
    // it now has a dot or is empty.
    return ChatScriptsLanePath(name, context.workingDir);
}
