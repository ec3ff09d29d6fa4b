#pragma once

// The record of one finished PowerShell command: made by the command worker
// (tools/exec), carried to the window by EVT_COMMAND_RESULT and read by the
// tool card and the agent loop.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <wx/clntdata.h>

#include "tools/core/presented_file.h"

struct CmdResult {
    std::string command;     // the command text exactly as started
    std::string stdoutText;  // UTF-8, after the runner's clean-up and notes
    std::string stderrText;  // also where the runner's own failure sentences go
    int exitCode = -1;       // -1 until known, when nothing started or the code is unknown
    double durationS = 0;    // from just before the run to the end of its post-processing
    bool timedOut = false;
    bool truncated = false;  // stdoutTruncated || stderrTruncated
    bool stdoutTruncated = false;
    bool stderrTruncated = false;
    // Bytes each stream carried past the cap and were dropped.
    uint64_t stdoutDropped = 0;
    uint64_t stderrDropped = 0;
    bool cancelled = false;
    // Nothing ran: no PowerShell program, or it could not be started. The
    // card's chip says "not run" in place of an exit code.
    bool notStarted = false;
    // Processes of the command still ran after the shell had ended and the
    // grace period, and were stopped.
    bool backgroundStopped = false;
    // With backgroundStopped: every one of them was an MSVC build helper.
    bool buildHelpersCleaned = false;
    std::vector<PresentedFile> presentedFiles;
};

// Owns the record until the receiving handler takes it out of the event.
class CmdResultClientData : public wxClientData {
public:
    explicit CmdResultClientData(CmdResult result) : m_result(std::move(result)) {}
    CmdResult& Result() { return m_result; }

private:
    CmdResult m_result;
};
