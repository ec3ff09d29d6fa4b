#pragma once

// Which tool protocol a local model speaks, remembered per model and
// projector pair for 30 days in the configuration store (root group
// "ToolCapabilities", value "v2|native|<epoch>" or "v2|xml|<epoch>"). GUI
// thread only: the store is rewritten whole on every flush, so a second
// writer could lose entries.

#include <cstdint>
#include <functional>
#include <string>

namespace ToolCapabilitiesCache {

inline constexpr uint64_t kMaxAgeSeconds = 2592000;

// SHA-1 hex (lower case) of the model path, LF and the projector path.
std::string MakeKey(const std::string& modelPath, const std::string& mmprojPath);
// "v2|<name>|<now>"; "" for a protocol other than 1 or 2.
std::string FormatEntry(int protocol);
// False for an entry of another version, protocol name or without digits.
bool ParseEntry(const std::string& entry, int& protocol, int64_t& ageSeconds);

// True with the cached protocol when an entry no older than 30 days exists.
bool Read(const std::string& modelPath, const std::string& mmprojPath, int& protocol);
// Stores protocol 1 or 2 and flushes; any other value writes nothing.
void Write(const std::string& modelPath, const std::string& mmprojPath, int protocol);

// Seconds since 1970 as the cache reads them, from the clock set last
// (an empty function: the system clock).
int64_t Now();
void SetClock(std::function<int64_t()> clock);

}  // namespace ToolCapabilitiesCache
