/*
 * Derives a short conversation title from what the user wrote. SpecialTitleForRequest strips the
 * session context, spare whitespace, quotes and a greeting, then tries a video link, two known
 * file names and finally the clamped text itself. DeriveTitleFromFirstUserMessage runs it over the
 * user messages until one gives a title, and EffectiveTitle falls back on that when the stored
 * title is a placeholder. The context has to go before whitespace is collapsed, because its end is
 * found by a blank line.
 */
#include "conversation/conversation_title.h"

#include "app/path_helpers.h"
#include "conversation/chat_history.h"

namespace {

// ChatHistory::LoadFromFile tests for the same prefix with its own literal, so the two must change
// together.
constexpr const char* kSessionContext = "[Session context:";
constexpr const char* kVideoHost = "youtube.com";
constexpr const char* kVideoShortHost = "youtu.be";
constexpr size_t kTitleMaxBytes = 64;
// Three bytes below the maximum, which leaves room for the "..." that ClampTitle appends.
constexpr size_t kTitleCutBytes = 61;

// Matches ASCII whitespace only, so no byte of a multi-byte UTF-8 character is ever taken for a
// space.
bool IsTitleSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsIdChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool IsPlaceholderTitle(const std::string& title) {
    return title.empty() || title == kUntitledConversation || title.rfind(kSessionContext, 0) == 0;
}

}  // namespace

