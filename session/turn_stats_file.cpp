/*
 * Turns the statistics of one reply into a tab-separated row and back, and appends such rows to
 * files in a conversation folder. Rows are read by column name, through the nearest header above
 * them, so one file can hold several layouts: AppendTurnStatsFile writes a fresh header when the
 * file's last one differs, and LoadTurnStatsFile changes layout there. An unknown number is
 * negative in memory and an empty field on disk, and parsing gives -1 back. No file stays open
 * between calls.
 */
#include "session/turn_stats_file.h"

#include <charconv>
#include <ctime>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"

namespace {

constexpr const char* kTurnStatsFile = "turn_stats.tsv";
constexpr const char* kCalibrationFile = "ctx_calibration.tsv";
// Limits what is loaded; the file itself keeps its older rows.
constexpr size_t kMaxRows = 1000;

// FormatTurnStatsRow pushes its fields in this order, so a new column goes into both places.
// ParseTurnStatsRow looks the names up as literals, so a renamed column has to change there too.
const char* const kColumns[] = {"time",
                                "model",
                                "prompt_tokens",
                                "completion_tokens",
                                "cached_tokens",
                                "reasoning_tokens",
                                "first_byte_ms",
                                "first_token_ms",
                                "total_ms",
                                "gen_tok_s",
                                "prompt_tok_s",
                                "server_timings",
                                "server_prompt_n",
                                "server_cache_n",
                                "server_predicted_n",
                                "server_prompt_ms",
                                "server_predicted_ms",
                                "model_remote"};

std::string JoinTabs(const char* const* names, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i) out += '\t';
        out += names[i];
    }
    return out;
}

// Negative means unknown: -1 becomes an empty field, while a true 0 is written as "0".
std::string IntField(long long value) {
    return value < 0 ? std::string() : std::to_string(value);
}
std::string FixedField(double value, int decimals) {
    return value < 0 ? std::string() : FormatFixed(value, "", decimals);
}

// A tab or line break inside the name would shift the later columns or split the row, so each
// becomes a space.
std::string CleanModel(std::string model) {
    for (char& c : model)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return model;
}

