// The edit tool's argument grammar: accepted arguments name a path and carry
// LF-only texts; refused ones say why.
#include "fuzz/fuzz_support.h"
#include "tools/files/edit_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const EditArguments args = ParseEditArguments(text);
    if (args.ok) {
        fuzz::Check(!args.path.empty(), "accepted arguments name a path");
        fuzz::Check(args.old_text.find('\r') == std::string::npos || text.find('\r') != std::string::npos,
                    "no CR that the arguments did not hold");
    } else {
        fuzz::Check(!args.error.empty(), "refused arguments say why");
    }
    const std::string lf = CrlfToLf(text);
    fuzz::Check(lf.find("\r\n") == std::string::npos, "CR LF becomes LF");
    return 0;
}
