/*
 * Turns the header cache of a folder scan into one checksummed block of bytes and back, and keeps
 * that block in a file next to the folder. A parse validates all the bytes before it hands out a
 * record, then builds either a cache or a sorted listing. The worker's check parses the old index,
 * stamps the folder, scans with the old records as cache, and rewrites the index if the listing or
 * the stamp differs. The folder stamp has to be taken before the scan, and each start joins the
 * previous thread first.
 */
#include "library/conversation_header_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <system_error>
#include <unordered_map>

#include "app/path_helpers.h"
#include "platform/durable_file_writer.h"
#include "platform/unique_fd.h"

namespace {

// The eighth byte is the format's version.
constexpr char kMagic[8] = {'C', 'V', 'H', 'I', 'D', 'X', '\n', '\x01'};
// Far above any real folder; a file claiming more is not read.
constexpr uint64_t kMaxIndexBytes = uint64_t(1) << 30;
// Four lengths, the flags and three numbers.
constexpr size_t kMinRecordBytes = 4 * 4 + 1 + 3 * 8;

// Bits of the one flags byte of a record. ParseIndex rejects values above 7, so a new bit has to
// raise that limit too.
constexpr unsigned char kPinned = 1, kArchived = 2, kHasUpdatedAt = 4;

template <typename T>
void Put(std::string& out, T value) {
    // Copies the value in the machine's own byte order and without padding; Cursor::Get reads it
    // back the same way, so the order and types of the Put calls must match the Get calls in
    // ParseIndex.
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

void PutText(std::string& out, const std::string& text) {
    Put<uint32_t>(out, static_cast<uint32_t>(text.size()));
    out.append(text);
}

// Reads from a buffer, turning false at the first read past its end.
class Cursor {
public:
    Cursor(const char* data, size_t size) : m_data(data), m_size(size) {}
    template <typename T>
    bool Get(T& value) {
        // Compares with what is left instead of adding to the position: m_pos never passes m_size,
        // so the subtraction cannot wrap, while a sum with a huge length could.
        if (m_size - m_pos < sizeof value) return false;
        std::memcpy(&value, m_data + m_pos, sizeof value);
        m_pos += sizeof value;
        return true;
    }
    bool GetView(std::string_view& text) {
        uint32_t length = 0;
        if (!Get(length) || m_size - m_pos < length) return false;
        // The view points into the buffer, so the buffer must outlive it.
        text = std::string_view(m_data + m_pos, length);
        m_pos += length;
        return true;
    }
    size_t Left() const { return m_size - m_pos; }

private:
    const char* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// A name the scan would list: a plain "*.json" name, not hidden.
bool ListableName(std::string_view name) {
    // The size test comes first, so that name[0] and the suffix exist. A bare ".json" fails as
    // hidden, which makes "a.json" about the shortest name accepted. Refusing '/' keeps a name
    // read from an index directly inside the folder it is joined to.
    return name.size() >= 5 && name[0] != '.' && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.substr(name.size() - 5) == ".json";
}

std::string FolderPrefix(const std::string& folder) {
    // JoinPath's own form, so keys made here match the scan's.
    const std::string probe = JoinPath(folder, "x");
    // Drops the probe's "x" and keeps whatever separator JoinPath put before it.
    return probe.substr(0, probe.size() - 1);
}

int64_t ToMs(const wxDateTime& time) {
    return time.GetValue().GetValue();
}

bool SameEntry(const ConversationEntry& a, const ConversationEntry& b) {
    return a.path == b.path && a.title == b.title && a.hasUpdatedAt == b.hasUpdatedAt &&
           ToMs(a.updated) == ToMs(b.updated) && a.projectId == b.projectId &&
           a.projectName == b.projectName && a.pinned == b.pinned && a.archived == b.archived;
}

// As the scan dates an entry: "updated_at", else the file's time, else the
// epoch.
wxDateTime DateOf(bool hasUpdatedAt, int64_t updatedAtMs, uint64_t fileTimeMs) {
    return wxDateTime(wxLongLong(hasUpdatedAt ? updatedAtMs : static_cast<int64_t>(fileTimeMs)));
}

// The scan's order: newest first, ties by path here (the folder's own
// order is not known without reading it).
void SortNewestFirst(std::vector<ConversationEntry>& entries) {
    // Sorts small pairs of time and position, then moves each entry once. The comparison still
    // reads paths out of `entries`, so nothing may be moved from there until the sort is done.
    std::vector<std::pair<int64_t, size_t>> order(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) order[i] = {ToMs(entries[i].updated), i};
    std::sort(order.begin(), order.end(), [&entries](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return entries[a.second].path < entries[b.second].path;
    });
    std::vector<ConversationEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto& [ms, i] : order) sorted.push_back(std::move(entries[i]));
    entries.swap(sorted);
}

}  // namespace

uint64_t ConversationIndexChecksum(const char* data, size_t size) {
    // Eight bytes a step: the index of a large folder is megabytes.
    uint64_t hash = 0x9e3779b97f4a7c15ull ^ size;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, data + i, sizeof word);
        hash = (hash ^ word) * 0xff51afd7ed558ccdull;
        hash ^= hash >> 32;
    }
    for (; i < size; ++i) hash = (hash ^ static_cast<unsigned char>(data[i])) * 0x100000001b3ull;
    return hash ^ (hash >> 29);
}

