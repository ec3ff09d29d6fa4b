// The spreadsheet helpers under Debian's interpreter, each beside a plain
// script doing the core of the same work, both run as processes of the same
// interpreter in the same run:
// - csv_report on a 10 MiB, 100000-row CSV beside a csv.reader loop summing
//   one column (goal: within 3 times);
// - xlsx_report on a 100000 x 10 workbook beside an openpyxl read-only loop
//   over its rows (goal: within 1.5 times);
// - csv_to_xlsx on the 10 MiB CSV beside a script writing the same typed
//   cells, bold header, pane, filter and widths in openpyxl's write-only
//   mode (goals: within 1.3 times in time and 1.5 times in peak memory).
// Each time is the fastest of the iterations (wall and CPU), printed
// beside its reference as counters of one line.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/inspection_bench_support.h"
#include "tests/support/bench_main.h"
#include "tests/support/temp_home.h"

namespace {

std::unique_ptr<cvtest::TempHome> g_home;
const char kPython[] = "/usr/bin/python3";

// 99999 data rows under a header, just under the 10 MiB cap: ids, words,
// grouped thousands, decimals, codes with leading zeros, dates and text.
const char kMakeCsv[] = R"(import csv, random, sys
random.seed(7)
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["id", "name", "region", "amount", "units", "code", "date", "ratio", "note", "flag"])
    for i in range(99999):
        w.writerow([i, "customer %d" % i, random.choice(["north", "south", "east", "west"]),
                    "%d,%03d.%02d" % (random.randint(1, 99), random.randint(0, 999), random.randint(0, 99)),
                    random.randint(1, 500), "%06d" % random.randint(0, 999999),
                    "2024-%02d-%02d" % (random.randint(1, 12), random.randint(1, 28)),
                    "%.4f" % random.random(), "note text number %d here" % i, random.choice(["yes", "no"])])
)";

const char kMakeXlsx[] = R"(import sys, openpyxl
book = openpyxl.Workbook(write_only=True)
sheet = book.create_sheet("Data")
sheet.append(["c%d" % i for i in range(10)])
for r in range(99999):
    sheet.append([r, r * 0.5, "t%d" % r, r % 7, r * 3, "x", r + 1, r / 3.0, "row", r % 2 == 0])
book.save(sys.argv[1])
)";

const char kSumColumn[] = R"(import csv, sys
total = 0.0
with open(sys.argv[1], newline="", encoding="utf-8") as f:
    rows = csv.reader(f)
    next(rows)
    for row in rows:
        total += float(row[3].replace(",", ""))
print(total)
)";

const char kReadRows[] = R"(import sys, openpyxl
book = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
count = 0
for sheet in book.worksheets:
    for row in sheet.iter_rows(values_only=True):
        count += 1
book.close()
print(count)
)";

// Two passes over the file (widths first, as the columns must be sized
// before streamed rows), typed cells, nothing kept.
const char kWriteOnly[] = R"(import csv, sys, openpyxl
from openpyxl.cell import WriteOnlyCell
from openpyxl.styles import Font
from openpyxl.utils import get_column_letter

def typed(cell):
    text = cell.strip()
    if not text:
        return None
    bare = text.replace(",", "")
    try:
        return text if len(bare) > 1 and bare[0] == "0" and bare.isdigit() else int(bare)
    except ValueError:
        pass
    try:
        return float(bare)
    except ValueError:
        return text

path, out = sys.argv[1], sys.argv[2]
widths, count = [], 0
with open(path, newline="", encoding="utf-8") as f:
    for row in csv.reader(f):
        widths.extend([0] * (len(row) - len(widths)))
        for i, cell in enumerate(row):
            widths[i] = max(widths[i], len(cell))
        count += 1
book = openpyxl.Workbook(write_only=True)
sheet = book.create_sheet("Data")
for i, longest in enumerate(widths, 1):
    sheet.column_dimensions[get_column_letter(i)].width = min(40, max(10, longest + 2))
sheet.freeze_panes = "A2"
sheet.auto_filter.ref = "A1:%s%d" % (get_column_letter(len(widths)), count)
bold = Font(bold=True)
with open(path, newline="", encoding="utf-8") as f:
    rows = csv.reader(f)
    header = []
    for cell in next(rows):
        c = WriteOnlyCell(sheet, value=cell)
        c.font = bold
        header.append(c)
    sheet.append(header)
    for row in rows:
        sheet.append([typed(c) for c in row])
