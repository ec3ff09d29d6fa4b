#pragma once

// The listing of the conversation folder without parsing the files: only
// the head of each file is read, up to the line that opens the message
// array, and what it held is cached per file until its modification time
// or size changes. No window: the sidebar is a view on top.

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/datetime.h>
#include <wx/string.h>

// One listed conversation.
struct ConversationEntry {
    std::string path;
    std::string title;  // never empty
    // "updated_at" when it parses, else the file's modification time, else
    // the epoch.
    wxDateTime updated;
    bool hasUpdatedAt = false;
    std::string projectId;
    std::string projectName;
    bool pinned = false;
    bool archived = false;
};

// What one read of a file found, kept while its time and size stay.
struct CachedConversationHeader {
    std::string title;
    std::string projectId;
    std::string projectName;
    bool pinned = false;
    bool archived = false;
    // Any time, the epoch and before it included: the flag says whether
    // there is one.
    bool hasUpdatedAt = false;
    int64_t updatedAtMs = 0;
    uint64_t fileTimeMs = 0;  // 0: unknown, never a hit
    uint64_t fileSize = 0;
};

// Keyed by the exact path bytes.
using ConversationHeaderCache = std::unordered_map<std::string, CachedConversationHeader>;

// What one scan cost.
struct ConversationScanStats {
    uint64_t filesOpened = 0;
    uint64_t bytesRead = 0;
};

// Fills `out` (cleared first) with every regular "*.json" file directly in
// `folder`, newest first. Unchanged files are taken from `cache` unopened;
// records of files that went are dropped.
void ScanConversations(const std::string& folder, ConversationHeaderCache& cache,
                       std::vector<ConversationEntry>& out, ConversationScanStats* stats = nullptr);
// The next scan reads these files again, whatever their time and size.
void ForgetCachedEntries(ConversationHeaderCache& cache, const std::vector<std::string>& paths);

// Called with the path of every file the scan opens, so tests can count
// them; an empty function removes it.
void SetConversationScanOpenHook(std::function<void(const std::string&)> hook);

// The value of `"key": "..."` when the key is the first thing on the line
// (after spaces and tabs).
bool FindJsonStringField(const std::string& line, const char* key, std::string& out);
// The bare true or false of `"key": ...`; anything else leaves `out`.
bool FindJsonBoolField(const std::string& line, const char* key, bool& out);
// A preview's unescaping: \b \f \n \r \t become a space, any other escaped
// character stands for itself (a \u escape keeps its digits as text).
std::string UnescapeJsonString(const std::string& text);
// "YYYY-MM-DD[T ]hh:mm:ss[.fff][Z|+hh[:mm]]"; without a zone, local time.
bool ParseIsoDateTime(const std::string& text, wxDateTime& out);
// Runs of white space to one space, none at either end.
std::string CollapsePreviewWhitespace(const std::string& text);
// Empty when the conversion yields nothing.
std::string WxToUtf8ForSidebar(const wxString& text);
