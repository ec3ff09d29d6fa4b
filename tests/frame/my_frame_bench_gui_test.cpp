// "/bench" in a real window against a stand-in llama-server process.

#include <dirent.h>

#include <gtest/gtest.h>

#include <wx/button.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "conversation/chat_history.h"
#include "frame/bench_command.h"
#include "frame/bench_controller.h"
#include "frame/my_frame.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/openai_standin.h"

using cvtest::FrameWindowTest;

namespace {

// Marks a recorded request as one of the benchmark's, so it must match the opening of the prompt
// that the benchmark sends.
constexpr const char* kPromptStart = "Reference notes for a speed test";
// A middle dot between spaces, written as its two UTF-8 bytes, which separates the parts of the
// benchmark's transcript lines.
const std::string kDot = " \xC2\xB7 ";

// Counts without overlap, since the search goes on behind each hit: "aa" is found twice in "aaaa".
// The part must not be empty, as the position would then stop moving.
size_t Occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::string BenchFolder() {
    return GetWorkspaceRoot() + "/Shared/Benchmarks";
}

// A folder that does not exist gives an empty list, the expected state when no benchmark has
// finished. The order of readdir is not fixed, so a caller checks for a single file before using
// the first.
std::vector<std::string> TsvFiles() {
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(BenchFolder().c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".tsv")
                files.push_back(BenchFolder() + "/" + name);
        }
        ::closedir(dir);
    }
    return files;
}

// The file as Python's csv module reads it: "rows <n>" and one "<n> fields" line per row.
std::string ReadBackWithPython(const std::string& tsv, const std::string& out) {
    // With -c the arguments begin at sys.argv[1], here the input and then the output. The first
    // two columns are printed after the count, so the header row comes out as "21 fields run
    // cache".
    const std::string script =
        "import csv, sys\n"
        "with open(sys.argv[1], newline='') as f:\n"
        "    rows = list(csv.reader(f, delimiter='\\t'))\n"
        "with open(sys.argv[2], 'w') as o:\n"
        "    o.write('rows %d\\n' % len(rows))\n"
        "    for r in rows: o.write('%d fields %s %s\\n' % (len(r), r[0], r[1]))\n";
    std::string error;
    // The failure is returned as text, so the caller's comparison fails and shows the reason.
    if (!cvtest::RunProgram({"python3", "-c", script, tsv, out}, &error)) return "python failed: " + error;
    return cvtest::ReadFile(out);
}

class BenchWindowTest : public FrameWindowTest {
protected:
    std::string BenchModel() const { return m_home->Sub("models/bench-model.gguf"); }
    // The transcript's text without the dump's style marks ("[#rrggbb i]"
    // before each line, "\[" for a bracket).
    std::string Transcript() const {
        // The base class has to be named, or the method would call itself.
        const std::string dump = FrameWindowTest::Transcript();
        std::string text;
        size_t at = 0;
        while (at < dump.size()) {
            size_t end = dump.find('\n', at);
            if (end == std::string::npos) end = dump.size();
            std::string line = dump.substr(at, end - at);
            // The style mark goes before brackets are unescaped, so a line that begins with an
            // escaped bracket is not taken for a marked one. For example "[#112233 i]run \[1]"
            // becomes "run [1]".
            if (line.rfind("[#", 0) == 0 && line.find(']') != std::string::npos)
                line.erase(0, line.find(']') + 1);
            for (size_t i = line.find("\\["); i != std::string::npos; i = line.find("\\[", i))
                line.erase(i, 1);
            text += line;
            if (end < dump.size()) text += '\n';
            at = end + 1;
        }
        return text;
    }
    // The chat bodies of the benchmark, in order (a tool probe or a prewarm
    // may add bodies of their own).
    std::vector<std::string> BenchBodies() const {
        std::vector<std::string> bodies;
        // Request numbers start at 1, and the first empty body is taken as the end of the
        // recording. At most 99 requests are looked at.
        for (int n = 1; n < 100; ++n) {
            const std::string body = RecordedBody(n);
            if (body.empty()) break;
            if (body.find(kPromptStart) != std::string::npos) bodies.push_back(body);
        }
        return bodies;
    }
    // An idle window satisfies this at once, so the wait means something only after a benchmark
    // has started. False means that the time ran out.
    bool WaitBenchDone(int ms = 30000) {
        return cvtest::WaitUntil([this] { return !m_frame->IsBusy(); }, std::chrono::milliseconds(ms));
    }
    // Searches the whole transcript, so the text must be one that earlier output does not contain.
    bool WaitForText(const std::string& text, int ms = 30000) {
        return cvtest::WaitUntil([&] { return Transcript().find(text) != std::string::npos; },
                                 std::chrono::milliseconds(ms));
    }
};

}  // namespace

