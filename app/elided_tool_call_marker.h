#pragma once

// The marker that history compaction writes in place of the rest of an old
// tool call's arguments, and its test. Here in the foundation because both
// the conversation (which writes it) and the tool-call parsers (which refuse
// arguments copied from it) need it.

#include <cstdint>
#include <string>

// True when some "of this old, already-executed tool call elided to fit
// context" stands right after "[TRUNCATED: <digits> more bytes " or
// "[<digits> more bytes ".
bool IsElidedToolCallText(const std::string& text);

// "... [TRUNCATED: <n> more bytes of this old, already-executed tool call
// elided to fit context. Not runnable as shown[; full text: <path>]]".
std::string MakeElidedToolCallMarker(uint64_t removedBytes, const std::string& path);
