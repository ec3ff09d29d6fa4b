/*
 * Finds the first tool-call block in a finished reply and turns it into a ToolInvocation or an
 * error text for the model. ParseToolCallsFromText drives the work: it finds an opener outside
 * thinking text, then its closer, and hands the body to the reader for that block form; a block
 * without a closer goes to the recovery code instead. A reader that gets a name ends with
 * ApplyToolNameCheck, and RejectPlaceholderArgs must follow it. The opener's length stands for its
 * kind throughout and decides which closers and body forms apply. The streaming detector calls the
 * same opener, closer and block functions, so a change here also alters what is held back during
 * streaming.
 */
#include "tools/core/tool_call_parser.h"

#include <algorithm>

#include <Poco/JSON/Parser.h>

#include "app/elided_tool_call_marker.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "app/startup_tables.h"
#include "tools/core/tool_call_bytes.h"
#include "tools/core/tool_call_recovery.h"
#include "tools/core/tool_registry.h"

const char* const kToolCallFormatExample = "<tool_call><name>TOOL_NAME</name><args>ARGS</args></tool_call>";

namespace {

constexpr size_t npos = std::string::npos;
// The limit is twice the kept end, so head and tail cannot overlap: the shortest text that is cut,
// 1201 bytes, keeps 600 at each end.
constexpr size_t kPreviewLimit = 1200;
constexpr size_t kPreviewEnd = 600;
constexpr size_t kSnippetLimit = 60;
// The marker phrase is 61 bytes long, so arguments of 60 bytes or fewer cannot hold it and the
// early return loses nothing.
constexpr size_t kMarkerMinimum = 60;
constexpr size_t kMarkerPathLimit = 260;

// These strings are built during static initialisation, so a global initialiser in another source
// file must not call the functions here.
const std::string kTagged = kToolCallOpen;
const std::string kCall = kToolCallPipeOpen;
const std::string kCallColon = kToolCallPipeColonOpen;
const std::string kTaggedClose = kToolCallClose;
const std::string kCallClose = kToolCallPipeClose;
const std::string kNameOpenTag = kNameOpen;
const std::string kNameCloseTag = kNameClose;
const std::string kArgsOpenTag = kArgsOpen;
const std::string kArgsCloseTag = kArgsClose;
const std::string kThinkOpenTag = kThinkOpen;
const std::string kThinkCloseTag = kThinkClose;
const std::string kFunctionTag = kFunctionOpen;
const std::string kFunctionCloseTag = kFunctionClose;
const std::string kParameterTag = kParameterOpen;
const std::string kParameterCloseTag = kParameterClose;
const std::string kFormat = kToolCallFormatExample;

std::string MissingArgsClose() {
    return "missing </args> tag. Format must be: " + kFormat;
}

// The whole tag must lie before `end`; npos stands for the end of the text. `at <= end` is tested
// first because the subtraction after it would wrap around otherwise.
bool StartsAt(const std::string& text, size_t at, const std::string& tag, size_t end = npos) {
    if (end == npos || end > text.size()) end = text.size();
    return at <= end && tag.size() <= end - at && text.compare(at, tag.size(), tag) == 0;
}

// Indexes without a bounds check of its own, so `end` must not exceed the text's size. A start at
// or past `end` comes back unchanged.
size_t SkipSpace(const std::string& text, size_t at, size_t end) {
    while (at < end && IsCLocaleSpace(text[at])) ++at;
    return at;
}

}  // namespace

// Returns the opener's position and puts its length in `length`, by which callers later tell the
// colon form from the others. Without an opener the result is npos and the length 0.
size_t FindEarliestToolCallOpener(const std::string& text, size_t from, size_t& length) {
    length = 0;
    // "<|tool_call>call" starts both call-form openers: where it first
    // stands, the colon decides; a tagged opener may still come first.
    const size_t call = FindBytes(text, kCall, from);
    const size_t tagged = FindBytes(text, kTagged, from);
    if (call == npos && tagged == npos) return npos;
    // npos is the largest size_t, so an opener that is absent loses this comparison without a
    // separate test.
    if (tagged < call) {
        length = kTagged.size();
        return tagged;
    }
    const size_t colon = call + kCall.size();
    // The colon must follow directly. When the text ends right after "call" the shorter form is
    // reported, which is why the streaming detector waits for another byte in that case.
    length = colon < text.size() && text[colon] == ':' ? kCallColon.size() : kCall.size();
    return call;
}