std::string TrimTitleWhitespace(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsTitleSpace(text[b])) ++b;
    while (e > b && IsTitleSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

// Drops everything through the first blank line, or, when there is none, through the first ']' and
// the whitespace after it. Thus "[Session context: x] Fix it" gives "Fix it". A context with
// neither ending is returned whole.
std::string StripSessionContext(const std::string& text) {
    if (text.rfind(kSessionContext, 0) != 0) return text;
    size_t blank = text.find("\n\n");
    if (blank != std::string::npos) return text.substr(blank + 2);
    size_t bracket = text.find(']');
    if (bracket == std::string::npos) return text;
    size_t start = bracket + 1;
    while (start < text.size() && IsTitleSpace(text[start])) ++start;
    return text.substr(start);
}

std::string CollapseTitleWhitespace(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool inSpace = false;
    for (char c : text) {
        if (IsTitleSpace(c)) {
            // A run of whitespace writes one space at its start, so "a \n b" becomes "a b". A
            // leading or trailing run also leaves one, which the final trim removes.
            if (!inSpace) out.push_back(' ');
            inSpace = true;
        } else {
            out.push_back(c);
            inSpace = false;
        }
    }
    return TrimTitleWhitespace(out);
}

std::string StripTitleQuotes(const std::string& text) {
    std::string s = TrimTitleWhitespace(text);
    // Peels nested pairs one layer per pass. The size test keeps a lone quote mark from matching
    // itself as both front and back.
    while (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = TrimTitleWhitespace(s.substr(1, s.size() - 2));
    return s;
}

std::string StripLeadingGreeting(const std::string& text) {
    static const char* const kGreetings[] = {"hello ", "hello. ", "hello, ", "hi ",  "hi. ",
                                             "hi, ",   "hey ",    "hey. ",   "hey, "};
    const std::string lower = ToLowerCopy(text);
    for (const char* greeting : kGreetings) {
        const std::string g(greeting);
        // The greeting goes only if more than four bytes follow it: "hi there" becomes "there",
        // but "hi Bob" stays. The return ends the loop, so at most one greeting is removed.
        if (lower.rfind(g, 0) == 0 && text.size() > g.size() + 4)
            return TrimTitleWhitespace(text.substr(g.size()));
    }
    return text;
}

// Skips any slashes and equals signs at start, then takes up to 11 id characters. A shorter run
// gives "", and a longer one is cut to its first 11.
std::string ReadVideoIdAt(const std::string& text, size_t start) {
    size_t i = start;
    while (i < text.size() && (text[i] == '/' || text[i] == '=')) ++i;
    std::string id;
    while (i < text.size() && id.size() < 11 && IsIdChar(text[i])) id.push_back(text[i++]);
    return id.size() == 11 ? id : std::string();
}

std::string FindVideoLinkId(const std::string& text) {
    // The lower-case copy serves only for searching, and its positions are applied to text because
    // ids are case-sensitive. This needs ToLowerCopy to keep byte positions unchanged.
    const std::string lower = ToLowerCopy(text);
    const std::string host(kVideoHost);
    std::string id;
    size_t at = lower.find(std::string(kVideoShortHost) + "/");
    if (at != std::string::npos) id = ReadVideoIdAt(text, at + std::string(kVideoShortHost).size());
    // Each further link form is tried only while id is empty, so a short link with an incomplete
    // id does not hide a full link elsewhere in the text.
    if (id.empty() && (at = lower.find(host + "/watch")) != std::string::npos) {
        // Searched from the link onwards and not right behind "/watch", since other query
        // parameters may come before the id.
        size_t v = lower.find("v=", at);
        if (v != std::string::npos) id = ReadVideoIdAt(text, v + 2);
    }
    if (id.empty() && (at = lower.find(host + "/shorts/")) != std::string::npos)
        id = ReadVideoIdAt(text, at + host.size() + 8);
    if (id.empty() && (at = lower.find(host + "/embed/")) != std::string::npos)
        id = ReadVideoIdAt(text, at + host.size() + 7);
    return id;
}

std::string VideoLinkTitle(const std::string& text, const std::string& id) {
    const std::string lower = ToLowerCopy(text);
    // Tested before the summary words, so a request for both is titled as a transcript.
    if (lower.find("transcript") != std::string::npos || lower.find("markdown") != std::string::npos ||
        lower.find("text file") != std::string::npos)
        return "YouTube transcript " + id;
    if (lower.find("summar") != std::string::npos) return "YouTube summary " + id;
    return "YouTube video " + id;
}

std::string ClampTitle(const std::string& text) {
    std::string s = CollapseTitleWhitespace(text);
    if (s.empty()) return kUntitledConversation;
    if (s.size() <= kTitleMaxBytes) return s;
    // The cut moves back while it points at a UTF-8 continuation byte. If a two-byte character
    // fills bytes 60 and 61, the cut drops to 60 and the title has 63 bytes.
    size_t cut = kTitleCutBytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut) + "...";
}

std::string SpecialTitleForRequest(const std::string& text) {
    std::string s =
        StripLeadingGreeting(StripTitleQuotes(CollapseTitleWhitespace(StripSessionContext(text))));
    // Returning "" lets the caller try the next user message; the placeholder from ClampTitle
    // would end its search.
    if (s.empty()) return std::string();
    std::string id = FindVideoLinkId(s);
    // Works on the unclamped text, so a link far into a long message is still found.
    if (!id.empty()) return VideoLinkTitle(s, id);
    const std::string lower = ToLowerCopy(s);
    if (lower.find("project.md") != std::string::npos) return "Update PROJECT.md";
    if (lower.find("requirements.txt") != std::string::npos) return "Update project requirements";
    return ClampTitle(s);
}

std::string ChatHistory::DeriveTitleFromFirstUserMessage() const {
    for (const Poco::JSON::Object::Ptr& message : m_messages) {
        if (MessageRole(*message) != "user") continue;
        std::string title = SpecialTitleForRequest(MessageContent(*message));
        if (!title.empty()) return title;
    }
    return kUntitledConversation;
}

// Leaves m_title unchanged and derives again on each call while the title is a placeholder, so the
// result follows the messages.
std::string ChatHistory::EffectiveTitle() const {
    if (!IsPlaceholderTitle(m_title)) return m_title;
    return DeriveTitleFromFirstUserMessage();
}