// Tells a repeated header from a data row, which begins with a time text. A line shorter than five
// characters simply compares unequal.
bool IsHeaderLine(const std::string& line) {
    return line.compare(0, 5, "time\t") == 0;
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// "/a" and "/a/" both give "/a/name". An empty folder would give "/name" at the file system root,
// so the callers turn it away first.
std::string FolderFile(const std::string& folder, const char* name) {
    if (!folder.empty() && folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// The whole field must be the number: "12x", " 12" and "+12" fail, as does 2147483648, which is
// over the int32_t range. `out` changes only on success.
bool ParseWholeInt(const std::string& field, int32_t& out) {
    if (field.empty()) return false;
    int32_t value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value, 10);
    if (ec != std::errc() || end != field.data() + field.size()) return false;
    out = value;
    return true;
}

// Same contract for decimals. from_chars ignores the locale, so "3,5" stops at the comma and
// fails.
bool ParseWholeDouble(const std::string& field, double& out) {
    if (field.empty()) return false;
    double value = 0;
    auto [end, ec] =
        std::from_chars(field.data(), field.data() + field.size(), value, std::chars_format::general);
    if (ec != std::errc() || end != field.data() + field.size()) return false;
    out = value;
    return true;
}

void StripCr(std::string& line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

}  // namespace

const std::string& TurnStatsHeader() {
    // Built on the first call and kept, so the returned reference stays valid. The count comes
    // from the array, so a new column is picked up here by itself.
    static const std::string header = JoinTabs(kColumns, sizeof kColumns / sizeof kColumns[0]);
    return header;
}

const std::string& ContextCalibrationHeader() {
    static const char* const names[] = {"time",       "model",           "req_bytes",     "prompt_tokens",
                                        "est_tokens", "bytes_per_token", "est_error_pct", "elided"};
    // The 8 is the length of `names`; a column added there needs it raised, and
    // FormatContextCalibrationRow extended in the same order.
    static const std::string header = JoinTabs(names, 8);
    return header;
}

std::string TurnStatsTimeText() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[80];
    // tm counts years from 1900 and months from 0: 124 and 4 print as 2024 and 05.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return buffer;
}

std::vector<std::string> SplitTurnStatsFields(const std::string& line) {
    // Starting with one field gives one more field than there are tabs: "a\t\tb" becomes "a", ""
    // and "b", so empty fields keep their position.
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == '\r' || c == '\n') continue;
        if (c == '\t')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

// Pushes one field per entry of kColumns; one pushed out of turn would be read back under the
// wrong name. timeText goes in as it is and so must hold no tab or line break.
std::string FormatTurnStatsRow(const TurnStats& s, const std::string& timeText,
                               const std::string& fallbackModel) {
    std::vector<std::string> f;
    f.reserve(18);
    f.push_back(timeText);
    f.push_back(CleanModel(s.model.empty() ? fallbackModel : s.model));
    f.push_back(IntField(s.promptTokens));
    f.push_back(IntField(s.completionTokens));
    f.push_back(IntField(s.cachedTokens));
    f.push_back(IntField(s.reasoningTokens));
    f.push_back(FixedField(s.firstByteMs, 0));
    f.push_back(FixedField(s.firstTokenMs, 0));
    f.push_back(FixedField(s.totalMs, 0));
    f.push_back(FixedField(s.GenTokensPerSecond(), 2));
    f.push_back(s.serverTimings && s.serverPromptPerSecond > 0 ? FormatFixed(s.serverPromptPerSecond, "", 2)
                                                               : std::string());
    f.push_back(s.serverTimings ? "1" : "0");
    f.push_back(IntField(s.serverPromptN));
    f.push_back(IntField(s.serverCacheN));
    f.push_back(IntField(s.serverPredictedN));
    f.push_back(FixedField(s.serverPromptMs, 1));
    f.push_back(FixedField(s.serverPredictedMs, 1));
    // Three states: 0, 1, and empty for anything else, which is read back as -1.
    f.push_back(s.modelRemote == 0 ? "0" : s.modelRemote == 1 ? "1" : "");
    std::string row;
    for (size_t i = 0; i < f.size(); ++i) {
        if (i) row += '\t';
        row += f[i];
    }
    return row;
}

// Column order and extra columns do not matter, as values are found by name. Only a row of fewer
// than three fields leaves `s` untouched; one refused at the end has already written its values.
bool ParseTurnStatsRow(const std::vector<std::string>& header, const std::string& line, TurnStats& s) {
    const std::vector<std::string> fields = SplitTurnStatsFields(line);
    if (fields.size() < 3) return false;
    // The first column of that name wins. A name the header lacks, or a row too short to reach it,
    // gives an empty text, which the two readers below turn into -1.
    auto field = [&](const char* name) -> std::string {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == name) return i < fields.size() ? fields[i] : std::string();
        return std::string();
    };
    auto readInt = [&](const char* name, int32_t& out) {
        int32_t value = -1;
        out = ParseWholeInt(field(name), value) ? value : -1;
    };
    auto readDouble = [&](const char* name, double& out) {
        double value = -1;
        out = ParseWholeDouble(field(name), value) ? value : -1;
    };

    const std::string model = field("model");
    if (!model.empty()) s.model = model;
    const std::string remote = field("model_remote");
    s.modelRemote = remote == "0" ? 0 : remote == "1" ? 1 : -1;
    readInt("prompt_tokens", s.promptTokens);
    readInt("completion_tokens", s.completionTokens);
    readInt("cached_tokens", s.cachedTokens);
    readInt("reasoning_tokens", s.reasoningTokens);
    readDouble("first_byte_ms", s.firstByteMs);
    readDouble("first_token_ms", s.firstTokenMs);
    readDouble("total_ms", s.totalMs);
    double genTokS = -1;
    double promptTokS = -1;
    readDouble("gen_tok_s", genTokS);
    readDouble("prompt_tok_s", promptTokS);
    // The flag decides where the stored speeds belong: with it they are the server's own figures,
    // without it gen_tok_s goes to storedGenTokS and prompt_tok_s is dropped.
    if (field("server_timings") == "1") {
        s.serverTimings = true;
        readInt("server_prompt_n", s.serverPromptN);
        readInt("server_cache_n", s.serverCacheN);
        readInt("server_predicted_n", s.serverPredictedN);
        readDouble("server_prompt_ms", s.serverPromptMs);
        readDouble("server_predicted_ms", s.serverPredictedMs);
        s.serverPredictedPerSecond = genTokS;
        s.serverPromptPerSecond = promptTokS;
    } else {
        s.serverTimings = false;
        s.storedGenTokS = genTokS;
    }
    // The same test AppendTurnStatsFile makes before writing: one of these three must be present
    // for a row to count.
    return s.totalMs >= 0 || s.promptTokens >= 0 || s.serverTimings;
}

