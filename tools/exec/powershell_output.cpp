/*
 * Tidies what PowerShell prints and recognises commands that may select no files without reporting
 * an error. DecodeClixmlErrorStream and FoldFileCopyLines rewrite output text in place, the first
 * turning serialized error blocks into plain text, the second folding runs of copy messages. The
 * two hint functions look at the command text alone and return advice, or an empty string when
 * none applies. They normalise dashes first and then make a lower-case copy for searching, while
 * values are cut from the command in its own case.
 */
#include "tools/exec/powershell_output.h"

#include <vector>

namespace {

// Changes ASCII letters only and keeps the length, so a position found in the lowered copy is
// valid in the original. The argument extractors depend on that.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Expects a byte that IsHexDigit accepted; it checks nothing itself.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Three bytes are enough, because the caller passes four hex digits, 0xFFFF at most. 0xE9 takes
// the middle branch and becomes C3 A9.
void AppendUtf8(std::string& out, unsigned value) {
    if (value < 0x80) {
        out += static_cast<char>(value);
    } else if (value < 0x800) {
        out += static_cast<char>(0xC0 | (value >> 6));
        out += static_cast<char>(0x80 | (value & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (value >> 12));
        out += static_cast<char>(0x80 | ((value >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (value & 0x3F));
    }
}

// Knows lower case only, so the text must be lowered first. The hyphen belongs to a word, which
// keeps "gci" from being found inside "my-gci".
bool IsPowerShellWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

std::string TrimTrailing(const std::string& text, const char* bytes) {
    const size_t end = text.find_last_not_of(bytes);
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// PowerShell reads U+2013, U+2014 and U+2015 as '-' where a parameter name
// begins; elsewhere (inside a path) they stay as written.
std::string NormalizeParameterDashes(const std::string& command) {
    std::string out;
    out.reserve(command.size());
    for (size_t i = 0; i < command.size(); ++i) {
        // Each of these dashes is the three bytes E2 80 93 to E2 80 95 in UTF-8. A fourth byte is
        // required because a letter has to follow before the dash counts as the start of a
        // parameter name.
        const bool dash = i + 3 < command.size() && static_cast<unsigned char>(command[i]) == 0xE2 &&
                          static_cast<unsigned char>(command[i + 1]) == 0x80 &&
                          static_cast<unsigned char>(command[i + 2]) >= 0x93 &&
                          static_cast<unsigned char>(command[i + 2]) <= 0x95;
        const bool starts = i == 0 || command[i - 1] == ' ' || command[i - 1] == '\t';
        const char next = dash ? command[i + 3] : 0;
        if (dash && starts && ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'))) {
            out += '-';
            // Together with the loop's own step this passes the three bytes of the dash.
            i += 2;
        } else {
            out += command[i];
        }
    }
    return out;
}

// From `from`, a quoted value to its closing quote, else a bare value up to
// one of `stops`.
std::string ValueAt(const std::string& command, size_t from, const char* stops) {
    const char c = command[from];
    if (c == '"' || c == '\'') {
        const size_t close = command.find(c, from + 1);
        return command.substr(from + 1, close == std::string::npos ? std::string::npos : close - from - 1);
    }
    const size_t end = command.find_first_of(stops, from);
    return command.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

std::string DecodeClixmlString(const std::string& s) {
    static const std::pair<const char*, char> kEntities[] = {
        {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        // One pass over the input, and what was decoded is not looked at again: "&amp;lt;" gives
        // "&lt;", not "<". An ampersand that starts none of the five entities is kept.
        if (c == '&') {
            bool matched = false;
            for (const auto& [entity, value] : kEntities) {
                const std::string name = entity;
                if (s.compare(i, name.size(), name) == 0) {
                    out += value;
                    i += name.size() - 1;
                    matched = true;
                    break;
                }
            }
            if (!matched) out += '&';
            continue;
        }
        // The length test comes first, since it keeps the reads up to s[i + 6] in range. "_x000A_"
        // is seven bytes with the value 10 and becomes a line feed.
        if (c == '_' && s.size() - i >= 7 && s[i + 1] == 'x' && s[i + 6] == '_' && IsHexDigit(s[i + 2]) &&
            IsHexDigit(s[i + 3]) && IsHexDigit(s[i + 4]) && IsHexDigit(s[i + 5])) {
            unsigned value = 0;
            for (size_t k = i + 2; k < i + 6; ++k) value = value * 16 + static_cast<unsigned>(HexValue(s[k]));
            AppendUtf8(out, value);
            i += 6;
            continue;
        }
        out += c;
    }
    return out;
}

// Collects the elements marked as errors and passes over everything else in the block. The pieces
// are joined with nothing between them, so line breaks come from their own encoded text.
std::string ExtractClixmlErrorText(const std::string& text, size_t start, size_t end) {
    static const std::string kOpen = "<S S=\"Error\">";
    static const std::string kClose = "</S>";
    std::string result;
    size_t pos = start;
    for (;;) {
        const size_t open = text.find(kOpen, pos);
        if (open == std::string::npos || open >= end) break;
        const size_t body = open + kOpen.size();
        const size_t close = text.find(kClose, body);
        if (close == std::string::npos || close > end) break;
        result += DecodeClixmlString(text.substr(body, close - body));
        pos = close + kClose.size();
    }
    return result;
}

void DecodeClixmlErrorStream(std::string& text) {
    static const std::string kMarker = "#< CLIXML";
    static const std::string kEnd = "</Objs>";
    size_t pos = 0;
    for (;;) {
        const size_t marker = text.find(kMarker, pos);
        if (marker == std::string::npos) return;
        const size_t endTag = text.find(kEnd, marker);
        // A block whose end tag has not arrived stays as it is, along with the text after it.
        if (endTag == std::string::npos) return;
        const size_t blockEnd = endTag + kEnd.size();
        std::string decoded = ExtractClixmlErrorText(text, marker, blockEnd);
        // Keeps the next output from being joined to the last error line. A block without error
        // text stays empty here and vanishes altogether.
        if (!decoded.empty() && decoded.back() != '\n') decoded += "\r\n";
        // The line break after the block goes with it, otherwise a block that decodes to nothing
        // would leave a blank line.
        size_t spanEnd = blockEnd;
        if (spanEnd < text.size() && text[spanEnd] == '\r') ++spanEnd;
        if (spanEnd < text.size() && text[spanEnd] == '\n') ++spanEnd;
        text.replace(marker, spanEnd - marker, decoded);
        // Continues behind the inserted text, so an error message that itself contains the marker
        // is not decoded a second time.
        pos = marker + decoded.size();
    }
}

std::string CopySourceFileName(const std::string& source) {
    // Trailing separators go first, so "C:\src\" gives "src" instead of an empty name. A source
    // made up of separators and spaces gives an empty one, which ParseFileCopyLine refuses.
    const std::string trimmed = TrimTrailing(source, " \\/");
    const size_t slash = trimmed.find_last_of("\\/");
    std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    const size_t begin = name.find_first_not_of(' ');
    return begin == std::string::npos ? std::string() : name.substr(begin);
}

// "a.h -> out\a.h done" gives the source "a.h" and the folder "out\". The folder keeps its
// separator and is empty when the destination has none.
bool ParseFileCopyLine(const std::string& line, std::string& source, std::string& destinationFolder) {
    static const std::string kDone = " done";
    static const std::string kArrow = " -> ";
    const std::string rest = TrimTrailing(line, " \t\r\n");
    if (rest.size() <= kDone.size() || rest.compare(rest.size() - kDone.size(), kDone.size(), kDone) != 0)
        return false;
    const size_t arrow = rest.find(kArrow);
    if (arrow == std::string::npos) return false;
    // A line that mentions an error or a warning is never treated as a copy line, so folding
    // cannot hide it, even if the word is just part of a file name.
    const std::string lowered = Lower(rest);
    if (lowered.find("error") != std::string::npos || lowered.find("warning") != std::string::npos)
        return false;
    const size_t destinationStart = arrow + kArrow.size();
    const size_t destinationEnd = rest.size() - kDone.size();
    source = rest.substr(0, arrow);
    // In "a -> done" the arrow and " done" share one space, so the end (4) lies before the start
    // (5). Without the test the unsigned length would wrap around.
    const std::string destination = destinationEnd > destinationStart
                                        ? rest.substr(destinationStart, destinationEnd - destinationStart)
                                        : "";
    const size_t slash = destination.find_last_of("\\/");
    destinationFolder = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    return !CopySourceFileName(source).empty();
}

// Returns how many lines disappeared: a run of n becomes one summary, so it counts n - 1. Text
// without " done" cannot hold a copy line and is left before it is split.
size_t FoldFileCopyLines(std::string& text) {
    if (text.size() <= 4 || text.find(" done") == std::string::npos) return 0;
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t lf = text.find('\n', start);
        const size_t end = lf == std::string::npos ? text.size() : lf + 1;
        // Each piece keeps its line feed, so lines that are not folded go back byte for byte.
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    const auto endsWith = [](const std::string& line, const char* tail) {
        const std::string t = tail;
        return line.size() >= t.size() && line.compare(line.size() - t.size(), t.size(), t) == 0;
    };
    std::string out;
    size_t removed = 0;
    for (size_t i = 0; i < lines.size();) {
        std::string source, folder;
        if (!ParseFileCopyLine(lines[i], source, folder)) {
            out += lines[i++];
            continue;
        }
        // Kept apart because parsing the next lines overwrites `folder`.
        const std::string firstFolder = folder;
        std::vector<std::string> names = {CopySourceFileName(source)};
        bool sameFolder = true;
        size_t j = i + 1;
        while (j < lines.size() && ParseFileCopyLine(lines[j], source, folder)) {
            names.push_back(CopySourceFileName(source));
            sameFolder = sameFolder && folder == firstFolder;
            ++j;
        }
        const size_t n = j - i;
        // Runs of one or two lines are copied unchanged; a summary replaces three or more.
        if (n < 3) {
            for (size_t k = i; k < j; ++k) out += lines[k];
            i = j;
            continue;
        }
        // Repeats the leading spaces of the first line, so the summary sits at the same
        // indentation.
        std::string summary(
            lines[i].find_first_not_of(' ') == std::string::npos ? 0 : lines[i].find_first_not_of(' '), ' ');
        summary += "[" + std::to_string(n) + " file-copy lines folded: ";
        // Eight copies into "out\" name the first six files, then ", ... (+2 more) -> out\", and
        // add 7 to `removed`. Exactly six files are all named without the "more" part.
        for (size_t k = 0; k < n && k < 6; ++k) summary += (k ? ", " : "") + names[k];
        if (n > 6) summary += ", ... (+" + std::to_string(n - 6) + " more)";
        summary += sameFolder && !firstFolder.empty() ? " -> " + firstFolder
                                                      : std::string(" -> various destinations");
        summary += "]";
        // The first line decides between CRLF and LF, but a break is added only if the last line
        // had one too, so a text that ended without a line feed still does.
        if (endsWith(lines[i], "\n") && endsWith(lines[j - 1], "\n"))
            summary += endsWith(lines[i], "\r\n") ? "\r\n" : "\n";
        out += summary;
        removed += n - 1;
        i = j;
    }
    if (removed > 0) text = out;
    return removed;
}

// Both neighbours of a hit must be non-word bytes or the edge of the text. In "my-gci; gci" the
// first hit fails on the hyphen before it and the second one counts.
bool ContainsPowerShellWord(const std::string& text, const std::string& word) {
    if (word.empty()) return false;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + word.size())) {
        const bool before = at == 0 || !IsPowerShellWordByte(text[at - 1]);
        const size_t after = at + word.size();
        if (before && (after >= text.size() || !IsPowerShellWordByte(text[after]))) return true;
    }
    return false;
}

std::string ExtractPathArgument(const std::string& lowered, const std::string& command) {
    if (lowered.size() <= 4) return "";
    const size_t at = lowered.find("-path");
    if (at == std::string::npos) return "";
    // Skips the five bytes of "-path" and then blanks or a colon, so "-Path src" and "-Path:src"
    // both give "src".
    const size_t from = command.find_first_not_of(" \t:", at + 5);
    if (from == std::string::npos) return "";
    return ValueAt(command, from, "\t ,|");
}

std::string ExtractChildItemTarget(const std::string& lowered, const std::string& command) {
    const size_t long_form = lowered.find("get-childitem");
    const size_t short_form = lowered.find("gci");
    size_t at = std::string::npos, length = 0;
    // The earlier of the two spellings wins, and `length` tells how many bytes to skip to reach
    // its first argument.
    if (long_form != std::string::npos && (short_form == std::string::npos || long_form <= short_form)) {
        at = long_form;
        length = 13;
    } else if (short_form != std::string::npos) {
        at = short_form;
        length = 3;
    }
    if (at == std::string::npos) return "";
    const size_t from = command.find_first_not_of(" \t", at + length);
    if (from == std::string::npos) return "";
    const char c = command[from];
    // An option, a separator or a pipe right after the command means that no target was given by
    // position. For "gci c:\logs\*.txt -recurse" the target is "c:\logs\*.txt".
    if (c == '-' || c == ';' || c == '|') return "";
    return ValueAt(command, from, "\t ,;|");
}

std::string GetChildItemIncludeHint(const std::string& raw) {
    const std::string command = NormalizeParameterDashes(raw);
    const std::string lowered = Lower(command);
    if (!ContainsPowerShellWord(lowered, "get-childitem") && !ContainsPowerShellWord(lowered, "gci"))
        return "";
    if (lowered.find("-include") == std::string::npos || lowered.find("-recurse") != std::string::npos)
        return "";
    const std::string path = ExtractPathArgument(lowered, command);
    if (path.find_first_of("*?") != std::string::npos) return "";
    return "[hint] Get-ChildItem -Include matches NOTHING unless -Recurse is used or the -Path value ends "
           "with /*. "
           "This command most likely selected zero files, so anything piped from it (e.g. Compress-Archive, "
           "Copy-Item) did nothing. Rewrite as -Path \"<dir>/*\" -Include *.h,*.cpp (top level only), or "
           "-Path "
           "\"<dir>\" -Recurse -Include *.h,*.cpp (subfolders too; no trailing /* when recursing), or use "
           "-Filter "
           "for one pattern.";
}

std::string RecurseFileWildcardHint(const std::string& raw) {
    const std::string command = NormalizeParameterDashes(raw);
    const std::string lowered = Lower(command);
    if (!ContainsPowerShellWord(lowered, "get-childitem") && !ContainsPowerShellWord(lowered, "gci"))
        return "";
    // Both switches must stand as whole words, since the hint is about their combination with a
    // wildcard path.
    if (!ContainsPowerShellWord(lowered, "-recurse") || !ContainsPowerShellWord(lowered, "-file")) return "";
    // -LiteralPath takes * and ? as plain characters, so the wildcard case does not arise.
    if (lowered.find("-literalpath") != std::string::npos) return "";
    std::string path = ExtractPathArgument(lowered, command);
    // Without a named path, the argument right after the command name is taken instead.
    if (path.empty()) path = ExtractChildItemTarget(lowered, command);
    if (path.empty() || path.find_first_of("*?") == std::string::npos) return "";
    // Builds the folder for the suggested command: "d:\*" becomes "d:\", while a path of nothing
    // but wildcards leaves no text and gets the placeholder.
    std::string folder = TrimTrailing(path, "*?");
    if (folder.empty()) folder = "<folder>";
    return "[hint] -Path '" + path +
           "' combined with -Recurse -File can silently return NOTHING in some PowerShell versions "
           "(measured: 0 of "
           "62,392 files on a drive, exit 0, no error), so an empty or short result here does NOT mean no "
           "files "
           "match. Re-run with a plain folder path and no wildcard: -Path '" +
           folder + "' -Recurse -File (keep -Filter / -Include as needed).";
}
