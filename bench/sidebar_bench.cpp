// The conversation sidebar's list, each figure beside a reference measured
// in the same run:
//   1. Refresh over 1,000 and 5,000 conversation files: the first build (a
//      new sidebar, cold header cache) and an unchanged refresh, beside
//      making as many bare wxPanels in a scrolled sizer and laying them out,
//      and laying those out again (goal: the unchanged refresh within 2x of
//      laying out the bare panels; the first build is reported beside
//      making them).
//   2. Search as you type over 2,000 conversation files: each keystroke from
//      the text change to the list's next paint (the first, which rebuilds
//      the list, included), beside `grep -rl` of the whole text over the
//      same folder (goal: every keystroke faster than grep).
// Medians of CV_BENCH_ROUNDS (5) rounds; CV_BENCH_MAX_ROWS (5000) is the
// larger list. The refresh table also gives what taking each list down
// costs beside taking the bare panels down. Needs an X display (run under
// xvfb-run). Exits non-zero when the list never painted, a figure came out
// wrong (rows missing, search results unlike grep's) or the toolkit asserts.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "app/app_folders.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "bench/standin_window.h"
#include "conversation/conversation_file.h"
#include "conversation/conversation_snapshot.h"
#include "library/conversation_sidebar.h"
#include "tests/support/child_output.h"
#include "tests/support/temp_home.h"
#include "widgets/ui_services.h"

