// The start-up benchmark's second yardstick: the main window's widgets, made
// by the window's own builders with the same theme, libraries and sizes, and
// nothing else (no session, settings, models or conversations). What
// Corvantis costs beyond this is the application's own work; what this costs
// beyond the bare window is the toolkit's for these controls.

#include <cstdlib>
#include <memory>

#include <pango/pangocairo.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include "app/theme_data.h"
#include "library/conversation_sidebar.h"
#include "projects/ui/project_status_strip.h"
#include "widgets/activity_strip.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/header_bar.h"
#include "widgets/input_area.h"
#include "widgets/ui_services.h"

namespace {

class WidgetsApp : public wxApp {
public:
    bool OnInit() override {
        m_theme = MakeNordTheme();
        auto* frame = new wxFrame(nullptr, wxID_ANY, "Corvantis", wxDefaultPosition, wxSize(1100, 700));
        frame->SetBackgroundColour(m_theme.background);
        auto* mainSizer = new wxBoxSizer(wxVERTICAL);
        BuildHeaderBar(frame, mainSizer, m_theme);

        m_strip = std::make_unique<ProjectStatusStrip>(frame, m_theme, ProjectStatusStrip::Callbacks{});
        mainSizer->Add(m_strip->Panel(), 0, wxEXPAND);
        auto* body = new wxBoxSizer(wxHORIZONTAL);
        m_sidebar = std::make_unique<ConversationSidebar>(frame, m_theme, ConversationSidebar::Callbacks{},
                                                          std::vector<std::string>{}, DefaultUiServices());
        m_sidebar->m_root->SetMinSize(wxSize(360, -1));
        body->Add(m_sidebar->m_root, 0, wxEXPAND);

        auto* columnPanel = new wxPanel(frame);
        columnPanel->SetBackgroundColour(m_theme.background);
        auto* column = new wxBoxSizer(wxVERTICAL);
        auto* transcript = new ChatDisplayCtrl(columnPanel, wxEmptyString);
        transcript->SetBackgroundColour(m_theme.background);
        transcript->SetForegroundColour(m_theme.text);
        column->Add(transcript, 1, wxEXPAND | wxLEFT | wxRIGHT, 8);
        BuildInputArea(columnPanel, column, m_theme);
        m_activity = std::make_unique<ActivityStrip>(frame, columnPanel, m_theme);
        column->Insert(column->GetItemCount() - 1, m_activity->Panel(), 0, wxEXPAND | wxLEFT | wxRIGHT, 8);
        columnPanel->SetSizer(column);
        body->Add(columnPanel, 1, wxEXPAND);
        mainSizer->Add(body, 1, wxEXPAND);
        frame->SetSizer(mainSizer);
        frame->Show(true);
        return true;
    }

    int OnExit() override {
        m_activity.reset();
        m_sidebar.reset();
        m_strip.reset();
        return wxApp::OnExit();
    }

private:
    ThemeData m_theme;
    std::unique_ptr<ProjectStatusStrip> m_strip;
    std::unique_ptr<ConversationSidebar> m_sidebar;
    std::unique_ptr<ActivityStrip> m_activity;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(WidgetsApp);

// As the app starts: the font map made before the display opens, and no GL
// driver loaded to rank the screen's visuals.
int main(int argc, char** argv) {
    wxDisableAsserts();
    ::setenv("GDK_GL", "disable", 0);
    pango_cairo_font_map_get_default();
    return wxEntry(argc, argv);
}
