#pragma once

// Checks at the edge where a request leaves the process: what may go into a
// header, what a URL's scheme says about TLS, and how URLs are written into
// logs and messages without the credentials they may carry.

#include <string>

// RFC 9110 token: one or more of the visible characters allowed in a field name.
bool IsHttpToken(const std::string& name);
// A header value must not end the header early or smuggle a second one.
bool IsSafeHeaderValue(const std::string& value);

// True when the URL's scheme, compared without regard to letter case, is "https".
bool UrlSchemeIsHttps(const std::string& url);

// Replaces the user information of every "scheme://user:pass@host" in `text`
// with "***", so a URL can be logged or shown safely.
std::string RedactUrlCredentials(const std::string& text);

// Replaces every occurrence of `secret` in `text` by "[redacted]" (nothing
// when the secret is empty), then cuts the text to at most 900 bytes without
// splitting a UTF-8 character.
void RedactSecret(std::string& text, const std::string& secret);
