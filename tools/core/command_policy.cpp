/*
 * Decides from its text alone whether a PowerShell command may run without asking.
 * ClassifyPowerShellCommand trims the command, ScanPowerShellSyntax splits it into statements of
 * pipeline stages and notes the first construct that needs approval, and then the destructive
 * check, the stage allowlist and the key exposure check follow in that order. The literal and
 * expression parsers take a position by reference and move it only on success, so a caller can try
 * another reading from the same place. The lint hints and the pip name check stand apart from this
 * path and share just the small text helpers.
 */
#include "tools/core/command_policy.h"

#include <cctype>
#include <cstring>
#include <unordered_set>

namespace {

// Changes ASCII letters only, so UTF-8 bytes stay as they are and an offset found in the lowered
// copy is valid in the original text too.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Plain ranges instead of the <cctype> calls: the answer does not depend on the locale, and a
// negative char from a UTF-8 byte is simply not a letter.
bool IsAsciiAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsAsciiAlnum(char c) {
    return IsAsciiAlpha(c) || IsAsciiDigit(c);
}
bool IsWordByte(char c) {
    return IsAsciiAlnum(c) || c == '_';
}
// Unicode spaces do not count as blanks. One that touches a command head stays part of it, and
// CheckReadOnlyStage then refuses the head for its shape.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A text of blanks alone gives an empty string: begin runs up to end, and the second loop has
// nothing left to take.
std::string TrimBlanks(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

void SkipBlanks(const std::string& text, size_t& position) {
    while (position < text.size() && IsBlank(text[position])) ++position;
}

// The quote kind that begins at `position` ('\'', '"' or 0) and its length:
// PowerShell reads U+2018..U+201B as single and U+201C..U+201E as double
// quotes, and any quote of a kind closes a string opened by another.
char QuoteAt(const std::string& text, size_t position, size_t& length) {
    length = 1;
    if (position >= text.size()) return 0;
    const char c = text[position];
    if (c == '\'' || c == '"') return c;
    // The three quote bytes must all be inside the text before the third is read. For example E2
    // 80 98 is U+2018, a single quote of length 3.
    if (position + 2 < text.size() && static_cast<unsigned char>(c) == 0xE2 &&
        static_cast<unsigned char>(text[position + 1]) == 0x80) {
        const unsigned char third = static_cast<unsigned char>(text[position + 2]);
        length = 3;
        if (third >= 0x98 && third <= 0x9B) return '\'';
        if (third >= 0x9C && third <= 0x9E) return '"';
    }
    // Other characters that start with E2 80, such as the dash E2 80 94, are no quotes, so the
    // length goes back to 1 and callers advance by single bytes.
    length = 1;
    return 0;
}

char QuoteAt(const std::string& text, size_t position) {
    size_t length = 0;
    return QuoteAt(text, position, length);
}

// One step inside a single-quoted string at `i`, where a quote of `quoteKind`
// and `quoteLength` bytes begins: two single quotes are an escaped one, a
// lone single quote closes the string. Leaves `i` on the last byte taken.
void StepInSingleQuotes(const std::string& text, size_t& i, char quoteKind, size_t quoteLength,
                        bool& inSingle) {
    // An ordinary byte (kind 0) or a double quote is plain content here; i stays put and the
    // caller's loop moves it on by one.
    if (quoteKind != '\'') return;
    size_t nextLength = 0;
    if (QuoteAt(text, i + quoteLength, nextLength) == '\'') {
        // Ends on the last byte of the pair because the caller's loop adds one more. Two ASCII
        // quotes move i by 1, two curly ones by 3 + 3 - 1 = 5.
        i += quoteLength + nextLength - 1;
    } else {
        inSingle = false;
        i += quoteLength - 1;
    }
}

// A letter or _, then letters, digits and _.
bool ParseIdentifier(const std::string& text, size_t& position, std::string& name) {
    // On failure neither position nor name is touched. A leading digit is refused, so "$1a" holds
    // no identifier.
    if (position >= text.size() || !(IsAsciiAlpha(text[position]) || text[position] == '_')) return false;
    const size_t start = position;
    while (position < text.size() && IsWordByte(text[position])) ++position;
    name = text.substr(start, position - start);
    return true;
}

// A single-quoted string with doubled quotes as escapes, or a double-quoted
// one without any $ that ends at its first closing quote.
bool ParseQuotedLiteral(const std::string& text, size_t& position) {
    size_t length = 0;
    const char quote = QuoteAt(text, position, length);
    if (!quote) return false;
    // Works on a copy, so an unterminated or expandable string leaves the caller's position at the
    // opening quote.
    size_t p = position + length;
    while (p < text.size()) {
        size_t closeLength = 0;
        if (QuoteAt(text, p, closeLength) == quote) {
            size_t nextLength = 0;
            // Only single quotes are paired here: 'it''s' is one literal. For "a""b" the reading
            // ends after the second quote, and the caller then meets the rest as leftover text.
            if (quote == '\'' && QuoteAt(text, p + closeLength, nextLength) == '\'') {
                p += closeLength + nextLength;
                continue;
            }
            position = p + closeLength;
            return true;
        }
        // A $ may expand to something else at run time, so the string's value is not known from
        // the text and it does not count as a literal.
        if (quote == '"' && text[p] == '$') return false;
        ++p;
    }
    return false;
}

// Write-Output and echo only print their arguments; the scan's quoting
// rules decide whether those are literal.
const char* const kExactReadOnlyNames[] = {"out-string", "out-default", "out-host", "out-null",    "date",
                                           "whoami",     "hostname",    "echo",     "write-output"};
// Each prefix includes its hyphen, so "get-item" matches and "getitem" does not. The match is on
// the verb alone; whatever follows the hyphen is accepted.
const char* const kReadOnlyPrefixes[] = {"get-",    "test-",  "measure-", "select-",    "where-",
                                         "sort-",   "group-", "compare-", "convertto-", "convertfrom-",
                                         "format-", "find-",  "resolve-"};

const char kBacktickReason[] = "backtick escape syntax requires approval";
const char kInterpolationReason[] = "double-quoted variable/interpolation syntax requires approval";
// This text also serves as a marker: ClassifyPowerShellCommand compares the exposure reason with
// it to decide whether the command counts as destructive.
const char* const kKeyStoreReason = kKeyStoreReadReason;
const char kEnvironmentReason[] =
    "the command reads the environment, which may hold a connection's key; reading it requires approval";

// An empty result means the character is not an operator that asks. The separators '|' and ';' are
// left out because the scan splits on them instead.
std::string OperatorDescription(char c) {
    switch (c) {
        case '&':
            return "call/background operator '&'";
        case '>':
            return "redirection '>'";
        case '<':
            return "redirection '<'";
        case '{':
            return "script block '{'";
        case '}':
            return "script block '}'";
        case '(':
            return "grouping expression '('";
        case ')':
            return "grouping expression ')'";
        default:
            return "";
    }
}

// Looks at the rest of one path segment: it stops at the next slash or blank, so in "a/b*" a
// search from 0 finds nothing while one from 2 finds the star.
bool HasGlobAfter(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size() && text[i] != '/' && !IsBlank(text[i]); ++i)
        if (text[i] == '*' || text[i] == '?' || text[i] == '[') return true;
    return false;
}

// A read-only command may still hand out a key: the key store by any name
// or wildcard, the data folder in any written form, or the environment,
// where a connection's key may live as a reference.
std::string KeyExposureReason(const std::string& command, const PowerShellScan& scan) {
    // Backslashes become slashes in this copy, so one search pattern covers both ways of writing a
    // path.
    std::string lowered = Lower(command);
    for (char& c : lowered)
        if (c == '\\') c = '/';
    // The key store tests come before the environment tests, because a command that matches both
    // must get the reason that marks it destructive. The word counts anywhere in the text, even
    // within a longer file name.
    if (lowered.find("secret") != std::string::npos) return kKeyStoreReason;
    if (lowered.find("share/corvantis") != std::string::npos ||
        lowered.find("xdg_data_home") != std::string::npos)
        return kKeyStoreReason;
    for (const char* folder : {".local/share/", ".local/"})
        for (size_t at = lowered.find(folder); at != std::string::npos; at = lowered.find(folder, at + 1))
            if (HasGlobAfter(lowered, at + std::strlen(folder))) return kKeyStoreReason;
    if (lowered.find("environ") != std::string::npos) return kEnvironmentReason;
    for (size_t at = lowered.find("/proc/"); at != std::string::npos; at = lowered.find("/proc/", at + 1))
        for (size_t p = at + 6; p < lowered.size() && !IsBlank(lowered[p]); ++p)
            if (lowered[p] == '*' || lowered[p] == '?' || lowered[p] == '[') return kEnvironmentReason;
    // A wildcard in the first folder of an absolute path, or after a climb
    // to the parent, may reach /proc.
    for (size_t at = lowered.find('/'); at != std::string::npos; at = lowered.find('/', at + 1)) {
        const bool root = at == 0 || std::strchr(" \t'\"=:,", lowered[at - 1]);
        const bool climb = at >= 2 && lowered.compare(at - 2, 2, "..") == 0;
        if ((root || climb) && HasGlobAfter(lowered, at + 1)) return kEnvironmentReason;
    }
    // Catches a wildcard directly after the letters, as in "get-item env*", where no colon is
    // written and the later drive tests have nothing to find.
    for (size_t at = lowered.find("env"); at != std::string::npos; at = lowered.find("env", at + 1))
        if (at + 3 < lowered.size() &&
            (lowered[at + 3] == '*' || lowered[at + 3] == '?' || lowered[at + 3] == '['))
            return kEnvironmentReason;
    // A drive name written with a wildcard may name env:.
    for (size_t colon = lowered.find(':'); colon != std::string::npos; colon = lowered.find(':', colon + 1)) {
        // Both colons of a "::" are passed over, the first by its right neighbour and the second
        // by its left one, so a static member call is not read as a drive.
        if ((colon + 1 < lowered.size() && lowered[colon + 1] == ':') ||
            (colon > 0 && lowered[colon - 1] == ':'))
            continue;  // [type]::Member
        bool glob = false;
        // Walks back from the colon over letters and wildcard characters. For "e*:" it passes '*'
        // and sets glob; for "c:" it passes a letter alone and the drive is left as it is.
        for (size_t p = colon; p > 0 && (IsAsciiAlpha(lowered[p - 1]) || std::strchr("*?[]", lowered[p - 1]));
             --p)
            glob = glob || !IsAsciiAlpha(lowered[p - 1]);
        if (glob) return kEnvironmentReason;
    }
    // The env: drive and $env: variables, except inside a literal assignment.
    for (const std::vector<std::string>& statement : scan.statements) {
        // The statement must be a single stage, so that text assigned as a literal is exempt while
        // a pipeline that begins the same way is still searched.
        if (statement.size() == 1 && IsLiteralAssignmentStatement(statement.front())) continue;
        for (const std::string& stage : statement) {
            const std::string text = Lower(stage);
            // The byte before decides: "$env:path" and "env:path" match, while in "myenv:x" the
            // preceding letter makes it part of another name.
            for (size_t at = text.find("env:"); at != std::string::npos; at = text.find("env:", at + 1))
                if (at == 0 || !IsWordByte(text[at - 1])) return kEnvironmentReason;
        }
    }
    return "";
}

}  // namespace

