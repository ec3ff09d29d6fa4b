#pragma once

// Runs one benchmark at a time: sends the fixed prompt the configured number
// of times, one request after another, through a request client of its own
// (the window's conversation is not touched), writes a result row per run and
// reports medians at the end. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <wx/event.h>

#include "app/chat_target.h"
#include "conversation/think_level.h"
#include "frame/bench_text.h"

class ChatRequestClient;

struct BenchConfig {
    ChatTarget target;
    std::string modelId;
    std::string modelName;  // for the report and the file name
    ThinkLevel thinkLevel = ThinkLevel::Unset;
    std::string folder;  // empty: no result file
    int runs = 5;
    bool cold = false;
    bool longPrompt = false;
    int maxTokens = 128;
};

class BenchController : public wxEvtHandler {
public:
    struct Callbacks {
        std::function<void(const std::string&)> progress;  // one line per finished run
        std::function<void(const std::string&)> finished;  // the final report
    };

    explicit BenchController(Callbacks callbacks);
    ~BenchController() override;
    BenchController(const BenchController&) = delete;
    BenchController& operator=(const BenchController&) = delete;

    // True when the first request started; otherwise `error` says why.
    bool Start(const BenchConfig& config, std::string& error);
    void Stop();

    bool IsRunning() const { return m_running; }
    const std::vector<BenchRun>& Runs() const { return m_runs; }
    const std::string& ResultPath() const { return m_resultPath; }
    ChatRequestClient& Client() { return *m_client; }

private:
    void OnChatDelta(wxCommandEvent& event);
    void OnChatComplete(wxCommandEvent& event);
    void OnChatError(wxCommandEvent& event);
    bool StartNextRun(std::string& error);
    std::string BuildRequestBody(bool cold) const;
    void AppendTsvRow(const BenchRun& run);
    void Finish(const std::string& note);

    Callbacks m_callbacks;
    BenchConfig m_config;
    std::shared_ptr<bool> m_alive;
    std::unique_ptr<ChatRequestClient> m_client;
    std::vector<BenchRun> m_runs;
    std::string m_prompt;
    std::string m_resultPath;
    std::string m_timeStamp;
    int32_t m_requestId = 0;
    bool m_running = false;
};
