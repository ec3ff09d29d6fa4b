// Every dialog the application shows, on the real display in the default
// dark theme and in a light one, held to the rules of dialog_audit.h: best
// sizes, no sibling overlaps, legible text. CV_SAVE_SHOTS names a folder
// for the screenshots.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/collpane.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/toplevel.h>

#include "app/theme_data.h"
#include "connections/connection_edit_dialog.h"
#include "connections/connection_ui.h"
#include "connections/connections_dialog.h"
#include "connections/endpoint_edit_dialog.h"
#include "connections/endpoints_dialog.h"
#include "models/dialogs/model_downloader_dialog.h"
#include "models/dialogs/model_manager_dialog.h"
#include "projects/ui/project_attach_dialog.h"
#include "settings/about_dialog.h"
#include "settings/painted_label.h"
#include "settings/settings_dialog.h"
#include "settings/themed_controls.h"
#include "settings/themed_single_choice_dialog.h"
#include "settings/themed_text_entry_dialog.h"
#include "tests/frame/dialog_audit.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

using cvtest::FrameWindowTest;

namespace {

using dialog_audit::Hex;

// Runs a set of dialogs through one audit. SetUp fills the two stores and opens the parent window,
// CheckEveryDialog builds the dialogs one by one over that parent, and Check shows each one,
// inspects it and disposes of it. A dialog whose layout depends on its state passes a prepare step
// that brings it into the state to be measured.
class DialogLayoutTest : public dialog_audit::DialogOverWindowTest {
protected:
    void SetUp() override {
        DialogOverWindowTest::SetUp();
        OpenParent(wxSize(1500, 950));
        // One row in each list; nothing is saved.
        m_endpoints->Upsert(Custom());
        // Only gmail gets a value here. Nothing is set for lab / api_key, the pair Custom() names,
        // and the page 2 case counts on that connection having no key.
        m_secrets->SetValue("gmail", "api_key", "not-a-real-key");
    }

    // Every themed dialog also keeps a one-pixel line in the theme's border
    // colour all round.
    void Check(const std::string& themeName, const std::string& name, wxDialog* dialog,
               const std::function<void(wxDialog&)>& prepare = {}) {
        // Check takes over the dialog it is given. wxWidgets wants top-level windows ended with
        // Destroy() rather than delete, so that events still pending for them are dealt with
        // first; holding the dialog this way covers every path out of the function.
        std::unique_ptr<wxDialog, void (*)(wxDialog*)> owned(dialog, [](wxDialog* d) { d->Destroy(); });
        const wxColour border = ThemeByName(themeName).border;
        const std::string label = themeName + " / " + name;
        // Pixels of the client area's outermost line not in the border colour.
        auto offEdge = [&](wxDialog& shown) {
            // The client origin is turned into screen coordinates, because the grab reads the
            // display itself. The title bar and frame drawn by the window manager stay outside the
            // rectangle.
            const wxImage edge =
                cvtest::GrabScreenRect(wxRect(shown.ClientToScreen(wxPoint(0, 0)), shown.GetClientSize()));
            const int w = edge.GetWidth(), h = edge.GetHeight();
            int off = 0;
            // Top and bottom rows are read in one pass, left and right columns in the next, so a
            // corner is compared twice. A 400 by 300 image takes 2 * 400 + 2 * 300 = 1400
            // comparisons for 1396 pixels. Zero still means that the whole line matches.
            for (int x = 0; x < w; ++x)
                off += (cvtest::PixelAt(edge, x, 0) != border) + (cvtest::PixelAt(edge, x, h - 1) != border);
            for (int y = 0; y < h; ++y)
                off += (cvtest::PixelAt(edge, 0, y) != border) + (cvtest::PixelAt(edge, w - 1, y) != border);
            return off;
        };
        // The last callback gets no argument and so reads the dialog through the captured pointer;
        // owned keeps that valid until CheckShown has returned. It grabs the screen anew on each
        // call, so its answer follows what is painted at that moment.
        dialog_audit::CheckShown(
            label, dialog, prepare,
            [&](wxDialog& shown, std::vector<std::string>& findings) {
                // The count is taken once and kept, so the number reported comes from the same
                // grab that failed.
                if (const int off = offEdge(shown))
                    findings.push_back(label + ": " + std::to_string(off) +
                                       " edge pixels are not the theme's border colour");
            },
            [&] { return offEdge(*dialog) == 0; });
    }

