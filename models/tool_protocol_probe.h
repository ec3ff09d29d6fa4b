#pragma once

// Finding out how a loaded local model takes tools: in-text markup or native
// function calls. The answer reaches the window as EVT_TOOL_PROTOCOL_DETECTED
// with a ProtocolDetectionResult payload.

#include <memory>
#include <string>

#include "app/chat_target.h"

class wxEvtHandler;

struct ProtocolDetectionResult {
    ToolProtocol protocol = kToolProtocolUnknown;
    bool cacheHit = false;
    std::string modelPath;
    std::string detail;
};

// False when the model path is empty or no probe can start. Without --jinja
// the answer is xml at once. The probe worker that asks the server itself
// arrives with the server launch, so a server with --jinja reports false
// and the caller falls back to xml.
bool StartToolProtocolProbe(wxEvtHandler* sink, const std::weak_ptr<bool>& alive, const std::string& baseUrl,
                            const std::string& modelPath, const std::string& projectorPath, bool jinja);
