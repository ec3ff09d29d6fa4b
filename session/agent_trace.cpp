/*
 * Turns a stream of agent events into JSON Lines, one object per event, built by hand with every
 * text passed through the JSON escaper. A loop-begin event opens a new file and a loop-end event
 * closes it; events outside that span are dropped. In between, a tool call is remembered as the
 * pending dispatch, and the next result event takes it to report the elapsed time and the call it
 * belongs to. Bodies, errors and messages are recorded only as byte counts, and command echoes as
 * shortened previews.
 */
#include "session/agent_trace.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>

#include "app/app_folders.h"
#include "app/json_escape.h"
#include "app/path_helpers.h"

namespace {

constexpr size_t kPreviewBytes = 4096;

// The range test holds only while the enum keeps the file events next to each other, from created
// to deleted.
bool IsResultEvent(int type) {
    return type == kAgentToolOutput || type == kAgentError ||
           (type >= kAgentFileCreated && type <= kAgentFileDeleted);
}

bool IsBlockEvent(int type) {
    return IsResultEvent(type) || type == kAgentApprovalRequired || type == kAgentStatus;
}

std::string Quoted(const std::string& text) {
    return "\"" + JsonEscapeTraceText(text) + "\"";
}

// Returns an empty string when the time cannot be converted or the result does not fit the 64-byte
// buffer, since strftime then returns 0.
std::string FormatTime(std::time_t t, bool utc, const char* format) {
    std::tm fields{};
    if (utc ? !gmtime_r(&t, &fields) : !localtime_r(&t, &fields)) return std::string();
    char buffer[64];
    const size_t n = std::strftime(buffer, sizeof buffer, format, &fields);
    return std::string(buffer, n);
}

}  // namespace

// The table is indexed by the enum value, so a new event type must be added at the matching
// position and the upper bound raised with it; any other number gives "unknown".
std::string AgentEventTypeName(int type) {
    static const char* const kNames[] = {
        "loop_begin",        "iteration_begin", "tool_call",     "tool_output",  "approval_required",
        "agent_status",      "error",           "turn_complete", "file_created", "edit_applied",
        "directory_created", "file_deleted",    "loop_end"};
    return type >= 0 && type <= 12 ? kNames[type] : "unknown";
}

std::string AgentStopReasonName(AgentStopReason reason) {
    static const char* const kNames[] = {"normal",       "cancelled",   "iteration_cap", "malformed_cap",
                                         "stream_error", "send_failed", "loop_guard",    "tool_failed_stop"};
    return reason >= 0 && reason <= 7 ? kNames[reason] : "unknown";
}

std::string JsonEscapeTraceText(const std::string& text) {
    std::string out;
    AppendJsonEscapedText(out, text);
    return out;
}

std::string TracePreviewText(const std::string& text) {
    if (text.size() <= kPreviewBytes) return text;
    // A cut inside a character would leave the line undecodable as UTF-8.
    const size_t cut = Utf8SafeCutLength(text, kPreviewBytes);
    // The note comes on top of the cut text, so the result can be longer than the limit. A text of
    // 5000 bytes keeps at most 4096 and ends with "original bytes=5000".
    return text.substr(0, cut) +
           "\n...[trace preview truncated, original bytes=" + std::to_string(text.size()) + "]";
}

std::string NewAgentTracePath(const std::string& logsFolder) {
    static std::atomic<uint64_t> counter{0};
    const std::string folder = JoinPath(logsFolder, "agent_traces");
    MakeUserDirs(folder);  // a failure shows when the file does not open
    // The counter is atomic, so concurrent callers get different numbers, starting at 1; the
    // process id in the name separates processes that start a trace in the same second.
    const uint64_t n = ++counter;
    return JoinPath(folder, "agent_" + FormatTime(std::time(nullptr), false, "%Y%m%d_%H%M%S") + "_p" +
                                std::to_string(static_cast<long long>(::getpid())) + "_" + std::to_string(n) +
                                ".jsonl");
}

void AgentTraceWriter::ClearDispatch() {
    m_dispatchPending = false;
    m_dispatchTool.clear();
    m_dispatchSignature.clear();
    m_dispatchToolCallId.clear();
}

