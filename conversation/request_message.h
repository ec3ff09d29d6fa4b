#pragma once

// One message of a request being built: a private, flattened copy of a
// history message that the pipeline may shorten without touching the
// conversation. JSON handles are shared with the history and never changed;
// a step that shortens an array puts a new one in their place.

#include <string>

#include <Poco/JSON/Array.h>

struct RequestMessage {
    std::string role;
    std::string content;
    bool isToolResult = false;  // role "user" and content beginning "[tool: "
    std::string toolCallId;
    Poco::JSON::Array::Ptr toolCalls;
    Poco::JSON::Array::Ptr responsesOutput;
    Poco::JSON::Array::Ptr attachments;
    bool sendAttachmentImages = false;
    Poco::JSON::Array::Ptr toolImages;  // null when empty
    bool sendToolImages = false;
};

// A typed user message: neither a tool result nor the answer to a call.
inline bool IsTypedUserMessage(const RequestMessage& m) {
    return m.role == "user" && !m.isToolResult && m.toolCallId.empty();
}
