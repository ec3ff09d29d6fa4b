/*
 * Replaces a tool output over the size threshold with a short card, and keeps the whole text in a
 * numbered file under the base folder's Vars. StoreLargeToolOutputAsVariable first passes over
 * outputs that need no card, then points a read of a file inside the base back at that file, and
 * otherwise writes a new file and names it in the card. Both routes end in BuildCard, which joins
 * notes, usage hints, an outline chosen by file extension, and a listing of first and last lines.
 * The line helpers return offsets into the caller's string rather than copies, so that string must
 * outlive their use. A result with stored false means the caller goes on using the output itself.
 */
#include "conversation/large_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/app_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/fs.h"

namespace {

constexpr size_t kListedLineBytes = 200;
// Upper bound of one write call; WriteInPieces loops until the pieces add up to the whole output.
constexpr size_t kWritePieceBytes = 1048576;
constexpr size_t kMaxStemBytes = 40;
constexpr int kMaxVariableNumber = 9999;
// StoreLargeToolOutputAsVariable recognizes a finished card by this text, and BuildCard writes the
// same words as its first line. Change both together, or cards would no longer be recognized.
constexpr char kCardFirstLine[] = "[LARGE OUTPUT -> stored as variable]";

// These four characters are also exactly the whitespace JSON allows between tokens, which
// JsonTopLevelKeys relies on when it looks for a colon.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Calls fn(lineNumber, offset, length) for every line until fn returns false.
template <typename Fn>
void ForEachLine(const std::string& text, Fn fn) {
    // Line numbers start at 1, matching the 1-based read_range hint on the card. Empty text makes
    // no call at all.
    size_t start = 0, number = 1;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        size_t len, next;
        if (end == std::string::npos) {
            len = text.size() - start;
            next = text.size();
        } else {
            len = end - start;
            // Only a carriage return directly before the line feed is dropped; an unterminated
            // last line keeps its own.
            if (len > 0 && text[end - 1] == '\r') --len;
            next = end + 1;
        }
        if (!fn(number, start, len)) return;
        start = next;
        ++number;
    }
}

// The card's own size rule: one decimal for MB too, unlike the file tools'.
std::string SizeText(size_t bytes) {
    // 1023 stays in bytes, while 1536 is divided to 1.5 KB and 3145728 to 3.0 MB.
    const double size = static_cast<double>(bytes);
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1048576) return FormatFixed(size / 1024.0, "KB", 1);
    return FormatFixed(size / 1048576.0, "MB", 1);
}

// The cut may come out shorter than max, because it moves to a character boundary instead of
// splitting a multi-byte UTF-8 character.
std::string Cut(const std::string& text, size_t offset, size_t len, size_t max) {
    std::string line = text.substr(offset, len);
    return line.substr(0, Utf8SafeCutLength(line, max));
}

// Clamping each line keeps one enormous line, such as minified text, from filling the preview. The
// marker is added on top of the 200 bytes.
void AppendListedLine(std::string& section, const std::string& text, size_t offset, size_t len) {
    if (len <= kListedLineBytes) {
        section.append(text, offset, len);
    } else {
        section += Cut(text, offset, len, kListedLineBytes);
        section += " ...[line clamped]";
    }
    section += '\n';
}

// Callers test this before looking at the next line or token, so the byte limit can be passed by
// the one entry that was added last.
bool StopShape(const std::string& shape, size_t emitted, const LargeOutputLimits& limits) {
    return emitted >= limits.shapeEntries || shape.size() >= limits.shapeBytes;
}

std::string MarkdownHeadings(const std::string& text, const LargeOutputLimits& limits) {
    std::string shape;
    size_t emitted = 0;
    bool inFence = false;
    ForEachLine(text, [&](size_t number, size_t off, size_t len) {
        if (StopShape(shape, emitted, limits)) return false;
        // Fence lines toggle the state, so a "# comment" inside a fenced code block is not taken
        // for a heading. Only fences starting in the first column count.
        if (len >= 3 && text.compare(off, 3, "```") == 0) {
            inFence = !inFence;
            return true;
        }
        if (!inFence && len > 0 && text[off] == '#') {
            shape += "L" + std::to_string(number) + ": " + Cut(text, off, len, 120) + "\n";
            ++emitted;
        }
        return true;
    });
    return shape;
}