// Cuts at the first blank and nowhere else. In echo"x" the quoted part stays in the head, which
// then fails the shape test instead of passing as echo.
std::string StageCommandHead(const std::string& stage) {
    const std::string trimmed = TrimBlanks(stage);
    size_t cut = 0;
    while (cut < trimmed.size() && !IsBlank(trimmed[cut])) ++cut;
    return trimmed.substr(0, cut);
}

bool CheckReadOnlyStage(const std::string& name, std::string& reason) {
    reason.clear();
    // A trailing separator leads here: "get-date;" splits into two statements, and the second
    // holds one empty stage.
    if (name.empty()) {
        reason = "empty pipeline stage";
        return false;
    }
    // The shape is tested before the prefixes; otherwise "get-x.ps1" or a path beginning with
    // "get-" would pass on its first letters.
    for (char c : name)
        if (!IsAsciiAlnum(c) && c != '-' && c != '_') {
            reason = "command head '" + name + "' is outside the simple read-only cmdlet shape";
            return false;
        }
    const std::string lowered = Lower(name);
    for (const char* exact : kExactReadOnlyNames)
        if (lowered == exact) return true;
    for (const char* prefix : kReadOnlyPrefixes)
        if (lowered.rfind(prefix, 0) == 0) return true;
    reason = "command '" + name + "' is outside the automatic read-only allowlist";
    return false;
}

