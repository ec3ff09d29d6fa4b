// Request body speed: builds bodies for agent conversations of 100, 1,000 and
// 5,000 messages carrying megabytes of tool results, with and without context
// fitting, reports the time per build and the peak memory one build adds,
// and times Python's json.dumps of the same messages in the same run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/init.h>
#include <wx/log.h>

#include "conversation/chat_history.h"
#include "conversation/conversation_file.h"
#include "platform/unique_fd.h"
#include "tests/support/bench_main.h"
#include "tests/support/python_timing.h"
#include "tests/support/temp_home.h"

// Measures how long ChatHistory takes to turn a long agent conversation into a request body, and
// how much memory that takes. FixtureFor makes one conversation per size and keeps it for the
// process, together with a saved file of the same messages for Python. BM_BuildBody first has a
// forked child measure the peak, then times Build in this process. Build may clear the history's
// working directory, so callers set it again before a series of builds.
extern char** environ;

namespace {

std::unique_ptr<cvtest::TempHome> g_home;

const char kTools[] =
    R"([{"type":"function","function":{"name":"read","description":"Read a file","parameters":{"type":"object",)"
    R"("properties":{"path":{"type":"string"}},"required":["path"]}}}])";

// The total grows more slowly than the message count, so single results shrink: 2 MiB over 25
// results is 83,886 bytes each, 8 MiB over 250 is 33,554, and 24 MiB over 1,250 is 20,132.
size_t ToolBytesFor(int messages) {
    return messages <= 100 ? (2u << 20) : messages <= 1000 ? (8u << 20) : (24u << 20);
}

// Quotes, tabs, newlines and a two-byte UTF-8 character give the JSON writer escaping to do. The
// running size makes the lines differ, and the result ends somewhat above `bytes`, by the rest of
// the last line and the closing text.
std::string ToolOutput(int i, size_t bytes) {
    std::string out = "[tool: read]\n> /read src/file" + std::to_string(i) + ".cpp\n\n```cpp\n";
    while (out.size() < bytes)
        out += "    if (value[\"key\"] == \"caf\xc3\xa9\") { return path + \"/\" + name; }\t// " +
               std::to_string(out.size()) + "\n";
    return out + "```\n\n[status: 4.0 KB, 0.01s]";
}

// user, assistant with a native call, its result, assistant reply; repeated.
void FillConversation(ChatHistory& h, int messages) {
    // Needs at least 4 messages; with fewer, results is 0 and the next line divides by it.
    const int results = messages / 4;
    const size_t each = ToolBytesFor(messages) / static_cast<size_t>(results);
    // The size is checked between turns, so a count that is not a multiple of a turn's messages is
    // overshot rather than cut inside a tool call.
    for (int i = 0; static_cast<int>(h.GetMessages().size()) < messages; ++i) {
        h.AppendUserMessage("Step " + std::to_string(i) + ": please check the next file.", "", {});
        h.AppendAssistantMessage("", "gpt-x");
        const std::string id = "call_" + std::to_string(i);
        h.AppendAssistantToolCalls("[{\"id\":\"" + id +
                                   "\",\"type\":\"function\",\"function\":{\"name\":\"read\","
                                   "\"arguments\":\"{\\\"path\\\":\\\"src/file" +
                                   std::to_string(i) + ".cpp\\\"}\"}}]");
        h.AppendToolResult(id, ToolOutput(i, each), {});
        h.AppendAssistantMessage("<think>reasoning</think>The file looks fine; next one.", "gpt-x");
    }
}

struct Fixture {
    ChatHistory history;
    std::string wd;
    std::string file;  // the same messages as a conversation file, for Python
};

Fixture& FixtureFor(int messages) {
    static std::map<int, std::unique_ptr<Fixture>> fixtures;
    // Indexing adds an empty pointer for a new size, which the check below fills once. The fixture
    // lives on the heap and the map is static, so the returned reference stays valid.
    auto& f = fixtures[messages];
    if (!f) {
        f = std::make_unique<Fixture>();
        FillConversation(f->history, messages);
        f->wd = g_home->Sub("wd" + std::to_string(messages));
        cvtest::MakeDirs(f->wd);
        f->file = g_home->Sub("conv/chat_" + std::to_string(10000000 + messages) + ".json");
        cvtest::MakeDirs(g_home->Sub("conv"));
        // Saving works on a second history, so the one being measured is never saved itself.
        ChatHistory copy;
        copy.RestoreMessages(f->history.GetMessages());
        copy.Save(f->file, {"gpt-x"}, false);
    }
    return *f;
}

std::string Build(ChatHistory& h, bool fit) {
    // Without fitting, the directory is emptied and the context size below is 0; with it, the
    // current directory is kept and the size is 32768.
    h.SetActiveWorkingDirectory(fit ? h.GetActiveWorkingDirectory() : std::string());
    return h.BuildChatRequestJson("gpt-x", true, "You are a helpful agent.", fit ? 32768 : 0, kTools, true,
                                  true, false);
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // Finds a line such as "VmHWM:   20480 kB"; strtol skips the blanks after the name and stops
    // at the unit, giving 20480. A missing field gives -1.
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::strlen(field), nullptr, 10);
    return -1;
}

