/*
 * Keeps each notes file as one Markdown text that grows at its end. An append reads the whole file
 * into memory, joins the new entry to it and hands the complete text to replace, so the work grows
 * with the file. The text helpers prepare what goes in or is shown: trimmed bodies, time headings,
 * sizes and short summaries. Nothing is remembered between calls, and a failed read or append
 * shows both in the returned false and in the caller's ToolResult.
 */
#include "tools/web/notes_store.h"

#include "app/app_folders.h"
#include "app/path_helpers.h"

namespace {

// Just these four characters, whatever the locale: a form feed or a UTF-8 no-break space counts as
// text and survives trimming.
bool IsNoteBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

ToolResult& Failed(ToolResult& result, const std::string& error) {
    result.error = error;
    result.chips.push_back("failed");
    return result;
}

}  // namespace

std::string GetGlobalNotesPath() {
    return JoinPath(GetUserRootDir(), "NOTES.md");
}

std::string TrimNoteText(const std::string& text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsNoteBlank(text[begin])) ++begin;
    while (end > begin && IsNoteBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string FormatNoteHeading(std::time_t when) {
    std::tm local{};
    // A time that cannot be converted gives an empty heading instead of formatting a zeroed date.
    if (!localtime_r(&when, &local)) return std::string();
    char buffer[64];
    // Digits only: no locale can change this format.
    const size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
    return std::string(buffer, n);
}

std::string FormatNoteHeading() {
    return FormatNoteHeading(std::time(nullptr));
}

std::string FormatNoteByteSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    const double size = static_cast<double>(bytes);
    if (bytes < 1024ULL * 1024ULL) return FormatFixed(size / 1024.0, "KB", 1);
    return FormatFixed(size / (1024.0 * 1024.0), "MB", 1);
}

std::string FirstNonBlankNoteLine(const std::string& text) {
    size_t start = 0;
    // `start` may equal the size, for empty text or after a final line feed; the piece is then
    // empty and `start` moves past the size, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = TrimNoteText(text.substr(start, end - start));
        if (!line.empty()) return line;
        start = end + 1;
    }
    return TrimNoteText(text);
}

std::string SummarizeNoteForPointer(const std::string& body) {
    const std::string line = FirstNonBlankNoteLine(TrimNoteText(body));
    std::string summary;
    for (char c : line) {
        const char d = (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
        // Folds runs after mapping: "a", space, tab, "b" becomes "a b", as the mapped tab finds a
        // space already at the end.
        if (d == ' ' && !summary.empty() && summary.back() == ' ') continue;
        summary += d;
    }
    if (summary.size() <= 180) return summary;
    // Steps back while the first byte dropped is a UTF-8 continuation byte. A three-byte character
    // at 179 to 181 moves the cut from 180 to 179, so it is dropped whole.
    size_t cut = 180;
    while (cut > 0 && (static_cast<unsigned char>(summary[cut]) & 0xC0) == 0x80) --cut;
    return summary.substr(0, cut) + "...";
}

bool ReadNotesFile(const std::string& path, ToolResult& result, const ToolFileAccess& files) {
    std::string bytes;
    const platform::FileReadResult read = files.read(path, bytes);
    if (read.Missing()) {
        result.chips.push_back("no notes yet");
        return true;
    }
    if (!read.Ok()) {
        Failed(result, "Could not open notes file for reading: " + path);
        return false;
    }
    if (bytes.empty()) {
        result.chips.push_back("no notes yet");
        return true;
    }
    // Size and line count must be taken before the move below gives the bytes away.
    result.chips.push_back(FormatNoteByteSize(bytes.size()));
    result.chips.push_back(std::to_string(CountLines(bytes)) + " lines");
    result.output = std::move(bytes);
    result.detail = "markdown";
    return true;
}

bool AppendNoteEntry(const std::string& path, const std::string& folder, const std::string& heading,
                     const std::string& body, ToolResult& result, std::string* entryText, uint64_t* totalSize,
                     const ToolFileAccess& files) {
    if (folder.empty() || !MakeUserDirs(folder)) {
        Failed(result, "Could not create notes directory: " + folder);
        return false;
    }
    std::string content;
    const platform::FileReadResult read = files.read(path, content);
    // Going on after a failed read would replace the existing notes with the new entry alone; a
    // missing file simply starts empty.
    if (!read.Ok() && !read.Missing()) {
        Failed(result, "Could not read existing notes file before append: " + path);
        return false;
    }
    // A file saved with CR LF ends in CRs too; both go, so the entries stay
    // one blank line apart.
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.pop_back();
    if (!content.empty()) content += "\n\n";
    const std::string entry = "## " + heading + "\n" + body + "\n";
    content += entry;
    if (!files.replace(path, content)) {
        Failed(result, "Could not write notes file (atomic save failed): " + path);
        return false;
    }
    // Set after the replace has succeeded, so a failed append leaves the caller's variables
    // untouched.
    if (entryText) *entryText = entry;
    if (totalSize) *totalSize = content.size();
    return true;
}
