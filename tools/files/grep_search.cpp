/*
 * Searches one file or a folder tree for a literal text and turns the finds into the text and
 * chips of a result. RunGrepSearch fills one GrepSearchState; a folder goes to ParallelWalk, or to
 * the plain GrepWalkDirectory when no thread starts, and both put their files through
 * SearchFileOfKind. That function picks the scan with or without context lines, and its false
 * return means "end the whole search", while a skipped file only raises a counter and returns
 * true. ParallelWalk's threads search into private states, and only the calling thread changes the
 * shared one, so matches, counters and caps follow walk order. Rendering starts after those
 * threads are joined.
 */
#include "tools/files/grep_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "platform/unique_fd.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_format.h"
#include "tools/core/store_guard.h"
#include "tools/files/grep_literal.h"

namespace {

// Lines between two looks at the cancel flag and the clock inside one file.
constexpr uint64_t kStopCheckLines = 256;
// A clipped line is at most 197 bytes of text plus the three dots, so it never exceeds the
// 200-byte limit below.
constexpr size_t kClipKeepBytes = 197;
constexpr size_t kClipLimitBytes = 200;

// What is known of an entry before it is opened. Unknown makes SearchFileOfKind ask the system
// first, Special is counted without an open, and Regular is still checked on the descriptor.
enum class EntryKind { Regular, Special, Unknown };

struct FileEntry {
    std::string name;
    EntryKind kind;
};

std::string Decimal(uint64_t value) {
    return std::to_string(value);
}

// The stop check of a line numbered by a multiple of 256 in a search
// without context: the caps count as well.
bool LineCheckPasses(GrepSearchState& state) {
    if (!ShouldContinueGrep(state)) return false;
    if (state.matches.size() >= kGrepMaxMatches) {
        state.matchCapHit = true;
        return false;
    }
    if (state.filesVisited >= kGrepMaxFiles) {
        state.fileCapHit = true;
        return false;
    }
    return true;
}

// A check for every line number in (from, to] that is a multiple of 256.
bool CrossesCheck(uint64_t from, uint64_t to) {
    return to / kStopCheckLines > from / kStopCheckLines;
}

const char* FindPattern(const char* from, const char* end, const GrepLiteral& literal) {
    // Callers may pass a position at or past the end, for instance after stepping one byte beyond
    // a rejected hit; that simply means no further match.
    if (from >= end) return nullptr;
    return literal.Find(from, end);
}

const char* LineEnd(const char* from, const char* end) {
    // A last line without a line feed ends at the end of the buffer, so callers must compare the
    // result with `end` before stepping over it.
    const char* feed = static_cast<const char*>(std::memchr(from, '\n', static_cast<size_t>(end - from)));
    return feed ? feed : end;
}

// The end of a line's text: one CR before its end is not part of it.
const char* ContentEnd(const char* start, const char* end) {
    // The test against `start` keeps an empty line from looking at the byte before it, which
    // belongs to the previous line or lies before the buffer.
    return end > start && end[-1] == '\r' ? end - 1 : end;
}

// Without context: jump from match to match with memmem and count the line
// feeds in between, running the per-256-lines check wherever one was passed.
bool SearchWithoutContext(const std::string& display, GrepSearchState& state) {
    const char* data = state.buffer.data();
    const char* end = data + state.buffer.size();
    const std::string& pattern = state.pattern;
    // `line` is the 1-based number of the line that begins at `lineStart`; the two must move
    // together, because the next count of line feeds starts from `lineStart`.
    uint64_t line = 1;
    const char* lineStart = data;
    const char* from = data;
    while (const char* hit = FindPattern(from, end, state.literal)) {
        // In "a\nfoo\r\n" with the pattern "foo" the hit is at offset 2: one feed lies before it,
        // so the line becomes 2 and its start moves to offset 2, just after the last feed before
        // the hit.
        const uint64_t feeds = CountLineFeeds(lineStart, hit);
        if (feeds > 0) {
            if (CrossesCheck(line, line + feeds) && !LineCheckPasses(state)) return false;
            line += feeds;
            lineStart =
                static_cast<const char*>(::memrchr(lineStart, '\n', static_cast<size_t>(hit - lineStart))) +
                1;
        }
        const char* lineEnd = LineEnd(hit, end);
        const char* contentEnd = ContentEnd(lineStart, lineEnd);
        // A pattern with a line feed never gets here, so this happens only when the pattern ends
        // in the CR that was cut from the line's end. The search resumes one byte on, as another
        // hit may still fit.
        if (hit + pattern.size() > contentEnd) {
            from = hit + 1;  // the hit ran into the line's end
            continue;
        }
        state.matches.push_back(
            {display, line, ClipGrepLine(lineStart, static_cast<size_t>(contentEnd - lineStart))});
        if (state.matches.size() >= kGrepMaxMatches) {
            state.matchCapHit = true;
            return false;
        }
        // The scan resumes after the whole line, so a line with several hits is recorded once.
        if (lineEnd == end) return true;
        lineStart = lineEnd + 1;
        from = lineStart;
        if (lineStart == end) return true;
        ++line;
        // Stepping onto the next line is not covered by the range check above, which excludes its
        // starting line, so a multiple of 256 reached here is checked here.
        if (line % kStopCheckLines == 0 && !LineCheckPasses(state)) return false;
    }
    // No further match: the checks of the remaining lines. Only the file cap
    // needs their exact count; the cancel flag and the clock are read once.
    if (state.filesVisited >= kGrepMaxFiles && lineStart < end) {
        const uint64_t feeds = CountLineFeeds(lineStart, end);
        const uint64_t last = line + feeds - (end[-1] == '\n' ? 1 : 0);
        if (CrossesCheck(line, last)) {
            // The file count is already at its cap here, so the call cannot pass; it is made to
            // record which reason ended the search: cancel, timeout, a full match list or the file
            // cap.
            LineCheckPasses(state);
            return false;
        }
    }
    return ShouldContinueGrep(state);
}

// A recent line kept in case a later match needs it as leading context. The text points into the
// state's buffer, so it is good only while that file's contents stay loaded.
struct RingLine {
    uint64_t number;
    const char* text;
    size_t length;
};

void Emit(GrepSearchState& state, const std::string& display, uint64_t number, const char* text,
          size_t length, bool isMatch, bool startsGroup, uint64_t& lastEmitted, bool& emittedAny) {
    // Lines must be emitted in rising order within a file: `lastEmitted` is what keeps overlapping
    // contexts from printing a line twice.
    state.contextOutput.push_back({display, number, ClipGrepLine(text, length), isMatch, startsGroup});
    lastEmitted = number;
    emittedAny = true;
}

// With context: line by line (memchr for the ends), each line tested
// against the next memmem hit rather than searched itself.
bool SearchWithContext(const std::string& display, GrepSearchState& state) {
    const char* data = state.buffer.data();
    const char* end = data + state.buffer.size();
    const std::string& pattern = state.pattern;
    const uint64_t c = state.contextLines;
    uint64_t lastEmitted = 0;
    bool emittedAny = false;
    std::deque<RingLine> ring;
    uint64_t afterLeft = 0;
    bool stopMatching = false;
    // The next hit at or after the current line, kept across lines so that stretches without a
    // match cost one scan instead of one per line.
    const char* nextHit = FindPattern(data, end, state.literal);
    uint64_t n = 0;
    for (const char* lineStart = data; lineStart < end;) {
        ++n;
        const char* lineEnd = LineEnd(lineStart, end);
        const char* contentEnd = ContentEnd(lineStart, lineEnd);
        const size_t length = static_cast<size_t>(contentEnd - lineStart);
        if (n % kStopCheckLines == 0 && !ShouldContinueGrep(state)) return false;
        bool matches = false;
        while (nextHit && nextHit < lineEnd) {
            if (nextHit + pattern.size() <= contentEnd) {
                matches = true;
                break;
            }
            nextHit = FindPattern(nextHit + 1, end, state.literal);
        }
        if (!stopMatching && matches) {
            const uint64_t first = n > c ? n - c : 1;
            bool group = emittedAny ? first > lastEmitted + 1 : !state.contextOutput.empty();
            for (const RingLine& previous : ring) {
                if (previous.number < first || previous.number <= lastEmitted) continue;
                Emit(state, display, previous.number, previous.text, previous.length, false, group,
                     lastEmitted, emittedAny);
                // Only the first line emitted for a match may carry the group mark, or a separator
                // would split the match from its own context.
                group = false;
            }
            Emit(state, display, n, lineStart, length, true, group, lastEmitted, emittedAny);
            state.matches.push_back({display, n, ClipGrepLine(lineStart, length)});
            afterLeft = c;
            if (state.matches.size() >= kGrepMaxMatches) {
                state.matchCapHit = true;
                // At the match cap the loop runs on just long enough to emit the trailing context
                // of the last match. Matching lines inside that stretch are printed as plain
                // context and not counted.
                stopMatching = true;
            }
        } else if (afterLeft > 0) {
            if (n > lastEmitted)
                Emit(state, display, n, lineStart, length, false, false, lastEmitted, emittedAny);
            --afterLeft;
        }
        // The line is added after it was tested, so when a match is handled the ring holds only
        // the lines before it, at most `c` of them.
        ring.push_back({n, lineStart, length});
        while (ring.size() > c) ring.pop_front();
        if (stopMatching && afterLeft == 0) return false;
        const char* next = lineEnd == end ? end : lineEnd + 1;
        // Further hits inside the finished line are dropped, since one is enough to mark it; a hit
        // beyond it is kept without searching again.
        if (nextHit && nextHit < next) nextHit = FindPattern(next, end, state.literal);
        lineStart = next;
    }
    // False also when the file ended before the last match had all its trailing context, because
    // the cap was reached all the same.
    return !stopMatching;
}

bool ReadWhole(int fd, uint64_t size, std::string& buffer) {
    // The size comes from the caller's fstat, so bytes appended later are not read. If the file
    // shrank, read returns 0 early and the final resize drops the unfilled zero bytes, which would
    // otherwise be taken for file content.
    buffer.resize(static_cast<size_t>(size));
    size_t have = 0;
    while (have < buffer.size()) {
        const ssize_t got = ::read(fd, buffer.data() + have, buffer.size() - have);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    buffer.resize(have);
    return true;
}

// Asked before each file and folder, not after it. A tree that holds exactly the capped number of
// files can therefore finish without being reported as cut; the mark is set only when something
// more comes up.
bool CapsAllowAnother(GrepSearchState& state) {
    if (!ShouldContinueGrep(state)) return false;
    if (state.matches.size() >= kGrepMaxMatches) {
        state.matchCapHit = true;
        return false;
    }
    if (state.filesVisited >= kGrepMaxFiles) {
        state.fileCapHit = true;
        return false;
    }
    return true;
}

// Handles one file from the first check to the scan. Special, protected and unreadable files do
// not use up the file cap; empty, oversized and binary ones do, as `filesVisited` rises for them
// too.
bool SearchFileOfKind(const std::string& path, const std::string& display, EntryKind kind,
                      GrepSearchState& state) {
    if (!CapsAllowAnother(state)) return false;
    struct stat st {};
    if (kind == EntryKind::Unknown) {
        // Decided before opening: a FIFO or a device is never opened.
        if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) kind = EntryKind::Special;
    }
    if (kind == EntryKind::Special) {
        ++state.specialSkipped;
        return true;
    }
    // The entry may have been replaced since it was listed. Without O_NONBLOCK, opening a FIFO for
    // reading would wait for a writer, and O_NOCTTY keeps a terminal from becoming the controlling
    // one.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        ++state.unreadableSkipped;
        return true;
    }
    // The type, identity and size are taken from the descriptor, so they describe the file that is
    // really read, even when the path names another one by now.
    if (::fstat(fd.Get(), &st) != 0) {
        ++state.unreadableSkipped;
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        ++state.specialSkipped;
        return true;
    }
    // Device and inode identify the file itself, so a store reached through a link or under
    // another name is recognised as well. This must stay ahead of the read.
    if (state.guard.Protects(st.st_dev, st.st_ino)) {
        ++state.protectedSkipped;
        return true;
    }
    const uint64_t size = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // An empty file counts as searched, so a target that is just an empty file gives "(no
    // matches)" rather than the failure "Nothing was searched".
    if (size == 0) {
        ++state.filesVisited;
        ++state.filesSearched;
        return true;
    }
    if (size > kGrepMaxFileBytes) {
        ++state.filesVisited;
        ++state.oversizeSkipped;
        return true;
    }
    if (!ReadWhole(fd.Get(), size, state.buffer)) {
        ++state.unreadableSkipped;
        return true;
    }
    // Counted before the scan on purpose: the checks inside the scan compare this number with the
    // file cap and so include the current file.
    ++state.filesVisited;
    if (LooksBinary(state.buffer)) {
        ++state.binarySkipped;
        return true;
    }
    ++state.filesSearched;
    // A line never holds a line feed, so such a pattern matches nothing.
    if (state.pattern.find('\n') != std::string::npos) return ShouldContinueGrep(state);
    return state.contextLines == 0 ? SearchWithoutContext(display, state) : SearchWithContext(display, state);
}

