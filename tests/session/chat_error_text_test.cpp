/*
 * Checks how a failed chat request is turned into the message a user sees. BuildChatErrorMessage
 * gets the kind of failure, the transport's own text, whether the server is local, both base
 * addresses and the model name, and returns a text with a flag for connection failures. One test
 * runs a table of kinds against whole expected messages. The other pairs a kind with misleading
 * words to show that the wording never changes the choice.
 */
#include <gtest/gtest.h>

#include "session/chat_error_text.h"

namespace {
// The two addresses differ so that a message naming the wrong one is caught: local rows must show
// this one, remote rows the other.
const char* const kLocalBase = "http://127.0.0.1:8384";
const char* const kRemoteBase = "https://api.example.test";
}  // namespace

TEST(ChatErrorText, TableRowsInOrder) {
    // The kind may carry an HTTP status as its second value; rows without one leave it at its
    // default.
    struct Case {
        ChatError kind;
        const char* error;
        bool local;
        const char* expected;
        bool connection;
    };
    // The two local connection rows differ only in the transport's text and share one message. A
    // plain 404 whose text says "Model Not Found" stays generic, since the sentence that names the
    // model belongs to the ModelNotFound kind.
    const Case cases[] = {
        {{ChatErrorKind::ConnectionFailed},
         "Network Error: Connection refused",
         true,
         "Could not connect to llama-server at http://127.0.0.1:8384.\nThe server may still be loading the "
         "model "
         "\xE2\x80\x94 try again in a moment.",
         true},
        {{ChatErrorKind::ConnectionFailed},
         "Connection reset by peer",
         true,
         "Could not connect to llama-server at http://127.0.0.1:8384.\nThe server may still be loading the "
         "model "
         "\xE2\x80\x94 try again in a moment.",
         true},
        {{ChatErrorKind::ConnectionFailed},
         "Network Error: Connection refused",
         false,
         "Could not connect to https://api.example.test.\nCheck the connection's address and your network, "
         "then "
         "try again.",
         true},
        {{ChatErrorKind::Timeout},
         "Poco Error: Timeout",
         true,
         "Request timed out. The model may still be loading \xE2\x80\x94 try again in a moment.",
         false},
        {{ChatErrorKind::Timeout},
         "read timeout while waiting",
         false,
         "Request timed out. The model may still be loading \xE2\x80\x94 try again in a moment.",
         false},
        {{ChatErrorKind::ModelNotFound, 404},
         "API Error (404): Not Found - {\"error\":\"model not found\"}",
         true,
         "Model \"qwen\" was not found. Open Settings to pick an available model.",
         false},
        {{ChatErrorKind::HttpStatus, 400},
         "API Error (400): Bad Request - bad body",
         true,
         "Error: API Error (400): Bad Request - bad body",
         false},
        {{ChatErrorKind::HttpStatus, 404}, "Model Not Found", true, "Error: Model Not Found", false},
        // The kinds without a sentence of their own show the transport's text.
        {{ChatErrorKind::NotSent},
         "Selected AI connection has no server address. No request was sent.",
         true,
         "Error: Selected AI connection has no server address. No request was sent.",
         false},
        {{ChatErrorKind::Tls},
         "Poco Error: SSL Exception: handshake",
         false,
         "Error: Poco Error: SSL Exception: handshake",
         false},
        {{ChatErrorKind::ContextOverflow, 400},
         "API Error (400): Bad Request - too long",
         true,
         "Error: API Error (400): Bad Request - too long",
         false},
        {{ChatErrorKind::StreamDecode},
         "Stream ended before the server sent any response data.",
         true,
         "Error: Stream ended before the server sent any response data.",
         false},
    };
    for (const Case& c : cases) {
        ChatErrorMessage message =
            BuildChatErrorMessage(c.kind, c.error, c.local, kLocalBase, kRemoteBase, "qwen");
        // The error text is printed on a mismatch because it tells the rows apart; the loop then
        // goes on, so one run shows all rows that fail.
        EXPECT_EQ(message.text, c.expected) << c.error;
        // The flag is set just for the ConnectionFailed rows. A time-out leaves it false, even
        // though its message also suggests that the model is still loading.
        EXPECT_EQ(message.connectionFailure, c.connection) << c.error;
    }
}

TEST(ChatErrorText, TheKindDecidesNotTheWords) {
    // The text mentions both a time-out and a missing model, either of which would pick another
    // sentence if words were searched. The remote address can be empty because the local one is
    // used.
    ChatErrorMessage message =
        BuildChatErrorMessage({ChatErrorKind::ConnectionFailed}, "Net Exception: Timeout, model not found",
                              true, kLocalBase, "", "m");
    EXPECT_TRUE(message.connectionFailure);
    EXPECT_NE(message.text.find("llama-server"), std::string::npos);

    // A server's words that only quote a refused connection or a time-out.
    for (const char* words :
         {"Stream error: upstream Connection refused", "Stream error: upstream timeout"}) {
        // Here the server did answer, so it was reached: its report of trouble further up must not
        // be shown as a failure to connect to it.
        message = BuildChatErrorMessage({ChatErrorKind::ServerError}, words, true, kLocalBase, "", "m");
        EXPECT_FALSE(message.connectionFailure) << words;
        // The server's words are kept in full behind the prefix.
        EXPECT_EQ(message.text, std::string("Error: ") + words);
    }
}
