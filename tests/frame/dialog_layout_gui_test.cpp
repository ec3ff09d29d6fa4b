// Every dialog the application shows, on the real display in the default
// dark theme and in a light one: no text-bearing control smaller than its
// best size, no two sibling controls overlapping, and every label, check
// box, radio button and button legible, at a WCAG contrast ratio of at least
// 4.5:1. The contrast is read from the screen: a native check box or button
// may draw its label in the GTK theme's colour whatever its wx colours say,
// so the text colour is the pixel of the control's text area that stands
// out most from the area's commonest colour, its background.
// CV_SAVE_SHOTS names a folder for the screenshots.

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
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

using cvtest::FrameWindowTest;

namespace {

constexpr double kLeastContrast = kLeastTextContrast;
// Room a button leaves on each side of its label.
constexpr int kLeastButtonMargin = 8;

std::string Hex(const wxColour& colour) {
    return colour.GetAsString(wxC2S_HTML_SYNTAX).utf8_string();
}

std::string Figure(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

// The text an area shows against its commonest colour: the ratio of the
// pixel that stands out most.
struct Legibility {
    wxColour background;
    wxColour text;
    double ratio = 1.0;
};

Legibility ReadLegibility(const wxImage& image) {
    Legibility read;
    std::map<unsigned long, int> counts;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x)
            ++counts[(unsigned long)image.GetRed(x, y) << 16 | image.GetGreen(x, y) << 8 |
                     image.GetBlue(x, y)];
    if (counts.empty()) return read;
    const auto common = std::max_element(counts.begin(), counts.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    read.background =
        wxColour((common->first >> 16) & 0xFF, (common->first >> 8) & 0xFF, common->first & 0xFF);
    read.text = read.background;
    for (const auto& [rgb, count] : counts) {
        const wxColour colour((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
        const double ratio = ContrastRatio(colour, read.background);
        if (ratio > read.ratio) {
            read.ratio = ratio;
            read.text = colour;
        }
    }
    return read;
}

std::string Describe(wxWindow* window) {
    std::string label = window->GetLabel().utf8_string();
    if (label.size() > 40) label = label.substr(0, 40) + "...";
    return wxString(window->GetClassInfo()->GetClassName()).utf8_string() + " \"" + label + "\" (" +
           window->GetName().utf8_string() + ")";
}

// A label the window paints itself counts as a static text throughout.
bool IsStaticText(wxWindow* window) {
    return dynamic_cast<wxStaticText*>(window) || dynamic_cast<PaintedLabel*>(window);
}

bool EllipsizesItself(wxWindow* window) {
    return IsStaticText(window) &&
           window->HasFlag(wxST_ELLIPSIZE_START | wxST_ELLIPSIZE_MIDDLE | wxST_ELLIPSIZE_END);
}

bool BearsText(wxWindow* window) {
    return IsStaticText(window) || dynamic_cast<wxButton*>(window) || dynamic_cast<wxCheckBox*>(window) ||
           dynamic_cast<wxRadioButton*>(window) || dynamic_cast<wxChoice*>(window);
}

// The part of `window` that its ancestors up to the dialog leave visible, in
// screen coordinates.
wxRect VisibleRect(wxWindow* window) {
    wxRect visible = window->GetScreenRect();
    for (wxWindow* up = window->GetParent(); up && !up->IsTopLevel(); up = up->GetParent())
        visible.Intersect(wxRect(up->ClientToScreen(wxPoint(0, 0)), up->GetClientSize()));
    return visible;
}

// Where the label is drawn, in screen coordinates: centred on a button, at
// the right end of a check box or radio button (after its indicator), the
// whole of a static text.
wxRect TextArea(wxWindow* window) {
    const wxRect all = window->GetScreenRect();
    if (IsStaticText(window)) return all;
    const wxSize text = window->GetTextExtent(wxControl::RemoveMnemonics(window->GetLabel()));
    const int width = std::min(all.width, text.x);
    const int height = std::min(all.height, text.y);
    const int y = all.y + (all.height - height) / 2;
    if (dynamic_cast<wxButton*>(window)) return wxRect(all.x + (all.width - width) / 2, y, width, height);
    return wxRect(all.GetRight() + 1 - width, y, width, height);
}

class Audit {
public:
    Audit(wxDialog& dialog, std::string name, const wxImage& shot)
        : m_name(std::move(name)), m_shot(shot), m_origin(dialog.GetScreenPosition()) {}

    void Walk(wxWindow* parent) {
        std::vector<wxWindow*> shown;
        for (wxWindow* child : parent->GetChildren()) {
            if (child->IsTopLevel() || !child->IsShownOnScreen()) continue;
            shown.push_back(child);
            CheckSize(child);
            CheckContrast(child);
            Walk(child);
        }
        for (size_t i = 0; i < shown.size(); ++i)
            for (size_t j = i + 1; j < shown.size(); ++j)
                if (shown[i]->GetRect().Intersects(shown[j]->GetRect()))
                    Note(Describe(shown[i]) + " overlaps " + Describe(shown[j]) + ": " +
                         Rect(shown[i]->GetRect()) + " and " + Rect(shown[j]->GetRect()));
    }

    std::vector<std::string> findings;

private:
    static std::string Rect(const wxRect& r) {
        return std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
               std::to_string(r.y);
    }
    void Note(const std::string& text) { findings.push_back(m_name + ": " + text); }

    void CheckSize(wxWindow* window) {
        if (!BearsText(window) || EllipsizesItself(window)) return;
        // Measured now, in the font the control has now: a control keeps
        // the measure it took when made, which a later font outgrows.
        window->InvalidateBestSize();
        const wxSize size = window->GetSize(), best = window->GetBestSize();
        if (size.x < best.x || size.y < best.y)
            Note(Describe(window) + " is " + std::to_string(size.x) + "x" + std::to_string(size.y) +
                 ", smaller than its best size " + std::to_string(best.x) + "x" + std::to_string(best.y));
        if (dynamic_cast<wxButton*>(window)) {
            const int text = window->GetTextExtent(wxControl::RemoveMnemonics(window->GetLabel())).x;
            if (size.x < text + 2 * kLeastButtonMargin)
                Note(Describe(window) + " is " + std::to_string(size.x) + " wide for a label of " +
                     std::to_string(text) + ": less than " + std::to_string(kLeastButtonMargin) +
                     " pixels beside it");
        }
    }

    void CheckContrast(wxWindow* window) {
        const bool labelled = IsStaticText(window) || dynamic_cast<wxButton*>(window) ||
                              dynamic_cast<wxCheckBox*>(window) || dynamic_cast<wxRadioButton*>(window);
        // A disabled control is meant to read as unavailable.
        if (!labelled || !window->IsEnabled() ||
            wxControl::RemoveMnemonics(window->GetLabel()).Strip(wxString::both).empty())
            return;
        wxRect area = TextArea(window);
        area.Intersect(VisibleRect(window));
        area.Offset(-m_origin);
        area.Intersect(wxRect(m_shot.GetSize()));
        if (area.width < 4 || area.height < 4) return;  // scrolled out of sight
        const Legibility read = ReadLegibility(m_shot.GetSubImage(area));
        if (read.ratio < kLeastContrast)
            Note(Describe(window) + " shows " + Hex(read.text) + " on " + Hex(read.background) +
                 ", contrast " + Figure(read.ratio) + ":1, below " + Figure(kLeastContrast) + ":1");
    }

    std::string m_name;
    wxImage m_shot;
    wxPoint m_origin;
};

class DialogLayoutTest : public FrameWindowTest {
protected:
    void SetUp() override {
        FrameWindowTest::SetUp();
        m_parent = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(0, 0), wxSize(1500, 950));
        m_parent->Show();
        cvtest::WaitUntil([this] { return m_parent->IsShownOnScreen(); }, std::chrono::milliseconds(3000));
        // Made once the temporary home is in place: the stores find their files there.
        m_endpoints = std::make_unique<EndpointStore>();
        m_secrets = std::make_unique<SecretsStore>();
        m_endpoints->Load();
        m_secrets->Load();
        // One row in each list; nothing is saved.
        m_endpoints->Upsert(Custom());
        m_secrets->SetValue("gmail", "api_key", "not-a-real-key");
    }
    void TearDown() override {
        m_parent->Destroy();
        cvtest::Settle();
        FrameWindowTest::TearDown();
    }

    // Shows the dialog, lets `prepare` open what it should, waits until the
    // screen shows it in its own background colour, and audits it.
    void Check(const std::string& themeName, const std::string& name, wxDialog* dialog,
               const std::function<void(wxDialog&)>& prepare = {}) {
        std::unique_ptr<wxDialog, void (*)(wxDialog*)> owned(dialog, [](wxDialog* d) { d->Destroy(); });
        dialog->Show();
        if (prepare) prepare(*dialog);
        // Drawn and settled: two grabs in a row show the same picture, in
        // which the dialog's own background colour appears.
        wxImage shot, last;
        const bool drawn = cvtest::WaitUntil(
            [&] {
                if (!dialog->IsShownOnScreen()) return false;
                last = shot;
                shot = cvtest::GrabScreenRect(dialog->GetScreenRect());
                if (!shot.IsOk() || !last.IsOk() || shot.GetSize() != last.GetSize()) return false;
                const size_t bytes = static_cast<size_t>(shot.GetWidth()) * shot.GetHeight() * 3;
                if (std::memcmp(shot.GetData(), last.GetData(), bytes) != 0) return false;
                const wxColour back = dialog->GetBackgroundColour();
                for (int y = 0; y < shot.GetHeight(); y += 4)
                    for (int x = 0; x < shot.GetWidth(); x += 4)
                        if (cvtest::PixelAt(shot, x, y) == back) return true;
                return false;
            },
            std::chrono::milliseconds(20000));
        const std::string label = themeName + " / " + name;
        ASSERT_TRUE(drawn) << label << ": the dialog never settled on the screen in its background colour";
        if (const char* folder = std::getenv("CV_SAVE_SHOTS")) {
            std::string file = label;
            for (char& c : file)
                if (c == ' ' || c == '/') c = '_';
            shot.SaveFile(std::string(folder) + "/dialog_" + file + ".png", wxBITMAP_TYPE_PNG);
        }
        Audit audit(*dialog, label, shot);
        audit.Walk(dialog);
        for (const std::string& finding : audit.findings) ADD_FAILURE() << finding;
        dialog->Hide();
    }

    static EndpointStore::Endpoint Custom() {
        EndpointStore::Endpoint endpoint;
        endpoint.id = "lab";
        endpoint.displayName = "Lab server";
        endpoint.baseUrl = "http://127.0.0.1:9/v1";
        endpoint.chatPath = "/chat/completions";
        endpoint.secretProvider = "lab";
        endpoint.secretKey = "api_key";
        EndpointStore::ModelEntry model;
        model.id = "lab-model-7b";
        model.displayName = "Lab model 7B";
        endpoint.models.push_back(model);
        return endpoint;
    }

    void CheckEveryDialog(const std::string& themeName) {
        const ThemeData theme = ThemeByName(themeName);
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
        Check(themeName, "Attach project",
              new ProjectAttachDialog(
                  m_parent, theme, projects, [](wxWindow*, ProjectInfo&) { return false; },
                  [](const ProjectInfo&) {}, projects[1], ProjectAttachDialog::RenameCallback(), m_ui));
        Check(themeName, "Attach project, none yet",
              new ProjectAttachDialog(
                  m_parent, theme, {}, [](wxWindow*, ProjectInfo&) { return false; },
                  [](const ProjectInfo&) {}, ProjectInfo(), ProjectAttachDialog::RenameCallback(), m_ui));
    }

    wxFrame* m_parent = nullptr;
    std::unique_ptr<EndpointStore> m_endpoints;
    std::unique_ptr<SecretsStore> m_secrets;
};

}  // namespace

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
        EXPECT_NEAR(ContrastRatio(c.b, c.a), c.ratio, 0.01) << "either order";
    }
    // A colour that reads is kept; one that does not gives way to black or
    // white, whichever reads better.
    const struct {
        wxColour background, preferred, shown;
    } texts[] = {{wxColour(0x3B, 0x82, 0xF6), *wxWHITE, *wxBLACK},
                 {wxColour(0x2E, 0x34, 0x40), wxColour(0x4C, 0x56, 0x6A), *wxWHITE},
                 {wxColour(0x2E, 0x34, 0x40), wxColour(0xD8, 0xDE, 0xE9), wxColour(0xD8, 0xDE, 0xE9)}};
    for (const auto& t : texts)
        EXPECT_EQ(ReadableOn(t.background, t.preferred), t.shown)
            << Hex(t.preferred) << " on " << Hex(t.background);
}

TEST_F(DialogLayoutTest, EveryDialogFitsItsTextAndCanBeReadInTheDefaultDarkTheme) {
    CheckEveryDialog("nord");
}

TEST_F(DialogLayoutTest, EveryDialogFitsItsTextAndCanBeReadInALightTheme) {
    CheckEveryDialog("light");
}
