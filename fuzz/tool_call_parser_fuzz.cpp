// Tool calls written into a finished reply: the visible text is the reply
// less one block, whatever the reply holds. A call's arguments go through
// POCO's JSON parser, which is not instrumented: coverage sees the parser's
// side only, and the argument forms at the edges are the corpus table's.
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_tools.h"
#include "tools/core/tool_call_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InstallFuzzTools();
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ParsedToolCalls parsed = ParseToolCallsFromText(text);
    fuzz::Check(fuzz::IsLessOneRun(text, parsed.visibleText), "the visible text is the reply less one block",
                parsed.visibleText);
    fuzz::Check(parsed.errors.size() <= 1, "at most one error");
    if (!ContainsToolCallOpener(text))
        fuzz::Check(!parsed.hasCall && parsed.visibleText == text,
                    "a reply without an opener is all visible");
    return 0;
}