book.save(out)
)";

std::string Scripts(const std::string& name) {
    return std::string(CV_HELPER_SCRIPTS_DIR) + "/" + name + ".py";
}

// The inputs, made once for all benchmarks.
struct Inputs {
    bool ok = false;
    std::string csv, xlsx, out;
};

const Inputs& MakeInputs() {
    static Inputs inputs = [] {
        Inputs made;
        made.csv = g_home->Sub("orders.csv");
        made.xlsx = g_home->Sub("sheet.xlsx");
        made.out = g_home->Sub("lane");
        made.ok = cvbench::RunReference({kPython, "-c", kMakeCsv, made.csv}).ok &&
                  cvbench::RunReference({kPython, "-c", kMakeXlsx, made.xlsx}).ok;
        return made;
    }();
    return inputs;
}

// One run of argv (no shell, output to /dev/null): wall and CPU seconds
// (user and system, from wait4, so a loaded machine blurs them less) and
// the peak resident memory.
struct Measured {
    bool ok = false;
    double wallS = 0, cpuS = 0, peakMb = 0;
};

Measured Measure(const std::vector<std::string>& argv) {
    Measured run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) ::dup2(null, 1);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.wallS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Runs ours and the reference once per iteration and keeps the fastest of
// each, with the larger peak.
void Compare(benchmark::State& state, const std::vector<std::string>& ours,
             const std::vector<std::string>& reference) {
    const Inputs& inputs = MakeInputs();
    if (!inputs.ok) {
        state.SkipWithError("could not make the inputs (is python3-openpyxl installed?)");
        return;
    }
    Measured best[2];
    best[0].wallS = best[1].wallS = best[0].cpuS = best[1].cpuS = 1e9;
    for (auto _ : state) {
        const Measured runs[2] = {Measure(ours), Measure(reference)};
        for (int i = 0; i < 2; ++i) {
            if (!runs[i].ok) {
                state.SkipWithError(i ? "the reference failed" : "the helper failed");
                return;
            }
            best[i].wallS = std::min(best[i].wallS, runs[i].wallS);
            best[i].cpuS = std::min(best[i].cpuS, runs[i].cpuS);
            best[i].peakMb = std::max(best[i].peakMb, runs[i].peakMb);
        }
    }
    state.counters["ours_s"] = best[0].wallS;
    state.counters["reference_s"] = best[1].wallS;
    state.counters["time_ratio"] = best[0].wallS / best[1].wallS;
    state.counters["ours_cpu_s"] = best[0].cpuS;
    state.counters["reference_cpu_s"] = best[1].cpuS;
    state.counters["cpu_ratio"] = best[0].cpuS / best[1].cpuS;
    state.counters["ours_peak_MB"] = best[0].peakMb;
    state.counters["reference_peak_MB"] = best[1].peakMb;
    state.counters["peak_ratio"] = best[0].peakMb / best[1].peakMb;
}

void BM_CsvReportBesideCsvReader(benchmark::State& state) {
    const Inputs& in = MakeInputs();
    Compare(state, {kPython, Scripts("csv_report"), in.csv, in.out}, {kPython, "-c", kSumColumn, in.csv});
}
BENCHMARK(BM_CsvReportBesideCsvReader)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_XlsxReportBesideReadOnlyLoop(benchmark::State& state) {
    const Inputs& in = MakeInputs();
    Compare(state, {kPython, Scripts("xlsx_report"), in.xlsx, in.out}, {kPython, "-c", kReadRows, in.xlsx});
}
BENCHMARK(BM_XlsxReportBesideReadOnlyLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CsvToXlsxBesideWriteOnlyScript(benchmark::State& state) {
    const Inputs& in = MakeInputs();
    Compare(state, {kPython, Scripts("csv_to_xlsx"), in.csv, in.out},
            {kPython, "-c", kWriteOnly, in.csv, g_home->Sub("reference.xlsx")});
}
BENCHMARK(BM_CsvToXlsxBesideWriteOnlyScript)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return cvtest::RunBenchmarksInTempHome(argc, argv, g_home);
}
