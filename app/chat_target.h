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
    std::string m_baseUrl;
    std::string m_chatPath = "/v1/chat/completions";
    bool m_useResponses = false;
    bool m_useTls = false;
    std::string m_authHeaderName;
    std::string m_authHeaderValue;
    std::vector<std::pair<std::string, std::string>> m_extraHeaders;
    bool m_isLocal = true;
    ToolProtocol m_toolProtocol = kToolProtocolUnknown;
    std::string m_modelId;
    bool m_imageOutput = false;
    bool m_noTools = false;
    ReasoningDialect m_reasoningDialect = kReasoningOpenRouter;
};
