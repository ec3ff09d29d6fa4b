// Pasted model links and percent decoding: an accepted link is a direct
// https link with a file name, a refused one says why, and decoding never
// grows a text.
#include "fuzz/fuzz_support.h"
#include "models/model_link.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static const ModelHubHosts hub = ModelHubHostsFor("https://huggingface.co");
    static const ModelHubHosts local = ModelHubHostsFor("https://127.0.0.1:8443");
    for (const ModelHubHosts* h : {&hub, &local}) {
        const ParsedModelLink link = ParseModelLink(text, *h);
        if (link.ok) {
            fuzz::Check(link.url.rfind("https://", 0) == 0, "an accepted link is https", link.url);
            fuzz::Check(!link.fileName.empty() && link.error.empty(), "an accepted link names its file");
            fuzz::Check(link.fileName.find('/') == std::string::npos, "the file name is one segment",
                        link.fileName);
        } else {
            fuzz::Check(!link.error.empty() && link.url.empty() && link.fileName.empty(),
                        "a refused link says why and gives nothing else");
        }
    }
    const std::string decoded = PercentDecode(text);
    fuzz::Check(decoded.size() <= text.size(), "decoding never grows a text");
    if (text.find('%') == std::string::npos) fuzz::Check(decoded == text, "a text without % stays as it is");
    return 0;
}
