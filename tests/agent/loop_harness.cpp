#include "tests/agent/loop_harness.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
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
#include "agent/tool_result_controller.h"
#include "app/path_helpers.h"
#include "tools/core/background_tool_executor.h"
#include "tools/core/cmd_result.h"
#include "tools/core/py_session_result.h"
#include "tools/core/python_run_result.h"
#include "tools/core/wait_executor.h"
#include "tools/core/web_fetch_result.h"
#include "tools/files/grep_executor.h"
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
    // Guards the pointers and the thread list. The release flag is atomic instead, because the
    // workers poll it without taking this lock.
    std::mutex mutex;
    wxEvtHandler* owner = nullptr;
    std::weak_ptr<bool> alive;
    WindowToolExecutors* executors = nullptr;
    CommandExecutor* command = nullptr;  // set: powershell runs for real
    std::vector<std::thread> threads;
    // A fake given "hold" works until this is set (or it is cancelled).
    std::atomic<bool> released{false};
};

FakeExecutorHost& Host() {
    // Built on first use and kept for the whole process, so values set by one test stay until the
    // next harness overwrites them.
    static FakeExecutorHost host;
    return host;
}

// Reads the first run of digits wherever it stands: "Get-ChildItem 20000" gives 20000, text
// without digits gives 0. A minus sign is skipped, and the number has to fit an int.
int FirstNumber(const std::string& text) {
    const size_t at = text.find_first_of("0123456789");
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at);
}

// The value after "key=" in the arguments, up to the next blank; empty when absent.
std::string Option(const std::string& args, const std::string& key) {
    // A plain text search for the first match, not a match on whole words, so "ms=" is also found
    // inside "items=3".
    const size_t at = args.find(key + "=");
    if (at == std::string::npos) return std::string();
    const size_t start = at + key.size() + 1;
    // For "1 out=51200" and the key "out", at is 2 and start is 6, which yields "51200". With no
    // blank after the value the length becomes huge, and substr cuts it at the end of the text.
    return args.substr(start, args.find_first_of(" \t", start) - start);
}

// Takes in every asynchronous tool but the four that have a cancel flag and a result event of
// their own. Tools that are not asynchronous keep their real executors.
bool IsFakePythonRunner(const ToolSpec& spec) {
    return spec.policy.async && spec.name != "grep" && spec.name != "powershell" && spec.name != "py" &&
           spec.name != "web_fetch_url";
}

// Has to pick the flag that a cancel of the same tool sets, or the fake would work on after a
// stop. Names without a branch share the Python runner's flag.
WindowToolExecutors::Flag FlagFor(const std::string& tool, WindowToolExecutors& executors) {
    if (tool == "grep") return executors.grepCancel;
    if (tool == "powershell") return executors.commandCancel;
    if (tool == "py") return executors.pythonSessionCancel;
    if (tool == "web_fetch_url") return executors.webFetchCancel;
    return executors.pythonCancel;
}

// A run of this machine's Python without its site folder, so an installed
// package stays unseen: the failure of importing `module`, as the runner
// would report it.
void RunLocalImport(const std::string& module, std::string& stderrText, int& exitCode) {
    // The order of the redirections matters: stderr is first pointed at the pipe, then stdout is
    // thrown away. The other way round both would be lost. The name goes into the shell text as it
    // is, so it must be a plain module name.
    const std::string command = "python3 -S -c 'import " + module + "' 2>&1 1>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    // Without a pipe both outputs keep what the caller put there.
    if (!pipe) return;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) stderrText.append(buffer, got);
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code, so it has to be unpacked; a child ended by a
    // signal counts as -1.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The record each fake posts, as its real worker would; `cancelled`: the
