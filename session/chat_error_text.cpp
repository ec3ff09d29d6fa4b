/*
 * Picks the transcript's sentence for a failed request with one switch over the failure kind.
 * Connection, timeout and missing-model failures fill in their own wording and return from inside
 * the switch. The remaining listed kinds break out of it and share the last line, which shows the
 * transport's own text.
 */
#include "session/chat_error_text.h"

#include "app/glyphs.h"

ChatErrorMessage BuildChatErrorMessage(const ChatError& error, const std::string& errorText,
                                       bool targetIsLocal, const std::string& apiBaseUrl,
                                       const std::string& targetBaseUrl, const std::string& modelName) {
    ChatErrorMessage message;
    switch (error.kind) {
        case ChatErrorKind::ConnectionFailed:
            // Set in this case alone; a timeout returns with the flag still false, so it does not
            // count as a lost connection.
            message.connectionFailure = true;
            if (targetIsLocal) {
                message.text = "Could not connect to llama-server at " + apiBaseUrl +
                               ".\nThe server may still be loading the model " GLYPH_EM_DASH
                               " try again in a moment.";
            } else {
                // A remote connection is not llama-server and is not loading anything.
                message.text = "Could not connect to " +
                               (targetBaseUrl.empty() ? apiBaseUrl : targetBaseUrl) +
                               ".\nCheck the connection's address and your network, then try again.";
            }
            return message;
        case ChatErrorKind::Timeout:
            message.text =
                "Request timed out. The model may still be loading " GLYPH_EM_DASH " try again in a moment.";
            return message;
        case ChatErrorKind::ModelNotFound:
            message.text =
                "Model \"" + modelName + "\" was not found. Open Settings to pick an available model.";
            return message;
        // These kinds are listed without a default label, so a compiler that checks enum switches
        // can point here when a kind is added.
        case ChatErrorKind::Other:
        case ChatErrorKind::NotSent:
        case ChatErrorKind::Tls:
        case ChatErrorKind::HttpStatus:
        case ChatErrorKind::ContextOverflow:
        case ChatErrorKind::ServerError:
        case ChatErrorKind::StreamDecode:
            break;
    }
    message.text = "Error: " + errorText;
    return message;
}