MyApp& wxGetApp() {
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

namespace {

using Clock = std::chrono::steady_clock;
using benchwin::EnvInt;
using benchwin::Median;
using benchwin::Ms;
using benchwin::RunLoopUntil;

// `count` conversations over 24 projects and the unassigned group, dated
// over the last 60 days, each with a few messages as the writer lays them
// out. Titles "Topic <i> notes on <word>".
void MakeConversations(int count) {
    const std::string folder = GetConversationsDir();
    std::filesystem::remove_all(folder);
    cvtest::MakeDirs(folder);
    const char* words[] = {"budget", "travel", "garden", "recipes", "taxes", "hiking", "music", "physics"};
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < count; ++i) {
        ConversationSnapshot s;
        s.path = JoinPath(folder, "chat_" + std::to_string(i) + ".json");
        s.title = "Topic " + std::to_string(i) + " notes on " + words[i % 8];
        s.createdAt = FormatUtcTimestamp(now - 86400 * 60);
        s.updatedAt = FormatUtcTimestamp(now - (i * 1031) % (86400 * 60));
        s.pinned = i % 97 == 0;
        if (i % 25 != 0) {
            s.projectId = "project-" + std::to_string(i % 24);
            s.projectName = "Project " + std::to_string(i % 24);
        }
        for (int m = 0; m < 6; ++m) {
            SnapshotMessage message;
            message.role = m % 2 == 0 ? "user" : "assistant";
            message.content = "Message " + std::to_string(m) + " about " + words[(i + m) % 8] +
                              ": some sentences of ordinary prose to give the file a body worth searching.";
            s.messagesFlat.push_back(message);
        }
        if (!WriteConversationFile(s, false)) std::fprintf(stderr, "could not write %s\n", s.path.c_str());
    }
}

size_t CountRows(const ConversationSidebar& sidebar) {
    size_t rows = 0;
    for (const ConversationSidebar::ListItem& item : sidebar.ListItems())
        if (item.kind == ConversationSidebar::ListItem::Kind::Row && item.shown) ++rows;
    return rows;
}

// A frame with the sidebar in it, as the window places it.
struct SidebarHost;
// Lists too long to take down within the run; the process's end does.
std::vector<std::unique_ptr<SidebarHost>> g_leftForExit;
// Each line is one native window, so taking a list down costs time linear
// in its lines; lists up to this long are taken down and timed.
constexpr int kTeardownRows = 5000;

struct SidebarHost {
    explicit SidebarHost(wxFrame* frame) {
        panel = new wxPanel(frame);
        sizer = new wxBoxSizer(wxHORIZONTAL);
        panel->SetSizer(sizer);
        sidebar = std::make_unique<ConversationSidebar>(panel, ThemeByName("dark"),
                                                        ConversationSidebar::Callbacks(),
                                                        std::vector<std::string>(), DefaultUiServices());
        sizer->Add(sidebar->m_root, 0, wxEXPAND);
        frame->GetSizer()->Add(panel, 1, wxEXPAND);
        frame->Layout();
    }
    ~SidebarHost() {
        sidebar.reset();
        panel->Destroy();
    }
    wxPanel* panel = nullptr;
    wxBoxSizer* sizer = nullptr;
    std::unique_ptr<ConversationSidebar> sidebar;
};

// The reference: as many bare panels of a row's height in a scrolled sizer.
struct BarePanels {
    BarePanels(wxFrame* frame, int count, double* builtMs) {
        const Clock::time_point start = Clock::now();
        list = new wxScrolledWindow(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
        list->SetScrollRate(0, 8);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        list->SetSizer(sizer);
        list->Freeze();
        for (int i = 0; i < count; ++i) {
            auto* panel = new wxPanel(list, wxID_ANY);
            panel->SetMinSize(wxSize(-1, 66));
            sizer->Add(panel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
        }
        list->FitInside();
        list->Layout();
        list->Thaw();
        *builtMs = Ms(Clock::now() - start);
        frame->GetSizer()->Add(list, 1, wxEXPAND);
        frame->Layout();
    }
    double LayOut() {
        const Clock::time_point start = Clock::now();
        list->Freeze();
        list->FitInside();
        list->Layout();
        list->Thaw();
        return Ms(Clock::now() - start);
    }
    ~BarePanels() { list->Destroy(); }
    wxScrolledWindow* list = nullptr;
};

int RunRefreshFigures(wxFrame* frame, int rounds, int maxRows) {
    int rc = 0;
    std::printf(
        "sidebar Refresh: first build (new sidebar, cold cache) and unchanged refresh, beside as many bare "
        "wxPanels made and laid out (goal: unchanged within 2x of laying out the bare panels)\n");
    std::printf("%-6s %12s %12s %12s %12s %7s  %-4s %6s %14s %14s\n", "rows", "build ms", "panels ms",
                "unchanged ms", "layout ms", "ratio", "met", "made", "teardown ms", "panels gone ms");
    std::vector<int> counts = {1000};
    if (maxRows > 1000) counts.push_back(maxRows);
    for (const int count : counts) {
        MakeConversations(count);
        std::vector<double> builds, unchanged, panelBuilds, layouts, teardowns, panelTeardowns;
        size_t made = 0;
        // Past kTeardownRows the list is built once and left to the
        // process's end.
        const bool measureTeardown = count <= kTeardownRows;
        const int countRounds = measureTeardown ? rounds : 1;
        for (int r = 0; r < countRounds; ++r) {
            {
                auto host = std::make_unique<SidebarHost>(frame);
                Clock::time_point start = Clock::now();
                host->sidebar->Refresh("");
                builds.push_back(Ms(Clock::now() - start));
                if (CountRows(*host->sidebar) != static_cast<size_t>(count)) {
                    std::fprintf(stderr, "%zu rows listed of %d\n", CountRows(*host->sidebar), count);
                    rc = 1;
                }
                const size_t before = host->sidebar->WidgetsCreated();
                start = Clock::now();
                host->sidebar->Refresh("");
                unchanged.push_back(Ms(Clock::now() - start));
                made = std::max(made, host->sidebar->WidgetsCreated() - before);
                if (measureTeardown) {
                    start = Clock::now();
                    host.reset();
                    teardowns.push_back(Ms(Clock::now() - start));
                } else {
                    host->panel->Hide();
                    g_leftForExit.push_back(std::move(host));
                }
            }
            RunLoopUntil(30, [] { return false; });
            {
                double built = 0;
                auto panels = std::make_unique<BarePanels>(frame, count, &built);
                panelBuilds.push_back(built);
                layouts.push_back(panels->LayOut());
                const Clock::time_point start = Clock::now();
                panels.reset();
                panelTeardowns.push_back(Ms(Clock::now() - start));
            }
            RunLoopUntil(30, [] { return false; });
        }
        const double ratio = Median(unchanged) / std::max(Median(layouts), 1e-6);
        const std::string teardown =
            measureTeardown ? std::to_string(static_cast<long>(Median(teardowns))) : "-";
        std::printf("%-6d %12.1f %12.1f %12.1f %12.1f %7.2f  %-4s %6zu %14s %14.1f\n", count, Median(builds),
                    Median(panelBuilds), Median(unchanged), Median(layouts), ratio,
                    ratio <= 2.0 ? "yes" : "no", made, teardown.c_str(), Median(panelTeardowns));
        if (made != 0) rc = 1;
    }
    return rc;
}

// Titles that hold `text`, by the files grep finds it in.
std::set<std::string> GrepFiles(const std::string& text, double* ms) {
    platform::SpawnOptions options;
    options.argv = {"grep", "-rl", "--", text, GetConversationsDir()};
    const Clock::time_point start = Clock::now();
    cvtest::ChildOutput run = cvtest::RunCollectingOutput(std::move(options), std::chrono::seconds(30));
    *ms = Ms(Clock::now() - start);
    std::set<std::string> files;
    size_t from = 0;
    while (from < run.stdoutText.size()) {
        const size_t end = run.stdoutText.find('\n', from);
        files.insert(run.stdoutText.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return files;
}

int RunSearchFigures(wxFrame* frame, int rounds) {
    const int files = 2000;
    const std::string text = "topic 17";
    MakeConversations(files);
    std::printf(
        "\nsearch as you type \"%s\" over %d conversation files: each keystroke to the list's next paint, "
        "beside grep -rl of the whole text (goal: every keystroke faster)\n",
        text.c_str(), files);
    std::vector<std::vector<double>> keys(text.size());
    std::vector<double> greps;
    int rc = 0;
    size_t shown = 0;
    auto host = std::make_unique<SidebarHost>(frame);
    ConversationSidebar& sidebar = *host->sidebar;
    sidebar.Refresh("");
    frame->Raise();
    sidebar.SearchBox()->SetFocus();
    if (!RunLoopUntil(5000, [&] { return wxWindow::FindFocus() == sidebar.SearchBox(); })) {
        std::fprintf(stderr, "the search box never took the focus\n");
        return 1;
    }
    bool painted = false;
    sidebar.ListWindow()->Bind(wxEVT_PAINT, [&painted](wxPaintEvent& event) {
        painted = true;
        event.Skip();
    });
    for (int r = 0; r < rounds; ++r) {
        for (size_t k = 0; k < text.size(); ++k) {
            RunLoopUntil(20, [] { return false; });
            painted = false;
            const Clock::time_point start = Clock::now();
            sidebar.SearchBox()->AppendText(wxString(text[k]));
            sidebar.ListWindow()->Refresh();
            if (!RunLoopUntil(
                    5000, [&] { return painted; }, 1)) {
                std::fprintf(stderr, "the list never painted after keystroke %zu\n", k + 1);
                rc = 1;
            }
            keys[k].push_back(Ms(Clock::now() - start));
        }
        shown = CountRows(sidebar);
        double grepMs = 0;
        GrepFiles("Topic 17", &grepMs);
        greps.push_back(grepMs);
        sidebar.SearchBox()->Clear();
        RunLoopUntil(30, [] { return false; });
    }
    host->panel->Hide();
    g_leftForExit.push_back(std::move(host));
    // The titles hold "Topic 17..." in that case; grep, case-sensitive, finds the same files.
    double unused = 0;
    const size_t found = GrepFiles("\"title\": \"Topic 17", &unused).size();
    const double grep = Median(greps);
    std::printf("%-10s %-10s %12s %12s %7s  %s\n", "keystroke", "text", "ms", "grep ms", "ratio", "met");
    bool allMet = true;
    for (size_t k = 0; k < text.size(); ++k) {
        const double ms = Median(keys[k]);
        const bool met = ms < grep;
        allMet = allMet && met;
        std::printf("%-10zu %-10s %12.2f %12.2f %7.2f  %s\n", k + 1,
                    ("\"" + text.substr(0, k + 1) + "\"").c_str(), ms, grep, ms / std::max(grep, 1e-6),
                    met ? "yes" : "no");
    }
    std::printf(
        "rows shown at the end: %zu; files grep finds with that title: %zu; every keystroke met: %s\n", shown,
        found, allMet ? "yes" : "no");
    if (shown != found) rc = 1;
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    if (!benchwin::StartWindowBench(argv[0], "sidebar_bench")) return 2;
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int maxRows = std::max(1000, EnvInt("CV_BENCH_MAX_ROWS", 5000));
    const int rounds = std::max(1, EnvInt("CV_BENCH_ROUNDS", 5));
    int rc = 0;
    {
        auto home = std::make_unique<cvtest::TempHome>();
        auto* frame = new wxFrame(nullptr, wxID_ANY, "sidebar bench", wxPoint(0, 0), wxSize(900, 900));
        frame->SetSizer(new wxBoxSizer(wxHORIZONTAL));
        frame->Show();
        RunLoopUntil(300, [] { return false; });
        rc |= RunSearchFigures(frame, rounds);
        rc |= RunRefreshFigures(frame, rounds, maxRows);
        if (!g_leftForExit.empty()) {
            // Taking these down would outlast the figures; the process's end
            // frees them, once the toolkit's asserts are counted.
            if (benchwin::ToolkitAsserts() > 0) {
                std::fprintf(stderr, "sidebar_bench: %d toolkit assert(s)\n", benchwin::ToolkitAsserts());
                rc = 1;
            }
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(rc);
        }
        frame->Destroy();
        RunLoopUntil(100, [] { return false; });
    }
    return benchwin::FinishWindowBench(rc, "sidebar_bench");
}
