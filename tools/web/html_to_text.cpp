/*
 * Turns HTML into Markdown-like plain text, and offers the smaller steps (stripping, title, links,
 * entities) on their own. HtmlToText runs three passes in a fixed order: ConvertHtmlMarkup
 * replaces tags with marks, DecodeHtmlEntities decodes the text, CleanUpConvertedText settles
 * white space. StripNonContentHtml is not part of that chain, so the text inside scripts and menus
 * stays in unless it was run on the page beforehand. Scanning is by byte and ASCII only, and
 * broken markup ends a pass early or is kept as text instead of raising an error.
 */
#include "tools/web/html_to_text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <utility>
#include <vector>

#include "tools/web/web_fetch.h"

namespace {

constexpr size_t npos = std::string_view::npos;

// The range from tab to carriage return also takes in line feed, vertical tab and form feed. Bytes
// of 0x80 and above are not spaces, so UTF-8 sequences are not split.
inline bool IsSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool IsAlpha(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool IsAlnum(unsigned char c) {
    return IsAlpha(c) || (c >= '0' && c <= '9');
}
inline char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only ASCII letters change and the length stays the same, so a position found in the copy is
// valid in the original; ExtractHrefAttribute relies on that.
std::string LowerCopy(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = Lower(c);
    return out;
}

// Only the text is lowered, so the prefix must be given in lower case.
bool StartsWithNoCase(std::string_view text, size_t at, std::string_view prefix) {
    // The min keeps the subtraction from wrapping round when `at` lies past the end; the remainder
    // is then 0.
    if (text.size() - std::min(at, text.size()) < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[at + i]) != prefix[i]) return false;
    return true;
}

// The result is a view into the same characters and must not outlive them.
std::string_view Trim(std::string_view text) {
    size_t b = 0;
    size_t e = text.size();
    while (b < e && IsSpace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && IsSpace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

// Each run of whitespace becomes one space, appended to `out`.
void AppendCollapsed(std::string& out, std::string_view text) {
    bool inSpace = false;
    for (char c : text) {
        if (IsSpace(static_cast<unsigned char>(c))) {
            inSpace = true;
            continue;
        }
        // The space is written only once another character follows, so a run at the end leaves
        // nothing: " a  b " is appended as " a b". Callers that want no leading space trim first.
        if (inSpace) out += ' ';
        inSpace = false;
        out += c;
    }
}

// A name's index in this list is also its slot in CloseTagFinder, so both sides have to use the
// same order.
constexpr std::array<std::string_view, 10> kDroppedElements = {
    "script", "style", "noscript", "svg", "nav", "footer", "template", "textarea", "select", "iframe"};

// Script, style, textarea, noscript and iframe hold raw text: a "/" on
// their start tag closes nothing, as in a browser.
bool IgnoresSelfClosing(std::string_view name) {
    return name == "script" || name == "style" || name == "textarea" || name == "noscript" ||
           name == "iframe";
}

// The next "</name" at or after a position that ends its name there (white
// space, "/", ">" or the end follows: "</scriptx>" closes nothing),
// remembered per name: searches only move forward, so every name's text is
// scanned once in all.
class CloseTagFinder {
public:
    explicit CloseTagFinder(std::string_view text) : m_text(text) { m_found.fill(kUnknown); }
    // `name` is an index into kDroppedElements. For one name `from` must not go back between
    // calls, because the remembered position may lie beyond an earlier tag.
    size_t Find(size_t name, size_t from) {
        size_t& cached = m_found[name];
        // Nothing was found from an earlier start, so nothing can be found from a later one. A
        // page with many unclosed tags is therefore not searched again for each.
        if (cached == npos) return npos;
        // kUnknown is greater than any real position, so it has to be ruled out before the
        // comparison, or it would be returned as a hit.
        if (cached != kUnknown && cached >= from) return cached;
        const std::string needle = "</" + std::string(kDroppedElements[name]);
        size_t at = FindNoCase(m_text, needle, from);
        while (at != npos) {
            const size_t after = at + needle.size();
            if (after == m_text.size() || m_text[after] == '>' || m_text[after] == '/' ||
                IsSpace(static_cast<unsigned char>(m_text[after])))
                break;
            at = FindNoCase(m_text, needle, at + 1);
        }
        cached = at;
        return cached;
    }

private:
    static constexpr size_t kUnknown = npos - 1;
    std::string_view m_text;
    std::array<size_t, kDroppedElements.size()> m_found{};
};

// A link whose "[" is written and whose end tag is still to come. `start` is the index of that "["
// in the raw output, dropped brackets included.
struct OpenLink {
    std::string url;
    size_t start = 0;
    bool hasText = false;
};

// The markup pass's output. An empty link's "[" is not erased where it
// stands (that would move the rest of the text once per link): it is noted
// and left out when the text is taken, and the checks of the line steps
// read the text as if it were gone.
class MarkupOutput {
public:
    explicit MarkupOutput(size_t reserve) { m_text.reserve(reserve); }

    void Append(std::string_view s) { m_text.append(s.data(), s.size()); }
    void Append(char c) { m_text.push_back(c); }
    size_t Position() const { return m_text.size(); }
    // True as well when all that was written are brackets dropped since, so no line break is put
    // before the first real text.
    bool Empty() const { return m_text.size() == m_dropped.size(); }

    // The character `back` places before the end (0 is the last), skipping
    // dropped ones; 0 when there is none.
    char Back(size_t back) const {
        size_t i = m_text.size();
        while (i > 0) {
            --i;
            // The set is asked only when something was dropped, which keeps the common case cheap.
            if (!m_dropped.empty() && m_droppedSet.count(i)) continue;
            if (back == 0) return m_text[i];
            --back;
        }
        return 0;
    }

    void LineBreak() {
        // Adds nothing at the very start or after an existing line feed, so neighbouring block
        // tags share one break.
        if (!Empty() && Back(0) != '\n') Append('\n');
    }
    void EnsureBlankLine() {
        // Otherwise the output is filled up to two line feeds: "a" gets two, "a\n" gets one, and
        // text that already ends in two gets none.
        if (Empty()) return;
        while (!(Back(0) == '\n' && Back(1) == '\n')) Append('\n');
    }

    // Drops the "[" written at `start`, when it is still there.
    void DropOpenBracket(size_t start) {
        if (start >= m_text.size() || m_text[start] != '[' || m_droppedSet.count(start)) return;
        // As the last character it can go at once without moving anything, and needs no note.
        if (start + 1 == m_text.size()) {
            m_text.pop_back();
            return;
        }
        m_dropped.push_back(start);
        m_droppedSet.insert(start);
    }

    std::string Take() {
        // The text is moved out, so this is the last call made on the object.
        if (m_dropped.empty()) return std::move(m_text);
        // Nested links close from the inside out, so an inner bracket at 5 is noted before the
        // outer one at 0. The copying below needs rising positions.
        std::sort(m_dropped.begin(), m_dropped.end());
        std::string out;
        out.reserve(m_text.size());
        size_t from = 0;
        for (size_t at : m_dropped) {
            out.append(m_text, from, at - from);
            from = at + 1;
        }
        out.append(m_text, from, std::string::npos);
        return out;
    }

private:
    std::string m_text;
    std::vector<size_t> m_dropped;
    std::unordered_set<size_t> m_droppedSet;
};

void CloseMarkdownLink(MarkupOutput& out, std::vector<OpenLink>& links) {
    // An end tag with no link open writes nothing; this happens when the start tag had no usable
    // address and so was not put on the stack.
    if (links.empty()) return;
    OpenLink link = std::move(links.back());
    links.pop_back();
    if (link.hasText) {
        out.Append("](");
        // The address is decoded already; the entity pass that follows runs
        // over the whole text, so its "&" goes in encoded and comes out as
        // it stands.
        size_t from = 0;
        // Each "&" is written as "&amp;": "?a=1&lt;=2" goes in as "?a=1&amp;lt;=2" and is decoded
        // back to the first form, where otherwise "&lt;" would turn into "<".
        for (size_t amp = link.url.find('&'); amp != std::string::npos; amp = link.url.find('&', from)) {
            out.Append(std::string_view(link.url).substr(from, amp - from));
            out.Append("&amp;");
            from = amp + 1;
        }
        out.Append(std::string_view(link.url).substr(from));
        out.Append(')');
    } else {
        out.DropOpenBracket(link.start);
    }
}

const std::array<std::string_view, 12> kBlockElements = {
    "p", "div", "section", "article", "main", "header", "aside", "ul", "ol", "table", "thead", "tbody"};

bool IsBlock(std::string_view name) {
    return std::find(kBlockElements.begin(), kBlockElements.end(), name) != kBlockElements.end();
}

// Gives 1 to 6 for h1 to h6 and 0 for other names, "hr" among them, so the result also serves as a
// yes or no.
int HeadingLevel(std::string_view name) {
    if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') return name[1] - '0';
    return 0;
}

bool HasNonWebScheme(std::string_view href) {
    size_t colon = href.find(':');
    if (colon == npos) return false;
    // A colon after "/", "?" or "#" belongs to the path or query, not to a scheme: "page?t=1:2" is
    // a relative address, while "ftp:x" has a scheme and is turned away.
    if (href.substr(0, colon).find_first_of("/?#") != npos) return false;
    std::string scheme = LowerCopy(href.substr(0, colon));
    return scheme != "http" && scheme != "https";
}

// NormalizeLinkUrl with the page's parts parsed once per page.
std::string NormalizeLinkWithBase(const WebUrlParts* page, const std::string& rawHref) {
    // Entities are decoded before the scheme is looked at, so "java&#115;cript:" is judged as
    // "javascript:". Trimming comes after, because decoding can bring out blanks.
    const std::string href(Trim(DecodeHtmlEntities(rawHref)));
    if (href.empty()) return std::string();
    // Eleven characters are the length of "javascript:", the longest of the refused beginnings.
    const std::string lower = LowerCopy(std::string_view(href).substr(0, 11));
    for (const char* refused : {"javascript:", "data:", "mailto:", "tel:"})
        if (lower.compare(0, std::strlen(refused), refused) == 0) return std::string();
    if (HasNonWebScheme(href)) return std::string();
    // Without a valid page address there is no link at all, not even for an absolute one.
    if (!page) return std::string();
    WebUrlParts parts;
    std::string error;
    // The resolved address has to pass the same test as the page's own, so a link is shown only if
    // it is one that test accepts.
    if (!ValidateWebFetchUrl(ResolveWebUrlReference(*page, href), parts, error)) return std::string();
    return ComposeWebUrl(parts);
}

// strtoll over the whole rest: leading blanks and a sign allowed, "0x" in
// hexadecimal, an empty rest reads as 0.
bool ReadEntityNumber(std::string_view rest, int base, long long& value) {
    // strtoll needs a terminating zero, which a view does not promise.
    std::string copy(rest);
    char* end = nullptr;
    // A number too large for the type comes back as the largest or smallest value, which the range
    // test in DecodeEntityBody then refuses.
    value = std::strtoll(copy.c_str(), &end, base);
    return end == copy.c_str() + copy.size();
}

// Expects a code point up to 0x10FFFF that is no surrogate; the caller has tested that. For
// example 0xE9 takes two bytes, 0xC3 0xA9, and 0x20AC takes three, 0xE2 0x82 0xAC.
void AppendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Takes what stands between "&" and ";". On false nothing was appended, so the caller can copy the
// source as it is.
bool DecodeEntityBody(std::string_view body, std::string& out) {
    static const std::pair<std::string_view, char> kNamed[] = {{"amp", '&'},  {"lt", '<'},    {"gt", '>'},
                                                               {"quot", '"'}, {"apos", '\''}, {"nbsp", ' '}};
    // Names match in any case, so "&AMP;" works too. "nbsp" becomes a plain space, which the
    // clean-up can then fold with its neighbours.
    const std::string lower = LowerCopy(body);
    for (const auto& [name, c] : kNamed)
        if (lower == name) {
            out += c;
            return true;
        }
    // The length test also guarantees that `rest` has a first character to look at.
    if (body.size() < 2 || body[0] != '#') return false;
    std::string_view rest = body.substr(1);
    int base = 10;
    if (rest[0] == 'x' || rest[0] == 'X') {
        base = 16;
        rest.remove_prefix(1);
    }
    long long value = 0;
    if (!ReadEntityNumber(rest, base, value)) return false;
    // The lower bound also turns away "&#x;", whose empty number reads as 0. Surrogates have no
    // valid UTF-8 form.
    if (value < 1 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    // Of the control characters below 0x20 only tab and line feed are let in; "&#13;" stays in the
    // text as written.
    if (value < 0x20 && value != 9 && value != 10) return false;
    AppendUtf8(out, static_cast<unsigned long>(value));
    return true;
}

}  // namespace

// A ">" inside quotes does not end the tag: in <a title="x>y"> the last one is returned. A quote
// that is not closed runs to the end of the text and gives npos.
size_t FindTagEnd(std::string_view text, size_t open) {
    char quote = 0;
    for (size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (quote) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '>') {
            return i;
        }
    }
    return npos;
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t start) {
    if (start > text.size()) return npos;
    if (needle.empty()) return start;
    const char first = Lower(needle[0]);
    const char firstUpper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 'a' + 'A') : first;
    // The first start that no longer fits: with 10 characters and a needle of 3 it is 8, so the
    // last try is at 7 and reads up to 9. A needle longer than the text gives 0 and the loop does
    // not run.
    const size_t last = text.size() - std::min(text.size(), needle.size() - 1);
    for (size_t i = start; i < last; ++i) {
        const char c = text[i];
        if (c != first && c != firstUpper) continue;
        size_t k = 1;
        while (k < needle.size() && Lower(text[i + k]) == Lower(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return npos;
}

// Copies the page without comments and without the elements in kDroppedElements. Each removed
// piece leaves a space, so "a<!-- x -->b" becomes "a b" and the words do not run together.
std::string StripNonContentHtml(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    CloseTagFinder closers(html);
    size_t pos = 0;
    while (pos < html.size()) {
        if (html[pos] != '<') {
            size_t next = html.find('<', pos);
            if (next == npos) next = html.size();
            out.append(html.data() + pos, next - pos);
            pos = next;
            continue;
        }
        if (StartsWithNoCase(html, pos, "<!--")) {
            size_t end = html.find("-->", pos + 4);
            out += ' ';
            // A comment that is not closed takes the rest of the page with it.
            if (end == npos) break;
            pos = end + 3;
            continue;
        }
        const char after = pos + 1 < html.size() ? html[pos + 1] : 0;
        if (after == '!' || after == '?' || after == '/') {
            // Only the "<" is copied here; the rest of the tag follows as ordinary text on the
            // next turn.
            out += '<';
            ++pos;
            continue;
        }
        size_t matched = kDroppedElements.size();
        for (size_t n = 0; n < kDroppedElements.size(); ++n) {
            const std::string_view name = kDroppedElements[n];
            if (!StartsWithNoCase(html, pos + 1, name)) continue;
            // The name has to end here, so "<navigation>" is not taken for "nav".
            const size_t endOfName = pos + 1 + name.size();
            if (endOfName == html.size() || html[endOfName] == '>' || html[endOfName] == '/' ||
                IsSpace(static_cast<unsigned char>(html[endOfName]))) {
                matched = n;
                break;
            }
        }
        if (matched == kDroppedElements.size()) {
            out += '<';
            ++pos;
            continue;
        }
        const size_t tagEnd = FindTagEnd(html, pos);
        if (tagEnd == npos) break;
        // Steps back over blanks before ">", so that the slash in "<svg / >" is recognised as
        // well.
        size_t back = tagEnd;
        while (back > pos + 1 && IsSpace(static_cast<unsigned char>(html[back - 1]))) --back;
        out += ' ';
        const std::string_view name = kDroppedElements[matched];
        if (back > pos + 1 && html[back - 1] == '/' && !IgnoresSelfClosing(name)) {
            pos = tagEnd + 1;
            continue;
        }
        const size_t close = closers.Find(matched, tagEnd + 1);
        if (close != npos) {
            // The search starts behind "</" and the name, and skips whatever else stands in the
            // end tag.
            const size_t closeEnd = html.find('>', close + 2 + name.size());
            if (closeEnd == npos) break;
            pos = closeEnd + 1;
            continue;
        }
        // With no end tag in sight, the rest after a script, style or svg is taken for its content
        // and dropped. For the others only the start tag goes, so an unclosed "nav" does not cost
        // the whole page.
        if (name == "script" || name == "style" || name == "svg") break;
        pos = tagEnd + 1;
    }
    return out;
}

std::string ExtractHtmlTitle(std::string_view html) {
    size_t at = 0;
    for (;;) {
        at = FindNoCase(html, "<title", at);
        if (at == npos) return std::string();
        const size_t after = at + 6;
        if (after == html.size()) return std::string();
        const char c = html[after];
        if (c == '>' || c == '/' || IsSpace(static_cast<unsigned char>(c))) break;
        // A longer name such as "<titlebar>" is passed over and the search goes on behind it.
        at = after;
    }
    const size_t open = html.find('>', at + 6);
    if (open == npos) return std::string();
    const size_t close = FindNoCase(html, "</title", open + 1);
    if (close == npos) return std::string();
    // Decoding comes before trimming and collapsing, so that blanks written as entities are folded
    // too.
    const std::string decoded = DecodeHtmlEntities(html.substr(open + 1, close - open - 1));
    std::string collapsed;
    AppendCollapsed(collapsed, Trim(decoded));
    return collapsed;
}

// Takes the text between "<" and ">". The name is sought in a lowered copy, but the value is cut
// from the original, because letter case matters in addresses.
std::string ExtractHrefAttribute(std::string_view inner) {
    const std::string lower = LowerCopy(inner);
    size_t at = 0;
    while ((at = lower.find("href", at)) != std::string::npos) {
        const size_t afterName = at + 4;
        // "href" must not be part of a longer word: "hreflang" fails on the letter after it, and
        // the search goes on behind it.
        const bool boundedBefore = at == 0 || !IsAlnum(static_cast<unsigned char>(lower[at - 1]));
        const bool boundedAfter =
            afterName == lower.size() || !IsAlnum(static_cast<unsigned char>(lower[afterName]));
        if (!boundedBefore || !boundedAfter) {
            at = afterName;
            continue;
        }
        size_t i = afterName;
        while (i < lower.size() && IsSpace(static_cast<unsigned char>(lower[i]))) ++i;
        // An "href" without "=" has no value, so a later one may still count.
        if (i == lower.size() || lower[i] != '=') {
            at = afterName;
            continue;
        }
        ++i;
        while (i < lower.size() && IsSpace(static_cast<unsigned char>(lower[i]))) ++i;
        if (i == lower.size()) return std::string();
        const char q = inner[i];
        if (q == '"' || q == '\'') {
            const size_t end = inner.find(q, i + 1);
            // When the closing quote is missing, the rest of the tag is the value.
            return std::string(inner.substr(i + 1, (end == npos ? inner.size() : end) - i - 1));
        }
        size_t end = i;
        while (end < inner.size()) {
            const char c = inner[end];
            if (IsSpace(static_cast<unsigned char>(c)) || c == '>') break;
            // In an unquoted value a slash normally belongs to the address. Only one with nothing
            // but blanks behind it is the tag's own: "href=/a/b/" gives "/a/b".
            if (c == '/') {
                size_t k = end + 1;
                while (k < inner.size() && IsSpace(static_cast<unsigned char>(inner[k]))) ++k;
                if (k == inner.size() || inner[k] == '>') break;
            }
            ++end;
        }
        return std::string(inner.substr(i, end - i));
    }
    return std::string();
}

// Parses the page address on each call; ConvertHtmlMarkup parses it once and calls the inner
// function directly.
std::string NormalizeLinkUrl(const std::string& pageUrl, const std::string& href) {
    WebUrlParts page;
    std::string error;
    const bool pageOk = ValidateWebFetchUrl(pageUrl, page, error);
    return NormalizeLinkWithBase(pageOk ? &page : nullptr, href);
}

// Goes through the page once, copying text and writing a mark for each tag it knows. Entities are
// left encoded, as decoding them here could create a "<" that reads as a tag. A stack holds the
// open links, and `inPre` tells whether a fence is open.
std::string ConvertHtmlMarkup(std::string_view html, const std::string& pageUrl) {
    WebUrlParts page;
    std::string pageError;
    const bool pageOk = ValidateWebFetchUrl(pageUrl, page, pageError);

    MarkupOutput out(html.size());
    bool inPre = false;
    std::vector<OpenLink> links;
    const std::string fence = "```\n";
    size_t pos = 0;
    while (pos < html.size()) {
        if (html[pos] != '<') {
            size_t next = html.find('<', pos);
            if (next == npos) next = html.size();
            const std::string_view run = html.substr(pos, next - pos);
            out.Append(run);
            // Blanks alone do not count as link text, and only the innermost open link is marked.
            // A link left without text loses its bracket when it closes.
            if (!links.empty() && !links.back().hasText)
                for (char c : run)
                    if (!IsSpace(static_cast<unsigned char>(c))) {
                        links.back().hasText = true;
                        break;
                    }
            pos = next;
            continue;
        }
        const unsigned char after = pos + 1 < html.size() ? static_cast<unsigned char>(html[pos + 1]) : 0;
        // A "<" that cannot begin a tag, as in "a < b", is ordinary text and also counts as text
        // of the open link.
        if (!(IsAlpha(after) || after == '!' || after == '/' || after == '?')) {
            out.Append('<');
            if (!links.empty()) links.back().hasText = true;
            ++pos;
            continue;
        }
        // Comments are tested before the tag scan, because they may hold quotes and ">" that would
        // mislead FindTagEnd.
        if (html.compare(pos, 4, "<!--") == 0) {
            const size_t end = html.find("-->", pos + 4);
            if (end == npos) break;
            pos = end + 3;
            continue;
        }
        size_t i = pos + 1;
        const bool closing = html[i] == '/';
        if (closing) {
            ++i;
            while (i < html.size() && IsSpace(static_cast<unsigned char>(html[i]))) ++i;
        }
        // For "<!doctype" or "<?xml" the name stays empty, and no branch below writes anything for
        // it.
        const size_t nameStart = i;
        while (i < html.size() && IsAlnum(static_cast<unsigned char>(html[i]))) ++i;
        const std::string name = LowerCopy(html.substr(nameStart, i - nameStart));
        const size_t tagEnd = FindTagEnd(html, pos);
        if (tagEnd == npos) break;
        const std::string_view inner = html.substr(pos + 1, tagEnd - pos - 1);
        pos = tagEnd + 1;

        const int heading = HeadingLevel(name);
        if (!closing) {
            if (name == "br") {
                out.LineBreak();
            } else if (name == "hr") {
                out.EnsureBlankLine();
                out.Append("---\n");
                out.EnsureBlankLine();
            } else if (name == "a") {
                std::string url =
                    NormalizeLinkWithBase(pageOk ? &page : nullptr, ExtractHrefAttribute(inner));
                // Without a usable address nothing is opened, and the link's words come out as
                // plain text.
                if (!url.empty()) {
                    // The position is taken before the "[" is written, so it is the bracket's own
                    // index.
                    links.push_back({std::move(url), out.Position(), false});
                    out.Append('[');
                }
            } else if (name == "pre") {
                out.EnsureBlankLine();
                out.Append(fence);
                inPre = true;
            } else if (heading) {
                out.EnsureBlankLine();
                out.Append(std::string(static_cast<size_t>(heading), '#'));
                out.Append(' ');
            } else if (name == "code") {
                // Inside a fence the backticks would show up as part of the code, so they are left
                // out.
                if (!inPre) out.Append('`');
            } else if (name == "li") {
                out.LineBreak();
                out.Append("- ");
            } else if (name == "blockquote") {
                out.LineBreak();
                out.Append("> ");
            } else if (name == "tr") {
                out.LineBreak();
                // A row opens with a bar and each cell closes with one: cells a and b give "| a |
                // b | ". The clean-up removes the last blank.
                out.Append("| ");
            } else if (IsBlock(name)) {
                out.LineBreak();
            }
            continue;
        }
        if (name == "a") {
            CloseMarkdownLink(out, links);
        } else if (name == "pre") {
            // The fence has to start its own line, or the clean-up would not see it and would take
            // the text that follows for code.
            out.LineBreak();
            out.Append(fence);
            inPre = false;
        } else if (name == "code") {
            if (!inPre) out.Append('`');
        } else if (heading) {
            out.EnsureBlankLine();
        } else if (name == "li" || name == "tr" || name == "blockquote") {
            out.LineBreak();
        } else if (name == "td" || name == "th") {
            out.Append(" | ");
        } else if (IsBlock(name)) {
            out.LineBreak();
        }
    }
    while (!links.empty()) CloseMarkdownLink(out, links);
    // A "pre" still open at the end gets its fence, so that fences come in pairs for the clean-up.
    if (inPre) {
        out.LineBreak();
        out.Append(fence);
    }
    return out.Take();
}

std::string DecodeHtmlEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t amp = text.find('&', pos);
        // With no "&" left, or one as the very last character, the rest is copied as it stands.
        if (amp == npos || amp + 1 == text.size()) {
            out.append(text.data() + pos, text.size() - pos);
            break;
        }
        out.append(text.data() + pos, amp - pos);
        // The body may be at most 11 characters long.
        const size_t window = std::min(text.size(), amp + 13);
        size_t semi = npos;
        for (size_t i = amp + 1; i < window; ++i)
            if (text[i] == ';') {
                semi = i;
                break;
            }
        if (semi == npos) {
            out += '&';
            pos = amp + 1;
            continue;
        }
        const std::string_view body = text.substr(amp + 1, semi - amp - 1);
        if (!DecodeEntityBody(body, out)) out.append(text.data() + amp, semi - amp + 1);
        // Going on behind the ";" decodes each entity once: "&amp;lt;" becomes "&lt;" and not "<".
        pos = semi + 1;
    }
    return out;
}

std::string CleanUpConvertedText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    bool inFence = false;
    int blankRun = 0;
    size_t pos = 0;
    // The position may equal the size, so that the empty piece after a final line feed, or an
    // empty text, still makes one turn.
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // Every carriage return at the end goes, not one: a fenced line
        // would otherwise lose one more at each pass, and the clean-up
        // would change its own result.
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = Trim(line);
        // The fence is written bare, without indent or anything that followed it, and each one
        // switches between code and text.
        if (trimmed.compare(0, 3, "```") == 0) {
            out += "```\n";
            inFence = !inFence;
            blankRun = 0;
        } else if (inFence) {
            // Code keeps its indentation and blank lines.
            out.append(line.data(), line.size());
            out += '\n';
        } else if (!trimmed.empty()) {
            AppendCollapsed(out, trimmed);
            out += '\n';
            blankRun = 0;
        } else {
            // Only the first of several blank lines is written.
            if (blankRun == 0) out += '\n';
            ++blankRun;
        }
        if (end == text.size()) break;
        pos = end + 1;
    }
    // Blank lines at both ends go and one line feed is put back, so even an empty text gives "\n".
    std::string result(Trim(out));
    result += '\n';
    return result;
}

// Tags go before entities, so "&lt;b&gt;" ends up as the visible text "<b>". White space comes
// last, as both earlier passes can add some.
std::string HtmlToText(std::string_view html, const std::string& pageUrl) {
    return CleanUpConvertedText(DecodeHtmlEntities(ConvertHtmlMarkup(html, pageUrl)));
}
