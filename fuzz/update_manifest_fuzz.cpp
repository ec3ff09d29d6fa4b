// The update manifest and the version order: a body gives a result or one
// of the check's own sentences, and the order of versions is a strict one
// (never newer than itself, never both ways, transitive) whatever the parts'
// length.
#include "fuzz/fuzz_support.h"
#include "settings/update_checker.h"

namespace {

// The same host goes into ReadManifest and into the expected web page sentence, so the two can be
// compared as whole strings.
const std::string kHost = "updates.example.com";

// Four sentences must match in full. The last is matched only at its beginning, since the detail
// after the colon varies.
bool OneOfItsSentences(const std::string& error) {
    return error == "Update manifest was empty." ||
           error == kHost +
                        "/version.json returned a web page, not JSON (is version.json deployed at the site "
                        "root?)." ||
           error == "Update manifest is missing a version field." ||
           error == "Could not parse update manifest." ||
           error.rfind("Could not parse update manifest: ", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 300000) return 0;
    const std::string body(reinterpret_cast<const char*>(data), size);
    const UpdateChecker::UpdateInfo info = UpdateChecker::ReadManifest(body, kHost, "1.2.3");
    if (info.ok) {
        fuzz::Check(info.error.empty() && !info.version.empty(), "a result has a version and no error");
        for (const std::string* field :
             {&info.version, &info.url, &info.notes, &info.installerUrl, &info.sha256})
            fuzz::Check(fuzz::IsValidUtf8(*field), "the manifest's texts are valid UTF-8", *field);
        // Only A to F are refused here; the digest's length and its other characters are not
        // judged.
        for (char c : info.sha256)
            fuzz::Check(!(c >= 'A' && c <= 'F'), "the digest is lower-cased", info.sha256);
        // The version given here must be the one passed to ReadManifest above, or the two answers
        // would compare against different versions.
        fuzz::Check(info.updateAvailable == UpdateChecker::IsNewerVersion(info.version, "1.2.3"),
                    "the result compares the manifest's version");
    } else {
        fuzz::Check(OneOfItsSentences(info.error), "a failure is one of the check's sentences", info.error);
        fuzz::Check(info.version.empty() && !info.updateAvailable, "a failure carries no version");
    }

    // Three versions from the input's lines.
    std::vector<std::string> v;
    // The same body is split again, whether or not it was a manifest, so the versions can be
    // arbitrary bytes. A body of 1.0, a line feed and 2.0 gives those two and then one empty
    // string as filler; lines after the third are ignored.
    size_t at = 0;
    while (v.size() < 3) {
        const size_t nl = body.find('\n', at);
        v.push_back(body.substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (nl == std::string::npos) break;
        // A line feed at the very end leaves at equal to the body's size, where substr still gives
        // an empty string rather than throwing.
        at = nl + 1;
    }
    while (v.size() < 3) v.push_back(std::string());
    using UpdateChecker::IsNewerVersion;
    for (const std::string& a : v) fuzz::Check(!IsNewerVersion(a, a), "no version is newer than itself", a);
    // The pairs include a version with itself and run in both orders.
    for (const std::string& a : v)
        for (const std::string& b : v)
            fuzz::Check(!(IsNewerVersion(a, b) && IsNewerVersion(b, a)), "never newer both ways",
                        a + " / " + b);
    // All 27 ordered triples are tried, so the three lines need not arrive in any order for a
    // chain a > b > c to be found.
    for (const std::string& a : v)
        for (const std::string& b : v)
            for (const std::string& c : v)
                if (IsNewerVersion(a, b) && IsNewerVersion(b, c))
                    fuzz::Check(IsNewerVersion(a, c), "the order is transitive", a + " > " + b + " > " + c);
    return 0;
}
