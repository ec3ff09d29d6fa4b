// The grep tool's argument grammar: an accepted text has a pattern and a
// context within its bound; a refused one says why.
#include "fuzz/fuzz_support.h"
#include "tools/files/grep_arguments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const GrepArguments args = ParseGrepArguments(text);
    if (args.error.empty()) {
        fuzz::Check(!args.pattern.empty(), "an accepted text has a pattern");
        fuzz::Check(args.contextLines <= kGrepMaxContextLines, "the context is within its bound");
    }
    return 0;
}
