#pragma once

// The file side of the built-in Python helpers: the user-only helper folder
// <root>/System/PythonHelpers with its Args folder, the scripts checked there
// byte for byte before every run, the argument files that carry large JSON
// arguments, the lane folders outputs land in, and the files a user script
// announces in its output ("Artifact: <path>") made into cards.
//
// Paths are compared exactly (the file system is case-sensitive, "/" is the
// only separator); where a file really is, is decided with every link
// resolved on both sides.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tools/core/python_run_result.h"

// An argument longer than this travels in an argument file as "@<path>".
inline constexpr size_t kHelperArgumentInlineMax = 24576;
// Announced files larger than this (or empty) become no card.
inline constexpr uint64_t kHelperArtifactMaxBytes = 26214400;

// <root>/System/PythonHelpers; when the user root is unknown, System beside
// the shared workspace.
std::string GetHelperSystemFolder();
std::string GetHelperArgumentFolder();  // .../PythonHelpers/Args
std::string GetSharedFolder();          // <root>/Shared

// The lanes, each ResolveWorkspacePath(workingFolder, name): inside the
// conversation folder of a conversation's Workspace, else under Shared.
std::string GetDocumentsFolder(const std::string& workingFolder);
std::string GetSpreadsheetsFolder(const std::string& workingFolder);
std::string GetPdfsFolder(const std::string& workingFolder);
std::string GetWordFolder(const std::string& workingFolder);
std::string GetFilledFormsFolder(const std::string& workingFolder);
std::string GetExtractedFolder(const std::string& workingFolder);
std::string GetScriptsFolder(const std::string& workingFolder);

// Makes the helper folder and Args user-only folders (0700), refusing a link
// or a folder of another user; `error` is the sentence of the one refused.
bool EnsureHelperFolders(std::string* error);

// "<folder>/<name>.tmp.<pid>.<ms since boot>.<n><suffix>" at which nothing
// exists yet (up to 100 tries); empty when none is found or `target` has no
// folder or name part.
std::string MakeTempSiblingPath(const std::string& target, const std::string& suffix);

struct UniqueTempFile {
    std::string path;
    platform::UniqueFd fd;  // write-only, close-on-exec; valid on success
    std::string error;      // the sentence of a failure
    bool Ok() const { return fd.Valid(); }
};
// A temporary sibling of `target` created new (never an existing name nor a
// link followed), 0600, for `purpose` as the error sentences name it.
UniqueTempFile CreateUniqueTempFile(const std::string& target, const std::string& suffix,
                                    const std::string& purpose);

// Args/<name>.json.tmp.<pid>.<tick>.<n>.json holding `jsonText` byte for
// byte, flushed to disk. False, with the file gone and `path` empty, on any
// failure.
bool WriteHelperArgumentFile(const std::string& name, const std::string& jsonText, std::string& path,
                             std::string& error);

// Puts the helper <name>.py in the helper folder exactly as `scriptText`.
// Checked before every run: a file whose bytes differ, that others may read
// or write, or any link or other non-regular file in its place is replaced
// atomically (a link is never followed). `path` is set whatever happens.
bool EnsureHelperScript(const std::string& name, const std::string& scriptText, std::string& path,
                        std::string& error);

// Byte by byte with the C library's rule, as every tool lower-cases.
std::string ToLowerCopyForTools(const std::string& text);
// The lower-cased text from the last "." of the file name on; empty for none.
std::string ExtensionOfFileName(const std::string& path);
// "python", "markdown", "text", "csv", "tsv", "json", "html", "css", "cpp",
// or empty.
std::string LanguageForExtension(const std::string& path);

// The absolute path with "." and ".." resolved by text and no trailing "/";
// case is kept.
std::string HelperPathKey(const std::string& path);
// The keys are equal, or the path's key continues the root's after a "/".
// Compares the texts as given; callers resolve links first.
bool IsPathWithinHelperRoot(const std::string& path, const std::string& root);

// Appends `folder` unless it is empty or its key is listed already.
void AddUniqueRoot(std::vector<std::string>& roots, const std::string& folder);
// The conversation folder (else Shared), then the project root.
std::vector<std::string> AllowedHelperArtifactRoots(const std::string& workingFolder,
                                                    const std::string& projectRoot);
// The folders compared before and after a user script's run.
std::vector<std::string> HelperWatchFolders(const std::string& workingFolder, const std::string& projectRoot);

// The announced path with quotes, backticks and blanks trimmed and a
// trailing note of words in parentheses, such as " (markdown report)", cut.
std::string CleanArtifactPathText(const std::string& text);
// The announced file as a path: an absolute one as it is, a relative one
// against the project root, the working folder, then the conversation
// folder (else Shared); empty unless it names a regular file.
std::string ResolveHelperArtifactPath(const std::string& text, const std::string& workingFolder,
                                      const std::string& projectRoot);

// These two fill a PythonRunResult, whose record lives in tools/core.
// Appends the regular file at `path` as a card (once per path key), opened
// without blocking; anything else adds nothing. False when nothing was added.
bool AddHelperArtifact(PythonRunResult& result, const std::string& path);
// For a run that exited 0 with output: every line beginning with
// "artifact:", "artifact_file:", "artifact path:", "output artifact:" or
// "user-facing markdown transcript:" (any case) that names a regular file of
// 1 byte to 25 MiB which, links resolved, lies inside an allowed root becomes
// a card. True when some line did. The output is left as it is.
bool ParseHelperArtifactLines(PythonRunResult& result, const std::string& workingFolder,
                              const std::string& projectRoot);