// Accepts a plain $name with a boolean, a quoted literal or whole digits as its value. A scoped
// name such as $env:x fails, because the identifier ends at the colon where '=' is expected.
bool IsLiteralAssignmentStatement(const std::string& statement) {
    const std::string& t = statement;
    size_t p = 0;
    SkipBlanks(t, p);
    if (p >= t.size() || t[p] != '$') return false;
    ++p;
    std::string name;
    if (!ParseIdentifier(t, p, name)) return false;
    SkipBlanks(t, p);
    if (p >= t.size() || t[p] != '=') return false;
    ++p;
    if (p < t.size() && t[p] == '=') return false;
    SkipBlanks(t, p);
    if (t.compare(p, 5, "$true") == 0 || t.compare(p, 6, "$false") == 0) {
        // The letter after the $ tells the two words apart: "$true" is 5 characters long and
        // "$false" is 6.
        p += t[p + 1] == 't' ? 5 : 6;
        // The word must end here, so "$trueish" is not taken for a boolean.
        if (p < t.size() && !IsBlank(t[p])) return false;
    } else if (QuoteAt(t, p)) {
        if (!ParseQuotedLiteral(t, p)) return false;
    } else if (p < t.size() && IsAsciiDigit(t[p])) {
        while (p < t.size() && IsAsciiDigit(t[p])) ++p;
    } else {
        return false;
    }
    SkipBlanks(t, p);
    // Anything left over makes the value more than a literal: in "$a = 1.5" the digits end at the
    // dot, and in "$a = 'x' + $b" the string ends before the plus, so both return false.
    return p == t.size();
}

// Returns 0 for no here-string, 1 for a complete one and 2 for one that never closes. On 1
// position lies on the closing '@' and the content is the range from contentStart up to closing;
// on 2 quote and contentStart are set but position and closing are unchanged.
int FindHereString(const std::string& text, size_t& position, char& quote, size_t& contentStart,
                   size_t& closing) {
    if (position >= text.size() || text[position] != '@') return 0;
    size_t quoteLength = 0;
    const char q = QuoteAt(text, position + 1, quoteLength);
    if (!q) return 0;
    // Only spaces and tabs may stand between the opening quote and the line end. Other text there
    // means this is no here-string, and the caller reads the '@' in another way.
    size_t k = position + 1 + quoteLength;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    if (k >= text.size() || (text[k] != '\r' && text[k] != '\n')) return 0;
    quote = q;
    contentStart = text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n' ? k + 2 : k + 1;
    // The search starts at the header's own line break, so an empty here-string closes on the very
    // next line. closing is then contentStart - 1, and a loop over the content runs zero times.
    for (size_t m = text.find('\n', k); m != std::string::npos; m = text.find('\n', m + 1)) {
        size_t closeLength = 0;
        if (QuoteAt(text, m + 1, closeLength) == q && m + 1 + closeLength < text.size() &&
            text[m + 1 + closeLength] == '@') {
            closing = m;
            position = m + 1 + closeLength;
            return 1;
        }
    }
    return 2;
}

