#pragma once

// The record of one call of the persistent Python session ("py"): made by
// the session worker, carried to the window by EVT_PYTHON_SESSION_RESULT and
// read by the tool card and the agent loop, which turn it into card text
// with Summarize.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <wx/clntdata.h>

struct PySessionResult {
    std::string code;   // the source as submitted
    std::string label;  // "/py " and the code's first line (" ..." when it has more); the card's echo
    std::string stdoutText;
    std::string stderrText;  // with the session manager's bracketed notes
    std::string excType;     // the exception class when the code raised
    std::string excMessage;
    std::string traceback;
    std::string interpreter;  // "py -3", "python" or "python3"
    std::string pythonVersion;
    bool ok = false;
    bool timedOut = false;
    bool cancelled = false;
    bool truncated = false;
    bool stateLost = false;  // the session was killed during this call
    bool newSession = false;
    bool previousExited = false;  // the previous session was found dead
    int32_t previousExitCode = -1;
    std::string notice;       // why a fresh session started, when one did
    uint32_t execNumber = 0;  // 0: the call ended before an exec was prepared
    double durationSeconds = 0;

    // Body (standard output), error (standard error, then the traceback on
    // its own line) and the status chips of the card.
    void Summarize(std::string& body, std::string& error, std::vector<std::string>& chips) const;
};

class PySessionResultClientData : public wxClientData {
public:
    explicit PySessionResultClientData(PySessionResult result) : m_result(std::move(result)) {}
    ~PySessionResultClientData() override = default;
    PySessionResult& Result() { return m_result; }

private:
    PySessionResult m_result;
};