std::string JoinDisplay(const std::string& prefix, const std::string& name) {
    // The walk's top folder has an empty prefix, so its files show as "a.cpp" and those below it
    // as "src/a.cpp", relative to the target.
    return prefix.empty() ? name : prefix + "/" + name;
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
    // Keeps the root folder from giving "//etc" instead of "/etc".
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

}  // namespace

const char* const kGrepPrunedFolderNames[kGrepPrunedFolderCount] = {"node_modules",
                                                                    "x64",
                                                                    "x86",
                                                                    "Win32",
                                                                    "Debug",
                                                                    "Release",
                                                                    "bin",
                                                                    "obj",
                                                                    "vcpkg_installed",
                                                                    "target",
                                                                    "build",
                                                                    "cmake-build-debug",
                                                                    "cmake-build-release",
                                                                    "dist",
                                                                    "out",
                                                                    "__pycache__"};

// Compares whole names without regard to case: "Build" is pruned, "builds" is not. Only subfolders
// found during a walk are tested, so a target named "build" is searched when given directly.
bool IsPrunedFolderName(const std::string& name) {
    if (!name.empty() && name[0] == '.') return true;
    for (const char* candidate : kGrepPrunedFolderNames)
        if (::strcasecmp(candidate, name.c_str()) == 0) return true;
    return false;
}

