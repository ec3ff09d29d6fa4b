#pragma once

// The open tool: a file or folder named by a path, a loose name or a row
// copied from a listing, opened in its default application (folders in the
// file manager). Text and code files come back through read instead;
// executable and scriptable files, and the application's own stores, are
// refused however the name was reached. Runs on the caller's thread and
// keeps no state between calls.

#include <string>
#include <vector>

#include "tools/core/tool_context.h"
#include "tools/core/tool_result.h"
#include "tools/files/recent_listings.h"

// Resolves `query` (the argument as received) in a fixed order: direct path,
// a fuzzy match inside a named folder (the whole file system searched when
// that folder is "/"), a fuzzy match over the recent listings. Outcome chips
// "launched", "failed", "ambiguous", "not found" or "blocked", then the
// elapsed time; a text file keeps the chips of its read.
ToolResult RunOpenTool(const std::string& query, const ToolContext& context,
                       const std::vector<RecentListing>& listings);

// A row copied from a PowerShell listing ("-a----  1/5/2024  3:04 PM  12345
// notes.txt", optionally after its folder) made into the name or path it
// shows; any other text comes back trimmed.
std::string ExtractPathFromListingRow(const std::string& query);
// ASCII letters (lower-cased) and digits; every other run becomes one space.
std::string NormalizeForMatch(const std::string& text);
// The normalised words without stop words, unless all of them are.
std::vector<std::string> TokenizeOpenQuery(const std::string& text);
bool IsOpenStopWord(const std::string& word);
// The candidates whose last path component holds every query word, shortest
// first (ties in list order), at most five; as places in `candidates`.
std::vector<size_t> RankFuzzyMatchIndices(const std::string& query,
                                          const std::vector<std::string>& candidates);
std::vector<std::string> RankFuzzyMatches(const std::string& query,
                                          const std::vector<std::string>& candidates);
// "*" before every query word and a final "*"; "*" for no words.
std::string BuildWildcardFilter(const std::string& name);
// The folder part and the name part of a path as written ("/" and "\" both
// separate; the parent of "/x" is "/").
std::string ParentFolderOf(const std::string& path);
std::string FileNameOf(const std::string& path);
// The root of the file system, where a name is searched for below.
bool IsDriveRoot(const std::string& path);