bool ContainsToolCallOpener(const std::string& text) {
    size_t length = 0;
    return FindEarliestToolCallOpener(text, 0, length) != npos;
}

// Finds the earliest closer at or after `from`. "</tool_call>" ends every form, "<tool_call|>"
// only the colon form; in a block of another form the latter is ordinary text. On false,
// `position` and `closer` are left untouched.
bool FindToolCallCloser(const std::string& text, size_t from, size_t openerLength, size_t& position,
                        std::string& closer) {
    size_t best = FindBytes(text, kTaggedClose, from);
    const std::string* which = &kTaggedClose;
    if (openerLength == kCallColonOpenerLength) {
        const size_t other = FindBytes(text, kCallClose, from);
        if (other < best) {
            best = other;
            which = &kCallClose;
        }
    }
    if (best == npos) return false;
    position = best;
    closer = *which;
    return true;
}

// Finds the first opener that is a real call and not part of the model's thinking. Each round
// takes whichever comes first of an opener, "<think>" and "</think>", and either accepts the
// opener or moves the cursor past a "</think>", so the loop advances every time and must end.
bool FindNextToolCallOpener(const std::string& text, size_t& position, size_t& length) {
    size_t cursor = 0;
    while (cursor <= text.size()) {
        size_t openerLength = 0;
        const size_t opener = FindEarliestToolCallOpener(text, cursor, openerLength);
        const size_t thinkOpen = FindBytes(text, kThinkOpenTag, cursor);
        const size_t thinkClose = FindBytes(text, kThinkCloseTag, cursor);
        const size_t first = std::min({opener, thinkOpen, thinkClose});
        if (first == npos) return false;
        if (first == thinkOpen) {
            const size_t end = FindBytes(text, kThinkCloseTag, thinkOpen + kThinkOpenTag.size());
            if (end == npos) return false;  // an unclosed thinking section hides the rest
            cursor = end + kThinkCloseTag.size();
            continue;
        }
        // A "</think>" with no "<think>" before it closes a section whose start is not in the
        // text.
        if (first == thinkClose) {
            cursor = thinkClose + kThinkCloseTag.size();  // everything before it was thinking
            continue;
        }
        const size_t afterOpener = opener + openerLength;
        const size_t thinkEnd = FindBytes(text, kThinkCloseTag, afterOpener);
        if (thinkEnd == npos) {
            position = opener;
            length = openerLength;
            return true;
        }
        // A "</think>" follows: the opener may itself be thinking text.
        size_t closerAt = 0;
        std::string closer;
        // A block that closes before the "</think>" counts only if a new "<think>" opens in
        // between, because then the "</think>" belongs to that later section. So
        // "<tool_call>A</tool_call><think>B</think>" is a call, while "<tool_call>A</tool_call>
        // B</think>" is thinking text and is skipped.
        if (FindToolCallCloser(text, afterOpener, openerLength, closerAt, closer) && closerAt <= thinkEnd) {
            const size_t nextThink = text.find(kThinkOpenTag, closerAt + closer.size());
            if (nextThink != npos && nextThink <= thinkEnd) {
                position = opener;
                length = openerLength;
                return true;
            }
        } else if (OpenerSpanHasToolName(text, afterOpener, thinkEnd, openerLength)) {
            // Here the "</think>" comes before any closer, so it stands inside the block. A tool
            // name in front of it shows a call whose arguments merely contain the tag.
            position = opener;
            length = openerLength;
            return true;
        }
        // The opener was thinking text, so the search resumes behind the section that held it.
        cursor = thinkEnd + kThinkCloseTag.size();
    }
    return false;
}

// Tells whether a tool name is complete within [begin, end), either as a function tag or as a
// closed name tag. It checks form only: the name is not looked up, and an empty name tag passes
// too.
bool OpenerSpanHasToolName(const std::string& text, size_t begin, size_t end, size_t openerLength) {
    // In the colon form the name follows the opener directly without a tag, so there is nothing to
    // look for.
    if (openerLength == kCallColonOpenerLength) return true;
    end = std::min(end, text.size());
    if (begin > end) return false;
    std::string name;
    size_t after = 0;
    if (ParseFunctionTagName(text, begin, end, name, after)) return true;
    const size_t nameOpen = text.find(kNameOpenTag, begin);
    if (nameOpen == npos || nameOpen >= end) return false;
    const size_t nameClose = text.find(kNameCloseTag, nameOpen + kNameOpenTag.size());
    return nameClose != npos && nameClose + kNameCloseTag.size() <= end;
}

