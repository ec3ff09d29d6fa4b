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
// What the index's last eight bytes hold for the bytes before them.
uint64_t ConversationIndexChecksum(const char* data, size_t size);
// False, with `bytes` empty, when the file is missing or not a regular file
// (links are not followed).
bool ReadConversationIndexFile(const std::string& indexPath, std::string& bytes);
// False, with the outputs empty, when anything in the bytes does not check
// out: nothing of a bad index is used.
bool ParseConversationIndex(const std::string& bytes, const std::string& folder, ConversationIndex& out);
// The listing alone, newest first as a scan gives it, for a first build:
// no cache is made.
bool ParseConversationIndexEntries(const std::string& bytes, const std::string& folder, FolderStamp& stamp,
                                   std::vector<ConversationEntry>& out);
// Read and parsed.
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

    // Scans `folder` with the records of the index in `indexBytes` as the
    // cache, writes the index again when anything differs, then calls `done`
    // on the worker thread.
    void StartCheck(std::string folder, std::string indexBytes,
                    std::function<void(ConversationCheckResult)> done);
    // Writes bytes made by SerializeConversationIndex.
    void StartWrite(std::string indexPath, std::string bytes);
    void Join();

private:
    std::thread m_thread;
};
