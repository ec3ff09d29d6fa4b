/*
 * Decides whether opening a path could start a program, going from the cheapest evidence to the
 * dearest: the extension alone, then the execute bits of the file behind any link, and last its
 * first four bytes. The first test that hits settles the answer, so a file is opened for reading
 * only when name and mode say nothing.
 */
#include "platform/executable_content.h"

#include <filesystem>
#include <fstream>

namespace platform {

namespace {

std::string AsciiLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool HasLaunchableExtension(const std::string& path) {
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The last dot counts, so "/x/Setup.tar.EXE" gives "exe". A dot in front only hides a file:
    // ".jar" alone has no extension.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string ext = AsciiLower(name.substr(dot + 1));
    for (const char* launchable : {"desktop", "appimage", "exe", "msi", "jar"}) {
        if (ext == launchable) return true;
    }
    return false;
}

bool StartsWithElfMagic(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[4] = {};
    // A file shorter than four bytes fails this read and is no ELF binary.
    if (!in.read(magic, sizeof magic)) return false;
    return magic[0] == '\x7f' && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

}  // namespace

bool IsExecutableContent(const std::string& path) {
    if (path.empty()) return false;
    if (HasLaunchableExtension(path)) return true;
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status status = fs::status(path, ec);
    if (ec || status.type() != fs::file_type::regular) return false;
    const fs::perms exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    if ((status.permissions() & exec) != fs::perms::none) return true;
    return StartsWithElfMagic(path);
}

}  // namespace platform
