/*
 * Drives a benchmark as a chain of requests: Start sends the first, and each completion records a
 * run, then sends the next or ends through Finish. m_requestId goes up before every request and on
 * Stop, and an answer with another number is dropped. m_running holds from Start to Finish, which
 * clears it before reporting, so the finished callback comes at most once per benchmark. If the
 * first request cannot start, only Start's return value and error tell of it.
 */
#include "frame/bench_controller.h"

#include <sys/stat.h>

#include "app/app_folders.h"
#include "app/events.h"
#include "app/path_helpers.h"
#include "frame/bench_command_texts.h"
#include "frame/bench_request.h"
#include "session/turn_stats_file.h"
#include "transport/assistant_complete_payload.h"
#include "transport/chat_request_client.h"

namespace {

// A folder or an empty path gives false, so the report names a result file only when a regular
// file is there.
bool FileExists(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

// The client receives a copy of m_alive, so m_alive must stay declared before m_client: members
// are initialised in declaration order, not in the order of this list.
BenchController::BenchController(Callbacks callbacks)
    : m_callbacks(std::move(callbacks)),
      m_alive(std::make_shared<bool>(true)),
      m_client(std::make_unique<ChatRequestClient>(this, m_alive)) {
    // Streamed text is not shown; only the finished runs count.
    Bind(EVT_CHAT_DELTA, &BenchController::OnChatDelta, this);
    Bind(EVT_CHAT_COMPLETE, &BenchController::OnChatComplete, this);
    Bind(EVT_CHAT_ERROR, &BenchController::OnChatError, this);
}

// The shared flag is cleared before the cancel, so it is already down while the request is being
// ended. No report is made here.
BenchController::~BenchController() {
    ClearAliveFlag(m_alive);
    m_client->Cancel();
}

// The running check comes before any assignment, so a refused start leaves the current benchmark's
// runs and file name intact.
bool BenchController::Start(const BenchConfig& config, std::string& error) {
    if (m_running) {
        error = kBenchAlreadyRunningText;
        return false;
    }
    m_config = config;
    m_runs.clear();
    // Built once and reused, so all runs send the same text and the later ones can profit from the
    // prompt cache.
    m_prompt = BuildBenchPrompt(m_config.longPrompt);
    m_timeStamp = BenchTimeStamp();
    m_resultPath.clear();
    if (!m_config.folder.empty()) {
        // A folder that cannot be made costs only the result rows.
        MakeUserDirs(m_config.folder);
        m_resultPath =
            JoinAppFolderPath(m_config.folder, BenchResultFileName(m_timeStamp, m_config.modelName));
    }
    // The flag and the number are set before the client starts, so an answer is recognised however
    // soon it arrives.
    m_running = true;
    ++m_requestId;
    if (!m_client->Start(m_config.target, BuildRequestBody(true), m_requestId)) {
        error = kBenchStartFailedText;
        m_running = false;
        return false;
    }
    return true;
}

// Unlike Start, a failure here leaves m_running set; the caller must then call Finish, which keeps
// the runs already made in the report.
bool BenchController::StartNextRun(std::string& error) {
    ++m_requestId;
    const bool cold = m_config.cold || m_runs.empty();
    if (!m_client->Start(m_config.target, BuildRequestBody(cold), m_requestId)) {
        error = kBenchStartFailedText;
        return false;
    }
    return true;
}

std::string BenchController::BuildRequestBody(bool cold) const {
    return BuildBenchRequestBody(m_config.target, m_config.modelId, m_config.thinkLevel, m_prompt,
                                 m_config.maxTokens, cold);
}

// Runs completed so far are still reported, with the note below them.
void BenchController::Stop() {
    if (!m_running) return;
    ++m_requestId;  // events of the cancelled request are stale now
    m_client->Cancel();
    Finish(kBenchStoppedByUserText);
}

void BenchController::OnChatDelta(wxCommandEvent&) {}

void BenchController::OnChatComplete(wxCommandEvent& event) {
    // Taken out before the stale check, so a dropped event gives up its payload as well.
    const auto payload = TakeClientData<AssistantCompletePayload>(event);
    if (!m_running || event.GetExtraLong() != m_requestId) return;
    m_client->MarkIdle();

    BenchRun run;
    run.number = static_cast<int>(m_runs.size()) + 1;
    // An answer without a payload still counts as a run, with default statistics, so the benchmark
    // reaches its configured number.
    if (payload) {
        run.stats = payload->m_stats;
        run.kind = DecideBenchCacheKind(run.stats);
    }
    m_runs.push_back(run);
    AppendTsvRow(run);
    if (m_callbacks.progress) m_callbacks.progress(FormatBenchRunLine(run, m_config.runs));

    // With 5 runs configured, the fourth completion starts another request and the fifth ends the
    // benchmark.
    if (static_cast<int>(m_runs.size()) < m_config.runs) {
        std::string error;
        if (!StartNextRun(error)) Finish(error);
        return;
    }
    Finish(std::string());
}

void BenchController::OnChatError(wxCommandEvent& event) {
    // One failed request ends the whole benchmark; the remaining runs are not tried.
    if (!m_running || event.GetExtraLong() != m_requestId) return;
    m_client->MarkIdle();
    Finish(BenchStoppedText(WxToUtf8(event.GetString())));
}

void BenchController::AppendTsvRow(const BenchRun& run) {
    try {
        if (m_resultPath.empty()) return;
        AppendBenchTsvLine(m_resultPath, FormatBenchTsvRow(run, m_config.longPrompt, TurnStatsTimeText(),
                                                           m_config.modelName));
    } catch (...) {
        // A lost row never stops the benchmark.
    }
}

void BenchController::Finish(const std::string& note) {
    if (!m_running) return;
    m_running = false;
    std::string text;
    if (!m_runs.empty())
        text = FormatBenchReport(m_runs, m_config.modelName, !m_config.target.isLocal,
                                 FileExists(m_resultPath) ? m_resultPath : std::string());
    // Runs and a note give the report with the note on the next line; a note without runs stands
    // alone.
    if (!note.empty()) text = text.empty() ? note : text + "\n" + note;
    if (text.empty()) text = kBenchNoCompletedRunsText;
    if (m_callbacks.finished) m_callbacks.finished(text);
}
