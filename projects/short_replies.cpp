/*
 * Matches a typed reply against fixed phrase tables and shortens long text to a byte limit. The
 * three reply tests first pass the reply through the same normalization, then need the whole
 * result to equal a table entry, so a phrase inside a longer sentence does not count. Approval
 * also depends on the assistant's last message. Nothing is kept between calls.
 */
#include "projects/short_replies.h"

#include "app/path_helpers.h"

namespace {

bool IsTrailingPunctuation(char c) {
    return c == '!' || c == ',' || c == '.' || c == ':' || c == ';' || c == '?';
}

bool IsContinuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

// Entries must be written as normalization leaves a reply: lower case, with no closing punctuation
// and no leading "please ". Any other spelling could never match.
template <size_t N>
bool InTable(const std::string& text, const char* const (&table)[N]) {
    for (const char* entry : table)
        if (text == entry) return true;
    return false;
}

}  // namespace

std::string NormalizeShortReply(const std::string& text) {
    std::string reply = ToLowerCopy(TrimAsciiBlanks(text));
    // Trimming again inside the loop exposes punctuation that stood before a blank: "OK . !"
    // becomes "ok .", then "ok".
    while (!reply.empty() && IsTrailingPunctuation(reply.back())) {
        reply.pop_back();
        reply = TrimAsciiBlanks(reply);
    }
    static const char* const kPrefixes[] = {"please ", "can you ", "could you ", "would you "};
    for (const char* prefix : kPrefixes) {
        const std::string p(prefix);
        if (reply.compare(0, p.size(), p) == 0) {
            reply = TrimAsciiBlanks(reply.substr(p.size()));
            // One prefix at most is dropped: "can you please draft this skill" becomes "please
            // draft this skill", which is not in the draft table.
            break;
        }
    }
    return reply;
}

bool IsCancelSkillSetupReply(const std::string& reply) {
    static const char* const kCancel[] = {"cancel",           "cancel skill setup", "cancel this skill",
                                          "cancel the skill", "skip skill setup",   "never mind",
                                          "nevermind"};
    return InTable(NormalizeShortReply(reply), kCancel);
}

bool IsSkillDraftCommand(const std::string& reply) {
    static const char* const kDraft[] = {
        "draft this skill",
        "draft the skill",
        "write this skill",
        "write the skill",
        "create this skill",
        "create the skill",
        "build this skill",
        "build the skill",
        "save this skill",
        "save the skill",
        "go ahead and draft this skill",
        "go ahead and draft the skill",
        "go ahead and create this skill",
        "go ahead and create the skill",
        "go ahead and build this skill",
        "go ahead and build the skill",
        "yes draft this skill",
        "yes draft the skill",
        "yes create this skill",
        "yes create the skill",
        "yes build this skill",
        "yes build the skill",
        "lets draft this skill",
        "let's draft this skill",
        "lets build this skill",
        "let's build this skill",
    };
    const std::string normalized = NormalizeShortReply(reply);
    return !normalized.empty() && InTable(normalized, kDraft);
}

bool IsSkillDraftApproval(const std::string& reply, const std::string& lastAssistantText) {
    static const char* const kYes[] = {"yes",        "yep",         "yeah",        "sure",
                                       "ok",         "okay",        "go ahead",    "do it",
                                       "lets do it", "let's do it", "sounds good", "that sounds good"};
    const std::string normalized = NormalizeShortReply(reply);
    if (normalized.empty() || !InTable(normalized, kYes)) return false;
    // A bare "yes" could answer anything, so both phrases must occur in the assistant's message,
    // in any letter case.
    const std::string offer = ToLowerCopy(lastAssistantText);
    return offer.find("draft this skill") != std::string::npos &&
           offer.find("write the skill files") != std::string::npos;
}

std::string TruncateMiddle(const std::string& text, size_t maxBytes) {
    static const std::string kMarker = "\n... [middle truncated] ...\n";
    if (text.size() <= maxBytes) return text;
    // The marker takes 28 bytes, so a limit of 30 or less yields a plain prefix without it; from
    // 31 on, head and tail each start with at least one byte.
    if (maxBytes <= kMarker.size() + 2) {
        size_t cut = maxBytes;
        while (cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]))) --cut;
        return text.substr(0, cut);
    }
    const size_t room = maxBytes - kMarker.size();
    // Two thirds of the room go to the head: a limit of 100 leaves 72, so 48 for the head and 24
    // for the tail.
    size_t head = 2 * room / 3;
    const size_t tail = room - head;
    size_t tailStart = text.size() - tail;
    // The tail's start moves forward and the head's end moves back, so both only shrink and the
    // limit holds.
    while (tailStart < text.size() && IsContinuation(static_cast<unsigned char>(text[tailStart])))
        ++tailStart;
    while (head > 0 && IsContinuation(static_cast<unsigned char>(text[head]))) --head;
    return text.substr(0, head) + kMarker + text.substr(tailStart);
}
