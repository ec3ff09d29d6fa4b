// The ls body: one folder read with readdir, the first 500 entries kept in
// the order the system returns them, then sorted and written within the
// context's byte budget.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "platform/unique_fd.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_format.h"
#include "tools/files/file_inspection_bodies.h"
#include "tools/files/store_guard.h"

namespace {

// Folders and files together count towards this cap.
constexpr size_t kMaxListedEntries = 500;
constexpr uint64_t kListCeilingBytes = 524288;
constexpr size_t kMinNameColumn = 20;

// One row of the listing. The name is already repaired for display, so it may differ from the name
// on disk and must not be used to open the entry.
struct ListingEntry {
    std::string name;
    bool is_directory = false;
    uint64_t sizeBytes = 0;
    std::string modified;
};

// Folds only A to Z; bytes of multi-byte UTF-8 characters pass unchanged, and the result does not
// depend on the locale.
char FoldAscii(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
}

// Orders names without ASCII case, a prefix first: "Make" comes before "makefile" because the
// first four letters match and 4 is less than 8. Names that differ only in case compare as equal,
// so their relative order is not fixed.
bool NameBefore(const ListingEntry& a, const ListingEntry& b) {
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        // Compared as unsigned values so that bytes from 0x80 up sort after ASCII also where char
        // is signed.
        const auto x = static_cast<unsigned char>(FoldAscii(static_cast<unsigned char>(a.name[i])));
        const auto y = static_cast<unsigned char>(FoldAscii(static_cast<unsigned char>(b.name[i])));
        if (x != y) return x < y;
    }
    return a.name.size() < b.name.size();
}

// Local time in the form "2024-03-05 09:07". Zero stands for an unknown time and gives a dash, as
// does a time that cannot be converted.
std::string ModifiedText(time_t when) {
    if (when == 0) return GLYPH_EM_DASH;
    struct tm local {};
    if (!::localtime_r(&when, &local)) return GLYPH_EM_DASH;
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", static_cast<unsigned>(local.tm_year + 1900),
                  static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                  static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min));
    return text;
}

// An entry's kind, size and time. A link to a folder counts as a folder;
// stat never opens what it names, so a FIFO or a device cannot hold it.
ListingEntry DescribeEntry(int folderFd, const char* name, unsigned char type) {
    ListingEntry entry;
    entry.name = RepairUtf8(name);
    struct stat st {};
    // Looked up relative to the open folder with the raw name, so a folder renamed meanwhile does
    // not matter and a repaired name cannot miss its entry.
    bool known = ::fstatat(folderFd, name, &st, 0) == 0;
    // A dangling link has no target to describe, so the link itself is used: it is listed as a
    // file with the link's own size and time.
    if (!known) known = ::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
    // The type from the folder read is only the last resort, when both lookups failed; size is
    // then 0 and the time a dash.
    entry.is_directory = known ? S_ISDIR(st.st_mode) : type == DT_DIR;
    entry.sizeBytes = known && !entry.is_directory ? static_cast<uint64_t>(st.st_size) : 0;
    entry.modified = ModifiedText(known ? st.st_mtime : 0);
    return entry;
}

// Builds the text row by row. `width` and `budget` must be set before the first row, since rows
// already written are not realigned.
struct ListingWriter {
    size_t width = kMinNameColumn;
    std::string output;
    uint64_t budget = 0;
    bool budgetReached = false;
    size_t written = 0;

    // Appends one line when it fits the budget whole.
    bool FormatListingEntry(const ListingEntry& entry, bool isDirectory) {
        std::string line = entry.name;
        if (isDirectory) line += '/';
        if (line.size() < width) line.append(width - line.size(), ' ');
        line += "  ";
        std::string size = isDirectory ? std::string() : FormatListingSize(entry.sizeBytes);
        // Right-aligns the size in ten columns: "512 B" gets five spaces in front. A folder has no
        // size and gets ten spaces, which keeps the time column in line.
        if (size.size() < 10) line.append(10 - size.size(), ' ');
        line += size;
        line += "  ";
        line += entry.modified;
        line += '\n';
        // A row that does not fit is left out whole, and the flag tells the caller to stop. The
        // hint and truncation notes are added directly to `output`, outside this check.
        if (output.size() + line.size() > budget) {
            budgetReached = true;
            return false;
        }
        output += line;
        ++written;
        return true;
    }
};

ToolResult Failure(ToolResult& result, int64_t startNs, const std::string& chip, const std::string& message) {
    result.chips.push_back(chip);
    result.error = message;
    result.chips.push_back(FormatElapsedChip(startNs));
    return result;
}

}  // namespace