bool ParsePlainStringLiteral(const std::string& text, size_t& position) {
    return ParseQuotedLiteral(text, position);
}

// Reads digits with an optional fraction, or a fraction alone such as ".5". A sign is not part of
// the number, and for "5." the reading stops before the dot.
bool ParseNumberLiteral(const std::string& text, size_t& position) {
    size_t p = position;
    const size_t n = text.size();
    if (p < n && IsAsciiDigit(text[p])) {
        while (p < n && IsAsciiDigit(text[p])) ++p;
        if (p + 1 < n && text[p] == '.' && IsAsciiDigit(text[p + 1])) {
            ++p;
            while (p < n && IsAsciiDigit(text[p])) ++p;
        }
    } else if (p + 1 < n && text[p] == '.' && IsAsciiDigit(text[p + 1])) {
        ++p;
        while (p < n && IsAsciiDigit(text[p])) ++p;
    } else {
        return false;
    }
    if (p + 1 < n) {
        // A size unit counts only when the word ends with it: "1mb" is read whole, while "1mbx"
        // gives just the 1 and leaves the letters for the caller to refuse.
        const std::string suffix = Lower(text.substr(p, 2));
        for (const char* unit : {"kb", "mb", "gb", "tb", "pb"})
            if (suffix == unit && (p + 2 >= n || !IsWordByte(text[p + 2]))) {
                p += 2;
                break;
            }
    }
    position = p;
    return true;
}

// Reads "$_" with any number of member names, as in "$_.A.B". A dot without a name fails, and a
// method call stops before its '(', which the surrounding expression does not accept. Position
// must not lie beyond the end of the text, or compare throws.
bool ParsePipelineVariablePath(const std::string& text, size_t& position) {
    if (text.compare(position, 2, "$_") != 0) return false;
    size_t p = position + 2;
    while (p < text.size() && text[p] == '.') {
        ++p;
        std::string name;
        if (!ParseIdentifier(text, p, name)) return false;
    }
    position = p;
    return true;
}

namespace {

// Parentheses and [math] calls nest by recursion; deeper than this the
// expression is not read (a command of 4 MiB would otherwise run the
// parser off the stack) and the command asks.
constexpr int kMaxExpressionDepth = 32;
const char kDeepExpressionReason[] =
    "calculated property expression nested too deeply to check requires approval";

// The arithmetic of a calculated property, one reader per parse so the
// depth is counted across the recursion.
class ExpressionReader {
public:
    // Keeps a reference and no copy, so the text must outlive the reader.
    explicit ExpressionReader(const std::string& text) : m_text(text) {}
    bool TooDeep() const { return m_tooDeep; }

    // Reads a call such as "[math]::Round($_.Length / 1mb, 2)". It works on p until the closing
    // parenthesis is found, so after a failure Term can try the same place as a variable or
    // number.
    bool MathCall(size_t& position) {
        const std::string& text = m_text;
        size_t p = position;
        std::string name;
        if (p >= text.size() || text[p] != '[') return false;
        ++p;
        if (!ParseIdentifier(text, p, name) || Lower(name) != "math") return false;
        if (text.compare(p, 3, "]::") != 0) return false;
        p += 3;
        if (!ParseIdentifier(text, p, name)) return false;
        const std::string function = Lower(name);
        // Just these four rounding functions are accepted, in either letter case. Another member
        // of the class makes the whole expression unreadable, and the scan then asks.
        if (function != "round" && function != "floor" && function != "ceiling" && function != "truncate")
            return false;
        SkipBlanks(text, p);
        if (p >= text.size() || text[p] != '(') return false;
        ++p;
        SkipBlanks(text, p);
        if (p < text.size() && text[p] == ')') {
            position = p + 1;
            return true;
        }
        // Each argument is a full expression and so passes the depth count again; calls nested in
        // calls are limited in the same way as parentheses.
        if (!Expression(p)) return false;
        for (;;) {
            SkipBlanks(text, p);
            if (p < text.size() && text[p] == ',') {
                ++p;
                if (!Expression(p)) return false;
                continue;
            }
            break;
        }
        if (p >= text.size() || text[p] != ')') return false;
        position = p + 1;
        return true;
    }

    // Tries a parenthesised expression first, then a math call, a pipeline variable and a number.
    // A leading sign fits none of them, so "-1" is refused.
    bool Term(size_t& position) {
        const std::string& text = m_text;
        size_t p = position;
        SkipBlanks(text, p);
        if (p < text.size() && text[p] == '(') {
            ++p;
            if (!Expression(p)) return false;
            SkipBlanks(text, p);
            if (p >= text.size() || text[p] != ')') return false;
            position = p + 1;
            return true;
        }
        size_t q = p;
        if (!MathCall(q)) {
            q = p;
            if (!ParsePipelineVariablePath(text, q)) {
                q = p;
                if (!ParseNumberLiteral(text, q)) return false;
            }
        }
        position = q;
        return true;
    }

