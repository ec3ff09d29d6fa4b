// The index the sidebar keeps beside the conversation folder: what it gives
// back, what it refuses, and the check that replaces it on a thread of its
// own.

#include "library/conversation_header_index.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>

#include "app/path_helpers.h"
#include "tests/support/temp_home.h"

namespace {

std::string Header(const std::string& title, const std::string& updatedAt, bool pinned = false,
                   bool archived = false, const std::string& project = "") {
    std::string text = "{\n  \"title\": \"" + title + "\",\n";
    if (!project.empty())
        text += "  \"project_id\": \"" + project + "\",\n  \"project_name\": \"Project " + project + "\",\n";
    if (!updatedAt.empty()) text += "  \"updated_at\": \"" + updatedAt + "\",\n";
    text += std::string("  \"pinned\": ") + (pinned ? "true" : "false") + ",\n";
    text += std::string("  \"archived\": ") + (archived ? "true" : "false") + ",\n";
    return text + "  \"messages\": []\n}\n";
}

ino_t InodeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class ConversationIndexTest : public ::testing::Test {
protected:
    std::string File(const std::string& name) const { return JoinPath(m_folder, name); }
    void Write(const std::string& name, const std::string& text) { cvtest::WriteFile(File(name), text); }

    // A plain scan with a cache of its own.
    std::vector<ConversationEntry> Scan(ConversationHeaderCache* cacheOut = nullptr) {
        ConversationHeaderCache cache;
        std::vector<ConversationEntry> entries;
        ScanConversations(m_folder, cache, entries);
        if (cacheOut) *cacheOut = std::move(cache);
        return entries;
    }

    cvtest::TempHome m_home;
    std::string m_folder = m_home.Sub("data/conversations");
    std::string m_index = ConversationIndexPath(m_folder);
};

TEST_F(ConversationIndexTest, GivesBackWhatTheScanFoundAndLivesBesideTheFolder) {
    Write("a.json", Header("Alpha", "2025-03-01T10:20:30.5+02:00", true, false, "p1"));
    Write("b.json", Header("Beta", "", false, true));     // dated by the file
    Write("c.json", Header("", "2024-01-01T00:00:00Z"));  // titled by its name
    EXPECT_EQ(m_index, m_home.Sub("data/conversations.index"));

    ConversationHeaderCache cache;
    const FolderStamp stamp = StampOfFolder(m_folder);
    const std::vector<ConversationEntry> scanned = Scan(&cache);
    ASSERT_EQ(scanned.size(), 3u);
    // A key outside the folder is not the folder's and is left out.
    cache["/elsewhere/x.json"] = cache.begin()->second;
    ASSERT_TRUE(WriteConversationIndex(m_index, SerializeConversationIndex(m_folder, stamp, cache)));
    // Writing beside the folder leaves the folder's time alone.
    EXPECT_EQ(StampOfFolder(m_folder), stamp);

    ConversationIndex loaded;
    ASSERT_TRUE(LoadConversationIndex(m_index, m_folder, loaded));
    EXPECT_EQ(loaded.stamp, stamp);
    ASSERT_EQ(loaded.records.size(), 3u);
    for (const ConversationEntry& entry : scanned) {
        SCOPED_TRACE(entry.path);
        ASSERT_EQ(loaded.records.count(entry.path), 1u);
        const CachedConversationHeader& got = loaded.records.at(entry.path);
        const CachedConversationHeader& want = cache.at(entry.path);
        EXPECT_EQ(got.title, want.title);
        EXPECT_EQ(got.projectId, want.projectId);
        EXPECT_EQ(got.projectName, want.projectName);
        EXPECT_EQ(got.pinned, want.pinned);
        EXPECT_EQ(got.archived, want.archived);
        EXPECT_EQ(got.hasUpdatedAt, want.hasUpdatedAt);
        EXPECT_EQ(got.updatedAtMs, want.updatedAtMs);
        EXPECT_EQ(got.fileTimeMs, want.fileTimeMs);
        EXPECT_EQ(got.fileSize, want.fileSize);
    }
    // The listing it stands for is the scan's, in the scan's order.
    std::vector<ConversationEntry> listed;
    EntriesOfRecords(loaded.records, listed);
    EXPECT_TRUE(SameListing(listed, scanned));
    std::vector<std::string> order, want;
    for (const ConversationEntry& entry : listed) order.push_back(entry.title);
    for (const ConversationEntry& entry : scanned) want.push_back(entry.title);
    EXPECT_EQ(order, want);
    // The first build's listing, read without a cache, is the same.
    std::string bytes;
    ASSERT_TRUE(ReadConversationIndexFile(m_index, bytes));
    FolderStamp recorded;
    std::vector<ConversationEntry> first;
    ASSERT_TRUE(ParseConversationIndexEntries(bytes, m_folder, recorded, first));
    EXPECT_EQ(recorded, stamp);
    order.clear();
    for (const ConversationEntry& entry : first) order.push_back(entry.title);
    EXPECT_EQ(order, want);
    EXPECT_TRUE(SameListing(first, scanned));

    // And a record changed in any one fact is a different listing.
    listed.back().pinned = !listed.back().pinned;
    EXPECT_FALSE(SameListing(listed, scanned));
}

TEST_F(ConversationIndexTest, ABadIndexIsRefusedWhole) {
    Write("a.json", Header("Alpha", "2025-03-01T10:20:30Z"));
    Write("b.json", Header("Beta", "2025-03-01T10:20:31Z"));
    ConversationHeaderCache cache;
    Scan(&cache);
    const std::string good = SerializeConversationIndex(m_folder, StampOfFolder(m_folder), cache);
    // The same bytes with a name the folder's listing never gives, and the
    // checksum made to match.
    auto renamed = [&good](const std::string& from, const std::string& name) {
        std::string bytes = good;
        const size_t at = bytes.find(from);
        bytes.replace(at, name.size(), name);
        const uint64_t sum = ConversationIndexChecksum(bytes.data(), bytes.size() - 8);
        bytes.replace(bytes.size() - 8, 8, reinterpret_cast<const char*>(&sum), 8);
        return bytes;
    };
    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x20;
    std::string version = good;
    version[7] = '\x02';

    const std::string elsewhere = m_home.Sub("elsewhere.index");
    cvtest::WriteFile(elsewhere, good);
    struct Case {
        const char* what;
        std::function<void()> make;
    } cases[] = {
        {"missing", [&] { std::remove(m_index.c_str()); }},
        {"empty", [&] { cvtest::WriteFile(m_index, ""); }},
        {"cut short", [&] { cvtest::WriteFile(m_index, good.substr(0, good.size() - 1)); }},
        {"a byte changed", [&] { cvtest::WriteFile(m_index, flipped); }},
        {"a byte more", [&] { cvtest::WriteFile(m_index, good + "x"); }},
        {"another version", [&] { cvtest::WriteFile(m_index, version); }},
        {"a name with a slash", [&] { cvtest::WriteFile(m_index, renamed("a.json", "a/json")); }},
        {"a hidden name", [&] { cvtest::WriteFile(m_index, renamed("a.json", ".ajson")); }},
        {"a name twice", [&] { cvtest::WriteFile(m_index, renamed("b.json", "a.json")); }},
        {"a link to a good index",
         [&] {
             std::remove(m_index.c_str());
             ASSERT_EQ(::symlink(elsewhere.c_str(), m_index.c_str()), 0);
         }},
        {"a folder",
         [&] {
             std::remove(m_index.c_str());
             cvtest::MakeDirs(m_index);
         }},
    };
    // The good bytes load, so each refusal is the case's own doing.
    cvtest::WriteFile(m_index, good);
    ConversationIndex loaded;
    ASSERT_TRUE(LoadConversationIndex(m_index, m_folder, loaded));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        loaded.records[File("stale.json")] = CachedConversationHeader();
        EXPECT_FALSE(LoadConversationIndex(m_index, m_folder, loaded));
        EXPECT_TRUE(loaded.records.empty());
        EXPECT_FALSE(loaded.stamp.valid);
        std::string bytes;
        ReadConversationIndexFile(m_index, bytes);
        FolderStamp stamp;
        std::vector<ConversationEntry> listed(1);
        EXPECT_FALSE(ParseConversationIndexEntries(bytes, m_folder, stamp, listed));
        EXPECT_TRUE(listed.empty());
    }
}

