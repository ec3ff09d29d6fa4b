/*
 * Checks the file layer under the stores: where the data folder is made, reading raw bytes, naming
 * backups, replacing a file without losing the old one, and opening each store once through
 * AppState. The backup tests depend on the clock, because a backup name holds the current second;
 * they take a stamp before and after the calls and repeat the attempt when the two differ. The
 * failed-write test changes limits of the whole process and has to put them back before it goes
 * on.
 */
#include "platform/fs.h"
#include "transport/store_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>

#include <sys/resource.h>
#include <sys/stat.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "tests/support/temp_home.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

using namespace cvtest;

namespace {

// Must keep the same format and local time zone as BackupUnreadableFile, since the tests build the
// expected names from it. The result has 15 characters, which fits the buffer.
std::string Stamp() {
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

}  // namespace

TEST(StoreFiles, FilePathCreatesTheMissingDataFolder) {
    TempHome home;
    const std::string data = GetUserDataDir();
    // Without this precondition the test could not show that asking for the path is what creates
    // the folder.
    ASSERT_FALSE(Exists(data));
    EXPECT_EQ(SecretsStore::FilePath(), data + "/secrets.json");
    EXPECT_TRUE(Exists(data));
    struct stat st;
    ASSERT_EQ(::stat(data.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(EndpointStore::FilePath(), data + "/endpoints.json");
}

TEST(StoreFiles, ReadWholeFileKeepsBytes) {
    TempDir dir;
    // The length is given because the text contains a zero byte; without it the string would end
    // after four bytes.
    const std::string bytes("a\r\nb\0c\xFF", 7);
    WriteFile(dir.Sub("f"), bytes);
    // The old content shows that a read replaces the string and does not append. A failed read
    // must leave it empty.
    std::string out = "junk";
    ASSERT_TRUE(platform::ReadWholeFile(dir.Sub("f"), out));
    EXPECT_EQ(out, bytes);
    EXPECT_FALSE(platform::ReadWholeFile(dir.Sub("missing"), out));
    EXPECT_TRUE(out.empty());
}

TEST(StoreFiles, BackupNamesCountUpWithinOneSecond) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        // A fresh folder each try: backups of a try that crossed a second
        // would take the names the next try expects.
        TempDir dir;
        const std::string path = dir.Sub("secrets.json");
        WriteFile(path, "[broken");
        const std::string before = Stamp();
        const std::string first = BackupUnreadableFile(path);
        const std::string second = BackupUnreadableFile(path);
        // Equal stamps on both sides mean that both backups were named within the same second, so
        // the expected names are exact.
        if (Stamp() != before) continue;  // crossed a second; try again
        EXPECT_EQ(first, path + ".unreadable-" + before + ".bak");
        EXPECT_EQ(second, path + ".unreadable-" + before + "-1.bak");
        EXPECT_EQ(ReadFile(second), "[broken");
        EXPECT_EQ(ReadFile(path), "[broken");  // the original stays
        struct stat st;
        ASSERT_EQ(::stat(second.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        return;
    }
    FAIL() << "clock kept crossing seconds";
}

TEST(StoreFiles, NoBackupWhenAllHundredNamesAreTaken) {
    TempDir dir;
    const std::string path = dir.Sub("endpoints.json");
    WriteFile(path, "x");
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::string stamp = Stamp();
        // Index 0 stands for the name without a counter and 1 to 99 for "-1" to "-99", which makes
        // the hundred names.
        for (int i = 0; i < 100; ++i)
            WriteFile(path + ".unreadable-" + stamp + (i ? "-" + std::to_string(i) : "") + ".bak", "taken");
        const std::string result = BackupUnreadableFile(path);
        // After a change of second a free name existed, so the result of this attempt says
        // nothing.
        if (Stamp() != stamp) continue;
        EXPECT_EQ(result, "");
        return;
    }
    FAIL() << "clock kept crossing seconds";
}

TEST(StoreFiles, FailedWriteLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir.Sub("endpoints.json");
    WriteFile(path, "old content");
    // A file-size limit makes the write fail even for root.
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which would end the process by default. Once it is
    // ignored, the write returns an error instead.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again afterwards. Writing 4096 bytes against a limit of 64 has to fail.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool written = WriteStoreFile(path, std::string(4096, 'n'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler are restored before the checks, because they apply to the whole process
    // and the second write below needs them back.
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadFile(path), "old content");
    EXPECT_TRUE(WriteStoreFile(path, "new"));
    EXPECT_EQ(ReadFile(path), "new");
}

TEST(StoreFiles, AppStateCreatesAndLoadsEachStoreOnce) {
    TempHome home;
    // An array is not what the endpoint store accepts, so its load fails while the secrets store,
    // which has no file, loads normally.
    WriteFile(EndpointStore::FilePath(), "[]");
    AppStateParts parts;
    parts.openSecretsStore = OpenSecretsStore;
    parts.openEndpointStore = OpenEndpointStore;
    AppState state(parts);
    EndpointStore* endpoints = state.GetEndpointStore();
    ASSERT_NE(endpoints, nullptr);
    // The same pointer on a second call shows that the store was kept and not opened again.
    EXPECT_EQ(state.GetEndpointStore(), endpoints);
    EXPECT_TRUE(endpoints->m_loadFailed);  // usable in memory, saving refused
    EXPECT_EQ(endpoints->m_endpoints.size(), 1u);
    SecretsStore* secrets = state.GetSecretsStore();
    ASSERT_NE(secrets, nullptr);
    EXPECT_FALSE(secrets->m_loadFailed);
    EXPECT_EQ(state.GetSecretsStore(), secrets);
}
