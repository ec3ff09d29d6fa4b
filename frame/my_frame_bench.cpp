// The benchmark command: parses "/bench", refuses when no model is ready,
// and hands the run to the window's BenchController.

#include <wx/stattext.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/bench_controller.h"
#include "frame/bench_options.h"
#include "frame/bench_request.h"
#include "frame/bench_text.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "widgets/chat_display.h"

namespace {

// Turns the text after the command into one benchmark run on the window's current model.
// HandleBenchCommand answers bad options, help and stop first, so those work with no model loaded;
// then it checks the model, fills a BenchConfig and starts the controller. The controller reports
// back through two callbacks that write to the chat display, and the finished one clears the busy
// state that a successful start sets.
constexpr const char* kNoModel = "Load a model first, then run /bench.";

std::string BenchFolder() {
    return JoinAppFolderPath(JoinAppFolderPath(GetWorkspaceRoot(), "Shared"), "Benchmarks");
}

}  // namespace

// The controller is created by the first run that passes the checks, so a null m_bench simply
// counts as not running.
bool MyFrame::BenchRunning() const {
    return m_bench && m_bench->IsRunning();
}

bool MyFrame::StopRunningBenchmark() {
    if (!BenchRunning()) return false;
    m_bench->Stop();
    return true;
}

void MyFrame::HandleBenchCommand(const std::string& options) {
    BenchOptions parsed;
    std::string error;
    if (!ParseBenchArguments(options, parsed, error)) {
        m_display->AppendSystemMessage(error + "\n" + BenchUsageText());
        return;
    }
    if (parsed.help) {
        m_display->AppendSystemMessage(BenchUsageText());
        return;
    }
    if (parsed.stop) {
        if (!StopRunningBenchmark()) m_display->AppendSystemMessage("No benchmark is running.");
        return;
    }

    // All three must hold, or the run could measure a model other than the one the window has
    // settled on.
    if (!m_modelService->m_modelActive || m_modelSwitcher->HasPendingRemoteSelection() ||
        !m_modelSwitcher->InSync()) {
        m_display->AppendSystemMessage(kNoModel);
        return;
    }
    const ChatTarget target = m_modelSwitcher->ResolveTargetForConversation();
    if (target.imageOutput) {
        m_display->AppendSystemMessage("/bench measures text generation; this is an image-output model.");
        return;
    }
    // Only a local target competes with other windows for the local server, so a remote one skips
    // this test.
    if (target.isLocal && m_modelService->AnyOtherWindowBusyOnLocalServer(this)) {
        m_display->AppendSystemMessage(
            "Another window is using the model. Run /bench when it's idle so the timings aren't skewed.");
        return;
    }

    BenchConfig config;
    config.target = target;
    config.modelId = m_modelSwitcher->ActiveModelId();
    const std::string label = m_modelLabel ? WxToUtf8(m_modelLabel->GetLabel()) : std::string();
    // An empty label or the "loading..." placeholder names no model, so the report's name is then
    // derived from the model id.
    config.modelName = label.empty() || label == "loading..." ? BenchModelNameFromId(config.modelId) : label;
    config.thinkLevel = m_history ? m_history->GetThinkLevel() : ThinkLevel::Unset;
    config.folder = BenchFolder();
    config.runs = parsed.runs;
    config.cold = parsed.cold;
    config.longPrompt = parsed.longPrompt;
    config.maxTokens = parsed.maxTokens;

    // One controller serves all later runs. Its callbacks capture this window, and both check
    // m_closing so that nothing is written to a window being closed.
    if (!m_bench) {
        BenchController::Callbacks callbacks;
        callbacks.progress = [this](const std::string& line) {
            if (!m_closing) m_display->AppendSystemMessage(line);
        };
        callbacks.finished = [this](const std::string& report) {
            if (m_closing) return;
            m_display->AppendSystemMessage(report);
            m_session->SetBusyState(false);
        };
        m_bench = std::make_unique<BenchController>(std::move(callbacks));
    }
    // The slot cache treats the benchmark as a conversation of its own; no
    // file of that name is written.
    if (target.isLocal) m_modelService->NoteSlotOwner(this, JoinAppFolderPath(config.folder, "bench.json"));

    // A failed start returns before the busy state is set, so there is none to undo here.
    if (!m_bench->Start(config, error)) {
        m_display->AppendSystemMessage(error);
        return;
    }
    m_session->SetBusyState(true);
    m_display->AppendSystemMessage(FormatBenchStartLine(config.modelName, parsed, target.isLocal));
}
