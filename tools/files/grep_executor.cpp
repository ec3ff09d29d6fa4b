#include "tools/files/grep_executor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <system_error>

#include "app/events.h"
#include "app/path_helpers.h"
#include "platform/unique_fd.h"
#include "tools/files/store_guard.h"

wxDEFINE_EVENT(EVT_GREP_RESULT, wxCommandEvent);

namespace {

constexpr uint64_t kMaxContext = 50;
constexpr size_t kMaxMatches = 200;
constexpr uint64_t kMaxFileBytes = 8ull * 1024 * 1024;
constexpr int kMaxDepth = 32;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool ParseContextNumber(const std::string& text, uint64_t maxContext, uint64_t& value, std::string& error) {
    const std::string limit = std::to_string(maxContext);
    value = 0;
    bool overflow = false;
    for (char c : text) {
        if (c < '0' || c > '9') {
            overflow = true;
            break;
        }
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) {
            overflow = true;
            break;
        }
        value = value * 10 + digit;
    }
    if (text.empty() || overflow) {
        error = "grep -C context must be an integer from 0 to " + limit;
        return false;
    }
    if (value > maxContext) {
        error = "grep -C context exceeds maximum " + limit;
        return false;
    }
    return true;
}

// The quoted rule: the pattern between the quotes, the trimmed rest after.
bool ParseQuoted(const std::string& line, std::string& pattern, std::string& rest, std::string& error) {
    const char quote = line[0];
    size_t close = std::string::npos;
    for (size_t i = 1; i < line.size(); ++i)
        if (line[i] == quote && line[i - 1] != '\\') {
            close = i;
            break;
        }
    if (line.size() == 1 || close == std::string::npos) {
        error = "Unterminated quoted grep pattern.";
        return false;
    }
    if (close + 1 < line.size() && !IsBlank(line[close + 1])) {
        error = "Quoted grep pattern must be followed by whitespace.";
        return false;
    }
    pattern = line.substr(1, close - 1);
    rest = TrimAsciiBlanks(line.substr(close + 1));
    return true;
}

}  // namespace

GrepArguments ParseGrepArguments(const std::string& text, uint64_t maxContext) {
    GrepArguments a;
    std::string t = TrimAsciiBlanks(text);
    if (t.empty()) {
        a.error = "grep requires a non-empty pattern";
        return a;
    }
    bool marker = false;
    bool optionLineBreak = false;
    std::string rest = t;
    if (t.rfind("@context=", 0) == 0) {
        marker = true;
        const size_t brk = t.find_first_of("\r\n");
        if (brk == std::string::npos) {
            a.error = "native grep context marker requires a pattern on the next line";
            return a;
        }
        if (!ParseContextNumber(TrimAsciiBlanks(t.substr(9, brk - 9)), maxContext, a.context_lines, a.error))
            return a;
        size_t after = brk;
        while (after < t.size() && (t[after] == '\r' || t[after] == '\n')) ++after;
        rest = TrimAsciiBlanks(t.substr(after));
    } else if (t.rfind("-C", 0) == 0 &&
               (t.size() == 2 || std::isdigit(static_cast<unsigned char>(t[2])) ||
                std::isspace(static_cast<unsigned char>(t[2])) || t[2] == '-' || t[2] == '+')) {
        size_t i = 2;
        while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
        size_t digits = i;
        while (digits < t.size() && t[digits] >= '0' && t[digits] <= '9') ++digits;
        if (digits < t.size() && !std::isspace(static_cast<unsigned char>(t[digits]))) {
            if (digits == i) {
                a.error = "grep -C context must be an integer from 0 to " + std::to_string(maxContext);
            } else {
                a.error = "grep -C context must be followed by whitespace";
            }
            return a;
        }
        if (!ParseContextNumber(t.substr(i, digits - i), maxContext, a.context_lines, a.error)) return a;
        optionLineBreak = digits < t.size() && (t[digits] == '\r' || t[digits] == '\n');
        rest = TrimAsciiBlanks(t.substr(digits));
    }

    const size_t brk = rest.find_first_of("\r\n");
    if (brk != std::string::npos) {
        const std::string line = TrimAsciiBlanks(rest.substr(0, brk));
        size_t after = brk;
        while (after < rest.size() && (rest[after] == '\r' || rest[after] == '\n')) ++after;
        a.path = TrimAsciiBlanks(rest.substr(after));
        if (marker || line.empty() || (line[0] != '"' && line[0] != '\'')) {
            a.pattern = line;
        } else {
            std::string after_quote;
            if (ParseQuoted(line, a.pattern, after_quote, a.error) && !after_quote.empty())
                a.error = "Quoted grep pattern must occupy its complete line.";
        }
    } else if (marker) {
        a.pattern = rest;
    } else if (!rest.empty() && (rest[0] == '"' || rest[0] == '\'')) {
        ParseQuoted(rest, a.pattern, a.path, a.error);
    } else if (optionLineBreak) {
        a.pattern = rest;
    } else {
        const size_t blank = rest.find_first_of(" \t");
        if (blank == std::string::npos) {
            a.pattern = rest;
        } else {
            a.pattern = TrimAsciiBlanks(rest.substr(0, blank));
            a.path = TrimAsciiBlanks(rest.substr(blank + 1));
        }
    }
    if (a.error.empty() && a.pattern.empty()) a.error = "Empty grep pattern.";
    return a;
}

namespace {

struct SearchState {
    const std::string& pattern;
    uint64_t contextLines;
    const StoreGuard& guard;
    const std::atomic<bool>& cancel;
    std::chrono::steady_clock::time_point deadline;
    std::string body;
    size_t matches = 0;
    size_t files = 0;
    size_t skippedStores = 0;
    bool cancelled = false;
    bool timedOut = false;
    bool full = false;

