#pragma once

// Files a command announces with "artifact_file: <path>" lines on its
// standard output become file cards and leave the output. A line is judged
// on the real file it names: links resolved, it must be a regular file inside
// the working folder, its conversation folder or the attached project, and
// none of the application's own stores; any other line stays as text.

#include <string>

#include "tools/exec/run_record_view.h"

class StoreGuard;

// Cards added by one collection at most; later markers stay as text.
inline constexpr int kMaxArtifactCards = 12;

// The lower-case kind tag of a file by the extension of its name (the part
// after the last "/"): "powershell", "python", "cpp", "markdown", "json",
// "csv", "text", "html", "xml"; empty for anything else.
std::string OutputLanguageTag(const std::string& path);

// A card with a non-empty disk path already names the same path key (exact
// case, "." and ".." resolved).
bool HasPresentedPath(const RunRecordView& record, const std::string& path);

// The real path of an announced file: quotes, backticks and blanks trimmed,
// a relative path taken against the project root when there is one, else the
// working folder. False when it names no regular file, lies outside the three
// folders once every link is resolved, or is a protected store.
bool ResolveArtifactLinePath(const std::string& pathText, const std::string& workingFolder,
                             const std::string& projectRoot, const StoreGuard& stores, std::string& resolved);

// Only for a run that ended cleanly with some output: accepted marker lines
// become cards (a file already listed adds none) and are dropped, and the
// kept lines are joined again with LF and no final break.
void CollectArtifactLines(RunRecordView& record, const std::string& workingFolder,
                          const std::string& projectRoot, const StoreGuard& stores);
