// The markdown renderer over its headless transcript model: a reply
// appended whole, in the chunks the input names and byte by byte renders the
// same styled runs, and the text it shows is valid UTF-8.
#include "fuzz/fuzz_support.h"
#include "widgets/markdown_renderer.h"
#include "widgets/transcript_model.h"

namespace {

const wxColour kLine(125, 212, 160);

std::string Render(const std::vector<std::string>& pieces) {
    TranscriptModel model;
    MarkdownRenderer renderer(&model);
    for (const std::string& piece : pieces) renderer.AppendText(piece, kLine);
    renderer.FlushPendingLine(kLine);
    fuzz::Check(fuzz::IsValidUtf8(model.Text()), "the transcript is valid UTF-8");
    return model.Dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::SplitInput input = fuzz::Split(data, size);
    if (input.body.size() > 4096) return 0;
    const std::string whole = Render({input.body});
    const std::string split = Render(fuzz::Chunks(input));
    fuzz::Check(split == whole, "the runs do not depend on the chunking", whole + "\n---\n" + split);
    // Byte by byte redraws the partial line at every byte: short replies only.
    if (input.body.size() <= 256) {
        std::vector<std::string> bytes;
        for (char c : input.body) bytes.emplace_back(1, c);
        fuzz::Check(Render(bytes) == whole, "the runs do not depend on the chunking (byte by byte)", whole);
    }
    return 0;
}