// A false return also records the reason in the state, which later decides the chips and whether
// "(no matches)" may be said. Cancel wins when both apply, and a timeout of 0 means no limit.
bool ShouldContinueGrep(GrepSearchState& state) {
    if (state.cancelFlag.load()) {
        state.cancelled = true;
        return false;
    }
    if (state.timeoutMs != 0) {
        // Measured from the caller's start time, so time spent before the search began counts too.
        // Nanoseconds are cut to whole milliseconds, and reaching the limit exactly is a timeout.
        const int64_t elapsedMs = (SteadyNowNs() - state.startNs) / 1000000;
        if (elapsedMs >= static_cast<int64_t>(state.timeoutMs)) {
            state.timedOut = true;
            return false;
        }
    }
    return true;
}

// The type of a file named directly is not known from a listing, so it is passed as Unknown and
// looked up before the open.
bool GrepSearchFile(const std::string& path, const std::string& display, GrepSearchState& state) {
    return SearchFileOfKind(path, display, EntryKind::Unknown, state);
}

namespace {

enum class FolderOpen { Listed, Unreadable, Protected };

struct FolderListing {
    std::vector<FileEntry> files;      // sorted by name
    std::vector<std::string> folders;  // sorted, pruned ones left out
    uint64_t pruned = 0;
};

// Reads one folder without touching the search state, so several threads can run it at once; the
// counts it finds are applied later by CountFolder, in walk order.
FolderOpen ListFolder(const std::string& folder, const StoreGuard& guard, FolderListing& out) {
    // A name listed as a folder may have become a link or something else since. O_DIRECTORY and
    // O_NOFOLLOW make the open fail then, and the walk does not leave the tree through it.
    platform::DirReader dir(
        platform::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW)));
    if (!dir) return FolderOpen::Unreadable;
    const int folderFd = dir.Fd();
    struct stat own {};
    if (::fstat(folderFd, &own) != 0 || guard.Protects(own.st_dev, own.st_ino)) return FolderOpen::Protected;
    platform::DirEntry item;
    while (dir.Next(&item)) {
        const char* raw = item.name.c_str();
        std::string name = item.name;
        unsigned char type = item.type;
        struct stat st {};
        // Some file systems do not report a type with the entry. It is then looked up without
        // following links; if that fails too, the type stays unknown and the entry ends up as
        // Special below. DT_FIFO here stands for everything that is not a folder, link or regular
        // file.
        if (type == DT_UNKNOWN && ::fstatat(folderFd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISLNK(st.st_mode) ? DT_LNK
                   : S_ISREG(st.st_mode) ? DT_REG
                                         : DT_FIFO;
        }
        if (type == DT_DIR) {
            if (IsPrunedFolderName(name))
                ++out.pruned;
            else
                out.folders.push_back(std::move(name));
        } else if (type == DT_LNK) {
            // Never descended: a linked folder could lead back up the tree.
            if (::fstatat(folderFd, raw, &st, 0) == 0 && S_ISDIR(st.st_mode))
                ++out.pruned;
            else
                out.files.push_back({std::move(name), EntryKind::Unknown});
        } else if (type == DT_REG) {
            out.files.push_back({std::move(name), EntryKind::Regular});
        } else {
            out.files.push_back({std::move(name), EntryKind::Special});
        }
    }
    // The system returns entries in no dependable order. Sorting by bytes makes the output, and
    // the point where a cap falls, repeatable for an unchanged tree.
    std::sort(out.files.begin(), out.files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.name < b.name; });
    std::sort(out.folders.begin(), out.folders.end());
    return FolderOpen::Listed;
}

// A folder's own counts, applied when the walk reaches it.
void CountFolder(FolderOpen how, uint64_t pruned, GrepSearchState& state) {
    if (how == FolderOpen::Unreadable)
        ++state.unreadableSkipped;
    else if (how == FolderOpen::Protected)
        ++state.protectedSkipped;
    else
        state.prunedDirs += pruned;
}

}  // namespace

// The reference order of the search: a folder's own counts, then its files by name, then its
// subfolders by name, depth first. ParallelWalk must produce the same sequence, so a change of
// order here is needed there as well.
bool GrepWalkDirectory(const std::string& folder, const std::string& prefix, GrepSearchState& state) {
    if (!CapsAllowAnother(state)) return false;
    FolderListing listing;
    const FolderOpen how = ListFolder(folder, state.guard, listing);
    CountFolder(how, listing.pruned, state);
    // A folder that cannot be listed is counted and passed over; its siblings are still walked.
    if (how != FolderOpen::Listed) return true;
    for (const FileEntry& file : listing.files)
        if (!SearchFileOfKind(JoinFolder(folder, file.name), JoinDisplay(prefix, file.name), file.kind,
                              state))
            return false;
    for (const std::string& sub : listing.folders)
        if (!GrepWalkDirectory(JoinFolder(folder, sub), JoinDisplay(prefix, sub), state)) return false;
    return true;
}

