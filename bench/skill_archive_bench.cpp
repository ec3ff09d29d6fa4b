// A Skill at the limits (400 files, 64 MiB of bytes deflate cannot shrink):
// the folder import beside `cp -r` followed by `sync -f`, the export beside
// `zip -qr`, and the archive's extraction beside `unzip -q`, all on the same
// data in the same run, each with its peak memory.

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "app/app_folders.h"
#include "bench/inspection_bench_support.h"
#include "projects/project_manager.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"

namespace {

// Six benchmarks form three pairs, each setting a ProjectManager call on a Skill against
// command-line tools doing comparable work on the same files. The inputs are built lazily: the
// first benchmark to need the source folder or its archive makes it, and later ones reuse it
// through the globals below. Calls into ProjectManager are timed by the benchmark loop itself,
// while the external commands report their own seconds and peak. What an iteration leaves behind
// is removed outside the measured time wherever it would disturb the next one.
std::unique_ptr<cvtest::TempHome> g_home;
std::string g_skill;  // the source folder, named "report"
std::string g_zip;    // its export, made once
constexpr int kFiles = 400;
constexpr size_t kTotal = 64u * 1024 * 1024;

bool EnsureSkill() {
    if (!g_skill.empty()) return true;
    const std::string skill = g_home->Sub("source/report");
    const std::string contract = "---\nname: report\ndescription: Makes a report.\n---\n\n## Steps\n";
    cvtest::WriteFile(skill + "/SKILL.md", contract);
    // Division rounds down, so the total stays within kTotal: the contract is 60 bytes, (67108864
    // - 60) / 399 gives 168192 per part, and the whole comes to 67108668 bytes, 196 short of the
    // limit.
    const size_t each = (kTotal - contract.size()) / (kFiles - 1);
    // The xorshift state must not be zero, or it would yield zeros forever. The fixed seed gives
    // the same bytes in each run, and keeping the state outside the loop makes each part differ
    // from the one before.
    uint32_t state = 2463534242u;
    std::string bytes(each, '\0');
    for (int i = 1; i < kFiles; ++i) {
        for (char& c : bytes) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            c = static_cast<char>(state);
        }
        cvtest::WriteFile(skill + "/data/part-" + std::to_string(i) + ".bin", bytes);
    }
    // Set last, because a non-empty path is what tells later callers that the folder is complete.
    g_skill = skill;
    return true;
}

bool EnsureZip() {
    if (!g_zip.empty()) return true;
    if (!EnsureSkill()) return false;
    std::string error;
    const std::string zip = g_home->Sub("report-skill.zip");
    // g_zip stays empty when the export fails, so the next caller tries again instead of using a
    // partial archive.
    if (!ProjectManager::ExportSkillToZip(g_skill + "/SKILL.md", zip, error)) return false;
    g_zip = zip;
    return true;
}

void BM_ImportFolder(benchmark::State& state) {
    if (!EnsureSkill()) return state.SkipWithError("the Skill could not be made");
    for (auto _ : state) {
        ProjectWorkflowInfo imported;
        std::string error;
        if (!ProjectManager::ImportSkillFolder(g_skill, imported, error))
            return state.SkipWithError(error.c_str());
        // The imported copy is removed with the clock stopped, so each import starts without the
        // previous one in place and the deletion isn't counted.
        state.PauseTiming();
        cvtest::RemoveTree(GetUserRootDir() + "/Skills/report");
        state.ResumeTiming();
    }
    state.counters["peak_added_MB"] = cvbench::PeakAddedMb([] {
        ProjectWorkflowInfo imported;
        std::string error;
        ProjectManager::ImportSkillFolder(g_skill, imported, error);
    });
    cvtest::RemoveTree(GetUserRootDir() + "/Skills/report");
}

