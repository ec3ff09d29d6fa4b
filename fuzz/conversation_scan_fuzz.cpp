// The conversation folder's header scan: the input's chunks as conversation
// files, scanned cold, again with the cache of that scan, and cold once
// more. The cached listing equals the cold one field for field, the second
// scan opens no file, and every entry has a title.

#include "fuzz/conversation_entries.h"
#include "fuzz/fuzz_files.h"
#include "library/conversation_scan.h"

namespace {

std::string g_folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartConsoleToolkit();
    g_folder = fuzz::PrivateHome() + "/conversations";
    ::mkdir(g_folder.c_str(), 0700);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 262144) return 0;
    const std::vector<std::string> chunks = fuzz::Chunks(fuzz::Split(data, size));
    for (size_t i = 0; i < chunks.size() && i < 8; ++i)
        fuzz::WriteFile(g_folder + "/c" + std::to_string(i) + ".json", chunks[i]);

    ConversationHeaderCache cache;
    std::vector<ConversationEntry> cold, cached, coldAgain;
    ScanConversations(g_folder, cache, cold);
    ConversationScanStats stats;
    ScanConversations(g_folder, cache, cached, &stats);
    ConversationHeaderCache fresh;
    ScanConversations(g_folder, fresh, coldAgain);

    const std::string listing = fuzz::DescribeEntries(cold);
    fuzz::Check(stats.filesOpened == 0, "a scan with an up-to-date cache opens no file");
    fuzz::Check(fuzz::DescribeEntries(cached) == listing, "the cached listing equals the cold one",
                listing + "---\n" + fuzz::DescribeEntries(cached));
    fuzz::Check(fuzz::DescribeEntries(coldAgain) == listing, "a cold scan is deterministic");
    for (const ConversationEntry& e : cold) {
        fuzz::Check(!e.title.empty(), "every entry has a title", e.path);
        fuzz::Check(e.updated.IsValid(), "every entry has a time", e.path);
    }
    for (size_t i = 0; i < chunks.size() && i < 8; ++i)
        ::unlink((g_folder + "/c" + std::to_string(i) + ".json").c_str());
    return 0;
}