namespace {

// The folder walk on several threads with the same result as the walk
// above: one thread walks the folders in order, workers list the folders it
// will need next (before anything else: the walk is what every file waits
// for) and search the files ahead, each into a state of its own, and the
// calling thread merges the files in walk order into the search's state. A
// file whose merge would reach a cap, or whose search was stopped or left
// for the merge, is searched again on the merging thread against the real
// state, so every cap stops exactly where the walk above stops.
class ParallelWalk {
public:
    // With context the files searched ahead are limited to two for each worker plus two, 18 for
    // eight workers; without it the limit equals the walk's own queue.
    ParallelWalk(GrepSearchState& state, unsigned workers) : m_state(state), m_workerCount(workers) {
        // Without context a file ahead of the merge holds only its matches,
        // which the held-match bound limits; context lines are not bounded
        // that way, so there the files ahead are few.
        m_searchAhead = state.contextLines == 0 ? kWalkAhead : 2 * workers + 2;
    }

    // False when no thread could be started (nothing was done then).
    bool Run(const std::string& target) {
        try {
            // The walking thread comes first because the merge ends only when the walk reports its
            // end or the search stops. Failing here leaves the state untouched, so the caller can
            // run the plain walk on it.
            m_threads.emplace_back([this, target] { Walk(target); });
        } catch (const std::system_error&) {
            return false;
        }
        for (unsigned i = 0; i < m_workerCount; ++i) {
            try {
                m_threads.emplace_back([this] { Work(); });
            } catch (const std::system_error&) {
                break;  // the merging thread searches what no worker takes
            }
        }
        Merge();
        // Lowered before the stop flag so that workers in the middle of a batch skip the files
        // they have not begun.
        m_merging.store(false);
        {
            // The flag is set under the mutex so that a thread between testing its condition and
            // falling asleep cannot miss the wake-up that follows.
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_workAvailable.notify_all();
        m_spaceFree.notify_all();
        m_listed.notify_all();
        // The threads use this object and the caller's state, so both must outlive them; after the
        // joins the state belongs to one thread again.
        for (std::thread& thread : m_threads) thread.join();
        return true;
    }

private:
    // What searching one file added, kept apart from the totals until its turn in the merge. The
    // thread that claimed the file fills it without a lock, and setting the item's `done` under
    // the mutex hands it over.
    struct FileOutcome {
        bool searched = false;  // false: left for the merge to search
        bool goOn = true;
        bool stopped = false;
        bool matchCapHit = false;
        uint64_t filesVisited = 0;
        uint64_t filesSearched = 0;
        uint64_t binarySkipped = 0;
        uint64_t oversizeSkipped = 0;
        uint64_t unreadableSkipped = 0;
        uint64_t specialSkipped = 0;
        uint64_t protectedSkipped = 0;
        std::vector<GrepMatch> matches;
        std::vector<GrepContextLine> contextOutput;
    };

    // A folder of the walk, listed by the walk or ahead of it by a worker.
    struct Listing {
        // `taken` is set by whoever is going to list the folder, so exactly one thread writes the
        // fields below; `done` then tells the others that they may be read.
        explicit Listing(std::string path) : folder(std::move(path)) {}
        std::string folder;
        bool taken = false;  // under the mutex
        bool done = false;   // under the mutex
        FolderOpen how = FolderOpen::Listed;
        FolderListing listing;
        std::vector<std::shared_ptr<Listing>> subs;  // one for each of listing.folders
    };

    // One step of the walk: a folder entry that carries only counts, or a file to search. Folder
    // entries are born done and wait just for their place in the order.
    struct Item {
        bool isFolder = false;
        FolderOpen how = FolderOpen::Listed;
        uint64_t pruned = 0;
        std::string path;
        std::string display;
        EntryKind kind = EntryKind::Unknown;
        bool done = false;  // under the mutex
        FileOutcome outcome;
    };

    // Published items at which the walk starts to wait for the merge; it bounds the memory a huge
    // tree can take up.
    static constexpr size_t kWalkAhead = 4096;
    static constexpr size_t kBatch = 16;
    static constexpr size_t kPendingLimit = 256;
    static constexpr size_t kListAhead = 64;
    // Neither the cancel flag nor the clock wakes a waiting thread, so the merge wakes by itself
    // this often to look at them.
    static constexpr auto kPoll = std::chrono::milliseconds(20);

    // Copies the deadline and start time so that a search on a worker stops by the same clock as
    // the whole search. Each thread needs its own state because the read buffer in it is
    // overwritten with every file.
    std::unique_ptr<GrepSearchState> LocalState() const {
        auto local = std::make_unique<GrepSearchState>(m_state.pattern, m_state.cancelFlag, m_state.guard);
        local->timeoutMs = m_state.timeoutMs;
        local->startNs = m_state.startNs;
        local->contextLines = m_state.contextLines;
        return local;
    }

    static void Search(Item& item, GrepSearchState& local) {
        // Everything a file search can change is reset, so the caps apply to this one file and the
        // outcome holds its share alone. The buffer is left as it is, to be reused.
        local.matches.clear();
        local.contextOutput.clear();
        local.filesVisited = local.filesSearched = 0;
        local.binarySkipped = local.oversizeSkipped = local.unreadableSkipped = 0;
        local.specialSkipped = local.protectedSkipped = 0;
        local.matchCapHit = local.fileCapHit = local.cancelled = local.timedOut = false;
        FileOutcome& out = item.outcome;
        out.searched = true;
        out.goOn = SearchFileOfKind(item.path, item.display, item.kind, local);
        out.stopped = local.cancelled || local.timedOut;
        out.matchCapHit = local.matchCapHit;
        out.filesVisited = local.filesVisited;
        out.filesSearched = local.filesSearched;
        out.binarySkipped = local.binarySkipped;
        out.oversizeSkipped = local.oversizeSkipped;
        out.unreadableSkipped = local.unreadableSkipped;
        out.specialSkipped = local.specialSkipped;
        out.protectedSkipped = local.protectedSkipped;
        out.matches = std::move(local.matches);
        out.contextOutput = std::move(local.contextOutput);
    }

    // False to stop the whole search.
    bool MergeItem(Item& item) {
        GrepSearchState& state = m_state;
        // Repeats the check the plain walk makes before each folder and file, which is what makes
        // the merge stop at the same item.
        if (!CapsAllowAnother(state)) return false;
        if (item.isFolder) {
            CountFolder(item.how, item.pruned, state);
            return true;
        }
        FileOutcome& out = item.outcome;
        // Taken off before the file may be searched again or its matches are moved away, while the
        // size is still the one SearchAhead added.
        if (out.searched) m_heldMatches.fetch_sub(out.matches.size(), std::memory_order_relaxed);
        // If the total is 5 below the match cap and this file holds 5 matches, the search runs
        // again on the real state, which stops at the fifth match and sets the cap flag. The file
        // that would fill the file cap is repeated too, since the scan itself can stop inside it.
        if (!out.searched || !out.goOn || out.stopped || out.matchCapHit ||
            state.matches.size() + out.matches.size() >= kGrepMaxMatches ||
            state.filesVisited + out.filesVisited >= kGrepMaxFiles)
            return SearchFileOfKind(item.path, item.display, item.kind, state);
        state.filesVisited += out.filesVisited;
        state.filesSearched += out.filesSearched;
        state.binarySkipped += out.binarySkipped;
        state.oversizeSkipped += out.oversizeSkipped;
        state.unreadableSkipped += out.unreadableSkipped;
        state.specialSkipped += out.specialSkipped;
        state.protectedSkipped += out.protectedSkipped;
        for (GrepMatch& match : out.matches) state.matches.push_back(std::move(match));
        // Searched alone, the file's first line opened no group; after an
        // earlier file's lines it does.
        if (!out.contextOutput.empty()) out.contextOutput.front().startsGroup = !state.contextOutput.empty();
        for (GrepContextLine& line : out.contextOutput) state.contextOutput.push_back(std::move(line));
        return true;
    }

    void Merge() {
        // Used for files the merging thread searches ahead of their turn; their results must wait
        // like those of the workers.
        std::unique_ptr<GrepSearchState> local = LocalState();
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            if (m_items.empty()) {
                if (m_walkDone) return;
                m_mergeWaiting = true;
                m_itemDone.wait_for(lock, kPoll);
                m_mergeWaiting = false;
                if (m_items.empty() && !m_walkDone && !ShouldContinueGrep(m_state)) return;
                continue;
            }
            // The reference stays valid while the lock is released: only this thread removes
            // items, and a deque keeps its elements in place when others are added at the back.
            Item& front = m_items.front();
            if (!front.done) {
                // Rather than wait, search the next file nobody has taken:
                // the front itself when it is still free.
                const size_t produced = m_merged + m_items.size();
                if (m_claimed < produced && m_claimed - m_merged < m_searchAhead) {
                    Item& item = m_items[m_claimed - m_merged];
                    ++m_claimed;
                    if (!item.isFolder) {
                        lock.unlock();
                        SearchAhead(item, *local);
                        lock.lock();
                        item.done = true;
                    }
                    continue;
                }
                m_mergeWaiting = true;
                m_itemDone.wait_for(lock, kPoll);
                m_mergeWaiting = false;
                if (!front.done && !ShouldContinueGrep(m_state)) return;
                continue;
            }
            // Every finished item at the front, merged under one unlock.
            Item* run[kBatch] = {&front};
            size_t count = 1;
            while (count < m_items.size() && count < kBatch && m_items[count].done)
                run[count] = &m_items[count], ++count;
            lock.unlock();
            bool goOn = true;
            // Runs without the lock, so the walk and the workers go on during a long repeated
            // search. These items are done, so no other thread still writes to them.
            for (size_t i = 0; i < count && goOn; ++i) goOn = MergeItem(*run[i]);
            lock.lock();
            for (size_t i = 0; i < count; ++i) m_items.pop_front();
            // Folder entries are done from the start, so the merge can pass the claim counter
            // here; it has to be raised, because `m_claimed - m_merged` is unsigned and would
            // wrap.
            m_merged += count;
            // A folder is merged without being handed out.
            if (m_claimed < m_merged) m_claimed = m_merged;
            if (m_idleWorkers > 0) m_workAvailable.notify_one();
            if (m_walkWaiting) m_spaceFree.notify_one();
            if (!goOn) return;
        }
    }

