/*
 * Recovers which folders a conversation listed recently and which names they held.
 * CollectRecentListingPaths walks stored messages from the newest back, recognises ls and
 * PowerShell results by their first line, and parses out the folder and, for ls, the names shown.
 * The folder must still exist. Names come from the ls text where it has some; otherwise the disk
 * is read again, recursively when a PowerShell command asked for recursion with a filter. Nothing
 * is kept between calls, and fixed limits bound the number of listings and each recursive search.
 */
#include "tools/files/recent_listings.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <set>

#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "tools/core/resolve_path.h"
#include "tools/files/file_kind.h"

namespace {

constexpr size_t kMaxListings = 3;
// Visits, depth and names are limited per recursive search, and a PowerShell filter may start up
// to three searches. ListDirectoryNames has no such limit.
constexpr size_t kMaxVisits = 20000;
constexpr size_t kMaxDepth = 64;
constexpr size_t kMaxNames = 500;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// A closing line feed yields a last empty line: "a\r\n" gives "a" and "". Empty text gives one
// empty line.
std::vector<std::string> SplitLinesWithoutCr(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        if (end == text.size()) break;
        start = end + 1;
    }
    return lines;
}

// An empty line is no fence, though it holds no other character either.
bool AllGraveAccents(const std::string& line) {
    return !line.empty() && line.find_first_not_of('`') == std::string::npos;
}

