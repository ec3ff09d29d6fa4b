/*
 * Checks how a conversation file is tied to its folder: the file's stem gives an id, and the id is
 * looked for in folder names under Chats and Workflows. The first group of tests covers the pure
 * string functions for ids, slugs and names. The fixture tests then exercise the lookup with its
 * process-wide cache, which can hold a provisional name for a folder that does not exist yet, and
 * finally the migration of old Workflows folders into Chats. Since cached paths belong to one home
 * folder, the cache has to be emptied whenever the home changes.
 */
#include "app/conversation_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "app/app_folders.h"
#include "tests/support/temp_home.h"

namespace {

// Each test gets its own home and an empty cache.
class ConversationFolders : public ::testing::Test {
protected:
    // The member m_home is built before this body runs and destroyed after the destructor's body,
    // so both clears happen while the temporary home is in place. Without them a path from one
    // test's home could answer a lookup in the next.
    ConversationFolders() { ClearConversationFolderCache(); }
    ~ConversationFolders() override { ClearConversationFolderCache(); }

    std::string Root() const { return m_home.Sub("Corvantis"); }
    std::string Chats() const { return Root() + "/Chats"; }
    std::string Workflows() const { return Root() + "/Workflows"; }
    // Builds the path only; no file is created. Most lookups here work from the name alone, so the
    // conversation itself need not exist.
    std::string ConversationFile(const std::string& stem) const {
        return m_home.Sub(".local/share/Corvantis/conversations/" + stem + ".json");
    }

    cvtest::TempHome m_home;
};

std::vector<std::string> ListNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code overload a missing folder gives an empty list instead of an exception,
    // so "no folder" and "empty folder" look the same to the callers.
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        names.push_back(e.path().filename());
    return names;
}

}  // namespace

// The hash is 32-bit FNV-1a written as eight lowercase hex digits; the empty input therefore
// returns the algorithm's start value 811c9dc5. Letters are lowercased first, so stems that differ
// only in case share an id.
TEST(ConversationIds, Hash) {
    EXPECT_EQ(HashConversationId("abc"), "1a47e90b");
    EXPECT_EQ(HashConversationId("ABC"), "1a47e90b");
    EXPECT_EQ(HashConversationId("chat_unsaved"), "3085180a");
    EXPECT_EQ(HashConversationId(""), "811c9dc5");
}

// The part after "chat_" is used as the id, in lowercase, only if it is exactly eight hex digits
// or has the dashed 8-4-4-4-12 form. Anything else, such as seven digits, a "g", 40 hex digits or
// an underscore in place of a dash, makes the whole stem go through the hash, prefix included.
TEST(ConversationIds, FromStem) {
    const std::string hex40(40, 'a');
    const struct {
        std::string stem;
        std::string expected;
    } cases[] = {
        {"chat_1A2B3C4D", "1a2b3c4d"},
        {"CHAT_deadbeef", "deadbeef"},
        {"Chat_" + hex40, HashConversationId("Chat_" + hex40)},
        {"my notes", "0dd440f6"},
        {"chat_123E4567-E89B-12D3-A456-426614174000", "123e4567-e89b-12d3-a456-426614174000"},
        {"chat_123e4567-e89b-12d3-a456_426614174000",
         HashConversationId("chat_123e4567-e89b-12d3-a456_426614174000")},
        {"chat_1a2b3c4", HashConversationId("chat_1a2b3c4")},
        {"chat_1a2b3c4g", HashConversationId("chat_1a2b3c4g")},
        {"chat_unsaved", "3085180a"},
    };
    for (const auto& c : cases) EXPECT_EQ(ConversationIdFromStem(c.stem), c.expected) << c.stem;
}

// Only the last extension is removed, so dots inside a name survive. An empty path becomes
// "chat_unsaved", one fixed stem for every conversation that has no file yet.
TEST(ConversationIds, FileStem) {
    EXPECT_EQ(ConversationFileStem("/data/conversations/chat_1a2b3c4d.json"), "chat_1a2b3c4d");
    EXPECT_EQ(ConversationFileStem("/data/my notes.backup.json"), "my notes.backup");
    EXPECT_EQ(ConversationFileStem("chat_x"), "chat_x");
    EXPECT_EQ(ConversationFileStem(""), "chat_unsaved");
}

