/*
 * Answers from the `jinja` flag alone, without contacting the server: with it off, an xml result
 * is posted to the sink; otherwise nothing is posted and false tells the caller to choose.
 */
#include "models/tool_protocol_probe.h"

#include <wx/event.h>

#include "app/events.h"

bool StartToolProtocolProbe(wxEvtHandler* sink, const std::weak_ptr<bool>& alive, const std::string&,
                            const std::string& modelPath, const std::string&, bool jinja) {
    if (modelPath.empty() || !sink) return false;
    if (jinja) return false;
    auto* event = new wxThreadEvent(EVT_TOOL_PROTOCOL_DETECTED);
    ProtocolDetectionResult result;
    result.protocol = kToolProtocolXml;
    result.modelPath = modelPath;
    result.detail = "server is running without --jinja; native tool calling unavailable";
    event->SetPayload(result);
    return PostToAliveHandler(sink, alive, event);
}
