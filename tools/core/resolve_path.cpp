/*
 * Turns path text into absolute Linux paths and answers questions about where a path lies.
 * ResolvePath does the central work in a fixed order: unquote, unify separators, expand variables
 * and "~", anchor to a base, fold. ResolveToolPath builds on it for tools, choosing the project
 * root or the working folder first and trying ResolveChatLanePath when that names nothing on disk.
 * Refusal is the empty string throughout, so each step tests for it before using a result. The
 * disk is consulted for existence alone, and no state is kept between calls.
 */
#include "tools/core/resolve_path.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "tools/core/tool_context.h"

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

bool IsAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool IsNameChar(char c) {
    return IsAsciiLetter(c) || (c >= '0' && c <= '9') || c == '_';
}

// %NAME%, $NAME and ${NAME} from the environment in one pass, so an
// expanded value is never expanded again. Unknown names stay as written.
std::string ExpandVariables(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A "%" that opens no known name is copied alone and the scan goes on with the next byte,
        // so its closing "%" may still open another name. With HOME=/home/u, "%NOPE%HOME%" becomes
        // "%NOPE/home/u". The two signs of "%%" enclose no name, so the first is copied as it is.
        if (c == '%') {
            const size_t close = text.find('%', i + 1);
            if (close != std::string::npos && close > i + 1) {
                const std::string name = text.substr(i + 1, close - i - 1);
                if (const char* value = std::getenv(name.c_str())) {
                    out += value;
                    i = close;
                    continue;
                }
            }
            out += c;
            continue;
        }
        if (c != '$' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        size_t begin = i + 1;
        size_t end = begin;
        const bool braced = text[begin] == '{';
        if (braced) {
            // Without a closing brace the rest of the text is copied unread, so later variables in
            // it stay as written too.
            end = text.find('}', begin);
            if (end == std::string::npos) {
                out += text.substr(i);
                break;
            }
            ++begin;
        } else {
            while (end < text.size() && IsNameChar(text[end])) ++end;
        }
        const std::string name = text.substr(begin, end - begin);
        // A lone "$" before a byte that cannot be in a name, and the "$" of "${}", are copied; the
        // following bytes are then read as ordinary text.
        if (name.empty()) {
            out += c;
            continue;
        }
        if (const char* value = std::getenv(name.c_str()))
            out += value;
        else
            out += text.substr(i, (braced ? end + 1 : end) - i);
        // Stops on the last byte used, because the loop's own ++i takes the next step. For "$A/b"
        // end is 2, i becomes 1, and the scan resumes at the "/".
        i = braced ? end : end - 1;
    }
    return out;
}

// "." and ".." folded, repeated and trailing "/" dropped, by text alone. An
// absolute text stays absolute ("/.." is "/"); a relative one keeps the ".."
// it cannot fold.
std::string FoldLexically(const std::string& text) {
    // Splits at "/" and treats the parts as a stack. "/a/../../b" pushes "a", pops it, drops the
    // second ".." at the root and gives "/b"; the relative "a/../../b" has to keep that ".." and
    // gives "../b".
    const bool absolute = !text.empty() && text[0] == '/';
    std::vector<std::string> parts;
    size_t start = 0;
    // The "<=" lets an empty last part through after a trailing "/"; setting start to end + 1 then
    // ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (part == "..") {
            // A kept ".." is never popped by the next one: "../.." must stay two levels up and not
            // cancel out.
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string folded = absolute ? "/" : "";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) folded += '/';
        folded += parts[i];
    }
    return folded.empty() ? std::string(".") : folded;
}

// Doubles the buffer while getcwd reports ERANGE and gives up with an empty result on another
// error, or once a buffer above 1 MiB was still too small.
std::string CurrentFolder() {
    std::string cwd(4096, '\0');
    while (!::getcwd(cwd.data(), cwd.size())) {
        if (errno != ERANGE || cwd.size() > (1u << 20)) return std::string();
        cwd.resize(cwd.size() * 2);
    }
    // Cuts off the NUL padding, which would otherwise sit in the middle of the path when more text
    // is appended.
    cwd.resize(std::strlen(cwd.c_str()));
    return cwd;
}

}  // namespace

