// The settings dialog's cost, each figure beside a reference measured in the
// same run:
//   1. Building, showing and painting the dialog with 0 and 200 (sparse)
//      model files and 10 stored connections, beside a plain wxDialog holding
//      the same number of stock controls of the same kinds plus one
//      ListModelFiles call (goal: at most 1.5 times the reference).
//   2. A theme change applied to a window holding a 1,000-message
//      conversation, from OK to the repainted transcript, beside loading that
//      conversation into the window (goal: at most 1.2 times).
// Medians of CV_BENCH_ROUNDS (7) rounds, the two sides alternating. Needs an
// X display (run under xvfb-run). Exits non-zero when a window never became
// ready or never painted, or the toolkit asserts.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/log.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/slider.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/main/app_wiring.h"
#include "app/my_app.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "bench/standin_window.h"
#include "frame/my_frame.h"
#include "frame/settings_commands.h"
#include "models/model_files.h"
#include "models/model_service.h"
#include "platform/worker_count.h"
#include "session/chat_session.h"
#include "settings/painted_label.h"
#include "settings/settings_dialog.h"
#include "settings/tick_slider.h"
#include "tests/support/openai_standin.h"
#include "tests/support/standin_endpoint.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_app.h"
#include "transport/endpoint_store.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"

MyApp& wxGetApp() {
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

namespace {

using benchwin::Median;
using benchwin::Ms;

using Clock = std::chrono::steady_clock;
using benchwin::EnvInt;

// Runs the toolkit's event loop until `done` holds or `ms` pass.
bool RunLoopUntil(int ms, const std::function<bool()>& done) {
    return benchwin::RunLoopUntil(ms, done, 1);
}

// Notes the first paint of `window` after it was bound; the window's own
// paint handler still runs.
void WatchPaint(wxWindow* window, bool* painted) {
    window->Bind(wxEVT_PAINT, [painted](wxPaintEvent& event) {
        *painted = true;
        event.Skip();
    });
}

// ---- 1. the dialog beside a plain one ----

struct Kinds {
    int labels = 0;
    int buttons = 0;
    int checkBoxes = 0;
    int choices = 0;
    int sliders = 0;
    int panels = 0;                 // panels, dividers, the scrolled area
    std::vector<unsigned> entries;  // of each choice, in order
};

void CountKinds(wxWindow* root, Kinds* kinds) {
    for (wxWindow* child : root->GetChildren()) {
        // A painted label stands for a stock one in the reference.
        if (dynamic_cast<wxStaticText*>(child) || dynamic_cast<PaintedLabel*>(child))
            ++kinds->labels;
        else if (dynamic_cast<wxButton*>(child))
            ++kinds->buttons;
        else if (dynamic_cast<wxCheckBox*>(child))
            ++kinds->checkBoxes;
        else if (auto* choice = dynamic_cast<wxComboBox*>(child)) {
            ++kinds->choices;
            kinds->entries.push_back(choice->GetCount());
        } else if (dynamic_cast<TickSlider*>(child))
            ++kinds->sliders;
        else if (dynamic_cast<wxPanel*>(child))
            ++kinds->panels;
        CountKinds(child, kinds);
    }
}

// Where a run's time went: milliseconds from the start to the built window
// and to the return of Show(); the rest is the wait for the first paint.
struct Phases {
    double built = 0;
    double shown = 0;
};

// Build, show, first paint of the context slider (near the top, so always
// in view), then destroy; milliseconds to the paint.
double TimeSettingsDialog(wxWindow* parent, const EndpointStore& store, bool* ok, Phases* phases = nullptr) {
    const Clock::time_point start = Clock::now();
    auto* dialog = new SettingsDialog(parent, "", "", "nord", 8192, 15, false, true, true, true,
                                      ThemeByName("nord"), nullptr, nullptr);
    dialog->SetConnections(
        {[](wxWindow*, std::string*) { return 0; }, [&store] { return store.m_endpoints.size(); }});
    bool painted = false;
    WatchPaint(dialog->ContextSlider(), &painted);
    if (phases) phases->built = Ms(Clock::now() - start);
    dialog->Show();
    if (phases) phases->shown = Ms(Clock::now() - start);
    *ok = RunLoopUntil(10000, [&] { return painted; }) && *ok;
    const double ms = Ms(Clock::now() - start);
    dialog->Destroy();
    RunLoopUntil(50, [] { return false; });
    return ms;
}

// The same kinds and numbers of stock controls in one column of a scrolled
// area of the same size (a stock slider for each tick slider, each choice
// holding as many entries as the dialog's, the listed file names first), and
// the model files listed once; the marker is a panel at the top.
double TimePlainDialog(wxWindow* parent, const Kinds& kinds, wxSize size, bool* ok,
                       Phases* phases = nullptr) {
    const Clock::time_point start = Clock::now();
    const std::vector<std::string> files = ListModelFiles();
    auto* dialog = new wxDialog(parent, wxID_ANY, "Plain", wxDefaultPosition, size, wxDEFAULT_DIALOG_STYLE);
    auto* area = new wxScrolledWindow(dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL);
    area->SetScrollRate(0, 12);
    auto* column = new wxBoxSizer(wxVERTICAL);
    auto* marker = new wxPanel(area, wxID_ANY, wxDefaultPosition, wxSize(-1, 20));
    column->Add(marker, 0, wxEXPAND);
    for (int i = 0; i < kinds.labels; ++i)
        column->Add(new wxStaticText(area, wxID_ANY, "A label of some words"));
    for (int i = 0; i < kinds.buttons; ++i) column->Add(new wxButton(area, wxID_ANY, "Button"));
    for (int i = 0; i < kinds.checkBoxes; ++i) column->Add(new wxCheckBox(area, wxID_ANY, "A check box"));
    for (int i = 0; i < kinds.choices; ++i) {
        wxArrayString entries;
        const unsigned count = i < static_cast<int>(kinds.entries.size()) ? kinds.entries[i] : 0;
        for (unsigned e = 0; e < count; ++e)
            entries.push_back(e < files.size() ? wxString::FromUTF8(files[e]) : wxString("An entry"));
        auto* choice = new wxComboBox(area, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                      nullptr, wxCB_READONLY);
        choice->Append(entries);
        if (count > 0) choice->SetSelection(0);
        column->Add(choice);
    }
    for (int i = 0; i < kinds.sliders; ++i) column->Add(new wxSlider(area, wxID_ANY, 0, 0, 6), 0, wxEXPAND);
    for (int i = 1; i < kinds.panels; ++i)
        column->Add(new wxPanel(area, wxID_ANY, wxDefaultPosition, wxSize(-1, 10)));
    area->SetSizer(column);
    area->FitInside();
    auto* root = new wxBoxSizer(wxVERTICAL);
    root->Add(area, 1, wxEXPAND);
    dialog->SetSizer(root);
    dialog->Layout();
    bool painted = false;
    WatchPaint(marker, &painted);
    if (phases) phases->built = Ms(Clock::now() - start);
    dialog->Show();
    if (phases) phases->shown = Ms(Clock::now() - start);
    *ok = RunLoopUntil(10000, [&] { return painted; }) && *ok && files.size() < 100000;
    const double ms = Ms(Clock::now() - start);
    dialog->Destroy();
    RunLoopUntil(50, [] { return false; });
    return ms;
}

void MakeSparseModels(int count) {
    const std::string folder = GetDefaultModelsDir();
    std::filesystem::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "/Bench-Model-%03d-Q4_K_M.gguf", i);
        const std::string path = folder + name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file) std::fclose(file);
        if (::truncate(path.c_str(), 4LL * 1024 * 1024 * 1024 + i) != 0) std::perror(path.c_str());
    }
}