// Picks the reader for a closed block. The result tells whether a name was read, not whether the
// call may run: an unknown tool or bad arguments can still return true with call.valid false and
// the reason in call.error.
bool ParseClosedToolCallBlock(size_t openerLength, const std::string& body, const std::string& block,
                              ToolInvocation& call) {
    if (openerLength != kCallColonOpenerLength) return ParseXmlToolCall(body, block, call);
    const std::string t = TrimToolCallText(body);
    // Tested before the other shapes: a name tag anywhere in the body sends even a colon-form
    // block to the tagged reader.
    if (t.find(kNameOpenTag) != npos) return ParseXmlToolCall(body, block, call);
    const size_t argsOpen = t.find(kArgsOpenTag);
    if (argsOpen == npos) return ParseGemmaNativeToolCall(body, block, call);
    // "name <args>...</args>": the tagged body's shape inside the call form.
    size_t run = 0;
    while (run < t.size() && IsIdentifierByte(t[run])) ++run;
    // Only whitespace may stand between the name and the args tag. In "py <args>x</args>" the run
    // ends at 2 and skipping the space gives 3, where the tag starts, so the arguments are "x".
    // With a "{" after the name the positions differ and the native reader takes the block.
    if (run == 0 || SkipSpace(t, run, t.size()) != argsOpen)
        return ParseGemmaNativeToolCall(body, block, call);
    call.rawText = block;
    call.name = LowerAscii(t.substr(0, run));
    // The last closing tag counts, so arguments that themselves contain "</args>" stay whole.
    // ParseXmlToolCall differs and stops at the first one.
    const size_t argsClose = t.rfind(kArgsCloseTag);
    const size_t argsBegin = argsOpen + kArgsOpenTag.size();
    if (argsClose == npos || argsClose < argsBegin) {
        call.valid = false;
        call.error = MissingArgsClose();
        return false;
    }
    call.args = TrimToolCallText(t.substr(argsBegin, argsClose - argsBegin));
    ApplyToolNameCheck(call);
    return true;
}

// Reads the tagged form, and falls back to the function form when there is no name tag at all. On
// false, call.valid is false and call.error holds a sentence for the model; rawText is set in
// every case.
bool ParseXmlToolCall(const std::string& body, const std::string& block, ToolInvocation& call) {
    call.rawText = block;
    const size_t nameOpen = body.find(kNameOpenTag);
    if (nameOpen == npos) {
        if (ParseFunctionParameterToolCall(body, call)) return true;
        call.valid = false;
        call.error = DiagnoseMissingNameTag(body);
        return false;
    }
    const size_t nameBegin = nameOpen + kNameOpenTag.size();
    const size_t nameClose = body.find(kNameCloseTag, nameBegin);
    if (nameClose == npos) {
        call.valid = false;
        call.error = DiagnoseMissingNameTag(body);
        return false;
    }
    // Searched from the start of the body, so the arguments may stand before the name. A missing
    // args tag means empty arguments, but one that is opened and not closed is an error, since the
    // text may have been cut short.
    const size_t argsOpen = body.find(kArgsOpenTag);
    size_t argsClose = npos;
    if (argsOpen != npos) {
        argsClose = body.find(kArgsCloseTag, argsOpen + kArgsOpenTag.size());
        if (argsClose == npos) {
            call.valid = false;
            call.error = MissingArgsClose();
            return false;
        }
    }
    // Tool names are matched in lower case: " Read_File " becomes "read_file".
    call.name = LowerAscii(TrimToolCallText(body.substr(nameBegin, nameClose - nameBegin)));
    if (call.name.empty()) {
        call.valid = false;
        call.error = "empty <name>...</name> tag. Tool name is required.";
        return false;
    }
    if (argsOpen != npos) {
        const size_t argsBegin = argsOpen + kArgsOpenTag.size();
        call.args = TrimToolCallText(body.substr(argsBegin, argsClose - argsBegin));
    } else {
        call.args.clear();
    }
    ApplyToolNameCheck(call);
    return true;
}

