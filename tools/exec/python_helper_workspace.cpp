/*
 * Supplies the folders, files and path checks that Python helper runs depend on. One half prepares
 * a run: it makes the private helper folders, keeps each script on disk equal to the text it is
 * given, and writes long arguments to uniquely named files. The other half looks at what a run
 * left behind: it reads marked lines from the output, turns them into existing files, checks that
 * these really lie under an allowed root, and adds each to the result once. A process-wide counter
 * keeps temporary names apart and a mutex serializes script updates; the rest works on its
 * arguments and the file system.
 */
#include "tools/exec/python_helper_workspace.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/fs.h"
#include "platform/regular_file_read.h"
#include "tools/core/system_error_text.h"
#include "tools/exec/output_capture.h"

namespace {

// Bounds two nested searches: the names probed within one MakeTempSiblingPath call, and the
// creations tried by CreateUniqueTempFile, each of which calls it afresh.
constexpr int kTempNameTries = 100;
constexpr size_t kWriteChunk = 1048576;

// Atomic, so two threads that build a name in the same millisecond still get different numbers.
std::atomic<uint32_t> g_tempCounter{0};
// One script check and write at a time in the process, so two workers never
// rewrite the same helper at once.
std::mutex g_scriptMutex;

// Used only to make names differ, not as a time of day. 12 s and 345678901 ns give 12345.
uint64_t MillisecondsSinceBoot() {
    struct timespec ts {};
    if (::clock_gettime(CLOCK_BOOTTIME, &ts) != 0) ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Only ENOENT counts as free; any other failure, such as a folder that may not be searched, counts
// as taken. lstat looks at the link itself, so a dangling link also occupies its name.
bool NothingAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

std::string WithError(const std::string& text, int err) {
    return text + " (" + DescribeSystemError(err) + ").";
}

// The file at `path` is ours, regular, user-only and holds exactly `text`;
// a link is never followed and a FIFO never waited on.
bool ScriptOnDiskMatches(const std::string& path, const std::string& text) {
    platform::UniqueFd fd = platform::OpenRegularFile(path, O_NOFOLLOW);
    if (!fd) return false;
    struct stat st {};
    // The owner and mode tests matter as much as the size: a file with the right bytes that group
    // or others may access is still treated as a mismatch and gets replaced.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0 || static_cast<uint64_t>(st.st_size) != text.size())
        return false;
    std::string bytes;
    // One byte more than expected, so a file that grew after fstat is noticed: for a 10-byte
    // script the buffer is 11, and reading 11 bytes fails the length test.
    bytes.resize(text.size() + 1);
    size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t n = ::read(fd.Get(), bytes.data() + have, bytes.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    return have == text.size() && std::memcmp(bytes.data(), text.data(), have) == 0;
}

// The key must come from HelperPathKey, since that is what the stored paths are compared through.
// Cards without a disk path are passed over.
bool HasPresentedKey(const PythonRunResult& result, const std::string& key) {
    for (const PresentedFile& file : result.presentedFiles)
        if (!file.diskPath.empty() && HelperPathKey(file.diskPath) == key) return true;
    return false;
}

bool IsAbsoluteArtifactPath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

}  // namespace

// Without a workspace root, the parent of the shared workspace serves as the base, so the scripts
// land beside that workspace and not inside it.
std::string GetHelperSystemFolder() {
    std::string base = GetWorkspaceRoot();
    if (base.empty()) base = ParentDirectory(GetEffectiveSharedWorkspace());
    return JoinPath(JoinPath(base, "System"), "PythonHelpers");
}

std::string GetHelperArgumentFolder() {
    return JoinPath(GetHelperSystemFolder(), "Args");
}

std::string GetSharedFolder() {
    return JoinAppFolderPath(GetWorkspaceRoot(), "Shared");
}

// This and the similar functions below share one signature because the dispatch table stores
// several of them as function pointers. HelperWatchFolders spells five of the folder names again,
// so renaming one means changing both places.
std::string GetDocumentsFolder(const std::string& workingFolder) {
    return ResolveWorkspacePath(workingFolder, "Documents");
}
std::string GetSpreadsheetsFolder(const std::string& workingFolder) {
    return ResolveWorkspacePath(workingFolder, "Spreadsheets");
}
std::string GetPdfsFolder(const std::string& workingFolder) {
    return ResolveWorkspacePath(workingFolder, "PDFs");
}
std::string GetWordFolder(const std::string& workingFolder) {
    return ResolveWorkspacePath(workingFolder, "Word");
}
std::string GetFilledFormsFolder(const std::string& workingFolder) {
    return ResolveWorkspacePath(workingFolder, "Filled Forms");
}
std::string GetExtractedFolder(const std::string& workingFolder) {
    return ResolveWorkspacePath(workingFolder, "Extracted");
}
std::string GetScriptsFolder(const std::string& workingFolder) {
    return ResolveWorkspacePath(workingFolder, "Scripts");
}

// The outer folder comes first because Args lies inside it. The first failure stops the chain, so
// its error is not overwritten.
bool EnsureHelperFolders(std::string* error) {
    return platform::EnsurePrivateDirectory(GetHelperSystemFolder(), error) &&
           platform::EnsurePrivateDirectory(GetHelperArgumentFolder(), error);
}

// Only proposes a name and creates nothing. Target "spec.json" with suffix ".json" in process 4321
// at 12345 ms with counter 7 gives "spec.json.tmp.4321.12345.7.json" in the same folder. The
// result is empty when the target lacks a folder or a name, or when every try was taken.
std::string MakeTempSiblingPath(const std::string& target, const std::string& suffix) {
    const std::string folder = ParentDirectory(target);
    const std::string name = PathLeafName(target);
    if (folder.empty() || name.empty()) return std::string();
    const std::string stem = name + ".tmp." + std::to_string(::getpid()) + ".";
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        const uint32_t n = g_tempCounter.fetch_add(1) + 1;
        const std::string candidate = JoinPath(
            folder, stem + std::to_string(MillisecondsSinceBoot()) + "." + std::to_string(n) + suffix);
        // The name can be taken again right after this test, so a caller has to create the file
        // exclusively, as CreateUniqueTempFile does.
        if (NothingAt(candidate)) return candidate;
    }
    return std::string();
}

// On success the caller owns both the open descriptor and the file on disk, which nothing here
// deletes later. On failure the error text is set and no file is left.
UniqueTempFile CreateUniqueTempFile(const std::string& target, const std::string& suffix,
                                    const std::string& purpose) {
    UniqueTempFile made;
    for (int attempt = 0; attempt < kTempNameTries; ++attempt) {
        const std::string candidate = MakeTempSiblingPath(target, suffix);
        if (candidate.empty()) {
            made.error = "Could not allocate temporary path for " + purpose + ": " + target;
            return made;
        }
        // O_EXCL: a name taken meanwhile, or a link planted there, is never opened.
        platform::UniqueFd fd = platform::CreateExclusive(candidate, 0600);
        if (fd) {
            made.path = candidate;
            made.fd = std::move(fd);
            return made;
        }
        // Saved at once, because building the message may change errno.
        const int err = errno;
        // Another creator won this name; the next round gets a new counter value. Other errors
        // would only repeat, so they end the search.
        if (err == EEXIST) continue;
        made.error = WithError("Could not create temporary file for " + purpose + ": " + target, err);
        return made;
    }
    made.error =
        "Could not create a unique temporary file for " + purpose + " after multiple attempts: " + target;
    return made;
}

// The path is cleared first and set only after the file is complete and closed, so a caller never
// sees the name of a half-written file. Once it returns true, deleting the file is the caller's
// task.
bool WriteHelperArgumentFile(const std::string& name, const std::string& jsonText, std::string& path,
                             std::string& error) {
    path.clear();
    if (!EnsureHelperFolders(&error)) return false;
    // The plain name serves only as a pattern for the temporary name, so jobs of the same tool
    // running together each get their own file.
    UniqueTempFile file = CreateUniqueTempFile(JoinPath(GetHelperArgumentFolder(), name + ".json"), ".json",
                                               "helper-argument file");
    if (!file.Ok()) {
        error = file.error;
        return false;
    }
    // errno is passed as an argument, so it is read before the close and the unlink in here can
    // change it.
    auto failed = [&](const std::string& text, int err) {
        file.fd.Reset();
        ::unlink(file.path.c_str());
        error = WithError(text + file.path, err);
        return false;
    };
    // 2621440 bytes go out as 1048576, 1048576 and 524288. Empty text skips the loop and leaves an
    // empty file.
    for (size_t at = 0; at < jsonText.size(); at += kWriteChunk) {
        const size_t size = std::min(kWriteChunk, jsonText.size() - at);
        if (!platform::WriteAll(file.fd.Get(), jsonText.data() + at, size))
            return failed("Failed while writing helper-argument file: ", errno);
    }
    // An error that shows up only at the flush or the close also fails the call, so the script is
    // never handed a file that may be short.
    if (!platform::SyncFd(file.fd.Get())) return failed("Failed to flush helper-argument file: ", errno);
    if (!file.fd.Close()) return failed("Failed while writing helper-argument file: ", errno);
    path = file.path;
    return true;
}

// The path is filled in even when the call fails, so the return value has to be checked before it
// is used.
bool EnsureHelperScript(const std::string& name, const std::string& scriptText, std::string& path,
                        std::string& error) {
    path = JoinPath(GetHelperSystemFolder(), name + ".py");
    // Held over both the comparison and the replacement; otherwise two workers could each find a
    // mismatch and both write.
    std::lock_guard<std::mutex> lock(g_scriptMutex);
    if (!EnsureHelperFolders(&error)) return false;
    // Helpers run without approval: whatever lies there is checked against
    // our bytes each time, and anything else is replaced by a rename, which
    // swaps out a link or FIFO itself rather than writing through it.
    if (ScriptOnDiskMatches(path, scriptText)) return true;
    return WriteFileAtomically(path, scriptText, true, &error);
}

// Changes only ASCII letters, whatever the locale, so UTF-8 bytes survive and the length stays the
// same.
std::string ToLowerCopyForTools(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Takes the last dot of the file name only: "a.tar.gz" gives ".gz", "Report.MD" gives ".md", and a
// dot in a folder name does not count. A name such as ".profile" is all extension.
std::string ExtensionOfFileName(const std::string& path) {
    const std::string name = PathLeafName(path);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : ToLowerCopyForTools(name.substr(dot));
}

// An extension outside the table gives an empty language, and the file can still become a card.
std::string LanguageForExtension(const std::string& path) {
    static const struct {
        const char* extension;
        const char* language;
    } kLanguages[] = {
        {".py", "python"}, {".md", "markdown"}, {".markdown", "markdown"},
        {".txt", "text"},  {".log", "text"},    {".csv", "csv"},
        {".tsv", "tsv"},   {".json", "json"},   {".html", "html"},
        {".htm", "html"},  {".css", "css"},     {".cpp", "cpp"},
        {".cc", "cpp"},    {".cxx", "cpp"},     {".h", "cpp"},
        {".hpp", "cpp"},
    };
    const std::string extension = ExtensionOfFileName(path);
    for (const auto& row : kLanguages)
        if (extension == row.extension) return row.language;
    return std::string();
}

// Empty stays empty instead of being normalized, so callers can test for it.
std::string HelperPathKey(const std::string& path) {
    return path.empty() ? std::string() : NormalizePathKey(path);
}

// Compares names only, so links must be resolved by the caller, as ParseHelperArtifactLines does.
// The root itself counts as inside.
bool IsPathWithinHelperRoot(const std::string& path, const std::string& root) {
    if (path.empty() || root.empty()) return false;
    const std::string pathKey = HelperPathKey(path);
    std::string rootKey = HelperPathKey(root);
    if (pathKey == rootKey) return true;
    // The slash makes the prefix end at a folder boundary: with root "/w/a", "/w/a/x" matches but
    // "/w/ab" does not.
    if (rootKey.empty() || rootKey.back() != '/') rootKey += '/';
    return pathKey.size() > rootKey.size() && pathKey.compare(0, rootKey.size(), rootKey) == 0;
}

// The first spelling of a folder wins and the order of addition is kept. Two spellings with the
// same key count as one.
void AddUniqueRoot(std::vector<std::string>& roots, const std::string& folder) {
    if (folder.empty()) return;
    const std::string key = HelperPathKey(folder);
    for (const std::string& root : roots)
        if (HelperPathKey(root) == key) return;
    roots.push_back(folder);
}

// The shared folder is allowed only when there is no conversation folder, so a conversation's run
// is not offered files from the shared one. An empty project root is dropped by AddUniqueRoot.
std::vector<std::string> AllowedHelperArtifactRoots(const std::string& workingFolder,
                                                    const std::string& projectRoot) {
    std::vector<std::string> roots;
    const std::string conversation = GetConversationWorkspaceDir(workingFolder);
    AddUniqueRoot(roots, conversation.empty() ? GetSharedFolder() : conversation);
    AddUniqueRoot(roots, projectRoot);
    return roots;
}

// Gives at most 7 folders without a project and 13 with one: the working folder, five lanes, the
// conversation folder, then the project's Outputs and its five lanes. Folders that coincide appear
// once.
std::vector<std::string> HelperWatchFolders(const std::string& workingFolder,
                                            const std::string& projectRoot) {
    static const char* const kLanes[] = {"Documents", "Spreadsheets", "PDFs", "Word", "Filled Forms"};
    std::vector<std::string> folders;
    AddUniqueRoot(folders, workingFolder.empty() ? GetEffectiveSharedWorkspace() : workingFolder);
    for (const char* lane : kLanes) AddUniqueRoot(folders, ResolveWorkspacePath(workingFolder, lane));
    AddUniqueRoot(folders, GetConversationWorkspaceDir(workingFolder));
    if (!projectRoot.empty()) {
        AddUniqueRoot(folders, JoinPath(projectRoot, "Outputs"));
        for (const char* lane : kLanes) AddUniqueRoot(folders, JoinPath(projectRoot, lane));
    }
    return folders;
}

// Strips quotes and blanks, then a trailing note in brackets: "Documents/a.md (markdown)" gives
// "Documents/a.md". The limits on the note protect real names, so "report (2)" is kept because of
// its digit and "report(final)" because no blank precedes the bracket.
std::string CleanArtifactPathText(const std::string& text) {
    static const char kTrim[] = " \t\r\n`\"'";
    const size_t begin = text.find_first_not_of(kTrim);
    if (begin == std::string::npos) return std::string();
    std::string cleaned = text.substr(begin, text.find_last_not_of(kTrim) - begin + 1);
    if (cleaned.back() != ')') return cleaned;
    const size_t open = cleaned.rfind('(');
    if (open == std::string::npos || open == 0 || cleaned[open - 1] != ' ') return cleaned;
    const std::string inner = ToLowerCopyForTools(cleaned.substr(open + 1, cleaned.size() - open - 2));
    if (inner.empty() || inner.size() > 32) return cleaned;
    for (char c : inner)
        if (!((c >= 'a' && c <= 'z') || c == ' ' || c == '-' || c == '_')) return cleaned;
    // Cuts from the blank before the bracket; the next two lines drop further blanks in front of
    // it.
    cleaned.erase(open - 1);
    const size_t end = cleaned.find_last_not_of(" \t");
    cleaned.erase(end == std::string::npos ? 0 : end + 1);
    return cleaned;
}

// Only finds an existing file; whether it may be shown is decided by the caller, so a relative
// path that climbs out of its base is not rejected here.
std::string ResolveHelperArtifactPath(const std::string& text, const std::string& workingFolder,
                                      const std::string& projectRoot) {
    const std::string cleaned = CleanArtifactPathText(text);
    if (cleaned.empty()) return std::string();
    // Only a regular file qualifies: a FIFO or device under the name would
    // hang or act when it is read for the card.
    if (IsAbsoluteArtifactPath(cleaned)) return platform::IsRegularFile(cleaned) ? cleaned : std::string();
    const std::string conversation = GetConversationWorkspaceDir(workingFolder);
    // Order matters: when the same relative name exists under several bases, the project's file
    // wins, then the working folder's.
    const std::string bases[] = {projectRoot, workingFolder,
                                 conversation.empty() ? GetSharedFolder() : conversation};
    for (const std::string& base : bases) {
        if (base.empty()) continue;
        const std::string candidate = JoinPath(base, cleaned);
        if (platform::IsRegularFile(candidate)) return candidate;
    }
    return std::string();
}

// False can mean that the file already has a card as well as that it could not be opened, so a
// caller that cares has to check for the card itself.
bool AddHelperArtifact(PythonRunResult& result, const std::string& path) {
    if (path.empty() || HasPresentedKey(result, HelperPathKey(path))) return false;
    // Non-blocking and kept only when regular once open.
    platform::UniqueFd fd = platform::OpenRegularFile(path);
    if (!fd) return false;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) return false;
    uint64_t feeds = 0;
    uint64_t size = 0;
    // Starts as a line feed and is carried from one read to the next, so only a final line without
    // its feed adds one: 3 feeds and then more text give 4 lines.
    char last = '\n';
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i)
            if (buffer[i] == '\n') ++feeds;
        last = buffer[n - 1];
        size += static_cast<uint64_t>(n);
    }
    PresentedFile file;
    file.displayName = PathLeafName(path);
    file.language = LanguageForExtension(path);
    file.diskPath = path;
    file.sizeBytes = static_cast<uint64_t>(st.st_size);
    file.lineCount = size == 0 ? 0 : static_cast<int32_t>(feeds + (last == '\n' ? 0 : 1));
    result.presentedFiles.push_back(std::move(file));
    return true;
}

