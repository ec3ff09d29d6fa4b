#pragma once

// What the last scan of the conversation folder found, kept on disk beside
// the folder, so that a new window lists its conversations before it has
// looked at a single file. The index is only ever a first guess: a check on
// a thread of its own scans the folder as usual and its result replaces it.

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "library/conversation_scan.h"

// The folder itself: creating, renaming or deleting a file in it moves its
// time, and the atomic writes of conversations rename.
struct FolderStamp {
    bool valid = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t mtimeNs = 0;
    bool operator==(const FolderStamp& other) const {
        return valid && other.valid && device == other.device && inode == other.inode &&
               mtimeNs == other.mtimeNs;
    }
    bool operator!=(const FolderStamp& other) const { return !(*this == other); }
};
FolderStamp StampOfFolder(const std::string& folder);

// Beside the folder, never in it: writing the index must not move the
// folder's time.
std::string ConversationIndexPath(const std::string& folder);

struct ConversationIndex {
    FolderStamp stamp;  // taken before the scan it records began
    ConversationHeaderCache records;
};

// The bytes of an index of `records` (keys outside `folder` are left out).
std::string SerializeConversationIndex(const std::string& folder, const FolderStamp& stamp,
                                       const ConversationHeaderCache& records);
// False, with `out` empty, when the file is missing, not a regular file
// (links are not followed) or anything in it does not check out.
bool LoadConversationIndex(const std::string& indexPath, const std::string& folder, ConversationIndex& out);
// Atomic; a failure leaves the old index as it was.
bool WriteConversationIndex(const std::string& indexPath, const std::string& bytes);

// The listing the records stand for, newest first, as a scan would give it.
void EntriesOfRecords(const ConversationHeaderCache& records, std::vector<ConversationEntry>& out);
// The same conversations with the same facts, whatever their order.
bool SameListing(const std::vector<ConversationEntry>& a, const std::vector<ConversationEntry>& b);

// What a check found: the folder's listing and the cache it leaves.
struct ConversationCheckResult {
    std::vector<ConversationEntry> entries;
    ConversationHeaderCache cache;
    bool sameAsIndex = false;  // the index listed exactly this
};

// One thread at a time that checks the folder against an index or writes
// one. Each start waits for the work before it; the owner's destructor
// waits for the last.
class ConversationIndexWorker {
public:
    ConversationIndexWorker() = default;
    ~ConversationIndexWorker() { Join(); }
    ConversationIndexWorker(const ConversationIndexWorker&) = delete;
    ConversationIndexWorker& operator=(const ConversationIndexWorker&) = delete;

    // Scans `folder` with the index's records as the cache, writes the index
    // again when anything differs, then calls `done` on the worker thread.
    void StartCheck(std::string folder, ConversationIndex index,
                    std::function<void(ConversationCheckResult)> done);
    // Writes bytes made by SerializeConversationIndex.
    void StartWrite(std::string indexPath, std::string bytes);
    void Join();

private:
    std::thread m_thread;
};
