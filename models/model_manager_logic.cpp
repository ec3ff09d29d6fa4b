/*
 * Supplies the texts and decisions behind a model list: rows with sizes, the delete question, the
 * plan for a download and its progress and failure lines. It asks the file system only for file
 * details and changes nothing on disk; results go back to the caller as values. Sizes are worded
 * by one shared formatter, so rows, questions and progress read alike.
 */
#include "models/model_manager_logic.h"

#include <sys/stat.h>

#include <charconv>
#include <cstdio>

#include "app/path_helpers.h"
#include "models/model_link.h"

namespace {

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The whole text must be one number: an empty text, "12x", a leading space or a value beyond int64
// gives no result. A minus sign is accepted, so callers must expect negative values.
std::optional<int64_t> ParseWholeDecimal(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

std::string SizeText(uint64_t bytes) {
    return FormatDownloadSize(bytes);
}

}  // namespace

std::string ModelListLabel(const std::string& path) {
    const std::string name = FileNameOf(path);
    const size_t dot = name.rfind('.');
    // A dot in first place is not taken as the start of an extension, so ".gguf" keeps its name
    // instead of becoming empty.
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::vector<ModelListRow> MakeModelListRows(const std::vector<std::string>& paths) {
    std::vector<ModelListRow> rows;
    rows.reserve(paths.size());
    for (const std::string& path : paths) {
        struct stat st {};
        // A path that cannot be read or is no regular file still gets a row, with "?" as its size,
        // so rows and paths keep the same indexes.
        const bool sized = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        rows.push_back(
            {path, ModelListLabel(path), sized ? SizeText(static_cast<uint64_t>(st.st_size)) : "?"});
    }
    return rows;
}

std::string ModelCountText(long count) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%ld model(s) found", count);
    return buffer;
}

bool IsSameModelFile(const std::string& protectedPath, const std::string& path) {
    if (protectedPath.empty() || path.empty()) return false;
    const std::string key = NormalizePathKey(protectedPath);
    // An empty key proves nothing, so such paths are left to the disk comparison.
    if (!key.empty() && key == NormalizePathKey(path)) return true;
    // The same file reached through a linked folder has another key; its
    // identity on disk still tells. Names differing only in case are
    // different files here, so this never joins them.
    struct stat a {
    }, b{};
    // Inode numbers are unique only within one device, so both values must agree. If either file
    // cannot be read, the answer is false.
    return ::stat(protectedPath.c_str(), &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

std::string DeleteModelQuestion(const std::string& label, const std::string& path,
                                const std::string& configuredPath) {
    std::string text = "Delete \"" + label + "\"?\n\nFile: " + path + "\n\n";
    if (IsSameModelFile(configuredPath, path))
        text +=
            "This model is currently selected/configured for Corvantis. If you delete it, choose another "
            "model before sending your next message.\n\n";
    text += "This cannot be undone.";
    return text;
}

LinkDownloadPlan PlanLinkDownload(const std::string& fileName, int64_t probedSize,
                                  std::optional<uint64_t> freeSpace, const std::string& modelsFolder) {
    LinkDownloadPlan plan;
    // A probed size of 0 or less counts as unknown; such a download is never refused for lack of
    // space.
    const bool sized = probedSize >= 1;
    const std::string sizeText = sized ? SizeText(static_cast<uint64_t>(probedSize)) : "unknown size";
    std::string question = "Download " + fileName + " (" + sizeText + ")?\n\n";
    if (freeSpace) {
        // Compared as unsigned: a size near the top of int64 must not wrap.
        const uint64_t needed =
            sized ? static_cast<uint64_t>(probedSize) + uint64_t{kDownloadHeadroomBytes} : 0;
        // Free space exactly equal to the need is enough. On refusal the question and size are
        // left at their defaults, so callers check refused first.
        if (sized && *freeSpace < needed) {
            plan.refused = true;
            plan.refusal = "Not enough disk space: " + fileName + " needs " + sizeText +
                           " and the drive has " + SizeText(*freeSpace) + " free.";
            return plan;
        }
        question += "Free space on the drive: " + SizeText(*freeSpace) + "\n";
    }
    question += "Saved to: " + modelsFolder;
    plan.question = question;
    plan.expectedSize = sized ? probedSize : 0;
    plan.sizeExact = probedSize > 0;
    return plan;
}

// "1500|6000" gives 1500 and 6000. An unreadable total still keeps the done value, as in "1500|",
// but an unreadable done value discards both.
std::pair<int64_t, int64_t> ParseManagerProgress(const std::string& text) {
    const size_t bar = text.find('|');
    if (bar == std::string::npos) return {0, 0};
    const std::optional<int64_t> done = ParseWholeDecimal(text.substr(0, bar));
    if (!done) return {0, 0};
    const std::optional<int64_t> total = ParseWholeDecimal(text.substr(bar + 1));
    return {*done, total.value_or(0)};
}

// The percentage is printed as passed in, not worked out from the byte counts. With "1536|3072"
// and 50 the text ends in "1.5 KB of 3.0 KB (50%)"; without a positive total only the done size
// appears.
std::string ManagerProgressText(const std::string& fileName, int percent, const std::string& progress) {
    const auto [done, total] = ParseManagerProgress(progress);
    std::string text =
        "Downloading " + fileName + " - " + SizeText(done > 0 ? static_cast<uint64_t>(done) : 0);
    if (total > 0) {
        char tail[32];
        std::snprintf(tail, sizeof tail, " (%d%%)", percent);
        text += " of " + SizeText(static_cast<uint64_t>(total)) + tail;
    }
    return text;
}

std::string FlattenFailureText(const std::string& raw) {
    std::string text;
    text.reserve(raw.size());
    // Drops the "\r" of each "\r\n" first, so that blank lines look the same to the next loop; a
    // lone "\r" stays.
    for (size_t i = 0; i < raw.size(); ++i)
        if (!(raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')) text += raw[i];
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // A pair of line breaks becomes one space, not two: "a\r\n\r\nb" ends up as "a b". Three
        // in a row give two spaces.
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += ' ';
            ++i;
        } else if (text[i] == '\n') {
            out += ' ';
        } else {
            out += text[i];
        }
    }
    return out;
}