    // Searches a file ahead of the merge unless the files ahead already hold
    // a whole cap of matches: the merge will stop within them, or search
    // this one itself if it does not.
    void SearchAhead(Item& item, GrepSearchState& local) {
        // Leaves `searched` false, which tells the merge to do the file itself. Several threads
        // can pass this test together, so the bound is approximate; the exact cap is kept by the
        // merge.
        if (m_heldMatches.load(std::memory_order_relaxed) >= kGrepMaxMatches) return;
        Search(item, local);
        m_heldMatches.fetch_add(item.outcome.matches.size(), std::memory_order_relaxed);
    }

    // Lists a folder with no lock held and makes its subfolders' records.
    void ListInto(Listing& ahead) {
        ahead.how = ListFolder(ahead.folder, m_state.guard, ahead.listing);
        ahead.subs.reserve(ahead.listing.folders.size());
        for (const std::string& sub : ahead.listing.folders)
            ahead.subs.push_back(std::make_shared<Listing>(JoinFolder(ahead.folder, sub)));
    }

    // Under the mutex: the subfolders go to the front of the queue in their
    // own order, so that the folders listed ahead are the walk's next ones.
    void QueueSubs(const Listing& listed) {
        if (listed.subs.empty()) return;
        // With B and C queued, listing A's child b1 and b2 first matches a depth-first walk: the
        // children of the folder just listed come before its later siblings.
        m_listQueue.insert(m_listQueue.begin(), listed.subs.begin(), listed.subs.end());
        if (m_idleWorkers > 0) m_workAvailable.notify_all();
    }

    void Work() {
        std::unique_ptr<GrepSearchState> local = LocalState();
        std::vector<Item*> batch;
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            ++m_idleWorkers;
            const auto listingWanted = [this] {
                return !m_walkDone && !m_listQueue.empty() && m_listedAhead < kListAhead;
            };
            // A worker wakes to stop, to claim a file, to list a folder ahead, or to leave because
            // the walk is over and every item has been handed out.
            m_workAvailable.wait(lock, [&] {
                const size_t produced = m_merged + m_items.size();
                return m_stop || (m_claimed < produced && m_claimed - m_merged < m_searchAhead) ||
                       (m_walkDone && m_claimed >= produced) || listingWanted();
            });
            --m_idleWorkers;
            const size_t produced = m_merged + m_items.size();
            if (m_stop) return;
            if (listingWanted()) {
                std::shared_ptr<Listing> next = std::move(m_listQueue.front());
                m_listQueue.pop_front();
                // The walk reached this folder first and listed it itself; its record is left in
                // the queue and dropped here.
                if (next->taken) continue;
                next->taken = true;
                lock.unlock();
                ListInto(*next);
                lock.lock();
                next->done = true;
                ++m_listedAhead;
                QueueSubs(*next);
                if (m_walkWaitingListing) m_listed.notify_one();
                continue;
            }
            if (!(m_claimed < produced && m_claimed - m_merged < m_searchAhead)) {
                if (m_walkDone && m_claimed >= produced) return;
                continue;
            }
            // A few at a time: one lock for several files.
            const size_t end = std::min({produced, m_merged + m_searchAhead, m_claimed + kBatch});
            batch.clear();
            for (; m_claimed < end; ++m_claimed) {
                Item& item = m_items[m_claimed - m_merged];
                if (!item.isFolder) batch.push_back(&item);
            }
            lock.unlock();
            // The pointers stay valid without the lock, because the merge does not remove a file
            // before its `done` is set below.
            for (Item* item : batch) {
                if (m_merging.load()) SearchAhead(*item, *local);  // else nobody will merge it
            }
            lock.lock();
            // Files that were skipped are marked as well; the merge would otherwise wait for them,
            // and it searches them itself if it still needs them.
            for (Item* item : batch) item->done = true;
            if (m_mergeWaiting) m_itemDone.notify_one();
        }
    }

