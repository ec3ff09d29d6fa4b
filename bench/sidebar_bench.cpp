// The conversation sidebar's list, each figure beside a reference measured
// in the same run:
//   1. Refresh over 1,000, 5,000 and 20,000 conversation files: the first
//      build as a new process meets it (a new sidebar, no header cache in
//      memory, the index the last run left on disk), the time until the
//      folder's check on its worker thread has landed, the same first build
//      with no index (the plain scan, which then writes the index), an
//      unchanged refresh, a refresh after one file changed (the index made
//      again) and taking the sidebar down (goals: the first build
//      and the teardown under 50 ms at every size), beside making as many
//      bare wxPanels in a scrolled sizer, laying them out again and taking
//      them down (up to 5,000; past that the bare panels alone outlast the
//      run), and beside a plain walk of the folder (readdir and one stat per
//      file on one thread: the floor under any listing that reads file
//      times, before a single header is read).
//   2. Search as you type over 2,000 conversation files: each keystroke from
//      the text change to the list's next paint (the first, which rebuilds
//      the list, included), beside `grep -rl` of the whole text over the
//      same folder (goal: every keystroke faster than grep).
// Medians of CV_BENCH_ROUNDS (5) rounds; CV_BENCH_MAX_ROWS (20000) is the
// largest list. Needs an X display (run under xvfb-run). Exits non-zero when
// the list never painted, a figure came out wrong (rows missing, search
// results unlike grep's, rows made by an unchanged refresh) or the toolkit
// asserts.

#include <fcntl.h>
#include <sys/stat.h>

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
#include "bench/saved_conversations.h"
#include "bench/standin_window.h"
#include "conversation/conversation_file.h"
#include "conversation/conversation_snapshot.h"
#include "library/conversation_header_index.h"
#include "library/conversation_sidebar.h"
#include "platform/dir_reader.h"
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
    std::filesystem::remove(ConversationIndexPath(folder));
    cvtest::MakeDirs(folder);
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < count; ++i) {
        ConversationSnapshot s = cvbench::SavedConversation(i, now, [](int, int) {
            return std::string("some sentences of ordinary prose to give the file a body worth searching.");
        });
        s.path = JoinPath(folder, "chat_" + std::to_string(i) + ".json");
        if (!WriteConversationFile(s, false)) std::fprintf(stderr, "could not write %s\n", s.path.c_str());
    }
}

size_t CountRows(const ConversationSidebar& sidebar) {
    size_t rows = 0;
    for (const ConversationSidebar::ListItem& item : sidebar.ListItems())
        if (item.kind == ConversationSidebar::ListItem::Kind::Row && item.shown) ++rows;
    return rows;
}

