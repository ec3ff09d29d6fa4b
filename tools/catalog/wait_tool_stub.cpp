/*
 * Checks the argument text of the wait tool and answers a direct dispatch of it with an error. The
 * validator trims the text, cuts out its first token and reads that as a bounded decimal number,
 * while the executor does not wait but only fills in a result for the tool card.
 */
#include "tools/catalog/wait_tool_stub.h"

#include "app/glyphs.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reading stops once the value passes this, so no digit string overflows.
constexpr long kReadCeiling = 100000;

}  // namespace

bool ValidateWaitArgs(const std::string& args, std::string& error) {
    size_t begin = 0, end = args.size();
    while (begin < end && IsBlank(args[begin])) ++begin;
    while (end > begin && IsBlank(args[end - 1])) --end;
    if (begin == end) {
        error = "wait requires args: '<seconds> [reason]' with seconds 15-600";
        return false;
    }
    // The trimmed text is not empty here, so the token holds at least one character and "all
    // digits" cannot be true of nothing.
    size_t tokenEnd = begin;
    while (tokenEnd < end && !IsBlank(args[tokenEnd])) ++tokenEnd;
    const std::string token = args.substr(begin, tokenEnd - begin);
    long value = 0;
    bool digits = true;
    for (char c : token) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        value = value * 10 + (c - '0');
        // Stopping early still ends in a refusal: "9999999999" stops at 999999 with digits true,
        // and the range test below turns it down.
        if (value > kReadCeiling) break;
    }
    if (digits && value >= 15 && value <= 600) return true;
    error = "wait seconds must be an integer 15-600; got '" + token + "'";
    return false;
}

DispatchOutcome ExecuteWaitToolStub(const ToolInvocation& call, const ToolContext&, const DispatchDeps&) {
    DispatchOutcome outcome;
    outcome.status = DispatchStatus::Error;
    ToolRunResult& result = outcome.result;
    result.toolName = "wait";
    result.rawCallText = call.rawText;
    result.icon = GLYPH_HOURGLASS;
    result.title = "Wait";
    result.commandEcho = FormatCommandEcho(call, call.args);
    result.error =
        "wait runs inside the agent loop only: it pauses the loop and resumes it automatically. It is not "
        "available as a direct command.";
    return outcome;
}