void AgentTraceWriter::Close() {
    if (m_out.is_open()) m_out.close();
    m_out.clear();
    m_path.clear();
    ClearDispatch();
}

void AgentTraceWriter::Write(const AgentEvent& event) {
    Write(event, Clock::now(), std::time(nullptr));
}

void AgentTraceWriter::Write(const AgentEvent& event, Clock::time_point now, std::time_t wallClock) {
    const int type = event.type;
    if (type == kAgentLoopBegin) {
        // Ends a previous turn that never reached its loop-end event, and drops its pending
        // dispatch so that it cannot be matched with a result of the new turn.
        Close();
        m_path = m_openPath ? m_openPath() : std::string();
        m_sequence = 0;
        if (!m_path.empty()) m_out.open(m_path, std::ios::binary | std::ios::trunc);
        if (!m_out.is_open()) {
            m_out.clear();
            m_path.clear();
            return;
        }
    }
    if (m_path.empty() || !m_out.is_open()) return;

    bool hasDuration = false;
    long long durationMs = 0;
    // Only the first result after a call gets the duration. Approval and status events do not stop
    // the clock, so waiting for approval counts: a call at 1000 ms, an approval request at 1500
    // and output at 4000 give 3000. The difference uses the steady clock, which changes to the
    // system time do not affect.
    if (IsResultEvent(type) && m_dispatchPending) {
        durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_dispatchTime).count();
        hasDuration = true;
        m_dispatchPending = false;
    }

    std::ostream& out = m_out;
    out << "{\"ts\":" << Quoted(FormatTime(wallClock, true, "%Y-%m-%dT%H:%M:%S") + "Z")
        << ",\"seq\":" << ++m_sequence << ",\"event\":" << Quoted(AgentEventTypeName(type));
    if (type == kAgentToolCall) {
        out << ",\"tool\":" << Quoted(event.tool) << ",\"tool_call_id\":" << Quoted(event.toolCallId)
            << ",\"signature\":" << Quoted(event.signature)
            << ",\"command_echo\":" << Quoted(TracePreviewText(event.commandEcho));
    }
    if (IsBlockEvent(type)) {
        const ToolBlock& block = event.block;
        out << ",\"tool\":" << Quoted(block.title)
            << ",\"command_echo\":" << Quoted(TracePreviewText(block.commandEcho))
            << ",\"body_bytes\":" << block.body.size() << ",\"error_bytes\":" << block.error.size()
            << ",\"presented_files\":" << block.presentedFiles.size()
            << ",\"requires_approval\":" << (block.requiresApproval ? "true" : "false")
            << ",\"start_expanded\":" << (event.startExpanded ? "true" : "false") << ",\"chips\":[";
        for (size_t i = 0; i < block.chips.size(); ++i) out << (i ? "," : "") << Quoted(block.chips[i]);
        out << "]";
        if (hasDuration) {
            out << ",\"duration_ms\":" << durationMs << ",\"dispatch_tool\":" << Quoted(m_dispatchTool)
                << ",\"dispatch_signature\":" << Quoted(m_dispatchSignature)
                << ",\"dispatch_tool_call_id\":" << Quoted(m_dispatchToolCallId);
        }
    }
    if (type == kAgentTurnComplete) out << ",\"message_bytes\":" << event.message.size();
    if (type == kAgentLoopEnd)
        out << ",\"reason\":" << Quoted(AgentStopReasonName(event.reason))
            << ",\"message_bytes\":" << event.message.size();
    out << "}\n";
    out.flush();

    // A second call before any result replaces the first, so a duration is always measured from
    // the latest call.
    if (type == kAgentToolCall) {
        m_dispatchPending = true;
        m_dispatchTime = now;
        m_dispatchTool = event.tool;
        m_dispatchSignature = event.signature;
        m_dispatchToolCallId = event.toolCallId;
    }
    // The dispatch texts are cleared only now because the line written above still needed them.
    if (hasDuration) {
        m_dispatchTool.clear();
        m_dispatchSignature.clear();
        m_dispatchToolCallId.clear();
    }
    if (type == kAgentLoopEnd) Close();
}
