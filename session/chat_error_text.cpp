#include "session/chat_error_text.h"

#include "app/glyphs.h"

namespace {

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

ChatErrorMessage BuildChatErrorMessage(const std::string& errorText, bool targetIsLocal,
                                       const std::string& apiBaseUrl, const std::string& targetBaseUrl,
                                       const std::string& modelName) {
    ChatErrorMessage message;
    if (Contains(errorText, "Connection refused") || Contains(errorText, "Network Error") ||
        Contains(errorText, "No connection") || Contains(errorText, "Connection reset") ||
        Contains(errorText, "Net Exception")) {
        message.connectionFailure = true;
        if (targetIsLocal) {
            message.text = "Could not connect to llama-server at " + apiBaseUrl +
                           ".\nThe server may still be loading the model " GLYPH_EM_DASH
                           " try again in a moment.";
        } else {
            // A remote connection is not llama-server and is not loading anything.
            message.text = "Could not connect to " + (targetBaseUrl.empty() ? apiBaseUrl : targetBaseUrl) +
                           ".\nCheck the connection's address and your network, then try again.";
        }
        return message;
    }
    if (Contains(errorText, "Timeout") || Contains(errorText, "timeout")) {
        message.text =
            "Request timed out. The model may still be loading " GLYPH_EM_DASH " try again in a moment.";
        return message;
    }
    if (Contains(errorText, "model") && Contains(errorText, "not found")) {
        message.text = "Model \"" + modelName + "\" was not found. Open Settings to pick an available model.";
        return message;
    }
    message.text = "Error: " + errorText;
    return message;
}
