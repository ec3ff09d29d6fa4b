/*
 * Learns how many request bytes one prompt token takes for a model, and restores that ratio from
 * the conversation's calibration file. LoadContextCalibration reads the header and the tail of the
 * file, ApplyCalibrationRows picks the rows of the model used last, and each goes through
 * UpdateContextCalibration, the same step that takes a single measurement. A lower ratio means
 * more tokens for the same bytes, so drops are followed more readily than rises.
 */
#include "conversation/context_calibration.h"

#include <algorithm>
#include <charconv>
#include <fstream>

#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"

namespace {

constexpr double kDefaultBytesPerToken = 3.0;
constexpr uint64_t kMinMeasuredBytes = 32768;
constexpr double kMaxRawRatio = 8.0;
constexpr size_t kReplayedRows = 64;
constexpr std::streamoff kTailBytes = 65536;
constexpr size_t kMaxHeaderBytes = 4096;

struct Row {
    std::string model;
    uint64_t bytes;
    int64_t prompt;
    bool elided;
};

// Accepts a field only when the whole of it is a number: "12x", "" and an overflowing value all
// fail. A minus sign fails for the unsigned byte count but parses for the signed prompt count,
// which is range-checked later.
template <typename T>
bool ParseWhole(const std::string& field, T& value) {
    if (field.empty()) return false;
    auto r = std::from_chars(field.data(), field.data() + field.size(), value);
    return r.ec == std::errc() && r.ptr == field.data() + field.size();
}

}  // namespace

double ContextCalibration::BytesPerToken(const std::string& model) const {
    // A ratio measured with another model is not reused; switching models falls back to the
    // default until a new measurement arrives.
    if (bytesPerToken > 0 && m_model == model) return bytesPerToken;
    return kDefaultBytesPerToken;
}

bool UpdateContextCalibration(ContextCalibration& record, const std::string& model, uint64_t requestBytes,
                              int64_t promptTokens, bool dropOnly) {
    // Small requests are refused, so a ratio rests on at least 32 KiB of body.
    if (model.empty() || promptTokens <= 0 || requestBytes < kMinMeasuredBytes) return false;
    const double raw = static_cast<double>(requestBytes) / static_cast<double>(promptTokens);
    if (!(raw > 0) || raw > kMaxRawRatio) return false;
    // Set for each plausible measurement, even when the ratio below stays as it is and false is
    // returned.
    record.lastRawRatio = raw;
    // Takes 10% off and keeps the result within 3 to 6: 120000 bytes for 30000 tokens give raw 4.0
    // and candidate 3.6.
    const double candidate = std::clamp(raw * 0.9, 3.0, 6.0);
    // The first measurement for a model is taken as it is, with dropOnly too, since there is no
    // older ratio to compare with.
    if (record.m_model != model || record.bytesPerToken <= 0) {
        record.m_model = model;
        record.bytesPerToken = candidate;
        return true;
    }
    // Between 5% below and 10% above the current ratio nothing moves, which keeps it from
    // jittering. At 3.6, a candidate under 3.42 lowers it and one over 3.96 raises it, the latter
    // only without dropOnly.
    if (candidate < record.bytesPerToken * 0.95) {
        record.bytesPerToken = candidate;
        return true;
    }
    if (dropOnly) return false;
    if (candidate > record.bytesPerToken * 1.1) {
        record.bytesPerToken = candidate;
        return true;
    }
    return false;
}

