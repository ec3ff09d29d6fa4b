#include "tests/agent/loop_harness.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>

#include <wx/app.h>

#include "app/events.h"
#include "conversation/chat_history.h"
#include "conversation/current_history.h"
#include "conversation/json_text.h"
#include "platform/fs.h"
#include "session/agent_trace.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/background_tool_executor.h"
#include "tools/core/tool_dispatch.h"
#include "tools/exec/command_executor.h"
#include "tools/exec/powershell_tool.h"
#include "transport/assistant_complete_payload.h"
#include "transport/chat_request_client.h"

namespace cvtest {

namespace {

// Where the fakes post and which flags they share; set by the one harness
// that runs at a time.
struct FakeExecutorHost {
    std::mutex mutex;
    wxEvtHandler* owner = nullptr;
    std::weak_ptr<bool> alive;
    WindowToolExecutors* executors = nullptr;
    CommandExecutor* command = nullptr;  // set: powershell runs for real
    std::vector<std::thread> threads;
};

FakeExecutorHost& Host() {
    static FakeExecutorHost host;
    return host;
}

int FirstNumber(const std::string& text) {
    const size_t at = text.find_first_of("0123456789");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at);
}

WindowToolExecutors::Flag FlagFor(const std::string& tool, WindowToolExecutors& executors) {
    if (tool == "powershell") return executors.commandCancel;
    if (tool == "py") return executors.pythonSessionCancel;
    return executors.webFetchCancel;
}

DispatchOutcome RunFake(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    FakeExecutorHost& host = Host();
    std::lock_guard<std::mutex> lock(host.mutex);
    if (call.name == "powershell" && host.command) {
        DispatchDeps deps;
        deps.command = host.command;
        return ExecutePowerShellTool(call, context, deps);
    }
    DispatchOutcome outcome;
    outcome.result.toolName = call.name;
    outcome.result.commandEcho = FormatToolCallPreview(call);
    if (!host.executors || !host.owner) return MakeErrorOutcome(call, "No fake executor host.");
    WindowToolExecutors::Flag cancel = FlagFor(call.name, *host.executors);
    cancel->store(false);  // each run starts with its own flag clear
    const int workMs = FirstNumber(call.args);
    wxEvtHandler* owner = host.owner;
    std::weak_ptr<bool> alive = host.alive;
    host.threads.emplace_back([call, cancel, workMs, owner, alive] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(workMs);
        while (!cancel->load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ToolWorkerResult result;
        result.toolName = call.name;
        result.stopRequested = cancel->load();
        result.outcome.status = DispatchStatus::Completed;
        ToolRunResult& record = result.outcome.result;
        record.toolName = call.name;
        record.title = call.name;
        record.commandEcho = FormatToolCallPreview(call);
        if (result.stopRequested) {
            record.chips = {"cancelled"};
            record.body = "partial output of " + call.name;
            record.error = "Cancelled by user.";
        } else {
            record.chips = {"ok"};
            record.body = "fake " + call.name + " ran: " + call.args + "\n";
            // "out=N": an output of N bytes, in numbered lines.
            const size_t out = call.args.find("out=");
            if (out != std::string::npos) {
                const size_t bytes = static_cast<size_t>(std::atoll(call.args.c_str() + out + 4));
                record.body.clear();
                for (int line = 1; record.body.size() < bytes; ++line)
                    record.body += "fake output line " + std::to_string(line) + "\n";
                record.body.resize(bytes);
            }
        }
        wxCommandEvent* event = MakeCommandEvent(EVT_TOOL_WORKER_RESULT, 0, call.name);
        event->SetClientObject(new ToolWorkerResultClientData(std::move(result)));
        PostToAliveHandler(owner, alive, event);
    });
    outcome.status = DispatchStatus::Async;
    return outcome;
}

void Pump() {
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

void InstallHarnessTools() {
    static const bool installed = ToolRegistry::InstallBuilder([] {
        std::vector<ToolSpec> specs = BuildToolSpecs();
        for (ToolSpec& spec : specs)
            if (spec.name == "powershell" || spec.name == "py" || spec.name == "web_fetch_url") {
                spec.executor = RunFake;
                spec.validator = nullptr;
            }
        return specs;
    });
    (void)installed;
}

std::string AgentEventJsonLine(const AgentEvent& event) {
    std::string line = "{\"event\":";
    AppendJsonString(line, AgentEventTypeName(event.type));
    auto field = [&line](const char* name, const std::string& value) {
        if (value.empty()) return;
        line += std::string(",\"") + name + "\":";
        AppendJsonStringValidUtf8(line, value);
    };
    field("tool", event.tool);
    field("command_echo", event.commandEcho.empty() ? event.block.commandEcho : event.commandEcho);
    field("tool_call_id", event.toolCallId);
    field("title", event.block.title);
    if (!event.block.chips.empty()) {
        line += ",\"chips\":[";
        for (size_t i = 0; i < event.block.chips.size(); ++i) {
            if (i > 0) line += ",";
            AppendJsonStringValidUtf8(line, event.block.chips[i]);
        }
        line += "]";
    }
    field("body", event.block.body);
    field("error", event.block.error);
    if (event.type == kAgentLoopEnd) {
        line += ",\"reason\":";
        AppendJsonString(line, AgentStopReasonName(event.reason));
    }
    field("message", event.message);
    return line + "}";
}

LoopHarness::LoopHarness(const std::string& workDir, const std::string& eventLogPath)
    : m_history(std::make_unique<ChatHistory>()),
      m_workDir(workDir),
      m_eventLogPath(eventLogPath),
      m_client(std::make_unique<ChatRequestClient>(this, m_alive)) {
    InstallHarnessTools();
    {
        std::lock_guard<std::mutex> lock(Host().mutex);
        Host().owner = this;
        Host().alive = m_alive;
        Host().executors = &m_executors;
    }
    m_background = std::make_unique<BackgroundToolExecutor>(this, m_alive, m_executors.backgroundCancel,
                                                            m_executors.backgroundBusy);
    m_loop = std::make_unique<AgentLoop>(CurrentHistory([this] { return m_history.get(); }), this, nullptr,
                                         DispatchDeps(), m_background.get(), &m_executors);
    AgentLoopCallbacks callbacks;
    callbacks.sendRequest = [this](const std::string&, const std::string& body, unsigned long id) {
        if (!m_sendWorks) return false;
        return m_client->Start(Target(), body, static_cast<int32_t>(id));
    };
    callbacks.buildToolContext = [this] {
        ToolContext context;
        context.workingDir = m_workDir;
        context.owner = this;
        context.ownerAlive = m_alive;
        context.history = m_history.get();
        context.grantedWriteRoots = m_history->GetGrantedWriteRoots();
        return context;
    };
    callbacks.systemText = [] { return std::string("HARNESS SYSTEM"); };
    callbacks.nextRequestId = [this] { return static_cast<unsigned long>(++m_requestId); };
    callbacks.toolProtocol = [this] { return m_loop->Protocol(); };
    callbacks.modelName = [] { return std::string("harness-model"); };
    m_loop->SetCallbacks(std::move(callbacks));
    Bind(EVT_CHAT_COMPLETE, &LoopHarness::OnChatComplete, this);
    Bind(EVT_CHAT_ERROR, &LoopHarness::OnChatError, this);
    Bind(EVT_CHAT_DELTA, [](wxCommandEvent&) {});
    Bind(EVT_TOOL_WORKER_RESULT, &LoopHarness::OnWorkerResult, this);
}

void LoopHarness::UseRealCommandExecutor() {
    m_command =
        std::make_unique<CommandExecutor>(this, m_alive, m_executors.commandCancel, m_executors.commandBusy);
    Bind(EVT_COMMAND_RESULT, [this](wxCommandEvent& event) {
        ToolRunResult result;
        bool cancelled = false;
        if (TakeCommandRunResult(event, result, cancelled))
            m_loop->OnAsyncToolFinished("powershell", result, cancelled);
    });
    std::lock_guard<std::mutex> lock(Host().mutex);
    Host().command = m_command.get();
}

LoopHarness::~LoopHarness() {
    m_client->Cancel();
    m_executors.CancelAll();
    ClearAliveFlag(m_alive);
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(Host().mutex);
        threads = std::move(Host().threads);
        Host().threads.clear();
        Host().owner = nullptr;
        Host().executors = nullptr;
        Host().command = nullptr;
    }
    // A real command's worker ends soon after its cancel flag is set; the
    // next test must not find its processes.
    const auto commandDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_executors.commandBusy->load() && std::chrono::steady_clock::now() < commandDeadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (std::thread& thread : threads) thread.join();
    m_background.reset();  // joins a run still in flight
    m_standin.Stop();
    DeletePendingEvents();
}

ChatTarget LoopHarness::Target() const {
    ChatTarget target;
    target.baseUrl = m_standin.BaseUrl();
    target.isLocal = false;
    target.modelId = "harness-model";
    return target;
}

bool LoopHarness::StartStandin(const std::string& scenarioJson, const std::string& recordDir) {
    m_recordDir = recordDir;
    const std::string path = recordDir + "/scenario.json";
    std::ofstream(path, std::ios::binary) << scenarioJson;
    return m_standin.Start({"--scenario", path}, recordDir);
}

bool LoopHarness::BeginTurn(const std::string& userText, ToolProtocol protocol) {
    m_ended = false;
    m_history->AppendUserMessage(userText, std::string(), {});
    const bool native = protocol == kToolProtocolNative;
    m_history->SetActiveWorkingDirectory(m_workDir);
    const std::string body = m_history->BuildChatRequestJson(
        "harness-model", true, "HARNESS SYSTEM", 65536,
        native ? ToolRegistry::BuildNativeToolsJson() : std::string(), native, true, false);
    m_history->ResetStreamingText();
    m_history->AppendAssistantMessage(std::string(), "harness-model");
    TurnSettings settings;
    settings.stepCap = m_stepCap;
    settings.contextTokens = 65536;
    settings.protocol = protocol;
    m_loop->BeginTurn(settings);
    return m_client->Start(Target(), body, ++m_requestId);
}

bool LoopHarness::RunUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        Pump();
    }
    return true;
}