    bool Expression(size_t& position) {
        // The outermost expression counts as one level. A number in 31 pairs of parentheses makes
        // 32 nested calls and is read; with 32 pairs the 33rd call stops here.
        if (m_depth >= kMaxExpressionDepth) {
            m_tooDeep = true;
            return false;
        }
        ++m_depth;
        const bool ok = ExpressionBody(position);
        // Taken back on failure as well as success, so the count is the current nesting and terms
        // side by side do not add up.
        --m_depth;
        return ok;
    }

private:
    // Checks the form only and computes nothing, so operators are taken left to right without
    // precedence. The loop ends when no operator follows a term.
    bool ExpressionBody(size_t& position) {
        const std::string& text = m_text;
        size_t p = position;
        if (!Term(p)) return false;
        for (;;) {
            // Looks past blanks with a second index, so when no operator follows, position ends
            // right after the last term and not after the blanks.
            size_t q = p;
            SkipBlanks(text, q);
            // strchr also finds the terminating zero of its list, so without the test for '\0' a
            // zero byte in the command would count as an operator.
            if (q < text.size() && text[q] != '\0' && std::strchr("+-*/%", text[q])) {
                p = q + 1;
                if (!Term(p)) return false;
                continue;
            }
            break;
        }
        position = p;
        return true;
    }

    const std::string& m_text;
    int m_depth = 0;
    // Once set it stays set, which lets the caller tell a refusal for depth from one for form
    // after the recursion has unwound.
    bool m_tooDeep = false;
};

// ParseCalculatedProperty; `tooDeep` tells a refusal for depth apart.
bool ReadCalculatedProperty(const std::string& text, size_t& position, bool& tooDeep) {
    tooDeep = false;
    if (text.compare(position, 2, "@{") != 0) return false;
    size_t p = position + 2;
    bool haveName = false, haveExpression = false;
    for (;;) {
        SkipBlanks(text, p);
        std::string key;
        if (!ParseIdentifier(text, p, key)) return false;
        key = Lower(key);
        SkipBlanks(text, p);
        if (p >= text.size() || text[p] != '=') return false;
        ++p;
        SkipBlanks(text, p);
        if (key == "n" || key == "name" || key == "l" || key == "label") {
            // A second name is refused along with one that is not a plain string, so a repeated
            // key cannot replace what was checked first.
            if (haveName || !ParsePlainStringLiteral(text, p)) return false;
            haveName = true;
        } else if (key == "e" || key == "expression") {
            if (haveExpression || p >= text.size() || text[p] != '{') return false;
            ++p;
            ExpressionReader reader(text);
            if (!reader.Expression(p)) {
                tooDeep = reader.TooDeep();
                return false;
            }
            SkipBlanks(text, p);
            if (p >= text.size() || text[p] != '}') return false;
            ++p;
            haveExpression = true;
        } else {
            return false;
        }
        SkipBlanks(text, p);
        // After a semicolon the loop expects another key, so a table that ends in ";}" is refused.
        if (p < text.size() && text[p] == ';') {
            ++p;
            continue;
        }
        if (p < text.size() && text[p] == '}') break;
        return false;
    }
    if (!haveName || !haveExpression) return false;
    position = p + 1;
    return true;
}

}  // namespace

// Each of these entry points makes a fresh reader, so the depth count starts at zero on every
// call. A result of false does not say whether form or depth was the cause.
bool ParseMathCall(const std::string& text, size_t& position) {
    return ExpressionReader(text).MathCall(position);
}

bool ParseExpressionTerm(const std::string& text, size_t& position) {
    return ExpressionReader(text).Term(position);
}

bool ParseArithmeticExpression(const std::string& text, size_t& position) {
    return ExpressionReader(text).Expression(position);
}

bool ParseCalculatedProperty(const std::string& text, size_t& position) {
    bool tooDeep = false;
    return ReadCalculatedProperty(text, position, tooDeep);
}

