/*
 * Works on the argument text of python_run_script without touching the disk. SplitArgLines cuts it
 * into a script line and arguments; ValidateRunScriptTarget takes such a script line and decides
 * whether its shape can name a .py file. The two share no state, and validation returns a verdict
 * without handing back the name it completed.
 */
#include "tools/core/run_script_args.h"

#include "app/glyphs.h"
#include "app/path_helpers.h"

namespace {

// From the last "." on, lower-cased; empty without a ".".
std::string LowerExtension(const std::string& text) {
    const size_t dot = text.rfind('.');
    return dot == std::string::npos ? std::string() : ToLowerCopy(text.substr(dot));
}

}  // namespace

void SplitArgLines(const std::string& args, std::string& script, std::vector<std::string>& argLines) {
    script.clear();
    argLines.clear();
    // Any line break selects the multi-line form, where the script line is not searched for ".py".
    // A text that starts with a break gives an empty script.
    const size_t brk = args.find_first_of("\r\n");
    if (brk != std::string::npos) {
        script = TrimAsciiBlanks(args.substr(0, brk));
        size_t pos = brk;
        while (pos < args.size() && (args[pos] == '\r' || args[pos] == '\n')) ++pos;
        while (pos <= args.size()) {
            // LF alone ends a line here; the CR of a CRLF pair goes with the trim.
            size_t end = args.find('\n', pos);
            if (end == std::string::npos) end = args.size();
            const std::string line = TrimAsciiBlanks(args.substr(pos, end - pos));
            if (!line.empty()) argLines.push_back(line);
            pos = end + 1;
        }
        return;
    }
    const std::string line = TrimAsciiBlanks(args);
    const std::string lower = ToLowerCopy(line);
    // Searches a lower-cased copy so ".PY" counts, and cuts the original at the same offset. In
    // "my.pyx tool.py --n 3" the first hit is followed by "x" and skipped; the second gives script
    // "my.pyx tool.py" and argument "--n 3".
    for (size_t at = lower.find(".py"); at != std::string::npos; at = lower.find(".py", at + 1)) {
        const size_t after = at + 3;
        if (after < lower.size() && lower[after] != ' ' && lower[after] != '\t') continue;
        script = line.substr(0, after);
        const std::string rest = TrimAsciiBlanks(line.substr(after));
        if (!rest.empty()) argLines.push_back(rest);
        return;
    }
    script = line;
}

// `error` is written on refusal and not cleared on success, so the return value is what decides.
bool ValidateRunScriptTarget(const std::string& scriptLine, std::string& error) {
    std::string target = TrimAsciiBlanks(scriptLine);
    if (target.empty()) {
        error = "python_run_script requires a script filename or script path.";
        return false;
    }
    std::string slashed = target;
    for (char& c : slashed)
        if (c == '/') c = '\\';
    const std::string lower = ToLowerCopy(slashed);
    size_t prefix = 0;
    if (lower.rfind("workflows\\", 0) == 0)
        prefix = 10;
    else if (lower.rfind("project\\workflows\\", 0) == 0)
        prefix = 18;
    // The prefix is 10 bytes for "workflows\" and 18 with "project\" before it. "Workflows/report"
    // gives the name "report" and is checked on as "Workflows\report.py".
    if (prefix != 0) {
        std::string name = TrimAsciiBlanks(slashed.substr(prefix));
        if (name.empty()) {
            error = "python_run_script Workflows\\... path must include a script filename.";
            return false;
        }
        if (name.find_first_of("\\/:") != std::string::npos) {
            error =
                "python_run_script Workflows\\... takes one filename (Workflows\\<script>.py) " GLYPH_EM_DASH
                " "
                "project workflow scripts are not nested. For a script elsewhere on disk, pass its "
                "absolute path.";
            return false;
        }
        if (name.find('.') == std::string::npos) {
            name += ".py";
        } else if (LowerExtension(name) != ".py") {
            error = "python_run_script Workflows\\... paths must point to a .py file.";
            return false;
        }
        target = slashed.substr(0, prefix) + name;
    }
    const bool pathShaped = target.find_first_of("/\\:") != std::string::npos;
    if (target.find('.') != std::string::npos) {
        // The extension runs from the last "." of the whole text, so "v1.2/run" yields ".2/run"
        // and is refused here.
        if (LowerExtension(target) != ".py") {
            error =
                "python_run_script only runs .py files from the conversation Scripts folder, the active "
                "project Workflows folder, or the Corvantis Skills folder.";
            return false;
        }
    } else if (pathShaped) {
        error = "python_run_script path arguments must point to a .py file.";
        return false;
    } else {
        target += ".py";
    }
    const size_t slash = target.find_last_of("/\\");
    const std::string leaf = slash == std::string::npos ? target : target.substr(slash + 1);
    // A name that cleaning would change is refused rather than repaired, so no other file than the
    // one named gets run.
    if (leaf.empty() || MakeSafeFileName(leaf, std::string()) != leaf) {
        error = pathShaped ? "Unsafe Python script filename in path: " + leaf
                           : "Unsafe Python script filename: " + target;
        return false;
    }
    return true;
}
