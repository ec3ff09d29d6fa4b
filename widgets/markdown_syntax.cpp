/*
 * Classifies single lines of markdown and cuts them into pieces for drawing. For a line that
 * IsCodeFenceLine accepts, FenceInfo yields the info string, ParseFenceFileName splits that into
 * language tag and file name, and CodeFenceLanguageLabel turns the tag into display text. Other
 * lines can be tested as rule, heading or list item, and SplitInlineSpans divides text into styled
 * spans. Nothing is kept between calls except a constant label table. Characters are compared with
 * ASCII ranges directly, so the locale plays no part and other UTF-8 bytes are never altered.
 */
#include "widgets/markdown_syntax.h"

#include <cctype>
#include <map>

#include "app/glyphs.h"

namespace {

// A carriage return does not count as blank here, which is why FenceInfo strips '\r' by itself.
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}
bool IsAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string TrimBlanks(const std::string& text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsBlank(text[b])) ++b;
    while (e > b && IsBlank(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Removes one pair of matching quotes around a value longer than one byte.
std::string Unquote(const std::string& text) {
    // The size test keeps a lone quote from matching itself as both ends; a value of just two
    // quotes becomes empty.
    if (text.size() > 1 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

bool IsCodeFenceLine(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    // The offset is at most line.size(), which compare accepts, and a line with fewer than three
    // characters left simply compares unequal.
    return line.compare(i, 3, "```") == 0;
}

std::string FenceInfo(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i])) ++i;
    std::string rest = line.substr(i);
    // Fewer than four characters means nothing follows the three backticks, so there is no info
    // string.
    if (rest.size() < 4) return "";
    std::string info = rest.substr(3);
    while (!info.empty() && (info.back() == ' ' || info.back() == '\t' || info.back() == '\r'))
        info.pop_back();
    return info;
}

bool LooksLikeFileName(const std::string& text) {
    if (text.empty() || text.size() > 120) return false;
    size_t dot = text.rfind('.');
    // The last dot must have text on both sides, so "Makefile", ".gitignore" and "notes." are all
    // refused. For "archive.tar.gz" the extension is "gz" and the earlier dot counts as part of
    // the stem.
    if (dot == std::string::npos || dot == 0 || dot == text.size() - 1) return false;
    size_t extLen = text.size() - dot - 1;
    if (extLen > 10) return false;
    for (size_t i = dot + 1; i < text.size(); ++i) {
        if (!IsAsciiAlnum(text[i])) return false;
    }
    for (size_t i = 0; i < dot; ++i) {
        char c = text[i];
        if (!(IsAsciiAlnum(c) || c == '_' || c == '-' || c == '.')) return false;
    }
    return true;
}

// Tries "language:file" first, then blank-separated tokens. "python:main.py" gives ("python",
// "main.py"), and so does "python title='main.py'". A name that fails LooksLikeFileName is
// dropped, leaving the second part empty.
std::pair<std::string, std::string> ParseFenceFileName(const std::string& infoIn) {
    if (infoIn.empty()) return {};
    std::string info = infoIn;
    if (info.size() >= 2 && info.front() == '{' && info.back() == '}') info = info.substr(1, info.size() - 2);

    size_t colon = info.find(':');
    if (colon != std::string::npos) {
        std::string before = TrimBlanks(info.substr(0, colon));
        std::string after = Unquote(TrimBlanks(info.substr(colon + 1)));
        // When the text after the colon is no file name, the whole info string goes on to the
        // token scan, colon included: "python:3" ends as the language "python:3" with no file.
        if (LooksLikeFileName(after)) return {before, after};
    }

    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < info.size()) {
        while (i < info.size() && IsBlank(info[i])) ++i;
        size_t start = i;
        while (i < info.size() && !IsBlank(info[i])) ++i;
        if (i > start) tokens.push_back(info.substr(start, i - start));
    }
    if (tokens.empty()) return {};
    // The first token is taken as the language whatever it looks like; the search for a file name
    // starts at the second.
    std::pair<std::string, std::string> result{tokens[0], ""};
    for (size_t t = 1; t < tokens.size(); ++t) {
        const std::string& token = tokens[t];
        size_t eq = token.find('=');
        if (eq != std::string::npos && eq > 0) {
            std::string key = AsciiLower(token.substr(0, eq));
            std::string value = Unquote(token.substr(eq + 1));
            if ((key == "filename" || key == "file" || key == "title" || key == "name") &&
                LooksLikeFileName(value)) {
                result.second = value;
                return result;
            }
            // A key=value token is never retried as a bare file name, so an unknown key or an
            // unsuitable value just moves the search to the next token.
            continue;
        }
        std::string value = Unquote(token);
        if (LooksLikeFileName(value)) {
            result.second = value;
            return result;
        }
    }
    return result;
}

