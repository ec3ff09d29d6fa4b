#pragma once

// What the wizard reads from a connection's base URL: its host, which preset
// it belongs to, whether it is fit to be saved, whether a key sent to it
// would travel in the clear, and the request line the Advanced pane shows.

#include <string>

// The host of `url`, lower-cased: scheme, path, query, fragment, user
// information and port cut off. Never fails; odd input gives odd hosts.
std::string HostOfUrl(const std::string& url);

// 0 for the OpenAI preset's host, 1 for OpenRouter's, else 2.
int ProviderIndexFromHost(const std::string& url);

// Trailing "/" removed while the text is longer than 8 characters, so
// "https://" keeps its slashes.
std::string TrimTrailingSlashes(std::string text);

// True when the URL parses as http or https (scheme in any case) with a host
// and without user information, query or fragment.
bool IsSaveableBaseUrl(const std::string& baseUrl);

// The host as written, IPv6 literals with their brackets, for messages:
// no scheme, user information, port, path, query or fragment.
std::string HostForMessages(const std::string& url);

// 127.0.0.0/8, ::1 (bracketed or not) and "localhost", compared in lower case.
bool IsLoopbackHost(const std::string& host);

// True when the base URL is plain http (scheme in any case) to a host that is
// not loopback: a key sent there crosses the network unencrypted.
bool SendsKeyInClear(const std::string& baseUrl);

// True when the trimmed base URL ends in "/v1", as most guides write it:
// the wizard asks for <base>/v1/models and the usual chat path starts with
// "/v1/", so both would go to ".../v1/v1/...", which real servers refuse.
bool BaseUrlEndsInVersion(const std::string& baseUrl);
// The base without that "/v1" and the chat path carrying it ("/v1" put in
// front unless it starts with "/v1/" already): the requests go where the
// base URL meant.
struct BaseAndChatPath {
    std::string baseUrl;
    std::string chatPath;
};
BaseAndChatPath MoveVersionIntoChatPath(const std::string& baseUrl, const std::string& chatPath);

// "POST <base><chat path>" for the trimmed texts, or the placeholder
// "POST <base URL + chat path>" while the base is empty.
std::string RequestPreviewText(const std::string& baseUrl, const std::string& chatPath);