TEST_F(ConversationIndexTest, TheCheckReplacesAStaleIndexOnItsThreadAndWritesItAgain) {
    Write("a.json", Header("Alpha", "2025-03-01T10:00:00Z"));
    Write("b.json", Header("Beta", "2025-03-02T10:00:00Z"));
    Write("c.json", Header("Gamma", "2025-03-03T10:00:00Z"));
    ConversationHeaderCache cache;
    Scan(&cache);
    ASSERT_TRUE(WriteConversationIndex(m_index,
                                       SerializeConversationIndex(m_folder, StampOfFolder(m_folder), cache)));

    // Changed since: one rewritten in place, one gone, one new.
    Write("b.json", Header("Beta renamed, and longer", "2025-03-02T10:00:00Z", true));
    ASSERT_EQ(std::remove(File("c.json").c_str()), 0);
    Write("d.json", Header("Delta", "2025-03-04T10:00:00Z"));

    std::vector<std::string> opened;
    SetConversationScanOpenHook([&opened](const std::string& path) { opened.push_back(path); });
    auto check = [this] {
        std::string bytes;
        EXPECT_TRUE(ReadConversationIndexFile(m_index, bytes));
        std::promise<ConversationCheckResult> landed;
        std::future<ConversationCheckResult> result = landed.get_future();
        {
            ConversationIndexWorker worker;
            worker.StartCheck(m_folder, std::move(bytes), [&landed](ConversationCheckResult found) {
                landed.set_value(std::move(found));
            });
            // Its owner going waits for the check, which has then handed
            // its result over.
        }
        EXPECT_EQ(result.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        return result.get();
    };

    const ConversationCheckResult first = check();
    // Only what changed was opened: the records the index held stood in
    // for the unchanged file.
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, (std::vector<std::string>{File("b.json"), File("d.json")}));
    EXPECT_FALSE(first.sameAsIndex);
    EXPECT_TRUE(SameListing(first.entries, Scan()));

    // The index on disk now holds what the check found.
    ConversationIndex fresh;
    ASSERT_TRUE(LoadConversationIndex(m_index, m_folder, fresh));
    EXPECT_EQ(fresh.stamp, StampOfFolder(m_folder));
    std::vector<ConversationEntry> listed;
    EntriesOfRecords(fresh.records, listed);
    EXPECT_TRUE(SameListing(listed, first.entries));

    // Checked again with nothing changed: the same listing, and the index
    // is left as it is.
    const ino_t written = InodeOf(m_index);
    opened.clear();
    const ConversationCheckResult second = check();
    SetConversationScanOpenHook({});
    EXPECT_TRUE(second.sameAsIndex);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(InodeOf(m_index), written);
    EXPECT_EQ(second.cache.size(), 3u);
}