std::string CodeOutline(const std::string& text, const LargeOutputLimits& limits) {
    // Plain prefix tests, not parsing. "template" has no trailing space so that "template<"
    // matches as well.
    static const char* const kPrefixes[] = {
        "class ", "struct ", "enum ",   "namespace ", "def ",     "function ",  "template", "void ", "bool ",
        "int ",   "std::",   "static ", "public:",    "private:", "protected:", "impl ",    "fn ",   "func "};
    std::string shape;
    size_t emitted = 0;
    ForEachLine(text, [&](size_t number, size_t off, size_t len) {
        if (StopShape(shape, emitted, limits)) return false;
        if (len == 0) return true;
        size_t indent = 0;
        while (indent < len && (text[off + indent] == ' ' || text[off + indent] == '\t')) ++indent;
        // Up to four leading blanks are accepted, which lets in members indented one level; deeper
        // lines are mostly bodies. A tab counts as one.
        if (indent > 4) return true;
        size_t restOff = off + indent, restLen = len - indent;
        for (const char* prefix : kPrefixes) {
            std::string p(prefix);
            if (restLen >= p.size() && text.compare(restOff, p.size(), p) == 0) {
                shape += "L" + std::to_string(number) + ": " + Cut(text, restOff, restLen, 110) + "\n";
                ++emitted;
                // One match is enough; going on could list the same line twice.
                break;
            }
        }
        return true;
    });
    return shape;
}

std::string CsvSummary(const std::string& text) {
    // Empty text has no header line, so the subtraction of one below would have nothing to take
    // away.
    if (text.empty()) return std::string();
    auto first = FirstLinesWithOffsets(text, 1);
    std::string header = first.empty() ? std::string() : Cut(text, first[0].first, first[0].second, 300);
    // The header line is taken off the count: 101 lines give "records: ~100". The figure is
    // approximate because a quoted field may itself span several lines.
    return "header: " + header + "\nrecords: ~" + std::to_string(CountLines(text) - 1) + "\n";
}

// A light scan that follows only strings and bracket depth, so it also copes with malformed or
// truncated JSON. For {"a":{"b":1}} it lists a at depth 1 and skips b at depth 2. A top-level
// array of objects lists nothing, since its keys sit at depth 2.
std::string JsonTopLevelKeys(const std::string& text, const LargeOutputLimits& limits) {
    std::string shape;
    size_t emitted = 0;
    int depth = 0;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        if (StopShape(shape, emitted, limits)) break;
        char c = text[i];
        if (c == '"') {
            // Strings are consumed whole so that brackets inside them don't change the depth. A
            // backslash skips two characters, which keeps an escaped quote from ending the string.
            size_t j = i + 1;
            while (j < n && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
            // A backslash as the very last character moves j one past the end, so it is brought
            // back.
            if (j > n) j = n;
            if (depth == 1) {
                size_t k = j + 1;
                while (k < n && IsBlank(text[k])) ++k;
                // A colon after the closing quote tells a key from a string value. The j < n test
                // rejects a string that never closes.
                if (j < n && k < n && text[k] == ':') {
                    shape += "key: " + Cut(text, i + 1, j - i - 1, 80) + "\n";
                    ++emitted;
                }
            }
            i = j + 1;
            continue;
        }
        if (c == '[' || c == '{')
            ++depth;
        else if (c == ']' || c == '}')
            --depth;
        ++i;
    }
    return shape;
}

// The call's last token: after the last space or tab, up to the last
// character that is not blank.
std::string LastToken(const std::string& text) {
    // Trailing line ends are stripped too, but only a space or tab separates tokens: "read
    // Vars/a.txt\n" gives "Vars/a.txt".
    size_t last = text.size();
    while (last > 0 && IsBlank(text[last - 1])) --last;
    size_t start = last;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t') --start;
    return text.substr(start, last - start);
}

