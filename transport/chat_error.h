#pragma once

// Why a chat request failed. The worker and the client know it where the
// failure happens (the exception's type, the status line, the stream's
// rule that broke) and send it with EVT_CHAT_ERROR beside the text, so the
// receiver picks its sentence by kind and never reads the text for it.

#include <string>

class wxCommandEvent;

enum class ChatErrorKind {
    Other,             // the text says what happened
    NotSent,           // refused before sending: no address, a bad header, no matching connection
    ConnectionFailed,  // the socket failed: refused, reset, unreachable, no such host
    Timeout,           // connect, the reply's head or the next data did not come in time
    Tls,               // the handshake or the certificate check failed
    HttpStatus,        // the server answered with a status other than 200
    ModelNotFound,     // the server said it has no such model
    ContextOverflow,   // the server said the request does not fit the model's context
    ServerError,       // the stream carried the server's error event
    StreamDecode,      // the stream broke its format or a size limit, or ended early
};

struct ChatError {
    ChatErrorKind kind = ChatErrorKind::Other;
    int httpStatus = 0;  // the status line's code, whenever the server answered with one
};

// What the server's own words say: a status error or an error in the stream
// that names a missing model or an overflowing context; otherwise `fallback`.
ChatError ClassifyServerError(const std::string& serverText, ChatError fallback);

// The error travels in the event's integer, beside its text and request id.
void StampChatError(wxCommandEvent& event, const ChatError& error);
ChatError ChatErrorOf(const wxCommandEvent& event);
