// Conversation file speed: saves (durable and autosave) and loads
// conversations of about 1 MB and 50 MB, and times Python's json.load and
// json.dump of the very same files in the same run for comparison.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "conversation/conversation_file.h"
#include "tests/support/bench_main.h"
#include "tests/support/python_timing.h"
#include "tests/support/temp_home.h"

extern char** environ;

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
std::map<size_t, std::string> g_files;  // target size -> saved conversation

std::string Prose(int i) {
    return "Message " + std::to_string(i) +
           ": could you look at the report and explain the caf\xc3\xa9 numbers? \xe6\x97\xa5\xe6\x9c\xac "
           "\xe2\x80\x94 and the \"quoted\" part.\n";
}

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
        const std::string id = "call_" + std::to_string(i);
        h.AppendAssistantToolCalls("[{\"id\":\"" + id + "\",\"type\":\"function\",\"function\":{\"name\":\"read\","
                                   "\"arguments\":\"{\\\"path\\\":\\\"src/file" + std::to_string(i) + ".cpp\\\"}\"}}]");
        std::string output = ToolOutput(i, 4000 + static_cast<size_t>(i % 9) * 4000);
        bytes += output.size() * 11 / 10 + 600;
        h.AppendToolResult(id, output, {});
        h.AppendAssistantMessage(Prose(i) + "Here is the fix:\n```cpp\nint main() { return \"\\n\"[0]; }\n```\n",
                                 "remote:openai/gpt-x");
    }
    return h;
}

const std::string& FileFor(size_t target) {
    std::string& path = g_files[target];
    if (path.empty()) {
        path = g_home->Sub("conv/chat_" + std::to_string(10000000 + target % 89999999).substr(0, 8) + ".json");
        cvtest::MakeDirs(g_home->Sub("conv"));
        ChatHistory h = MakeConversation(target);
        if (!h.Save(path, {"remote:openai/gpt-x"}, true)) std::fprintf(stderr, "could not write %s\n", path.c_str());
    }
    return path;
}

void BM_Save(benchmark::State& state) {
    const size_t target = static_cast<size_t>(state.range(0));
    const bool durable = state.range(1) != 0;
    ChatHistory h;
    std::vector<std::string> models;
    h.LoadFromFile(FileFor(target), models);
    const std::string out = g_home->Sub("conv/chat_bench" + std::to_string(durable) + ".json");
    for (auto _ : state) {
        ConversationSnapshot snap;
        h.BuildSaveSnapshot(out, models, snap, true);
        if (!WriteConversationFile(snap, durable)) state.SkipWithError("write failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(target));
}

void BM_Load(benchmark::State& state) {
    const std::string& path = FileFor(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        ChatHistory h;
        std::vector<std::string> models;
        if (!h.LoadFromFile(path, models)) state.SkipWithError("load failed");
        benchmark::DoNotOptimize(h.m_messages.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}


void BM_PythonJsonLoad(benchmark::State& state) {
    const std::string& path = FileFor(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        double s = 0;
        if (!cvtest::RunPythonTimed("import json,sys,time\nt=time.perf_counter()\n"
                            "d=json.load(open(sys.argv[1],encoding='utf-8'))\nprint(time.perf_counter()-t)",
                            path, s))
            state.SkipWithError("python3 failed");
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_PythonJsonDump(benchmark::State& state) {
    const std::string& path = FileFor(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        double s = 0;
        if (!cvtest::RunPythonTimed("import json,sys,time\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                            "t=time.perf_counter()\njson.dump(d,open(sys.argv[1]+'.py','w',encoding='utf-8'),"
                            "indent=2,ensure_ascii=False)\nprint(time.perf_counter()-t)",
                            path, s))
            state.SkipWithError("python3 failed");
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

constexpr int64_t kSmall = 1 << 20;
constexpr int64_t kLarge = 50 << 20;

}  // namespace

BENCHMARK(BM_Save)->ArgsProduct({{kSmall, kLarge}, {0, 1}})->ArgNames({"bytes", "durable"})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonJsonDump)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes")->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonJsonLoad)->Arg(kSmall)->Arg(kLarge)->ArgName("bytes")->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return cvtest::RunBenchmarksInTempHome(argc, argv, g_home); }