PowerShellScan ScanPowerShellSyntax(const std::string& text) {
    PowerShellScan scan;
    // The first reason wins and the scan goes on, because a later unterminated string must still
    // be reported and the statement list must be complete.
    auto ask = [&scan](const std::string& reason) {
        if (scan.needsApproval) return;
        scan.needsApproval = true;
        scan.reason = reason;
    };
    // Overrides an approval request noted earlier: text that cannot be read is reported as an
    // error, and its partial statements are dropped so that nothing acts on them.
    auto malformed = [&scan](const std::string& error) {
        scan.parsed = false;
        scan.needsApproval = false;
        scan.reason = error;
        scan.statements.clear();
        return scan;
    };
    const size_t n = text.size();
    bool inSingle = false, inDouble = false;
    size_t stageStart = 0;
    std::vector<std::string> stages;
    for (size_t i = 0; i < n; ++i) {
        const char c = text[i];
        size_t quoteLength = 0;
        const char quote = QuoteAt(text, i, quoteLength);
        // Tested before the string states, so a backtick asks even inside single quotes. There it
        // is an ordinary character, though, and must not skip the next byte, or the closing quote
        // of 'a`' would be missed.
        if (c == '`') {
            ask(kBacktickReason);
            if (!inSingle && i + 1 < n) ++i;
            continue;
        }
        if (inSingle) {
            StepInSingleQuotes(text, i, quote, quoteLength, inSingle);
            continue;
        }
        if (inDouble) {
            // A doubled quote needs no case of its own: in "a""b" the second quote closes the
            // string and the third opens it again, with no separator read in between.
            if (quote == '"') {
                inDouble = false;
                i += quoteLength - 1;
            } else if (c == '$') {
                ask(kInterpolationReason);
            }
            continue;
        }
        // A line break asks but does not split, so a command of several lines stays in one
        // statement unless it has semicolons.
        if (c == '\r' || c == '\n') {
            ask("multi-line PowerShell syntax requires approval");
            continue;
        }
        if (quote) {
            (quote == '\'' ? inSingle : inDouble) = true;
            i += quoteLength - 1;
            continue;
        }
        // A # in the middle of a word, as in "a#b", does not start a comment, so the text after it
        // is still scanned.
        if (c == '#' && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
            size_t end = text.find_first_of("\r\n", i);
            if (end == std::string::npos) end = n;
            if (text.substr(i, end - i).find_first_of(";|&`") != std::string::npos)
                ask("comment containing command separators requires approval");
            // Stops one byte before the line end, so the loop reads the line break next and asks
            // for it.
            i = end - 1;
            continue;
        }
        if (c == '<' && i + 1 < n && text[i + 1] == '#') {
            // The search begins after the opening pair, so the '#' of "<#>" cannot serve as its
            // own closing mark.
            const size_t close = i + 4 <= n ? text.find("#>", i + 2) : std::string::npos;
            if (close == std::string::npos) return malformed("unterminated block comment");
            ask("block comment syntax requires approval");
            i = close + 1;
            continue;
        }
        if (c == '@') {
            size_t position = i, contentStart = 0, closing = 0;
            char hereQuote = 0;
            const int found = FindHereString(text, position, hereQuote, contentStart, closing);
            if (found == 2)
                return malformed(
                    hereQuote == '\''
                        ? "unterminated single-quoted here-string (closing '@ must start a line)"
                        : "unterminated double-quoted here-string (closing \"@ must start a line)");
            if (found == 1) {
                ask(hereQuote == '\'' ? "here-string syntax requires approval"
                                      : "double-quoted here-string (expandable) requires approval");
                i = position;
                continue;
            }
            size_t tableEnd = i;
            bool tooDeep = false;
            if (i + 1 < n && text[i + 1] == '{' && ReadCalculatedProperty(text, tableEnd, tooDeep)) {
                // The whole table is stepped over, so the braces and parentheses of an arithmetic
                // expression that was read in full do not reach the operator tests below.
                i = tableEnd - 1;
                continue;
            }
            // Must come before the test for "@{", since the first reason is kept and the general
            // one would hide that the depth was the cause.
            if (tooDeep) ask(kDeepExpressionReason);
        }
        for (const char* opener : {"$(", "@(", "@{"})
            if (text.compare(i, 2, opener) == 0) {
                ask(std::string("PowerShell expression syntax '") + opener + "' requires approval");
                break;
            }
        const std::string description = OperatorDescription(c);
        if (!description.empty()) ask(description + " requires approval");
        if (c == '|' || c == ';') {
            // Neighbouring separators leave an empty stage: "a || b" gives "a ", "" and " b", and
            // the empty one is refused later by CheckReadOnlyStage.
            stages.push_back(text.substr(stageStart, i - stageStart));
            stageStart = i + 1;
            if (c == ';') {
                scan.statements.push_back(std::move(stages));
                // A vector that was moved from has no promised content, so clear() makes sure the
                // next statement starts empty.
                stages.clear();
            }
        }
    }
    if (inSingle) return malformed("unterminated single-quoted string");
    if (inDouble) return malformed("unterminated double-quoted string");
    // The last stage has no separator behind it and is added here, even when it is empty.
    stages.push_back(text.substr(stageStart));
    scan.statements.push_back(std::move(stages));
    scan.parsed = true;
    return scan;
}

PowerShellClassification ClassifyPowerShellCommand(const std::string& command) {
    return ClassifyPowerShellCommand(command, CommandPlaces());
}

// The checks run from the strictest to the mildest and the first that applies returns with its
// reason. autoRun is set at the very end, after all of them have let the command through.
PowerShellClassification ClassifyPowerShellCommand(const std::string& command, const CommandPlaces& places) {
    PowerShellClassification result;
    const std::string trimmed = TrimBlanks(command);
    if (trimmed.empty()) {
        result.reason = "empty command";
        return result;
    }
    const PowerShellScan scan = ScanPowerShellSyntax(trimmed);
    if (!scan.parsed) {
        // Unreadable text returns with a reason alone; approval is not offered on this path.
        result.reason = scan.reason;
        return result;
    }
    // What cannot be undone says so before any other reason.
    if (FindDestructiveCommand(trimmed, places, result.reason, result.target)) {
        result.requiresApproval = true;
        result.destructive = true;
        return result;
    }
    if (scan.needsApproval) {
        result.requiresApproval = true;
        result.reason = scan.reason;
        return result;
    }
    for (size_t i = 0; i < scan.statements.size(); ++i) {
        const std::vector<std::string>& stages = scan.statements[i];
        // A lone literal assignment runs no command and so has no head to look up. With a pipe
        // behind it the statement has two stages and is checked like the others.
        if (stages.size() == 1 && IsLiteralAssignmentStatement(stages.front())) continue;
        for (size_t j = 0; j < stages.size(); ++j) {
            const std::string head = StageCommandHead(stages[j]);
            std::string reason;
            if (CheckReadOnlyStage(head, reason)) {
                // On Linux these are the system programs: an argument sets
                // the clock or the host name.
                const std::string lowered = Lower(head);
                // The head is the first word of the trimmed stage, so the two differ exactly when
                // something follows it: " date " is equal and "date -u" is not.
                if ((lowered == "date" || lowered == "hostname") && TrimBlanks(stages[j]) != head)
                    reason = "command '" + head +
                             "' with arguments is the system program, which can change " +
                             (lowered == "date" ? "the clock" : "the host name");
                else
                    continue;
            }
            result.requiresApproval = true;
            // Both numbers count from 1 for the reader: in "get-date; get-item x | foo" the
            // refusal names statement 2, stage 2.
            result.reason =
                "statement " + std::to_string(i + 1) + ", stage " + std::to_string(j + 1) + ": " + reason;
            return result;
        }
    }
    // Runs last and on the whole command, because a pipeline of accepted commands can still print
    // a key.
    const std::string exposure = KeyExposureReason(trimmed, scan);
    if (!exposure.empty()) {
        result.requiresApproval = true;
        // Keys read out cannot be taken back: the chat's trust never covers it.
        result.destructive = exposure == kKeyStoreReason;
        result.reason = exposure;
        return result;
    }
    result.autoRun = true;
    return result;
}