// flag was set while it worked.
wxCommandEvent* FakeResultEvent(const ToolInvocation& call, bool cancelled, double seconds) {
    std::string output = "fake " + call.name + " ran: " + call.args + "\n";
    // "out=N": an output of N bytes, in numbered lines.
    const std::string out = Option(call.args, "out");
    if (!out.empty()) {
        // Whole lines are added until the size is reached, then the last one is cut. For out=30
        // two lines of 19 bytes make 38, and the resize leaves exactly 30.
        const size_t bytes = static_cast<size_t>(std::atoll(out.c_str()));
        output.clear();
        for (int line = 1; output.size() < bytes; ++line)
            output += "fake output line " + std::to_string(line) + "\n";
        output.resize(bytes);
    }
    const std::string secs = Option(call.args, "secs");
    // Changes the reported duration alone; how long the fake really works is settled in RunFake.
    if (!secs.empty()) seconds = std::atof(secs.c_str());
    const std::string exit = Option(call.args, "exit");
    if (call.name == "powershell") {
        CmdResult result;
        result.command = call.args;
        // A cancelled command reports this fixed text even when "out=" asked for a long output.
        result.stdoutText = cancelled ? "partial output of powershell" : output;
        result.exitCode = exit.empty() ? 0 : std::atoi(exit.c_str());
        result.durationS = seconds;
        result.cancelled = cancelled;
        // These two are bare words found anywhere in the arguments, not key=value options.
        result.truncated = call.args.find("truncated") != std::string::npos;
        result.backgroundStopped = call.args.find("helpers") != std::string::npos;
        result.buildHelpersCleaned = result.backgroundStopped;
        auto* event = MakeCommandEvent(EVT_COMMAND_RESULT, 0, std::string());
        event->SetClientObject(new CmdResultClientData(std::move(result)));
        return event;
    }
    if (call.name == "py") {
        PySessionResult result;
        result.code = call.args;
        result.label = "/py " + call.args;
        result.stdoutText = output;
        result.ok = !cancelled;
        result.cancelled = cancelled;
        // Each call claims to be the first execution of a new session, whatever ran before it.
        result.execNumber = 1;
        result.newSession = true;
        result.durationSeconds = seconds;
        auto* event = MakeCommandEvent(EVT_PYTHON_SESSION_RESULT, 0, std::string());
        event->SetClientObject(new PySessionResultClientData(std::move(result)));
        return event;
    }
    if (call.name == "grep") {
        GrepResult result;
        result.commandEcho = "/grep " + call.args;
        result.chips = {cancelled ? "cancelled" : "1 match"};
        result.body = output;
        result.elapsedSeconds = seconds;
        result.cancelled = cancelled;
        auto* event = MakeCommandEvent(EVT_GREP_RESULT, 0, std::string());
        event->SetClientObject(new GrepResultClientData(std::move(result)));
        return event;
    }
    if (call.name == "web_fetch_url") {
        WebFetchResult result;
        result.chips = {cancelled ? "cancelled" : "ok"};
        result.body = output;
        // This record takes neither a duration nor an exit code from the arguments, so "secs=" and
        // "exit=" have no effect on a fetch.
        result.error = cancelled ? "Cancelled by user." : "";
        result.cancelled = cancelled;
        auto* event = MakeCommandEvent(EVT_WEB_FETCH_RESULT, 0, std::string());
        event->SetClientObject(new WebFetchResultClientData(std::move(result)));
        return event;
    }
    // Whatever has no branch above is reported as a Python runner's result, in step with the
    // fallback in FlagFor.
    PythonRunResult result;
    result.runner = result.toolName = call.name;
    result.commandEcho = call.name + " " + call.args;
    result.stdoutText = output;
    result.interpreter = "python3";
    result.exitCode = exit.empty() ? 0 : std::atoi(exit.c_str());
    result.durationSeconds = seconds;
    result.cancelled = cancelled;
    const std::string module = Option(call.args, "import");
    // Runs on the worker thread after its waiting time is over, and replaces the exit code that
    // "exit=" may have set.
    if (!module.empty()) RunLocalImport(module, result.stderrText, result.exitCode);
    const std::string file = Option(call.args, "file");
    if (!file.empty()) {
        // For "/tmp/a.png" the display name is "a.png". For a bare name rfind returns npos, and
        // adding 1 wraps to 0, so the whole name is kept.
        PresentedFile presented;
        // A bare name is a file that is not there; a full path is used as it is.
        presented.displayName = file.substr(file.rfind('/') + 1);
        presented.diskPath = file[0] == '/' ? file : "/nonexistent/" + file;
        result.presentedFiles.push_back(presented);
    }
    auto* event = MakeCommandEvent(EVT_PYTHON_RESULT, 0, std::string());
    event->SetClientObject(new PythonRunResultClientData(std::move(result)));
    return event;
}