TEST_F(ConversationIndexTest, ACheckOfALargeFolderRunsTheScansThreadsFromItsOwn) {
    // Enough files for the scan to share them out over threads of its own.
    for (int i = 0; i < 1200; ++i)
        Write("c" + std::to_string(i) + ".json",
              Header("Chat " + std::to_string(i), "2025-03-01T10:" + std::to_string(10 + i % 50) + ":00Z"));
    ConversationHeaderCache cache;
    Scan(&cache);
    // Half of the index is out of date.
    size_t n = 0;
    for (auto& entry : cache)
        if (n++ % 2 == 0) entry.second.fileSize += 1;
    ASSERT_TRUE(WriteConversationIndex(m_index,
                                       SerializeConversationIndex(m_folder, StampOfFolder(m_folder), cache)));
    std::string bytes;
    ASSERT_TRUE(ReadConversationIndexFile(m_index, bytes));
    std::promise<ConversationCheckResult> landed;
    std::future<ConversationCheckResult> result = landed.get_future();
    ConversationIndexWorker worker;
    worker.StartCheck(m_folder, std::move(bytes),
                      [&landed](ConversationCheckResult found) { landed.set_value(std::move(found)); });
    ASSERT_EQ(result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const ConversationCheckResult checked = result.get();
    worker.Join();
    EXPECT_EQ(checked.entries.size(), 1200u);
    EXPECT_TRUE(SameListing(checked.entries, Scan()));
    EXPECT_EQ(checked.cache.size(), 1200u);
}

}  // namespace
