#pragma once

// A window stand-in for the model service's tests: it records the state,
// ready and error events that reach it, in order. `m_onQueued` sees each
// event at the moment it is posted, before the event loop delivers it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/event.h>

#include "app/events.h"

namespace cvtest {

struct SeenEvent {
    wxEventType type;
    int value;
    long extra;
    std::string text;
};

class RecordingSink : public wxEvtHandler {
public:
    RecordingSink() {
        for (const auto& type : {EVT_MODEL_SERVICE_STATE, EVT_LOCAL_SERVER_READY, EVT_LOCAL_SERVER_ERROR})
            Bind(type, [this](wxCommandEvent& event) {
                m_seen.push_back({event.GetEventType(), event.GetInt(), event.GetExtraLong(),
                                  event.GetString().utf8_string()});
            });
    }
    void QueueEvent(wxEvent* event) override {
        if (m_onQueued) m_onQueued(*event);
        wxEvtHandler::QueueEvent(event);
    }
    int Count(wxEventType type) const {
        int n = 0;
        for (const SeenEvent& seen : m_seen) n += seen.type == type;
        return n;
    }
    std::vector<int> States() const {
        std::vector<int> states;
        for (const SeenEvent& seen : m_seen)
            if (seen.type == EVT_MODEL_SERVICE_STATE) states.push_back(seen.value);
        return states;
    }

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::vector<SeenEvent> m_seen;
    std::function<void(const wxEvent&)> m_onQueued;
};

}  // namespace cvtest