// The last path component of the last token, made a safe name with its dots
// turned into "-" and cut to 40 bytes on a character boundary; "" when the
// token has no extension.
std::string VariableStem(const std::string& commandEcho) {
    // Without an extension the last token is probably an ordinary argument rather than a file, so
    // it adds nothing to the name.
    if (LastTokenExtension(commandEcho).empty()) return std::string();
    size_t last = commandEcho.size();
    while (last > 0 && IsBlank(commandEcho[last - 1])) --last;
    // Slashes of both kinds end the component here, so "read src/main.cpp" starts from "main.cpp"
    // and its dot then becomes "-".
    size_t start = last;
    while (start > 0 && !std::strchr(" \t\\/", commandEcho[start - 1])) --start;
    std::string stem = MakeSafeFileName(commandEcho.substr(start, last - start), "");
    for (char& c : stem)
        if (c == '.') c = '-';
    return stem.substr(0, Utf8SafeCutLength(stem, kMaxStemBytes));
}

// 7 becomes "0007", so names with the same tool and stem sort in numeric order.
std::string FourDigitNumber(int number) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d", number);
    return buffer;
}

// The whole output in pieces of at most 1 MiB; false at the first failed or
// stalled write.
bool WriteInPieces(int fd, const std::string& output) {
    size_t done = 0;
    while (done < output.size()) {
        const size_t piece = std::min(kWritePieceBytes, output.size() - done);
        const ssize_t n = ::write(fd, output.data() + done, piece);
        // An interrupted call wrote nothing, so the same piece is tried again; done has not moved.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as failure as well, otherwise a write that makes no progress would loop
        // forever.
        if (n <= 0) return false;
        // Advances by what was really written, so a short write resumes at the first byte still
        // missing.
        done += static_cast<size_t>(n);
    }
    return true;
}

// What the card says about the file it names.
enum class CardFile { Stored, SameVariable, InPlace };

constexpr char kCapNoteStart[] = "[Corvantis output capture cap reached";

// The statement of a capture's cap note ("at least 2.9 MB more output was
// discarded.") when the text's last line is one; "" otherwise.
std::string CapStatement(const std::string& content) {
    const auto last = LastLinesWithOffsets(content, 1);
    if (last.empty()) return std::string();
    const std::string line = content.substr(last[0].first, last[0].second);
    // The order matters: once the prefix has matched, the line can't be empty, so back() is valid.
    // The prefix doesn't end in "]", so a line passing both tests is at least one character longer
    // than it.
    if (line.compare(0, sizeof kCapNoteStart - 1, kCapNoteStart) != 0 || line.back() != ']')
        return std::string();
    // sizeof counts the terminating zero, so the start is sizeof - 1, and the length leaves out
    // both the prefix and the closing "]". The loop below then removes the "; " that joins the
    // statement to the prefix.
    std::string statement = line.substr(sizeof kCapNoteStart - 1, line.size() - sizeof kCapNoteStart);
    while (!statement.empty() && (statement[0] == ';' || statement[0] == ' ')) statement.erase(0, 1);
    return statement;
}

// Declared ahead because the storing function calls it, while its body stands at the end, after
// the public helpers it uses.
std::string BuildCard(const std::string& displayPath, const std::string& content,
                      const std::string& shapeName, const LargeOutputLimits& limits, CardFile file,
                      bool utf16Note);

}  // namespace

