#include "tools/core/resolve_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/app_folders.h"
#include "app/path_helpers.h"

namespace {

bool IsNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string ExpandVariables(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$' || i + 1 >= text.size()) {
            out += text[i];
            continue;
        }
        size_t begin = i + 1;
        size_t end = begin;
        bool braced = text[begin] == '{';
        if (braced) {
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
        if (name.empty()) {
            out += text[i];
            continue;
        }
        const char* value = std::getenv(name.c_str());
        if (value) {
            out += value;
        } else {
            out += text.substr(i, (braced ? end + 1 : end) - i);  // unknown names stay as written
        }
        i = braced ? end : end - 1;
    }
    return out;
}

std::string Normalise(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string ResolvePath(const std::string& argument, const std::string& base) {
    std::string text = TrimAsciiBlanks(argument);
    if (text.size() >= 2 &&
        ((text.front() == '"' && text.back() == '"') || (text.front() == '\'' && text.back() == '\'')))
        text = TrimAsciiBlanks(text.substr(1, text.size() - 2));
    text = ExpandVariables(text);
    if (text.empty()) return std::string();
    if (text == "~" || text.rfind("~/", 0) == 0) {
        const char* home = std::getenv("HOME");
        if (!home || !*home) return std::string();
        text = std::string(home) + text.substr(1);
    }
    std::filesystem::path path = std::filesystem::u8path(text);
    if (path.is_relative()) {
        if (base.empty() || base.front() != '/') return std::string();
        path = std::filesystem::u8path(base) / path;
    }
    return Normalise(path);
}

bool IsPathWithin(const std::string& path, const std::string& root) {
    if (path.empty() || root.empty()) return false;
    const std::string p = Normalise(std::filesystem::u8path(path));
    const std::string r = Normalise(std::filesystem::u8path(root));
    if (p == r) return true;
    if (r == "/") return p.front() == '/';
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

bool IsExistingDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsExistingFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Trimmed, one pair of matching quotes removed and trimmed again, then
// leading "./" pairs removed.
std::string CleanRelativeText(const std::string& text) {
    std::string t = TrimAsciiBlanks(text);
    if (t.size() > 1 && (t.front() == '"' || t.front() == '\'') && t.back() == t.front())
        t = TrimAsciiBlanks(t.substr(1, t.size() - 2));
    return t;
}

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
    t = DropLeadingDotSlashes(t);
    if (t.empty() || t.rfind("..", 0) == 0) return false;
    std::string key = ToLowerCopy(t);
    for (char& c : key)
        if (c == '\\') c = '/';
    if (key.rfind("project/", 0) == 0) key.erase(0, 8);
    for (const char* file : {"project.md", "project.json", "requirements.txt"})
        if (key == file) return true;
    for (const std::string folder : {"inputs", "outputs", "workflows", "notes", "sources", "templates"})
        if (key == folder || key.rfind(folder + "/", 0) == 0) return true;
    return false;
}

std::string ResolveChatLanePath(const std::string& path, const std::string& workingFolder) {
    static const struct {
        const char* key;
        const char* folder;
    } kLanes[] = {{"extracted", "Extracted"}, {"scripts", "Scripts"},
                  {"documents", "Documents"}, {"spreadsheets", "Spreadsheets"},
                  {"pdfs", "PDFs"},           {"filled forms", "Filled Forms"},
                  {"word", "Word"},           {"tooloutputs", "ToolOutputs"}};
    const std::string t = DropLeadingDotSlashes(CleanRelativeText(path));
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
    const size_t slash = working.rfind('/');
    if (slash == std::string::npos || slash == 0 || !SameNoCase(working.substr(slash + 1), "workspace"))
        return std::string();
    const std::string parent = working.substr(0, slash);
    // The lanes sit beside the working folder: in the conversation's folder,
    // or beside the shared or the root workspace of the data root.
    std::string home = GetConversationWorkspaceDir(working);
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
    return !target.empty() && IsPathWithin(target, laneFolder) ? target : std::string();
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
    const std::string lane = ResolveChatLanePath(path, workingFolder);
    if (!lane.empty() && (IsExistingFile(lane) || IsExistingDirectory(lane))) {
        if (inLane) *inLane = true;
        return lane;
    }
    return candidate;
}
