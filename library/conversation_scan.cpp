#include "library/conversation_scan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "platform/unique_fd.h"

namespace {

constexpr const char* kSessionContextPrefix = "[Session context:";
// A line longer than this ends the read: a file with no line feeds costs
// a bounded amount and is listed by what was found or by its name.
constexpr size_t kMaxLineBytes = size_t(1) << 20;

std::function<void(const std::string&)>& OpenHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Position just after `"key"` and its ":" and the blanks that follow, or
// npos when the key is not the line's first token.
size_t ValueStart(const std::string& line, const char* key) {
    const std::string needle = std::string("\"") + key + "\"";
    const size_t at = line.find(needle);
    if (at == std::string::npos) return std::string::npos;
    const size_t first = line.find_first_not_of(" \t");
    if (first != at) return std::string::npos;
    size_t colon = line.find(':', at + needle.size());
    if (colon == std::string::npos) return std::string::npos;
    size_t pos = colon + 1;
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    return pos;
}

// Reads a descriptor a line at a time (split at "\n", a trailing "\r"
// dropped), counting the bytes it took.
class LineReader {
public:
    LineReader(int fd, uint64_t* bytesRead) : m_fd(fd), m_bytesRead(bytesRead) {}

    // False at the end, on a read error or for an over-long line.
    bool Next(std::string& line) {
        line.clear();
        for (;;) {
            if (m_pos < m_filled) {
                const char* begin = m_buffer + m_pos;
                const void* nl = std::memchr(begin, '\n', m_filled - m_pos);
                const size_t take = nl ? static_cast<const char*>(nl) - begin : m_filled - m_pos;
                line.append(begin, take);
                m_pos += take + (nl ? 1 : 0);
                if (line.size() > kMaxLineBytes) return false;
                if (nl) break;
            }
            if (m_eof) {
                if (line.empty()) return false;
                break;
            }
            // Small first reads: a header is a few hundred bytes of a file
            // that may hold megabytes of messages.
            const ssize_t n = ::read(m_fd, m_buffer, m_chunk);
            m_chunk = std::min(m_chunk * 2, sizeof m_buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                m_eof = true;
                m_filled = m_pos = 0;
                continue;
            }
            m_filled = static_cast<size_t>(n);
            m_pos = 0;
            if (m_bytesRead) *m_bytesRead += m_filled;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }

private:
    int m_fd;
    uint64_t* m_bytesRead;
    char m_buffer[65536];
    size_t m_chunk = 512;
    size_t m_filled = 0;
    size_t m_pos = 0;
    bool m_eof = false;
};

// Bracket depth change of a line, strings skipped. `from` lets the line
// that opens the message array count only what follows its key.
int DepthChange(const std::string& line, size_t from = 0) {
    int depth = 0;
    bool inString = false;
    for (size_t i = from; i < line.size(); ++i) {
        const char c = line[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return depth;
}

struct HeaderFacts {
    std::string title;
    std::string projectId;
    std::string projectName;
    bool pinned = false;
    bool archived = false;
    bool hasUpdatedAt = false;
    wxDateTime updated;
};

// The first user message's content decides a session-context title.
void ReadSessionContextTitle(LineReader& reader, const std::string& messagesLine, size_t keyEnd,
                             HeaderFacts& facts) {
    int depth = DepthChange(messagesLine, keyEnd);
    std::string role, content;
    bool hasRole = false, hasContent = false;
    std::string line;
    while (depth > 0 && reader.Next(line)) {
        // Members of a message object sit one level inside the array.
        if (depth == 2) {
            if (!hasRole) hasRole = FindJsonStringField(line, "role", role);
            if (!hasContent) hasContent = FindJsonStringField(line, "content", content);
        }
        depth += DepthChange(line);
        if (hasRole && hasContent && role == "user") break;
        if (depth <= 1) {
            role.clear();
            content.clear();
            hasRole = hasContent = false;
        }
    }
    if (!(hasRole && hasContent && role == "user")) return;
    if (StartsWith(content, kSessionContextPrefix)) {
        const size_t close = content.find(']');
        if (close == std::string::npos) return;
        content.erase(0, close + 1);
    }
    std::string collapsed = CollapsePreviewWhitespace(content);
    if (!collapsed.empty()) facts.title = std::move(collapsed);
}

enum class HeaderKey { Other, Title, ProjectId, ProjectName, UpdatedAt, Pinned, Archived };

// The quoted name that opens the line (after spaces and tabs).
HeaderKey FirstKeyOf(const std::string& line) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] != '"') return HeaderKey::Other;
    const size_t close = line.find('"', first + 1);
    if (close == std::string::npos) return HeaderKey::Other;
    const char* name = line.data() + first + 1;
    const size_t length = close - first - 1;
    auto is = [name, length](const char* key) {
        return std::strlen(key) == length && std::memcmp(name, key, length) == 0;
    };
    if (is("title")) return HeaderKey::Title;
    if (is("project_id")) return HeaderKey::ProjectId;
    if (is("project_name")) return HeaderKey::ProjectName;
    if (is("updated_at")) return HeaderKey::UpdatedAt;
    if (is("pinned")) return HeaderKey::Pinned;
    if (is("archived")) return HeaderKey::Archived;
    return HeaderKey::Other;
}

void ReadHeader(int fd, HeaderFacts& facts, uint64_t* bytesRead) {
    LineReader reader(fd, bytesRead);
    bool haveTitle = false, haveProjectId = false, haveProjectName = false, haveUpdated = false;
    std::string line;
    while (reader.Next(line)) {
        const size_t messages = line.size() >= 10 ? line.find("\"messages\"") : std::string::npos;
        if (messages != std::string::npos) {
            if (StartsWith(facts.title, kSessionContextPrefix))
                ReadSessionContextTitle(reader, line, messages + 10, facts);
            return;
        }
        // A field counts only as the line's first token, so the key there
        // says which one the line can hold: one look instead of six.
        const HeaderKey key = FirstKeyOf(line);
        switch (key) {
            case HeaderKey::Title:
                if (!haveTitle) haveTitle = FindJsonStringField(line, "title", facts.title);
                break;
            case HeaderKey::ProjectId:
                if (!haveProjectId) haveProjectId = FindJsonStringField(line, "project_id", facts.projectId);
                break;
            case HeaderKey::ProjectName:
                if (!haveProjectName)
                    haveProjectName = FindJsonStringField(line, "project_name", facts.projectName);
                break;
            case HeaderKey::UpdatedAt:
                if (!haveUpdated) {
                    std::string text;
                    haveUpdated = FindJsonStringField(line, "updated_at", text);
                    wxDateTime parsed;
                    if (haveUpdated && ParseIsoDateTime(text, parsed)) {
                        facts.updated = parsed;
                        facts.hasUpdatedAt = true;
                    }
                }
                break;
            case HeaderKey::Pinned:
                FindJsonBoolField(line, "pinned", facts.pinned);
                break;
            case HeaderKey::Archived:
                FindJsonBoolField(line, "archived", facts.archived);
                break;
            case HeaderKey::Other:
                break;
        }
    }
}

wxDateTime FromMs(int64_t ms) {
    return wxDateTime(wxLongLong(ms));
}

int64_t ToMs(const wxDateTime& time) {
    return time.GetValue().GetValue();
}

int Digits(const std::string& text, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

void SetConversationScanOpenHook(std::function<void(const std::string&)> hook) {
    OpenHook() = std::move(hook);
}

bool FindJsonStringField(const std::string& line, const char* key, std::string& out) {
    const size_t start = ValueStart(line, key);
    if (start == std::string::npos || start >= line.size() || line[start] != '"') return false;
    for (size_t i = start + 1; i < line.size(); ++i) {
        if (line[i] != '"') continue;
        size_t backslashes = 0;
        for (size_t j = i; j > start + 1 && line[j - 1] == '\\'; --j) ++backslashes;
        if (backslashes % 2 == 0) {
            out = UnescapeJsonString(line.substr(start + 1, i - start - 1));
            return true;
        }
    }
    return false;
}

bool FindJsonBoolField(const std::string& line, const char* key, bool& out) {
    const size_t start = ValueStart(line, key);
    if (start == std::string::npos) return false;
    if (line.compare(start, 4, "true") == 0) {
        out = true;
        return true;
    }
    if (line.compare(start, 5, "false") == 0) {
        out = false;
        return true;
    }
    return false;
}

std::string UnescapeJsonString(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        switch (next) {
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                out += ' ';
                break;
            default:
                out += next;
        }
    }
    return out;
}

bool ParseIsoDateTime(const std::string& text, wxDateTime& out) {
    if (text.size() < 19) return false;
    if (text[4] != '-' || text[7] != '-' || text[13] != ':' || text[16] != ':') return false;
    if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return false;
    const int year = Digits(text, 0, 4), month = Digits(text, 5, 2), day = Digits(text, 8, 2);
    const int hour = Digits(text, 11, 2), minute = Digits(text, 14, 2);
    int second = Digits(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return false;
    if (second == 60) second = 59;
    size_t pos = 19;
    int ms = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        int taken = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            if (taken < 3) {
                ms = ms * 10 + (text[pos] - '0');
                ++taken;
            }
            ++pos;
        }
        for (; taken < 3 && taken > 0; ++taken) ms *= 10;
    }
    bool zoned = false;
    long offsetSeconds = 0;
    if (pos < text.size()) {
        const char z = text[pos];
        if ((z == 'Z' || z == 'z') && pos + 1 == text.size()) {
            zoned = true;
        } else if (z == '+' || z == '-') {
            const int oh = pos + 3 <= text.size() ? Digits(text, pos + 1, 2) : -1;
            size_t mAt = pos + 3;
            if (mAt < text.size() && text[mAt] == ':') ++mAt;
            const int om = mAt + 2 <= text.size() ? Digits(text, mAt, 2) : -1;
            if (oh >= 0 && oh <= 23 && om >= 0 && om <= 59 && mAt + 2 == text.size()) {
                zoned = true;
                offsetSeconds = (z == '+' ? 1 : -1) * (oh * 3600L + om * 60L);
            }
        }
    }
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    time_t seconds;
    if (zoned) {
        seconds = ::timegm(&tm);
        if (seconds == static_cast<time_t>(-1) && !(year == 1969 && month == 12 && day == 31)) return false;
        seconds -= offsetSeconds;
    } else {
        tm.tm_isdst = -1;
        seconds = std::mktime(&tm);
        if (seconds == static_cast<time_t>(-1)) return false;
    }
    out = FromMs(static_cast<int64_t>(seconds) * 1000 + ms);
    return out.IsValid();
}

