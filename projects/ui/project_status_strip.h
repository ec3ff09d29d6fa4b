#pragma once

// The one-line bar under the header: the chat's project summary and the
// "[ Project ▾ ]" and "[ Skills ▾ ]" labels that open the window's menus.
// A plain object; its controls live in its panel and die with the window.

#include <functional>
#include <string>

#include <wx/colour.h>

#include "app/theme_data.h"

class wxPanel;
class wxStaticText;
class wxWindow;

struct ProjectStripStatus {
    bool attached = false;
    std::string projectName;
    int sources = 0;
    int workflows = 0;
    int scripts = 0;
};

// "" when not attached; else "Project: <name> · 1 source · 2 workflows"
// with " · N scripts" when there are scripts.
std::string FormatProjectStripSummary(const ProjectStripStatus& status);

class ProjectStatusStrip {
public:
    struct Callbacks {
        std::function<void(wxWindow*)> showProjectMenu;
        std::function<void()> attachOrSwitchProject;
        std::function<void(wxWindow*)> showSkillsMenu;
    };

    ProjectStatusStrip(wxWindow* parent, const ThemeData& theme, const Callbacks& callbacks);

    void ApplyTheme(const ThemeData& theme);
    void Refresh();

    wxPanel* Panel() const { return m_panel; }
    wxStaticText* SummaryLabel() const { return m_summaryLabel; }
    wxStaticText* ProjectLabel() const { return m_projectLabel; }
    wxStaticText* SkillsLabel() const { return m_skillsLabel; }

    ProjectStripStatus m_status;

private:
    void TakeColours(const ThemeData& theme);
    void BuildContent();
    void BindLabel(wxStaticText* label, bool skills);

    Callbacks m_callbacks;
    wxPanel* m_panel = nullptr;
    wxPanel* m_row = nullptr;
    wxStaticText* m_summaryLabel = nullptr;
    wxStaticText* m_projectLabel = nullptr;
    wxStaticText* m_skillsLabel = nullptr;
    wxPanel* m_bottomLine = nullptr;
    wxColour m_backgroundColour;
    wxColour m_textColour;
    wxColour m_linkColour;
    wxColour m_hoverColour;
    wxColour m_lineColour;
    // What the last layout showed: an unchanged strip lays out nothing, since
    // laying out the window again re-measures a long transcript.
    bool m_laidOut = false;
    std::string m_shownSummary;
    bool m_shownAttached = false;
};