char PowerShellQuoteAt(const std::string& text, size_t position, size_t& length) {
    return QuoteAt(text, position, length);
}

// Ignores letter case. A match means that a simple assignment stands somewhere in the text, not
// that it comes before the use; "+=" does not count, since the '+' is not stepped over.
bool IsVariableAssignedInCommand(const std::string& command, const std::string& name) {
    const std::string lowered = Lower(command);
    const std::string plain = "$" + Lower(name);
    const std::string braced = "${" + Lower(name) + "}";
    for (const std::string* form : {&plain, &braced}) {
        for (size_t at = lowered.find(*form); at != std::string::npos; at = lowered.find(*form, at + 1)) {
            size_t p = at + form->size();
            // The plain form must end where the name ends, or "$names = 1" would count as an
            // assignment to $name. The braced form ends itself with its '}'.
            if (form == &plain && p < lowered.size() && IsWordByte(lowered[p])) continue;
            while (p < lowered.size() && (lowered[p] == ' ' || lowered[p] == '\t')) ++p;
            if (p < lowered.size() && lowered[p] == '=' && (p + 1 >= lowered.size() || lowered[p + 1] != '='))
                return true;
        }
    }
    return false;
}

namespace {

// The lower-cased names IsVariableAssignedInCommand is true for, in one
// pass: "$name" (its whole run of word bytes) or "${name}", then blanks,
// then "=" that is not "==".
std::unordered_set<std::string> AssignedVariableNames(const std::string& command) {
    std::unordered_set<std::string> names;
    const std::string lowered = Lower(command);
    const size_t n = lowered.size();
    for (size_t at = lowered.find('$'); at != std::string::npos; at = lowered.find('$', at + 1)) {
        size_t p = at + 1;
        const bool braced = p < n && lowered[p] == '{';
        if (braced) ++p;
        const size_t start = p;
        while (p < n && IsWordByte(lowered[p])) ++p;
        if (p == start) continue;
        const size_t end = p;
        if (braced) {
            // A name inside braces that is not pure word bytes, such as "${env:x}", is left out;
            // the run stops at the colon and finds no closing brace.
            if (p >= n || lowered[p] != '}') continue;
            ++p;
        }
        while (p < n && (lowered[p] == ' ' || lowered[p] == '\t')) ++p;
        if (p < n && lowered[p] == '=' && (p + 1 >= n || lowered[p + 1] != '='))
            names.insert(lowered.substr(start, end - start));
    }
    return names;
}

}  // namespace