// Turns the last token into a canonical path and tests whether the canonical base is its leading
// part. relativePath is emptied first, so it stays "" on every false return. A path containing
// spaces is seen only from its last space on.
bool IsSameVariableFile(const std::string& commandEcho, const std::string& base, std::string& relativePath) {
    namespace fs = std::filesystem;
    relativePath.clear();
    const std::string token = LastToken(commandEcho);
    if (token.empty() || base.empty()) return false;
    // A model may quote the path and write "\\" for "/", as the tools' path
    // rules allow.
    std::string resolved = token;
    // Quotes are removed only as a matching pair; the size test keeps a lone quote from counting
    // as both ends.
    if (resolved.size() >= 2 && (resolved[0] == '"' || resolved[0] == '\'') && resolved.back() == resolved[0])
        resolved = resolved.substr(1, resolved.size() - 2);
    if (resolved.empty()) return false;
    for (char& c : resolved)
        if (c == '\\') c = '/';
    if (resolved[0] != '/') resolved = JoinPath(base, resolved);
    std::error_code ec;
    // Resolving links and ".." before comparing means a path that starts in the base but leads
    // outside it is refused.
    const std::string file = fs::weakly_canonical(fs::path(resolved), ec).native();
    if (ec) return false;
    const std::string folder = fs::weakly_canonical(fs::path(base), ec).native();
    if (ec || folder.empty()) return false;
    // Byte for byte: on this file system a folder spelled in another case is
    // another folder.
    const size_t prefix = folder.back() == '/' ? folder.size() - 1 : folder.size();
    // The separator must follow the prefix directly: with base /w/base, /w/base/Vars/a.txt gives
    // "Vars/a.txt", while /w/base2/a.txt is refused because "2" stands where "/" must be. The size
    // test excludes the base itself.
    if (file.size() <= prefix + 1 || file.compare(0, prefix, folder, 0, prefix) != 0 || file[prefix] != '/')
        return false;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    relativePath = file.substr(prefix + 1);
    return true;
}

LargeOutputResult StoreLargeToolOutputAsVariable(const std::string& toolName, const std::string& commandEcho,
                                                 const std::string& output, const std::string& base,
                                                 const LargeOutputLimits& limits) {
    LargeOutputResult result;
    // The threshold itself is still short: with the default, 12288 bytes stay inline and 12289 are
    // stored.
    if (base.empty() || output.size() <= limits.thresholdBytes) return result;
    // Keeps a card from being stored and wrapped in a second card.
    if (output.compare(0, sizeof kCardFirstLine - 1, kCardFirstLine) == 0) return result;
    // Runs before the read check, so even a read that needs no new file gets no card when the
    // folder can't be made.
    const std::string vars = GetVarsFolder(base);
    if (vars.empty()) return result;

    std::string relative;
    // Copying a file the model can already reach would create a new variable on each read.
    // result.path stays empty because nothing is written.
    if (ToLowerCopy(toolName) == "read" && IsSameVariableFile(commandEcho, base, relative)) {
        result.stored = true;
        result.variableName = relative;
        // Only a stored variable read again is a loop; a first read of an
        // ordinary file is referred to in place without that note.
        const bool variable = relative.compare(0, 5, "Vars/") == 0;
        result.card = BuildCard(relative, output, commandEcho, limits,
                                variable ? CardFile::SameVariable : CardFile::InPlace, false);
        return result;
    }

    const std::string toolPart = MakeSafeFileName(toolName, "tool");
    const std::string stem = VariableStem(commandEcho);
    // Numbers are tried from 1 upwards and exclusive creation decides, so two callers can't both
    // get the same name and an existing variable is not overwritten. A number freed by deletion is
    // used again.
    for (int number = 1; number <= kMaxVariableNumber; ++number) {
        const std::string fileName =
            toolPart + "_" + FourDigitNumber(number) + (stem.empty() ? "" : "_" + stem) + ".txt";
        const std::string path = JoinPath(vars, fileName);
        platform::UniqueFd fd = platform::CreateExclusive(path, 0600);
        if (!fd) {
            // Only a taken name is worth another number; any other error ends the attempt and the
            // output stays with the caller.
            if (errno == EEXIST) continue;
            return result;
        }
        const bool written = WriteInPieces(fd.Get(), output);
        // Closed even after a failed write, and its result is kept because some file systems
        // report a write error only at close.
        const bool closed = fd.Close();
        // The file is removed on either failure, so the folder doesn't keep a truncated variable
        // under a normal name.
        if (!written || !closed) {
            ::unlink(path.c_str());
            return result;
        }
        result.stored = true;
        result.variableName = "Vars/" + fileName;
        result.path = path;
        result.card =
            BuildLargeOutputPreviewCard(result.variableName, output, commandEcho, limits, false, false);
        return result;
    }
    // Reached when every number up to 9999 is taken; stored is still false.
    return result;
}

