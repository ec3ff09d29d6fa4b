// Conversation file speed: saves (durable and autosave) and loads
// conversations of about 1 MB and 50 MB, and times Python's json.load and
// json.dump of the very same files in the same run for comparison. Python's
// dump writes a file too: plainly (beside the autosave), or through a
// temporary file, fsync, rename and folder fsync (beside the durable save).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conversation/conversation_file.h"
#include "tests/support/bench_main.h"
#include "tests/support/python_timing.h"
#include "tests/support/temp_home.h"

namespace {

// Times saving, snapshotting and loading generated conversations beside Python's json module
// working on the same files. FileFor generates a file the first time a size is asked for and
// remembers its path in g_files, so later benchmarks of that size share it. Saves and Python's
// dumps go to other names, which keeps the shared input unchanged. The files live under g_home, so
// FileFor may run only once the temporary home is set up.
std::unique_ptr<cvtest::TempHome> g_home;
std::map<size_t, std::string> g_files;  // target size -> saved conversation

// Mixes multi-byte UTF-8 text, quotes and a line break, so both the plain copying and the escaping
// of a JSON writer get work.
std::string Prose(int i) {
    return "Message " + std::to_string(i) +
           ": could you look at the report and explain the caf\xc3\xa9 numbers? \xe6\x97\xa5\xe6\x9c\xac "
           "\xe2\x80\x94 and the \"quoted\" part.\n";
}

// Adds whole lines until the size is reached, so the result may overshoot by part of a line, plus
// the closing text. The current length goes into each line to make the lines differ, and the
// quotes, backslashes and tabs all need escaping in JSON.
std::string ToolOutput(int i, size_t bytes) {
    std::string out = "[tool: read]\n> /read src/file" + std::to_string(i) + ".cpp\n\n```cpp\n";
    while (out.size() < bytes)
        out += "    if (value[\"key\"] == \"x\\\\y\") { return path + \"/\" + name; }  // line\t" +
               std::to_string(out.size()) + "\n";
    return out + "```\n\n[status: 1.2 KB, 0.01s]";
}

// A realistic agent conversation of about `target` bytes on disk.
ChatHistory MakeConversation(size_t target) {
    ChatHistory h;
    size_t bytes = 0;
    for (int i = 0; bytes < target; ++i) {
        h.AppendUserMessage(Prose(i), "", {});
        h.AppendAssistantMessage("", "remote:openai/gpt-x");
        // The tool call and its result share this id, which ties the two together in the history.
        const std::string id = "call_" + std::to_string(i);
        h.AppendAssistantToolCalls("[{\"id\":\"" + id +
                                   "\",\"type\":\"function\",\"function\":{\"name\":\"read\","
                                   "\"arguments\":\"{\\\"path\\\":\\\"src/file" +
                                   std::to_string(i) + ".cpp\\\"}\"}}]");
        // Output sizes cycle through nine steps, from about 4,000 to 36,000 bytes.
        std::string output = ToolOutput(i, 4000 + static_cast<size_t>(i % 9) * 4000);
        // Estimates the size on disk instead of serializing: a tenth more for escapes, plus 600
        // for the other messages and the JSON around them. An output of 4,000 bytes counts as
        // 5,000. The 1 MB target takes about fifty rounds.
        bytes += output.size() * 11 / 10 + 600;
        h.AppendToolResult(id, output, {});
        h.AppendAssistantMessage(
            Prose(i) + "Here is the fix:\n```cpp\nint main() { return \"\\n\"[0]; }\n```\n",
            "remote:openai/gpt-x");
    }
    return h;
}

const std::string& FileFor(size_t target) {
    // References into a std::map survive later insertions, so the returned path stays valid when
    // another size is added.
    std::string& path = g_files[target];
    if (path.empty()) {
        // The sum has eight digits for any target: 1,048,576 gives chat_11048576.json, and the
        // largest possible value is 99,999,998.
        path =
            g_home->Sub("conv/chat_" + std::to_string(10000000 + target % 89999999).substr(0, 8) + ".json");
        cvtest::MakeDirs(g_home->Sub("conv"));
        ChatHistory h = MakeConversation(target);
        if (!h.Save(path, {"remote:openai/gpt-x"}, true))
            std::fprintf(stderr, "could not write %s\n", path.c_str());
    }
    return path;
}

// A save as the window runs it: the snapshot, then the write.
void BM_Save(benchmark::State& state) {
    const size_t target = static_cast<size_t>(state.range(0));
    const bool durable = state.range(1) != 0;
    ChatHistory h;
    std::vector<std::string> models;
    // Loaded once outside the timed loop, so only the snapshot and the write are measured.
    h.LoadFromFile(FileFor(target), models);
    // The flag becomes 0 or 1 in the name, so durable and plain saves write separate files.
    const std::string out = g_home->Sub("conv/chat_bench" + std::to_string(durable) + ".json");
    for (auto _ : state) {
        ConversationSnapshot snap;
        h.BuildSaveSnapshot(out, models, snap, true);
        if (!WriteConversationFile(snap, durable)) state.SkipWithError("write failed");
    }
    // The rate uses the nominal target, not the exact file size. The Python benchmarks do the
    // same, so the figures compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(target));
}

// The share of an autosave that stays on the GUI thread once the write runs
// on its worker.
void BM_SaveSnapshot(benchmark::State& state) {
    const size_t target = static_cast<size_t>(state.range(0));
    ChatHistory h;
    std::vector<std::string> models;
    h.LoadFromFile(FileFor(target), models);
    for (auto _ : state) {
        ConversationSnapshot snap;
        // The path only goes into the snapshot; this benchmark never calls the writer.
        h.BuildSaveSnapshot(g_home->Sub("conv/chat_snapshot.json"), models, snap, true);
        benchmark::DoNotOptimize(snap.messagesFlat.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(target));
}

void BM_Load(benchmark::State& state) {
    const std::string& path = FileFor(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // A new history for each iteration keeps a load from building on the previous one;
        // destroying it is part of the measured time.
        ChatHistory h;
        std::vector<std::string> models;
        if (!h.LoadFromFile(path, models)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(h.GetMessages().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PythonJsonLoad(benchmark::State& state) {
    const std::string& path = FileFor(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        double s = 0;
        if (!cvtest::RunPythonTimed(
                "import json,sys,time\nt=time.perf_counter()\n"
                "d=json.load(open(sys.argv[1],encoding='utf-8'))\nprint(time.perf_counter()-t)",
                path, s))
            state.SkipWithError("python3 failed");
        // The script prints its own elapsed time, measured around json.load alone, so starting the
        // interpreter and importing modules are left out.
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// The same data written by Python's json.dump with the file's layout; with
// durable the same steps as ours: temporary file, fsync, rename, folder fsync.
void BM_PythonJsonDump(benchmark::State& state) {
    const std::string& path = FileFor(static_cast<size_t>(state.range(0)));
    // Both variants parse the input before starting their clock, so only the dump is timed. The
    // result goes to the input's name with .py added, leaving the shared file as it was.
    const std::string script =
        state.range(1) != 0
            ? "import json,os,sys,time\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
              "t=time.perf_counter()\ntmp=sys.argv[1]+'.py.tmp'\n"
              "with open(tmp,'w',encoding='utf-8') as f:\n"
              "    json.dump(d,f,indent=2,ensure_ascii=False)\n    f.flush()\n    os.fsync(f.fileno())\n"
              "os.replace(tmp,sys.argv[1]+'.py')\nfd=os.open(os.path.dirname(sys.argv[1]),os.O_RDONLY)\n"
              "os.fsync(fd)\nos.close(fd)\nprint(time.perf_counter()-t)"
            : "import json,sys,time\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
              "t=time.perf_counter()\nwith open(sys.argv[1]+'.py','w',encoding='utf-8') as f:\n"
              "    json.dump(d,f,indent=2,ensure_ascii=False)\nprint(time.perf_counter()-t)";
    for (auto _ : state) {
        double s = 0;
        if (!cvtest::RunPythonTimed(script, path, s)) state.SkipWithError("python3 failed");
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t kSmall = 1 << 20;
// 52,428,800, which still fits the int the shift is computed in.
constexpr int64_t kLarge = 50 << 20;

}  // namespace

// Each save is printed beside Python's dump of the same size and durability.
const bool kSavesRegistered = [] {
    // Runs during static initialization, before main. Pairing the two registrations inside the
    // loops puts each save next to its Python counterpart in the report, which separate BENCHMARK
    // macros would not do.
    for (int64_t bytes : {kSmall, kLarge})
        for (int64_t durable : {0, 1}) {
            benchmark::RegisterBenchmark("BM_Save", BM_Save)
                ->Args({bytes, durable})
                ->ArgNames({"bytes", "durable"})
                ->Unit(benchmark::kMillisecond);
            // Five fixed iterations, because each one starts an interpreter and parses the whole
            // file before the timed part.
            benchmark::RegisterBenchmark("BM_PythonJsonDump", BM_PythonJsonDump)
                ->Args({bytes, durable})
                ->ArgNames({"bytes", "durable"})
                ->UseManualTime()
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond);
        }
    return true;
}();
BENCHMARK(BM_SaveSnapshot)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonJsonLoad)
    ->Arg(kSmall)
    ->Arg(kLarge)
    ->ArgName("bytes")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