    void Walk(const std::string& target) {
        // Publish may have held back a few items while the lock was busy, so the last call
        // insists. `m_walkDone` must come after it, or the merge could end with items still
        // pending.
        if (WalkFolder(std::string(), std::make_shared<Listing>(target))) Publish(true);
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_walkDone = true;
        }
        m_workAvailable.notify_all();
        m_itemDone.notify_one();
    }

    // False once the merge has stopped.
    bool WalkFolder(const std::string& prefix, const std::shared_ptr<Listing>& ahead) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // The walk lists a folder itself when no worker has begun it, so it makes progress
            // even without a single worker.
            if (!ahead->taken) {
                ahead->taken = true;
                lock.unlock();
                ListInto(*ahead);
                lock.lock();
                ahead->done = true;
                QueueSubs(*ahead);
            } else {
                m_walkWaitingListing = true;
                m_listed.wait(lock, [&] { return m_stop || ahead->done; });
                m_walkWaitingListing = false;
                if (m_stop) return false;
                // Only folders listed by a worker were added to this count, so only this branch
                // takes one off; that gives the workers room to list another.
                --m_listedAhead;
            }
        }
        // No lock is needed: the lister sets `done` and queues the subfolders under one hold of
        // the mutex, so afterwards the walk alone uses these fields.
        const FolderListing listing = std::move(ahead->listing);
        const std::vector<std::shared_ptr<Listing>> subs = std::move(ahead->subs);
        // The reference is good only until the next emplace_back, which may move the vector's
        // elements; all of the folder's fields are therefore set before the first file is added.
        Item& head = m_pending.emplace_back();
        head.isFolder = true;
        head.done = true;
        head.how = ahead->how;
        head.pruned = listing.pruned;
        for (const FileEntry& file : listing.files) {
            Item& item = m_pending.emplace_back();
            item.path = JoinFolder(ahead->folder, file.name);
            item.display = JoinDisplay(prefix, file.name);
            item.kind = file.kind;
        }
        if (!Publish(false)) return false;
        // `subs` and `listing.folders` run in parallel, so one index gives both the display name
        // and the record. The depth of recursion is that of the folder tree.
        for (size_t i = 0; i < subs.size(); ++i)
            if (!WalkFolder(JoinDisplay(prefix, listing.folders[i]), subs[i])) return false;
        return true;
    }

    // Hands the walked items over. Unless `force`, a busy lock is not waited
    // for while only a few are pending: the walk goes on and publishes them
    // with the next folder's. False once the merge has stopped.
    bool Publish(bool force) {
        std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
        if (!lock.owns_lock()) {
            if (!force && m_pending.size() < kPendingLimit) return m_merging.load();
            lock.lock();
        }
        m_walkWaiting = true;
        // The limit is tested before the whole pending list is added, so the queue can grow past
        // it by that list's length.
        m_spaceFree.wait(lock, [this] { return m_stop || m_items.size() < kWalkAhead; });
        m_walkWaiting = false;
        if (m_stop) return false;
        for (Item& item : m_pending) m_items.push_back(std::move(item));
        m_pending.clear();
        if (m_idleWorkers > 0) m_workAvailable.notify_all();
        if (m_mergeWaiting) m_itemDone.notify_one();
        return true;
    }

    GrepSearchState& m_state;
    unsigned m_workerCount;
    size_t m_searchAhead;
    std::vector<std::thread> m_threads;
    std::mutex m_mutex;
    std::condition_variable m_workAvailable;
    std::condition_variable m_itemDone;
    std::condition_variable m_spaceFree;
    std::deque<Item> m_items;     // from the next item to merge on
    std::vector<Item> m_pending;  // walked, not yet handed over (the walk's own)
    std::deque<std::shared_ptr<Listing>> m_listQueue;
    size_t m_listedAhead = 0;              // listed by a worker, not yet walked
    std::atomic<size_t> m_heldMatches{0};  // in the files searched ahead of the merge
    std::condition_variable m_listed;
    bool m_walkWaitingListing = false;
    // Both counters run from the start of the search: item k sits at `m_items[k - m_merged]`. With
    // 40 merged, 45 claimed and 30 in the queue, 70 were published and the next to hand out is
    // `m_items[5]`. Whenever the mutex is free, merged <= claimed <= published.
    size_t m_merged = 0;   // items merged so far
    size_t m_claimed = 0;  // items handed out (to a worker or the merge)
    bool m_walkDone = false;
    bool m_stop = false;
    std::atomic<bool> m_merging{true};
    // Who waits, so that nobody is woken for nothing.
    unsigned m_idleWorkers = 0;
    bool m_mergeWaiting = false;
    bool m_walkWaiting = false;
};

unsigned GrepWorkerCount() {
    // The result may be 0 when the number of cores is unknown, which gives one worker; 4 cores
    // give 3 and 16 give 8.
    const unsigned cores = std::thread::hardware_concurrency();
    // Beyond eight, the threads mostly wait on each other and on the
    // kernel's per-process file table.
    return std::min(cores > 1 ? cores - 1 : 1u, 8u);
}

}  // namespace

// Lines of up to 200 bytes stay whole; longer ones are cut near byte 197 without splitting a UTF-8
// character.
std::string ClipGrepLine(const char* line, size_t length) {
    if (length <= kClipLimitBytes) return std::string(line, length);
    const auto* bytes = reinterpret_cast<const unsigned char*>(line);
    size_t cut = kClipKeepBytes;
    size_t at = kClipKeepBytes - 1;
    while (at > 0 && (bytes[at] & 0xC0) == 0x80) --at;
    if ((bytes[at] & 0xC0) != 0x80) {
        size_t need = 0;
        if ((bytes[at] & 0xE0) == 0xC0)
            need = 2;
        else if ((bytes[at] & 0xF0) == 0xE0)
            need = 3;
        else if ((bytes[at] & 0xF8) == 0xF0)
            need = 4;
        // A three-byte character starting at 195 would end at 197, past the last kept byte 196, so
        // the cut moves to 195. One starting at 194 ends at 196 and is kept. Where no lead byte is
        // found, the cut stays at 197.
        if (need > 0 && at + need - 1 > kClipKeepBytes - 1) cut = at;
    }
    return std::string(line, cut) + "...";
}