// Starts a worker thread and returns at once with the Async status; the result follows later as an
// event, which the pumping thread handles.
DispatchOutcome RunFake(const ToolInvocation& call, const ToolContext& context, const DispatchDeps&) {
    FakeExecutorHost& host = Host();
    // Held for the whole call, even while the thread is started. The worker never takes this lock,
    // so it cannot block on it.
    std::lock_guard<std::mutex> lock(host.mutex);
    if (call.name == "powershell" && host.command) {
        // Fresh dependencies carrying just the harness's executor; the ones passed in are ignored,
        // since the loop was given empty ones.
        DispatchDeps deps;
        deps.command = host.command;
        return ExecutePowerShellTool(call, context, deps);
    }
    DispatchOutcome outcome;
    outcome.result.toolName = call.name;
    outcome.result.commandEcho = FormatToolCallPreview(call);
    if (!host.executors || !host.owner) return MakeErrorOutcome(call, "No fake executor host.");
    WindowToolExecutors::Flag cancel = FlagFor(call.name, *host.executors);
    // Cleared here and not inside the thread: a stop that came between the start of the thread and
    // its first check would otherwise be wiped out.
    cancel->store(false);  // each run starts with its own flag clear
    const int workMs = FirstNumber(Option(call.args, "ms").empty() ? call.args : Option(call.args, "ms"));
    wxEvtHandler* owner = host.owner;
    std::weak_ptr<bool> alive = host.alive;
    const bool hold = call.args.find("hold") != std::string::npos;
    // Captures everything by value, because the call and its context may be gone before the worker
    // ends.
    host.threads.emplace_back([call, cancel, workMs, owner, alive, hold] {
        const auto start = std::chrono::steady_clock::now();
        const auto until = start + std::chrono::milliseconds(workMs);
        // A set cancel flag ends the wait in any case. Otherwise the time must have passed and,
        // for a held fake, the release must have come too. The 5 ms sleep bounds how late a stop
        // is noticed.
        while (!cancel->load() && (std::chrono::steady_clock::now() < until || (hold && !Host().released)))
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The flag is read once more, so a stop that arrives just after the time ran out still
        // marks the result as cancelled.
        PostToAliveHandler(owner, alive, FakeResultEvent(call, cancel->load(), seconds));
    });
    outcome.status = DispatchStatus::Async;
    return outcome;
}

