#pragma once

// The sentence the transcript shows for a failed chat request, chosen by the
// kind of failure the transport reported.

#include <string>

#include "transport/chat_error.h"

struct ChatErrorMessage {
    std::string text;
    bool connectionFailure = false;  // the status dot goes dark
};

// `errorText` is the transport's own text, shown for the kinds without a
// sentence of their own. `targetIsLocal` tells whether the request went to
// the local server; only then does a connection failure name llama-server
// (at `apiBaseUrl`); a remote target is named by its own `targetBaseUrl`.
// `modelName` is the display name of the model the window talks to.
ChatErrorMessage BuildChatErrorMessage(const ChatError& error, const std::string& errorText,
                                       bool targetIsLocal, const std::string& apiBaseUrl,
                                       const std::string& targetBaseUrl, const std::string& modelName);
