/*
 * Takes marker lines out of a run's output and turns the files they name into cards on the same
 * record. CollectArtifactLines walks the text line by line; ResolveArtifactLinePath decides
 * whether a marked line names an acceptable file, and HasPresentedPath keeps one file from getting
 * two cards. The kept lines gather in a second string that replaces the output after the walk.
 */
#include "tools/exec/artifact_lines.h"

#include <sys/stat.h>

#include <string_view>
#include <vector>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "tools/core/resolve_path.h"
#include "tools/core/store_guard.h"
#include "tools/exec/output_capture.h"

namespace {

constexpr char kMarker[] = "artifact_file:";
// Without the terminating zero that sizeof counts: 14.
constexpr size_t kMarkerLength = sizeof kMarker - 1;

std::string TrimPathText(const std::string& text) {
    const char* trimmed = " \t\r\n`\"'";
    const size_t begin = text.find_first_not_of(trimmed);
    if (begin == std::string::npos) return std::string();
    // Both ends are inclusive, hence the + 1: in a blank followed by "a.csv" in quotes, the path
    // runs from 2 to 6, which gives 5 characters.
    return text.substr(begin, text.find_last_not_of(trimmed) - begin + 1);
}

bool StartsWithMarker(std::string_view text) {
    if (text.size() < kMarkerLength) return false;
    for (size_t i = 0; i < kMarkerLength; ++i) {
        // Folds only A to Z, whatever the locale; kMarker itself must stay lower case for the
        // comparison to work.
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
        if (c != kMarker[i]) return false;
    }
    return true;
}

// Also true for a marker in the middle of a line. That costs no more than the full walk, which
// keeps such a line as text.
bool ContainsMarker(std::string_view text) {
    for (size_t at = text.find_first_of("aA"); at != std::string_view::npos;
         at = text.find_first_of("aA", at + 1))
        if (StartsWithMarker(text.substr(at))) return true;
    return false;
}

}  // namespace

std::string OutputLanguageTag(const std::string& path) {
    const std::string name = ToLowerCopy(PathLeafName(path));
    // The last dot decides: "a.tar.json" gives "json", and a name ending in a dot gives an empty
    // extension that matches no row.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos) return std::string();
    const std::string extension = name.substr(dot + 1);
    static const struct {
        const char* extension;
        const char* tag;
    } kTags[] = {{"ps1", "powershell"}, {"py", "python"},   {"cpp", "cpp"},   {"h", "cpp"},   {"hpp", "cpp"},
                 {"c", "cpp"},          {"md", "markdown"}, {"json", "json"}, {"csv", "csv"}, {"txt", "text"},
                 {"log", "text"},       {"html", "html"},   {"htm", "html"},  {"xml", "xml"}};
    for (const auto& row : kTags)
        if (extension == row.extension) return row.tag;
    return std::string();
}

bool HasPresentedPath(const RunRecordView& record, const std::string& path) {
    const std::string key = NormalizePathKey(path);
    if (key.empty()) return false;
    for (const PresentedFile& file : record.PresentedFiles())
        if (!file.diskPath.empty() && NormalizePathKey(file.diskPath) == key) return true;
    return false;
}

bool ResolveArtifactLinePath(const std::string& pathText, const std::string& workingFolder,
                             const std::string& projectRoot, const StoreGuard& stores,
                             std::string& resolved) {
    resolved.clear();
    std::string path = TrimPathText(pathText);
    if (path.empty()) return false;
    if (path.front() != '/') {
        const std::string& base = projectRoot.empty() ? workingFolder : projectRoot;
        if (base.empty()) return false;
        path = JoinPath(base, path);
    }
    path = NormalizePathKey(path);
    if (path.empty()) return false;

    // Judged where the file really is: a link inside the folders may point
    // anywhere.
    const std::string real = RealPath(path);
    if (real.empty()) return false;
    struct stat st {};
    // Folders, pipes and devices exist too, but are refused here.
    if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

    // The roots are resolved like the file: if /work links to /data/w, the file's real path starts
    // with /data/w and would not lie within /work as written.
    const std::string roots[] = {RealPath(workingFolder),
                                 RealPath(GetConversationWorkspaceDir(workingFolder)), RealPath(projectRoot)};
    bool inside = false;
    for (const std::string& root : roots)
        if (IsPathWithin(real, root)) inside = true;
    // Lying inside a root is not enough, since a protected store may lie there too.
    if (!inside || stores.Protects(real)) return false;
    resolved = real;
    return true;
}

void CollectArtifactLines(RunRecordView& record, const std::string& workingFolder,
                          const std::string& projectRoot, const StoreGuard& stores) {
    std::string& output = record.StdoutText();
    if (!record.EndedCleanly() || output.empty()) return;
    // Without a marker or a CR the lines come back as they were, less the
    // last line feed: a large output is not copied line by line for that.
    if (output.find('\r') == std::string::npos && !ContainsMarker(output)) {
        // Takes off one line feed at most, so a blank last line survives; the test above has ruled
        // out an empty string.
        if (output.back() == '\n') output.pop_back();
        return;
    }
    int added = 0;
    std::string kept;
    kept.reserve(output.size());
    bool first = true;
    // Views, not strings: a flood of short lines builds no string each.
    ForEachTextLine(output, [&](std::string_view line) {
        const size_t start = line.find_first_not_of(" \t");
        const std::string_view trimmed =
            start == std::string_view::npos ? std::string_view() : line.substr(start);
        std::string path;
        // The cheap tests come first, so ordinary lines cause no file access. Once 12 cards are
        // added, a further marker stays as text even if its file already has a card.
        const bool accepted = added < kMaxArtifactCards && StartsWithMarker(trimmed) &&
                              ResolveArtifactLinePath(std::string(trimmed.substr(kMarkerLength)),
                                                      workingFolder, projectRoot, stores, path);
        if (accepted) {
            // A repeated file loses its line as well, but does not count towards the limit.
            if (!HasPresentedPath(record, path)) {
                PresentedFile card;
                card.displayName = PathLeafName(path);
                card.language = OutputLanguageTag(path);
                card.diskPath = path;
                struct stat st {};
                // The file may have gone since it was resolved; its card then shows 0 bytes.
                card.sizeBytes = ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
                record.AddPresentedFile(std::move(card));
                ++added;
            }
            return;
        }
        // The flag, not kept.empty(), tells the first line: after a blank first line kept is still
        // empty, yet "a" must follow as "\na".
        if (!first) kept += '\n';
        kept.append(line);
        first = false;
    });
    output = std::move(kept);
}
