/*
 * Turns a loosely written request into one existing file or folder and hands it to the desktop, or
 * explains why it will not. RunOpenTool first unwraps a pasted listing row, then tries the text as
 * a path, as a name inside a folder it mentions, and as a name in the recent listings; a later
 * stage runs only when the earlier ones found nothing. The fuzzy stages share one tokenizer and
 * ranking, and act only on a single match. Successful stages end in OpenTarget, so the refusals
 * there apply to all of them.
 */
#include "tools/files/open_tool.h"

#include <algorithm>
#include <regex>
#include <set>

#include "app/path_helpers.h"
#include "platform/executable_content.h"
#include "platform/launcher.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_format.h"
#include "tools/files/file_inspection_bodies.h"
#include "tools/files/file_kind.h"
#include "tools/files/store_guard.h"

namespace {

// Caps the list offered to the user. It also limits what counts as ambiguous, but never turns
// several matches into one.
constexpr size_t kMaxMatches = 5;
// Longer texts are no listing rows; std::regex recurses per character.
constexpr size_t kMaxRowBytes = 2048;

// Builds the common result shape, the outcome chip followed by the elapsed time. An empty error
// together with some output means success.
ToolResult Outcome(const std::string& chip, int64_t start, std::string error, std::string output = {}) {
    ToolResult result;
    result.chips = {chip, FormatElapsedChip(start)};
    result.error = std::move(error);
    result.output = std::move(output);
    return result;
}

// An elapsed-time chip as FormatElapsedChip writes it ("0.42s", "12.5s").
bool IsElapsedChip(const std::string& chip) {
    // Static, so the pattern is compiled once and not on each call.
    static const std::regex kElapsed(R"(^\d+\.\d+s$)");
    return std::regex_match(chip, kElapsed);
}

// Avoids a doubled separator when the folder is the root: "/" and "etc" give "/etc", while "/home"
// and "a" give "/home/a".
std::string JoinCandidate(const std::string& folder, const std::string& name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The item a matched name stands for now, or "" when it has gone.
std::string ExistingCandidate(const std::string& candidate, const std::string& workingFolder) {
    // The candidate is tried as written first; resolving it against the working folder is the
    // fallback, for listings whose folder was recorded as a relative path.
    if (IsExistingFile(candidate) || IsExistingDirectory(candidate)) return candidate;
    const std::string resolved = ResolvePath(candidate, workingFolder);
    if (!resolved.empty() && (IsExistingFile(resolved) || IsExistingDirectory(resolved))) return resolved;
    return std::string();
}

std::string AmbiguousMessage(const std::string& query, const std::vector<std::string>& folders,
                             const std::vector<std::string>& names) {
    std::string text = "Multiple files match \"" + query + "\":\n\n";
    // Reads both vectors by the same index, so callers must pass as many folders as names.
    for (size_t i = 0; i < names.size(); ++i) text += "  " + folders[i] + "/" + names[i] + "\n";
    text += "\nAsk the user which one to open, or call /open with a more specific name.";
    return text;
}

// What to do with the item once it is found; `target` exists.
ToolResult OpenTarget(const std::string& target, const ToolContext& context, int64_t start) {
    // The stores are refused however the name was reached: a loose name, a
    // link, or the key folder itself.
    if (StoreGuard(context).Protects(target)) return Outcome("blocked", start, StoreGuardRefusal("open"));
    // Folders skip the type and content checks and go straight to the launcher; the store check
    // above has already covered them.
    if (!IsExistingDirectory(target)) {
        const FileKind kind = ClassifyFileKind(target);
        if (kind == FileKind::Executable)
            return Outcome(
                "blocked", start,
                "Refused to open \"" + target + "\".\nThis file type can execute code (extension: ." +
                    LowerExtensionOf(target) +
                    "). Tools cannot launch executable or scriptable files for safety reasons.\nAsk "
                    "the user to open it manually from the file manager if they want to run it.");
        if (kind == FileKind::Text) {
            ToolResult read = RunReadTool(target, context);
            // The read brings its own elapsed chip, which timed only the read. It is swapped for
            // one counted from the start of the open, so the search is included and just one time
            // is shown.
            if (!read.chips.empty() && IsElapsedChip(read.chips.back())) read.chips.pop_back();
            read.chips.push_back(FormatElapsedChip(start));
            return read;
        }
        // The name says nothing, the content may: ELF programs, AppImages,
        // desktop entries and anything with an execute bit would run.
        if (platform::IsExecutableContent(target))
            return Outcome(
                "blocked", start,
                "Refused to open \"" + target +
                    "\".\nThis file can run as a program (an ELF binary, an AppImage, a desktop entry "
                    "or a file with its execute bit set). Tools cannot launch executable files for "
                    "safety reasons.\nOffer to show its containing folder instead: /open " +
                    platform::ContainingFolder(target));
    }
    // Reached by folders and by files that are neither executable by name or content nor text. The
    // launcher reports through a string, where empty means it started.
    const std::string failure = platform::LaunchWithShell(target);
    if (!failure.empty()) return Outcome("failed", start, "Could not launch \"" + target + "\": " + failure);
    return Outcome("launched", start, std::string(), "Opened " + target + " in the default application.\n");
}

}  // namespace

std::string ExtractPathFromListingRow(const std::string& query) {
    const std::string text = TrimAsciiBlanks(TrimAndUnquotePath(query));
    // Overlong text is returned trimmed and is never given to the patterns below.
    if (text.empty() || text.size() > kMaxRowBytes) return text;
    // The row columns: an optional mode of five or more letters or dashes,
    // month/day/year, a time with optional seconds and AM/PM, the size, the
    // name. The first form starts with the folder the row was copied under.
    static const std::regex kWithFolder(
        R"(^\s*((?:[A-Za-z]:[\\/]|/).*?[\\/])\s*(?:[A-Za-z\-]{5,}\s+)?\d{1,2}/\d{1,2}/\d{2,4}\s+\d{1,2}:\d{2}(?::\d{2})?\s*(?:AM|PM|am|pm)?\s+\d+\s+(.+?)\s*$)");
    // The same columns without a leading folder. Only the name is captured: "-a---- 1/5/2024 3:04
    // PM 12345 notes.txt" gives "notes.txt".
    static const std::regex kRow(
        R"(^\s*(?:[A-Za-z\-]{5,}\s+)?\d{1,2}/\d{1,2}/\d{2,4}\s+\d{1,2}:\d{2}(?::\d{2})?\s*(?:AM|PM|am|pm)?\s+\d+\s+(.+?)\s*$)");
    std::smatch match;
    // The form with a folder must be tried first. Its first group keeps the closing separator, so
    // the two captures join directly: "/home/u/" and "notes.txt" become "/home/u/notes.txt".
    if (std::regex_match(text, match, kWithFolder)) return TrimAsciiBlanks(match[1].str() + match[2].str());
    if (std::regex_match(text, match, kRow)) return TrimAsciiBlanks(match[1].str());
    return text;
}

// Works on bytes, so each non-ASCII character counts as a gap just as punctuation does. "My_File
// (2).TXT" becomes "my file 2 txt".
std::string NormalizeForMatch(const std::string& text) {
    std::string out;
    bool gap = false;
    for (char c : text) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !digit) {
            gap = true;
            continue;
        }
        // A gap is written only when another letter or digit follows and something precedes it.
        // The result therefore has no leading, trailing or double spaces, which TokenizeOpenQuery
        // relies on to avoid empty words.
        if (gap && !out.empty()) out += ' ';
        gap = false;
        // Setting bit 0x20 lower-cases an ASCII letter and leaves one that is already lower case
        // unchanged.
        out += letter ? static_cast<char>(c | 0x20) : c;
    }
    return out;
}

