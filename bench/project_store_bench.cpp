// Short references resolved over Sources of 50, 1000 and 5000 files and over
// 200 Skills (an exact name, a stem, a substring and a miss), beside a plain
// std::filesystem walk with one stat per entry of the same folders; and a
// 1 GiB file added to Sources beside `cp` of it followed by `sync -f`, both
// with their peak memory. Same process, same run.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/app_folders.h"
#include "bench/inspection_bench_support.h"
#include "projects/project_manager.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"

namespace {

// Empty until main hands it to RunBenchmarksInTempHome. ProjectWith and BigFile dereference it, so
// neither may be called before that.
std::unique_ptr<cvtest::TempHome> g_home;
// An entry is filled on first use and kept for the whole process, so the resolve, walk and copy
// rows share folders. std::map keeps its elements in place on insertion, so a reference returned
// by ProjectWith stays valid when another count is added.
std::map<int, std::string> g_projects;  // by source count
bool g_skillsMade = false;
constexpr int kSkills = 200;
// Indexed by the kind that Query switches on, so the order here must match its cases. Kind 3, the
// miss, is the one the benchmarks expect not to be found.
const char* const kQueryNames[] = {"exact", "stem", "substring", "miss"};

// Creates or empties the file, so running a failed setup again over old files is harmless. A short
// write counts as a failure.
bool Touch(const std::string& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // close stands on the left of && so that the descriptor is released even when the write
    // failed.
    return ::close(fd) == 0 && ok;
}

// The format must take exactly one int. snprintf cuts a longer result to 63 characters; the
// longest made here, such as doc-04999.txt, has 13.
std::string Numbered(const char* format, int n) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, n);
    return buffer;
}

// Returns the project folder for this count, building it on the first call. An empty string means
// a file could not be written.
const std::string& ProjectWith(int sources) {
    std::string& root = g_projects[sources];
    if (!root.empty()) return root;
    const std::string candidate = g_home->Sub("Corvantis/Projects/p" + std::to_string(sources));
    cvtest::MakeDirs(candidate + "/Sources");
    for (int i = 0; i < sources; ++i)
        if (!Touch(candidate + "/Sources/" + Numbered("doc-%05d.txt", i), "source")) return root;
    // Stored only once every file exists, so a half-built folder is never taken for a finished one
    // and the next call starts again.
    root = candidate;
    return root;
}

// Makes 200 folders, skill-000 to skill-199, each with a small SKILL.md. The flag is set only
// after the last one, so a failed attempt is repeated in full.
bool MakeSkills() {
    if (g_skillsMade) return true;
    const std::string skills = ProjectManager::SkillsFolder();
    for (int i = 0; i < kSkills; ++i) {
        const std::string folder = skills + "/" + Numbered("skill-%03d", i);
        cvtest::MakeDirs(folder);
        if (!Touch(folder + "/SKILL.md", "---\nname: x\n---\n")) return false;
    }
    g_skillsMade = true;
    return true;
}

// The reference for the item in the middle of the list, by kind of query.
std::string Query(const char* format, int count, int kind, const char* extension) {
    // With count 50 this is doc-00025, giving doc-00025.txt, doc-00025, 00025 and the miss for
    // kinds 0 to 3. With the 200 Skills it is skill-100.
    const std::string name = Numbered(format, count / 2);
    switch (kind) {
        case 0:
            return name + extension;
        case 1:
            return name;
        case 2:
            return name.substr(name.find('-') + 1);  // the digits occur in one name only
        default:
            return "nothing-like-this";
    }
}

// Lists `folder` and stats every entry, as a plain program would.
size_t WalkWithStat(const std::string& folder) {
    // Looks at one level only: for Skills it stats the 200 folders, not the SKILL.md inside each.
    // The count gives the caller a value to keep alive, so the walk is not optimized away.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0) ++count;
    }
    return count;
}

void BM_ResolveSource(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const int kind = static_cast<int>(state.range(1));
    const std::string& root = ProjectWith(count);
    // The folder is built before the timed loop, so its cost stays out of the row.
    if (root.empty()) return state.SkipWithError("the Sources folder could not be made");
    const std::string reference = Query("doc-%05d", count, kind, ".txt");
    ProjectWorkflowInfo out;
    std::string error;
    const bool found = ProjectManager::ResolveSourceReference(root, reference, out, error);
    // Checks one untimed answer first: kinds 0 to 2 must be found and kind 3 must not. Otherwise
    // the row would time the wrong path through the resolver.
    if (found != (kind != 3)) return state.SkipWithError(("unexpected answer: " + error).c_str());
    for (auto _ : state) {
        ProjectManager::ResolveSourceReference(root, reference, out, error);
        benchmark::DoNotOptimize(out.path.data());
    }
    state.SetLabel(kQueryNames[kind]);
}

void BM_WalkSources(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::string& root = ProjectWith(count);
    if (root.empty()) return state.SkipWithError("the Sources folder could not be made");
    for (auto _ : state) benchmark::DoNotOptimize(WalkWithStat(root + "/Sources"));
}