    // Returns a fresh value on each call. The row that SetUp stores and the ones handed to the
    // wizard share the id "lab" but are separate copies, so an edit to one does not reach the
    // others.
    static EndpointStore::Endpoint Custom() {
        EndpointStore::Endpoint endpoint;
        endpoint.id = "lab";
        endpoint.displayName = "Lab server";
        endpoint.baseUrl = "http://127.0.0.1:9/v1";
        endpoint.chatPath = "/chat/completions";
        // These two name the entry in the secrets store where the key would be; the endpoint
        // itself carries no key.
        endpoint.secretProvider = "lab";
        endpoint.secretKey = "api_key";
        EndpointStore::ModelEntry model;
        model.id = "lab-model-7b";
        model.displayName = "Lab model 7B";
        endpoint.models.push_back(model);
        return endpoint;
    }

    void CheckEveryDialog(const std::string& themeName) {
        // Several dialogs take the address of this object, so one local serves all the checks
        // instead of a temporary for each.
        const ThemeData theme = ThemeByName(themeName);
        // Failures raised inside the prepare steps do not carry Check's label; the trace adds the
        // theme to them.
        SCOPED_TRACE(themeName);
        ConnectionUi connectionUi = DefaultConnectionUi(m_ui);

        Check(themeName, "Settings",
              new SettingsDialog(m_parent, "", "", themeName, 8192, 12, true, true, false, false, theme,
                                 m_secrets.get(), m_endpoints.get()));
        Check(themeName, "Connections",
              new EndpointsDialog(m_parent, m_endpoints.get(), m_secrets.get(), theme, connectionUi));
        // A new custom connection opens on page 1 with Advanced expanded.
        Check(themeName, "Connection wizard, page 1",
              new EndpointEditDialog(m_parent, "Add AI provider", Custom(), m_secrets.get(), theme, true,
                                     m_endpoints.get(), wxString(), m_ui),
              [](wxDialog& dialog) {
                  // The pane is found by its window name, and the cast gives null both when it is
                  // missing and when it is another kind of control. A failed ASSERT leaves only
                  // this lambda, not the whole run of dialogs.
                  auto* advanced = dynamic_cast<wxCollapsiblePane*>(dialog.FindWindow("advanced"));
                  ASSERT_NE(advanced, nullptr);
                  ASSERT_TRUE(advanced->IsExpanded());
              });
        // A stored connection without a key opens on page 2; the model-id
        // editor is its Advanced part.
        Check(themeName, "Connection wizard, page 2",
              new EndpointEditDialog(m_parent, "Lab server", Custom(), m_secrets.get(), theme, false,
                                     m_endpoints.get(), wxString(), m_ui),
              [](wxDialog& dialog) {
                  auto* toggle = dynamic_cast<wxButton*>(dialog.FindWindow("editor_toggle"));
                  ASSERT_NE(toggle, nullptr);
                  // The editor has to be open when the page is measured, or its controls would
                  // escape the audit. The expectation after the click proves that the toggle
                  // really opened it.
                  cvtest::ClickButton(toggle);
                  EXPECT_TRUE(dialog.FindWindow("model_id_text")->IsShown());
              });
        Check(themeName, "Service keys",
              new ConnectionsDialog(m_parent, m_secrets.get(), &theme, connectionUi));
        Check(themeName, "Service key form",
              new ConnectionEditDialog(m_parent, "Add service key", "gmail", "api_key", false, "", false,
                                       &theme, m_ui));
        Check(themeName, "Manage Models", new ModelManagerDialog(m_parent, &theme, "", "", m_ui));
        Check(themeName, "Model downloader", new ModelDownloaderDialog(m_parent, &theme, true, m_ui));
        Check(themeName, "About",
              new CvAboutDialog(m_parent, theme, "1.0.0", "Llama 3.1 8B Instruct", "http://127.0.0.1:8384",
                                "/home/user/.local/share/Corvantis/models", [] { return wxString(); }),
              [](wxDialog& dialog) {
                  // Measured once its check has answered (the home's closed
                  // port), since the answer lays the box out again.
                  auto& about = static_cast<CvAboutDialog&>(dialog);
                  CV_EXPECT_WAIT(about.State() == CvAboutDialog::UpdateState::CheckFailed);
              });
        Check(themeName, "Themed prompt",
              new CvThemedTextEntryDialog(m_parent, theme, "New Skill", "Skill name:", "Create"));
        wxArrayString choices;
        for (const char* choice :
             {"Lab server / Lab model 7B", "OpenRouter / gpt-4o-mini", "Local / Qwen3 4B"})
            choices.Add(choice);
        Check(themeName, "Themed picker",
              new CvThemedSingleChoiceDialog(m_parent, theme, "Choose a model",
                                             "Model for this chat:", choices, "Use"));
        const std::vector<ProjectInfo> projects = {
            {"alpha", "Alpha", "/home/user/Corvantis/Projects/alpha", "", ""},
            {"beta", "Beta", "/home/user/Corvantis/Projects/beta", "", ""}};
        // The callbacks are inert: the first returns false without touching its ProjectInfo, the
        // second does nothing. The audit therefore needs no project on disk.
        Check(themeName, "Attach project",
              new ProjectAttachDialog(
                  m_parent, theme, projects, [](wxWindow*, ProjectInfo&) { return false; },
                  [](const ProjectInfo&) {}, projects[1], ProjectAttachDialog::RenameCallback(), m_ui));
        // The same dialog with an empty list and a blank ProjectInfo, so the layout without rows
        // is audited too.
        Check(themeName, "Attach project, none yet",
              new ProjectAttachDialog(
                  m_parent, theme, {}, [](wxWindow*, ProjectInfo&) { return false; },
                  [](const ProjectInfo&) {}, ProjectInfo(), ProjectAttachDialog::RenameCallback(), m_ui));
    }
};

}  // namespace

