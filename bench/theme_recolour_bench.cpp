// Recolouring speed: ApplyThemeColoursRecursive over a dialog tree of 500
// controls (labels, buttons, text fields and list boxes in nested panels),
// alternating two palettes so every pass changes every colour, beside a walk
// of the same tree that sets nothing: the difference is the cost of the
// colour changes themselves. Needs an X display (run it under xvfb-run).
// Prints its figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/theme_data.h"
#include "settings/themed_controls.h"
#include "tests/support/gui_test.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kControls = 500;

// Panels of ten controls (the panel and nine inside it), every other panel
// nested inside the one before; all laid out by sizers, so every control
// has a real size.
int BuildTree(wxWindow* root) {
    auto* rootSizer = new wxBoxSizer(wxVERTICAL);
    int made = 0;
    wxPanel* previous = nullptr;
    while (made < kControls) {
        const bool nested = previous && (made / 10) % 2;
        wxWindow* parent = nested ? static_cast<wxWindow*>(previous) : root;
        auto* panel = new wxPanel(parent);
        ++made;
        if (nested)
            previous->GetSizer()->Add(panel, 0, wxEXPAND);
        else
            rootSizer->Add(panel, 0, wxEXPAND);
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        for (int i = 0; i < 9 && made < kControls; ++i, ++made) {
            wxWindow* control = nullptr;
            switch (i % 4) {
                case 0:
                    control = new wxStaticText(panel, wxID_ANY, "Label");
                    break;
                case 1:
                    control = new wxButton(panel, wxID_ANY, "Button");
                    break;
                case 2:
                    control = new wxTextCtrl(panel, wxID_ANY, "text");
                    break;
                default:
                    control = new wxListBox(panel, wxID_ANY, wxDefaultPosition, wxSize(60, 40));
                    break;
            }
            sizer->Add(control);
        }
        auto* column = new wxBoxSizer(wxVERTICAL);
        column->Add(sizer);
        panel->SetSizer(column);
        previous = panel;
    }
    root->SetSizer(rootSizer);
    root->Layout();
    return made;
}

int CountControls(wxWindow* root) {
    int count = 0;
    for (wxWindow* child : root->GetChildren()) count += 1 + CountControls(child);
    return count;
}

// The same depth-first walk with nothing done at each control.
volatile int g_visited = 0;
void EmptyRecursion(wxWindow* root) {
    if (!root) return;
    for (wxWindow* child : root->GetChildren()) {
        g_visited = g_visited + 1;
        if (!child->GetChildren().empty()) EmptyRecursion(child);
    }
}

template <typename F>
double MedianMicroseconds(int passes, F&& pass) {
    std::vector<double> times;
    times.reserve(passes);
    for (int i = 0; i < passes; ++i) {
        const auto start = Clock::now();
        pass(i);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "theme_recolour_bench: no display (run it under xvfb-run)\n");
        return 2;
    }
    wxTheApp->CallOnInit();
    const char* passesText = std::getenv("CV_BENCH_PASSES");
    const int passes = passesText ? std::max(1, std::atoi(passesText)) : 200;
    {
        wxDialog dialog(nullptr, wxID_ANY, "recolour", wxDefaultPosition, wxSize(900, 700));
        BuildTree(&dialog);
        const int controls = CountControls(&dialog);
        dialog.Show();
        cvtest::Settle();

        const ThemeData themes[] = {ThemeByName("nord"), ThemeByName("light")};
        const double recolour = MedianMicroseconds(passes, [&](int i) {
            const ThemeData& theme = themes[i % 2];
            ApplyThemeColoursRecursive(&dialog, theme.text, theme.inputBackground, theme.text);
        });
        const double empty = MedianMicroseconds(passes, [&](int) { EmptyRecursion(&dialog); });
        std::printf("recolouring a dialog tree of %d controls, median of %d passes:\n", controls, passes);
        std::printf("  ApplyThemeColoursRecursive: %.1f us\n", recolour);
        std::printf("  empty recursion, same tree: %.1f us\n", empty);
        std::printf("  ratio: %.1fx\n", empty > 0 ? recolour / empty : 0.0);
        std::fflush(stdout);
        dialog.Hide();
    }
    cvtest::Settle();
    wxEntryCleanup();
    return 0;
}