// Accepts a function tag followed by an args block, by a single parameter or by nothing, then an
// optional "</function>". Any other shape returns false with `call` unchanged, so ParseXmlToolCall
// can still write its diagnosis. rawText is the caller's to set.
bool ParseFunctionParameterToolCall(const std::string& body, ToolInvocation& call) {
    std::string name;
    size_t at = 0;
    if (!ParseFunctionTagName(body, 0, body.size(), name, at)) return false;
    at = SkipSpace(body, at, body.size());
    std::string args;
    if (StartsAt(body, at, kArgsOpenTag)) {
        const size_t begin = at + kArgsOpenTag.size();
        const size_t close = body.find(kArgsCloseTag, begin);
        if (close == npos) return false;
        args = TrimToolCallText(body.substr(begin, close - begin));
        at = close + kArgsCloseTag.size();
    } else if (StartsAt(body, at, kParameterTag)) {
        // Whatever stands between the parameter tag and ">" is dropped; only the value becomes the
        // arguments.
        const size_t gt = body.find('>', at + kParameterTag.size());
        if (gt == npos) return false;
        const size_t close = body.find(kParameterCloseTag, gt + 1);
        if (close == npos) return false;
        args = TrimToolCallText(body.substr(gt + 1, close - gt - 1));
        at = close + kParameterCloseTag.size();
        // One parameter only: a second one would be silently lost.
        if (body.find("<parameter", at) != npos) return false;
    }
    at = SkipSpace(body, at, body.size());
    if (StartsAt(body, at, kFunctionCloseTag)) at += kFunctionCloseTag.size();
    at = SkipSpace(body, at, body.size());
    // Leftover text means the shape was misread, and accepting it would silently drop part of what
    // the model wrote.
    if (at != body.size()) return false;
    call.name = name;
    call.args = args;
    ApplyToolNameCheck(call);
    return true;
}

// Reads a name after "<function=" or "<function>" and puts the position behind its closing mark in
// `after`. For "<function=read_file>" the name is "read_file" and `after` is 20. Both outputs are
// written only on success, and nothing at or beyond `end` is used, so a tag cut by `end` does not
// count.
bool ParseFunctionTagName(const std::string& text, size_t begin, size_t end, std::string& name,
                          size_t& after) {
    end = std::min(end, text.size());
    size_t at = SkipSpace(text, begin, end);
    if (!StartsAt(text, at, kFunctionTag, end)) return false;
    at += kFunctionTag.size();
    if (at >= end || (text[at] != '=' && text[at] != '>')) return false;
    at = SkipSpace(text, at + 1, end);
    if (at >= end) return false;
    const size_t nameBegin = at;
    while (at < end && IsIdentifierByte(text[at])) ++at;
    if (at == nameBegin) return false;
    const size_t nameEnd = at;
    at = SkipSpace(text, at, end);
    // Models mix up the closing mark, so "</name>", "</function>" and ">" are all taken. Any other
    // byte after the identifier refuses the tag: "my-tool" stops at "-" and fails.
    if (StartsAt(text, at, kNameCloseTag, end)) {
        at += kNameCloseTag.size();
    } else if (StartsAt(text, at, kFunctionCloseTag, end)) {
        at += kFunctionCloseTag.size();
    } else if (at < end && text[at] == '>') {
        at += 1;
    } else {
        return false;
    }
    name = LowerAscii(text.substr(nameBegin, nameEnd - nameBegin));
    after = at;
    return true;
}

// Reads the colon form's own shape, name{arguments}. The name ends at the first "{" or whitespace;
// without a "{" the arguments are empty and any words after the name are ignored.
bool ParseGemmaNativeToolCall(const std::string& body, const std::string& block, ToolInvocation& call) {
    call.rawText = block;
    size_t at = body.find_first_not_of(" \t\r\n");
    if (at == npos) at = body.size();
    size_t nameEnd = body.find_first_of("{ \t\r\n", at);
    if (nameEnd == npos) nameEnd = body.size();
    call.name = LowerAscii(TrimToolCallText(body.substr(at, nameEnd - at)));
    if (call.name.empty()) {
        call.valid = false;
        call.error =
            "gemma-native tool call had no name between <|tool_call>call: and the first '{' or "
            "'<tool_call|>'";
        return false;
    }
    call.args.clear();
    if (nameEnd < body.size()) {
        const size_t open = body.find('{', nameEnd);
        if (open != npos) {
            // Taking the last "}" keeps nested braces: in "py{a={1}}" the outer pair is at 2 and
            // 8, which leaves "a={1}".
            const size_t close = body.rfind('}');
            if (close == npos || close <= open) {
                call.valid = false;
                call.error = "gemma-native tool call had '{' with no matching '}' before <tool_call|>";
                return false;
            }
            call.args = StripArgsPrefix(body.substr(open + 1, close - open - 1));
        }
    }
    ApplyToolNameCheck(call);
    return true;
}

