#pragma once

// Files for the targets that read folders: a private home made once per
// process (HOME, TMPDIR and the XDG folders inside it, in memory where there
// is a memory file system, removed at exit), so a target run by hand never
// touches the user's own files; and the small file steps the rules need.

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

#include "fuzz/fuzz_support.h"

namespace fuzz {

inline void RemoveTree(const std::string& path) {
    ::nftw(
        path.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p) == 0 ? 0 : 0; }, 16,
        FTW_DEPTH | FTW_PHYS);
}

// The C locale and a console toolkit, never torn down: the code under test
// reads paths and zip archives through it. Only fatal messages are logged.
inline void StartConsoleToolkit() {
    std::setlocale(LC_ALL, "C");
    static wxInitializer* init = new wxInitializer;
    if (!init->IsOk()) Broken("toolkit initialisation");
    wxLog::SetLogLevel(wxLOG_FatalError);
}

inline const std::string& PrivateHome() {
    static const std::string home = [] {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/corvantis-fuzz-home-XXXXXX";
        if (!::mkdtemp(pattern.data())) Broken("mkdtemp of the private home");
        ::setenv("HOME", pattern.c_str(), 1);
        ::unsetenv("USERPROFILE");
        for (const auto& [var, sub] :
             {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
              std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"TMPDIR", "tmp"}}) {
            const std::string folder = pattern + "/" + sub;
            ::mkdir(folder.c_str(), 0700);
            ::setenv(var, folder.c_str(), 1);
        }
        static std::string removed;
        removed = pattern;
        std::atexit([] { RemoveTree(removed); });
        return pattern;
    }();
    return home;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Broken("creating a file", path);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Broken("writing a file", path);
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

// Every entry under `root` by its path relative to it: its type letter (f
// file, d folder, l link, o other) and, for a file, its bytes.
struct TreeEntry {
    char type = 'o';
    std::string bytes;
    bool operator==(const TreeEntry& other) const { return type == other.type && bytes == other.bytes; }
};
using Tree = std::map<std::string, TreeEntry>;

inline Tree ReadTree(const std::string& root) {
    static Tree* current = nullptr;
    static size_t prefix = 0;
    Tree tree;
    current = &tree;
    prefix = root.size();
    ::nftw(
        root.c_str(),
        [](const char* p, const struct stat* st, int, struct FTW*) {
            const std::string path(p);
            if (path.size() <= prefix) return 0;
            TreeEntry entry;
            entry.type = S_ISREG(st->st_mode)   ? 'f'
                         : S_ISDIR(st->st_mode) ? 'd'
                         : S_ISLNK(st->st_mode) ? 'l'
                                                : 'o';
            if (entry.type == 'f') {
                const int fd = ::open(p, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
                char buffer[65536];
                ssize_t n = 0;
                while (fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0)
                    entry.bytes.append(buffer, static_cast<size_t>(n));
                if (fd >= 0) ::close(fd);
            }
            (*current)[path.substr(prefix + 1)] = std::move(entry);
            return 0;
        },
        16, FTW_PHYS);
    current = nullptr;
    return tree;
}

}  // namespace fuzz
