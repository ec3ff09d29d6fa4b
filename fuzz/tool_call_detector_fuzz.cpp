// The streaming tool-call detector fed one reply whole, in the chunks the
// input names, and byte by byte: the shown text does not depend on the
// chunking, only grows, and is always a beginning of the reply.
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_tools.h"
#include "tools/core/streaming_tool_call_detector.h"

namespace {

struct Run {
    std::string visible;
    bool found = false;
    std::string name;
};

Run Detect(const std::vector<std::string>& chunks, const std::string& reply) {
    StreamingToolCallDetector detector;
    Run run;
    std::string fed;
    for (const std::string& chunk : chunks) {
        const size_t before = detector.Visible().size();
        const bool reported = detector.Feed(chunk);
        fed += chunk;
        fuzz::Check(!reported || !run.found, "a block is reported once");
        run.found = run.found || reported;
        const std::string& shown = detector.Visible();
        fuzz::Check(shown.size() >= before, "the shown text only grows");
        fuzz::Check(fed.compare(0, shown.size(), shown) == 0, "the shown text begins the reply", shown);
        if (detector.BlockFound()) break;
    }
    run.visible = detector.Visible();
    run.found = detector.BlockFound();
    if (run.found) run.name = detector.Call().name;
    (void)reply;
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InstallFuzzTools();
    const fuzz::SplitInput input = fuzz::Split(data, size);
    const Run whole = Detect({input.body}, input.body);
    const Run split = Detect(fuzz::Chunks(input), input.body);
    std::vector<std::string> bytes;
    for (char c : input.body) bytes.emplace_back(1, c);
    const Run bytewise = Detect(bytes, input.body);
    for (const Run* run : {&split, &bytewise}) {
        fuzz::Check(run->visible == whole.visible, "the shown text does not depend on the chunking",
                    whole.visible + "\n---\n" + run->visible);
        fuzz::Check(run->found == whole.found && run->name == whole.name,
                    "the block found does not depend on the chunking");
    }
    return 0;
}