FolderStamp StampOfFolder(const std::string& folder) {
    FolderStamp stamp;
    struct stat st {};
    // On failure the stamp stays invalid, and an invalid stamp equals nothing, not even another
    // invalid one, so a check then takes the folder as changed.
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return stamp;
    stamp.valid = true;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

std::string ConversationIndexPath(const std::string& folder) {
    // Without this, "chats/" would give "chats/.index", a file inside the folder; stripped, it
    // gives "chats.index" beside it.
    std::string base = folder;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base + ".index";
}

std::string SerializeConversationIndex(const std::string& folder, const FolderStamp& stamp,
                                       const ConversationHeaderCache& records) {
    const std::string prefix = FolderPrefix(folder);
    std::string out;
    out.reserve(64 + records.size() * 96);
    out.append(kMagic, sizeof kMagic);
    // An invalid stamp is written as three zeros, which ParseIndex reads back as invalid.
    Put<uint64_t>(out, stamp.valid ? stamp.device : 0);
    Put<uint64_t>(out, stamp.valid ? stamp.inode : 0);
    Put<int64_t>(out, stamp.valid ? stamp.mtimeNs : 0);
    const size_t countAt = out.size();
    // Holds the place of the record count, which is known only after the loop has skipped what it
    // must; the real value is copied over it below.
    Put<uint64_t>(out, 0);
    uint64_t count = 0;
    for (const auto& [path, record] : records) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string name = path.substr(prefix.size());
        // The same tests ParseIndex makes. One record that failed them there would make the whole
        // index unreadable, so it is left out here.
        if (!ListableName(name) || record.title.empty()) continue;
        PutText(out, name);
        PutText(out, record.title);
        PutText(out, record.projectId);
        PutText(out, record.projectName);
        const unsigned char flags = (record.pinned ? kPinned : 0) | (record.archived ? kArchived : 0) |
                                    (record.hasUpdatedAt ? kHasUpdatedAt : 0);
        Put<unsigned char>(out, flags);
        Put<int64_t>(out, record.updatedAtMs);
        Put<uint64_t>(out, record.fileTimeMs);
        Put<uint64_t>(out, record.fileSize);
        ++count;
    }
    std::memcpy(&out[countAt], &count, sizeof count);
    // The checksum covers everything before it, magic and count included, so it must be appended
    // last, after the count is in place.
    Put<uint64_t>(out, ConversationIndexChecksum(out.data(), out.size()));
    return out;
}

bool ReadConversationIndexFile(const std::string& indexPath, std::string& bytes) {
    bytes.clear();
    platform::UniqueFd fd(
        ::open(indexPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxIndexBytes)
        return false;
    // An empty file succeeds with no bytes; the parser turns it down as too short.
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), &bytes[got], bytes.size() - got);
        // A read cut short by a signal is tried again, and a partial read just continues from
        // `got`.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            bytes.clear();  // shorter than it said: changed under us
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

