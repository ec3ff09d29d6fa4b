#pragma once

// Test receiver of the connection wizard's worker events: a plain event
// handler that keeps each result with its generation, plus helpers that run
// one worker thread the way the wizard starts it and wait for its event.

#include <atomic>
#include <memory>
#include <vector>

#include <wx/event.h>

#include "connections/connection_test.h"
#include "connections/model_list_fetch.h"

namespace cvtest {

class ProbeEventRecorder : public wxEvtHandler {
public:
    ProbeEventRecorder();
    ~ProbeEventRecorder() override;

    // Processes queued events until `count` results arrived or `ms` passed.
    bool WaitForResults(size_t count, int ms);
    // Processes queued events for `ms`.
    void Pump(int ms);

    FetchModelsRequest FetchRequest(const std::string& baseUrl, const std::string& key = std::string());
    ConnectionTestRequest TestRequest(const std::string& chatUrl, const std::string& key = std::string());

    // Starts the worker, waits for its one event and returns its result.
    FetchModelsResult Fetch(const FetchModelsRequest& request);
    TestConnectionResult Test(const ConnectionTestRequest& request);

    std::vector<std::pair<long, FetchModelsResult>> m_fetches;
    std::vector<std::pair<long, TestConnectionResult>> m_tests;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::atomic<int> m_queued{0};  // events that reached QueueEvent

    void QueueEvent(wxEvent* event) override;

private:
    void OnFetch(wxThreadEvent& event);
    void OnTest(wxThreadEvent& event);
};

}  // namespace cvtest