// When the model used a function tag, its own line is quoted back so it sees what to change;
// otherwise the plain format reminder is enough.
std::string DiagnoseMissingNameTag(const std::string& body) {
    const size_t function = body.find(kFunctionTag);
    if (function == npos) return "missing <name>...</name> tag. Format must be: " + kFormat;
    size_t lineEnd = body.find('\n', function);
    if (lineEnd == npos) lineEnd = body.size();
    // At most 60 bytes, never half a character.
    const std::string line = body.substr(function, lineEnd - function);
    const std::string snippet = line.substr(0, Utf8SafeCutLength(line, kSnippetLimit));
    return "missing <name>...</name> tag: you wrote \"" + snippet +
           "\", but the tool name goes in <name>...</name>, not <function>, and arguments go in "
           "<args>...</args>, not <parameter>. Format must be: " +
           kFormat;
}

// The closers named here for each opener must agree with those FindToolCallCloser accepts, or the
// model is told to write an ending that is not recognised.
std::string DescribeUnterminatedToolCall(size_t openerLength) {
    std::string message =
        openerLength == kCallColonOpenerLength
            ? "unterminated tool call: the block must end with </tool_call> or <tool_call|>; no other tag is "
              "a valid closer."
            : "unterminated tool call: the block must end with </tool_call>; a stray closing tag such as "
              "</name> or </args> is not a valid closer.";
    return message + " Format must be: " + kFormat;
}

// Removes one layer of wrapping, either a full args tag pair or a leading "args:" in any case, so
// "Args: x" gives "x". Text with neither comes back just trimmed.
std::string StripArgsPrefix(const std::string& args) {
    const std::string t = TrimToolCallText(args);
    const size_t wrapper = kArgsOpenTag.size() + kArgsCloseTag.size();
    // The size test ensures that the two tags cannot overlap and that the subtractions below
    // cannot wrap around.
    if (t.size() >= wrapper && StartsAt(t, 0, kArgsOpenTag) &&
        t.compare(t.size() - kArgsCloseTag.size(), kArgsCloseTag.size(), kArgsCloseTag) == 0)
        return TrimToolCallText(t.substr(kArgsOpenTag.size(), t.size() - wrapper));
    if (t.size() >= 5 && LowerAscii(t.substr(0, 5)) == "args:") return TrimToolCallText(t.substr(5));
    return t;
}

// Refuses arguments that consist wholly of a placeholder; "echo ..." is left alone. It must run
// after ApplyToolNameCheck, which would overwrite the refusal. A call that is already invalid
// keeps its first error.
void RejectPlaceholderArgs(ToolInvocation& call) {
    if (!call.valid) return;
    const std::string args = TrimToolCallText(call.args);
    if (args != "..." && args != GLYPH_ELLIPSIS && args != "ARGS" && args != "<args>") return;
    call.valid = false;
    call.error = "the <args> value \"" + args +
                 "\" is a placeholder copied from the format example, so nothing was run. Send the real "
                 "arguments: " +
                 kFormat;
}

// Sets both valid and error afresh, so a reader calls it last, once the name and arguments are
// final.
void ApplyToolNameCheck(ToolInvocation& call) {
    std::string error;
    call.valid = ValidateToolNameAndArgs(call.name, call.args, error);
    call.error = call.valid ? std::string() : error;
}

// Only words the refusal; it does not test whether the marker is there, so the caller must have
// established that. An empty path merely changes the advice from reading the saved text to
// rewriting it.
std::string RejectElidedToolArguments(const std::string& args) {
    std::string message =
        "No tool was executed. These arguments contain text copied from an OLD tool call whose arguments "
        "were "
        "shortened in the conversation history (the marker \"... elided to fit context\"). That copy is "
        "truncated: running it would execute or write only part of the original. ";
    const std::string path = FindElidedArgumentsMarker(args);
    if (!path.empty())
        message += "The full original text is saved at " + path +
                   ": read it, then reissue the call with the complete text (edited as needed). ";
    else
        message += "Rewrite the complete arguments instead of copying the shortened form. ";
    return message + "Never include the elision marker in a tool call.";
}

