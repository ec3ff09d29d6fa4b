#pragma once

// The grep search: a literal, case-sensitive byte search for one pattern in
// one file or a folder tree, with caps on files (5000), matches (500), file
// size (10 MiB) and output (the context's byte budget), optional context
// lines merged into groups, and a result text that says what was not
// searched and why. Runs on the grep worker; the only shared value it reads
// is the cancel flag.
//
// The walk decides folder-ness without following links: a link to a folder
// is not descended (it counts as pruned), a link to a file is searched
// through the link. FIFOs, sockets and devices are never opened, and every
// file is opened without blocking and checked on its descriptor; the
// application's own stores are skipped with a note.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/files/grep_literal.h"

struct ToolContext;
class StoreGuard;

inline constexpr uint64_t kGrepMaxFiles = 5000;
inline constexpr size_t kGrepMaxMatches = 500;
inline constexpr uint64_t kGrepMaxFileBytes = 10485760;  // searched when exactly this large
inline constexpr uint64_t kGrepBudgetCeilingBytes = 524288;

struct GrepMatch {
    std::string displayPath;
    uint64_t line = 0;
    std::string text;  // clipped
};

struct GrepContextLine {
    std::string displayPath;
    uint64_t line = 0;
    std::string text;  // clipped
    bool isMatch = false;
    bool startsGroup = false;
};

struct GrepSearchState {
    GrepSearchState(const std::string& patternText, const std::atomic<bool>& cancelFlag,
                    const StoreGuard& storeGuard)
        : pattern(patternText), literal(patternText), cancelFlag(cancelFlag), guard(storeGuard) {}

    const std::string& pattern;
    const GrepLiteral literal;
    const std::atomic<bool>& cancelFlag;
    const StoreGuard& guard;
    uint32_t timeoutMs = 0;
    int64_t startNs = 0;
    uint64_t contextLines = 0;
    std::vector<GrepMatch> matches;
    std::vector<GrepContextLine> contextOutput;
    uint64_t filesVisited = 0;
    bool matchCapHit = false;
    bool fileCapHit = false;
    bool cancelled = false;
    bool timedOut = false;
    uint64_t filesSearched = 0;
    uint64_t binarySkipped = 0;
    uint64_t oversizeSkipped = 0;
    uint64_t unreadableSkipped = 0;
    uint64_t specialSkipped = 0;    // FIFOs, sockets, devices
    uint64_t protectedSkipped = 0;  // the application's own stores
    uint64_t prunedDirs = 0;
    std::string buffer;  // the file being searched, reused
};

// What the worker puts into its result record.
struct GrepOutcome {
    std::vector<std::string> chips;
    std::string body;
    std::string error;
    std::string detail;
    double elapsedSeconds = 0;
    bool cancelled = false;
    bool timedOut = false;
};

// The whole search and its result text. `startNs` is the worker's start.
GrepOutcome RunGrepSearch(const std::string& pattern, const std::string& target, uint64_t contextLines,
                          const ToolContext& context, const std::atomic<bool>& cancel, int64_t startNs);

bool GrepWalkDirectory(const std::string& folder, const std::string& prefix, GrepSearchState& state);
bool GrepSearchFile(const std::string& path, const std::string& display, GrepSearchState& state);
bool ShouldContinueGrep(GrepSearchState& state);
// At most 200 bytes; a longer line is cut to 197 bytes or fewer on a whole
// UTF-8 character and gains "...".
std::string ClipGrepLine(const char* line, size_t length);
std::string AddLiteralGrepHint(const std::string& pattern);
void AppendSkipReason(std::string& text, uint64_t count, const std::string& word);
// Folder names the walk leaves out: dot-folders and these build or package
// folders, compared without ASCII case.
inline constexpr size_t kGrepPrunedFolderCount = 16;
extern const char* const kGrepPrunedFolderNames[kGrepPrunedFolderCount];
bool IsPrunedFolderName(const std::string& name);