// Units step at powers of 1024: 1023 stays in bytes, 1536 is 1.5 in KB, and 1048576 is the first
// value shown in MB.
std::string FormatListingSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1048576) return FormatFixed(static_cast<double>(bytes) / 1024.0, "KB", 1);
    if (bytes < 1073741824) return FormatFixed(static_cast<double>(bytes) / 1048576.0, "MB", 2);
    return FormatFixed(static_cast<double>(bytes) / 1073741824.0, "GB", 2);
}

ToolResult RunListDirectoryTool(const std::string& path, const ToolContext& context) {
    const int64_t start = SteadyNowNs();
    ToolResult result;
    const std::string target = path.empty() ? context.workingDir : path;
    bool inLane = false;
    const std::string resolved = ResolveToolPath(target, context.workingDir, context.projectRoot, &inLane);
    if (resolved.empty()) return Failure(result, start, "failed", "Could not resolve path: " + target);
    if (inLane) result.chips.push_back("conversation lane");
    if (!IsExistingDirectory(resolved))
        return Failure(result, start, "failed",
                       IsExistingFile(resolved) ? "Not a directory (is a file): " + resolved
                                                : "Directory not found: " + resolved);
    platform::UniqueFd folderFd(::open(resolved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Saved at once, because later calls may overwrite errno before the message is built.
    const int openError = errno;
    platform::DirReader dir = platform::DirReader::OfDuplicate(folderFd.Get());
    // One test covers both failures: without an open folder there is nothing to duplicate, and the
    // saved open error is reported instead of the reader's own.
    if (!dir) {
        const int error = folderFd ? dir.Error() : openError;
        std::string message = "Could not read directory: " + resolved;
        if (error == EACCES || error == EPERM) message += " (access denied)";
        if (error == ENOENT) message += " (no entries)";
        return Failure(result, start, "failed", message);
    }
    // The key folder is refused by what was opened, whatever path led there.
    if (StoreGuard(context).ProtectsDescriptor(folderFd.Get()))
        return Failure(result, start, "blocked", StoreGuardRefusal("ls"));
    std::vector<ListingEntry> folders;
    std::vector<ListingEntry> files;
    uint64_t total = 0;
    bool capped = false;
    platform::DirEntry item;
    while (dir.Next(&item)) {
        // Counting goes on past the cap so that the chip and the truncation note give the real
        // total: with 800 entries, 500 are kept and 800 is reported. Entries past the cap are not
        // looked up with stat.
        ++total;
        if (folders.size() + files.size() >= kMaxListedEntries) {
            capped = true;
            continue;
        }
        ListingEntry entry = DescribeEntry(folderFd.Get(), item.name.c_str(), item.type);
        (entry.is_directory ? folders : files).push_back(std::move(entry));
    }
    // Sorting comes after the cap, so a capped listing shows the first 500 entries read, not the
    // first 500 by name.
    std::sort(folders.begin(), folders.end(), NameBefore);
    std::sort(files.begin(), files.end(), NameBefore);

    ListingWriter writer;
    // Folders need one more column for the slash that the writer appends.
    for (const ListingEntry& entry : folders) writer.width = std::max(writer.width, entry.name.size() + 1);
    for (const ListingEntry& entry : files) writer.width = std::max(writer.width, entry.name.size());
    writer.budget = ContextByteBudget(context.contextTokens, kListCeilingBytes);
    for (const ListingEntry& entry : folders)
        if (!writer.FormatListingEntry(entry, true)) break;
    // Folders are written first; once one of them did not fit, files are not tried, even if a
    // shorter row would still fit.
    if (!writer.budgetReached)
        for (const ListingEntry& entry : files)
            if (!writer.FormatListingEntry(entry, false)) break;

    // Zero rows alone do not mean an empty folder: a budget too small for the first row also
    // leaves `written` at 0, and that case must get the truncation note instead.
    if (writer.written == 0 && !capped && !writer.budgetReached) {
        writer.output +=
            "HINT: this directory is empty.  If the user is asking about source code, project files, or "
            "named "
            "saved locations they likely have a saved path for, call notes_read FIRST -- before climbing to "
            "a "
            "parent directory or guessing sibling paths.  The cwd path below is the conversation workspace, "
            "not a clue to where the user's files actually live.\n";
        writer.output += "(empty directory: " + resolved + ")\n";
    } else if (capped || writer.budgetReached) {
        writer.output += "\n[... truncated: showing " + std::to_string(writer.written) + " of " +
                         std::to_string(total) + " entries";
        // The context size is named only when the budget cut the list; the entry cap alone leaves
        // this part out.
        if (writer.budgetReached)
            writer.output +=
                " to fit model context (ctx=" + std::to_string(context.contextTokens) + " tokens)";
        writer.output += " ...]\n";
    }
    result.chips.push_back(std::to_string(total) + (total == 1 ? " entry" : " entries"));
    if (capped || writer.budgetReached) result.chips.push_back("truncated");
    result.chips.push_back(FormatElapsedChip(start));
    result.output = std::move(writer.output);
    return result;
}