int RunDialogFigures(int rounds) {
    int rc = 0;
    EndpointStore store;
    for (int i = 0; i < 10; ++i) {
        EndpointStore::Endpoint endpoint = cvtest::StandinEndpoint("http://127.0.0.1:9/v1");
        endpoint.id = "bench" + std::to_string(i);
        store.Upsert(endpoint);
    }
    wxFrame parent(nullptr, wxID_ANY, "parent", wxPoint(20, 20), wxSize(900, 700));
    parent.Show();
    RunLoopUntil(300, [] { return false; });

    std::printf(
        "settings dialog: build, show and first paint, beside a plain dialog of the same stock controls "
        "plus ListModelFiles (goal: at most 1.5x)\n");
    std::printf("%-12s %10s %12s %12s %7s  %-4s %s\n", "model files", "controls", "dialog ms", "reference ms",
                "ratio", "met", "of which built, shown: dialog; reference");
    for (const int files : {0, 200}) {
        MakeSparseModels(files);
        Kinds kinds;
        wxSize size;
        {
            SettingsDialog probe(&parent, "", "", "nord", 8192, 15, false, true, true, true,
                                 ThemeByName("nord"), nullptr, nullptr);
            CountKinds(&probe, &kinds);
            size = probe.GetSize();
        }
        bool ok = true;
        TimeSettingsDialog(&parent, store, &ok);  // warm the caches of both once
        TimePlainDialog(&parent, kinds, size, &ok);
        std::vector<double> dialogMs, plainMs, dialogBuilt, plainBuilt, dialogShown, plainShown;
        for (int r = 0; r < rounds; ++r) {
            Phases phases;
            dialogMs.push_back(TimeSettingsDialog(&parent, store, &ok, &phases));
            dialogBuilt.push_back(phases.built);
            dialogShown.push_back(phases.shown);
            plainMs.push_back(TimePlainDialog(&parent, kinds, size, &ok, &phases));
            plainBuilt.push_back(phases.built);
            plainShown.push_back(phases.shown);
        }
        const int controls =
            kinds.labels + kinds.buttons + kinds.checkBoxes + kinds.choices + kinds.sliders + kinds.panels;
        const double ratio = Median(dialogMs) / std::max(Median(plainMs), 1e-6);
        std::printf("%-12d %10d %12.1f %12.1f %7.2f  %-4s %.1f, %.1f; %.1f, %.1f\n", files, controls,
                    Median(dialogMs), Median(plainMs), ratio, ratio <= 1.5 ? "yes" : "no",
                    Median(dialogBuilt), Median(dialogShown), Median(plainBuilt), Median(plainShown));
        if (!ok) {
            std::fprintf(stderr, "a dialog never painted\n");
            rc = 1;
        }
    }
    return rc;
}

