#pragma once

// The sentence the transcript shows for a failed chat request, chosen from
// the transport's error text.

#include <string>

struct ChatErrorMessage {
    std::string text;
    bool connectionFailure = false;  // the status dot goes dark
};

// `targetIsLocal` tells whether the request went to the local server; only
// then does a connection failure name llama-server (at `apiBaseUrl`); a
// remote target is named by its own `targetBaseUrl`. `modelName` is the
// display name of the model the window talks to.
ChatErrorMessage BuildChatErrorMessage(const std::string& errorText, bool targetIsLocal,
                                       const std::string& apiBaseUrl, const std::string& targetBaseUrl,
                                       const std::string& modelName);
