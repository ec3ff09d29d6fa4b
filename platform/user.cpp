/*
 * Tells who the process runs as and where its per-user files belong, from the environment and the
 * password database. Lookups use the effective user id and nothing is cached, so each call sees
 * the current state. The login name prefers the database over the environment, while the home
 * folder does the reverse. The runtime folder comes from the environment only if it passes the
 * ownership and mode checks; otherwise a folder named after the uid is used.
 */
#include "platform/user.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/fs.h"

namespace platform {

namespace {

// getpwuid_r into a local buffer: getpwuid's static record is not
// thread-safe.
bool LookupPassword(uid_t uid, std::string* name, std::string* home) {
    long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
    struct passwd pw;
    struct passwd* result = nullptr;
    while (true) {
        int rc = ::getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &result);
        // ERANGE means the record did not fit, so the buffer doubles (4096, 8192 and on) until it
        // has reached 1 MiB, where the lookup fails.
        if (rc == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An unknown uid gives rc 0 with a null result, so both are tested.
        if (rc != 0 || !result) return false;
        break;
    }
    if (name) *name = pw.pw_name ? pw.pw_name : "";
    if (home) *home = pw.pw_dir ? pw.pw_dir : "";
    return true;
}

std::string EnvOrEmpty(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

bool UsableRuntimeDir(const std::string& dir) {
    if (dir.empty() || dir[0] != '/') return false;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid != ::geteuid()) return false;
    // 022 covers the write bits of group and others: mode 0755 passes, 0775 is refused.
    if (st.st_mode & 022) return false;
    return ::access(dir.c_str(), W_OK | X_OK) == 0;
}

}  // namespace

std::string LoginName() {
    std::string name;
    if (LookupPassword(::geteuid(), &name, nullptr) && !name.empty()) return name;
    name = EnvOrEmpty("USER");
    if (name.empty()) name = EnvOrEmpty("LOGNAME");
    if (name.empty()) name = std::to_string(static_cast<unsigned long>(::geteuid()));
    return name;
}

std::string RuntimeDir() {
    std::string xdg = EnvOrEmpty("XDG_RUNTIME_DIR");
    while (xdg.size() > 1 && xdg.back() == '/') xdg.pop_back();
    if (UsableRuntimeDir(xdg)) return xdg;
    std::string fallback = "/tmp/corvantis-" + std::to_string(static_cast<unsigned long>(::geteuid()));
    if (!EnsurePrivateDirectory(fallback, nullptr)) return std::string();
    return fallback;
}

std::string HomeDir() {
    std::string home = EnvOrEmpty("HOME");
    if (!home.empty()) return home;
    LookupPassword(::geteuid(), nullptr, &home);
    return home;
}

void DebugOutput(const std::string& message) {
    std::string line = message;
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

}  // namespace platform
