#pragma once

// grep: the argument grammar, the one-at-a-time search worker of a window
// and its result event. Start runs on the GUI thread; the worker posts
// exactly one EVT_GREP_RESULT (id 0, client object a GrepResultClientData the
// receiver detaches and owns) unless the window has closed. Files of the
// application's own stores are never searched.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <wx/clntdata.h>
#include <wx/event.h>

#include "tools/core/tool_context.h"

wxDECLARE_EVENT(EVT_GREP_RESULT, wxCommandEvent);

struct GrepArguments {
    std::string pattern;
    std::string path;  // empty when none was given
    uint64_t context_lines = 0;
    std::string error;  // non-empty when the text breaks the grammar
};

GrepArguments ParseGrepArguments(const std::string& text, uint64_t maxContext);

struct GrepResult {
    std::string command_echo;
    std::vector<std::string> chips;
    std::string body;
    std::string error;  // set only when nothing could be searched
    std::string detail;
    double elapsed_seconds = 0;
    bool cancelled = false;
    bool timed_out = false;
};

class GrepResultClientData : public wxClientData {
public:
    explicit GrepResultClientData(GrepResult result) : m_result(std::move(result)) {}
    GrepResult& Result() { return m_result; }

private:
    GrepResult m_result;
};

// The search itself: a literal pattern in one file or every file below a
// folder, with `contextLines` lines around each match. Stops at the cancel
// flag or the time-out.
GrepResult RunGrepSearch(const std::string& pattern, const std::string& target, uint64_t contextLines,
                         const ToolContext& context, const std::atomic<bool>& cancel);

class GrepExecutor {
public:
    GrepExecutor(wxEvtHandler* owner, std::weak_ptr<bool> alive);
    ~GrepExecutor();  // cancels a running search and joins it
    GrepExecutor(const GrepExecutor&) = delete;
    GrepExecutor& operator=(const GrepExecutor&) = delete;

    // False, starting nothing, while a search runs, for an empty pattern or
    // more than 50 context lines, or when the thread cannot start.
    bool Start(const std::string& pattern, const std::string& target, const std::string& commandEcho,
               const ToolContext& context, uint64_t contextLines);
    void Cancel() { m_cancel->store(true); }
    bool Busy() const { return m_busy->load(); }

private:
    wxEvtHandler* m_owner;
    std::weak_ptr<bool> m_alive;
    std::shared_ptr<std::atomic<bool>> m_cancel = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> m_busy = std::make_shared<std::atomic<bool>>(false);
    std::thread m_thread;
};
