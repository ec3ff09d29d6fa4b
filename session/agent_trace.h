#pragma once

// The agent trace: one JSON Lines file per agent turn in the logs folder,
// one line per agent event, flushed after each line, with the time between a
// tool call and its result. Tracing failures never touch the turn: a file
// that cannot be opened turns tracing off until the next turn.

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "agent/agent_event.h"

std::string AgentEventTypeName(int type);
std::string AgentStopReasonName(AgentStopReason reason);
std::string JsonEscapeTraceText(const std::string& text);
// Up to 4096 bytes unchanged; a longer text is cut at a character boundary
// at or below 4096 bytes and gets the truncation note with its full length.
std::string TracePreviewText(const std::string& text);

// A new trace file path in `folder` ("agent_traces" of the logs folder),
// which is created: "agent_<local time>_p<pid>_<n>.jsonl", n counting every
// trace file of the process so that windows never share a name.
std::string NewAgentTracePath(const std::string& logsFolder);

class AgentTraceWriter {
public:
    using Clock = std::chrono::steady_clock;

    // Gives the path for a new turn's file; empty turns tracing off.
    explicit AgentTraceWriter(std::function<std::string()> openPath) : m_openPath(std::move(openPath)) {}
    ~AgentTraceWriter() { Close(); }

    void Write(const AgentEvent& event);
    void Write(const AgentEvent& event, Clock::time_point now, std::time_t wallClock);
    void Close();

    const std::string& Path() const { return m_path; }
    bool IsOpen() const { return m_out.is_open(); }

private:
    void ClearDispatch();

    std::function<std::string()> m_openPath;
    std::string m_path;
    std::ofstream m_out;
    uint64_t m_sequence = 0;
    bool m_dispatchPending = false;
    Clock::time_point m_dispatchTime;
    std::string m_dispatchTool;
    std::string m_dispatchSignature;
    std::string m_dispatchToolCallId;
};