std::vector<std::string> PowerShellLintHints(const std::string& command) {
    std::vector<std::string> hints;
    if (command.size() > 1 && command.find("`\"") != std::string::npos)
        hints.push_back(
            "backtick-escaped double quote (`\") present. Prefer single quotes inside a double-quoted string "
            "when "
            "interpolation is needed, or the -f format operator when it is not; escaped double quotes are "
            "the "
            "construct most often corrupted when code is regenerated or relayed.");
    // Names keep their spelling for the message, while the lowered set makes "$My_Var" and
    // "$my_var" give one hint, in the order of first appearance.
    std::vector<std::string> names;
    std::unordered_set<std::string> seen;  // lower-cased
    // Read once, so the hints stay linear in the command however many
    // names it holds.
    const std::unordered_set<std::string> assigned = AssignedVariableNames(command);
    // A $ in an expandable string: "$name_suffix" reads as one name.
    auto candidate = [&](size_t dollar) -> size_t {
        // Returns the last byte it took, because the calling loops add one themselves. When no
        // name follows the $, that is the $ itself.
        const size_t start = dollar + 1;
        if (start >= command.size() || !(IsAsciiAlpha(command[start]) || command[start] == '_'))
            return dollar;
        size_t end = start;
        while (end < command.size() && IsWordByte(command[end])) ++end;
        const std::string name = command.substr(start, end - start);
        // Only a name with an underscore can be a shorter variable with literal text run into it.
        // "$_" alone is one character long and is left out.
        if (name.size() >= 2 && name.find('_') != std::string::npos) {
            std::string lowered = Lower(name);
            if (!assigned.count(lowered) && seen.insert(std::move(lowered)).second) names.push_back(name);
        }
        return end - 1;
    };
    bool inSingle = false, inDouble = false;
    for (size_t i = 0; i < command.size(); ++i) {
        const char c = command[i];
        size_t quoteLength = 0;
        const char quote = QuoteAt(command, i, quoteLength);
        if (inSingle) {
            StepInSingleQuotes(command, i, quote, quoteLength, inSingle);
            continue;
        }
        if (inDouble) {
            if (c == '`') {
                // Skips the escaped character, so an escaped quote does not end the string and an
                // escaped $ starts no name.
                ++i;
            } else if (quote == '"') {
                size_t nextLength = 0;
                // A doubled quote is stepped over as one escaped quote, and the scan stays inside
                // the string.
                if (QuoteAt(command, i + quoteLength, nextLength) == '"')
                    i += quoteLength + nextLength - 1;
                else {
                    inDouble = false;
                    i += quoteLength - 1;
                }
            } else if (c == '$') {
                i = candidate(i);
            }
            continue;
        }
        if (c == '@') {
            size_t position = i, contentStart = 0, closing = 0;
            char hereQuote = 0;
            if (FindHereString(command, position, hereQuote, contentStart, closing) == 1) {
                // Only the double-quoted form expands variables; the content of a single-quoted
                // one is skipped whole.
                if (hereQuote == '"')
                    for (size_t k = contentStart; k < closing; ++k) {
                        if (command[k] == '`')
                            ++k;
                        else if (command[k] == '$')
                            k = candidate(k);
                    }
                i = position;
                continue;
            }
        }
        if (quote) {
            (quote == '\'' ? inSingle : inDouble) = true;
            i += quoteLength - 1;
        } else if (c == '`') {
            // Outside strings an escaped quote opens nothing, so the character after the backtick
            // is passed over.
            ++i;
        }
    }
    for (const std::string& name : names)
        hints.push_back(
            "\"$" + name +
            "\" inside a double-quoted string parses as ONE variable name (underscores are identifier "
            "characters), and no assignment to $" +
            name +
            " appears in this command. If a shorter variable plus literal text was intended, brace it: "
            "${Var}_suffix.");
    return hints;
}

// Matches the plain name and variants set off by a hyphen or dot, such as "requirements-dev.txt"
// and "dev-requirements.txt", but not "myrequirements.txt". Letter case counts, so a caller that
// wants to ignore it lowers the name first.
bool IsRequirementsFileName(const std::string& name) {
    if (name == "requirements.txt") return true;
    // The length test must stand first, as size() - 4 would wrap around for a shorter name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) return false;
    return name.rfind("requirements-", 0) == 0 || name.rfind("requirements.", 0) == 0 ||
           name.find("-requirements") != std::string::npos || name.find(".requirements") != std::string::npos;
}

// On success name holds the normalised package name; on failure it stays empty and error says why.
bool NormalizePipPackageName(const std::string& argument, std::string& name, std::string& error) {
    name.clear();
    error.clear();
    size_t begin = 0, end = argument.size();
    auto strip = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'';
    };
    while (begin < end && strip(argument[begin])) ++begin;
    while (end > begin && strip(argument[end - 1])) --end;
    // Lowering and turning underscores into hyphens come before the lookups, so "PIL" finds its
    // alias and "Requirements_dev.txt" is recognised as a requirements file.
    std::string text = Lower(argument.substr(begin, end - begin));
    for (char& c : text)
        if (c == '_') c = '-';
    // Maps import names to the package that provides them. No package name here is itself an
    // alias, so the order of the entries does not matter.
    static const std::pair<const char*, const char*> kAliases[] = {{"docx", "python-docx"},
                                                                   {"fitz", "pymupdf"},
                                                                   {"pil", "pillow"},
                                                                   {"pptx", "python-pptx"},
                                                                   {"bs4", "beautifulsoup4"}};
    for (const auto& [alias, real] : kAliases)
        if (text == alias) text = real;
    // Must precede the tests of the first and last character, since front() and back() are
    // undefined on an empty string.
    if (text.empty()) {
        error = "python_install_package requires one package name.";
        return false;
    }
    // Refuses anything beyond letters, digits, dots and hyphens, so "numpy==1.2" fails at its
    // first '=' and "a/b" at the slash.
    for (char c : text)
        if (!IsAsciiAlnum(c) && c != '.' && c != '-') {
            error =
                "python_install_package accepts one simple package name only; no versions, paths, URLs, "
                "extras, pip flags, or requirements files.";
            return false;
        }
    if (text.front() == '-' || IsRequirementsFileName(text)) {
        error = "python_install_package does not accept pip flags or requirements files.";
        return false;
    }
    // A leading hyphen was refused above, so the one character that can still fail here is a dot,
    // as in ".x".
    if (!IsAsciiAlnum(text.front())) {
        error = "python_install_package package names must start with a letter or digit.";
        return false;
    }
    if (!IsAsciiAlnum(text.back())) {
        error = "python_install_package package names must end with a letter or digit.";
        return false;
    }
    name = text;
    return true;
}
