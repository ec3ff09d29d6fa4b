/*
 * Hands a path to xdg-open as a single argument of a detached process. ShowInFolder reduces the
 * path to its folder and then goes through OpenWithDefaultApp, so both share the search for the
 * program and its error sentences. Relative paths are resolved against the working directory at
 * the time of the call.
 */
#include "platform/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/process.h"

namespace platform {

namespace {

bool IsWebAddress(const std::string& path) {
    return path.rfind("https://", 0) == 0 || path.rfind("http://", 0) == 0;
}

std::string Absolute(const std::string& path) {
    // A web address goes as it is: it cannot read as an option either.
    if (IsWebAddress(path) || (!path.empty() && path[0] == '/')) return path;
    std::string buffer(4096, '\0');
    // ERANGE means the buffer is too small, so it doubles from 4096 bytes. On another error, or
    // once past 1 MiB, the path is returned as it came.
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return path;
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    if (path.empty()) return buffer;
    // Only the root folder ends in "/": "x" there becomes "/x", not "//x".
    return buffer + (buffer.back() == '/' ? "" : "/") + path;
}

}  // namespace

// "/a/b/" gives "/a", and "/" gives itself. A bare name such as "x" has no folder part and gives
// an empty string.
std::string ContainingFolder(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return p.substr(0, slash);
}

bool OpenWithDefaultApp(const std::string& path, std::string* error) {
    if (path.empty()) {
        if (error) *error = "There is no file to open.";
        return false;
    }
    std::string program = FindProgram("xdg-open", {});
    if (program.empty()) {
        if (error)
            *error =
                "Could not open \"" + path +
                "\": xdg-open was not found. Install the xdg-utils package to open files with their default "
                "application.";
        return false;
    }
    std::string why;
    if (!SpawnDetached({program, Absolute(path)}, &why)) {
        if (error) *error = "Could not open \"" + path + "\". " + why;
        return false;
    }
    return true;
}

bool ShowInFolder(const std::string& path, std::string* error) {
    // Made absolute first, so that a bare file name gets the working directory as its folder.
    std::string folder = ContainingFolder(Absolute(path));
    if (folder.empty()) {
        if (error) *error = "\"" + path + "\" has no containing folder to show.";
        return false;
    }
    return OpenWithDefaultApp(folder, error);
}

}  // namespace platform
