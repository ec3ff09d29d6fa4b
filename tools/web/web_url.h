#pragma once

// The one splitter of web_fetch_url addresses. The address check, the
// connection and ComposeWebUrl all read the same WebUrlParts, so they can
// never disagree about where a URL points. Text is UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

struct WebUrlParts {
    // The trimmed input as given; it may hold user information, so it is
    // never logged.
    std::string url;
    // As written ("HTTPS" stays upper-case).
    std::string scheme;
    // As written, IPv6 brackets kept, never percent-decoded.
    std::string host;
    // The one name that is resolved and later sent as Host, SNI and
    // certificate name: brackets dropped, ASCII lower-cased, a non-ASCII host
    // converted once by IDNA. Empty when that conversion failed (also when
    // it left no name, or an empty label); exactly one of asciiHost and
    // hostError is set.
    std::string asciiHost;
    // Why the IDNA conversion failed: its code and text.
    std::string hostError;
    // Raw, never percent-decoded, a blank kept as %20 (it cannot stand in
    // the request line); "/" when the URL has none.
    std::string path;
    // The query with its leading '?', blanks as %20, the fragment cut (it
    // is never sent).
    std::string extra;
    // The explicit port, else the scheme's default.
    uint16_t port = 0;
    bool secure = false;
};

// A copy without leading and trailing white space (C locale isspace).
std::string TrimWebText(std::string_view text);

// "0" for 0; otherwise the code in decimal, then " (" + the trimmed text +
// ")" when there is a text.
std::string WebErrorText(long code, std::string_view text);

// Syntax and scheme only, no name resolution. False with one sentence in
// `error`; `parts` is filled only on success. User information before the
// host is skipped and kept nowhere but in `url`.
bool ValidateWebFetchUrl(const std::string& text, WebUrlParts& parts, std::string& error);

// A host that holds ':' in brackets; any other host unchanged.
std::string BracketIPv6Host(const std::string& host);

// The address text of the parts: the scheme lower-cased, "://", the host,
// ":" + port unless it is 0 or the scheme's default, the path ("/" when
// empty), the extra part. No user information.
std::string ComposeWebUrl(const WebUrlParts& parts);
