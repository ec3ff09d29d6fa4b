#pragma once

// The folders the model listed lately in this conversation, for the open
// tool's loose names: the stored results of ls and of PowerShell listing
// commands (Get-ChildItem, gci, dir), newest first, each as a folder and
// its entry names. Names the stored text does not carry are read from disk
// now. Also the two bounded folder enumerations the open tool uses. Nothing
// here reports an error: what cannot be read is left out. No state; the
// messages are read on the caller's thread.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct RecentListing {
    std::string folder;  // absolute path of an existing folder
    // Entry names, or paths relative to the folder ("/" between parts) when
    // they come from a recursive search.
    std::vector<std::string> names;
};

struct PowerShellListingCommand {
    std::string path;    // as written, may be empty
    std::string filter;  // as written, may be empty
    bool recurse = false;
};

struct StoredMessage {
    std::string role;
    std::string content;
};

// Reads the message `newestFirst` places from the end (0 is the newest);
// false past the oldest one. Only messages the harvest reaches are read.
using StoredMessageReader = std::function<bool(size_t newestFirst, StoredMessage& message)>;

// At most three listings, newest first. A relative or empty folder text is
// taken against `workingFolder`.
std::vector<RecentListing> CollectRecentListingPaths(const StoredMessageReader& messages,
                                                     const std::string& workingFolder);
// The same over a list of messages, oldest first.
std::vector<RecentListing> CollectRecentListingPaths(const std::vector<StoredMessage>& messages,
                                                     const std::string& workingFolder);

// True when the content is a stored ls result; the folder text is what the
// call named (empty: the working folder). The empty-folder hint and the
// notices are no names, nor is anything after a failed call.
bool ParseListingLines(const std::string& content, std::string& folder, std::vector<std::string>& names);
// True when the content is a stored powershell result of a listing command.
bool ParsePowerShellToolResultHeader(const std::string& content, PowerShellListingCommand& command);
bool ParsePowerShellListingCommand(const std::string& command, PowerShellListingCommand& listing);

// The text before the first "|" outside quotes, trimmed.
std::string FirstPipelineSegment(const std::string& command);
// Words split at blanks outside quotes; the quote characters go.
std::vector<std::string> SplitCommandWords(const std::string& segment);
// The parameters whose value is the next word (lower-cased names).
bool IsPowerShellParamName(const std::string& lowerWord);
// The wildcard patterns a filter is tried with: itself, "*" + it, "*" + it +
// "*" (the last only without wildcards of its own), without repeats.
std::vector<std::string> FilterPatternVariants(const std::string& filter);

// Every entry of one folder but "." and "..", in the order the system gives
// them. True when the folder exists and could be opened, also when empty.
bool ListDirectoryNames(const std::string& folder, std::vector<std::string>& names);
// The entries matching `filter` (a wildcard pattern, letter case folded) in
// `root` and below it, as paths relative to the root. Never follows a link;
// at most 20000 folders visited, 64 levels deep and 500 names collected.
// False when the root is no folder or the filter is empty or holds a
// separator.
bool EnumerateDirectoryEntryNamesRecursiveFiltered(const std::string& root, const std::string& filter,
                                                   std::vector<std::string>& names);
