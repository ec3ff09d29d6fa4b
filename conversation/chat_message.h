#pragma once

// Helpers for the JSON message objects of a conversation. Messages are POCO
// objects without insertion order, so their keys come out sorted.

#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

// One image produced by a tool.
struct ToolImageRef {
    std::string path;
    std::string mimeType;  // may be empty ("image/png" is written then)
};

// The member of a tool result that holds the approval cards answered for
// its call (objects of icon, title, chips, command_echo, notice, body,
// destructive, approval_kind). Readers that do not know it drop it; the
// request body never sends it.
inline constexpr const char* kApprovalsMember = "cv_approvals";

Poco::JSON::Object::Ptr MakeMessageObject(const std::string& role, const std::string& content,
                                          const std::string& model);
// One {"mime_type","path"} object per entry with a non-empty path.
Poco::JSON::Array::Ptr MakeToolImagesArray(const std::vector<ToolImageRef>& images);
std::string GetMessageModel(const Poco::JSON::Object::Ptr& message);
std::string GetMessageTarget(const Poco::JSON::Object::Ptr& message);

// The message's "role" or "content" as text ("" when absent or not text).
std::string MessageRole(const Poco::JSON::Object& message);
std::string MessageContent(const Poco::JSON::Object& message);
// The stored array under key, or null when absent or not an array.
Poco::JSON::Array::Ptr MessageArray(const Poco::JSON::Object& message, const std::string& key);
// Replaces a string member without an extra copy of the text.
void SetMessageString(Poco::JSON::Object& message, const std::string& key, std::string text);