// ---- 2. a theme change beside a load ----

class WindowRun : public benchwin::StandinWindow {
public:
    explicit WindowRun(cvtest::OpenAiStandin& standin) : benchwin::StandinWindow(standin, std::nullopt) {}

    // Two files of the same 1,000 messages: a load always changes the file.
    bool MakeConversations(int messages) {
        std::vector<Poco::JSON::Object::Ptr> list;
        for (int i = 0; i < messages; ++i) {
            Poco::JSON::Object::Ptr m = new Poco::JSON::Object;
            const bool user = i % 2 == 0;
            m->set("role", user ? "user" : "assistant");
            m->set("content",
                   user ? "Question " + std::to_string(i) + ": what does this part of the code do?"
                        : "Answer " + std::to_string(i) +
                              ": it reads the **header**, then the body.\n\n- first point\n- second "
                              "point\n\n```cpp\nint x = " +
                              std::to_string(i) + ";\n```\n");
            list.push_back(m);
        }
        Frame()->Session().History()->RestoreMessages(std::move(list));
        if (!Frame()->Conversations()->SaveConversation(false, true, true)) return false;
        m_files[0] = Frame()->Session().History()->GetFilePath();
        m_files[1] = m_files[0].substr(0, m_files[0].size() - 5) + "-copy.json";
        std::error_code error;
        std::filesystem::copy_file(m_files[0], m_files[1], std::filesystem::copy_options::overwrite_existing,
                                   error);
        return !error && !m_files[0].empty();
    }

