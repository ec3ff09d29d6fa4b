// HTML to text on 1 and 2 MiB pages: a documentation page (pydoc -w of
// standard modules, joined) and adversarial ones (many empty links,
// unclosed tags, nested anchors, one huge text node, 100,000 entities). In
// the same run, on the same files: w3m -dump -T text/html (goal: ours at
// most 1x its time on every input) and a Python html.parser extractor. Each
// line gives all three times and peak memories, and ours over w3m.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/inspection_bench_support.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"
#include "tools/web/html_to_text.h"

namespace {

// Times HTML-to-text conversion against two outside programs on generated pages of an exact byte
// size. Input builds the page in memory, and BM_HtmlToText also writes it to a file, so the
// in-process conversion and both children work on the same bytes. In a pass our conversion runs
// first, then the children run with the library's clock paused and report their own wall times.
// Paths come from g_home, so it must be set before a benchmark body runs.
std::unique_ptr<cvtest::TempHome> g_home;

// self.skip counts open script and style elements, whose text is dropped; the test in
// handle_endtag keeps a stray end tag from taking it below zero. errors='replace' lets a page cut
// in the middle of a UTF-8 character still be read.
constexpr const char* kPythonExtractor = R"(import sys
from html.parser import HTMLParser
class Text(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.out = []
        self.skip = 0
    def handle_starttag(self, tag, attrs):
        if tag in ('script', 'style'):
            self.skip += 1
        elif tag in ('p', 'div', 'br', 'li', 'tr', 'h1', 'h2', 'h3', 'h4', 'pre'):
            self.out.append('\n')
    def handle_endtag(self, tag):
        if tag in ('script', 'style') and self.skip:
            self.skip -= 1
    def handle_data(self, data):
        if not self.skip:
            self.out.append(data)
parser = Text()
with open(sys.argv[1], encoding='utf-8', errors='replace') as f:
    parser.feed(f.read())
parser.close()
sys.stdout.write(''.join(parser.out))
)";

std::string Repeat(const std::string& piece, size_t size) {
    std::string out;
    // Leaves room for the overshoot: the last append can pass size by up to one piece less a byte,
    // and resize cuts that off. The piece must not be empty, or the loop would not end.
    out.reserve(size + piece.size());
    while (out.size() < size) out += piece;
    out.resize(size);
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// pydoc pages of standard modules, joined until there is enough.
std::string PydocPages(size_t size) {
    // Kept between calls, so a request no longer than what is already joined costs a substr and
    // starts no Python.
    static std::string joined;
    if (joined.size() >= size) return joined.substr(0, size);
    const std::string dir = g_home->Sub("pydoc");
    cvbench::RunReference({"mkdir", "-p", dir});
    const char* modules[] = {
        "os",      "re",       "json",    "collections",   "typing",      "argparse",       "subprocess",
        "pathlib", "unittest", "logging", "datetime",      "threading",   "socket",         "decimal",
        "inspect", "tarfile",  "zipfile", "email.message", "http.client", "urllib.request", "asyncio.events",
        "ssl",     "sqlite3",  "string"};
    for (const char* module : modules) {
        if (joined.size() >= size) break;
        // pydoc -w writes into the current folder, hence dir as the child's working folder. A
        // failed module is passed over, and a page that cannot be opened adds nothing, since
        // ReadFile then returns an empty string.
        if (!cvbench::RunReference({"python3", "-m", "pydoc", "-w", module}, dir).ok) continue;
        joined += ReadFile(dir + "/" + module + ".html");
    }
    // Doubling an empty string would loop for ever. The empty result fails the caller's size check
    // instead.
    if (joined.empty()) return std::string();
    while (joined.size() < size) joined += joined;
    return joined.substr(0, size);
}

std::string Input(int kind, size_t size) {
    switch (kind) {
        case 0:
            return PydocPages(size);
        case 1:
            return Repeat("<a href=\"/e\"> </a>w ", size);
        case 2:
            return Repeat("<div class=\"c\"><p><span><b>text <i>more <nav>menu ", size);
        case 3: {
            // Whole tags only: a cut one would swallow the text after it.
            const std::string open = "<a href=\"/n\">";
            // Rounds half the page down to whole 13-byte tags: at 1 MiB, 524288 / 13 gives 40329
            // tags in 524277 bytes, and text fills the other 524299.
            const std::string anchors = Repeat(open, size / 2 / open.size() * open.size());
            return anchors + Repeat("nested text ", size - anchors.size());
        }
        case 4:
            return "<p>" + Repeat("word ", size - 3);
        default: {
            std::string page;
            const char* entities[] = {"&amp;", "&#x41;", "&lt;", "&#233;", "&nbsp;"};
            // Five entities with their spaces take 32 bytes, so all of them take 640000, and at 1
            // MiB the filler adds 408576.
            for (int i = 0; i < 100000; ++i) page += entities[i % 5], page += ' ';
            return page + Repeat("plain ", size > page.size() ? size - page.size() : 0);
        }
    }
}

// Indexed by the same kind as the switch in Input, so both orders must agree.
const char* const kInputNames[] = {"pydoc",          "empty_links", "unclosed_tags",
                                   "nested_anchors", "huge_text",   "entities_100k"};

void BM_HtmlToText(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const size_t size = static_cast<size_t>(state.range(1)) << 20;
    const std::string html = Input(kind, size);
    if (html.size() != size) return state.SkipWithError("could not make the input");
    const std::string file =
        g_home->Sub(std::string(kInputNames[kind]) + "_" + std::to_string(size) + ".html");
    // The temporary stream closes at the end of the statement, so the page is fully written before
    // a child opens it.
    std::ofstream(file, std::ios::binary) << html;
    const std::string script = g_home->Sub("extract.py");
    std::ofstream(script) << kPythonExtractor;
    const std::string page = "https://docs.example.org/library/page.html";

    double ours = 0;
    double w3m = 0;
    double python = 0;
    double w3mPeak = 0;
    double pythonPeak = 0;
    size_t textBytes = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string text = HtmlToText(StripNonContentHtml(html), page);
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        textBytes = text.size();
        benchmark::DoNotOptimize(text.data());
        state.PauseTiming();
        const cvbench::ReferenceRun a = cvbench::RunReference({"w3m", "-dump", "-T", "text/html", file});
        const cvbench::ReferenceRun b = cvbench::RunReference({"python3", script, file});
        state.ResumeTiming();
        if (!a.ok) return state.SkipWithError("w3m did not run (scripts/deps installs it)");
        if (!b.ok) return state.SkipWithError("python3 did not run");
        w3m += a.seconds;
        python += b.seconds;
        w3mPeak = std::max(w3mPeak, a.peakMb);
        pythonPeak = std::max(pythonPeak, b.peakMb);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = 1000 * ours / n;
    state.counters["w3m_ms"] = 1000 * w3m / n;
    state.counters["python_ms"] = 1000 * python / n;
    // Both sums cover the same passes, so the pass count cancels out.
    state.counters["ours_over_w3m"] = ours / w3m;
    // Measured on one extra conversion after the loop. The page is already resident and is not
    // counted, whereas the children's peaks are those of whole processes.
    state.counters["ours_peak_added_MB"] =
        cvbench::PeakAddedMb([&] { benchmark::DoNotOptimize(HtmlToText(StripNonContentHtml(html), page)); });
    state.counters["w3m_peak_MB"] = w3mPeak;
    state.counters["python_peak_MB"] = pythonPeak;
    state.counters["text_KB"] = static_cast<double>(textBytes) / 1024.0;
    state.SetLabel(std::string(kInputNames[kind]) + " " + std::to_string(state.range(1)) + " MiB");
}

BENCHMARK(BM_HtmlToText)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 2}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