// A dated name needs the digit pattern and the underscore after it; the id is then whatever
// follows the last underscore, if it has a valid form. So "2024-05-01_trip-plans_notes" is dated
// but has no id. For old "chat_" folders the rest of the name is taken in lowercase without a form
// check, unlike ConversationIdFromStem, which would hash it.
TEST(ConversationIds, FolderNames) {
    const struct {
        std::string name;
        bool dated;
        std::string id;
    } cases[] = {
        {"2024-05-01_trip-plans_1a2b3c4d", true, "1a2b3c4d"},
        {"2024-05-01_1A2B3C4D", true, "1a2b3c4d"},
        {"2024-05-01_trip-plans_notes", true, ""},
        {"2024-05-01_x_123e4567-e89b-12d3-a456-426614174000", true, "123e4567-e89b-12d3-a456-426614174000"},
        {"9999-99-99_x_1a2b3c4d", true, "1a2b3c4d"},  // digits need not form a date
        {"2024-5-01_x_1a2b3c4d", false, ""},
        {"2024-05-01", false, ""},
        {"2024-05-01_", true, ""},
        {"chat_Old Stuff", false, "old stuff"},
        {"Chat_1A2B3C4D", false, "1a2b3c4d"},
        {"chat_", false, ""},
        {"notes", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDatedFolderName(c.name), c.dated) << c.name;
        EXPECT_EQ(ConversationIdFromFolderName(c.name), c.id) << c.name;
    }
}

// Accented Latin letters are reduced to ASCII, runs of other characters become one dash, and
// dashes at the ends are dropped. Slugs are limited to 40 characters and preferably cut at a dash:
// with 35 a's the dash at index 35 is used, but one at index 10 is too early, so the result is 10
// + 1 + 29 = 40 characters. The placeholder title gives no slug.
TEST(ConversationIds, TitleSlug) {
    const std::string a35(35, 'a'), b24(24, 'b'), a10(10, 'a'), b49(49, 'b'), a45(45, 'a');
    const struct {
        std::string title;
        std::string expected;
    } cases[] = {
        {"Untitled Conversation", ""},
        {"UNTITLED CONVERSATION", ""},
        {"Crème Brûlée: 3 façons!", "creme-brulee-3-facons"},
        {"  Hello,   World  ", "hello-world"},
        {"Trip plans", "trip-plans"},
        {"!!! ???", ""},
        {"Привет мир", ""},
        {"Æsop×2", "asop-2"},  // × is the table's '-'
        {"a\xC3xb", "a-xb"},   // a lone 0xC3 is just another byte
        {"naïve café 日本", "naive-cafe"},
        {a35 + " " + b24, a35},                               // last '-' within 40 is at 35
        {a10 + " " + b49, a10 + "-" + std::string(29, 'b')},  // only '-' before 20: hard cut
        {a45, std::string(40, 'a')},
        {std::string(40, 'a') + " bbbb", std::string(40, 'a')},  // '-' exactly at 40
    };
    for (const auto& c : cases) EXPECT_EQ(TitleSlug(c.title), c.expected) << c.title;
}

TEST(ConversationIds, FolderNameAndDate) {
    EXPECT_EQ(MakeConversationFolderName("2024-05-01", "Trip plans", "1a2b3c4d"),
              "2024-05-01_trip-plans_1a2b3c4d");
    // Without a slug its underscore is left out too, so the id still follows the last underscore
    // and can be read back from the name.
    EXPECT_EQ(MakeConversationFolderName("2024-05-01", "???", "1a2b3c4d"), "2024-05-01_1a2b3c4d");
    EXPECT_EQ(MakeConversationFolderName("2024-05-01", "", "1a2b3c4d"), "2024-05-01_1a2b3c4d");
    EXPECT_TRUE(std::regex_match(TodayDateString(), std::regex("\\d{4}-\\d{2}-\\d{2}")));
}

TEST_F(ConversationFolders, NewConversationFilePathIsFreshAndNamed) {
    std::set<std::string> seen;
    // Nothing is created on disk between the calls, so the five names must differ by their ids
    // alone and not because a taken name was avoided.
    for (int i = 0; i < 5; ++i) {
        const std::string path = NewConversationFilePath();
        const std::string folder = m_home.Sub(".local/share/Corvantis/conversations/");
        ASSERT_EQ(path.rfind(folder, 0), 0u) << path;
        const std::string name = path.substr(folder.size());
        EXPECT_TRUE(std::regex_match(name, std::regex("chat_[0-9a-f]{8}\\.json"))) << name;
        // Skips the five characters of "chat_" and takes the eight digits, which shows that a
        // generated name carries its id directly and is never hashed.
        EXPECT_EQ(ConversationIdFromStem(ConversationFileStem(path)), name.substr(5, 8));
        EXPECT_FALSE(cvtest::Exists(path));
        seen.insert(path);
    }
    EXPECT_EQ(seen.size(), 5u);
}

