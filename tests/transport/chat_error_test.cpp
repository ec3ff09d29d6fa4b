// The typed chat error: what a server's own words make of a failure, and
// the error's trip through the event that carries it.

#include <gtest/gtest.h>

#include <wx/event.h>

#include "transport/chat_error.h"

TEST(ChatError, ServerWordsNameAMissingModelOrAFullContext) {
    struct Case {
        const char* text;
        ChatErrorKind kind;
    };
    const Case cases[] = {
        {"{\"error\":{\"message\":\"The model `x` does not exist\",\"code\":\"model_not_found\"}}",
         ChatErrorKind::ModelNotFound},
        {"{\"error\":\"model not found\"}", ChatErrorKind::ModelNotFound},
        {"model \"qwen\" not found, try pulling it first", ChatErrorKind::ModelNotFound},
        {"{\"error\":{\"message\":\"maximum context length is 8192 "
         "tokens\",\"code\":\"context_length_exceeded\"}}",
         ChatErrorKind::ContextOverflow},
        {"{\"error\":{\"code\":400,\"message\":\"the request exceeds the available context size\","
         "\"type\":\"exceed_context_size_error\"}}",
         ChatErrorKind::ContextOverflow},
        // Words are matched as servers write them, in lower case.
        {"Model Not Found", ChatErrorKind::HttpStatus},
        {"{\"error\":{\"code\":\"rate_limited\"}}", ChatErrorKind::HttpStatus},
        {"{\"error\":{\"code\":\"model_not_found\"", ChatErrorKind::HttpStatus},  // cut off: not JSON
        {"[\"model\",\"found\"]", ChatErrorKind::HttpStatus},
        {"", ChatErrorKind::HttpStatus},
    };
    for (const Case& c : cases) {
        const ChatError error = ClassifyServerError(c.text, {ChatErrorKind::HttpStatus, 404});
        EXPECT_EQ(error.kind, c.kind) << c.text;
        EXPECT_EQ(error.httpStatus, 404) << c.text;
    }
}

TEST(ChatError, TravelsWithTheEvent) {
    const ChatError errors[] = {
        {ChatErrorKind::Other, 0},
        {ChatErrorKind::NotSent, 0},
        {ChatErrorKind::ConnectionFailed, 0},
        {ChatErrorKind::HttpStatus, 599},
        {ChatErrorKind::ModelNotFound, 404},
        {ChatErrorKind::StreamDecode, 0},
    };
    for (const ChatError& error : errors) {
        wxCommandEvent event;
        StampChatError(event, error);
        const wxCommandEvent copy(event);
        EXPECT_EQ(ChatErrorOf(copy).kind, error.kind);
        EXPECT_EQ(ChatErrorOf(copy).httpStatus, error.httpStatus);
    }
    // An event nobody stamped, or a status no server sends, reads safely.
    wxCommandEvent plain;
    EXPECT_EQ(ChatErrorOf(plain).kind, ChatErrorKind::Other);
    plain.SetInt(-5);
    EXPECT_EQ(ChatErrorOf(plain).kind, ChatErrorKind::Other);
    plain.SetInt(1 << 30);
    EXPECT_EQ(ChatErrorOf(plain).kind, ChatErrorKind::Other);
    wxCommandEvent odd;
    StampChatError(odd, {ChatErrorKind::HttpStatus, 12345});
    EXPECT_EQ(ChatErrorOf(odd).kind, ChatErrorKind::HttpStatus);
    EXPECT_EQ(ChatErrorOf(odd).httpStatus, 0);
}
