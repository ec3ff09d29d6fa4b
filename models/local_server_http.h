#pragma once

// Plain HTTP/1.1 requests to the local llama-server on the loopback
// interface, one connection each. Every request to our own server carries
// the launch's key; the key never reaches a log line.

#include <string>

// The header value that authorises a request with the launch key.
std::string LocalServerBearer(const std::string& apiKey);

struct LocalHttpReply {
    bool answered = false;  // a status line arrived
    int status = 0;
    std::string body;
    std::string error;  // why nothing answered
};

// GET or POST (with a JSON body) of `path` on `baseUrl` ("http://127.0.0.1:N").
// `timeoutUs` bounds the connect, the send and each receive. An empty
// `apiKey` sends no Authorization header (used only to probe a port that
// may belong to someone else).
LocalHttpReply LocalServerRequest(const std::string& baseUrl, const std::string& method,
                                  const std::string& path, const std::string& apiKey, long long timeoutUs,
                                  const std::string& jsonBody = std::string());
