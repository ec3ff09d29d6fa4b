// The sidebar's listing of 10,000 conversation files: a cold scan (empty
// header cache: every file's head is read), a warm scan (nothing changed:
// no file is opened) and, in the same run, a plain walk of the same folder
// (readdir and a stat of each file), the yardstick of the warm scan. Each
// reports the bytes it read beside the folder's size. Goals: warm within 2x
// of the walk; the cold scan reads under 5 % of the folder.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/path_helpers.h"
#include "conversation/conversation_file.h"
#include "library/conversation_scan.h"
#include "platform/dir_reader.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"

namespace {

constexpr int kFiles = 10000;

std::unique_ptr<cvtest::TempHome> g_home;
std::string g_folder;
uint64_t g_folderBytes = 0;

// Header lines, then a dozen messages of a few KB, as the writer lays them out.
void MakeFolder() {
    if (!g_folder.empty()) return;
    g_folder = g_home->Sub("conversations");
    cvtest::MakeDirs(g_folder);
    std::string prose;
    while (prose.size() < 2500)
        prose += "Could you look at the quarterly report and explain the \"caf\xc3\xa9\" numbers? ";
    for (int i = 0; i < kFiles; ++i) {
        ConversationSnapshot s;
        s.m_path = JoinPath(g_folder, "chat_" + std::to_string(i) + ".json");
        s.title =
            i % 20 == 0 ? "[Session context: folder /w] " + std::to_string(i) : "Chat " + std::to_string(i);
        s.createdAt = "2025-01-01T00:00:00Z";
        s.updatedAt = FormatUtcTimestamp(1735689600 + i * 37);
        s.pinned = i % 50 == 0;
        s.models = {"remote:openai/gpt-x"};
        for (int m = 0; m < 12; ++m) {
            SnapshotMessage message;
            message.role = m % 2 == 0 ? "user" : "assistant";
            message.content = std::to_string(m) + " " + prose.substr(0, 1500 + (i * 7 + m * 131) % 2500);
            s.messagesFlat.push_back(message);
        }
        if (!WriteConversationFile(s, false)) std::fprintf(stderr, "could not write %s\n", s.m_path.c_str());
        struct stat st {};
        if (::stat(s.m_path.c_str(), &st) == 0) g_folderBytes += static_cast<uint64_t>(st.st_size);
    }
}

void Report(benchmark::State& state, uint64_t bytesRead, uint64_t opened, size_t listed) {
    state.counters["bytes_read"] = static_cast<double>(bytesRead);
    state.counters["folder_bytes"] = static_cast<double>(g_folderBytes);
    state.counters["read_pct"] = g_folderBytes ? 100.0 * static_cast<double>(bytesRead) / g_folderBytes : 0;
    state.counters["opened"] = static_cast<double>(opened);
    state.counters["listed"] = static_cast<double>(listed);
}

void BM_PlainWalk(benchmark::State& state) {
    MakeFolder();
    size_t listed = 0;
    for (auto _ : state) {
        listed = 0;
        platform::DirReader dir(g_folder);
        platform::DirEntry entry;
        while (dir.Next(&entry)) {
            struct stat st {};
            if (::fstatat(dir.Fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
                ++listed;
        }
        benchmark::DoNotOptimize(listed);
    }
    Report(state, 0, 0, listed);
}

void BM_ColdScan(benchmark::State& state) {
    MakeFolder();
    ConversationScanStats stats;
    std::vector<ConversationEntry> entries;
    for (auto _ : state) {
        ConversationHeaderCache cache;
        stats = ConversationScanStats();
        ScanConversations(g_folder, cache, entries, &stats);
        benchmark::DoNotOptimize(entries.data());
    }
    Report(state, stats.bytesRead, stats.filesOpened, entries.size());
}

void BM_WarmScan(benchmark::State& state) {
    MakeFolder();
    ConversationHeaderCache cache;
    std::vector<ConversationEntry> entries;
    ScanConversations(g_folder, cache, entries);
    ConversationScanStats stats;
    for (auto _ : state) {
        stats = ConversationScanStats();
        ScanConversations(g_folder, cache, entries, &stats);
        benchmark::DoNotOptimize(entries.data());
    }
    Report(state, stats.bytesRead, stats.filesOpened, entries.size());
}

BENCHMARK(BM_PlainWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WarmScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColdScan)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