// Walks the text line by line; the last line needs no line break. A row that fails to parse is
// skipped without ending the load.
std::vector<TurnStats> LoadTurnStatsFile(const std::string& text) {
    std::vector<TurnStats> rows;
    std::vector<std::string> header;
    bool haveHeader = false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line == "\r") {
            if (end == text.size()) break;
            continue;
        }
        if (!haveHeader) {
            header = SplitTurnStatsFields(line);
            // Without a header the fields have no names, so a text whose first non-blank line does
            // not begin with the time column yields no rows at all.
            if (header.empty() || header[0] != "time") return {};
            haveHeader = true;
        } else if (IsHeaderLine(line)) {
            header = SplitTurnStatsFields(line);
        } else {
            TurnStats stats;
            if (ParseTurnStatsRow(header, line, stats)) rows.push_back(std::move(stats));
        }
        if (end == text.size()) break;
    }
    // Rows are appended, so the oldest stand in front: of 1003 rows the first 3 are erased.
    if (rows.size() > kMaxRows) rows.erase(rows.begin(), rows.end() - kMaxRows);
    return rows;
}

bool AppendTurnStatsFile(const std::string& folder, const TurnStats& stats, const std::string& timeText) {
    try {
        if (!(stats.totalMs >= 0 || stats.promptTokens >= 0 || stats.serverTimings)) return false;
        if (!IsDirectory(folder)) return false;
        const std::string path = FolderFile(folder, kTurnStatsFile);
        // Stays empty for a new file and so differs from the current header, which is then written
        // first. In an existing file the last header counts, as it governs the rows appended after
        // it.
        std::string lastHeader;
        if (FileExists(path)) {
            std::ifstream in(path, std::ios::binary);
            if (!in) return false;
            std::string line;
            while (std::getline(in, line)) {
                // getline leaves the CR of a CR LF ending, and with it an up-to-date header would
                // not compare equal.
                StripCr(line);
                if (IsHeaderLine(line)) lastHeader = line;
            }
            if (in.bad()) return false;
        }
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (!out) return false;
        std::string text;
        if (lastHeader != TurnStatsHeader()) text += TurnStatsHeader() + "\n";
        text += FormatTurnStatsRow(stats, timeText, stats.model) + "\n";
        // Header and row go out in one write; the flush brings a write error to light before the
        // stream is asked for the result.
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        return static_cast<bool>(out);
    } catch (...) {
        return false;
    }
}

std::string FormatContextCalibrationRow(const std::string& timeText, const std::string& model,
                                        uint64_t requestBytes, long long promptTokens, long long elided) {
    // The estimate takes 3 bytes per token and drops the fraction. For 3500 bytes and 1000 counted
    // tokens it is 1166, with 3.5 bytes per token and an error of (1166 - 1000) * 100 / 1000 =
    // 16.6 percent. An error above 0 means the estimate was too high.
    const long long est = static_cast<long long>(static_cast<double>(requestBytes) / 3.0);
    const double bytesPerToken = static_cast<double>(requestBytes) / static_cast<double>(promptTokens);
    const double errorPct =
        static_cast<double>(est - promptTokens) * 100.0 / static_cast<double>(promptTokens);
    return timeText + "\t" + model + "\t" + std::to_string(requestBytes) + "\t" +
           std::to_string(promptTokens) + "\t" + std::to_string(est) + "\t" +
           FormatFixed(bytesPerToken, "", 3) + "\t" + FormatFixed(errorPct, "", 1, true) + "\t" +
           std::to_string(elided);
}

