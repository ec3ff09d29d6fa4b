/*
 * Lists the regular files below a folder with their sizes and write times, compares two such
 * lists, and turns the difference into a text note and cards on the run's record.
 * ReportWorkspaceChanges drives the rest: it scans again, diffs against the caller's earlier
 * snapshot, adds cards, then formats the note. The earlier snapshot must be taken before the
 * command runs and with the same spelling of the folder, because files are matched by path text
 * alone. One file count, passed by reference through the recursion, holds a scan to its limit.
 */
#include "tools/exec/workspace_snapshot.h"

#include <utility>

#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "platform/dir_relative.h"
#include "tools/core/store_guard.h"
#include "tools/exec/artifact_lines.h"

namespace {

// Lists `dirFd` (which the reader takes over) below the path `folder`.
void ScanFolder(platform::UniqueFd dirFd, const std::string& folder, WorkspaceSnapshot& snapshot,
                size_t& fileCount) {
    // Tested before the folder is read, so once the limit is reached no further subfolder is
    // listed.
    if (fileCount >= kWorkspaceScanFileLimit) {
        snapshot.capped = true;
        return;
    }
    platform::DirReader reader(std::move(dirFd));
    if (!reader) return;
    platform::DirEntry entry;
    while (reader.Next(&entry)) {
        if (fileCount >= kWorkspaceScanFileLimit) {
            snapshot.capped = true;
            return;
        }
        const std::string path = folder + "/" + entry.name;
        unsigned char type = entry.type;
        // A filled identity also marks that the entry was already looked up, so the test further
        // down makes a second lookup only when the listing itself gave the type.
        platform::EntryIdentity identity;
        int err = 0;
        // Some file systems give no type in the listing, so it is looked up here. What is neither
        // folder nor regular file becomes DT_LNK, which merely sends it to the skip below.
        if (type == DT_UNKNOWN) {
            if (!platform::StatEntryAt(reader.Fd(), entry.name, &identity, &err) || !identity.exists)
                continue;
            type = identity.isDirectory ? DT_DIR : identity.isRegular ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            if (IsSkippedWorkspaceFolder(entry.name)) continue;
            // Opened without following a link, so a folder swapped for one
            // since the listing is not entered either.
            platform::UniqueFd child = platform::OpenChildDirectory(reader.Fd(), entry.name, &err);
            // This level's reader stays open during the recursion, so a scan holds open
            // descriptors for each level of depth. If the child reaches the limit, this loop stops
            // at its own next entry.
            if (child) ScanFolder(std::move(child), path, snapshot, fileCount);
            continue;
        }
        if (type != DT_REG) continue;
        // The file may have vanished since it was listed; it is then left out without ending the
        // scan.
        if (!identity.exists &&
            (!platform::StatEntryAt(reader.Fd(), entry.name, &identity, &err) || !identity.exists))
            continue;
        // The listed type can be out of date by now, so the looked-up identity decides.
        if (!identity.isRegular) continue;
        // Only files that get a stamp count; folders use up none of the limit.
        ++fileCount;
        WorkspaceFileStamp stamp;
        stamp.sizeBytes = identity.size;
        // Seconds and nanoseconds become one number: 5 s and 7 ns give 5000000007.
        stamp.lastWriteTime = identity.mtimeSec * 1000000000LL + identity.mtimeNsec;
        snapshot.files.emplace(path, stamp);
    }
}

}  // namespace

bool IsSkippedWorkspaceFolder(const std::string& name) {
    // These names must stay in lower case, since only the tested name is lowered. The whole name
    // has to match: "Node_Modules" is skipped, "venv2" is scanned.
    static const char* const kSkipped[] = {".git",        ".hg",           ".svn",        ".vs",
                                           ".idea",       ".cache",        ".mypy_cache", ".pytest_cache",
                                           "__pycache__", "node_modules",  ".venv",       "venv",
                                           "env",         "site-packages", "system"};
    const std::string lowered = ToLowerCopy(name);
    for (const char* skipped : kSkipped)
        if (lowered == skipped) return true;
    return false;
}

void SnapshotWorkspace(const std::string& folder, WorkspaceSnapshot& snapshot, size_t& fileCount) {
    if (fileCount >= kWorkspaceScanFileLimit) {
        snapshot.capped = true;
        return;
    }
    int err = 0;
    platform::UniqueFd dirFd = platform::OpenDirectoryPath(folder, &err);
    if (!dirFd) return;
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The root becomes an empty base so that its entries read "/etc" and not "//etc"; "/work/"
    // gives paths such as "/work/a.txt".
    ScanFolder(std::move(dirFd), base == "/" ? std::string() : base, snapshot, fileCount);
}