std::string CodeFenceLanguageLabel(const std::string& tag) {
    static const std::map<std::string, std::string> labels = {
        {"cpp", "C++"},
        {"c++", "C++"},
        {"cxx", "C++"},
        {"cc", "C++"},
        {"c", "C"},
        {"h", "C/C++ Header"},
        {"hpp", "C/C++ Header"},
        {"cs", "C#"},
        {"csharp", "C#"},
        {"c#", "C#"},
        {"py", "Python"},
        {"python", "Python"},
        {"js", "JavaScript"},
        {"javascript", "JavaScript"},
        {"ts", "TypeScript"},
        {"typescript", "TypeScript"},
        {"rs", "Rust"},
        {"rust", "Rust"},
        {"go", "Go"},
        {"golang", "Go"},
        {"rb", "Ruby"},
        {"ruby", "Ruby"},
        {"java", "Java"},
        {"kt", "Kotlin"},
        {"kotlin", "Kotlin"},
        {"swift", "Swift"},
        {"php", "PHP"},
        {"pl", "Perl"},
        {"perl", "Perl"},
        {"sh", "Shell"},
        {"bash", "Shell"},
        {"shell", "Shell"},
        {"zsh", "Shell"},
        {"ps", "PowerShell"},
        {"ps1", "PowerShell"},
        {"powershell", "PowerShell"},
        {"pwsh", "PowerShell"},
        {"bat", "Batch"},
        {"batch", "Batch"},
        {"cmd", "Batch"},
        {"sql", "SQL"},
        {"html", "HTML"},
        {"css", "CSS"},
        {"xml", "XML"},
        {"json", "JSON"},
        {"yaml", "YAML"},
        {"yml", "YAML"},
        {"toml", "TOML"},
        {"md", "Markdown"},
        {"markdown", "Markdown"},
        {"lua", "Lua"},
        {"r", "R"},
        {"dart", "Dart"},
        {"cmake", "CMake"},
        {"makefile", "Makefile"},
        {"make", "Makefile"},
        {"dockerfile", "Dockerfile"},
        {"docker", "Dockerfile"},
        {"tex", "LaTeX"},
        {"latex", "LaTeX"},
        {"ini", "INI"},
        {"diff", "Diff"},
        {"hs", "Haskell"},
        {"haskell", "Haskell"},
    };
    // Lowering the tag first makes the lookup ignore case. An unlisted tag keeps that lowered form
    // with a capital first letter, so "GraphQL" becomes "Graphql"; an empty tag stays empty.
    std::string lower = AsciiLower(tag);
    auto found = labels.find(lower);
    if (found != labels.end()) return found->second;
    if (!lower.empty() && lower[0] >= 'a' && lower[0] <= 'z')
        lower[0] = static_cast<char>(lower[0] - 'a' + 'A');
    return lower;
}

bool IsHorizontalRule(const std::string& line) {
    std::string packed;
    for (char c : line) {
        if (!IsBlank(c)) packed += c;
    }
    // The count is taken after blanks are removed, so "- - -" is a rule. BulletItem accepts that
    // same line, so a caller using both must choose which test comes first.
    if (packed.size() < 3) return false;
    char first = packed[0];
    if (first != '*' && first != '-' && first != '_') return false;
    for (char c : packed) {
        if (c != first) return false;
    }
    return true;
}

int HeadingLevel(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && line[n] == '#') ++n;
    // The space is required: "## Title" gives 2, while "#tag", a bare "##" and seven hashes give
    // 0.
    if (n < 1 || n > 6 || n >= line.size() || line[n] != ' ') return 0;
    return static_cast<int>(n);
}