// Delivers what the workers and the client have queued, then sleeps briefly so that a waiting loop
// does not spin. It needs an existing wx application object.
void Pump() {
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

void InstallHarnessTools() {
    // The static makes the installation happen once per process, though each harness constructor
    // calls this function.
    static const bool installed = ToolRegistry::InstallBuilder([] {
        std::vector<ToolSpec> specs = BuildToolSpecs();
        for (ToolSpec& spec : specs)
            if (spec.name == "grep" || spec.name == "powershell" || spec.name == "py" ||
                spec.name == "web_fetch_url" || IsFakePythonRunner(spec)) {
                spec.executor = RunFake;
                // The options of the fakes are free text such as "hold", which a tool's own
                // argument check need not accept.
                spec.validator = nullptr;
                // A fake always starts; the real runner asks for its program.
                spec.startProblem = nullptr;
                if (spec.name == "powershell")
                    spec.startProblem = [] {
                        // Looks at the host when asked, not when the catalogue is built: the specs
                        // outlive a harness, and the next one may or may not use the real
                        // executor.
                        FakeExecutorHost& host = Host();
                        std::lock_guard<std::mutex> lock(host.mutex);
                        return host.command ? PowerShellStartProblem() : std::string();
                    };
            }
        return specs;
    });
    (void)installed;
}

std::string AgentEventJsonLine(const AgentEvent& event) {
    std::string line = "{\"event\":";
    AppendJsonString(line, AgentEventTypeName(event.type));
    auto field = [&line](const char* name, const std::string& value) {
        // Empty values are left out, so an event that carries nothing gives just
        // {"event":"loop_begin"}.
        if (value.empty()) return;
        line += std::string(",\"") + name + "\":";
        AppendJsonStringValidUtf8(line, value);
    };
    field("tool", event.tool);
    // The echo on the event itself goes first; the one on its card is the fallback.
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
    // Each event has a reason field, but it is written for the end of the loop alone.
    if (event.type == kAgentLoopEnd) {
        line += ",\"reason\":";
        AppendJsonString(line, AgentStopReasonName(event.reason));
    }
    field("message", event.message);
    return line + "}";
}

// m_alive is declared before m_client in the class, so it is already set when the client receives
// it; keep that order.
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
        // Clears a release left over from an earlier test, which would let held fakes finish at
        // once.
        Host().released = false;
    }
    // Comes before the loop, which gets a plain pointer to it.
    m_background = std::make_unique<BackgroundToolExecutor>(this, m_alive, m_executors.backgroundCancel,
                                                            m_executors.backgroundBusy);
    m_loop = std::make_unique<AgentLoop>(CurrentHistory([this] { return m_history.get(); }), this, nullptr,
                                         DispatchDeps(), m_background.get(), &m_executors);
    m_wait = std::make_unique<WaitExecutor>(this, m_alive);
    // Uses m_wait at the time of the call, so it must not run after the destructor has reset that
    // member.
    m_executors.finishWaitCancelled = [this] { m_wait->Cancel(); };
    m_loop->SetWaitExecutor(m_wait.get());
    // These callbacks record what a window would have done, so that tests can check it afterwards.
    ToolResultCallbacks routes;
    routes.isClosing = [this] { return m_closing; };
    routes.onBusyChanged = [this](bool busy) { m_busyChanges.push_back(busy); };
    routes.systemMessage = [this](const std::string& text) { m_systemLines.push_back(text); };
    routes.saveConversation = [this] { ++m_saves; };
    routes.loop = [this] { return m_loop.get(); };
    m_results = std::make_unique<ToolResultController>(
        this, CurrentHistory([this] { return m_history.get(); }), std::move(routes));
    AgentLoopCallbacks callbacks;
    callbacks.sendRequest = [this](const std::string&, const std::string& body, unsigned long id) {
        // Refusing here makes the loop end the turn with the send-failed reason. The first request
        // does not pass through this callback.
        if (!m_sendWorks) return false;
        return m_client->Start(Target(), body, static_cast<int32_t>(id));
    };
    callbacks.buildToolContext = [this] { return Context(); };
    // The same text as in BeginTurn, so that the first and the later requests of a turn carry one
    // system prompt.
    callbacks.systemText = [] { return std::string("HARNESS SYSTEM"); };
    // Shares the counter with BeginTurn. The chat handlers compare against its latest value and
    // ignore replies to older requests.
    callbacks.nextRequestId = [this] { return static_cast<unsigned long>(++m_requestId); };
    callbacks.toolProtocol = [this] { return m_loop->Protocol(); };
    callbacks.modelName = [] { return std::string("harness-model"); };
    m_loop->SetCallbacks(std::move(callbacks));
    Bind(EVT_CHAT_COMPLETE, &LoopHarness::OnChatComplete, this);
    Bind(EVT_CHAT_ERROR, &LoopHarness::OnChatError, this);
    // Nothing is done with partial text, as the completion event carries the full response.
    Bind(EVT_CHAT_DELTA, [](wxCommandEvent&) {});
    Bind(EVT_TOOL_WORKER_RESULT, &LoopHarness::OnWorkerResult, this);
    BindResults();
}

void LoopHarness::BindResults() {
    BindToolResultRecords(*this, *m_results);
    Bind(EVT_GREP_RESULT, [this](wxCommandEvent& event) {
        // An event without a record is still passed on, as a null result, so the controller hears
        // that the search is over.
        const auto data = TakeClientData<GrepResultClientData>(event);
        if (!data) return m_results->OnGrepResult(nullptr, false);
        // Read before the record is moved from in the next statement.
        const bool cancelled = data->Result().cancelled;
        const ToolRunResult card = MakeGrepRunResult(std::move(data->Result()));
        m_results->OnGrepResult(&card, cancelled);
    });
    Bind(EVT_COMMAND_ERROR,
         [this](wxCommandEvent& event) { m_results->OnCommandError(WxToUtf8(event.GetString())); });
}

void LoopHarness::OnToolBlock(const ToolBlock& block, bool startExpanded) {
    // The two lists grow together: equal indexes belong to the same card.
    m_shownBlocks.push_back(block);
    m_shownExpanded.push_back(startExpanded);
}

