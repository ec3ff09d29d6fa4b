#pragma once

// One message of a request being built: a private, flattened copy of a
// history message that the pipeline may shorten without touching the
// conversation. JSON handles are shared with the history and never changed;
// a step that shortens an array puts a new one in their place.

#include <string>

#include <Poco/JSON/Array.h>

struct RequestMessage {
    std::string m_role;
    std::string m_content;
    bool m_isToolResult = false;  // role "user" and content beginning "[tool: "
    std::string m_toolCallId;
    Poco::JSON::Array::Ptr m_toolCalls;
    Poco::JSON::Array::Ptr m_responsesOutput;
    Poco::JSON::Array::Ptr m_attachments;
    bool m_sendAttachmentImages = false;
    Poco::JSON::Array::Ptr m_toolImages;  // null when empty
    bool m_sendToolImages = false;
};

// A typed user message: neither a tool result nor the answer to a call.
inline bool IsTypedUserMessage(const RequestMessage& m) {
    return m.m_role == "user" && !m.m_isToolResult && m.m_toolCallId.empty();
}