// Text made up only of the given characters becomes empty.
std::string TrimRight(std::string text, const char* chars) {
    const size_t end = text.find_last_not_of(chars);
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

// Lines the ls body writes that name no entry.
bool IsListingNotice(const std::string& line) {
    return StartsWith(line, "[...") || line == "(empty directory)" || StartsWith(line, "HINT:") ||
           StartsWith(line, "(empty directory: ");
}

// Folder and file entries seen from a descriptor-free lstat: links are
// never folders here.
bool IsRealFolder(const std::string& folder, const platform::DirEntry& entry) {
    // The directory entry's own type usually settles it; lstat is asked only where the file system
    // reports no type.
    if (entry.type == DT_DIR) return true;
    if (entry.type != DT_UNKNOWN) return false;
    struct stat st {};
    return ::lstat(JoinPath(folder, entry.name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One depth-first search that appends to the caller's vector, which must outlive it. The visit
// count spans the whole tree, so an object serves one search.
struct RecursiveSearch {
    std::string filter;
    std::vector<std::string>* names = nullptr;
    size_t visits = 0;

    void Visit(const std::string& folder, const std::string& prefix, size_t depth) {
        // Counted before the limits are tested, so folders that cannot be opened use up the budget
        // too.
        ++visits;
        if (visits > kMaxVisits || names->size() >= kMaxNames || depth > kMaxDepth) return;
        platform::DirReader dir(folder);
        if (!dir) return;
        // Subfolders are gathered whether or not they match, since a match may lie below them.
        // They are entered only after this folder's own names are taken, so shallow matches get in
        // before the limit.
        std::vector<std::string> subfolders;
        platform::DirEntry entry;
        while (dir.Next(&entry)) {
            const std::string& name = entry.name;
            if (name.empty()) continue;
            // Matches the bare name, ignoring case, but stores it with its prefix: "*.cpp" finds
            // "Main.CPP" in src as "src/Main.CPP".
            if (names->size() < kMaxNames && ::fnmatch(filter.c_str(), name.c_str(), FNM_CASEFOLD) == 0)
                names->push_back(prefix + name);
            if (IsRealFolder(folder, entry)) subfolders.push_back(name);
        }
        for (const std::string& sub : subfolders) {
            if (visits >= kMaxVisits || names->size() >= kMaxNames) break;
            Visit(JoinPath(folder, sub), prefix + sub + "/", depth + 1);
        }
    }
};

// The folder a stored call named, as an existing absolute folder, or "".
std::string ExistingListingFolder(const std::string& folderText, const std::string& workingFolder) {
    std::string folder;
    // A blank folder text means the listing ran in the working folder. With no working folder
    // either, there is nothing to resolve against.
    if (TrimAsciiBlanks(folderText).empty()) {
        if (TrimAsciiBlanks(workingFolder).empty()) return std::string();
        folder = ResolvePath(workingFolder, "/");
    } else {
        folder = ResolvePath(folderText, workingFolder);
    }
    return !folder.empty() && IsExistingDirectory(folder) ? folder : std::string();
}

// A wildcard filter ("*" and "?" only, as the listing commands take it) in
// fnmatch's grammar: brackets stand for themselves.
std::string FnmatchPattern(const std::string& filter) {
    // "a[1]*" becomes "a\[1\]*"; unescaped, fnmatch would read the brackets as a character set and
    // match "a1" instead.
    std::string pattern;
    for (char c : filter) {
        if (c == '[' || c == ']') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

// Quote state shared by the pipeline split and the word split.
struct Quoting {
    bool single = false;
    bool dbl = false;
    // True when `c` opened or closed a quoted run.
    bool Toggle(char c) {
        if (c == '\'' && !dbl) {
            single = !single;
            return true;
        }
        if (c == '"' && !single) {
            dbl = !dbl;
            return true;
        }
        return false;
    }
    bool Inside() const { return single || dbl; }
};

}  // namespace

// Cuts at the first bar outside quotes: gci -Filter "a|b" | sort gives gci -Filter "a|b". An
// unclosed quote hides later bars, and the whole command comes back trimmed.
std::string FirstPipelineSegment(const std::string& command) {
    Quoting quoting;
    for (size_t i = 0; i < command.size(); ++i) {
        if (quoting.Toggle(command[i])) continue;
        if (command[i] == '|' && !quoting.Inside()) return TrimAsciiBlanks(command.substr(0, i));
    }
    return TrimAsciiBlanks(command);
}

// Quotes group but are not kept, and they do not end a word: a"b c"d is the single word ab cd.
std::vector<std::string> SplitCommandWords(const std::string& segment) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    Quoting quoting;
    for (char c : segment) {
        if (quoting.Toggle(c)) {
            // Marks a word even when nothing follows, so that "" yields an empty word and not
            // none.
            inWord = true;
            continue;
        }
        if (!quoting.Inside() && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        word += c;
        inWord = true;
    }
    if (inWord) words.push_back(word);
    return words;
}

// Parameters whose value is the next word. The parser needs them to avoid taking that value for
// the path. Expects lower case.
bool IsPowerShellParamName(const std::string& lowerWord) {
    static const std::set<std::string> kNames = {
        "-path", "-literalpath",   "-filter", "-include",           "-exclude", "-erroraction",
        "-ea",   "-warningaction", "-wa",     "-informationaction", "-ia",      "-depth"};
    return kNames.count(lowerWord) > 0;
}

bool ParsePowerShellListingCommand(const std::string& command, PowerShellListingCommand& listing) {
    listing = PowerShellListingCommand();
    const std::string segment = FirstPipelineSegment(command);
    if (segment.empty()) return false;
    const std::vector<std::string> words = SplitCommandWords(segment);
    if (words.empty()) return false;
    const std::string verb = AsciiLowerCopy(words[0]);
    if (verb != "get-childitem" && verb != "gci" && verb != "dir") return false;
    bool pathSet = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string lower = AsciiLowerCopy(words[i]);
        const bool hasNext = i + 1 < words.size();
        // Comparison uses the lower-case copy, but the value is taken from the original word
        // because paths may depend on case.
        if ((lower == "-path" || lower == "-literalpath") && hasNext) {
            listing.path = words[++i];
            pathSet = true;
        } else if (lower == "-filter" && hasNext) {
            listing.filter = words[++i];
        } else if (lower == "-recurse") {
            listing.recurse = true;
        } else if (StartsWith(lower, "-path:") || StartsWith(lower, "-literalpath:")) {
            // Cuts at the first colon only, so -Path:C:\src keeps "C:\src".
            listing.path = words[i].substr(words[i].find(':') + 1);
            pathSet = true;
        } else if (StartsWith(lower, "-filter:")) {
            listing.filter = words[i].substr(words[i].find(':') + 1);
        } else if (!lower.empty() && lower[0] == '-') {
            // A parameter outside the known set, such as -Force, is passed over alone, which
            // leaves the next word free to be the path.
            if (IsPowerShellParamName(lower) && hasNext) ++i;
        } else if (!pathSet) {
            // Only the first free-standing word becomes the path, and only if no path was set
            // before it.
            listing.path = words[i];
            pathSet = true;
        }
    }
    return true;
}

// Expects the tool line, then a line starting with "> " that ends in a line feed. The command is
// read from that second line alone; the output below it is ignored.
bool ParsePowerShellToolResultHeader(const std::string& content, PowerShellListingCommand& command) {
    const std::string head = "[tool: powershell]";
    if (!StartsWith(content, head)) return false;
    size_t lineStart = head.size();
    if (StartsWith(content.substr(lineStart, 2), "\r\n"))
        lineStart += 2;
    else if (lineStart < content.size() && content[lineStart] == '\n')
        lineStart += 1;
    else
        return false;
    const size_t lineEnd = content.find('\n', lineStart);
    if (lineEnd == std::string::npos) return false;
    const std::string second = content.substr(lineStart, lineEnd - lineStart);
    if (!StartsWith(second, "> ")) return false;
    return ParsePowerShellListingCommand(TrimAsciiBlanks(second.substr(2)), command);
}

// From the lines "[tool: ls]", "> /ls src", a fence, "main.cpp  4 KB", "lib/" and the fence again
// come the folder "src" and the names "main.cpp" and "lib". True with no names means an empty
// listing; after false the folder may already be filled in.
bool ParseListingLines(const std::string& content, std::string& folder, std::vector<std::string>& names) {
    folder.clear();
    names.clear();
    const std::vector<std::string> lines = SplitLinesWithoutCr(content);
    if (lines.size() < 3 || lines[0] != "[tool: ls]") return false;
    const std::string& echo = lines[1];
    if (!StartsWith(echo, "> /ls")) return false;
    // Five characters are the bare command, which leaves the folder empty for the working folder.
    // The next one must be a blank, so "> /lsx" is refused.
    if (echo.size() > 5) {
        if (echo[5] != ' ' && echo[5] != '\t') return false;
        const size_t start = echo.find_first_not_of(" \t", 5);
        folder = start == std::string::npos ? std::string() : TrimRight(echo.substr(start), " \t\r");
    }
    size_t line = 2;
    for (; line < lines.size(); ++line) {
        if (lines[line].size() >= 3 && AllGraveAccents(lines[line])) break;
        // A failed call carries no listing, whatever its error block holds.
        if (lines[line] == "[tool outcome]" || lines[line] == "[error]") return false;
    }
    if (line == lines.size()) return false;
    // The closing fence must equal the opening one, so a row of grave accents of another length
    // does not end the listing. Text that stops before the closing fence still counts.
    const std::string fence = lines[line];
    for (++line; line < lines.size(); ++line) {
        const std::string& row = lines[line];
        if (row == fence) break;
        if (row.empty() || IsListingNotice(row)) continue;
        // Two spaces part the name from its details, so a name with single spaces stays whole: "my
        // file.txt  12 KB" gives "my file.txt".
        const size_t gap = row.find("  ");
        std::string name = TrimRight(gap == std::string::npos ? row : row.substr(0, gap), " \t");
        if (!name.empty() && name.back() == '/') name.pop_back();
        // An entry name never holds "/": such a row is a path or a heading.
        if (name.empty() || name.find('/') != std::string::npos) continue;
        names.push_back(name);
    }
    return true;
}

// Loosens a filter step by step: "foo" gives "foo", "*foo" and "*foo*", "a?.txt" gives itself and
// "*a?.txt", and "*.cpp" stays alone. A blank filter gives none.
std::vector<std::string> FilterPatternVariants(const std::string& filter) {
    const std::string f = TrimAsciiBlanks(TrimAndUnquotePath(filter));
    std::vector<std::string> patterns;
    if (f.empty()) return patterns;
    auto add = [&](const std::string& pattern) {
        for (const std::string& known : patterns)
            if (known == pattern) return;
        patterns.push_back(pattern);
    };
    add(f);
    if (f[0] != '*') add("*" + f);
    if (f.find_first_of("*?") == std::string::npos) add("*" + f + "*");
    return patterns;
}

// Tells an unreadable folder (false) from an empty one (true, no names). The order is the
// directory's own.
bool ListDirectoryNames(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    if (!IsExistingDirectory(folder)) return false;
    platform::DirReader dir(folder);
    if (!dir) return false;
    platform::DirEntry entry;
    while (dir.Next(&entry))
        if (!entry.name.empty()) names.push_back(entry.name);
    return true;
}

// A filter with a slash or backslash is refused, since it is matched against single names. True
// means only that the search ran: it may have found nothing or stopped at a limit.
bool EnumerateDirectoryEntryNamesRecursiveFiltered(const std::string& root, const std::string& filter,
                                                   std::vector<std::string>& names) {
    names.clear();
    if (!IsExistingDirectory(root)) return false;
    const std::string f = TrimAsciiBlanks(TrimAndUnquotePath(filter));
    if (f.empty() || f.find_first_of("/\\") != std::string::npos) return false;
    RecursiveSearch search;
    search.filter = FnmatchPattern(f);
    search.names = &names;
    search.Visit(root, std::string(), 0);
    return true;
}

// The reader takes an index, 0 being the newest message, and returns false past the last. Messages
// that yield no listing do not count towards the three, so the walk may go far back. The same
// folder can appear more than once.
std::vector<RecentListing> CollectRecentListingPaths(const StoredMessageReader& messages,
                                                     const std::string& workingFolder) {
    std::vector<RecentListing> listings;
    if (!messages) return listings;
    StoredMessage message;
    for (size_t i = 0; listings.size() < kMaxListings && messages(i, message); ++i) {
        // Tool results are looked for among messages with the role "user".
        if (message.role != "user" || message.content.empty()) continue;
        const std::string& content = message.content;
        std::string folderText;
        std::vector<std::string> names;
        PowerShellListingCommand command;
        bool fromPowerShell = false;
        if (StartsWith(content, "[tool: ls]\n") || StartsWith(content, "[tool: ls]\r\n")) {
            if (!ParseListingLines(content, folderText, names)) continue;
        } else if (StartsWith(content, "[tool: powershell]\n") ||
                   StartsWith(content, "[tool: powershell]\r\n")) {
            if (!ParsePowerShellToolResultHeader(content, command)) continue;
            folderText = command.path;
            fromPowerShell = true;
        } else {
            continue;
        }
        RecentListing listing;
        // A folder that has since vanished drops the listing, even if its names were parsed.
        listing.folder = ExistingListingFolder(folderText, workingFolder);
        if (listing.folder.empty()) continue;
        // Names shown by ls are used as they stood then, so they may include entries that have
        // since gone.
        if (!fromPowerShell && !names.empty()) {
            listing.names = std::move(names);
        } else if (fromPowerShell && command.recurse && !command.filter.empty()) {
            // The stored output is not parsed; the search is run anew with each pattern, and the
            // exact pattern's matches come first.
            for (const std::string& pattern : FilterPatternVariants(command.filter)) {
                std::vector<std::string> found;
                EnumerateDirectoryEntryNamesRecursiveFiltered(listing.folder, pattern, found);
                listing.names.insert(listing.names.end(), found.begin(), found.end());
            }
            if (listing.names.empty()) continue;
            // The wider patterns find the exact matches again, so repeats are dropped without
            // regard to case and the first spelling stays.
            std::set<std::string> seen;
            std::vector<std::string> unique;
            for (std::string& name : listing.names)
                if (seen.insert(AsciiLowerCopy(name)).second) unique.push_back(std::move(name));
            listing.names = std::move(unique);
        } else if (!ListDirectoryNames(listing.folder, listing.names)) {
            continue;
        }
        listings.push_back(std::move(listing));
    }
    return listings;
}

// Adapts a vector held oldest first: with 5 messages, index 0 reads element 4 and index 5 ends the
// walk. The lambda refers to the vector only during this call.
std::vector<RecentListing> CollectRecentListingPaths(const std::vector<StoredMessage>& messages,
                                                     const std::string& workingFolder) {
    return CollectRecentListingPaths(
        [&messages](size_t newestFirst, StoredMessage& message) {
            if (newestFirst >= messages.size()) return false;
            message = messages[messages.size() - 1 - newestFirst];
            return true;
        },
        workingFolder);
}
