#pragma once

// Keeping a native transcript valid for the provider: the stored assistant
// message lists exactly the calls that will run, each answered under its
// id. Also the in-text form of a PowerShell call's own time-out. No state;
// nothing throws.

#include <string>
#include <vector>

#include "tools/core/tool_invocation.h"

// The one call to store: the element whose "id" equals `toolCallId` byte for
// byte, as a compact JSON array text; "" for an empty or unmatched id, so
// that no stored call goes unanswered.
std::string RewriteAssistantToolCalls(const std::string& toolCallsJson, const std::string& toolCallId);
// One stored call per invocation, in invocation order; "" unless every
// invocation names its own id and every id occurs once in the reply.
std::string RewriteAssistantToolCallsForBatch(const std::string& toolCallsJson,
                                              const std::vector<ToolInvocation>& calls);

// Reads and removes a first line "@timeout=N" or "@timeout_seconds=N" of a
// powershell call; a bad value or a missing command makes it invalid.
void ParseLegacyTimeoutPrefix(ToolInvocation& call);
// A whole number of seconds in 15-1800 (blanks around it allowed), in ms.
bool ParseTimeoutSecondsValue(const std::string& text, int& timeoutMs);