bool LoopHarness::RunUntilEnded(int timeoutMs) {
    return RunUntil([this] { return m_ended; }, timeoutMs);
}

std::vector<std::string> LoopHarness::RecordedBodies() const {
    std::vector<std::string> bodies;
    for (int n = 1;; ++n) {
        std::string body;
        if (!platform::ReadWholeFile(m_recordDir + "/body_" + std::to_string(n) + ".json", body)) break;
        bodies.push_back(body);
    }
    return bodies;
}

void LoopHarness::OnAgentEvent(const AgentEvent& event) {
    m_events.push_back(event);
    const std::string line = AgentEventJsonLine(event);
    m_lines.push_back(line);
    if (!m_eventLogPath.empty())
        std::ofstream(m_eventLogPath, std::ios::binary | std::ios::app) << line << "\n";
    if (event.type == kAgentLoopEnd) m_ended = true;
}

void LoopHarness::OnChatComplete(wxCommandEvent& event) {
    std::unique_ptr<wxClientData> owned(event.GetClientObject());
    event.SetClientObject(nullptr);
    if (event.GetExtraLong() != m_requestId) return;
    m_client->MarkIdle();
    const auto* payload = dynamic_cast<AssistantCompletePayload*>(owned.get());
    const std::string final = event.GetString().utf8_string();
    const std::string toolCalls = payload ? payload->m_toolCallsJson : std::string();
    if (final.find_first_not_of(" \t\r\n") != std::string::npos) m_history->SetLastAssistantContent(final);
    if (!m_loop->OnAssistantResponseComplete(final, toolCalls) && !m_loop->IsActive()) m_ended = true;
}

void LoopHarness::OnChatError(wxCommandEvent& event) {
    if (event.GetExtraLong() != m_requestId) return;
    m_client->MarkIdle();
    m_chatErrors.push_back(event.GetString().utf8_string());
    if (m_loop->IsActive()) m_loop->Stop(kAgentStopStreamError, std::string());
}

void LoopHarness::OnWorkerResult(wxCommandEvent& event) {
    // The background worker numbers its runs; the fakes post run 0.
    if (event.GetExtraLong() != 0) {
        const std::unique_ptr<ToolWorkerResult> result = TakeAwaitedToolWorkerResult(event, *m_background);
        if (result)
            m_loop->OnBackgroundToolFinished(result->toolName, result->runId, result->outcome,
                                             result->stopRequested);
        return;
    }
    std::unique_ptr<wxClientData> owned(event.GetClientObject());
    event.SetClientObject(nullptr);
    auto* data = dynamic_cast<ToolWorkerResultClientData*>(owned.get());
    if (!data) return;
    const ToolWorkerResult& result = data->Result();
    m_loop->OnAsyncToolFinished(result.toolName, result.outcome.result, result.stopRequested);
}

}  // namespace cvtest