// All unsaved conversations would share the stem "chat_unsaved" and so a single id and folder. An
// empty path is therefore refused, even with a title, and nothing is created.
TEST_F(ConversationFolders, UnsavedConversationGetsNoSharedFolder) {
    EXPECT_EQ(GetConversationFolder(""), "");
    EXPECT_FALSE(GetOrCreateConversationFolder("", "First window"));
    EXPECT_FALSE(GetOrCreateConversationFolder("", "Second window"));
    EXPECT_EQ(GetConversationFolder(""), "");
    EXPECT_TRUE(ListNames(Chats()).empty());
    // Two windows that assign their paths first get folders of their own.
    const std::string first = NewConversationFilePath();
    const std::string second = NewConversationFilePath();
    ASSERT_TRUE(GetOrCreateConversationFolder(first, "Same title"));
    ASSERT_TRUE(GetOrCreateConversationFolder(second, "Same title"));
    // Title and date are equal here, so only the id at the end of the names keeps the two folders
    // apart.
    EXPECT_NE(GetConversationFolder(first), GetConversationFolder(second));
}

// A first lookup only reserves a dated name without a slug and creates nothing. As that folder is
// not on disk, the first titled call is free to choose a better name; from then on the name is
// fixed.
TEST_F(ConversationFolders, ProvisionalNameThenTitledFolder) {
    const std::string file = ConversationFile("chat_1a2b3c4d");
    const std::string today = TodayDateString();
    const std::string provisional = GetConversationFolder(file);
    EXPECT_EQ(provisional, Chats() + "/" + today + "_1a2b3c4d");
    EXPECT_EQ(GetConversationFolder(file), provisional);
    EXPECT_FALSE(cvtest::Exists(provisional));

    ASSERT_TRUE(GetOrCreateConversationFolder(file, "Trip plans"));
    const std::string titled = Chats() + "/" + today + "_trip-plans_1a2b3c4d";
    EXPECT_TRUE(std::filesystem::is_directory(titled));
    EXPECT_FALSE(cvtest::Exists(provisional));
    EXPECT_EQ(GetConversationFolder(file), titled);
    // Once confirmed, a later title does not rename it.
    ASSERT_TRUE(GetOrCreateConversationFolder(file, "Other title"));
    EXPECT_EQ(GetConversationFolder(file), titled);
}

TEST_F(ConversationFolders, CreatedProvisionalFolderStaysWithoutSlug) {
    const std::string file = ConversationFile("chat_1a2b3c4d");
    const std::string provisional = GetConversationFolder(file);
    // Here something has already made the folder under its provisional name. The titled call must
    // then adopt it: a second folder for the same id would split the conversation's files.
    cvtest::MakeDirs(provisional);
    ASSERT_TRUE(GetOrCreateConversationFolder(file, "Trip plans"));
    EXPECT_EQ(GetConversationFolder(file), provisional);
    EXPECT_EQ(ListNames(Chats()).size(), 1u);
}

// The steps depend on each other, because the first lookup fills the index and later ones are
// answered from it until an id is missing. Folders made between the calls test when the disk is
// read again.
TEST_F(ConversationFolders, LookupFindsFoldersOnDisk) {
    // Chats wins over Workflows for one id.
    cvtest::MakeDirs(Workflows() + "/chat_1a2b3c4d");
    cvtest::MakeDirs(Chats() + "/2024-05-01_trip-plans_1a2b3c4d");
    // A Workflows folder named after a stem that carries no id.
    cvtest::MakeDirs(Workflows() + "/my notes");

    EXPECT_EQ(GetConversationFolder(ConversationFile("chat_1a2b3c4d")),
              Chats() + "/2024-05-01_trip-plans_1a2b3c4d");
    // This stem hashes to an id that appears in no folder name, so the match is made by the plain
    // stem under Workflows.
    EXPECT_EQ(GetConversationFolder(ConversationFile("my notes")), Workflows() + "/my notes");
    EXPECT_EQ(GetConversationFolder(ConversationFile("chat_deadbeef")),
              Chats() + "/" + TodayDateString() + "_deadbeef");

    // A folder made after the first index is found by the re-index on a miss.
    cvtest::MakeDirs(Chats() + "/2023-01-02_later_0badf00d");
    EXPECT_EQ(GetConversationFolder(ConversationFile("chat_0badf00d")),
              Chats() + "/2023-01-02_later_0badf00d");
    // A provisional entry gives way to a folder that the next re-index finds.
    cvtest::MakeDirs(Chats() + "/2022-02-02_found_deadbeef");
    // The provisional entry counts as a hit, so this lookup does not read the disk and still
    // returns today's name although the folder exists by now.
    EXPECT_EQ(GetConversationFolder(ConversationFile("chat_deadbeef")),
              Chats() + "/" + TodayDateString() + "_deadbeef");
    GetConversationFolder(ConversationFile("chat_00000000"));  // a miss re-indexes both roots
    EXPECT_EQ(GetConversationFolder(ConversationFile("chat_deadbeef")),
              Chats() + "/2022-02-02_found_deadbeef");
}