TEST_F(BenchWindowTest, ThreeRunsAgainstTheLocalServer) {
    MyFrame* frame = OpenWindowOnLocalStandin({}, BenchModel());
    ASSERT_NE(frame, nullptr);
    const size_t historyBefore = frame->Session().History()->GetMessages().size();

    frame->Bench()->HandleCommand("3");
    EXPECT_TRUE(frame->IsBusy());
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Generating);
    EXPECT_NE(
        Transcript().find("Benchmark" + kDot + "bench-model" + kDot + "3 runs" + kDot + "~540-token prompt" +
                          kDot + "128-token generation" + kDot + "run 1 cold. Press Stop to cancel."),
        std::string::npos)
        << Transcript();
    // A second start while running is refused.
    frame->Bench()->HandleCommand("2");
    EXPECT_NE(Transcript().find("A benchmark is already running (/bench stop to cancel)."),
              std::string::npos);

    ASSERT_TRUE(WaitBenchDone());
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Idle);
    const std::string transcript = Transcript();

    // Three bodies: the first without the prompt cache, then with it.
    const std::vector<std::string> bodies = BenchBodies();
    // Three and not five: the refused second command sent nothing.
    ASSERT_EQ(bodies.size(), 3u);
    for (size_t i = 0; i < bodies.size(); ++i) {
        SCOPED_TRACE(i);
        // The token limit together with ignore_eos makes a run go to its full 128 tokens, and
        // temperature 0 with a fixed seed keeps the output steady, so the speeds of the runs can
        // be compared.
        EXPECT_NE(bodies[i].find("\"max_tokens\":128"), std::string::npos) << bodies[i];
        EXPECT_NE(bodies[i].find("\"ignore_eos\":true"), std::string::npos);
        EXPECT_NE(bodies[i].find("\"temperature\":0"), std::string::npos);
        EXPECT_NE(bodies[i].find("\"seed\":42"), std::string::npos);
        EXPECT_NE(bodies[i].find("\"stream\":true"), std::string::npos);
        // With the cache off, the first request has to evaluate the whole prompt; the later ones
        // may reuse it.
        EXPECT_NE(bodies[i].find(i == 0 ? "\"cache_prompt\":false" : "\"cache_prompt\":true"),
                  std::string::npos);
    }

    // The server's cache figures decide each run's kind.
    EXPECT_NE(transcript.find("run 1/3" + kDot + "cold" + kDot + "pp "), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("run 2/3" + kDot + "warm"), std::string::npos);
    EXPECT_NE(transcript.find("run 3/3" + kDot + "warm"), std::string::npos);
    // The heading of the report adds "(local)" to the model name, which tells it apart from the
    // line printed at the start.
    EXPECT_NE(transcript.find("Benchmark" + kDot + "bench-model (local)" + kDot + "3 runs"),
              std::string::npos);
    // The stand-in runs at 2000 prompt and 50 generated tokens per second;
    // warm runs evaluate a single prompt token, too few for a prompt speed.
    EXPECT_NE(transcript.find("  cold  (1):  tg 50.0 tok/s  \xC2\xB7  pp 2000 tok/s  \xC2\xB7  first token "),
              std::string::npos);
    EXPECT_NE(transcript.find("  warm  (2):  tg 50.0 tok/s  \xC2\xB7  first token "), std::string::npos);
    EXPECT_EQ(transcript.find("cache?"), std::string::npos);
    EXPECT_NE(transcript.find("  (medians)"), std::string::npos);

    // The result file: header and three rows of 21 columns.
    const std::vector<std::string> files = TsvFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_NE(files[0].find("_bench-model.tsv"), std::string::npos);
    EXPECT_NE(transcript.find("Saved: " + files[0]), std::string::npos);
    cvtest::TempDir scratch;
    // Four rows are the header and one for each run. Python's reader checks the tabs and quoting
    // independently of the code that wrote them.
    EXPECT_EQ(ReadBackWithPython(files[0], scratch.Sub("out.txt")),
              "rows 4\n21 fields run cache\n21 fields 1 cold\n21 fields 2 warm\n21 fields 3 warm\n");

    // The window's own conversation was not touched; the slot belongs to the benchmark.
    EXPECT_EQ(frame->Session().History()->GetMessages().size(), historyBefore);
    EXPECT_FALSE(wxGetApp().m_modelService->Server().SlotOwnerKey().empty());
}