// Black on white gives the top of the scale, (1 + 0.05) / (0 + 0.05) = 21, and equal colours give
// 1. The two greys differ by one step per channel yet fall on either side of 4.5, so a small error
// in the gamma step would show.
TEST(ContrastRatioTest, FollowsTheRelativeLuminanceFormula) {
    const struct {
        wxColour a, b;
        double ratio;
    } cases[] = {{*wxBLACK, *wxWHITE, 21.0},
                 {*wxWHITE, *wxWHITE, 1.0},
                 {wxColour(0x77, 0x77, 0x77), *wxWHITE, 4.48},
                 {wxColour(0x76, 0x76, 0x76), *wxWHITE, 4.54}};
    for (const auto& c : cases) {
        EXPECT_NEAR(ContrastRatio(c.a, c.b), c.ratio, 0.01) << Hex(c.a) << " on " << Hex(c.b);
        // The lighter colour must go on top of the fraction whichever argument it is; without
        // that, swapped colours would give the reciprocal.
        EXPECT_NEAR(ContrastRatio(c.b, c.a), c.ratio, 0.01) << "either order";
    }
    // A colour that reads is kept; one that does not gives way to black or
    // white, whichever reads better.
    const struct {
        // White on the blue reaches about 3.7 and black about 5.7, so black is shown. On the dark
        // slate the dim preferred colour reaches only about 1.7, and white wins with about 12.5.
        // The pale colour in the last row reaches about 9.2 there and is kept.
        wxColour background, preferred, shown;
    } texts[] = {{wxColour(0x3B, 0x82, 0xF6), *wxWHITE, *wxBLACK},
                 {wxColour(0x2E, 0x34, 0x40), wxColour(0x4C, 0x56, 0x6A), *wxWHITE},
                 {wxColour(0x2E, 0x34, 0x40), wxColour(0xD8, 0xDE, 0xE9), wxColour(0xD8, 0xDE, 0xE9)}};
    for (const auto& t : texts)
        EXPECT_EQ(ReadableOn(t.background, t.preferred), t.shown)
            << Hex(t.preferred) << " on " << Hex(t.background);
}

// Each theme is a test of its own, so it starts from newly filled stores and a new parent window,
// and a failure in one leaves the other to run.
TEST_F(DialogLayoutTest, EveryDialogFitsItsTextAndCanBeReadInTheDefaultDarkTheme) {
    CheckEveryDialog("nord");
}

TEST_F(DialogLayoutTest, EveryDialogFitsItsTextAndCanBeReadInALightTheme) {
    CheckEveryDialog("light");
}
