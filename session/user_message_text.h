#pragma once

// Texts around a user message: the left trim of the composer text, the
// session context line every stored user message begins with, the default
// prompt of an attachment sent without text, and the request log excerpt.

#include <ctime>
#include <string>

// Leading spaces, tabs, CR and LF removed; trailing white space stays.
std::string LeftTrimMessageText(const std::string& text);

// "[Session context: current local date/time is Monday, January 06, 2025,
// 02:05 PM. Dates are m/d/yyyy. ...]" in English whatever the user's locale.
std::string SessionContextLine(std::time_t now);

// The stored content: the context line, a blank line, the text.
std::string WithSessionContext(const std::string& text, std::time_t now);

std::string DefaultAttachmentPrompt(size_t attachmentCount, bool anyImage, bool anyTextFile);

// The body as logged: whole up to 2000 bytes, else its first 2000 bytes and
// "...(truncated)".
std::string RequestBodyForLog(const std::string& body);