    // Runs `action`, then waits for the transcript to paint its end.
    double TimeToRepaint(const std::function<bool()>& action, bool* ok) {
        bool painted = false;
        Ctrl()->m_paintObserver = [&painted, this](long last, Clock::time_point) {
            if (last >= Ctrl()->GetLastPosition()) painted = true;
        };
        const Clock::time_point start = Clock::now();
        const bool done = action();
        Ctrl()->Refresh();
        *ok = done && RunLoopUntil(20000, [&] { return painted; }) && *ok;
        const double ms = Ms(Clock::now() - start);
        Ctrl()->m_paintObserver = nullptr;
        RunLoopUntil(30, [] { return false; });
        return ms;
    }

    double Load(int which, bool* ok) {
        return TimeToRepaint(
            [this, which] { return Frame()->Conversations()->LoadConversation(m_files[which]); }, ok);
    }

    double ChangeTheme(const std::string& theme, bool* ok) {
        return TimeToRepaint(
            [this, theme] {
                AppState& app = *wxGetApp().m_appState;
                SettingsResult r;
                r.themeName = theme;
                r.themeChanged = true;
                r.contextLength = app.Settings().contextLength;
                r.fontSize = app.Settings().chatFontSize;
                r.agentDefault = app.Settings().agentDefaultOn;
                r.contextMeter = app.Settings().contextMeterOn;
                r.kvCacheQ8 = app.Settings().kvCacheQ8;
                r.mtp = app.Settings().mtpEnabled;
                // What OK hands the window.
                Frame()->Settings()->ApplySettings(r);
                return app.Theme().name == theme;
            },
            ok);
    }

    size_t Messages() const { return Frame()->Session().History()->GetMessages().size(); }

private:
    std::string m_files[2];
};

int RunThemeFigures(int rounds) {
    cvtest::OpenAiStandin standin;
    std::string error;
    if (!standin.Start(&error)) {
        std::fprintf(stderr, "stand-in: %s\n", error.c_str());
        return 1;
    }
    WindowRun run(standin);
    if (!run.Ready() || !run.MakeConversations(1000)) {
        std::fprintf(stderr, "the window did not become ready or the conversation was not saved\n");
        return 1;
    }
    bool ok = true;
    run.Load(0, &ok);  // warm once
    std::vector<double> loads, themes;
    for (int r = 0; r < rounds; ++r) {
        loads.push_back(run.Load((r + 1) % 2, &ok));
        themes.push_back(run.ChangeTheme(r % 2 ? "nord" : "light", &ok));
    }
    const double ratio = Median(themes) / std::max(Median(loads), 1e-6);
    std::printf(
        "\ntheme change on a window holding %zu messages, OK to the repainted transcript, beside loading "
        "that conversation (goal: at most 1.2x)\n",
        run.Messages());
    std::printf("%-14s %14s %7s  %s\n", "theme ms", "load ms", "ratio", "met");
    std::printf("%-14.1f %14.1f %7.2f  %s\n", Median(themes), Median(loads), ratio,
                ratio <= 1.2 ? "yes" : "no");
    if (!ok || run.Messages() != 1000) {
        std::fprintf(stderr, "a change or a load never repainted the transcript\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    if (!benchwin::StartWindowBench(argv[0], "settings_dialog_bench")) return 2;
    const int rounds = std::max(1, EnvInt("CV_BENCH_ROUNDS", 7));
    int rc = 0;
    {
        auto home = std::make_unique<cvtest::TempHome>();
        rc |= RunDialogFigures(rounds);
        // CV_BENCH_DIALOG_ONLY=1 leaves out the theme figures (for profiling).
        if (EnvInt("CV_BENCH_DIALOG_ONLY", 0) == 0) rc |= RunThemeFigures(rounds);
    }
    return benchwin::FinishWindowBench(rc, "settings_dialog_bench");
}
