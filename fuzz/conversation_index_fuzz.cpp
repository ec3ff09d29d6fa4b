// The sidebar's header index as a new window reads it from disk. The first
// byte chooses the input as it stands, or sealed: the format's magic before
// it and the checksum after, so the records behind the checksum are reached.
// A bad index yields nothing; a good one gives the same listing through both
// readers, names only files in the folder, and reads back the same after it
// is written again.

#include <cstring>

#include "fuzz/conversation_entries.h"
#include "fuzz/fuzz_support.h"
#include "library/conversation_header_index.h"

namespace {

const std::string kFolder = "/fuzz/conversations";

bool SameRecords(const ConversationHeaderCache& a, const ConversationHeaderCache& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [path, x] : a) {
        const auto it = b.find(path);
        if (it == b.end()) return false;
        const CachedConversationHeader& y = it->second;
        if (x.title != y.title || x.projectId != y.projectId || x.projectName != y.projectName ||
            x.pinned != y.pinned || x.archived != y.archived || x.hasUpdatedAt != y.hasUpdatedAt ||
            x.updatedAtMs != y.updatedAtMs || x.fileTimeMs != y.fileTimeMs || x.fileSize != y.fileSize)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 262144) return 0;
    std::string bytes;
    if (data[0] == 0) {
        bytes.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    } else {
        static const char kMagic[8] = {'C', 'V', 'H', 'I', 'D', 'X', '\n', '\x01'};
        bytes.assign(kMagic, sizeof kMagic);
        bytes.append(reinterpret_cast<const char*>(data) + 1, size - 1);
        const uint64_t sum = ConversationIndexChecksum(bytes.data(), bytes.size());
        bytes.append(reinterpret_cast<const char*>(&sum), sizeof sum);
    }

    ConversationIndex index;
    const bool parsed = ParseConversationIndex(bytes, kFolder, index);
    FolderStamp stamp;
    std::vector<ConversationEntry> entries;
    const bool listed = ParseConversationIndexEntries(bytes, kFolder, stamp, entries);
    fuzz::Check(parsed == listed, "both readers take or refuse the same index");
    if (!parsed) {
        fuzz::Check(index.records.empty() && !index.stamp.valid, "a refused index yields nothing");
        fuzz::Check(entries.empty() && !stamp.valid, "a refused listing yields nothing");
        return 0;
    }

    std::vector<ConversationEntry> fromRecords;
    EntriesOfRecords(index.records, fromRecords);
    const std::string listing = fuzz::DescribeEntries(entries);
    fuzz::Check(fuzz::DescribeEntries(fromRecords) == listing, "the listing equals the records' own",
                listing + "---\n" + fuzz::DescribeEntries(fromRecords));
    fuzz::Check(stamp == index.stamp || (!stamp.valid && !index.stamp.valid), "both readers give one stamp");
    for (const ConversationEntry& e : entries) {
        fuzz::Check(e.path.rfind(kFolder + "/", 0) == 0, "every entry lies in the folder", e.path);
        fuzz::Check(e.path.find('/', kFolder.size() + 1) == std::string::npos, "no entry lies below it",
                    e.path);
        fuzz::Check(!e.title.empty(), "every entry has a title", e.path);
    }

    ConversationIndex again;
    fuzz::Check(ParseConversationIndex(SerializeConversationIndex(kFolder, index.stamp, index.records),
                                       kFolder, again),
                "an index written again reads back");
    fuzz::Check(SameRecords(index.records, again.records), "an index written again has the same records");
    fuzz::Check(again.stamp == index.stamp || (!again.stamp.valid && !index.stamp.valid),
                "an index written again has the same stamp");
    return 0;
}