bool AppendTsvRow(const std::string& path, const std::string& header, const std::string& row) {
    try {
        if (path.empty()) return false;
        // Asked before the stream opens, because append mode creates the file and it would then
        // seem to have existed.
        const bool existed = FileExists(path);
        std::ofstream out(path, std::ios::binary | std::ios::app);
        if (!out) return false;
        std::string text;
        if (!existed) text += header + "\n";
        text += row + "\n";
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        return static_cast<bool>(out);
    } catch (...) {
        return false;
    }
}

bool AppendContextCalibrationFile(const std::string& folder, const std::string& row) {
    if (folder.empty()) return false;
    return AppendTsvRow(FolderFile(folder, kCalibrationFile), ContextCalibrationHeader(), row);
}

// `rows` keeps its old contents when the folder name is empty or the file does not open, and is
// emptied by an exception. A readable file without a usable header still answers true, with no
// rows.
bool ReadTurnStatsFile(const std::string& folder, std::vector<TurnStats>& rows) {
    try {
        if (folder.empty()) return false;
        std::ifstream in(FolderFile(folder, kTurnStatsFile), std::ios::binary);
        if (!in) return false;
        std::ostringstream text;
        text << in.rdbuf();
        if (in.bad()) return false;
        rows = LoadTurnStatsFile(text.str());
        return true;
    } catch (...) {
        rows.clear();
        return false;
    }
}

// 999 prints as it is, 1500 as 1.5 with "k", 2340000 as 2.34 with "M"; a negative count is
// unknown.
std::string FormatTokenCount(long long n) {
    if (n < 0) return "?";
    if (n > 999999) return FormatFixed(static_cast<double>(n) / 1000000.0, "", 2) + "M";
    if (n > 999) return FormatFixed(static_cast<double>(n) / 1000.0, "", 1) + "k";
    return std::to_string(n);
}

// Two decimals below ten seconds, one from there on: 2340 ms gives 2.34, 12300 ms gives 12.3.
std::string FormatSeconds(double ms) {
    if (ms < 0) return "?";
    return FormatFixed(ms / 1000.0, "s", ms < 10000 ? 2 : 1);
}

// Collects the known figures first and joins them afterwards, so no separator stands at either
// end; with nothing known the line is empty.
std::string FormatTurnStatsLine(const TurnStats& s) {
    static const std::string kSep = " " GLYPH_MIDDLE_DOT " ";
    std::vector<std::string> parts;
    const double gen = s.GenTokensPerSecond();
    if (gen > 0) parts.push_back(FormatFixed(gen, "tok/s", 1));
    if (s.serverTimings && s.serverPromptPerSecond > 0)
        parts.push_back("prompt " + FormatFixed(s.serverPromptPerSecond, "tok/s", 0));
    if (s.firstTokenMs >= 0) parts.push_back("first token " + FormatSeconds(s.firstTokenMs));
    if (s.totalMs >= 0) parts.push_back(FormatSeconds(s.totalMs) + " total");
    // One known count is enough for this part; the other then shows as "?".
    if (s.completionTokens >= 0 || s.promptTokens >= 0) {
        std::string tokens =
            FormatTokenCount(s.completionTokens) + " out / " + FormatTokenCount(s.promptTokens) + " in";
        // The reply's own cached count goes first; the server's cache figure stands in when that
        // one is unknown or 0.
        if (s.cachedTokens > 0)
            tokens += " (" + FormatTokenCount(s.cachedTokens) + " cached)";
        else if (s.serverTimings && s.serverCacheN > 0)
            tokens += " (" + FormatTokenCount(s.serverCacheN) + " cached)";
        if (s.reasoningTokens > 0) tokens += kSep + FormatTokenCount(s.reasoningTokens) + " reasoning";
        parts.push_back(tokens);
    }
    std::string line;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) line += kSep;
        line += parts[i];
    }
    return line;
}
