// The connection wizard's checklist rebuild on a one-character change of the
// search text ("m" <-> "mo", which every row matches, so every row is
// rebuilt), with 300 and 2,000 catalogue ids and 50 configured models:
// building the rows and filling a shown wxCheckListBox with their labels and
// check marks, beside wxCheckListBox::Set of the same labels in the same
// run, pass by pass. Goal at 2,000 ids: within 1.1x of Set and under 16 ms.
// Needs an X display (run it under xvfb-run). Prints its figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/checklst.h>
#include <wx/dialog.h>
#include <wx/sizer.h>

#include "connections/model_checklist.h"
#include "connections/model_checklist_rows.h"
#include "tests/support/gui_test.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kConfigured = 50;

double Milliseconds(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Catalogue ids shaped like a provider's ("vendor/model-name-size"), sorted
// as the fetch returns them; the configured models take every seventh id so
// half of them also appear in the catalogue, the rest only in the list.
void MakeModels(int fetchedCount, std::vector<std::string>& fetched,
                std::vector<EndpointStore::ModelEntry>& models) {
    const char* vendors[] = {"openai", "anthropic", "google", "meta-llama", "mistralai", "qwen", "deepseek"};
    fetched.clear();
    for (int i = 0; i < fetchedCount; ++i)
        fetched.push_back(std::string(vendors[i % 7]) + "/model-" + std::to_string(i) + "-" +
                          std::to_string(7 + i % 65) + "b-instruct");
    std::sort(fetched.begin(), fetched.end());
    models.clear();
    for (int i = 0; i < kConfigured; ++i) {
        EndpointStore::ModelEntry m;
        m.id = i % 2 ? fetched[static_cast<size_t>(i * 5) % fetched.size()]
                     : "local/model-own-" + std::to_string(i);
        m.displayName = "Model " + std::to_string(i);
        m.imageOutput = i % 11 == 0;
        m.noTools = i % 13 == 0;
        m.showInPicker = i % 3 != 0;
        models.push_back(m);
    }
}

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "model_checklist_bench: no display (run it under xvfb-run)\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    const char* passesText = std::getenv("CV_BENCH_PASSES");
    const int passes = passesText ? std::max(1, std::atoi(passesText)) : 60;
    {
        wxDialog dialog(nullptr, wxID_ANY, "checklist", wxDefaultPosition, wxSize(700, 560));
        auto* list =
            new wxCheckListBox(&dialog, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(list, 1, wxEXPAND);
        dialog.SetSizer(sizer);
        dialog.Layout();
        dialog.Show();
        cvtest::Settle();

        std::printf(
            "checklist rebuild on a one-character search change (\"m\" <-> \"mo\"), %d configured models,\n"
            "median of %d passes:\n",
            kConfigured, passes);
        for (int fetchedCount : {300, 2000}) {
            std::vector<std::string> fetched;
            std::vector<EndpointStore::ModelEntry> models;
            MakeModels(fetchedCount, fetched, models);
            const std::string filters[] = {"m", "mo"};
            wxArrayString labels[2];
            size_t rowCount = 0;
            for (int f = 0; f < 2; ++f) {
                const auto rows = BuildChecklistRows(models, fetched, filters[f]);
                rowCount = rows.size();
                for (const ChecklistRow& row : rows) labels[f].push_back(row.label);
            }
            // The two alternate pass by pass (and which goes first), so a
            // shared machine's load falls on both alike.
            std::vector<double> rebuildTimes;
            std::vector<double> referenceTimes;
            for (int i = 0; i < passes; ++i) {
                for (int half = 0; half < 2; ++half) {
                    const auto start = Clock::now();
                    if ((half + i) % 2 == 0) {
                        FillModelChecklist(list, BuildChecklistRows(models, fetched, filters[i % 2]));
                        rebuildTimes.push_back(Milliseconds(start));
                    } else {
                        list->Set(labels[i % 2]);
                        referenceTimes.push_back(Milliseconds(start));
                    }
                }
            }
            FillModelChecklist(list, BuildChecklistRows(models, fetched, filters[0]));
            cvtest::Settle();
            if (list->GetCount() != labels[0].size() || list->GetString(0) != labels[0][0]) {
                std::fprintf(stderr, "model_checklist_bench: the rebuilt list does not show its rows\n");
                return 1;
            }
            const double rebuild = Median(rebuildTimes);
            const double reference = Median(referenceTimes);
            std::printf(
                "  %4d catalogue ids (%zu rows): rebuild %.2f ms, wxCheckListBox::Set of the same labels "
                "%.2f ms, ratio %.2fx\n",
                fetchedCount, rowCount, rebuild, reference, reference > 0 ? rebuild / reference : 0.0);
        }
        std::fflush(stdout);
        dialog.Hide();
    }
    cvtest::Settle();
    wxEntryCleanup();
    return 0;
}