std::string GetVarsFolder(const std::string& base) {
    if (base.empty()) return std::string();
    try {
        std::string vars = JoinPath(base, "Vars");
        if (!MakeUserDirs(vars)) return std::string();
        return vars;
    } catch (...) {
        // An exception becomes the same "" as a folder that can't be made, so callers have one
        // failure value to test.
        return std::string();
    }
}

std::vector<std::pair<size_t, size_t>> FirstLinesWithOffsets(const std::string& text, size_t n) {
    std::vector<std::pair<size_t, size_t>> lines;
    // Needed because the callback adds a line before it compares the count; without this, n = 0
    // would return one line.
    if (n == 0) return lines;
    ForEachLine(text, [&](size_t, size_t off, size_t len) {
        lines.emplace_back(off, len);
        return lines.size() < n;
    });
    return lines;
}

std::vector<std::pair<size_t, size_t>> LastLinesWithOffsets(const std::string& text, size_t n) {
    std::vector<std::pair<size_t, size_t>> lines;
    if (n == 0 || text.empty()) return lines;
    // Walk back from the end so a huge output costs only its last lines.
    size_t end = text.size();
    if (text[end - 1] == '\n') --end;  // a final line feed starts no line
    while (lines.size() < n) {
        // When end is 0, end - 1 would wrap to the largest size_t and rfind would search the whole
        // text again. This happens when the text begins with a line feed.
        size_t nl = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
        size_t start = nl == std::string::npos ? 0 : nl + 1;
        size_t len = end - start;
        // end < text.size() means a line feed stands at end, so the carriage return belongs to the
        // line ending. This matches ForEachLine. For "a\nb\n" the loop collects (2,1), then (0,1).
        if (end < text.size() && len > 0 && text[end - 1] == '\r') --len;
        lines.emplace_back(start, len);
        if (nl == std::string::npos) break;
        end = nl;
    }
    // Lines were collected from the last to the first; the reversal restores text order.
    return {lines.rbegin(), lines.rend()};
}

std::string LastTokenExtension(const std::string& text) {
    size_t last = text.size();
    while (last > 0 && IsBlank(text[last - 1])) --last;
    if (last == 0) return std::string();
    size_t start = last;
    while (start > 0 && text[start - 1] != ' ' && text[start - 1] != '\t') --start;
    std::string token = text.substr(start, last - start);
    size_t dot = token.rfind('.');
    if (dot == std::string::npos || dot + 1 == token.size()) return std::string();
    std::string ext = token.substr(dot);
    // The limit includes the dot, leaving at most seven characters after it. A slash means the dot
    // belonged to a folder: "v1.2/notes" would otherwise give ".2/notes".
    if (ext.size() > 8 || ext.find_first_of("\\/") != std::string::npos) return std::string();
    return ToLowerCopy(ext);
}

std::string DescribeOutputShape(const std::string& output, const std::string& shapeName,
                                const LargeOutputLimits& limits) {
    // shapeName may be a whole call text, since only its last token counts. The extension comes
    // back in lower case, so the comparisons below need no case handling.
    const std::string ext = LastTokenExtension(shapeName);
    if (ext == ".md") return MarkdownHeadings(output, limits);
    static const char* const kCode[] = {".h",  ".hpp", ".c",   ".cc", ".cpp",  ".cs", ".py",
                                        ".js", ".ts",  ".ps1", ".rs", ".java", ".go"};
    for (const char* code : kCode)
        if (ext == code) return CodeOutline(output, limits);
    if (ext == ".csv" || ext == ".tsv") return CsvSummary(output);
    if (ext == ".json") return JsonTopLevelKeys(output, limits);
    return std::string();
}