// readdir and a stat of each entry, as `ls -l` would.
double WalkFolderMs(size_t* listed) {
    const Clock::time_point start = Clock::now();
    platform::DirReader dir(GetConversationsDir());
    platform::DirEntry entry;
    *listed = 0;
    while (dir.Next(&entry)) {
        struct stat st {};
        if (::fstatat(dir.Fd(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            ++*listed;
    }
    return Ms(Clock::now() - start);
}

// The bare panels get this many rows at most: past it making and taking
// them down alone takes minutes.
constexpr int kMaxBarePanels = 5000;

// A frame with the sidebar in it, as the window places it.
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
        "sidebar Refresh: first build (new sidebar, no cache in memory, the index on disk), its check "
        "landing, the first build with no index (the plain scan), unchanged refresh and teardown (goals: "
        "build and teardown under 50 ms), beside a plain walk of the folder and as many bare wxPanels made, "
        "laid out again and taken down\n");
    std::printf("%-6s %10s %10s %5s %10s %10s %12s %12s %6s %10s %10s %12s %14s\n", "rows", "build ms",
                "teardown", "met", "checked ms", "no index", "unchanged ms", "one changed", "made", "walk ms",
                "panels ms", "layout ms", "panels gone ms");
    std::vector<int> counts;
    for (int count : {1000, 5000, 20000})
        if (count <= maxRows) counts.push_back(count);
    const std::string indexPath = ConversationIndexPath(GetConversationsDir());
    for (const int count : counts) {
        MakeConversations(count);
        std::vector<double> builds, checks, plainBuilds, unchanged, oneChanged, panelBuilds, layouts,
            teardowns, panelTeardowns, walks;
        size_t made = 0;
        const bool panels = count <= kMaxBarePanels;
        auto rowsRight = [&rc, count](const ConversationSidebar& sidebar, const char* when) {
            if (CountRows(sidebar) == static_cast<size_t>(count)) return;
            std::fprintf(stderr, "%s: %zu rows listed of %d\n", when, CountRows(sidebar), count);
            rc = 1;
        };
        for (int r = 0; r < rounds; ++r) {
            {
                // No index: the plain scan, as the very first start meets
                // it. Its teardown waits for the index it writes.
                std::filesystem::remove(indexPath);
                auto host = std::make_unique<SidebarHost>(frame);
                const Clock::time_point start = Clock::now();
                host->sidebar->Refresh("");
                plainBuilds.push_back(Ms(Clock::now() - start));
                rowsRight(*host->sidebar, "plain scan");
                RunLoopUntil(30, [] { return false; });
            }
            if (!std::filesystem::is_regular_file(indexPath)) {
                std::fprintf(stderr, "the plain scan wrote no index\n");
                rc = 1;
            }
            {
                auto host = std::make_unique<SidebarHost>(frame);
                Clock::time_point start = Clock::now();
                host->sidebar->Refresh("");
                builds.push_back(Ms(Clock::now() - start));
                rowsRight(*host->sidebar, "from the index");
                if (!host->sidebar->IndexCheckPending()) {
                    std::fprintf(stderr, "the first build did not come from the index\n");
                    rc = 1;
                }
                ConversationSidebar& sidebar = *host->sidebar;
                if (!RunLoopUntil(
                        10000, [&sidebar] { return !sidebar.IndexCheckPending(); }, 1)) {
                    std::fprintf(stderr, "the folder's check never landed\n");
                    rc = 1;
                }
                checks.push_back(Ms(Clock::now() - start));
                rowsRight(sidebar, "after the check");
                const size_t before = sidebar.WidgetsCreated();
                start = Clock::now();
                sidebar.Refresh("");
                unchanged.push_back(Ms(Clock::now() - start));
                made = std::max(made, sidebar.WidgetsCreated() - before);
                // One file rewritten: it is read again and the index written
                // anew (made on this thread, written on the worker).
                const std::string touched = JoinPath(GetConversationsDir(), "chat_0.json");
                std::filesystem::last_write_time(
                    touched, std::filesystem::last_write_time(touched) + std::chrono::seconds(1 + r));
                start = Clock::now();
                sidebar.Refresh("");
                oneChanged.push_back(Ms(Clock::now() - start));
                // What the refresh queued (the scroll back to where it was)
                // runs before the list goes.
                RunLoopUntil(30, [] { return false; });
                start = Clock::now();
                host.reset();
                teardowns.push_back(Ms(Clock::now() - start));
            }
            RunLoopUntil(30, [] { return false; });
            size_t listed = 0;
            walks.push_back(WalkFolderMs(&listed));
            if (listed != static_cast<size_t>(count)) {
                std::fprintf(stderr, "the walk found %zu files of %d\n", listed, count);
                rc = 1;
            }
            if (panels) {
                double built = 0;
                auto bare = std::make_unique<BarePanels>(frame, count, &built);
                panelBuilds.push_back(built);
                layouts.push_back(bare->LayOut());
                const Clock::time_point start = Clock::now();
                bare.reset();
                panelTeardowns.push_back(Ms(Clock::now() - start));
                RunLoopUntil(30, [] { return false; });
            }
        }
        const bool met = Median(builds) < 50 && Median(teardowns) < 50;
        auto figure = [panels](const std::vector<double>& values) {
            char text[32];
            std::snprintf(text, sizeof text, "%.1f", Median(values));
            return panels ? std::string(text) : std::string("-");
        };
        std::printf("%-6d %10.1f %10.1f %5s %10.1f %10.1f %12.1f %12.1f %6zu %10.1f %10s %12s %14s\n", count,
                    Median(builds), Median(teardowns), met ? "yes" : "no", Median(checks),
                    Median(plainBuilds), Median(unchanged), Median(oneChanged), made, Median(walks),
                    figure(panelBuilds).c_str(), figure(layouts).c_str(), figure(panelTeardowns).c_str());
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
    host.reset();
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
    const int maxRows = std::max(1000, EnvInt("CV_BENCH_MAX_ROWS", 20000));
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
        frame->Destroy();
        RunLoopUntil(100, [] { return false; });
    }
    return benchwin::FinishWindowBench(rc, "sidebar_bench");
}
