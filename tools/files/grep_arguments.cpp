/*
 * Splits grep's argument text into context count, pattern and path. ParseGrepArguments first
 * strips a leading context prefix in either form, then divides the remainder by its first line
 * break, by quotes or by its first blank, in that order of preference. The helpers report failure
 * through the error text, and an error leaves the other fields empty or zero, so callers need to
 * look at error first.
 */
#include "tools/files/grep_arguments.h"

#include <cstddef>
#include <limits>

namespace {

bool IsBlankOrBreak(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Wider than the set Trim removes: vertical tab and form feed may end a number or follow a closing
// quote, but are not trimmed away.
bool IsWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

bool IsBreak(char c) {
    return c == '\r' || c == '\n';
}

std::string Trim(const std::string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsBlankOrBreak(text[first])) ++first;
    while (last > first && IsBlankOrBreak(text[last - 1])) --last;
    return text.substr(first, last - first);
}

// The text after the line break at `at` and every CR and LF that follows.
std::string AfterBreaks(const std::string& text, size_t at) {
    while (at < text.size() && IsBreak(text[at])) ++at;
    return text.substr(at);
}

// The context number rule: digits only, fitting 64 bits, at most 50.
bool ParseContextNumber(const std::string& text, GrepArguments& out) {
    const std::string limit = std::to_string(kGrepMaxContextLines);
    uint64_t value = 0;
    bool valid = !text.empty();
    for (char c : text) {
        if (c < '0' || c > '9') {
            valid = false;
            break;
        }
        const auto digit = static_cast<uint64_t>(c - '0');
        // Tests before multiplying, so value never wraps. With value 1844674407370955161 the digit
        // 5 still fits, giving the 64-bit maximum, and 6 is rejected.
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) {
            valid = false;
            break;
        }
        value = value * 10 + digit;
    }
    if (!valid) {
        out.error = "grep -C context must be an integer from 0 to " + limit;
        return false;
    }
    // A number that is well formed but too large gets its own message: 51 ends here, while one
    // beyond 64 bits was already refused as no integer.
    if (value > kGrepMaxContextLines) {
        out.error = "grep -C context exceeds maximum " + limit;
        return false;
    }
    out.contextLines = value;
    return true;
}

// The quoted rule for a line beginning with a quote: the bytes between the
// quotes unchanged (an escaped inner quote keeps its backslash), and the
// trimmed rest of the line.
bool ParseQuoted(const std::string& line, std::string& pattern, std::string& rest, std::string& error) {
    const char quote = line[0];
    size_t close = std::string::npos;
    // Starts after the opening quote, so line[i - 1] always exists. A quote of the other kind is
    // ordinary text.
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == quote && line[i - 1] != '\\') {
            close = i;
            break;
        }
    }
    if (close == std::string::npos) {
        error = "Unterminated quoted grep pattern.";
        return false;
    }
    if (close + 1 < line.size() && !IsWhiteSpace(line[close + 1])) {
        error = "Quoted grep pattern must be followed by whitespace.";
        return false;
    }
    // For "foo bar" src the closing quote is at index 8, so seven bytes from index 1 give foo bar
    // and the rest is src. An empty pair of quotes passes here and is caught at the end of
    // ParseGrepArguments.
    pattern = line.substr(1, close - 1);
    rest = Trim(line.substr(close + 1));
    return true;
}

bool StartsWithQuote(const std::string& text) {
    return !text.empty() && (text[0] == '"' || text[0] == '\'');
}

}  // namespace

GrepArguments ParseGrepArguments(const std::string& text) {
    GrepArguments out;
    const std::string t = Trim(text);
    if (t.empty()) {
        out.error = "grep requires a non-empty pattern";
        return out;
    }
    bool marker = false;
    bool patternOnOwnLine = false;
    std::string rest = t;
    if (t.rfind("@context=", 0) == 0) {
        marker = true;
        const size_t brk = t.find_first_of("\r\n");
        if (brk == std::string::npos) {
            out.error = "native grep context marker requires a pattern on the next line";
            return out;
        }
        // The marker is nine characters long, so the number is whatever stands between index 9 and
        // the line break. Since t is trimmed, some text is sure to follow that break.
        if (!ParseContextNumber(Trim(t.substr(9, brk - 9)), out)) return out;
        // The third character decides whether this is the option: -Class is an ordinary pattern,
        // while -C-1 and -C+1 are taken as the option and then fail as numbers.
        rest = Trim(AfterBreaks(t, brk));
    } else if (t.rfind("-C", 0) == 0 && (t.size() == 2 || (t[2] >= '0' && t[2] <= '9') ||
                                         IsWhiteSpace(t[2]) || t[2] == '-' || t[2] == '+')) {
        size_t at = 2;
        while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
        size_t digits = at;
        while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
        // Refuses -C 3x instead of reading it as count 3 and pattern x.
        if (digits > at && digits < t.size() && !IsWhiteSpace(t[digits])) {
            out.error = "grep -C context must be followed by whitespace";
            return out;
        }
        // With no digits the substring is empty, which ParseContextNumber rejects.
        if (!ParseContextNumber(t.substr(at, digits - at), out)) return out;
        // Remembered because the trim on the next statement removes the break. It makes "foo bar"
        // below -C 2 one pattern, whereas after -C 2 on the same line it means pattern foo and
        // path bar.
        patternOnOwnLine = digits < t.size() && IsBreak(t[digits]);
        rest = Trim(t.substr(digits));
    }

    const size_t brk = rest.find_first_of("\r\n");
    if (brk != std::string::npos) {
        const std::string line = Trim(rest.substr(0, brk));
        out.path = Trim(AfterBreaks(rest, brk));
        // In the marker form quotes are part of the pattern and are searched for as they stand.
        if (marker || !StartsWithQuote(line)) {
            out.pattern = line;
        } else {
            std::string afterQuote;
            // ParseQuoted sets the error itself when it fails; this adds the case of text left
            // behind the closing quote, since the path has its own line here.
            if (ParseQuoted(line, out.pattern, afterQuote, out.error) && !afterQuote.empty()) {
                out.error = "Quoted grep pattern must occupy its complete line.";
                out.pattern.clear();
            }
        }
    } else if (marker) {
        out.pattern = rest;
    } else if (StartsWithQuote(rest)) {
        ParseQuoted(rest, out.pattern, out.path, out.error);
    } else if (patternOnOwnLine) {
        out.pattern = rest;
    } else {
        const size_t blank = rest.find_first_of(" \t");
        if (blank == std::string::npos) {
            out.pattern = rest;
        } else {
            out.pattern = Trim(rest.substr(0, blank));
            out.path = Trim(rest.substr(blank + 1));
        }
    }
    // Reached by -C 3 with nothing after it, for example. An earlier error is kept.
    if (out.error.empty() && out.pattern.empty()) out.error = "Empty grep pattern.";
    if (!out.error.empty()) {
        out.pattern.clear();
        out.path.clear();
        out.contextLines = 0;
    }
    return out;
}
