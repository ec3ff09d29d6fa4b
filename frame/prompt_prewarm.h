#pragma once

// The prewarm key of a new chat's stable prompt prefix, and the pieces it is
// built from. Pure text logic; the window decides when to prewarm.

#include <cstdint>
#include <string>

// 64-bit FNV-1a from 0x14650fb0739d0383 with the prime 0x100000001b3 over the
// model id, then for each of protocol, thinking, stable prefix and tools one
// byte 0x1F and the text; "%016llx". It names the prefix in the local
// server's slot cache, so it must not change between runs.
std::string HashPromptPrefixKey(const std::string& modelId, const std::string& protocolText,
                                const std::string& thinkingText, const std::string& stablePrefix,
                                const std::string& toolsText);

// The system prompt up to, not including, the first "\n\n" followed by
// `heading`; the whole prompt when that does not occur.
std::string StableSystemPrefix(const std::string& systemPrompt, const std::string& heading);

// "on", "off", "low", "medium", "high"; "auto" for anything else.
const char* PrewarmThinkingText(int thinkLevel);
// "xml", "native"; "unknown" for anything else.
const char* PrewarmProtocolText(int protocol);