// The folder is replaced behind the cache's back. Forgetting the entry turns the next lookup into
// a miss, which searches the disk and finds the folder under its other date and slug.
TEST_F(ConversationFolders, ForgetDropsTheEntry) {
    const std::string file = ConversationFile("chat_1a2b3c4d");
    ASSERT_TRUE(GetOrCreateConversationFolder(file, "Trip plans"));
    std::filesystem::remove_all(Chats());
    cvtest::MakeDirs(Chats() + "/2020-01-01_moved_1a2b3c4d");
    ForgetConversationFolder(file);
    EXPECT_EQ(GetConversationFolder(file), Chats() + "/2020-01-01_moved_1a2b3c4d");
}

TEST_F(ConversationFolders, ConcurrentCallersShareOneName) {
    const std::string file = ConversationFile("chat_1a2b3c4d");
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates. The index is captured by value for the same reason: each thread needs its own.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = GetConversationFolder(file); });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, results[0]);
}

// The title comes from the JSON if it is a string there, otherwise from the first line of
// _title.txt without its line ending. The date is the start of created_at, but only in full
// YYYY-MM-DD form: "2024-5-1T10:00" and "2024-05" are both rejected. Broken JSON and a top-level
// array count as no information, not as an error.
TEST_F(ConversationFolders, LegacyInfoSources) {
    const std::string folder = Workflows() + "/chat_1a2b3c4d";
    cvtest::MakeDirs(folder);
    const std::string today = TodayDateString();
    const struct {
        const char* json;       // nullptr: no conversation file
        const char* titleFile;  // nullptr: no _title.txt
        std::string title;
        std::string date;
    } cases[] = {
        {R"({"title":"Trip plans","created_at":"2024-05-01T10:00:00Z"})", "Ignored", "Trip plans",
         "2024-05-01"},
        {R"({"title":null,"created_at":"2024-5-1T10:00"})", "From file\r\nsecond line", "From file", today},
        {R"({"created_at":"2024-05"})", nullptr, "", today},
        {"{not json", "Broken json\n", "Broken json", today},
        {R"(["title"])", nullptr, "", today},
        {nullptr, "Only the title file\r\n", "Only the title file", today},
    };
    for (const auto& c : cases) {
        // Both files are removed before each case, since a case with a null pointer would
        // otherwise read what an earlier case left behind. Removing a file that is not there is no
        // error.
        std::filesystem::remove(ConversationFile("chat_1a2b3c4d"));
        std::filesystem::remove(folder + "/_title.txt");
        if (c.json) cvtest::WriteFile(ConversationFile("chat_1a2b3c4d"), c.json);
        if (c.titleFile) cvtest::WriteFile(folder + "/_title.txt", c.titleFile);
        const auto [title, date] = ReadLegacyChatFolderInfo(folder, "chat_1a2b3c4d");
        EXPECT_EQ(title, c.title) << (c.json ? c.json : "(no file)");
        // A folder made just now has today's birth date, or none: today either way.
        EXPECT_EQ(date, c.date) << (c.json ? c.json : "(no file)");
    }
}

