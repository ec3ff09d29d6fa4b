#pragma once

// What the output capture, the artifact lines and the workspace change report
// use of a finished run's record. The command and the Python results each
// lend theirs through this view (their standard output, their list of
// presented files and how the run ended), so one set of functions serves
// both. The view refers to the record's own fields; it must not outlive it.

#include <string>
#include <vector>

#include "tools/core/presented_file.h"

struct RunOutcome {
    int exitCode = 0;
    bool timedOut = false;
    bool cancelled = false;
};

class RunRecordView {
public:
    RunRecordView(std::string& stdoutText, std::vector<PresentedFile>& presentedFiles, RunOutcome outcome)
        : m_stdoutText(stdoutText), m_presentedFiles(presentedFiles), m_outcome(outcome) {}

    std::string& StdoutText() { return m_stdoutText; }
    const std::vector<PresentedFile>& PresentedFiles() const { return m_presentedFiles; }
    void AddPresentedFile(PresentedFile file) { m_presentedFiles.push_back(std::move(file)); }
    // Exit code 0, neither timed out nor cancelled: only then does the run's
    // own account of its files count.
    bool EndedCleanly() const {
        return m_outcome.exitCode == 0 && !m_outcome.timedOut && !m_outcome.cancelled;
    }

private:
    std::string& m_stdoutText;
    std::vector<PresentedFile>& m_presentedFiles;
    RunOutcome m_outcome;
};
