#pragma once

// Titles derived from the first user message that says something.

#include <string>

// The title one user message gives, or "" when it gives none.
std::string SpecialTitleForRequest(const std::string& text);

std::string StripSessionContext(const std::string& text);
std::string CollapseTitleWhitespace(const std::string& text);
std::string StripTitleQuotes(const std::string& text);
std::string StripLeadingGreeting(const std::string& text);
// An 11-character video id from a link to the video site, or "".
std::string FindVideoLinkId(const std::string& text);
std::string ReadVideoIdAt(const std::string& text, size_t start);
std::string VideoLinkTitle(const std::string& text, const std::string& id);
// At most 64 bytes, cut on a character boundary with "..." appended.
std::string ClampTitle(const std::string& text);
std::string TrimTitleWhitespace(const std::string& text);

constexpr const char* kUntitledConversation = "Untitled conversation";