// Builds lists such as "3 binary, 1 unreadable"; a count of zero leaves the text as it was,
// without a stray comma.
void AppendSkipReason(std::string& text, uint64_t count, const std::string& word) {
    if (count == 0) return;
    if (!text.empty()) text += ", ";
    text += Decimal(count) + " " + word;
}

// Returns an empty string unless the pattern looks like a regular expression: a "|", ".*" or ".+",
// a leading "^", a trailing "$", or a backslash before one of the listed characters.
std::string AddLiteralGrepHint(const std::string& pattern) {
    static const std::string kEscaped = "()*+.?[]bdsw|";
    bool looksRegex = pattern.find('|') != std::string::npos ||
                      (pattern.size() >= 2 && (pattern.find(".*") != std::string::npos ||
                                               pattern.find(".+") != std::string::npos)) ||
                      (!pattern.empty() && (pattern.front() == '^' || pattern.back() == '$'));
    for (size_t i = 0; !looksRegex && i + 1 < pattern.size(); ++i)
        if (pattern[i] == '\\' && kEscaped.find(pattern[i + 1]) != std::string::npos) looksRegex = true;
    if (!looksRegex) return std::string();
    std::string hint =
        "[grep matches literal text only; regex syntax is not interpreted, so '|' is not alternation and an "
        "escape like '\\(' searches for a backslash. This \"(no matches)\" applies only to that exact text.";
    // Splits at each "|" that has no backslash before it and drops the backslashes: "foo|bar$"
    // gives "foo" and "bar$", while "a\.b" stays one piece, "a.b".
    std::vector<std::string> alternatives(1);
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '\\' && i + 1 < pattern.size()) {
            alternatives.back() += pattern[++i];
        } else if (pattern[i] == '|') {
            alternatives.emplace_back();
        } else {
            alternatives.back() += pattern[i];
        }
    }
    // A pattern such as "a||b" has an empty piece, for which no useful search can be proposed, so
    // the general sentence stands alone.
    for (const std::string& alternative : alternatives)
        if (alternative.empty()) return hint + "]\n";
    std::vector<std::string> terms;
    for (std::string term : alternatives) {
        if (!term.empty() && term.front() == '^') term.erase(0, 1);
        if (!term.empty() && term.back() == '$') term.pop_back();
        if (!term.empty()) terms.push_back(term);
    }
    // "foo|bar$" ends as the terms 'foo' and 'bar', and "a\.b" as the literal form 'a.b'. More
    // than eight terms, or one equal to the pattern, as with "foo.*bar", add nothing.
    if (terms.size() >= 2 && terms.size() <= 8) {
        hint += " Search the terms separately:";
        for (size_t i = 0; i < terms.size(); ++i) hint += (i == 0 ? " '" : ", '") + terms[i] + "'";
        hint += ".";
    } else if (terms.size() == 1 && terms[0] != pattern) {
        hint += " Literal form: '" + terms[0] + "'.";
    }
    return hint + "]\n";
}

namespace {

// Appends the group when the whole of it fits the budget.
bool FlushContextGroup(std::string& body, std::string& group, size_t& groupMatches, bool& wroteGroup,
                       uint64_t budget, uint64_t& shown, bool& budgetHit) {
    if (group.empty()) return true;
    // Every group but the first is preceded by the three bytes of "--\n". With 95 of 100 bytes
    // used, a group of 4 needs 7 and is refused whole, so no match is shown with half its context.
    const size_t needed = group.size() + (wroteGroup ? 3 : 0);
    if (body.size() + needed > budget) {
        budgetHit = true;
        return false;
    }
    if (wroteGroup) body += "--\n";
    body += group;
    wroteGroup = true;
    // Matches count as shown only once their group is in the body; those of a refused group appear
    // just in the collected total.
    shown += groupMatches;
    group.clear();
    groupMatches = 0;
    return true;
}

}  // namespace

