/*
 * Turns the tail of a reply, from an opener that has no valid closer, into a checked tool call.
 * RecoverUnclosedToolCall tries the shapes in turn; each one cuts the tail through SplitTail,
 * tests its own strict pattern and gives up on the first mismatch. The shapes that locate name and
 * arguments themselves finish in FillChecked, while the other two only verify the outline and
 * leave the reading to the form parsers. A match means the shape was recognised, not that the call
 * may run, so callers still have to look at the call's validity.
 */
#include "tools/core/tool_call_recovery.h"

#include <algorithm>

#include "app/startup_tables.h"
#include "tools/core/tool_call_bytes.h"
#include "tools/core/tool_call_parser.h"
#include "tools/core/tool_registry.h"

namespace {

constexpr size_t npos = std::string::npos;
const std::string kArgsOpenTag = kArgsOpen;
const std::string kArgsCloseTag = kArgsClose;
const std::string kNameOpenTag = kNameOpen;
const std::string kNameCloseTag = kNameClose;

// The parts every recovery reads: the tail from the opener, the body after
// it and the trimmed body. False when the preconditions fail.
struct Tail {
    // Kept whole because it becomes the call's raw text or the block handed to a form parser.
    std::string tail;
    std::string body;
    // Offsets found in this string don't apply to `body`, since leading whitespace has been
    // removed.
    std::string trimmed;
};

bool SplitTail(const std::string& reply, size_t opener, size_t openerLength, Tail& out) {
    // The position test comes first so that the unsigned subtraction can't wrap. A tail of exactly
    // 65536 bytes still passes.
    if (opener >= reply.size() || reply.size() - opener > kMaxToolCallBlockBytes) return false;
    if (openerLength > reply.size() - opener) return false;
    out.tail = reply.substr(opener);
    out.body = out.tail.substr(openerLength);
    out.trimmed = TrimToolCallText(out.body);
    return true;
}

bool AllIdentifierBytes(const std::string& text) {
    // The empty test matters: all_of is true for an empty range, so a missing name would otherwise
    // pass.
    return !text.empty() && std::all_of(text.begin(), text.end(), IsIdentifierByte);
}

bool EndsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void FillChecked(ToolInvocation& call, std::string name, std::string args, const std::string& tail) {
    call.name = LowerAscii(std::move(name));
    call.args = std::move(args);
    call.rawText = tail;
    // Runs last because the check judges the name and arguments set above.
    ApplyToolNameCheck(call);
}

bool IsTagRunByte(char c) {
    // The bar lets a closer such as "</tool_call|>" scan as one tag.
    return IsIdentifierByte(c) || c == '|';
}

// Whitespace and at most four closing tags ("</" run ">"); a tag cut off by
// the end of the text counts as one.
bool IsStrayCloserTrailer(const std::string& text, size_t at) {
    int tags = 0;
    while (at < text.size()) {
        if (IsCLocaleSpace(text[at])) {
            ++at;
            continue;
        }
        if (text[at] != '<' || at + 1 >= text.size() || text[at + 1] != '/') return false;
        if (++tags > 4) return false;
        size_t end = at + 2;
        while (end < text.size() && IsTagRunByte(text[end])) ++end;
        // Reached also when the text stops right after "</", while a lone "<" at the end is
        // refused above.
        if (end == text.size()) return true;
        // An empty "</>" is no tag, and neither is one with other bytes before its ">".
        if (text[end] != '>' || end == at + 2) return false;
        at = end + 1;
    }
    return true;
}

}  // namespace

bool RecoverUnclosedGemmaCall(const std::string& reply, size_t opener, size_t openerLength,
                              ToolInvocation& call) {
    Tail parts;
    if (openerLength != kCallColonOpenerLength || !SplitTail(reply, opener, openerLength, parts))
        return false;
    const std::string& t = parts.trimmed;
    // With '}' as the last byte, the rfind below lands on the end of the text.
    if (t.empty() || t.back() != '}') return false;
    const size_t argsOpen = t.find(kArgsOpenTag);
    // Searching from the back lets the arguments themselves contain a closing args tag.
    const size_t argsClose = t.rfind(kArgsCloseTag);
    const size_t brace = t.rfind('}');
    if (argsOpen == npos || argsClose == npos || brace == npos) return false;
    // Keeps the pieces in order without overlap. For "n{<args>A</args>}" the opening tag ends at
    // 8, the closing tag spans 9 to 16, and the brace sits at 16.
    if (argsOpen + kArgsOpenTag.size() > argsClose || argsClose + kArgsCloseTag.size() > brace) return false;
    if (!OnlySpaceBetween(t, argsClose + kArgsCloseTag.size(), brace)) return false;
    ToolInvocation parsed;
    const bool named = ParseClosedToolCallBlock(openerLength, parts.body, parts.tail, parsed);
    // Copied example arguments make the call invalid but don't undo the match, so the recovery
    // still returns true.
    RejectPlaceholderArgs(parsed);
    if (!named) return false;
    call = std::move(parsed);
    return true;
}