TEST_F(BenchWindowTest, RefusalsAndUsage) {
    MyFrame* frame = OpenWindowOnLocalStandin({}, BenchModel());
    ASSERT_NE(frame, nullptr);

    // Typed into the composer, as a user does.
    TypeAndSend("/bench 0");
    EXPECT_NE(Transcript().find("Runs must be between 1 and 50."), std::string::npos) << Transcript();
    // Rejected in another way than 0: it is not reported as a count outside the range but as an
    // unknown option, and the usage is shown.
    TypeAndSend("/bench 1000");
    EXPECT_NE(Transcript().find("Unknown option \"1000\"."), std::string::npos) << Transcript();
    EXPECT_NE(Transcript().find("Usage: /bench [runs] [cold] [long]"), std::string::npos) << Transcript();
    frame->Bench()->HandleCommand("stop");
    EXPECT_NE(Transcript().find("No benchmark is running."), std::string::npos);
    // Help wins over stop.
    frame->Bench()->HandleCommand("HELP stop");
    // The count is taken over the whole transcript, so the one hit is the answer to the plain stop
    // above, and the help command added none.
    EXPECT_EQ(Occurrences(Transcript(), "No benchmark is running."), 1u);
    EXPECT_EQ(Occurrences(Transcript(), "Usage: /bench [runs]"), 3u);

    // Another window generating on the local server would skew the timings.
    MyFrame* other = NewWindow();
    other->Show(true);
    cvtest::Settle();
    // A started tool run is enough to make the other window count as using the model.
    other->BeginManualToolRun("grep");
    frame->Bench()->HandleCommand("1");
    EXPECT_NE(Transcript().find(
                  "Another window is using the model. Run /bench when it's idle so the timings aren't "
                  "skewed."),
              std::string::npos);
    // Closed first, so that the next refusal has the missing model as its one cause.
    CloseWindow(other);

    ModelService* service = wxGetApp().m_modelService.get();
    service->StopLocalServer();
    frame->Bench()->HandleCommand("");
    EXPECT_NE(Transcript().find("Load a model first, then run /bench."), std::string::npos);

    EXPECT_FALSE(frame->IsBusy());
    // Gives a wrongly started request time to be recorded before the empty lists are checked.
    cvtest::Settle();
    EXPECT_TRUE(BenchBodies().empty());
    EXPECT_TRUE(TsvFiles().empty());
}

TEST_F(BenchWindowTest, StopEndsTheRunWithStoppedByUser) {
    // 128 tokens at 15 ms each: about two seconds per run.
    MyFrame* frame = OpenWindowOnLocalStandin({"token_delay_ms=15"}, BenchModel());
    ASSERT_NE(frame, nullptr);

    // Stop before any run finished: the note alone.
    frame->Bench()->HandleCommand("2");
    ASSERT_TRUE(frame->IsBusy());
    cvtest::ClickButton(frame->ButtonSet().stop);
    // The window is idle as soon as the click has been handled, without a wait for the cancelled
    // request to wind down.
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_NE(Transcript().find("\nStopped by user."), std::string::npos) << Transcript();
    EXPECT_EQ(Transcript().find("Generation stopped by user"), std::string::npos);

    // Stop during run 2: the report of run 1, then the note.
    frame->Bench()->HandleCommand("3 cold");
    // The benchmark stopped above had two runs, so this text can come from the new one alone.
    ASSERT_TRUE(WaitForText("run 1/3" + kDot + "cold"));
    ASSERT_TRUE(frame->IsBusy());
    cvtest::ClickButton(frame->ButtonSet().stop);
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_EQ(frame->Session().Busy(), SessionBusy::Idle);
    const std::string transcript = Transcript();
    // The position is kept so that the searches below start at this report; the note from the
    // first stop stands earlier and would match otherwise. The heading counts finished runs, one
    // of the three asked for.
    const size_t report = transcript.find("Benchmark" + kDot + "bench-model (local)" + kDot + "1 run\n");
    ASSERT_NE(report, std::string::npos) << transcript;
    EXPECT_NE(transcript.find("  cold  (1):", report), std::string::npos);
    EXPECT_NE(transcript.find("\nStopped by user.", report), std::string::npos);
    // Late events of the cancelled request change nothing.
    EXPECT_TRUE(cvtest::SettleAfterWorkers());
    EXPECT_EQ(Transcript().find("run 2/3"), std::string::npos);
    ASSERT_NE(frame->Bench(), nullptr);
    // The finished run is kept after Stop, and the cancelled one is not recorded.
    EXPECT_EQ(frame->Bench()->Runner()->Runs().size(), 1u);
}

