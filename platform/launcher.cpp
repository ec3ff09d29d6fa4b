#include "platform/launcher.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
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
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return path;
        buffer.resize(buffer.size() * 2);
    }
    buffer.resize(std::strlen(buffer.c_str()));
    if (path.empty()) return buffer;
    return buffer + (buffer.back() == '/' ? "" : "/") + path;
}

const char kNoXdgOpen[] =
    "xdg-open was not found. Install the xdg-utils package to open files with their default application.";

}  // namespace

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
        if (error) *error = "Could not open \"" + path + "\": " + kNoXdgOpen;
        return false;
    }
    std::string why;
    if (!SpawnDetached({program, Absolute(path)}, &why)) {
        if (error) *error = "Could not open \"" + path + "\". " + why;
        return false;
    }
    return true;
}

std::string LaunchExitText(int exitCode) {
    switch (exitCode) {
        case 0:
            return std::string();
        case 2:
            return "File not found at launch time.";
        case 3:
            return "No application is associated with this file type. Open it manually from the file "
                   "manager or set a default app.";
        case 4:
            return "File association is incomplete or invalid.";
        case 5:
            return "Access denied.";
        default:
            return "Launch failed (xdg-open exit code " + std::to_string(exitCode) + ").";
    }
}

std::string LaunchWithShell(const std::string& path, int boundMs) {
    if (path.empty()) return "There is no file to open.";
    const std::string program = FindProgram("xdg-open", {});
    if (program.empty()) return kNoXdgOpen;
    SpawnOptions options;
    options.argv = {program, Absolute(path)};
    // The application xdg-open starts belongs to the user, not to us.
    options.killWithParent = false;
    auto child = std::make_unique<ChildProcess>();
    std::string why;
    if (!child->Spawn(options, &why)) {
        switch (child->SpawnErrno()) {
            case ENOENT:
                return kNoXdgOpen;
            case ENOMEM:
                return "Out of memory.";
            case EACCES:
                return "Access denied.";
            case ENOEXEC:
                return "Executable image is invalid.";
            default:
                return "Launch failed (xdg-open could not start: " + why + ").";
        }
    }
    if (!child->Wait(boundMs < 0 ? 0 : boundMs)) {
        // Still busy: some desktops keep xdg-open until the application
        // quits. It did start, so this is a launch; someone still has to
        // reap it, and killing it could take the application down.
        ChildProcess* running = child.release();
        try {
            std::thread([running]() {
                running->Wait(-1);
                delete running;
            }).detach();
        } catch (const std::system_error&) {
            // No thread to wait with: leave it to the end of the process
            // rather than kill what the user asked to open.
        }
        return std::string();
    }
    if (child->Signaled())
        return "Launch failed (xdg-open was stopped by signal " + std::to_string(child->TermSignal()) + ").";
    return LaunchExitText(child->ExitCode());
}

bool ShowInFolder(const std::string& path, std::string* error) {
    std::string folder = ContainingFolder(Absolute(path));
    if (folder.empty()) {
        if (error) *error = "\"" + path + "\" has no containing folder to show.";
        return false;
    }
    return OpenWithDefaultApp(folder, error);
}

}  // namespace platform