namespace {

// The texts of one record, read in place before they are copied anywhere.
struct RawRecord {
    std::string_view name, title, projectId, projectName;
    unsigned char flags = 0;
    int64_t updatedAtMs = 0;
    uint64_t fileTimeMs = 0;
    uint64_t fileSize = 0;
};

// Checks the whole index before `take` sees a record, so a bad index
// yields nothing.
template <typename Take>
bool ParseIndex(const std::string& bytes, FolderStamp& stamp, size_t& count, Take&& take) {
    // The smallest index is 48 bytes: 8 of magic, 32 for the stamp and the count, 8 of checksum.
    // This also keeps the subtraction below from wrapping.
    if (bytes.size() < sizeof kMagic + 4 * 8 + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    const size_t body = bytes.size() - 8;
    uint64_t sum = 0;
    std::memcpy(&sum, bytes.data() + body, sizeof sum);
    if (sum != ConversationIndexChecksum(bytes.data(), body)) return false;

    Cursor cursor(bytes.data() + sizeof kMagic, body - sizeof kMagic);
    uint64_t records = 0;
    // The count is held against the bytes left before anything is allocated for it. A record takes
    // at least 41 bytes, so with 100 left a count of 3 is refused.
    if (!cursor.Get(stamp.device) || !cursor.Get(stamp.inode) || !cursor.Get(stamp.mtimeNs) ||
        !cursor.Get(records) || records > cursor.Left() / kMinRecordBytes)
        return false;
    stamp.valid = stamp.device != 0 || stamp.inode != 0 || stamp.mtimeNs != 0;
    // Set before any call of `take`, because the callers' lambdas reserve room from it.
    count = static_cast<size_t>(records);
    std::vector<RawRecord> raw(count);
    std::unordered_set<std::string_view> names;
    names.reserve(count);
    for (RawRecord& record : raw) {
        if (!cursor.GetView(record.name) || !cursor.GetView(record.title) ||
            !cursor.GetView(record.projectId) || !cursor.GetView(record.projectName) ||
            !cursor.Get(record.flags) || !cursor.Get(record.updatedAtMs) || !cursor.Get(record.fileTimeMs) ||
            !cursor.Get(record.fileSize))
            return false;
        // A repeated name is refused as well: the cache could hold only one of the two, while the
        // listing would show both.
        if (!ListableName(record.name) || record.title.empty() || record.flags > 7 ||
            !names.insert(record.name).second)
            return false;
    }
    // Leftover bytes mean that the count and the records disagree.
    if (cursor.Left() != 0) return false;
    for (const RawRecord& record : raw) take(record);
    return true;
}

}  // namespace

bool ParseConversationIndex(const std::string& bytes, const std::string& folder, ConversationIndex& out) {
    out = ConversationIndex();
    const std::string prefix = FolderPrefix(folder);
    ConversationIndex index;
    size_t count = 0;
    // Parses into a local index, since ParseIndex may fill the stamp and fail later; `out` then
    // keeps its empty state.
    const bool ok = ParseIndex(bytes, index.stamp, count, [&](const RawRecord& raw) {
        if (index.records.empty()) index.records.reserve(count);
        CachedConversationHeader record;
        record.title.assign(raw.title);
        record.projectId.assign(raw.projectId);
        record.projectName.assign(raw.projectName);
        // Masking gives 0, 1, 2 or 4, and the conversion to bool makes any nonzero result true.
        record.pinned = raw.flags & kPinned;
        record.archived = raw.flags & kArchived;
        record.hasUpdatedAt = raw.flags & kHasUpdatedAt;
        record.updatedAtMs = raw.updatedAtMs;
        record.fileTimeMs = raw.fileTimeMs;
        record.fileSize = raw.fileSize;
        std::string path = prefix;
        path.append(raw.name);
        index.records.emplace(std::move(path), std::move(record));
    });
    if (ok) out = std::move(index);
    return ok;
}

bool ParseConversationIndexEntries(const std::string& bytes, const std::string& folder, FolderStamp& stamp,
                                   std::vector<ConversationEntry>& out) {
    out.clear();
    stamp = FolderStamp();
    const std::string prefix = FolderPrefix(folder);
    size_t count = 0;
    // Here ParseIndex writes straight into the caller's stamp, which is why the failure branch
    // resets it.
    const bool ok = ParseIndex(bytes, stamp, count, [&](const RawRecord& raw) {
        if (out.empty()) out.reserve(count);
        ConversationEntry& entry = out.emplace_back();
        entry.path.reserve(prefix.size() + raw.name.size());
        entry.path.assign(prefix).append(raw.name);
        entry.title.assign(raw.title);
        entry.projectId.assign(raw.projectId);
        entry.projectName.assign(raw.projectName);
        entry.pinned = raw.flags & kPinned;
        entry.archived = raw.flags & kArchived;
        entry.hasUpdatedAt = raw.flags & kHasUpdatedAt;
        entry.updated = DateOf(entry.hasUpdatedAt, raw.updatedAtMs, raw.fileTimeMs);
    });
    if (!ok) {
        out.clear();
        stamp = FolderStamp();
        return false;
    }
    // The records lie in the order the cache was walked when they were written, which says nothing
    // about dates.
    SortNewestFirst(out);
    return true;
}

bool LoadConversationIndex(const std::string& indexPath, const std::string& folder, ConversationIndex& out) {
    std::string bytes;
    out = ConversationIndex();
    return ReadConversationIndexFile(indexPath, bytes) && ParseConversationIndex(bytes, folder, out);
}

bool WriteConversationIndex(const std::string& indexPath, const std::string& bytes) {
    // Atomic, without the fsyncs: an index lost to a crash is rebuilt by
    // the next scan, and a torn one fails its checksum.
    platform::DurableWriteOptions options;
    options.durable = false;
    platform::DurableFileWriter writer(indexPath, options);
    // Commit runs only after the whole content was written, so a failed write never replaces the
    // old index.
    return writer.Write(bytes.data(), bytes.size()) && writer.Commit();
}

void EntriesOfRecords(const ConversationHeaderCache& records, std::vector<ConversationEntry>& out) {
    out.clear();
    out.reserve(records.size());
    for (const auto& [path, record] : records) {
        ConversationEntry& entry = out.emplace_back();
        entry.path = path;
        entry.title = record.title;
        entry.projectId = record.projectId;
        entry.projectName = record.projectName;
        entry.pinned = record.pinned;
        entry.archived = record.archived;
        entry.hasUpdatedAt = record.hasUpdatedAt;
        // Goes through the same DateOf as ParseConversationIndexEntries, so a cache and its index
        // bytes give equal dates, and with them the same order.
        entry.updated = DateOf(record.hasUpdatedAt, record.updatedAtMs, record.fileTimeMs);
    }
    SortNewestFirst(out);
}

bool SameListing(const std::vector<ConversationEntry>& a, const std::vector<ConversationEntry>& b) {
    if (a.size() != b.size()) return false;
    // Pointers into `a` spare copying the entries; `a` is not changed while the map lives.
    std::unordered_map<std::string, const ConversationEntry*> byPath;
    byPath.reserve(a.size());
    for (const ConversationEntry& entry : a) byPath.emplace(entry.path, &entry);
    // Fewer keys than entries means `a` names a path twice, which counts as different.
    if (byPath.size() != a.size()) return false;
    for (const ConversationEntry& entry : b) {
        auto found = byPath.find(entry.path);
        if (found == byPath.end() || !SameEntry(*found->second, entry)) return false;
    }
    return true;
}

void ConversationIndexWorker::Join() {
    // Joining a thread that never started or was already joined would throw. A `done` callback on
    // the worker thread must not get here through a new start, since a thread cannot join itself.
    if (m_thread.joinable()) m_thread.join();
}

void ConversationIndexWorker::StartCheck(std::string folder, std::string indexBytes,
                                         std::function<void(ConversationCheckResult)> done) {
    // Assigning to a std::thread that is still joinable ends the program, so the earlier work is
    // waited for first. The caller blocks that long.
    Join();
    auto work = [folder = std::move(folder), bytes = std::move(indexBytes), done = std::move(done)] {
        // A bad index is an empty one: the scan then reads every file.
        ConversationIndex index;
        ParseConversationIndex(bytes, folder, index);
        std::vector<ConversationEntry> listed;
        // The listing has to be made now, because the records move into the scan's cache below.
        EntriesOfRecords(index.records, listed);
        // Before the scan: a change while it runs makes the next load
        // distrust what it writes.
        const FolderStamp stamp = StampOfFolder(folder);
        ConversationCheckResult result;
        result.cache = std::move(index.records);
        ScanConversations(folder, result.cache, result.entries);
        result.sameAsIndex = SameListing(listed, result.entries);
        // A folder whose time moved but whose listing is the same is written again too, so that
        // the index carries the new stamp. The write's result is not looked at, and `done` gets
        // the scan's findings either way.
        if (!result.sameAsIndex || stamp != index.stamp)
            WriteConversationIndex(ConversationIndexPath(folder),
                                   SerializeConversationIndex(folder, stamp, result.cache));
        done(std::move(result));
    };
    // Shared, so a thread that fails to start leaves the work to run here.
    auto job = std::make_shared<decltype(work)>(std::move(work));
    // When no thread can be started, the job runs on the caller, and `done` is called there before
    // StartCheck returns.
    try {
        m_thread = std::thread([job] { (*job)(); });
    } catch (const std::system_error&) {
        (*job)();
    }
}

void ConversationIndexWorker::StartWrite(std::string indexPath, std::string bytes) {
    Join();
    auto work = [indexPath = std::move(indexPath), bytes = std::move(bytes)] {
        WriteConversationIndex(indexPath, bytes);
    };
    try {
        // The thread gets a copy of the work, so the original is still whole for the fallback if
        // the start throws.
        m_thread = std::thread(work);
    } catch (const std::system_error&) {
        work();
    }
}
