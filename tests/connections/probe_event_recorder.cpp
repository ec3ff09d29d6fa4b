/*
 * Starts connection workers and gathers their results on the test thread. A request carries this
 * handler as owner, the shared alive flag and a generation. The worker queues an event from its
 * own thread, and pending event processing on the test thread hands it to a handler that stores
 * payload and generation. The result vectors therefore need no lock, while the queue counter is
 * atomic. Waiting goes by the total of both vectors, so callers measure from the count before they
 * start.
 */
#include "tests/connections/probe_event_recorder.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <wx/app.h>

#include "app/events.h"
#include "tests/support/wait_until.h"

namespace cvtest {

ProbeEventRecorder::ProbeEventRecorder() {
    Bind(EVT_FETCH_MODELS_DONE, &ProbeEventRecorder::OnFetch, this);
    Bind(EVT_CONNECTION_TEST_DONE, &ProbeEventRecorder::OnTest, this);
}

// The flag is cleared first, so workers still running stop delivering to this object. Only then
// are the events already queued deleted; the other way round, a new one could slip in between.
ProbeEventRecorder::~ProbeEventRecorder() {
    ClearAliveFlag(m_alive);
    DeletePendingEvents();
}

// Runs on the worker's thread, before the event is handled, so a test can tell a result that was
// never queued from one not yet processed. The base class takes ownership of the event.
void ProbeEventRecorder::QueueEvent(wxEvent* event) {
    ++m_queued;
    wxEvtHandler::QueueEvent(event);
}

void ProbeEventRecorder::OnFetch(wxThreadEvent& event) {
    EXPECT_EQ(event.GetId(), wxID_ANY);
    m_fetches.emplace_back(event.GetExtraLong(), event.GetPayload<FetchModelsResult>());
}

void ProbeEventRecorder::OnTest(wxThreadEvent& event) {
    EXPECT_EQ(event.GetId(), wxID_ANY);
    m_tests.emplace_back(event.GetExtraLong(), event.GetPayload<TestConnectionResult>());
}

// No event loop runs in the tests, so pending events are processed by hand, with short sleeps in
// between. With 0 ms the loop body does not run.
void ProbeEventRecorder::Pump(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until) {
        if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool ProbeEventRecorder::WaitForResults(size_t count, int ms) {
    return WaitUntil([&] { return m_fetches.size() + m_tests.size() >= count; },
                     std::chrono::milliseconds(ms));
}

// An empty key leaves the authorization header fields unset and marks the request as noAuth. The
// generation is a fixed number that Fetch expects back; tests with several workers set their own.
FetchModelsRequest ProbeEventRecorder::FetchRequest(const std::string& baseUrl, const std::string& key) {
    FetchModelsRequest request;
    request.owner = this;
    request.alive = m_alive;
    request.baseUrl = baseUrl;
    request.modelsUrl = baseUrl + "/v1/models";
    if (!key.empty()) {
        request.authHeaderName = "Authorization";
        request.authHeaderValue = "Bearer " + key;
    }
    request.apiKey = key;
    request.noAuth = key.empty();
    request.generation = 17;
    return request;
}

// The generation differs from the one in FetchRequest, so the two kinds of request stay
// distinguishable. Callers that want the tool round set testTools themselves.
ConnectionTestRequest ProbeEventRecorder::TestRequest(const std::string& chatUrl, const std::string& key) {
    ConnectionTestRequest request;
    request.owner = this;
    request.alive = m_alive;
    request.chatUrl = chatUrl;
    request.modelId = "test-model";
    if (!key.empty()) {
        request.authHeaderName = "Authorization";
        request.authHeaderValue = "Bearer " + key;
    }
    request.apiKey = key;
    request.generation = 23;
    return request;
}

FetchModelsResult ProbeEventRecorder::Fetch(const FetchModelsRequest& request) {
    // Earlier results stay stored, so the wait is for one more than now: with 3 stored it ends at
    // 4. The check for an empty vector protects back() if the new event was of the other kind.
    const size_t before = m_fetches.size() + m_tests.size();
    StartFetchModelsThread(request);
    if (!WaitForResults(before + 1, 60000) || m_fetches.empty()) {
        ADD_FAILURE() << "no model list event";
        return FetchModelsResult();
    }
    EXPECT_EQ(m_fetches.back().first, request.generation);
    return m_fetches.back().second;
}

// Works like Fetch but allows 120 seconds, twice as long. On a timeout it records a failure and
// returns a default result, so the calling test goes on.
TestConnectionResult ProbeEventRecorder::Test(const ConnectionTestRequest& request) {
    const size_t before = m_fetches.size() + m_tests.size();
    StartConnectionTestThread(request);
    if (!WaitForResults(before + 1, 120000) || m_tests.empty()) {
        ADD_FAILURE() << "no connection test event";
        return TestConnectionResult();
    }
    EXPECT_EQ(m_tests.back().first, request.generation);
    return m_tests.back().second;
}

}  // namespace cvtest