    bool ShouldStop() {
        if (cancel.load()) cancelled = true;
        if (std::chrono::steady_clock::now() > deadline) timedOut = true;
        return cancelled || timedOut || full;
    }
};

void SearchFile(const std::string& path, const std::string& label, SearchState& state) {
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (state.guard.ProtectsDescriptor(fd.Get())) {
        ++state.skippedStores;
        return;
    }
    std::string bytes;
    char buffer[65536];
    while (bytes.size() < kMaxFileBytes) {
        const ssize_t got = ::read(fd.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
    }
    if (bytes.find('\0') != std::string::npos) return;  // not text
    ++state.files;
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    size_t shownUpTo = 0;  // lines before this index are already in the body
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i % 256 == 0 && state.ShouldStop()) return;
        if (lines[i].find(state.pattern) == std::string::npos) continue;
        const size_t from = std::max<size_t>(shownUpTo, i > state.contextLines ? i - state.contextLines : 0);
        const size_t to = std::min<size_t>(lines.size() - 1, i + state.contextLines);
        if (state.contextLines > 0 && from > shownUpTo && shownUpTo > 0) state.body += "--\n";
        for (size_t k = from; k <= to; ++k)
            state.body += label + (k == i ? ":" : "-") + std::to_string(k + 1) + (k == i ? ": " : "- ") +
                          lines[k] + "\n";
        shownUpTo = to + 1;
        if (++state.matches >= kMaxMatches) {
            state.full = true;
            return;
        }
    }
}

void SearchFolder(const std::string& folder, const std::string& prefix, int depth, SearchState& state) {
    if (depth > kMaxDepth || state.ShouldStop()) return;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (name == "." || name == ".." || name[0] == '.') continue;  // hidden entries are not searched
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (state.ShouldStop()) return;
        const std::string full = JoinPath(folder, name);
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;  // links are not followed
        const std::string label = prefix.empty() ? name : prefix + "/" + name;
        if (S_ISDIR(st.st_mode)) {
            if (state.guard.Protects(st.st_dev, st.st_ino)) {
                ++state.skippedStores;
                continue;
            }
            SearchFolder(full, label, depth + 1, state);
        } else if (S_ISREG(st.st_mode)) {
            SearchFile(full, label, state);
        }
    }
}

}  // namespace

GrepResult RunGrepSearch(const std::string& pattern, const std::string& target, uint64_t contextLines,
                         const ToolContext& context, const std::atomic<bool>& cancel) {
    GrepResult result;
    const auto started = std::chrono::steady_clock::now();
    const StoreGuard guard(context);
    const int timeout = context.timeout_ms > 0 ? context.timeout_ms : 300000;
    SearchState state{pattern, contextLines, guard, cancel, started + std::chrono::milliseconds(timeout)};
    struct stat st {};
    if (guard.Protects(target)) {
        result.error = StoreGuardRefusal("grep");
        result.chips = {"blocked"};
    } else if (::stat(target.c_str(), &st) != 0) {
        result.error = "Path not found: " + target;
        result.chips = {"failed"};
    } else if (S_ISDIR(st.st_mode)) {
        SearchFolder(target, std::string(), 0, state);
    } else {
        const size_t slash = target.rfind('/');
        SearchFile(target, slash == std::string::npos ? target : target.substr(slash + 1), state);
    }
    result.elapsed_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!result.error.empty()) return result;
    result.cancelled = state.cancelled;
    result.timed_out = state.timedOut;
    result.body = state.matches == 0 ? "No matches for \"" + pattern + "\" in " + target + ".\n" : state.body;
    if (state.full) result.body += "[stopped after " + std::to_string(kMaxMatches) + " matches]\n";
    result.body = RepairUtf8(result.body);
    result.chips = {std::to_string(state.matches) + (state.matches == 1 ? " match" : " matches")};
    if (state.cancelled) result.chips.push_back("cancelled");
    if (state.timedOut) result.chips.push_back("timed out");
    if (state.skippedStores > 0) result.chips.push_back("stores skipped");
    return result;
}

GrepExecutor::GrepExecutor(wxEvtHandler* owner, std::weak_ptr<bool> alive)
    : m_owner(owner), m_alive(std::move(alive)) {}

GrepExecutor::~GrepExecutor() {
    m_cancel->store(true);
    if (m_thread.joinable()) m_thread.join();
}

bool GrepExecutor::Start(const std::string& pattern, const std::string& target,
                         const std::string& commandEcho, const ToolContext& context, uint64_t contextLines) {
    if (m_busy->load() || pattern.empty() || contextLines > kMaxContext) return false;
    if (m_thread.joinable()) m_thread.join();  // not busy: that search has posted its result
    m_cancel->store(false);
    m_busy->store(true);
    ToolContext copy = context;
    copy.owner = nullptr;
    copy.owner_alive.reset();
    copy.history = nullptr;
    copy.connectionSetup = nullptr;
    try {
        m_thread = std::thread([owner = m_owner, alive = m_alive, cancel = m_cancel, busy = m_busy, pattern,
                                target, commandEcho, copy = std::move(copy), contextLines] {
            GrepResult result = RunGrepSearch(pattern, target, contextLines, copy, *cancel);
            result.command_echo = commandEcho;
            wxCommandEvent* event = MakeCommandEvent(EVT_GREP_RESULT, 0, std::string());
            event->SetClientObject(new GrepResultClientData(std::move(result)));
            PostToAliveHandler(owner, alive, event);
            busy->store(false);
        });
    } catch (const std::system_error&) {
        m_busy->store(false);
        return false;
    }
    return true;
}