void BM_ResolveSkill(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    if (!MakeSkills()) return state.SkipWithError("the Skills could not be made");
    // The exact query is skill-100.workflow.md although the folder is named skill-100; the check
    // below requires the resolver to find it all the same.
    const std::string reference = Query("skill-%03d", kSkills, kind, ".workflow.md");
    ProjectWorkflowInfo out;
    std::string error;
    const bool found = ProjectManager::ResolveSkillReference(reference, out, error);
    if (found != (kind != 3)) return state.SkipWithError(("unexpected answer: " + error).c_str());
    for (auto _ : state) {
        ProjectManager::ResolveSkillReference(reference, out, error);
        benchmark::DoNotOptimize(out.path.data());
    }
    state.SetLabel(kQueryNames[kind]);
}

void BM_WalkSkills(benchmark::State& state) {
    if (!MakeSkills()) return state.SkipWithError("the Skills could not be made");
    // SkillsFolder() is called inside the timed loop, so finding the folder is part of this row's
    // time.
    for (auto _ : state) benchmark::DoNotOptimize(WalkWithStat(ProjectManager::SkillsFolder()));
}

// One 1 GiB file of non-zero bytes (no holes for either copier to skip).
const std::string& BigFile() {
    // Stays empty until the file is complete, which callers read as failure. Later calls return
    // the same path, so both copy benchmarks read one source file.
    static std::string path;
    if (!path.empty()) return path;
    const std::string candidate = g_home->Sub("big.bin");
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return path;
    std::string block(1 << 20, '\0');
    // Repeats the letters a to w through the 1 MiB block; 1024 such blocks make 1 GiB.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>('a' + i % 23);
    bool ok = true;
    for (int i = 0; i < 1024 && ok; ++i)
        ok = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
    // Flushes the source to disk before anything is timed, so that its own pending writes do not
    // fall into the first copy. fsync runs even after a failed write because it stands before the
    // && ok.
    ok = ::fsync(fd) == 0 && ok;
    if (::close(fd) == 0 && ok) path = candidate;
    return path;
}

// Adds the big file to the 50-file project and removes it after each iteration, so that every copy
// starts from the same folder contents.
void BM_AddBigSource(benchmark::State& state) {
    const std::string& big = BigFile();
    const std::string& root = ProjectWith(50);
    if (big.empty() || root.empty()) return state.SkipWithError("the 1 GiB file could not be made");
    std::vector<ProjectWorkflowInfo> added;
    std::vector<std::string> skipped;
    std::string error;
    double peak = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Keeps the highest peak of the iterations, not their average.
        peak = std::max(peak, cvbench::PeakAddedMb([&] {
                            ProjectManager::AddSourceFiles(root, {big}, added, skipped, error);
                        }));
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Accepts the run only when exactly one file of 1 << 30 = 1073741824 bytes was added, so a
        // partial copy cannot pass as a fast one.
        if (added.size() != 1 || added[0].size != int64_t(1) << 30)
            return state.SkipWithError(("the copy failed: " + error).c_str());
        ::unlink(added[0].path.c_str());
    }
    state.counters["peak_added_MB"] = peak;
}

void BM_CpThenSync(benchmark::State& state) {
    const std::string& big = BigFile();
    const std::string& root = ProjectWith(50);
    if (big.empty() || root.empty()) return state.SkipWithError("the 1 GiB file could not be made");
    // The target lies in the same Sources folder that BM_AddBigSource fills, so both copies write
    // to the same place.
    const std::string target = root + "/Sources/big-cp.bin";
    double peak = 0;
    for (auto _ : state) {
        // The paths travel as positional arguments, never inside the script.
        const cvbench::ReferenceRun run =
            cvbench::RunReference({"sh", "-c", "cp \"$1\" \"$2\" && sync -f \"$2\"", "sh", big, target});
        if (!run.ok) return state.SkipWithError("cp && sync -f failed");
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
        ::unlink(target.c_str());
    }
    state.counters["peak_MB"] = peak;
}

// Registers 3 x 4 = 12 rows. The count arrives as state.range(0) and the query kind as
// state.range(1), the order BM_ResolveSource reads them in.
void SourceArgs(benchmark::internal::Benchmark* b) {
    for (int count : {50, 1000, 5000})
        for (int kind = 0; kind < 4; ++kind) b->Args({count, kind});
}

}  // namespace

BENCHMARK(BM_ResolveSource)->Apply(SourceArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkSources)->Arg(50)->Arg(1000)->Arg(5000)->Unit(benchmark::kMicrosecond);
// DenseRange includes both ends, so this runs kinds 0, 1, 2 and 3.
BENCHMARK(BM_ResolveSkill)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkSkills)->Unit(benchmark::kMicrosecond);
// Three fixed iterations, since each one writes a full 1 GiB. Manual time keeps the unlink after
// each copy out of the result.
BENCHMARK(BM_AddBigSource)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpThenSync)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
