#pragma once

// The model service over the real server manager, whose launches start the
// stand-in llama-server (tests/support/llama_standin_script.h) with the
// script in `m_records`. The service logs to `m_channel`; each test attaches
// the windows it needs after this fixture's SetUp.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <wx/app.h>

#include "app/app_state.h"
#include "models/model_service.h"
#include "tests/support/capture_channel.h"
#include "tests/support/llama_standin_script.h"
#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace cvtest {

template <typename Channel = CaptureChannel>
class LocalServerFixture : public ::testing::Test {
protected:
    explicit LocalServerFixture(const char* loggerName)
        : m_logger(Poco::Logger::get(loggerName)), m_state({.logger = &m_logger}) {}

    void SetUp() override {
        m_logger.setChannel(m_channel);
        m_logger.setLevel(Poco::Message::PRIO_INFORMATION);
        ASSERT_TRUE(UseLlamaStandin(m_records));
        m_service = std::make_unique<ModelService>(&m_state, m_environment);
    }
    void TearDown() override {
        m_service.reset();
        StopUsingLlamaStandin();
    }

    // The stand-in reads its script when it starts.
    void Script(const std::vector<std::string>& lines) { WriteLlamaStandinScript(m_records, lines); }
    LocalServerManager& Server() { return m_service->Server(); }
    // Waits until the service has published Ready or Error, and until what
    // that publication posted has been delivered.
    int WaitSettled(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        WaitUntil(
            [this] {
                return m_service->State() == kModelServiceReady || m_service->State() == kModelServiceError;
            },
            limit);
        if (wxAppConsole* app = wxAppConsole::GetInstance()) app->ProcessPendingEvents();
        return m_service->State();
    }

    TempHome m_home;
    TempDir m_records;
    Poco::AutoPtr<Channel> m_channel{new Channel};
    // A logger of the process-wide registry: a detached worker may still
    // log after the test's objects are gone.
    Poco::Logger& m_logger;
    AppState m_state;
    // What the service's server manager finds around it; set before SetUp.
    LocalServerEnvironment m_environment;
    std::unique_ptr<ModelService> m_service;
};

}  // namespace cvtest