// Returns the path of the saved full text that an elision marker names. The phrase, the "full
// text: " label and a "]" must follow in that order, with at most 260 bytes between label and
// bracket. An empty result can mean no marker or a marker without a usable path.
std::string FindElidedArgumentsMarker(const std::string& args) {
    static const std::string phrase = "of this old, already-executed tool call elided to fit context";
    static const std::string fullText = "full text: ";
    if (args.size() <= kMarkerMinimum) return std::string();
    const size_t marker = args.find(phrase);
    if (marker == npos) return std::string();
    const size_t label = args.find(fullText, marker);
    if (label == npos) return std::string();
    const size_t begin = label + fullText.size();
    const size_t end = args.find(']', begin);
    if (end == npos || end - begin > kMarkerPathLimit) return std::string();
    std::string path;
    bool lastCopiedBackslash = false;
    // Folds each doubled backslash into one, since a path copied out of escaped text has them
    // doubled. The flag is cleared after a skip, so four in a row become two, and a single one
    // stays.
    for (size_t i = begin; i < end; ++i) {
        const char c = args[i];
        if (c == '\\' && lastCopiedBackslash) {
            lastCopiedBackslash = false;
            continue;
        }
        path += c;
        lastCopiedBackslash = c == '\\';
    }
    return path;
}

// Shortens long text to its two ends with a count of the bytes left out: 2000 ASCII bytes keep 0
// to 599 and 1400 to 1999 and report 800 omitted.
std::string ElideForDiagnosticPreview(const std::string& text) {
    if (text.size() <= kPreviewLimit) return text;
    // UTF-8 continuation bytes have the form 10xxxxxx. The head cut moves back and the tail cut
    // forward over them, so a character split by a cut is dropped whole.
    auto continuation = [&](size_t at) { return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
    size_t head = kPreviewEnd;
    while (head > 0 && continuation(head)) --head;
    size_t tail = text.size() - kPreviewEnd;
    while (tail < text.size() && continuation(tail)) ++tail;
    return text.substr(0, head) + "\n...[" + std::to_string(tail - head) +
           " bytes omitted from this diagnostic preview]...\n" + text.substr(tail);
}

// Handles one block per reply. Without an opener the whole text is visible and there is neither a
// call nor an error; otherwise the result holds either a call or one error entry.
ParsedToolCalls ParseToolCallsFromText(const std::string& text) {
    ParsedToolCalls parsed;
    size_t opener = 0;
    size_t length = 0;
    if (!FindNextToolCallOpener(text, opener, length)) {
        parsed.visibleText = text;
        return parsed;
    }
    const size_t bodyBegin = opener + length;
    size_t closerAt = 0;
    std::string closer;
    if (FindToolCallCloser(text, bodyBegin, length, closerAt, closer)) {
        const size_t blockEnd = closerAt + closer.size();
        const std::string block = text.substr(opener, blockEnd - opener);
        // An oversized block is reported without being parsed, yet it is still removed from the
        // visible text below.
        if (block.size() > kMaxToolCallBlockBytes) {
            parsed.errors.emplace_back(
                ElideForDiagnosticPreview(block),
                "tool call block exceeded " + std::to_string(kMaxToolCallBlockBytes) + " byte limit");
        } else {
            ToolInvocation call;
            const bool named =
                ParseClosedToolCallBlock(length, text.substr(bodyBegin, closerAt - bodyBegin), block, call);
            RejectPlaceholderArgs(call);
            // A named call is handed on even when it is invalid, so callers must check call.valid
            // as well as hasCall. Only a block that yielded no name becomes an error entry.
            if (named) {
                parsed.call = std::move(call);
                parsed.hasCall = true;
            } else {
                parsed.errors.emplace_back(ElideForDiagnosticPreview(block),
                                           call.error.empty() ? "parse failure" : call.error);
            }
        }
        // Text after the block stays visible, including any further tool-call markup, which is not
        // run.
        parsed.visibleText = text.substr(0, opener) + text.substr(blockEnd);
        return parsed;
    }

    ToolInvocation call;
    // No closer was found, so the recovery code gets a chance to read the call from what is there.
    // If it declines, the reply yields an error that names the accepted closers or the size limit.
    if (RecoverUnclosedToolCall(text, opener, length, call)) {
        RejectPlaceholderArgs(call);
        parsed.call = std::move(call);
        parsed.hasCall = true;
    } else {
        const std::string tail = text.substr(opener);
        parsed.errors.emplace_back(ElideForDiagnosticPreview(tail),
                                   tail.size() <= kMaxToolCallBlockBytes
                                       ? DescribeUnterminatedToolCall(length)
                                       : "unterminated tool call exceeded " +
                                             std::to_string(kMaxToolCallBlockBytes) +
                                             " bytes before a valid closer was found");
    }
    // Without a closer the block has no known end, so everything from the opener on is hidden.
    parsed.visibleText = text.substr(0, opener);
    return parsed;
}
