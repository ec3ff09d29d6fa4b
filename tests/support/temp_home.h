#pragma once

#include <string>
#include <vector>

namespace cvtest {

// Where a test home's update check goes unless the test names its own
// stand-in: a loopback port nobody listens on, so no test ever reaches the
// maker's real site.
inline constexpr const char* kClosedUpdateBaseUrl = "https://127.0.0.1:1";

// A private home for one test: HOME and the XDG folders point into a fresh
// temporary folder, restored and removed afterwards. USERPROFILE is cleared so
// the user root follows HOME, and DBUS_SESSION_BUS_ADDRESS so that no test
// reaches the desktop's session bus. Its configuration file starts with
// "UpdateBaseUrl" set to kClosedUpdateBaseUrl.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Path() const { return m_path; }
    std::string Sub(const std::string& rel) const { return m_path + "/" + rel; }

private:
    std::string m_path;
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    Saved m_saved[7];
};

// Fresh temporary folder, removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string Sub(const std::string& rel) const { return m_path + "/" + rel; }

private:
    std::string m_path;
};

void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);
bool Exists(const std::string& path);
void MakeDirs(const std::string& path);
void RemoveTree(const std::string& path);
// The names in the folder `dir`, sorted.
std::vector<std::string> ListDir(const std::string& dir);

// Points wxStandardPaths at the XDG layout under the current environment.
void UseXdgLayout();

}  // namespace cvtest
