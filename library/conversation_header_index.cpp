#include "library/conversation_header_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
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

constexpr unsigned char kPinned = 1, kArchived = 2, kHasUpdatedAt = 4;

uint64_t Fnv1a(const char* data, size_t size) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) {
        hash ^= static_cast<unsigned char>(data[i]);
        hash *= 1099511628211ull;
    }
    return hash;
}

template <typename T>
void Put(std::string& out, T value) {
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
        if (m_size - m_pos < sizeof value) return false;
        std::memcpy(&value, m_data + m_pos, sizeof value);
        m_pos += sizeof value;
        return true;
    }
    bool GetText(std::string& text) {
        uint32_t length = 0;
        if (!Get(length) || m_size - m_pos < length) return false;
        text.assign(m_data + m_pos, length);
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
bool ListableName(const std::string& name) {
    return name.size() >= 5 && name[0] != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos && name.compare(name.size() - 5, 5, ".json") == 0;
}

std::string FolderPrefix(const std::string& folder) {
    // JoinPath's own form, so keys made here match the scan's.
    const std::string probe = JoinPath(folder, "x");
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

}  // namespace

FolderStamp StampOfFolder(const std::string& folder) {
    FolderStamp stamp;
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return stamp;
    stamp.valid = true;
    stamp.device = static_cast<uint64_t>(st.st_dev);
    stamp.inode = static_cast<uint64_t>(st.st_ino);
    stamp.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}

std::string ConversationIndexPath(const std::string& folder) {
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
    Put<uint64_t>(out, stamp.valid ? stamp.device : 0);
    Put<uint64_t>(out, stamp.valid ? stamp.inode : 0);
    Put<int64_t>(out, stamp.valid ? stamp.mtimeNs : 0);
    const size_t countAt = out.size();
    Put<uint64_t>(out, 0);
    uint64_t count = 0;
    for (const auto& [path, record] : records) {
        if (path.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string name = path.substr(prefix.size());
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
    Put<uint64_t>(out, Fnv1a(out.data(), out.size()));
    return out;
}

bool LoadConversationIndex(const std::string& indexPath, const std::string& folder, ConversationIndex& out) {
    out = ConversationIndex();
    platform::UniqueFd fd(
        ::open(indexPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.Valid()) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > kMaxIndexBytes)
        return false;
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), &bytes[got], bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // shorter than it said: changed under us
        got += static_cast<size_t>(n);
    }
    if (bytes.size() < sizeof kMagic + 4 * 8 + 8 || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        return false;
    const size_t body = bytes.size() - 8;
    uint64_t sum = 0;
    std::memcpy(&sum, bytes.data() + body, sizeof sum);
    if (sum != Fnv1a(bytes.data(), body)) return false;

    Cursor cursor(bytes.data() + sizeof kMagic, body - sizeof kMagic);
    ConversationIndex index;
    uint64_t count = 0;
    if (!cursor.Get(index.stamp.device) || !cursor.Get(index.stamp.inode) ||
        !cursor.Get(index.stamp.mtimeNs) || !cursor.Get(count) || count > cursor.Left() / kMinRecordBytes)
        return false;
    index.stamp.valid = index.stamp.device != 0 || index.stamp.inode != 0 || index.stamp.mtimeNs != 0;
    const std::string prefix = FolderPrefix(folder);
    index.records.reserve(static_cast<size_t>(count));
    std::string name;
    for (uint64_t i = 0; i < count; ++i) {
        CachedConversationHeader record;
        unsigned char flags = 0;
        if (!cursor.GetText(name) || !cursor.GetText(record.title) || !cursor.GetText(record.projectId) ||
            !cursor.GetText(record.projectName) || !cursor.Get(flags) || !cursor.Get(record.updatedAtMs) ||
            !cursor.Get(record.fileTimeMs) || !cursor.Get(record.fileSize))
            return false;
        if (!ListableName(name) || record.title.empty() || flags > 7) return false;
        record.pinned = flags & kPinned;
        record.archived = flags & kArchived;
        record.hasUpdatedAt = flags & kHasUpdatedAt;
        if (!index.records.emplace(prefix + name, std::move(record)).second) return false;
    }
    if (cursor.Left() != 0) return false;
    out = std::move(index);
    return true;
}

bool WriteConversationIndex(const std::string& indexPath, const std::string& bytes) {
    // Atomic, without the fsyncs: an index lost to a crash is rebuilt by
    // the next scan, and a torn one fails its checksum.
    platform::DurableWriteOptions options;
    options.durable = false;
    platform::DurableFileWriter writer(indexPath, options);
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
        // As the scan dates an entry: "updated_at", else the file's time,
        // else the epoch.
        const int64_t ms = record.hasUpdatedAt ? record.updatedAtMs : static_cast<int64_t>(record.fileTimeMs);
        entry.updated = wxDateTime(wxLongLong(ms));
    }
    // The scan's order: newest first, ties by path here (the folder's own
    // order is not known without reading it).
    std::vector<std::pair<int64_t, size_t>> order(out.size());
    for (size_t i = 0; i < out.size(); ++i) order[i] = {ToMs(out[i].updated), i};
    std::sort(order.begin(), order.end(), [&out](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first > b.first;
        return out[a.second].path < out[b.second].path;
    });
    std::vector<ConversationEntry> sorted;
    sorted.reserve(out.size());
    for (const auto& [ms, i] : order) sorted.push_back(std::move(out[i]));
    out.swap(sorted);
}

bool SameListing(const std::vector<ConversationEntry>& a, const std::vector<ConversationEntry>& b) {
    if (a.size() != b.size()) return false;
    std::unordered_map<std::string, const ConversationEntry*> byPath;
    byPath.reserve(a.size());
    for (const ConversationEntry& entry : a) byPath.emplace(entry.path, &entry);
    if (byPath.size() != a.size()) return false;
    for (const ConversationEntry& entry : b) {
        auto found = byPath.find(entry.path);
        if (found == byPath.end() || !SameEntry(*found->second, entry)) return false;
    }
    return true;
}

void ConversationIndexWorker::Join() {
    if (m_thread.joinable()) m_thread.join();
}

void ConversationIndexWorker::StartCheck(std::string folder, ConversationIndex index,
                                         std::function<void(ConversationCheckResult)> done) {
    Join();
    auto work = [folder = std::move(folder), index = std::move(index), done = std::move(done)]() mutable {
        std::vector<ConversationEntry> listed;
        EntriesOfRecords(index.records, listed);
        // Before the scan: a change while it runs makes the next load
        // distrust what it writes.
        const FolderStamp stamp = StampOfFolder(folder);
        ConversationCheckResult result;
        result.cache = std::move(index.records);
        ScanConversations(folder, result.cache, result.entries);
        result.sameAsIndex = SameListing(listed, result.entries);
        if (!result.sameAsIndex || stamp != index.stamp)
            WriteConversationIndex(ConversationIndexPath(folder),
                                   SerializeConversationIndex(folder, stamp, result.cache));
        done(std::move(result));
    };
    // Shared, so a thread that fails to start leaves the work to run here.
    auto job = std::make_shared<decltype(work)>(std::move(work));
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
        m_thread = std::thread(work);
    } catch (const std::system_error&) {
        work();
    }
}
