/*
 * Turns the record of one session call into the card's body, error text and chips. The chips keep
 * one order: outcome, exec number, duration, session origin, lost state, interpreter, truncation.
 */
#include "tools/core/py_session_result.h"

#include <cstdio>

void PySessionResult::Summarize(std::string& body, std::string& error,
                                std::vector<std::string>& chips) const {
    body = stdoutText;
    error = stderrText;
    if (!traceback.empty()) {
        if (!error.empty() && error.back() != '\n') error += '\n';
        error += traceback;
    }
    chips.clear();
    // The first match wins: a call both cancelled and timed out shows "cancelled" alone.
    if (cancelled)
        chips.push_back("cancelled");
    else if (timedOut)
        chips.push_back("timed out");
    else if (ok)
        chips.push_back("ok");
    else if (!excType.empty())
        chips.push_back(excType);
    else
        chips.push_back("error");
    if (execNumber != 0) chips.push_back("#" + std::to_string(execNumber));
    char duration[64];
    std::snprintf(duration, sizeof duration, durationSeconds < 10 ? "%.2fs" : "%.1fs", durationSeconds);
    chips.push_back(duration);
    // A restart outranks a plain new session, so one chip at most tells where the session came
    // from.
    if (previousExited || !notice.empty())
        chips.push_back("restarted");
    else if (newSession)
        chips.push_back("new session");
    if (stateLost) chips.push_back("state lost");
    if (!interpreter.empty()) chips.push_back(interpreter);
    if (truncated) chips.push_back("truncated");
}
