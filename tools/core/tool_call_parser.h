#pragma once

// Tool calls out of a finished reply: the in-text blocks a model writes into
// its text, and the native tool-call JSON that the transport collected.
//
// In-text forms (all searches exact and case-sensitive):
//   tagged    <tool_call><name>N</name><args>A</args></tool_call>
//   function  <tool_call><function=N><parameter=k>A</parameter></function></tool_call>
//   call      <|tool_call>call:N{A}<tool_call|>   (also closed by </tool_call>)
// The opener kind travels as its byte length: 11 tagged, 17 call form, 16 the
// call form without its colon (read like the tagged form). Every function
// here is a pure function over UTF-8 byte strings; the only state read is
// the process-wide tool registry.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tools/core/tool_invocation.h"

struct ParsedToolCalls {
    std::string visibleText;  // the reply without the parsed block
    ToolInvocation call;
    bool hasCall = false;  // a block named a tool; `call` may still be invalid
    std::vector<std::pair<std::string, std::string>> errors;  // (preview, message for the model), at most one
};

// Largest block (opener through closer) or unclosed rest of a reply read.
constexpr size_t kMaxToolCallBlockBytes = 65536;

constexpr size_t kTaggedOpenerLength = 11;     // "<tool_call>"
constexpr size_t kCallOpenerLength = 16;       // "<|tool_call>call"
constexpr size_t kCallColonOpenerLength = 17;  // "<|tool_call>call:"

// The example every format message quotes.
extern const char* const kToolCallFormatExample;

// The first block outside thinking sections, parsed and checked; blocks
// without a closer go through the recoveries first. Text after the first
// block, further blocks included, stays in `visible_text`.
ParsedToolCalls ParseToolCallsFromText(const std::string& text);

// The first opener outside thinking sections: an unclosed "<think>" hides
// the rest, and a "</think>" with no "<think>" before it makes the text in
// front of it thinking.
bool FindNextToolCallOpener(const std::string& text, size_t& position, size_t& length);
// The earliest opener at or after `from` (at one position the longer wins),
// thinking sections not considered. npos when there is none.
size_t FindEarliestToolCallOpener(const std::string& text, size_t from, size_t& length);
// Whether `text` holds any of the three openers anywhere.
bool ContainsToolCallOpener(const std::string& text);
// The closer of a block opened by an opener of `openerLength`: the call form
// takes "<tool_call|>" or "</tool_call>", whichever comes first; the others
// only "</tool_call>".
bool FindToolCallCloser(const std::string& text, size_t from, size_t openerLength, size_t& position,
                        std::string& closer);
// Whether the text after an opener, up to a later "</think>", names a tool.
bool OpenerSpanHasToolName(const std::string& text, size_t begin, size_t end, size_t openerLength);

// The form parsers: true when a tool name was read (the call is complete;
// `valid` and `error` say whether it may run), false when the block's shape
// is broken (`valid` false and `error` set, except where said).
bool ParseClosedToolCallBlock(size_t openerLength, const std::string& body, const std::string& block,
                              ToolInvocation& call);
bool ParseXmlToolCall(const std::string& body, const std::string& block, ToolInvocation& call);
// Leaves `call` untouched on failure.
bool ParseFunctionParameterToolCall(const std::string& body, ToolInvocation& call);
bool ParseFunctionTagName(const std::string& text, size_t begin, size_t end, std::string& name,
                          size_t& after);
bool ParseGemmaNativeToolCall(const std::string& body, const std::string& block, ToolInvocation& call);

std::string DiagnoseMissingNameTag(const std::string& body);
std::string DescribeUnterminatedToolCall(size_t openerLength);
// Call-form arguments without an "<args>" wrapper or "args:" prefix.
std::string StripArgsPrefix(const std::string& args);
// Makes a valid call invalid when its arguments are the format example's
// placeholder ("ARGS", "<args>", "..." or the ellipsis character).
void RejectPlaceholderArgs(ToolInvocation& call);

// Sets `valid` and `error` of a parsed call from ValidateToolNameAndArgs,
// the name check every form parser ends with.
void ApplyToolNameCheck(ToolInvocation& call);

// The refusal of arguments copied from an elided history entry; it names
// the saved full text when the marker carries a usable path.
std::string RejectElidedToolArguments(const std::string& args);
// The saved full-text path in an elision marker, or "" (arguments of 60
// bytes or fewer, no marker, or a path over 260 bytes). Doubled backslashes
// collapse to one.
std::string FindElidedArgumentsMarker(const std::string& args);
// At most 1200 bytes unchanged; longer texts keep 600-byte ends cut on
// character boundaries, with the omitted count between them.
std::string ElideForDiagnosticPreview(const std::string& text);
