// Model-written paths: a resolved path is absolute and folded, and a chat
// lane path stays inside its lane's conversation folder.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "tools/core/resolve_path.h"

namespace {

// The root is accepted first because it is the one folded path that ends in a slash. An empty
// segment means a doubled slash, so /a//b fails at its second segment, as does /a/../b.
bool IsFolded(const std::string& path) {
    if (path == "/") return true;
    if (path.empty() || path[0] != '/' || path.back() == '/') return false;
    size_t start = 1;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        // For the last segment end is the path's size, so start passes it and the loop stops: /a
        // gives end 2, then start 3.
        start = end + 1;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The static's initialiser runs once per process, before the first path is resolved.
    // FUZZ_DIR's value is itself not folded.
    static const bool environment = [] {
        setenv("HOME", "/home/fuzz", 1);
        setenv("FUZZ_DIR", "/srv/data/../other", 1);
        return true;
    }();
    (void)environment;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string base = "/home/fuzz/Corvantis/Conversations/c1/Workspace";
    const std::string resolved = ResolvePath(text, base);
    // An empty result makes no claim and skips the checks.
    if (!resolved.empty()) {
        fuzz::Check(IsFolded(resolved), "a resolved path is absolute and folded", resolved);
        fuzz::Check(IsPathWithin(resolved, resolved), "a path lies within itself", resolved);
        fuzz::Check(IsPathWithin(resolved, "/"), "every path lies within /", resolved);
    }
    const std::string lane = ResolveChatLanePath(text, base);
    if (!lane.empty()) {
        fuzz::Check(IsFolded(lane), "a lane path is absolute and folded", lane);
        // The bound is the parent of base, so a lane path may leave Workspace and still pass.
        fuzz::Check(IsPathWithin(lane, "/home/fuzz/Corvantis/Conversations/c1"),
                    "a lane path stays inside its conversation", lane);
    }
    (void)IsProjectPath(text);
    (void)TrimAndUnquotePath(text);
    return 0;
}