std::string TrimAndUnquotePath(const std::string& text) {
    std::string t = TrimAsciiBlanks(text);
    if (t.size() >= 2 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = t.substr(1, t.size() - 2);
    return t;
}

// `base` is taken as it stands: it is neither unquoted nor expanded, just completed when empty or
// relative.
std::string ResolvePath(const std::string& path, const std::string& base) {
    std::string text = TrimAndUnquotePath(path);
    if (text.empty() || text.find('\0') != std::string::npos) return std::string();
    // "\\server\share" names a network share, which has no Linux form.
    if (text.size() >= 2 && IsSeparator(text[0]) && IsSeparator(text[1]) &&
        (text[0] == '\\' || text[1] == '\\'))
        return std::string();
    // Done before expansion, so a backslash inside an environment value stays an ordinary byte of
    // the name. Two leading forward slashes pass the share test above and are later folded into
    // one.
    for (char& c : text)
        if (c == '\\') c = '/';
    text = ExpandVariables(text);
    // A variable that is set but empty can leave nothing, and the index tests below need at least
    // one byte.
    if (text.empty()) return std::string();
    // Tested after expansion, so a value that starts with "~/" is resolved as well. "~name" is not
    // a home form and stays a relative name. With HOME=/home/u, "~/x" becomes "/home/u/x".
    if (text == "~" || text.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/') return std::string();
        text = std::string(home) + text.substr(1);
    }
    // Drive letters do not exist here: "C:", "C:\x" and "C:notes.txt" name
    // nothing rather than a file called "C:notes.txt" in the base.
    if (text.size() >= 2 && IsAsciiLetter(text[0]) && text[1] == ':') return std::string();
    // With base "w" and current folder "/d", "x" becomes "/d/w/x". An absolute text ignores the
    // base entirely, so a caller that needs containment must test the result with IsPathWithin.
    if (text[0] != '/') {
        std::string folder = base;
        if (folder.empty() || folder[0] != '/') {
            const std::string cwd = CurrentFolder();
            if (cwd.empty()) return std::string();
            folder = folder.empty() ? cwd : cwd + "/" + folder;
        }
        text = folder + "/" + text;
    }
    return FoldLexically(text);
}

std::string FoldPathLexically(const std::string& text) {
    return FoldLexically(text);
}

bool IsPathWithin(const std::string& path, const std::string& root) {
    if (path.empty() || root.empty()) return false;
    const std::string p = FoldLexically(path);
    const std::string r = FoldLexically(root);
    if (p == r) return true;
    // The root keeps its slash after folding, so the byte test below would look at the "x" of "/x"
    // and fail; it needs its own case.
    if (r == "/") return p.front() == '/';
    // The byte after the prefix must be "/", or "/a/bc" would count as lying in "/a/b".
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

bool IsExistingDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExistingFile(const std::string& path) {
    if (path.empty()) return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) return !S_ISDIR(st.st_mode);
    // stat follows the link and fails when the target is missing; lstat looks at the link itself.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// Trimmed, one pair of matching quotes removed and trimmed again, then
// leading "./" pairs removed.
std::string CleanRelativeText(const std::string& text) {
    // Unlike TrimAndUnquotePath, this also trims inside the quotes, so the first byte tested by
    // the callers is never a blank.
    std::string t = TrimAsciiBlanks(text);
    if (t.size() > 1 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = TrimAsciiBlanks(t.substr(1, t.size() - 2));
    return t;
}

// Kept apart from the cleaning, so that IsProjectPath can test the text both before and after the
// pairs go.
std::string DropLeadingDotSlashes(std::string t) {
    while (t.size() >= 2 && t[0] == '.' && IsSeparator(t[1])) t.erase(0, 2);
    return t;
}

std::vector<std::string> Segments(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (IsSeparator(c)) {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    parts.push_back(current);
    return parts;
}

// Whole segments count, so "a..b" is no ".." segment. Splitting at both separators catches
// "a\..\b" too.
bool HasDotDotSegment(const std::string& text) {
    for (const std::string& part : Segments(text))
        if (part == "..") return true;
    return false;
}

std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameNoCase(const std::string& a, const char* b) {
    return ToLowerCopy(a) == b;
}

}  // namespace

bool IsProjectPath(const std::string& path) {
    std::string t = CleanRelativeText(path);
    if (t.empty() || HasDotDotSegment(t)) return false;
    if (IsSeparator(t[0]) || t.rfind("..", 0) == 0 || t[0] == '~') return false;
    if (t.size() >= 2 && IsAsciiLetter(t[0]) && t[1] == ':') return false;  // a drive form
    t = DropLeadingDotSlashes(t);
    if (t.empty() || t.rfind("..", 0) == 0) return false;
    std::string key = ToLowerCopy(t);
    for (char& c : key)
        if (c == '\\') c = '/';
    // Must follow the change of separators above: "Project\Inputs\a.csv" becomes
    // "project/inputs/a.csv", then "inputs/a.csv", which matches the folder list below.
    if (key.rfind("project/", 0) == 0) key.erase(0, 8);
    for (const char* file : {"project.md", "project.json", "requirements.txt"})
        if (key == file) return true;
    // The added "/" keeps "inputs2/a" out, while the folder's bare name still matches.
    for (const std::string folder : {"inputs", "outputs", "workflows", "notes", "sources", "templates"})
        if (key == folder || key.rfind(folder + "/", 0) == 0) return true;
    return false;
}

std::string ResolveChatLanePath(const std::string& path, const std::string& workingFolder) {
    // Keys are lower-case for the comparison; the second column is the spelling used on disk,
    // where case matters.
    static const struct {
        const char* key;
        const char* folder;
    } kLanes[] = {{"extracted", "Extracted"}, {"scripts", "Scripts"},
                  {"documents", "Documents"}, {"spreadsheets", "Spreadsheets"},
                  {"pdfs", "PDFs"},           {"filled forms", "Filled Forms"},
                  {"word", "Word"},           {"tooloutputs", "ToolOutputs"}};
    const std::string t = DropLeadingDotSlashes(CleanRelativeText(path));
    // Tested after the "./" pairs are gone, because ".//x" turns into "/x" and must be refused as
    // absolute.
    if (t.empty() || IsSeparator(t[0]) || t[0] == '~' || HasDotDotSegment(t)) return std::string();
    size_t sep = 0;
    while (sep < t.size() && !IsSeparator(t[sep])) ++sep;
    const std::string first = ToLowerCopy(t.substr(0, sep));
    const char* laneName = nullptr;
    for (const auto& lane : kLanes)
        if (first == lane.key) laneName = lane.folder;
    if (!laneName) return std::string();

    std::string working = workingFolder;
    while (working.size() > 1 && working.back() == '/') working.pop_back();
    // A slash at index 0 means the working folder lies directly under the root, so there is no
    // named parent to hold lanes.
    const size_t slash = working.rfind('/');
    if (slash == std::string::npos || slash == 0 || !SameNoCase(working.substr(slash + 1), "workspace"))
        return std::string();
    const std::string parent = working.substr(0, slash);
    // The lanes sit beside the working folder: in the conversation's folder,
    // or beside the shared or the root workspace of the data root.
    std::string home = GetConversationWorkspaceDir(working);
    // No conversation folder was found, so the names above the working folder must identify the
    // shared or the root workspace. In both cases the lanes' home is the parent:
    // "/d/Corvantis/Shared/Workspace" gives "/d/Corvantis/Shared".
    if (home.empty()) {
        const size_t parentSlash = parent.rfind('/');
        const std::string grandparent =
            parentSlash == std::string::npos ? std::string() : parent.substr(0, parentSlash);
        const bool sharedWorkspace = SameNoCase(LastComponent(parent), "shared") &&
                                     SameNoCase(LastComponent(grandparent), "corvantis");
        if (!sharedWorkspace && !SameNoCase(LastComponent(parent), "corvantis")) return std::string();
        home = parent;
    }
    const std::string laneFolder = ResolvePath(laneName, home);
    if (laneFolder.empty()) return std::string();
    std::string target = laneFolder;
    if (sep < t.size()) {
        std::string rest = t.substr(sep + 1);
        for (char& c : rest)
            if (c == '\\') c = '/';
        if (!rest.empty()) target = ResolvePath(rest, laneFolder);
    }
    // The rest went through ResolvePath, which expands variables and accepts absolute text, so it
    // can land elsewhere. "documents//etc/x" leaves the rest "/etc/x", which is outside the lane
    // and gives an empty result.
    return !target.empty() && IsPathWithin(target, laneFolder) ? target : std::string();
}

std::string ResolveScriptsLaneFile(const std::string& path, const ToolContext& context) {
    if (context.workingDir.empty()) return std::string();
    std::string name = path;
    // The size test leaves a bare "Scripts/" whole, and the separator test below then refuses it.
    if (name.size() > 8 && (name.rfind("Scripts/", 0) == 0 || name.rfind("Scripts\\", 0) == 0))
        name.erase(0, 8);
    if (name.empty() || name.find_first_of("/\\") != std::string::npos ||
        name.find("..") != std::string::npos)
        return std::string();
    std::string working = context.workingDir;
    while (working.size() > 1 && working.back() == '/') working.pop_back();
    const size_t slash = working.rfind('/');
    if (slash == std::string::npos || working.compare(slash + 1, std::string::npos, "Workspace") != 0)
        return std::string();
    // Keeps the slash before the last component, so "/d/Workspace" and "tool.py" give
    // "/d/Scripts/tool.py".
    const std::string candidate = working.substr(0, slash + 1) + "Scripts/" + name;
    return IsExistingFile(candidate) ? candidate : std::string();
}

std::string ResolveToolPath(const std::string& path, const std::string& workingFolder,
                            const std::string& projectRoot, bool* inLane) {
    if (inLane) *inLane = false;
    std::string candidate;
    if (!projectRoot.empty() && IsProjectPath(path)) {
        candidate = ResolvePath(path, projectRoot);
        if (candidate.empty()) candidate = ResolvePath(path, workingFolder);
    } else {
        candidate = ResolvePath(path, workingFolder);
    }
    if (!candidate.empty() && (IsExistingFile(candidate) || IsExistingDirectory(candidate))) return candidate;
    // Tried second, so a real "Documents" folder inside the working folder wins over the lane of
    // that name.
    const std::string lane = ResolveChatLanePath(path, workingFolder);
    if (!lane.empty() && (IsExistingFile(lane) || IsExistingDirectory(lane))) {
        if (inLane) *inLane = true;
        return lane;
    }
    return candidate;
}
