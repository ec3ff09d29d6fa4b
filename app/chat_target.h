#pragma once

#include <string>
#include <utility>
#include <vector>

// How a model takes tools.
enum ToolProtocol : int {
    kToolProtocolUnknown = 0,
    kToolProtocolXml = 1,     // in-text tool-call blocks
    kToolProtocolNative = 2,  // native function calls
};

// How reasoning settings are written into the request body.
enum ReasoningDialect : int {
    kReasoningOpenRouter = 0,
    kReasoningOpenAi = 1,
    kReasoningTemplate = 2,
};

// The resolved destination of one chat request.
struct ChatTarget {
    std::string m_error;
    std::string baseUrl;
    std::string chatPath = "/v1/chat/completions";
    bool useResponses = false;
    bool useTls = false;
    std::string authHeaderName;
    std::string authHeaderValue;
    std::vector<std::pair<std::string, std::string>> extraHeaders;
    bool isLocal = true;
    ToolProtocol m_toolProtocol = kToolProtocolUnknown;
    std::string modelId;
    bool imageOutput = false;
    bool noTools = false;
    ReasoningDialect reasoningDialect = kReasoningOpenRouter;
};
