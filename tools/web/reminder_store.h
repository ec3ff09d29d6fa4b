#pragma once

// The process-wide reminder store as far as the window's one-second tick
// needs it: REMINDERS.json in the user root, the reminders shown in this
// process, and taking, dismissing and snoozing the one that came due. The
// reminder tools work on the same store. Shared by all
// windows; every member is guarded by the mutex.

#include <cstdint>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tools/core/tool_result.h"
#include "tools/web/tool_file_access.h"

struct ReminderEntry {
    std::string id;
    int64_t dueEpoch = 0;
    std::string dueLocal;
    std::string message;
};

class ReminderStore {
public:
    static ReminderStore& Instance();

    // At most one due reminder not yet shown; marks it shown and sets the
    // popup-open flag. Empty while a popup is open or the store is unusable.
    std::vector<ReminderEntry> TakeNextDue();
    std::vector<ReminderEntry> TakeNextDue(std::time_t now);
    bool Dismiss(const ReminderEntry& entry);
    bool Snooze(const ReminderEntry& entry);
    bool Snooze(const ReminderEntry& entry, std::time_t now);
    void ClearPopupOpen();

    // Caller holds m_mutex. A file that exists but cannot be read, or is
    // damaged, makes the store unusable for the rest of the process: every
    // operation fails with m_lastError and Save never writes over the file.
    bool EnsureLoaded();
    bool Save();
    std::string MakeReminderId();
    // The load failure as a tool's error: m_lastError, then that the file
    // was left unchanged, and its path.
    ToolResult ReportLoadError() const;

    // Starts over: the next use reads the file under the current home, with
    // the system's file access.
    void Reset();
    // The reader and writer of the reminders file.
    void SetFileAccess(ToolFileAccess access);

    std::mutex m_mutex;
    bool m_loaded = false;
    bool m_delivering = false;
    std::string m_lastError;
    std::vector<ReminderEntry> m_entries;
    std::set<std::string> m_presentedIds;
    uint64_t m_idCounter = 0;
    ToolFileAccess m_files = SystemToolFileAccess();
};

std::string GetRemindersPathUtf8();
// "Friday, August 07, 2026 at 09:30 AM" in English.
std::string FormatReminderDueTime(int64_t epochSeconds);