// Expects a word already normalised, since the set holds lower-case entries and the lookup is
// exact.
bool IsOpenStopWord(const std::string& word) {
    static const std::set<std::string> kStopWords = {
        "a",         "an",   "and",     "app",    "application", "audio", "by",   "default",
        "directory", "file", "folder",  "for",    "from",        "in",    "into", "launch",
        "local",     "me",   "media",   "mp3s",   "music",       "my",    "of",   "on",
        "open",      "play", "playing", "please", "powershell",  "pull",  "run",  "shell",
        "show",      "song", "songs",   "start",  "the",         "this",  "to",   "track",
        "tracks",    "up",   "use",     "using",  "view",        "with"};
    return kStopWords.count(word) > 0;
}

std::vector<std::string> TokenizeOpenQuery(const std::string& text) {
    std::vector<std::string> words;
    const std::string normalized = NormalizeForMatch(text);
    size_t start = 0;
    while (start < normalized.size()) {
        size_t end = normalized.find(' ', start);
        if (end == std::string::npos) end = normalized.size();
        words.push_back(normalized.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> kept;
    for (const std::string& word : words)
        if (!IsOpenStopWord(word)) kept.push_back(word);
    // "play the blue song" is reduced to "blue", but "open music" consists of stop words alone and
    // keeps both, so the search still has something to look for. The result is empty only when the
    // text has no ASCII letter or digit.
    return kept.empty() ? words : kept;
}

std::vector<size_t> RankFuzzyMatchIndices(const std::string& query,
                                          const std::vector<std::string>& candidates) {
    std::vector<size_t> matches;
    if (query.empty() || candidates.empty()) return matches;
    const std::vector<std::string> words = TokenizeOpenQuery(query);
    // Without this check a query made of punctuation alone would match every candidate, because
    // all_of is true for an empty range.
    if (words.empty()) return matches;
    std::vector<size_t> keyLength(candidates.size(), 0);
    for (size_t i = 0; i < candidates.size(); ++i) {
        // Both sides pass through the same normalisation, so "blue-sky" finds "Blue_Sky.mp3".
        // Words match as substrings and in any order.
        const std::string key = NormalizeForMatch(LowerFileNameOf(candidates[i]));
        const bool all = std::all_of(words.begin(), words.end(), [&key](const std::string& word) {
            return key.find(word) != std::string::npos;
        });
        if (!all) continue;
        // Indexed by candidate and not by match, because the sort below moves the candidate
        // indices around.
        keyLength[i] = key.size();
        matches.push_back(i);
    }
    // A shorter name has less in it besides the query words, so it ranks as the closer match.
    // Stability keeps equal lengths in their incoming order.
    std::stable_sort(matches.begin(), matches.end(),
                     [&keyLength](size_t a, size_t b) { return keyLength[a] < keyLength[b]; });
    // Cut only after sorting, so the matches dropped are the longest ones.
    if (matches.size() > kMaxMatches) matches.resize(kMaxMatches);
    return matches;
}

std::vector<std::string> RankFuzzyMatches(const std::string& query,
                                          const std::vector<std::string>& candidates) {
    std::vector<std::string> names;
    for (size_t index : RankFuzzyMatchIndices(query, candidates)) names.push_back(candidates[index]);
    return names;
}

std::string BuildWildcardFilter(const std::string& name) {
    std::string filter;
    // "blue sky" gives "*blue*sky*", which fixes the order of the words, unlike the ranking, which
    // accepts them in any order.
    for (const std::string& word : TokenizeOpenQuery(name)) filter += "*" + word;
    return filter + "*";
}

namespace {

// Unquotes as well, so both path helpers below split the same cleaned text. A path of separators
// alone, such as "/", becomes empty.
std::string WithoutTrailingSeparators(const std::string& path) {
    std::string p = TrimAndUnquotePath(path);
    while (!p.empty() && (p.back() == '/' || p.back() == '\\')) p.pop_back();
    return p;
}

}  // namespace

std::string ParentFolderOf(const std::string& path) {
    const std::string p = WithoutTrailingSeparators(path);
    const size_t slash = p.find_last_of("/\\");
    if (slash == std::string::npos) return std::string();
    // A separator in first place is the root when it is "/", and keeping it stops "/x" from
    // looking like a name without a folder. A leading backslash names no folder here.
    if (slash == 0) return p[0] == '/' ? "/" : std::string();
    return p.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const std::string p = WithoutTrailingSeparators(path);
    const size_t slash = p.find_last_of("/\\");
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool IsDriveRoot(const std::string& path) {
    return TrimAsciiBlanks(path) == "/";
}

ToolResult RunOpenTool(const std::string& query, const ToolContext& context,
                       const std::vector<RecentListing>& listings) {
    const int64_t start = SteadyNowNs();
    if (TrimAsciiBlanks(query).empty()) return Outcome("failed", start, "Usage: /open <path or fuzzy name>");
    const std::string text = ExtractPathFromListingRow(query);

    // A path that names something wins over every listing.
    const std::string direct = ResolveToolPath(text, context.workingDir, context.projectRoot);
    // The path must exist to count; otherwise the text is treated as a loose name and the search
    // goes on.
    if (!direct.empty() && (IsExistingFile(direct) || IsExistingDirectory(direct)))
        return OpenTarget(direct, context, start);

    // Reports a name that matched but whose item could not be found when checked again, for
    // instance because a listing is out of date.
    auto vanished = [&](const std::string& candidate) {
        return Outcome(
            "failed", start,
            "Resolved \"" + query + "\" to \"" + candidate + "\" but the item is no longer there.");
    };

    // A loose name inside a folder the text names.
    const std::string parentText = ParentFolderOf(text);
    const std::string namePart = FileNameOf(text);
    // A bare name has no parent part and goes straight to the recent listings.
    if (!parentText.empty() && !namePart.empty()) {
        const std::string folder = ResolveToolPath(parentText, context.workingDir, context.projectRoot);
        std::vector<std::string> entries;
        // A folder that does not resolve or cannot be listed is no error; control falls through to
        // the listings, as it does when nothing in it matches.
        if (!folder.empty() && IsExistingDirectory(folder) && ListDirectoryNames(folder, entries)) {
            std::vector<std::string> matches = RankFuzzyMatches(namePart, entries);
            // Only the root is searched recursively, and only once its direct entries gave no
            // match, since walking the whole tree is costly.
            if (matches.empty() && IsDriveRoot(folder)) {
                const std::string filter = BuildWildcardFilter(namePart);
                std::vector<std::string> found;
                // A filter of "*" means the name held no usable words, and searching with it would
                // collect the entire file system. Hits are ranked again, because the filter alone
                // gives no order and no limit.
                if (filter != "*" && EnumerateDirectoryEntryNamesRecursiveFiltered(folder, filter, found) &&
                    !found.empty())
                    matches = RankFuzzyMatches(namePart, found);
            }
            if (matches.size() == 1) {
                const std::string candidate = JoinCandidate(folder, matches[0]);
                const std::string target = ExistingCandidate(candidate, context.workingDir);
                if (target.empty()) return vanished(candidate);
                return OpenTarget(target, context, start);
            }
            // All matches share one folder, so it is repeated to give AmbiguousMessage its
            // parallel vectors. Several matches end the search here, without consulting the
            // listings.
            if (matches.size() > 1)
                return Outcome(
                    "ambiguous", start,
                    AmbiguousMessage(query, std::vector<std::string>(matches.size(), folder), matches));
        }
    }

    // A loose name among the folders listed lately.
    if (listings.empty())
        return Outcome(
            "not found", start,
            "Could not resolve \"" + query +
                "\". It is not a direct path, and no recent file listing is available to fuzzy-match "
                "against. List the folder first, then open a more specific name.");
    // The listings are flattened into two parallel vectors, so one ranking covers them all and an
    // index still leads back to the folder a name came from.
    std::vector<std::string> names;
    std::vector<std::string> folders;
    for (const RecentListing& listing : listings) {
        for (const std::string& name : listing.names) {
            names.push_back(name);
            folders.push_back(listing.folder);
        }
    }
    // Indices are used instead of names because the same name may occur in several listings. The
    // whole text is matched here, folder words included, so for "jazz/blue" a name must contain
    // both "jazz" and "blue".
    const std::vector<size_t> matches = RankFuzzyMatchIndices(ExtractPathFromListingRow(text), names);
    if (matches.empty())
        return Outcome(
            "not found", start,
            "Could not resolve \"" + query +
                "\".\nDirect path resolution failed and no fuzzy match was found in the most recent "
                "file listing.\nList the folder first, then open a more specific name.");
    if (matches.size() == 1) {
        const std::string candidate = JoinCandidate(folders[matches[0]], names[matches[0]]);
        const std::string target = ExistingCandidate(candidate, context.workingDir);
        if (target.empty()) return vanished(candidate);
        return OpenTarget(target, context, start);
    }
    // Filled in ranking order, so the closest match is shown first.
    std::vector<std::string> matchFolders;
    std::vector<std::string> matchNames;
    for (size_t index : matches) {
        matchFolders.push_back(folders[index]);
        matchNames.push_back(names[index]);
    }
    return Outcome("ambiguous", start, AmbiguousMessage(query, matchFolders, matchNames));
}
