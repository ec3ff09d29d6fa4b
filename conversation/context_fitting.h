#pragma once

// Fits a request into its context budget by eliding the oldest tool
// traffic, working on size estimates rather than rewriting the body after
// every step; and the size report of the final body.

#include <cstdint>
#include <string>
#include <vector>

#include "conversation/request_message.h"

class ChatHistory;

// contextTokens x bytes-per-token x 0.7, truncated.
uint64_t ContextBudgetBytes(int contextTokens, double bytesPerToken);

// True when anything changed (the body must then be written again).
bool FitRequestToContext(ChatHistory& history, std::vector<RequestMessage>& messages, uint64_t bodyBytes,
                         int contextTokens, const std::string& model, bool nativeTools);

void FillRequestBreakdown(ChatHistory& history, const std::vector<RequestMessage>& messages,
                          const std::string& body, uint64_t toolDefinitionBytes, bool nativeTools);
