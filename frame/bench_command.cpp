// The benchmark command: parses "/bench", refuses when no model is ready,
// and hands the run to its BenchController.

#include "frame/bench_command.h"

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/bench_command_texts.h"
#include "frame/bench_controller.h"
#include "frame/bench_options.h"
#include "frame/bench_request.h"
#include "frame/bench_text.h"
#include "frame/model_switcher.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "widgets/chat_display.h"

namespace {

// Only puts the path together; the folder is made when BenchController::Start runs. The usage text
// names the same place, so both must change together.
std::string BenchFolder() {
    return JoinAppFolderPath(JoinAppFolderPath(GetWorkspaceRoot(), "Shared"), "Benchmarks");
}

}  // namespace

BenchCommand::BenchCommand(Deps deps) : m_deps(std::move(deps)) {}

BenchCommand::~BenchCommand() = default;

// Before the first run there is no runner, which counts as not running.
bool BenchCommand::IsRunning() const {
    return m_runner && m_runner->IsRunning();
}

// Stopping reports at once: the runner's Finish calls the finished callback, so the report is
// shown and the busy state cleared before this returns, unless the window is closing.
bool BenchCommand::StopRunning() {
    if (!IsRunning()) return false;
    m_runner->Stop();
    return true;
}

void BenchCommand::HandleCommand(const std::string& options) {
    ChatDisplay* display = m_deps.display;
    ModelService* models = m_deps.models;
    ModelSwitcher* switcher = m_deps.switcher;
    BenchOptions parsed;
    std::string error;
    // Parsing comes before the model checks, so a typing error, the usage and a stop are answered
    // even with no model loaded.
    if (!ParseBenchArguments(options, parsed, error)) {
        display->AppendSystemMessage(error + "\n" + BenchUsageText());
        return;
    }
    // Help is tested before stop, so "/bench stop help" shows the usage and leaves a run going.
    if (parsed.help) {
        display->AppendSystemMessage(BenchUsageText());
        return;
    }
    if (parsed.stop) {
        if (!StopRunning()) display->AppendSystemMessage(kBenchNotRunningText);
        return;
    }

    if (!models->IsModelActive() || switcher->HasPendingRemoteSelection() || !switcher->InSync()) {
        display->AppendSystemMessage(kBenchNoModelText);
        return;
    }
    // Resolved once, after the checks above, and copied into the configuration, so all runs of one
    // benchmark use the same target.
    const ChatTarget target = switcher->ResolveTargetForConversation();
    if (target.imageOutput) {
        display->AppendSystemMessage(kBenchImageModelText);
        return;
    }
    // Only a local target is checked, because windows share the local server and a busy one would
    // distort the timings.
    if (target.isLocal && models->AnyOtherWindowBusyOnLocalServer(m_deps.window)) {
        display->AppendSystemMessage(kBenchOtherWindowBusyText);
        return;
    }

    BenchConfig config;
    config.target = target;
    config.modelId = switcher->ActiveModelId();
    const std::string label = m_deps.modelLabel ? m_deps.modelLabel() : std::string();
    // "loading..." is the label's placeholder and would end up in the report and the file name.
    // The id is used instead, so "models/abc-7b.gguf" becomes "abc-7b".
    config.modelName = label.empty() || label == "loading..." ? BenchModelNameFromId(config.modelId) : label;
    config.thinkLevel = m_deps.history ? m_deps.history->GetThinkLevel() : ThinkLevel::Unset;
    config.folder = BenchFolder();
    config.runs = parsed.runs;
    config.cold = parsed.cold;
    config.longPrompt = parsed.longPrompt;
    config.maxTokens = parsed.maxTokens;

    // Made once and kept, so the results of the last run stay readable through Runner(). The
    // callbacks may capture this because the runner is owned by this object.
    if (!m_runner) {
        BenchController::Callbacks callbacks;
        callbacks.progress = [this](const std::string& line) {
            if (!Closing()) m_deps.display->AppendSystemMessage(line);
        };
        callbacks.finished = [this](const std::string& report) {
            if (Closing()) return;
            m_deps.display->AppendSystemMessage(report);
            m_deps.session->SetBusyState(false);
        };
        m_runner = std::make_unique<BenchController>(std::move(callbacks));
    }
    // The slot cache treats the benchmark as a conversation of its own; no
    // file of that name is written.
    if (target.isLocal) models->NoteSlotOwner(m_deps.window, JoinAppFolderPath(config.folder, "bench.json"));

    // A failed start does not call the finished callback, so the session may be marked busy only
    // after success; otherwise nothing here would clear the mark.
    if (!m_runner->Start(config, error)) {
        display->AppendSystemMessage(error);
        return;
    }
    m_deps.session->SetBusyState(true);
    display->AppendSystemMessage(FormatBenchStartLine(config.modelName, parsed, target.isLocal));
}
