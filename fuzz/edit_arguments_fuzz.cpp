// The edit tool's argument grammar: accepted arguments name a path and carry
// LF-only texts; refused ones say why.
#include "fuzz/fuzz_support.h"
#include "tools/files/edit_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const EditArguments args = ParseEditArguments(text);
    if (args.ok) {
        fuzz::Check(!args.path.empty(), "accepted arguments name a path");
        fuzz::Check(args.oldText.find('\r') == std::string::npos || text.find('\r') != std::string::npos,
                    "no CR that the arguments did not hold");
    } else {
        fuzz::Check(!args.error.empty(), "refused arguments say why");
    }
    const std::string normal = NormalizeLineBreaks(text);
    fuzz::Check(normal.find('\r') == std::string::npos, "no CR is left after normalising");
    fuzz::Check(CrlfToLf(LfToCrlf(normal)) == normal, "LF to CR LF and back is the same text");
    std::vector<size_t> offsets;
    const std::string lf = NormalizeCrlfWithOffsets(text, &offsets);
    fuzz::Check(lf == CrlfToLf(text), "the offset form gives the same text");
    fuzz::Check(offsets.size() == lf.size() + 1 && offsets.back() == text.size(),
                "one offset per byte and the end");
    for (size_t k = 0; k < lf.size(); ++k) {
        // The LF of a CR LF pair points at the pair's CR.
        const size_t at = offsets[k];
        fuzz::Check(
            at < text.size() && (text[at] == lf[k] || (lf[k] == '\n' && text.compare(at, 2, "\r\n") == 0)),
            "each offset points at its byte");
        fuzz::Check(offsets[k] < offsets[k + 1], "offsets increase");
    }
    return 0;
}
