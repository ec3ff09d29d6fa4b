#pragma once

// The record of one web fetch, finished, failed or cancelled: made by the
// fetch worker, carried to the window by EVT_WEB_FETCH_RESULT and read by
// the tool card and the agent loop.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <wx/clntdata.h>

struct WebFetchResult {
    std::string commandEcho;
    std::vector<std::string> chips;
    std::string body;
    std::string error;
    std::string detail;
    std::string rawPath;  // the saved raw download; empty when none was saved
    std::string rawName;
    std::string textPath;  // the saved readable Markdown; empty when none
    std::string textName;
    uint64_t rawBytes = 0;
    uint64_t textBytes = 0;
    int32_t textLines = 0;
    // What the raw file holds, for its card: "html", "text", "json", "pdf",
    // ... ("" is read as "html"), and its lines (0 for binary content).
    std::string rawLanguage;
    int32_t rawLines = 0;
    bool cancelled = false;
};

class WebFetchResultClientData : public wxClientData {
public:
    explicit WebFetchResultClientData(WebFetchResult result) : m_result(std::move(result)) {}
    ~WebFetchResultClientData() override = default;
    WebFetchResult& Result() { return m_result; }

private:
    WebFetchResult m_result;
};