ToolContext LoopHarness::Context() const {
    ToolContext context;
    context.workingDir = m_workDir;
    context.owner = const_cast<LoopHarness*>(this);
    context.ownerAlive = m_alive;
    context.history = m_history.get();
    // Read from the history on each call, so a folder granted in the middle of a turn is in the
    // next context.
    context.grantedWriteRoots = m_history->GetGrantedWriteRoots();
    return context;
}

void LoopHarness::ReleaseHeldFakes() {
    // Stays set until the next harness is built, so a "hold" fake started after this does not wait
    // for a release.
    Host().released = true;
}

void LoopHarness::UseRealCommandExecutor() {
    // Its results arrive as the fakes' do, through the controller.
    m_command =
        std::make_unique<CommandExecutor>(this, m_alive, m_executors.commandCancel, m_executors.commandBusy);
    std::lock_guard<std::mutex> lock(Host().mutex);
    Host().command = m_command.get();
}

LoopHarness::~LoopHarness() {
    m_client->Cancel();
    // Has to come before the joins, or a held fake would never end and a long one would block
    // until its time is up.
    m_executors.CancelAll();
    // From here on results posted by workers find the owner gone.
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
    // Outside the lock and after the flags are set, so each worker leaves its loop within one
    // sleep. Destroying a thread that was not joined would end the process.
    for (std::thread& thread : threads) thread.join();
    m_wait.reset();
    m_background.reset();  // joins a run still in flight
    m_standin.Stop();
    // Comes last, when the fakes can no longer add to the queue.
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
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the process reads it.
    std::ofstream(path, std::ios::binary) << scenarioJson;
    return m_standin.Start({"--scenario", path}, recordDir);
}

// The order is part of the behaviour: the user's message must be stored before the body is built,
// and the empty assistant message after it, so that the request has the first and not the second.
// The loop begins its turn before the request starts, ready for the reply.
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
    // The condition is tested before the clock, so one that already holds succeeds even with a
    // timeout of 0.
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
    // Files are numbered from 1 and the first gap ends the list; before any request it is empty.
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
    // Opened and closed for each event, so the lines written so far survive a test that dies.
    if (!m_eventLogPath.empty())
        std::ofstream(m_eventLogPath, std::ios::binary | std::ios::app) << line << "\n";
    if (event.type == kAgentLoopEnd) m_ended = true;
}

void LoopHarness::OnChatComplete(wxCommandEvent& event) {
    // Taken before the id is compared, so that a stale reply gives up its payload as well.
    const auto payload = TakeClientData<AssistantCompletePayload>(event);
    if (event.GetExtraLong() != m_requestId) return;
    m_client->MarkIdle();
    const std::string final = event.GetString().utf8_string();
    const std::string toolCalls = payload ? payload->m_toolCallsJson : std::string();
    // A reply of tool calls alone has no text worth storing, so the placeholder stays as it is.
    if (final.find_first_not_of(" \t\r\n") != std::string::npos) m_history->SetLastAssistantContent(final);
    // If the loop declines the response and is not running, no loop-end event will follow, and
    // RunUntilEnded would wait for its timeout.
    if (!m_loop->OnAssistantResponseComplete(final, toolCalls) && !m_loop->IsActive()) m_ended = true;
}

void LoopHarness::OnChatError(wxCommandEvent& event) {
    if (event.GetExtraLong() != m_requestId) return;
    m_client->MarkIdle();
    m_chatErrors.push_back(event.GetString().utf8_string());
    // Without an active loop the error is just recorded, and the turn is not marked as ended here.
    if (m_loop->IsActive()) m_loop->Stop(kAgentStopStreamError, std::string());
}

void LoopHarness::OnWorkerResult(wxCommandEvent& event) {
    if (!event.GetClientObject()) return m_results->OnToolWorkerResult(nullptr);
    const std::unique_ptr<ToolWorkerResult> result = TakeAwaitedToolWorkerResult(event, *m_background);
    // A null means the background executor's check did not yield a result to deliver, and the
    // controller is not told.
    if (result) m_results->OnToolWorkerResult(result.get());
}

}  // namespace cvtest