bool RecoverTaggedToolCall(const std::string& reply, size_t opener, size_t openerLength,
                           ToolInvocation& call) {
    Tail parts;
    if (openerLength != kCallColonOpenerLength || !SplitTail(reply, opener, openerLength, parts))
        return false;
    const std::string& t = parts.trimmed;
    size_t nameEnd = 0;
    while (nameEnd < t.size() && IsIdentifierByte(t[nameEnd])) ++nameEnd;
    if (nameEnd == 0) return false;
    size_t at = nameEnd;
    while (at < t.size() && IsCLocaleSpace(t[at])) ++at;
    size_t tagEnd = npos;
    for (const std::string& open : {kNameOpenTag, std::string("<path>"), kArgsOpenTag}) {
        // `at` may equal t.size() when only a name was written; compare allows that position and
        // simply finds no match.
        if (t.compare(at, open.size(), open) == 0) {
            tagEnd = at + open.size();
            break;
        }
    }
    if (tagEnd == npos) return false;
    const size_t argsClose = t.rfind(kArgsCloseTag);
    // Equality is allowed and gives empty arguments.
    if (argsClose == npos || argsClose < tagEnd) return false;
    if (!OnlySpaceBetween(t, argsClose + kArgsCloseTag.size(), t.size())) return false;
    // For "read <path>a.txt</args>" the name ends at 4, the tag at 11 and the closer starts at 16,
    // which leaves "a.txt". Which of the three tags was used is not recorded.
    FillChecked(call, t.substr(0, nameEnd), TrimToolCallText(t.substr(tagEnd, argsClose - tagEnd)),
                parts.tail);
    return true;
}

bool RecoverNameCloserArgsCall(const std::string& reply, size_t opener, size_t openerLength,
                               ToolInvocation& call) {
    Tail parts;
    if (openerLength != kCallColonOpenerLength || !SplitTail(reply, opener, openerLength, parts))
        return false;
    const std::string& t = parts.trimmed;
    if (t.size() < kArgsCloseTag.size()) return false;
    // The first closer ends the name here, so "read</args>a.txt</args>" gives "read" and "a.txt".
    const size_t stray = t.find(kArgsCloseTag);
    if (stray == npos) return false;
    const std::string name = TrimToolCallText(t.substr(0, stray));
    if (!AllIdentifierBytes(name)) return false;
    const std::string rest = TrimToolCallText(t.substr(stray + kArgsCloseTag.size()));
    std::string args;
    // Nothing after the name's closer is a call with empty arguments; any other remainder must end
    // in a closer of its own.
    if (!rest.empty()) {
        if (!EndsWith(rest, kArgsCloseTag)) return false;
        args = TrimToolCallText(rest.substr(0, rest.size() - kArgsCloseTag.size()));
    }
    FillChecked(call, name, args, parts.tail);
    return true;
}

bool RecoverNameLineArgsCall(const std::string& reply, size_t opener, size_t openerLength,
                             ToolInvocation& call) {
    Tail parts;
    if (openerLength != kCallColonOpenerLength || !SplitTail(reply, opener, openerLength, parts))
        return false;
    // Reads the untrimmed body, so a line break directly after the opener yields an empty name and
    // is refused.
    const std::string& body = parts.body;
    const size_t lineEnd = body.find('\n');
    if (lineEnd == npos) return false;
    const std::string name = TrimToolCallText(body.substr(0, lineEnd));
    if (!AllIdentifierBytes(name)) return false;
    const size_t argsClose = body.rfind(kArgsCloseTag);
    // Also keeps the length computed below from wrapping; a closer right after the line break
    // gives length zero.
    if (argsClose == npos || argsClose <= lineEnd) return false;
    if (!OnlySpaceBetween(body, argsClose + kArgsCloseTag.size(), body.size())) return false;
    FillChecked(call, name, TrimToolCallText(body.substr(lineEnd + 1, argsClose - lineEnd - 1)), parts.tail);
    return true;
}

bool RecoverXmlCallWithStrayClosers(const std::string& reply, size_t opener, size_t openerLength,
                                    ToolInvocation& call) {
    Tail parts;
    if (openerLength != kTaggedOpenerLength && openerLength != kCallOpenerLength) return false;
    if (!SplitTail(reply, opener, openerLength, parts)) return false;
    const std::string& body = parts.body;
    const size_t nameOpen = body.find(kNameOpenTag);
    if (nameOpen == npos) return false;
    const size_t nameClose = body.find(kNameCloseTag, nameOpen + kNameOpenTag.size());
    if (nameClose == npos) return false;
    size_t end = nameClose + kNameCloseTag.size();
    const size_t argsOpen = body.find(kArgsOpenTag);
    if (argsOpen != npos) {
        // Takes the first closer, unlike the call-form recoveries, so a repeated one falls into
        // the trailer and counts as a stray tag.
        const size_t argsClose = body.find(kArgsCloseTag, argsOpen + kArgsOpenTag.size());
        if (argsClose == npos) return false;
        // Name and arguments may come in either order; the trailer starts after whichever ends
        // later.
        end = std::max(end, argsClose + kArgsCloseTag.size());
    }
    if (!IsStrayCloserTrailer(body, end)) return false;
    ToolInvocation parsed;
    if (!ParseXmlToolCall(body, parts.tail, parsed)) return false;
    call = std::move(parsed);
    return true;
}

bool RecoverUnclosedToolCall(const std::string& reply, size_t opener, size_t openerLength,
                             ToolInvocation& call) {
    using Recovery = bool (*)(const std::string&, size_t, size_t, ToolInvocation&);
    // The order matters where shapes overlap: "name\n<args>A</args>" also fits the name-line
    // shape, which would leave "<args>" in the arguments, so the tagged shape goes first. The last
    // entry takes other opener lengths than the first four and never competes with them.
    for (Recovery recover : {RecoverUnclosedGemmaCall, RecoverTaggedToolCall, RecoverNameCloserArgsCall,
                             RecoverNameLineArgsCall, RecoverXmlCallWithStrayClosers}) {
        // A new call for each attempt keeps anything a failed one wrote away from the next and
        // from the caller.
        ToolInvocation fresh;
        if (recover(reply, opener, openerLength, fresh)) {
            call = std::move(fresh);
            return true;
        }
    }
    return false;
}