ListMarker BulletItem(const std::string& line) {
    ListMarker item;
    size_t n = 0;
    while (n < line.size() && IsBlank(line[n])) ++n;
    // The space after the marker keeps "**bold**" from being taken for a bullet. For "  - item" n
    // is 2, so the level is 1 and the item text starts at offset 4. A tab counts as one blank.
    if (n + 1 < line.size() && (line[n] == '-' || line[n] == '*') && line[n + 1] == ' ') {
        item.found = true;
        item.level = static_cast<int>(n / 2);
        item.marker = GLYPH_BULLET " ";
        item.restOffset = n + 2;
    }
    return item;
}

ListMarker NumberedItem(const std::string& line) {
    ListMarker item;
    size_t n = 0;
    while (n < line.size() && IsBlank(line[n])) ++n;
    size_t d = n;
    while (d < line.size() && line[d] >= '0' && line[d] <= '9') ++d;
    if (d > n && d + 1 < line.size() && line[d] == '.' && line[d + 1] == ' ') {
        item.found = true;
        item.level = static_cast<int>(n / 2);
        // The number is copied as text, so long digit runs cannot overflow and leading zeros stay.
        // "   12. x" has n = 3 and d = 5, giving level 1, marker "12. " and text offset 7.
        item.marker = line.substr(n, d - n) + ". ";
        item.restOffset = d + 2;
    }
    return item;
}

namespace {

bool KeepsUnderscore(char c) {
    return IsAsciiAlnum(c) || c == '-' || c == '.';
}

}  // namespace

// Scans left to right, gathering ordinary bytes in `plain` until a marked span is found. "a **b**
// c" yields Plain "a ", Bold "b", Plain " c". A span's text is not scanned again, so marks inside
// it stay as literal characters.
std::vector<InlineSpan> SplitInlineSpans(const std::string& line) {
    std::vector<InlineSpan> spans;
    std::string plain;
    auto flushPlain = [&] {
        if (!plain.empty()) spans.push_back({SpanKind::Plain, plain});
        plain.clear();
    };
    auto span = [&](SpanKind kind, size_t from, size_t to) {
        // Pending plain text must go out before the marked span, or the pieces would change order.
        flushPlain();
        spans.push_back({kind, line.substr(from, to - from)});
    };

    size_t i = 0;
    const size_t n = line.size();
    while (i < n) {
        char c = line[i];
        // Backticks open code wherever the scan meets them, so the star in "`a*b`" stays literal.
        // Without a closing backtick the character is ordinary text.
        if (c == '`') {
            size_t close = line.find('`', i + 1);
            if (close != std::string::npos) {
                span(SpanKind::Code, i + 1, close);
                i = close + 1;
                continue;
            }
            plain += c;
            ++i;
            continue;
        }
        // An underscore between two name characters is text, so "snake_case" stays whole. This has
        // to run before the emphasis branch, which would otherwise look for a closing underscore.
        if (c == '_' && i > 0 && i + 1 < n && KeepsUnderscore(line[i - 1]) && KeepsUnderscore(line[i + 1])) {
            plain += c;
            ++i;
            continue;
        }
        if (c == '*' || c == '_') {
            size_t r = 0;
            while (i + r < n && line[i + r] == c) ++r;
            const std::string triple(3, c);
            const std::string pair(2, c);
            // Longer marks are tried first. If "***x***" started with the pair, it would give Bold
            // "*x" and leave a stray star. Without a closing triple, the shorter marks get their
            // turn.
            if (r >= 3) {
                size_t close = line.find(triple, i + 3);
                if (close != std::string::npos) {
                    span(SpanKind::BoldItalic, i + 3, close);
                    i = close + 3;
                    continue;
                }
            }
            if (r >= 2) {
                size_t close = line.find(pair, i + 2);
                if (close != std::string::npos) {
                    span(SpanKind::Bold, i + 2, close);
                    i = close + 2;
                    continue;
                }
            }
            size_t close = line.find(c, i + 1);
            if (close != std::string::npos) {
                span(SpanKind::Italic, i + 1, close);
                i = close + 1;
                continue;
            }
            plain.append(r, c);
            i += r;
            continue;
        }
        plain += c;
        ++i;
    }
    flushPlain();
    return spans;
}