// Sets up one folder for each outcome, so the three counters can be checked together: two that
// move, one whose target exists, one that cannot be renamed, and one that is no conversation
// folder and is not counted at all.
TEST_F(ConversationFolders, MigrationMovesSkipsAndCounts) {
    cvtest::WriteFile(ConversationFile("chat_1a2b3c4d"),
                      R"({"title":"Trip plans","created_at":"2024-05-01T10:00:00Z"})");
    cvtest::WriteFile(Workflows() + "/chat_1a2b3c4d/workspace/src/main.py", "print(1)\n");
    // There is no conversation file for this id, so the title has to come from _title.txt and the
    // date falls back to today.
    cvtest::WriteFile(Workflows() + "/chat_deadbeef/_title.txt", "Notes from call\r\n");
    // Target already exists: skipped.
    cvtest::WriteFile(ConversationFile("chat_0badf00d"), R"({"title":"Kept","created_at":"2023-03-03"})");
    cvtest::MakeDirs(Workflows() + "/chat_0badf00d");
    // This is exactly the name that the date, title and id of the conversation file lead to, so
    // the move would land on an existing folder.
    cvtest::MakeDirs(Chats() + "/2023-03-03_kept_0badf00d");
    // A target name longer than the file system allows: the move fails.
    const std::string longName = "chat_" + std::string(250, 'x');
    // The old name has 5 + 250 = 255 characters, the usual limit for one name. The new one needs
    // 11 for the date and underscore plus 250 for the id, 261 in all, so only the target is too
    // long.
    cvtest::MakeDirs(Workflows() + "/" + longName);
    // Not conversation folders: left alone.
    cvtest::MakeDirs(Workflows() + "/Project X");

    // Before the move the stored working folder still lies where it was.
    const std::string storedCwd = Workflows() + "/chat_1a2b3c4d/workspace/src";
    EXPECT_EQ(ResolveStoredToolCwd(storedCwd), storedCwd);

    const ChatFolderMigrationResult result = MigrateChatFolders();
    EXPECT_EQ(result.moved, 2u);
    EXPECT_EQ(result.skipped, 1u);
    EXPECT_EQ(result.failed, 1u);
    ASSERT_EQ(result.failedPaths.size(), 1u);
    EXPECT_EQ(result.failedPaths[0], Workflows() + "/" + longName);

    const std::string moved = Chats() + "/2024-05-01_trip-plans_1a2b3c4d";
    EXPECT_EQ(cvtest::ReadFile(moved + "/workspace/src/main.py"), "print(1)\n");
    EXPECT_TRUE(
        std::filesystem::is_directory(Chats() + "/" + TodayDateString() + "_notes-from-call_deadbeef"));
    // A skipped folder keeps its place and contents; it is not merged into the existing target.
    EXPECT_TRUE(std::filesystem::is_directory(Workflows() + "/chat_0badf00d"));
    EXPECT_TRUE(std::filesystem::is_directory(Workflows() + "/Project X"));
    EXPECT_FALSE(cvtest::Exists(Workflows() + "/chat_1a2b3c4d"));

    // The cache was emptied: lookups see the new layout.
    EXPECT_EQ(GetConversationFolder(ConversationFile("chat_1a2b3c4d")), moved);

    // A stored path is rewritten only if it lies below Workflows and its first component names a
    // conversation that has a folder elsewhere; the rest of the path is appended unchanged. The
    // skipped chat_0badf00d also resolves to Chats, although its old folder still exists, because
    // Chats wins the lookup. Unknown ids, other folders and paths outside Workflows come back as
    // they were.
    const struct {
        std::string in;
        std::string expected;
    } cwdCases[] = {
        {storedCwd, moved + "/workspace/src"},
        {Workflows() + "/chat_1a2b3c4d", moved},
        {Workflows() + "/chat_1A2B3C4D/x", moved + "/x"},  // the id is case-insensitive, the prefix is not
        {Root() + "/workflows/chat_1a2b3c4d/x", Root() + "/workflows/chat_1a2b3c4d/x"},
        {Workflows() + "/chat_0badf00d/w", Chats() + "/2023-03-03_kept_0badf00d/w"},
        {Workflows() + "/Project X/w", Workflows() + "/Project X/w"},
        {Workflows() + "/chat_99999999/w", Workflows() + "/chat_99999999/w"},
        {Workflows() + "/", Workflows() + "/"},
        {Workflows(), Workflows()},
        {"/elsewhere/chat_1a2b3c4d/w", "/elsewhere/chat_1a2b3c4d/w"},
        {"", ""},
    };
    for (const auto& c : cwdCases) EXPECT_EQ(ResolveStoredToolCwd(c.in), c.expected) << c.in;
}

// Without a Workflows folder the migration does nothing and does not even create Chats. Once the
// last folder has moved out, Workflows itself is removed; in the test above, the skipped, failed
// and unrelated folders keep it in place.
TEST_F(ConversationFolders, EmptyWorkflowsIsRemovedAfterMigration) {
    EXPECT_EQ(MigrateChatFolders().moved, 0u);  // no Workflows folder at all
    EXPECT_FALSE(cvtest::Exists(Chats()));
    cvtest::MakeDirs(Workflows() + "/chat_1a2b3c4d");
    const ChatFolderMigrationResult result = MigrateChatFolders();
    EXPECT_EQ(result.moved, 1u);
    EXPECT_FALSE(cvtest::Exists(Workflows()));
    EXPECT_TRUE(std::filesystem::is_directory(Chats() + "/" + TodayDateString() + "_1a2b3c4d"));
}
