/*
 * Runs real downloads against a local hub and turns what the worker threads report into a plain
 * list a test can inspect. The fixture starts one hub for the suite and gives each test a fresh
 * home whose configuration points at it. A run hands its sink and shared flags to a download
 * thread; the thread's events land in a locked queue, and waiting on the sink moves them into the
 * recorded list. Nothing is recorded unless the test's thread pumps, directly or through one of
 * the waits. The sink has to outlive the workers, which the run's destructor sees to.
 */
#pragma once

// What the download and probe tests share: one stand-in hub over TLS for the
// suite, trusted through SSL_CERT_FILE, named as the hub in the settings of
// each test's private home; and a receiver that records download events.

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "models/model_download.h"
#include "models/model_link.h"
#include "platform/worker_count.h"
#include "tests/support/model_hub_standin.h"
#include "tests/support/temp_home.h"
#include "tests/transport/trusted_pki_test_base.h"
#include "tests/support/wait_until.h"

namespace cvtest {

struct DownloadEvent {
    wxEventType type = wxEVT_NULL;
    int requestId = 0;
    long extraLong = 0;
    std::string text;
};

// Receives the download events: what workers queue is taken over on the
// test's thread by Pump.
class DownloadSink : public wxEvtHandler {
public:
    // Takes ownership of the event and only stores it, so no handler runs on the calling thread.
    void QueueEvent(wxEvent* event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queued.emplace_back(event);
    }
    void Pump() {
        std::vector<std::unique_ptr<wxEvent>> queued;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // Swapping empties the shared queue in one short step, so workers can queue more while
            // this batch is converted without the lock.
            queued.swap(m_queued);
        }
        for (const auto& event : queued) {
            auto* command = dynamic_cast<wxCommandEvent*>(event.get());
            // A fatal assertion returns from Pump, so the rest of this batch is destroyed
            // unrecorded.
            ASSERT_NE(command, nullptr);
            m_events.push_back({command->GetEventType(), command->GetInt(), command->GetExtraLong(),
                                WxToUtf8(command->GetString())});
        }
    }
    const std::vector<DownloadEvent>& Events() const { return m_events; }
    // Pumps until a DONE or FAILED event came in.
    bool WaitForEnd(int timeoutMs = 60000) {
        return WaitUntil([this]() { return Ended(); }, timeoutMs);
    }
    // Any event counts, so a download that fails at once also makes this true.
    bool WaitForProgress(int timeoutMs = 30000) {
        return WaitUntil([this]() { return !m_events.empty(); }, timeoutMs);
    }
    // Looks through the whole list rather than at the last entry, so it stays true once an end
    // event was recorded.
    bool Ended() const {
        for (const DownloadEvent& e : m_events)
            if (e.type == EVT_MODEL_DOWNLOAD_DONE || e.type == EVT_MODEL_DOWNLOAD_FAILED) return true;
        return false;
    }
    // The last event's text, which for an ended download is its outcome.
    const DownloadEvent& Last() const { return m_events.back(); }
    std::vector<DownloadEvent> Progress() const {
        std::vector<DownloadEvent> progress;
        for (const DownloadEvent& e : m_events)
            if (e.type == EVT_MODEL_DOWNLOAD_PROGRESS) progress.push_back(e);
        return progress;
    }

private:
    template <typename Pred>
    bool WaitUntil(Pred pred, int timeoutMs) {
        // The qualification is needed: the member of the same name hides the free function.
        // Pumping before each check lets the predicate see new events.
        return cvtest::WaitUntil(
            [&] {
                Pump();
                return pred();
            },
            std::chrono::milliseconds(timeoutMs));
    }
    // Guards m_queued only; m_events is touched without it and belongs to the thread that pumps.
    std::mutex m_mutex;
    std::vector<std::unique_ptr<wxEvent>> m_queued;
    std::vector<DownloadEvent> m_events;
};

// One download started the way the dialogs start it.
struct DownloadRun {
    DownloadSink sink;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    // Nothing in this struct sets it; a test that wants to cancel stores true here.
    std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);

    void Start(const std::string& url, const std::string& destination, int64_t expectedSize = 0,
               bool sizeKnown = false, int requestId = 7) {
        // The constructor takes requestId before sizeKnown, the reverse of Start; int and bool
        // convert silently, so a swap would still compile.
        auto* thread =
            new DownloadThread(&sink, url, destination, expectedSize, cancel, alive, requestId, sizeKnown);
        ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    }
    // Runs to the end and returns the outcome event.
    DownloadEvent RunToEnd(const std::string& url, const std::string& destination, int64_t expectedSize = 0,
                           bool sizeKnown = false) {
        Start(url, destination, expectedSize, sizeKnown);
        EXPECT_TRUE(sink.WaitForEnd());
        EXPECT_TRUE(platform::WaitForWorkers(30000));
        // After a timeout this is the latest progress event, or a default one of type wxEVT_NULL
        // if nothing arrived.
        return sink.Events().empty() ? DownloadEvent() : sink.Last();
    }
    ~DownloadRun() {
        // The body runs before the members are destroyed, so the sink still exists while workers
        // wind down.
        ClearAliveFlag(alive);
        platform::WaitForWorkers(30000);
    }
};

class HubTestBase : public TrustedPkiTestBase {
protected:
    static void SetUpTestSuite() {
        // The base goes first because the hub is built from s_pki; teardown runs in the opposite
        // order.
        TrustedPkiTestBase::SetUpTestSuite();
        s_hub = new ModelHubStandin(*s_pki);
        std::string error;
        ASSERT_TRUE(s_hub->Start(&error)) << error;
    }
    static void TearDownTestSuite() {
        delete s_hub;
        s_hub = nullptr;
        TrustedPkiTestBase::TearDownTestSuite();
    }
    void SetUp() override {
        m_home = std::make_unique<TempHome>();
        {
            // The scope ends the config object, after its flush, before the settings are read back
            // below.
            auto config = OpenConfig();
            config->Write("ModelHubBaseUrl", wxString::FromUTF8(s_hub->BaseUrl()));
            config->Flush();
        }
        // Stops the test if the setting did not take effect, so that no download goes to a host
        // other than the local one.
        ASSERT_EQ(CurrentModelHubHosts().mainHost, "127.0.0.1");
        m_dir = m_home->Sub("models");
        MakeDirs(m_dir);
    }
    void TearDown() override { m_home.reset(); }

    // Names in the models folder.
    std::vector<std::string> Listing() const { return ListDir(m_dir); }
    static int ModeOf(const std::string& path) {
        // The mask drops the file type bits: a regular file's 0100600 gives 0600. A failed stat
        // gives -1, which no real mode can equal.
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
    }

    static inline ModelHubStandin* s_hub = nullptr;
    std::unique_ptr<TempHome> m_home;
    std::string m_dir;
};

inline const char* const kNotGgufText =
    "The server sent something that isn't a GGUF model file (often a web page or an error message). Check "
    "that "
    "the link points to a .gguf file.";
inline const char* const kNonHttpsText = "The link redirected to a non-https address; download refused.";
inline const char* const kGatedText =
    "This model is gated: Hugging Face requires signing in and accepting its license before downloading, and "
    "Corvantis can't sign in for you. Look for a community upload of the same model (for example from "
    "bartowski "
    "or unsloth).";

}  // namespace cvtest
