#include <gtest/gtest.h>

#include "session/chat_error_text.h"

namespace {
const char* const kLocalBase = "http://127.0.0.1:8384";
const char* const kRemoteBase = "https://api.example.test";
}  // namespace

TEST(ChatErrorText, TableRowsInOrder) {
    struct Case {
        const char* error;
        bool local;
        const char* expected;
        bool connection;
    };
    const Case cases[] = {
        {"Network Error: Connection refused", true,
         "Could not connect to llama-server at http://127.0.0.1:8384.\nThe server may still be loading the "
         "model "
         "\xE2\x80\x94 try again in a moment.",
         true},
        {"Connection reset by peer", true,
         "Could not connect to llama-server at http://127.0.0.1:8384.\nThe server may still be loading the "
         "model "
         "\xE2\x80\x94 try again in a moment.",
         true},
        {"Network Error: Connection refused", false,
         "Could not connect to https://api.example.test.\nCheck the connection's address and your network, "
         "then "
         "try again.",
         true},
        {"Poco Error: Timeout", true,
         "Request timed out. The model may still be loading \xE2\x80\x94 try again in a moment.", false},
        {"read timeout while waiting", false,
         "Request timed out. The model may still be loading \xE2\x80\x94 try again in a moment.", false},
        {"API Error (404): Not Found - {\"error\":\"model not found\"}", true,
         "Model \"qwen\" was not found. Open Settings to pick an available model.", false},
        {"API Error (400): Bad Request - bad body", true, "Error: API Error (400): Bad Request - bad body",
         false},
        // Matching is case-sensitive: "Model" and "Not Found" are not the model row.
        {"Model Not Found", true, "Error: Model Not Found", false},
    };
    for (const Case& c : cases) {
        ChatErrorMessage message = BuildChatErrorMessage(c.error, c.local, kLocalBase, kRemoteBase, "qwen");
        EXPECT_EQ(message.text, c.expected) << c.error;
        EXPECT_EQ(message.connectionFailure, c.connection) << c.error;
    }
}

TEST(ChatErrorText, ConnectionKeysWinOverLaterRows) {
    ChatErrorMessage message =
        BuildChatErrorMessage("Net Exception: Timeout, model not found", true, kLocalBase, "", "m");
    EXPECT_TRUE(message.connectionFailure);
    EXPECT_NE(message.text.find("llama-server"), std::string::npos);
}