// Gives at least one field, even for an empty line, and keeps empty ones, so column numbers stay
// right: "a\t\tb" yields three. Trailing spaces and carriage returns are trimmed, so CRLF lines
// work.
std::vector<std::string> SplitTabFields(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        size_t tab = line.find('\t', start);
        std::string field = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        while (!field.empty() && (field.back() == '\r' || field.back() == ' ')) field.pop_back();
        fields.push_back(std::move(field));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

int32_t ApplyCalibrationRows(ContextCalibration& record, const std::string& text) {
    try {
        std::vector<std::string> lines;
        size_t start = 0;
        while (true) {
            size_t lf = text.find('\n', start);
            lines.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
            if (lf == std::string::npos) break;
            start = lf + 1;
        }
        if (lines.empty()) return 0;

        const std::vector<std::string> header = SplitTabFields(lines[0]);
        long modelCol = -1, bytesCol = -1, promptCol = -1, elidedCol = -1;
        for (size_t i = 0; i < header.size(); ++i) {
            const long col = static_cast<long>(i);
            if (header[i] == "model")
                modelCol = col;
            else if (header[i] == "req_bytes")
                bytesCol = col;
            else if (header[i] == "prompt_tokens")
                promptCol = col;
            else if (header[i] == "elided")
                elidedCol = col;
        }
        // Columns are found by name, so their order may differ. Only "elided" may be missing; its
        // -1 then never wins the max below.
        if (modelCol < 0 || bytesCol < 0 || promptCol < 0) return 0;
        const size_t largest = static_cast<size_t>(std::max({modelCol, bytesCol, promptCol, elidedCol}));

        std::vector<Row> kept;
        for (size_t i = 1; i < lines.size(); ++i) {
            const std::vector<std::string> f = SplitTabFields(lines[i]);
            // Drops blank and cut-off rows before any column is indexed. With the header's eight
            // columns, "elided" is at index 7 and a row needs eight fields.
            if (f.size() <= largest) continue;
            Row row;
            row.model = f[static_cast<size_t>(modelCol)];
            if (!ParseWhole(f[static_cast<size_t>(bytesCol)], row.bytes)) continue;
            if (!ParseWhole(f[static_cast<size_t>(promptCol)], row.prompt)) continue;
            const std::string elided = elidedCol < 0 ? std::string() : f[static_cast<size_t>(elidedCol)];
            row.elided = !(elided.empty() || elided == "0");
            if (!row.model.empty() && row.prompt >= 1) kept.push_back(std::move(row));
        }
        if (kept.empty()) return 0;

        const std::string model = kept.back().model;
        std::vector<const Row*> selected;
        for (const Row& row : kept)
            if (row.model == model) selected.push_back(&row);
        // Replays the newest 64 rows in file order, so later ones have the last word: of 100 rows,
        // indexes 36 to 99 are fed. The returned count includes rows that the update refuses.
        const size_t first = selected.size() > kReplayedRows ? selected.size() - kReplayedRows : 0;
        int32_t fed = 0;
        for (size_t i = first; i < selected.size(); ++i, ++fed)
            UpdateContextCalibration(record, selected[i]->model, selected[i]->bytes, selected[i]->prompt,
                                     selected[i]->elided);
        return fed;
    } catch (...) {
        return 0;
    }
}

void ChatHistory::LoadContextCalibration() {
    try {
        if (m_filePath.empty()) return;
        const std::string folder = GetConversationFolder(m_filePath);
        if (folder.empty()) return;
        std::ifstream in(JoinPath(folder, kCalibrationFileName), std::ios::binary);
        if (!in) return;

        // The header, then only the last 64 KiB: the file grows with every
        // measured reply and is never shortened.
        std::string header(kMaxHeaderBytes, '\0');
        in.read(header.data(), static_cast<std::streamsize>(header.size()));
        header.resize(static_cast<size_t>(in.gcount()));
        const size_t lf = header.find('\n');
        // Without a line end in the first 4096 bytes there is no usable header, and the current
        // calibration stays.
        if (lf == std::string::npos) return;
        header.resize(lf);
        const std::streamoff afterHeader = static_cast<std::streamoff>(lf + 1);

        // A file shorter than the header buffer leaves the stream in a failed state, and the seeks
        // below would not work without this.
        in.clear();
        in.seekg(0, std::ios::end);
        const std::streamoff end = in.tellg();
        if (end < 0) return;
        const std::streamoff start = std::max(afterHeader, end - kTailBytes);
        std::string rest(static_cast<size_t>(std::max<std::streamoff>(0, end - start)), '\0');
        in.seekg(start);
        in.read(rest.data(), static_cast<std::streamsize>(rest.size()));
        rest.resize(static_cast<size_t>(in.gcount()));
        // The tail usually starts inside a row, so everything up to its first line end is dropped.
        // A 200000-byte file is read from offset 134464.
        if (start > afterHeader) {
            const size_t cut = rest.find('\n');
            rest = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
        }

        // A fresh record is filled and copied over only when rows were fed, so a failed load
        // leaves the old calibration untouched.
        ContextCalibration record;
        if (ApplyCalibrationRows(record, header + "\n" + rest) > 0) m_calibration = record;
    } catch (...) {
    }
}
