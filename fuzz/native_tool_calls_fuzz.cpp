// Native tool calls and their JSON arguments turned into legacy argument
// texts. POCO's JSON parser is not instrumented; the argument numbers at the
// edges (line ranges, time-outs) are covered by the conversion's table tests.
#include <Poco/JSON/Object.h>

#include "agent/native_tool_calls.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InstallFuzzTools();
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const ToolInvocation& call : ParseNativeToolCalls(text))
        fuzz::Check(call.valid || !call.error.empty(), "a refused call says why", call.name);
    // The first line names a tool, the rest are its arguments.
    const size_t cut = text.find('\n');
    const std::string name = cut == std::string::npos ? text : text.substr(0, cut);
    const std::string arguments = cut == std::string::npos ? std::string() : text.substr(cut + 1);
    (void)NativeArgumentsToLegacyArgs(name, arguments);
    (void)IsJsonObjectText(arguments);
    (void)ListJsonObjectKeys(arguments);
    int timeoutMs = 0;
    std::string error;
    if (ParseNativeTimeoutSeconds(arguments, timeoutMs, error))
        fuzz::Check(timeoutMs == 0 || (timeoutMs >= kPowerShellTimeoutMinSeconds * 1000 &&
                                       timeoutMs <= kPowerShellTimeoutMaxSeconds * 1000),
                    "an accepted time-out lies in its range");
    else
        fuzz::Check(!error.empty(), "a refused time-out says why");
    return 0;
}
