#pragma once

// The finished reply carried by EVT_CHAT_COMPLETE as its client object; the
// receiver takes ownership. The event's own text is the whole reply.

#include <string>
#include <vector>

#include <wx/clntdata.h>

#include "transport/turn_stats.h"

class AssistantCompletePayload : public wxClientData {
public:
    TurnStats m_stats;
    std::string m_toolCallsJson;  // compact chat-completions array, or empty
    int32_t m_promptTokens = -1;
    int32_t m_completionTokens = -1;
    std::vector<std::string> m_images;  // image URLs in arrival order, no duplicates
    std::string m_responsesOutputJson;  // Responses mode only
};
