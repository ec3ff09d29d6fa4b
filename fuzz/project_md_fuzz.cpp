// A project's PROJECT.md and project.json. The contract loads as a prefix
// of the file (byte-order mark dropped) within its 8000-byte cap, cut on a
// character boundary, with the status that says what happened; project.json
// never throws and a record it accepts has a name, an id and a folder. The
// first two bytes make a long run before the input, so cuts land anywhere
// near the cap and inside characters.
#include "fuzz/fuzz_files.h"
#include "projects/project_manager.h"

namespace {

std::string g_project;

bool IsBlank(const std::string& text) {
    for (char c : text)
        if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return false;
    return true;
}

// Whether a cut after `n` bytes splits no whole character: the byte after
// the cut is no continuation byte that a lead byte before it claims.
bool CutOnBoundary(const std::string& text, size_t n) {
    if (n >= text.size()) return true;
    if ((static_cast<unsigned char>(text[n]) & 0xC0) != 0x80) return true;
    size_t lead = n;
    while (lead > 0 && n - lead < 3 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
    if (lead == 0) return true;
    const unsigned char c = static_cast<unsigned char>(text[lead - 1]);
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length == 1 || lead - 1 + length <= n;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartConsoleToolkit();
    g_project = fuzz::PrivateHome() + "/project";
    ::mkdir(g_project.c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    static const char* const kRuns[] = {" ",  "a",           "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                        "\n", "\xEF\xBB\xBF"};
    const std::string run = kRuns[data[1] % 7];
    std::string file;
    for (size_t i = 0; i < static_cast<size_t>(data[0]) * 64 / run.size(); ++i) file += run;
    const std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
    file += rest;
    fuzz::WriteFile(g_project + "/PROJECT.md", file);

    std::string text, status;
    const bool loaded = ProjectManager::LoadProjectMd(g_project, text, status);
    const std::string content =
        file.size() > 2 && file.compare(0, 3, "\xEF\xBB\xBF") == 0 ? file.substr(3) : file;
    if (IsBlank(content)) {
        fuzz::Check(!loaded && status == "PROJECT.md is blank.", "a blank contract is refused as blank",
                    status);
    } else {
        fuzz::Check(loaded, "a contract with text loads", status);
        fuzz::Check(text.size() <= 8000, "the contract is within its cap", std::to_string(text.size()));
        fuzz::Check(content.compare(0, text.size(), text) == 0, "the contract is a prefix of the file");
        if (content.size() > 8000) {
            fuzz::Check(status == "PROJECT.md was truncated to the first 8000 characters.", "a cut says so",
                        status);
            fuzz::Check(text.size() + 3 >= 8000, "a cut takes back at most one character");
            fuzz::Check(CutOnBoundary(content, text.size()), "the cut stands on a character boundary");
            if (fuzz::IsValidUtf8(content))
                fuzz::Check(fuzz::IsValidUtf8(text), "a cut UTF-8 text stays UTF-8");
        } else {
            fuzz::Check(text == content && status.empty(), "a short contract loads whole", status);
        }
    }

    fuzz::WriteFile(g_project + "/project.json", rest);
    ProjectInfo info;
    bool read = false;
    try {
        read = ProjectManager::ReadProjectJson(g_project, info);
    } catch (...) {
        fuzz::Broken("reading project.json never throws");
    }
    if (read)
        fuzz::Check(!info.name.empty() && !info.id.empty() && !info.rootPath.empty(),
                    "an accepted record has a name, an id and a folder");
    return 0;
}
