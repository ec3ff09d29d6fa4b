/*
 * Gives tests throwaway folders and the small file helpers that fill and clear them. TempHome and
 * TempDir both take a folder from MakeTempFolder and pass it to RemoveTree when destroyed;
 * TempHome also redirects environment variables and puts them back. The environment is shared by
 * the whole process, so homes that overlap must be destroyed in reverse order of creation.
 */
#include "tests/support/temp_home.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <wx/stdpaths.h>

namespace fs = std::filesystem;

namespace cvtest {

namespace {

std::string MakeTempFolder(const char* prefix) {
    std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    // mkdtemp writes the final name over the six X characters, so it needs the string's own
    // buffer, and `tmpl` is the real path afterwards.
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

}  // namespace

TempHome::TempHome() {
    m_path = MakeTempFolder("cvhome-");
    const char* names[7] = {
        "HOME",        "XDG_CONFIG_HOME",         "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
        "USERPROFILE", "DBUS_SESSION_BUS_ADDRESS"};
    for (int i = 0; i < 7; ++i) {
        const char* v = std::getenv(names[i]);
        // The flag keeps a variable that was unset apart from one that was set but empty, so each
        // is restored as it was.
        m_saved[i] = {names[i], v != nullptr, v ? v : ""};
    }
    fs::create_directories(m_path + "/.config");
    fs::create_directories(m_path + "/.local/share");
    fs::create_directories(m_path + "/.cache");
    fs::create_directories(m_path + "/run");
    // The XDG specification wants a runtime folder that its owner alone can access.
    fs::permissions(m_path + "/run", fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("HOME", m_path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (m_path + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_path + "/.local/share").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (m_path + "/.cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (m_path + "/run").c_str(), 1);
    ::unsetenv("USERPROFILE");
    // No test reaches the desktop's keyring; a keyring test brings its own bus.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // WriteFile replaces the whole file, so a test that writes its own Corvantis.conf has to
    // include UpdateBaseUrl again.
    WriteFile(m_path + "/.config/Corvantis.conf",
              std::string("UpdateBaseUrl=") + kClosedUpdateBaseUrl + "\n");
    fs::permissions(m_path + "/.config/Corvantis.conf", fs::perms::owner_read | fs::perms::owner_write,
                    fs::perm_options::replace);
}

TempHome::~TempHome() {
    // The variables go back first, so none of them points at a folder that is already removed.
    for (const Saved& s : m_saved) {
        if (s.had)
            ::setenv(s.name.c_str(), s.value.c_str(), 1);
        else
            ::unsetenv(s.name.c_str());
    }
    RemoveTree(m_path);
}

TempDir::TempDir() : m_path(MakeTempFolder("cvtmp-")) {}
TempDir::~TempDir() {
    RemoveTree(m_path);
}

void WriteFile(const std::string& path, const std::string& content) {
    fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Catches a failed open too, since writing to such a stream leaves it in the failed state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    // A file that cannot be opened gives "", the same as an empty one; Exists tells a missing file
    // apart.
    ss << in.rdbuf();
    return ss.str();
}

bool Exists(const std::string& path) {
    std::error_code ec;
    // Looks at the entry itself without following links, so a dangling symlink counts as existing.
    return fs::exists(fs::symlink_status(path, ec));
}

void MakeDirs(const std::string& path) {
    fs::create_directories(path);
}

std::vector<std::string> ListDir(const std::string& dir) {
    std::vector<std::string> names;
    // Throws when `dir` cannot be opened. The iterator's order is unspecified, hence the sort
    // below.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = fs::recursive_directory_iterator(path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Symlinks are left out because changing permissions follows them and could alter a folder
        // outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator visits only what lies inside `path`, so the top folder needs its own call.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
}

void UseXdgLayout() {
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
}

}  // namespace cvtest