TEST_F(BenchWindowTest, AFailedRequestEndsTheBenchmarkWithItsError) {
    MyFrame* frame = OpenWindowOnLocalStandin({"fail_request=2"}, BenchModel());
    ASSERT_NE(frame, nullptr);
    frame->Bench()->HandleCommand("3");
    ASSERT_TRUE(WaitBenchDone());
    const std::string transcript = Transcript();
    EXPECT_NE(transcript.find("Benchmark" + kDot + "bench-model (local)" + kDot + "1 run\n"),
              std::string::npos)
        << transcript;
    EXPECT_NE(transcript.find("\nStopped: "), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("run 2/3"), std::string::npos);
    // Two bodies mean that the failed request was not repeated and the third run did not begin.
    EXPECT_EQ(BenchBodies().size(), 2u);
}

TEST_F(BenchWindowTest, RemoteModelsGetThePlainBody) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "a story", "--usage", "500,40"});
    ASSERT_NE(frame, nullptr);
    frame->Bench()->HandleCommand("1");
    EXPECT_NE(Transcript().find("remote (output length varies). Press Stop to cancel."), std::string::npos)
        << Transcript();
    ASSERT_TRUE(WaitBenchDone());
    const std::vector<std::string> bodies = BenchBodies();
    ASSERT_EQ(bodies.size(), 1u);
    // These are the fields that the local test requires, apart from "stream". Without a limit the
    // length of the answer is up to the model, as the starting line tells the user.
    for (const char* key :
         {"\"max_tokens\"", "\"ignore_eos\"", "\"temperature\"", "\"seed\"", "\"cache_prompt\""})
        EXPECT_EQ(bodies[0].find(key), std::string::npos) << key;
    const std::string transcript = Transcript();
    EXPECT_NE(transcript.find("(remote)" + kDot + "1 run\n"), std::string::npos) << transcript;
    // The stand-in reports no cached tokens, so the kind stays undetermined.
    EXPECT_NE(transcript.find("run 1/1" + kDot + "?" + kDot + "pp 500 tok" + kDot + "tg 40 tok"),
              std::string::npos);
    // An undetermined run gets a group of its own and is not counted as cold or warm.
    EXPECT_NE(transcript.find("  cache? (1):"), std::string::npos);
    EXPECT_NE(transcript.find("  (medians; remote speeds include network and provider time)"),
              std::string::npos);
}

TEST_F(BenchWindowTest, ClosingTheWindowDuringARunCancelsIt) {
    MyFrame* frame = OpenWindowOnLocalStandin({"token_delay_ms=20"}, BenchModel());
    ASSERT_NE(frame, nullptr);
    frame->Bench()->HandleCommand("5");
    ASSERT_TRUE(frame->IsBusy());
    // The window is closed once the first request has been recorded, so that there is something to
    // cancel. The result is not checked here; the count at the end would show a miss.
    cvtest::WaitUntil([this] { return !BenchBodies().empty(); });
    CloseWindow(frame);
    EXPECT_EQ(m_frame, nullptr);
    // The request's late events find no window and no controller.
    EXPECT_TRUE(cvtest::SettleAfterWorkers());
    // One of five: the cancelled run must not start the next. The recorded requests can still be
    // read after the window is gone.
    EXPECT_EQ(BenchBodies().size(), 1u);
}