GrepOutcome RunGrepSearch(const std::string& pattern, const std::string& target, uint64_t contextLines,
                          const ToolContext& context, const std::atomic<bool>& cancel, int64_t startNs) {
    const StoreGuard guard(context);
    GrepSearchState state(pattern, cancel, guard);
    // A timeout of zero or less becomes 0, which ShouldContinueGrep takes as no limit.
    state.timeoutMs = context.timeoutMs > 0 ? static_cast<uint32_t>(context.timeoutMs) : 0;
    state.startNs = startNs;
    state.contextLines = contextLines;
    GrepOutcome outcome;

    struct stat st {};
    // stat follows links, so a linked target is judged by what it points to. The lstat further
    // down lets a link that leads nowhere through to the file search, where it is counted as
    // unreadable.
    const bool exists = ::stat(target.c_str(), &st) == 0;
    const bool isFolder = exists && S_ISDIR(st.st_mode);
    if (exists && guard.Protects(st.st_dev, st.st_ino)) {
        // Refused as a target before anything was read.
        outcome.elapsedSeconds = static_cast<double>(SteadyNowNs() - startNs) / 1e9;
        outcome.error = StoreGuardRefusal("grep");
        outcome.chips = {"blocked", FormatElapsedSeconds(outcome.elapsedSeconds)};
        return outcome;
    }
    if (isFolder) {
        ParallelWalk walk(state, GrepWorkerCount());
        // Run reports false only when nothing has been started, so the plain walk begins with an
        // untouched state and no file is counted twice.
        if (!walk.Run(target)) GrepWalkDirectory(target, std::string(), state);
    } else if (exists || ::lstat(target.c_str(), &st) == 0)
        GrepSearchFile(target, PathLeafName(target), state);
    state.buffer = std::string();
    outcome.elapsedSeconds = static_cast<double>(SteadyNowNs() - startNs) / 1e9;
    outcome.cancelled = state.cancelled;
    outcome.timedOut = state.timedOut;

    // Limits the match lines alone; the notes on truncation, skipped files and pruned folders are
    // added after it and may go beyond.
    const uint64_t budget = ContextByteBudget(context.contextTokens, kGrepBudgetCeilingBytes);
    std::string body;
    uint64_t shown = 0;
    bool budgetHit = false;
    if (contextLines == 0) {
        for (const GrepMatch& match : state.matches) {
            const std::string line = match.displayPath + ":" + Decimal(match.line) + ": " + match.text + "\n";
            if (body.size() + line.size() > budget) {
                budgetHit = true;
                break;
            }
            body += line;
            ++shown;
        }
    } else {
        std::string group;
        size_t groupMatches = 0;
        bool wroteGroup = false;
        bool walkEnded = false;
        // A line that opens a group first writes out the one before it, so the last group is still
        // waiting when the loop ends and is flushed afterwards, unless an earlier one was already
        // refused.
        for (const GrepContextLine& line : state.contextOutput) {
            if (line.startsGroup &&
                !FlushContextGroup(body, group, groupMatches, wroteGroup, budget, shown, budgetHit)) {
                walkEnded = true;
                break;
            }
            // A match reads "a.cpp:5: text" and a context line "a.cpp-4- text", which lets the
            // reader tell them apart within a group.
            const char* separator = line.isMatch ? ":" : "-";
            group += line.displayPath + separator + Decimal(line.line) + separator + " " + line.text + "\n";
            if (line.isMatch) ++groupMatches;
        }
        if (!walkEnded) FlushContextGroup(body, group, groupMatches, wroteGroup, budget, shown, budgetHit);
    }
    const bool truncated = state.matchCapHit || state.fileCapHit || budgetHit;
    if (truncated) {
        body += "\n[... truncated: showing " + Decimal(shown) + " of " + Decimal(state.matches.size()) +
                " collected matches";
        if (state.fileCapHit)
            body +=
                " (file-scan cap " + Decimal(kGrepMaxFiles) + " hit " GLYPH_EM_DASH " some subtrees skipped)";
        else if (state.matchCapHit)
            body += " (match cap " + Decimal(kGrepMaxMatches) + " hit)";
        if (budgetHit)
            body += " (ctx byte cap hit " GLYPH_EM_DASH " ctx=" + std::to_string(context.contextTokens) +
                    " tokens)";
        body += " ...]\n";
    }
    std::string reasons;
    AppendSkipReason(reasons, state.binarySkipped, "binary");
    AppendSkipReason(reasons, state.oversizeSkipped, "over the 10 MiB per-file limit");
    AppendSkipReason(reasons, state.unreadableSkipped, "unreadable");
    AppendSkipReason(reasons, state.specialSkipped, "not regular files (FIFO, socket or device)");
    AppendSkipReason(reasons, state.protectedSkipped, "Corvantis key or connection stores (never read)");
    // Counts folders that could not be listed or are protected as well as files, since CountFolder
    // uses the same counters.
    const uint64_t skipped = state.binarySkipped + state.oversizeSkipped + state.unreadableSkipped +
                             state.specialSkipped + state.protectedSkipped;
    const bool stopped = state.cancelled || state.timedOut;

    std::string failure;
    // An empty result is an error only when no file at all was searched. A cancelled or timed-out
    // search is left out, because it ended before it could tell.
    if (skipped > 0 && state.filesSearched == 0 && state.matches.empty() && !stopped) {
        // A single file raises at most one of the skip counters, so the order of these branches
        // does not matter.
        if (!isFolder) {
            failure = "Nothing was searched: " + PathLeafName(target);
            if (state.binarySkipped > 0)
                failure +=
                    " looks like a binary file (a NUL byte within the first 4 KiB), and grep only scans "
                    "text. "
                    "This is NOT a \"no matches\" result -- the file was never read. To read strings "
                    "embedded "
                    "in a binary, run it with a version or help flag via powershell, or extract them with "
                    "py.";
            else if (state.oversizeSkipped > 0)
                failure +=
                    " is larger than grep's 10 MiB per-file limit, so it was never read. Narrow the "
                    "target or slice it with read_range.";
            else if (state.specialSkipped > 0)
                failure += " is not a regular file (a FIFO, socket or device), so it was never read.";
            else if (state.protectedSkipped > 0)
                failure += " belongs to Corvantis's own key and connection stores, which tools never read.";
            else
                failure += " could not be opened (permissions or transient IO), so it was never read.";
        } else {
            failure = "Nothing was searched under " + target + ": every candidate file was skipped (" +
                      reasons + "). This is NOT a \"no matches\" result -- no file was read.";
            if (state.prunedDirs > 0)
                failure +=
                    " " + Decimal(state.prunedDirs) +
                    (state.prunedDirs == 1 ? " directory was" : " directories were") +
                    " also pruned (dot-directories and build/cache names such as node_modules, bin, obj, "
                    "Debug, Release).";
        }
    }
    const std::string elapsed = FormatElapsedSeconds(outcome.elapsedSeconds);
    if (!failure.empty()) {
        outcome.error = failure;
        outcome.chips = {"failed", Decimal(skipped) + " skipped", elapsed};
        return outcome;
    }
    // Said only for a search that ran to its end; after a cancel or a timeout the absence of
    // matches proves nothing.
    if (state.matches.empty() && !stopped) body += "(no matches)\n" + AddLiteralGrepHint(pattern);
    if (skipped > 0)
        body += "\n[" + Decimal(skipped) + (skipped == 1 ? " file was" : " files were") +
                " skipped and NOT searched: " + reasons +
                ". A match count says nothing about skipped content.]\n";
    // Shown only when nothing was found, as the moment when a pruned folder may explain the
    // result.
    if (state.prunedDirs > 0 && state.matches.empty())
        body +=
            "\n[" + Decimal(state.prunedDirs) +
            (state.prunedDirs == 1 ? " directory was" : " directories were") +
            " pruned from the walk (dot-directories and build/cache names such as node_modules, bin, obj, "
            "Debug, Release). Point grep at one directly if the target lives there.]\n";
    // Lines of files that are not UTF-8 reach the model with U+FFFD.
    outcome.body = RepairUtf8(body);
    // The number of matches collected, which can be higher than the number printed when the byte
    // budget cut the body.
    const size_t found = state.matches.size();
    outcome.chips.push_back(Decimal(found) + (found == 1 ? " match" : " matches"));
    if (contextLines > 0) outcome.chips.push_back(Decimal(contextLines) + " context lines");
    if (isFolder)
        outcome.chips.push_back(Decimal(state.filesSearched) +
                                (state.filesSearched == 1 ? " file searched" : " files searched"));
    if (skipped > 0) outcome.chips.push_back(Decimal(skipped) + " skipped");
    if (truncated) outcome.chips.push_back("truncated");
    if (state.cancelled) outcome.chips.push_back("cancelled");
    if (state.timedOut) outcome.chips.push_back("timed out");
    outcome.chips.push_back(elapsed);
    return outcome;
}
