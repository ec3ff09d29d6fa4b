#pragma once

// The record of one finished Python job (a helper tool, a user script or a
// package install): made by the Python worker (tools/exec), carried to the
// window by EVT_PYTHON_RESULT and read by the tool card and the agent loop.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <wx/clntdata.h>

#include "tools/core/presented_file.h"

struct PythonRunResult {
    std::string runner;       // the tool the worker dispatched on
    std::string toolName;     // reported under; empty: use runner
    std::string commandEcho;  // the card's one-line echo; starts as the tool name
    std::string stdoutText;   // UTF-8, then the runner's notes
    std::string stderrText;   // UTF-8; also the sentence of a job that never ran
    std::string interpreter;  // label of the row whose process started; empty when none did
    int exitCode = -1;        // -1: nothing ran, the code is unknown, or the process outlived the kill
    double durationSeconds = 0;
    bool timedOut = false;
    bool truncated = false;  // output past the per-stream cap was dropped
    bool stdoutTruncated = false;
    bool stderrTruncated = false;
    uint64_t stdoutDropped = 0;  // bytes dropped past the cap
    uint64_t stderrDropped = 0;
    bool cancelled = false;
    std::vector<PresentedFile> presentedFiles;
};

// Owns the record until the receiving handler takes it out of the event.
class PythonRunResultClientData : public wxClientData {
public:
    explicit PythonRunResultClientData(PythonRunResult result) : m_result(std::move(result)) {}
    ~PythonRunResultClientData() override = default;
    PythonRunResult& Result() { return m_result; }

private:
    PythonRunResult m_result;
};