void BM_CpRSyncF(benchmark::State& state) {
    if (!EnsureSkill()) return state.SkipWithError("the Skill could not be made");
    const std::string target = g_home->Sub("copy");
    double peak = 0;
    for (auto _ : state) {
        // The second "sh" becomes $0, so the folder is $1 and the target $2; passed as arguments,
        // the paths are never parsed as shell text.
        const cvbench::ReferenceRun run = cvbench::RunReference(
            {"sh", "-c", "cp -r \"$1\" \"$2\" && sync -f \"$2\"", "sh", g_skill, target});
        if (!run.ok) return state.SkipWithError("cp -r && sync -f failed");
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
        // With the target still there, the next cp -r would copy into it as copy/report instead of
        // creating it afresh.
        cvtest::RemoveTree(target);
    }
    state.counters["peak_MB"] = peak;
}

void BM_Export(benchmark::State& state) {
    if (!EnsureSkill()) return state.SkipWithError("the Skill could not be made");
    const std::string zip = g_home->Sub("export.zip");
    for (auto _ : state) {
        std::string error;
        if (!ProjectManager::ExportSkillToZip(g_skill + "/SKILL.md", zip, error))
            return state.SkipWithError(error.c_str());
    }
    // Peak memory is taken from a separate call after the loop, which keeps the measuring out of
    // the timings.
    state.counters["peak_added_MB"] = cvbench::PeakAddedMb([&] {
        std::string error;
        ProjectManager::ExportSkillToZip(g_skill + "/SKILL.md", zip, error);
    });
}

void BM_ZipQr(benchmark::State& state) {
    if (!EnsureSkill()) return state.SkipWithError("the Skill could not be made");
    const std::string zip = g_home->Sub("reference.zip");
    double peak = 0;
    // The old archive goes first, since zip updates an existing file rather than starting a new
    // one.
    for (auto _ : state) {
        ::unlink(zip.c_str());
        const cvbench::ReferenceRun run =
            cvbench::RunReference({"zip", "-qr", zip, "report"}, g_home->Sub("source"));
        if (!run.ok) return state.SkipWithError("zip -qr failed");
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
    }
    state.counters["peak_MB"] = peak;
}

void BM_Extract(benchmark::State& state) {
    if (!EnsureZip()) return state.SkipWithError("the archive could not be made");
    for (auto _ : state) {
        std::string temp, folder, error;
        if (!ProjectManager::ImportSkillZip(g_zip, temp, folder, error))
            return state.SkipWithError(error.c_str());
        state.PauseTiming();
        cvtest::RemoveTree(temp);
        state.ResumeTiming();
    }
    state.counters["peak_added_MB"] = cvbench::PeakAddedMb([] {
        std::string temp, folder, error;
        ProjectManager::ImportSkillZip(g_zip, temp, folder, error);
        // temp is local to this lambda, so the extracted tree has to be removed here.
        cvtest::RemoveTree(temp);
    });
}

void BM_UnzipQ(benchmark::State& state) {
    if (!EnsureZip()) return state.SkipWithError("the archive could not be made");
    const std::string target = g_home->Sub("unzipped");
    double peak = 0;
    for (auto _ : state) {
        const cvbench::ReferenceRun run = cvbench::RunReference({"unzip", "-q", g_zip, "-d", target});
        if (!run.ok) return state.SkipWithError("unzip -q failed");
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakMb);
        // Without this, the next unzip would find its files already present and ask whether to
        // overwrite them.
        cvtest::RemoveTree(target);
    }
    state.counters["peak_MB"] = peak;
}

}  // namespace

BENCHMARK(BM_ImportFolder)->Unit(benchmark::kMillisecond);
// Manual time makes the reported figure the seconds given to SetIterationTime, leaving out the
// cleanup between runs.
BENCHMARK(BM_CpRSyncF)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZipQr)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extract)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipQ)->UseManualTime()->Unit(benchmark::kMillisecond);

// The benchmarks dereference g_home unchecked, so it must be filled before the first of them runs.
int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
