#pragma once

// The working folder before and after a command: which files appeared or
// changed, told to the model as a short "[workspace changes]" note, and the
// created files shown as cards. The scan keeps only sizes and write times
// (read without following links), enters no link and none of the tool and
// version-control folders, and stops at 2000 files.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/exec/run_record_view.h"

class StoreGuard;

inline constexpr size_t kWorkspaceScanFileLimit = 2000;
inline constexpr size_t kReportCreatedLines = 12;
inline constexpr size_t kReportModifiedLines = 8;
inline constexpr size_t kCreatedFileCards = 12;
inline constexpr uint64_t kCreatedFileCardMaxBytes = 26214400;  // 25 MiB

struct WorkspaceFileStamp {
    uint64_t sizeBytes = 0;
    int64_t lastWriteTime = 0;  // nanoseconds since the epoch
};

struct WorkspaceSnapshot {
    // Full path (folder + "/" + name at every level), in byte order.
    std::map<std::string, WorkspaceFileStamp> files;
    bool capped = false;  // the scan stopped at its limit with entries left
};

struct WorkspaceChanges {
    std::vector<std::string> created;
    std::vector<std::string> modified;
    bool capped = false;  // either snapshot was capped
};

// ".git", "node_modules", "System", ... (15 names), in any letter case.
bool IsSkippedWorkspaceFolder(const std::string& name);

// Adds the regular files below `folder` to `snapshot`; `fileCount` runs on
// across every level of one scan. Links, sockets, FIFOs and devices are
// neither counted nor entered; a folder that cannot be read adds nothing.
void SnapshotWorkspace(const std::string& folder, WorkspaceSnapshot& snapshot, size_t& fileCount);

// Created: in `after` only; modified: in both with another size or write
// time. Deleted files are not told.
WorkspaceChanges DiffWorkspaceSnapshots(const WorkspaceSnapshot& before, const WorkspaceSnapshot& after);

// The path after `baseFolder` and its "/", byte for byte; otherwise whole.
std::string ShortenReportPath(const std::string& path, const std::string& baseFolder);

// The note for the model, empty when there is nothing to say.
std::string FormatWorkspaceChanges(const WorkspaceChanges& changes, const WorkspaceSnapshot& after,
                                   const std::string& baseFolder);

// Takes the after snapshot, adds cards for up to 12 created files of 1 byte
// to 25 MiB that are not listed yet and not a protected store, and returns
// the note.
std::string ReportWorkspaceChanges(RunRecordView& record, const WorkspaceSnapshot& before,
                                   const std::string& workingFolder, const StoreGuard& stores);