WorkspaceChanges DiffWorkspaceSnapshots(const WorkspaceSnapshot& before, const WorkspaceSnapshot& after) {
    WorkspaceChanges changes;
    changes.capped = before.capped || after.capped;
    // The map is walked in key order, so both result lists come out sorted by path, and the report
    // lines and cards follow that order.
    for (const auto& [path, stamp] : after.files) {
        const auto found = before.files.find(path);
        if (found == before.files.end())
            changes.created.push_back(path);
        else if (found->second.sizeBytes != stamp.sizeBytes ||
                 found->second.lastWriteTime != stamp.lastWriteTime)
            changes.modified.push_back(path);
    }
    return changes;
}

std::string ShortenReportPath(const std::string& path, const std::string& baseFolder) {
    std::string base = baseFolder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    // The length test also keeps the index path[base.size()] in the next test inside the string.
    if (base.empty() || base == "/" || path.size() <= base.size() + 1) return path;
    // The "/" must follow directly: with base "/work", "/work/sub/a.txt" becomes "sub/a.txt",
    // while "/workshop/a.txt" stays whole.
    if (path.compare(0, base.size(), base) != 0 || path[base.size()] != '/') return path;
    return path.substr(base.size() + 1);
}

std::string FormatWorkspaceChanges(const WorkspaceChanges& changes, const WorkspaceSnapshot& after,
                                   const std::string& baseFolder) {
    const std::string capLine = "(workspace scan capped at " + std::to_string(kWorkspaceScanFileLimit) +
                                " entries; changes beyond the cap may be missing)\n";
    // A capped scan without changes still yields the cap line, but without the heading.
    if (changes.created.empty() && changes.modified.empty()) return changes.capped ? capLine : std::string();
    std::string text = "[workspace changes]\n";
    for (size_t i = 0; i < changes.created.size() && i < kReportCreatedLines; ++i) {
        const auto found = after.files.find(changes.created[i]);
        const uint64_t size = found == after.files.end() ? 0 : found->second.sizeBytes;
        text += "created: " + ShortenReportPath(changes.created[i], baseFolder) + " (" +
                FormatSizeOneDecimal(size) + ")\n";
    }
    // With 15 created files, 12 are listed and this line says "...and 3 more created file(s)".
    if (changes.created.size() > kReportCreatedLines)
        text += "...and " + std::to_string(changes.created.size() - kReportCreatedLines) +
                " more created file(s)\n";
    for (size_t i = 0; i < changes.modified.size() && i < kReportModifiedLines; ++i)
        text += "modified: " + ShortenReportPath(changes.modified[i], baseFolder) + "\n";
    if (changes.modified.size() > kReportModifiedLines)
        text += "...and " + std::to_string(changes.modified.size() - kReportModifiedLines) +
                " more modified file(s)\n";
    if (changes.capped) text += capLine;
    return text;
}

std::string ReportWorkspaceChanges(RunRecordView& record, const WorkspaceSnapshot& before,
                                   const std::string& workingFolder, const StoreGuard& stores) {
    WorkspaceSnapshot after;
    size_t fileCount = 0;
    // Without a working folder the after snapshot stays empty, so nothing can count as created or
    // modified.
    if (!workingFolder.empty()) SnapshotWorkspace(workingFolder, after, fileCount);
    const WorkspaceChanges changes = DiffWorkspaceSnapshots(before, after);
    size_t cards = 0;
    for (const std::string& path : changes.created) {
        // Counts cards added, not files looked at, so files passed over below do not use up the
        // allowance.
        if (cards >= kCreatedFileCards) break;
        // at() finds each path, because the created list is drawn from this same snapshot.
        const uint64_t size = after.files.at(path).sizeBytes;
        if (size < 1 || size > kCreatedFileCardMaxBytes || HasPresentedPath(record, path) ||
            stores.Protects(path))
            continue;
        PresentedFile card;
        card.displayName = PathLeafName(path);
        card.language = OutputLanguageTag(path);
        card.diskPath = path;
        card.sizeBytes = size;
        record.AddPresentedFile(std::move(card));
        ++cards;
    }
    return FormatWorkspaceChanges(changes, after, workingFolder);
}