// The peak resident memory one build adds, measured in a child process so
// the figures of one configuration do not hide those of another.
double BuildPeakMegabytes(int messages, bool fit) {
    platform::UniqueFd readEnd, writeEnd;
    if (!platform::MakePipe(readEnd, writeEnd)) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        readEnd.Reset();
        Fixture& f = FixtureFor(messages);
        f.history.SetActiveWorkingDirectory(f.wd);
        Build(f.history, fit);  // warm: elided files exist, pictures cached
        // Hands memory freed by the warm build back to the system. Otherwise it would still count
        // in `before`, and the next build could reuse it without raising the peak.
        malloc_trim(0);
        const long before = StatusKb("VmRSS:");
        // The temporary stream is destroyed at the end of this statement, so the write gets out
        // before the build starts.
        std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak to the current size
        std::string body = Build(f.history, fit);
        const long peak = StatusKb("VmHWM:");
        // Both figures are in kB: 102400 before and a peak of 143360 give 40.0.
        const double mb = static_cast<double>(peak - before) / 1024.0;
        ::write(writeEnd.Get(), &mb, sizeof mb);
        // Leaves without running static destructors or exit handlers, since g_home and the
        // benchmark run belong to the parent.
        _exit(0);
    }
    // The parent's copy of the write end must be closed before reading; otherwise a child that
    // died without writing would leave the read waiting for ever. As it is, the read ends short
    // and the result is -1.
    writeEnd.Reset();
    double mb = -1;
    if (::read(readEnd.Get(), &mb, sizeof mb) != sizeof mb) mb = -1;
    readEnd.Reset();
    int status;
    ::waitpid(pid, &status, 0);
    return mb;
}

void BM_BuildBody(benchmark::State& state) {
    const int messages = static_cast<int>(state.range(0));
    const bool fit = state.range(1) != 0;
    // Runs ahead of the timed loop, so the fork and the child's builds stay out of the build time.
    const double peak = BuildPeakMegabytes(messages, fit);
    Fixture& f = FixtureFor(messages);
    f.history.SetActiveWorkingDirectory(f.wd);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string body = Build(f.history, fit);
        bytes = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.counters["body_MB"] = static_cast<double>(bytes) / 1048576.0;
    state.counters["build_peak_MB"] = peak;
    state.counters["elided"] = f.history.GetElidedToolResults();
}

// json.dumps of the same messages, as a compact body, timed inside Python.
void BM_PythonJsonDumps(benchmark::State& state) {
    Fixture& f = FixtureFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double s = 0;
        // The clock starts after the file is loaded and the list is made, so just dumps is timed.
        // Messages are cut down to content and role, without the tool calls.
        if (!cvtest::RunPythonTimed(
                "import json,sys,time\nd=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                "msgs=[{'content':m['content'],'role':m['role']} for m in d['messages']]\n"
                "t=time.perf_counter()\nb=json.dumps({'messages':msgs,'model':'gpt-x','stream':True},"
                "separators=(',',':'),ensure_ascii=False,sort_keys=True)\nprint(time.perf_counter()-t)",
                f.file, s))
            state.SkipWithError("python3 failed");
        state.SetIterationTime(s);
    }
}

}  // namespace

// Three sizes with fitting off and on make six runs; range(0) is the message count and range(1)
// the switch.
BENCHMARK(BM_BuildBody)
    ->ArgsProduct({{100, 1000, 5000}, {0, 1}})
    ->ArgNames({"messages", "fit"})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PythonJsonDumps)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(5000)
    ->ArgName("messages")
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