std::string CollapsePreviewWhitespace(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            pendingSpace = !out.empty();
            continue;
        }
        if (pendingSpace) out += ' ';
        pendingSpace = false;
        out += c;
    }
    return out;
}

std::string WxToUtf8ForSidebar(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    if (!utf8.data() || utf8.length() == 0) return std::string();
    return std::string(utf8.data(), utf8.length());
}

void ForgetCachedEntries(ConversationHeaderCache& cache, const std::vector<std::string>& paths) {
    for (const std::string& path : paths)
        if (!path.empty()) cache.erase(path);
}

namespace {

// One listed file while the scan runs: filled by whichever thread takes it.
struct ScanSlot {
    std::string name;
    unsigned char type = DT_UNKNOWN;  // as the listing gave it
    bool listed = false;              // a regular file
    bool opened = false;              // read now, not from the cache
    uint64_t fileTimeMs = 0;
    uint64_t fileSize = 0;
    uint64_t bytesRead = 0;
    ConversationEntry entry;
    CachedConversationHeader record;  // when opened: what the cache keeps
};

// Files a thread takes at a time.
constexpr size_t kScanChunk = 64;
// Below this many files one thread does it all: a thread costs more to
// start than a few dozen stats and reads.
constexpr size_t kFilesPerScanThread = 256;
constexpr unsigned kMaxScanThreads = 8;

// Stats the file and takes its header from the cache when time and size
// match, else reads it. The cache is only read here.
// The time and size the cache compares, and the entry's time until its
// header gives one.
void TakeFileFacts(const struct stat& st, ScanSlot& slot) {
    slot.fileTimeMs = slot.fileSize = 0;
    slot.entry.updated = wxDateTime();
    if (st.st_mtim.tv_sec > 0) {
        slot.fileTimeMs = static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 +
                          static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1000000;
        slot.fileSize = static_cast<uint64_t>(st.st_size);
        slot.entry.updated = FromMs(static_cast<int64_t>(slot.fileTimeMs));
    }
    if (!slot.entry.updated.IsValid()) slot.entry.updated = FromMs(0);
}

void ScanOne(int dirFd, const std::string& folder, const ConversationHeaderCache& cache, ScanSlot& slot) {
    const std::string& name = slot.name;
    ConversationEntry& entry = slot.entry;
    entry.path = JoinPath(folder, name);
    auto cached = cache.find(entry.path);
    // Never blocks on a FIFO swapped in since the listing, never follows a
    // link.
    auto open = [&] {
        return platform::UniqueFd(
            ::openat(dirFd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    };
    platform::UniqueFd fd;
    struct stat st {};
    // A file the cache does not know and the listing calls regular is
    // opened at once: its own fstat gives what a stat by name would.
    if (cached == cache.end() && slot.type == DT_REG) {
        fd = open();
        if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) fd.Reset();
    }
    if (!fd.Valid() &&
        (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)))
        return;
    slot.listed = true;
    TakeFileFacts(st, slot);

    if (!fd.Valid() && cached != cache.end() && slot.fileTimeMs != 0 &&
        cached->second.fileTimeMs == slot.fileTimeMs && cached->second.fileSize == slot.fileSize) {
        const CachedConversationHeader& header = cached->second;
        entry.title = header.title;
        entry.projectId = header.projectId;
        entry.projectName = header.projectName;
        entry.pinned = header.pinned;
        entry.archived = header.archived;
        if (header.hasUpdatedAt) {
            entry.updated = FromMs(header.updatedAtMs);
            entry.hasUpdatedAt = true;
        }
        return;
    }

    slot.opened = true;
    HeaderFacts facts;
    if (!fd.Valid()) {
        fd = open();
        struct stat opened {};
        if (fd.Valid() && (::fstat(fd.Get(), &opened) != 0 || !S_ISREG(opened.st_mode))) fd.Reset();
    }
    if (fd.Valid()) ReadHeader(fd.Get(), facts, &slot.bytesRead);
    if (facts.title.empty()) facts.title = name;
    entry.title = std::move(facts.title);
    entry.projectId = std::move(facts.projectId);
    entry.projectName = std::move(facts.projectName);
    entry.pinned = facts.pinned;
    entry.archived = facts.archived;
    if (facts.hasUpdatedAt) {
        entry.updated = facts.updated;
        entry.hasUpdatedAt = true;
    }
    // The record is made here, off the calling thread, and only moved in.
    CachedConversationHeader& record = slot.record;
    record.title = entry.title;
    record.projectId = entry.projectId;
    record.projectName = entry.projectName;
    record.pinned = entry.pinned;
    record.archived = entry.archived;
    record.hasUpdatedAt = entry.hasUpdatedAt;
    record.updatedAtMs = entry.hasUpdatedAt ? ToMs(entry.updated) : 0;
    record.fileTimeMs = slot.fileTimeMs;
    record.fileSize = slot.fileSize;
}

// A cold scan of thousands of files waits on one open and read after
// another; several threads take chunks of the list, each slot written by
// one thread only, and all are joined before the slots are read.
void ScanSlots(int dirFd, const std::string& folder, const ConversationHeaderCache& cache,
               std::vector<ScanSlot>& slots) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (;;) {
            const size_t from = next.fetch_add(kScanChunk, std::memory_order_relaxed);
            if (from >= slots.size()) return;
            const size_t to = std::min(from + kScanChunk, slots.size());
            for (size_t i = from; i < to; ++i) ScanOne(dirFd, folder, cache, slots[i]);
        }
    };
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const size_t wanted = std::min<size_t>({slots.size() / kFilesPerScanThread, hardware, kMaxScanThreads});
    std::vector<std::thread> helpers;
    for (size_t i = 1; i < wanted; ++i) {
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer helpers; this thread does the rest
        }
    }
    work();
    for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void ScanConversations(const std::string& folder, ConversationHeaderCache& cache,
                       std::vector<ConversationEntry>& out, ConversationScanStats* stats) {
    out.clear();
    platform::DirReader dir(folder);
    if (!dir) return;
    std::vector<platform::DirEntry> names;
    platform::DirEntry item;
    while (dir.Next(&item)) {
        const std::string& name = item.name;
        if (name.empty() || name[0] == '.' || name.size() < 5 ||
            name.compare(name.size() - 5, 5, ".json") != 0)
            continue;
        // Only regular files: a FIFO, socket, folder or link is never opened.
        if (item.type != DT_REG && item.type != DT_UNKNOWN) continue;
        names.push_back(std::move(item));
    }
    std::vector<ScanSlot> slots(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        slots[i].name = std::move(names[i].name);
        slots[i].type = names[i].type;
    }
    names = {};
    ScanSlots(dir.Fd(), folder, cache, slots);

    out.reserve(slots.size());
    cache.reserve(slots.size());
    for (ScanSlot& slot : slots) {
        if (!slot.listed) continue;
        ConversationEntry& entry = slot.entry;
        if (slot.opened) {
            if (OpenHook()) OpenHook()(entry.path);
            if (stats) {
                ++stats->filesOpened;
                stats->bytesRead += slot.bytesRead;
            }
            cache.insert_or_assign(entry.path, std::move(slot.record));
        }
        out.push_back(std::move(entry));
    }
    if (cache.size() > out.size()) {
        std::unordered_set<std::string> listed;
        listed.reserve(out.size());
        for (const ConversationEntry& entry : out) listed.insert(entry.path);
        for (auto it = cache.begin(); it != cache.end();)
            it = listed.count(it->first) ? std::next(it) : cache.erase(it);
    }
    // Newest first, sorted by number and moved once: thousands of entries
    // of four strings each cost more to swap than to place.
    std::vector<std::pair<int64_t, size_t>> order(out.size());
    for (size_t i = 0; i < out.size(); ++i) order[i] = {ToMs(out[i].updated), i};
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<ConversationEntry> sorted;
    sorted.reserve(out.size());
    for (const auto& [ms, i] : order) sorted.push_back(std::move(out[i]));
    out.swap(sorted);
}