std::string BuildLargeOutputPreviewCard(const std::string& displayPath, const std::string& content,
                                        const std::string& shapeName, const LargeOutputLimits& limits,
                                        bool sameFileNote, bool utf16Note) {
    return BuildCard(displayPath, content, shapeName, limits,
                     sameFileNote ? CardFile::SameVariable : CardFile::Stored, utf16Note);
}

namespace {

// Assembles the card from top to bottom: file line, notes, usage hints, outline, then the head and
// tail listing. previewBytes limits only that listing; the outline has its own limits.
std::string BuildCard(const std::string& displayPath, const std::string& content,
                      const std::string& shapeName, const LargeOutputLimits& limits, CardFile file,
                      bool utf16Note) {
    const size_t lineCount = CountLines(content);
    // A capped output is incomplete even though the file holds all that was received, so this
    // decides the wording in three places below.
    const std::string capped = CapStatement(content);
    std::string card = "[LARGE OUTPUT -> stored as variable]\n";
    card += "file: " + displayPath + "  (" + SizeText(content.size()) + ", " + std::to_string(lineCount) +
            " lines)\n";
    if (file == CardFile::SameVariable)
        card += "note: this is the SAME variable file you just read whole " GLYPH_EM_DASH
                " re-reading it returns this card again and makes no progress.\n";
    if (file == CardFile::InPlace)
        card += "note: this file is too large to return whole; nothing was copied " GLYPH_EM_DASH
                " the preview below is of the file itself.\n";
    if (utf16Note)
        card +=
            "note: the on-disk file is UTF-16; this preview was converted to UTF-8. grep may "
            "miss " GLYPH_EM_DASH " prefer python_run_script for exact reads of this file.\n";
    if (!capped.empty())
        card += "note: the output stopped at the capture cap: " + capped +
                " The file above holds only what was kept, ending in the cap note.\n";
    // Checked before the file kind, because a capped text must not be announced as complete,
    // wherever it lives.
    if (!capped.empty())
        card += "This is a PREVIEW ONLY. What was kept of the output is stored in the file above.\n";
    else if (file == CardFile::InPlace)
        card += "This is a PREVIEW ONLY. The complete content is in the file above.\n";
    else
        card += "This is a PREVIEW ONLY. The complete content is stored in the file above.\n";
    card += "A whole-file read of it returns this card again, not the contents. Query it instead:\n";
    card += "  grep \"<pattern>\" " + displayPath + "\n";
    card +=
        "  read_range <start>:<end> " + displayPath + "   (1-based inclusive, up to 1000 lines per call)\n";
    card +=
        "If the user asks for the full text, tell them where the file is and offer specific sections -- do "
        "not refuse the request.\n";
    std::string shape = DescribeOutputShape(content, shapeName, limits);
    if (!shape.empty()) card += "\n-- shape --\n" + shape;

    // head.size() may be below headLines for a text with few but long lines, so the title uses the
    // real count.
    const auto head = FirstLinesWithOffsets(content, limits.headLines);
    std::string section = "\n-- head (first " + std::to_string(head.size()) + " lines) --\n";
    bool over = false;
    for (const auto& [off, len] : head) {
        AppendListedLine(section, content, off, len);
        // Tested after each line, so the listing may run over by one clamped line. The title
        // counts towards the budget as well.
        if (section.size() > limits.previewBytes) {
            over = true;
            break;
        }
    }
    // With 14 and 8 a tail needs at least 23 lines, so it can't repeat a head line. It is also
    // left out once the head has used up the budget, which the two share.
    if (!over && lineCount > limits.headLines + limits.tailLines && section.size() < limits.previewBytes) {
        const auto tail = LastLinesWithOffsets(content, limits.tailLines);
        section += "-- tail (last " + std::to_string(tail.size()) +
                   (capped.empty() ? " lines" : " lines kept") + ") --\n";
        for (const auto& [off, len] : tail) {
            AppendListedLine(section, content, off, len);
            if (section.size() > limits.previewBytes) break;
        }
    }
    card += section;
    return card;
}

}  // namespace
