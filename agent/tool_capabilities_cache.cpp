/*
 * Remembers a detected tool protocol as a short text entry in the configuration store, under a
 * hash of the two model paths. Write formats and stamps an entry; Read looks it up, parses it and
 * drops it when it is too old. Both take the time from Now, whose replaceable clock is the only
 * shared state here and is guarded by a mutex.
 */
#include "agent/tool_capabilities_cache.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <Poco/DigestEngine.h>
#include <Poco/SHA1Engine.h>
#include <wx/fileconf.h>

#include "app/app_config.h"

namespace ToolCapabilitiesCache {
namespace {

const char* const kGroup = "/ToolCapabilities";

std::mutex& ClockMutex() {
    static std::mutex mutex;
    return mutex;
}

// Touch this only while holding ClockMutex; Now and SetClock both do.
std::function<int64_t()>& Clock() {
    static std::function<int64_t()> clock;
    return clock;
}

// Switches to the cache's group and back, whatever happens in between.
class GroupScope {
public:
    explicit GroupScope(wxFileConfig& config) : m_config(config), m_saved(config.GetPath()) {
        m_config.SetPath(kGroup);
    }
    ~GroupScope() { m_config.SetPath(m_saved.empty() ? wxString("/") : m_saved); }

private:
    wxFileConfig& m_config;
    wxString m_saved;
};

}  // namespace

int64_t Now() {
    {
        std::lock_guard<std::mutex> lock(ClockMutex());
        // The clock function runs with the mutex held, so it must not call Now or SetClock itself:
        // the mutex is not recursive.
        if (Clock()) return Clock()();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SetClock(std::function<int64_t()> clock) {
    std::lock_guard<std::mutex> lock(ClockMutex());
    Clock() = std::move(clock);
}

std::string MakeKey(const std::string& modelPath, const std::string& mmprojPath) {
    Poco::SHA1Engine sha1;
    sha1.update(modelPath);
    // The separator keeps pairs apart that would join to the same text, such as "ab" with "c" and
    // "a" with "bc".
    sha1.update('\n');
    sha1.update(mmprojPath);
    return Poco::DigestEngine::digestToHex(sha1.digest());
}

std::string FormatEntry(int protocol) {
    if (protocol != 1 && protocol != 2) return std::string();
    return std::string("v2|") + (protocol == 2 ? "native" : "xml") + "|" + std::to_string(Now());
}

bool ParseEntry(const std::string& entry, int& protocol, int64_t& ageSeconds) {
    const size_t first = entry.find('|');
    if (first == std::string::npos || first + 1 >= entry.size()) return false;
    const size_t second = entry.find('|', first + 1);
    if (second == std::string::npos) return false;
    // For "v2|native|1000" the bars are at 2 and 9, which gives version "v2", name "native" and
    // stamp "1000".
    if (entry.compare(0, first, "v2") != 0 || first != 2) return false;
    const std::string name = entry.substr(first + 1, second - first - 1);
    if (name == "native")
        protocol = 2;
    else if (name == "xml")
        protocol = 1;
    else
        return false;
    const std::string stamp = entry.substr(second + 1);
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good stamp.
    errno = 0;
    char* end = nullptr;
    const long long written = std::strtoll(stamp.c_str(), &end, 10);
    if (end == stamp.c_str() || errno == ERANGE) return false;
    // Negative when the stamp lies ahead of the clock: now 1000 and written 1600 give -600, which
    // Read's unsigned cast turns into a value far above the limit.
    ageSeconds = Now() - written;
    return true;
}

bool Read(const std::string& modelPath, const std::string& mmprojPath, int& protocol) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    if (!config) return false;
    wxString value;
    {
        GroupScope scope(*config);
        if (!config->Read(wxString::FromUTF8(MakeKey(modelPath, mmprojPath)), &value)) return false;
    }
    if (value.empty()) return false;
    int parsed = 0;
    int64_t age = 0;
    if (!ParseEntry(value.utf8_string(), parsed, age)) return false;
    // A stamp in the future reads as a huge age: too old.
    if (static_cast<uint64_t>(age) > kMaxAgeSeconds) return false;
    // Assigned only after every check has passed, so a miss leaves the caller's value alone.
    protocol = parsed;
    return true;
}

void Write(const std::string& modelPath, const std::string& mmprojPath, int protocol) {
    const std::string entry = FormatEntry(protocol);
    if (entry.empty()) return;
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    if (!config) return;
    // Declared after config, so it is destroyed first and restores the path while the store still
    // exists.
    GroupScope scope(*config);
    config->Write(wxString::FromUTF8(MakeKey(modelPath, mmprojPath)), wxString::FromUTF8(entry));
    config->Flush();
}

}  // namespace ToolCapabilitiesCache