// True means that at least one marked line led to a file that now has a card. A run that failed or
// printed nothing is not searched.
bool ParseHelperArtifactLines(PythonRunResult& result, const std::string& workingFolder,
                              const std::string& projectRoot) {
    if (result.exitCode != 0 || result.stdoutText.empty()) return false;
    static const char* const kPrefixes[] = {"artifact:", "artifact_file:", "artifact path:",
                                            "output artifact:", "user-facing markdown transcript:"};
    // The roots as they really are, so a link inside a root that points
    // outside it is judged by where it leads.
    std::vector<std::string> realRoots;
    for (const std::string& root : AllowedHelperArtifactRoots(workingFolder, projectRoot)) {
        // A root that cannot be resolved, for instance because it does not exist, is left out;
        // with no roots left, no file is accepted.
        const std::string real = RealPath(root);
        if (!real.empty()) realRoots.push_back(real);
    }
    bool found = false;
    ForEachTextLine(result.stdoutText, [&](std::string_view line) {
        // 40 characters are enough for the longest prefix, which has 32, and spare lowering the
        // rest of a long line.
        const std::string lower = ToLowerCopyForTools(std::string(line.substr(0, 40)));
        bool marked = false;
        for (const char* prefix : kPrefixes)
            if (lower.compare(0, std::strlen(prefix), prefix) == 0) marked = true;
        if (!marked) return;
        // Each prefix has its only colon at its end, so the first colon is where the path starts
        // and later colons stay part of the path.
        const std::string pathText(line.substr(line.find(':') + 1));
        const std::string path = ResolveHelperArtifactPath(pathText, workingFolder, projectRoot);
        if (path.empty()) return;
        const std::string real = RealPath(path);
        struct stat st {};
        // A return in here skips this line only; the lines after it are still read.
        if (real.empty() || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
        bool inside = false;
        for (const std::string& root : realRoots)
            if (IsPathWithinHelperRoot(real, root)) inside = true;
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        // The size limit itself is still allowed. Empty files are passed over, as in
        // AddHelperOutputArtifact.
        if (!inside || size == 0 || size > kHelperArtifactMaxBytes) return;
        // The card keeps the path as it was resolved from the text, not the link-free one used for
        // the check. A file that already has a card also counts as found, so naming it twice does
        // no harm.
        if (AddHelperArtifact(result, path) || HasPresentedKey(result, HelperPathKey(path))) found = true;
    });
    return found;
}
