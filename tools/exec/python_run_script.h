#pragma once

// The python_run_script job on the Python worker: the script line resolved
// to one file of the runnable lanes (tools/core/run_script_resolution.h),
// every later argument line passed as one argv entry, and after the run the
// hint for a flag and its value written as one line, the report of the files
// the script created in the tracked folders with their cards, and the saving
// of an output too large for the model. Runs on the worker thread; no state.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tools/core/python_run_result.h"

struct PythonJob;

inline constexpr size_t kScriptSnapshotFilesPerFolder = 2000;
inline constexpr size_t kScriptReportLines = 12;
inline constexpr size_t kScriptReportCards = 12;
inline constexpr uint64_t kScriptReportCardMaxBytes = 26214400;  // 25 MiB

// "python_run_script <name>", then "  ·  N arg" or "  ·  N args" when the
// script has argument lines; "python_run_script" alone without a name.
std::string PythonRunScriptEcho(const std::string& displayName, size_t argumentLines);

// The note for a failed run whose argument line looks like a flag and its
// value in one token ("--mode fast"); empty when no line does.
std::string MisusedArgLineHint(const std::vector<std::string>& argLines);

// The paths of every entry that is not a folder below the tracked folders
// (the working folder, its lane folders, its conversation folder, the
// project's Outputs and lane folders), in byte order. Each tracked folder
// stops after 2000 entries; tool and environment folders are skipped in any
// case; a link is listed, never entered; nothing is opened.
std::set<std::string> SnapshotScriptWorkspace(const std::string& workingFolder,
                                              const std::string& projectRoot);

// Compares a new snapshot with `before`: a "[workspace changes]" note on
// stdout listing up to 12 created entries, cards for up to 12 created regular
// files of 1 byte to 25 MiB (sizes read without opening), and a note on
// stderr when more could have been attached.
void ReportCreatedFiles(PythonRunResult& result, const std::set<std::string>& before,
                        const std::string& workingFolder, const std::string& projectRoot);

// Saves stdout and stderr, each when over 16384 bytes or 120 lines, under
// ToolOutputs as files named from the echo, and leaves a preview in their
// place.
void CapturePythonRunOutputs(PythonRunResult& result, const std::string& workingFolder);

// The whole job: resolution (a refusal runs nothing: its sentence in stderr,
// exit code -1), the run through the interpreter rows, the hint or the
// report, then the capture.
void RunPythonRunScriptJob(const PythonJob& job, PythonRunResult& result);
