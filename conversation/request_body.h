#pragma once

// Pieces of the chat-completions request body that other parts share.

#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

bool IsGoalContinuationMessage(const std::string& role, const std::string& content);
// Removes <think>...</think> blocks (and an unclosed one with all after it).
std::string StripThinkBlocks(const std::string& text);
bool IsToolResultText(const std::string& text);
// Removes the agent loop's "[agent tool step N of M]" note from a result.
std::string StripAgentToolStepNote(const std::string& text);
bool HasImageAttachment(const Poco::JSON::Object::Ptr& message);
bool IsLocalGgufModel(const std::string& modelId);
std::vector<std::string> CollectToolCallIds(const Poco::JSON::Array::Ptr& toolCalls);
// Byte length of the array as compact JSON; 0 for null.
uint64_t JsonTextSize(const Poco::JSON::Array::Ptr& array);
// "cv-" and 16 hex digits of the content hash of the creation stamp.
std::string PromptCacheKey(const std::string& createdAt);
