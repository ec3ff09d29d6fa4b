// The project status strip.

#include "projects/ui/project_status_strip.h"

#include <algorithm>

#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"

namespace {

const char* const kDot = " " GLYPH_MIDDLE_DOT " ";

// Adds a plain "s" for every count but 1: 0 gives "0 sources", 1 gives "1 source". It suits only
// words with a regular plural.
std::string Counted(int n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

// Zero sources and workflows are still shown, while zero scripts are left out: an attached project
// with no name, one source and nothing else gives "Project: (unnamed) · 1 source · 0 workflows".
// Refresh also compares this text to decide whether anything changed.
std::string FormatProjectStripSummary(const ProjectStripStatus& status) {
    if (!status.attached) return std::string();
    std::string text =
        "Project: " + (status.projectName.empty() ? std::string("(unnamed)") : status.projectName);
    text += kDot + Counted(status.sources, "source");
    text += kDot + Counted(status.workflows, "workflow");
    if (status.scripts > 0) text += kDot + Counted(status.scripts, "script");
    return text;
}

// The order matters: BuildContent reads the colours that TakeColours stores and needs the panel as
// parent, and Refresh fills labels that BuildContent made empty. The first Refresh always lays
// out, because m_laidOut starts false.
ProjectStatusStrip::ProjectStatusStrip(wxWindow* parent, const ThemeData& theme, const Callbacks& callbacks)
    : m_callbacks(callbacks) {
    TakeColours(theme);
    m_panel =
        new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_panel->SetBackgroundColour(m_backgroundColour);
    BuildContent();
    Refresh();
}

void ProjectStatusStrip::TakeColours(const ThemeData& theme) {
    m_backgroundColour = theme.headerBackground;
    m_textColour = theme.text;
    m_linkColour = theme.mutedText;
    m_hoverColour = theme.name == "dark" ? theme.assistantName : theme.accent;
    m_lineColour = theme.border;
}

void ProjectStatusStrip::BuildContent() {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_row = new wxPanel(m_panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_row->SetBackgroundColour(m_backgroundColour);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    wxFont font(wxFontInfo(11).Family(wxFONTFAMILY_TELETYPE).FaceName("Consolas"));
    // wxWidgets may substitute another face when the requested one is not installed, so the name
    // is read back; on a mismatch the font is built again from the fixed-width family alone.
    if (!font.IsOk() || font.GetFaceName() != "Consolas")
        font = wxFont(wxFontInfo(11).Family(wxFONTFAMILY_TELETYPE));

    m_summaryLabel = new wxStaticText(m_row, wxID_ANY, wxEmptyString);
    m_summaryLabel->SetFont(font);
    m_summaryLabel->SetForegroundColour(m_textColour);
    m_projectLabel = new wxStaticText(m_row, wxID_ANY, wxEmptyString);
    m_projectLabel->SetFont(font);
    m_projectLabel->SetForegroundColour(m_linkColour);
    m_projectLabel->SetCursor(wxCursor(wxCURSOR_HAND));
    m_projectLabel->SetMinSize(wxSize(56, -1));
    m_skillsLabel = new wxStaticText(m_row, wxID_ANY, wxEmptyString);
    m_skillsLabel->SetFont(font);
    m_skillsLabel->SetForegroundColour(m_linkColour);
    m_skillsLabel->SetCursor(wxCursor(wxCURSOR_HAND));
    m_skillsLabel->SetMinSize(wxSize(110, -1));

    row->AddSpacer(6);
    row->Add(m_summaryLabel, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    row->AddSpacer(4);
    row->Add(m_projectLabel, 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 6);
    row->Add(m_skillsLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 4);
    row->AddStretchSpacer(1);
    row->AddSpacer(6);
    m_row->SetSizer(row);

    m_bottomLine =
        new wxPanel(m_panel, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxTAB_TRAVERSAL | wxBORDER_NONE);
    m_bottomLine->SetBackgroundColour(m_lineColour);
    outer->Add(m_row, 0, wxEXPAND);
    outer->Add(m_bottomLine, 0, wxEXPAND);
    m_panel->SetSizer(outer);

    BindLabel(m_projectLabel, false);
    BindLabel(m_skillsLabel, true);
    // Mouse events do not travel from a child window to its parent in wxWidgets, so the panel, the
    // row and the summary each need their own binding. The menu is still handed the project label,
    // wherever the click fell.
    for (wxWindow* window : {static_cast<wxWindow*>(m_panel), static_cast<wxWindow*>(m_row),
                             static_cast<wxWindow*>(m_summaryLabel)}) {
        window->Bind(wxEVT_RIGHT_UP, [this](wxMouseEvent&) {
            if (m_callbacks.showProjectMenu) m_callbacks.showProjectMenu(m_projectLabel);
        });
    }
}

void ProjectStatusStrip::BindLabel(wxStaticText* label, bool skills) {
    auto open = [this, label, skills](wxMouseEvent&) {
        if (skills && m_callbacks.showSkillsMenu)
            m_callbacks.showSkillsMenu(label);
        else if (m_callbacks.showProjectMenu)
            m_callbacks.showProjectMenu(label);
    };
    label->Bind(wxEVT_LEFT_UP, open);
    label->Bind(wxEVT_RIGHT_UP, open);
    // The hover colours are read from the members when the event arrives, so a theme change needs
    // no new binding. Skip lets the control's own enter and leave handling run as well.
    label->Bind(wxEVT_ENTER_WINDOW, [this, label](wxMouseEvent& event) {
        label->SetForegroundColour(m_hoverColour);
        label->Refresh();
        event.Skip();
    });
    label->Bind(wxEVT_LEAVE_WINDOW, [this, label](wxMouseEvent& event) {
        label->SetForegroundColour(m_linkColour);
        label->Refresh();
        event.Skip();
    });
}

void ProjectStatusStrip::ApplyTheme(const ThemeData& theme) {
    TakeColours(theme);
    m_panel->SetBackgroundColour(m_backgroundColour);
    m_row->SetBackgroundColour(m_backgroundColour);
    m_summaryLabel->SetForegroundColour(m_textColour);
    m_projectLabel->SetForegroundColour(m_linkColour);
    m_skillsLabel->SetForegroundColour(m_linkColour);
    m_bottomLine->SetBackgroundColour(m_lineColour);
    // The summary text is the same after a theme change, so without this reset the next Refresh
    // would return early.
    m_laidOut = false;  // the labels take the new link colour at the next refresh
    m_panel->Refresh();
}

// Callers change m_status first and then call this. The summary stands for all the counts and the
// name, so comparing it with the last one shown is enough to detect a change.
void ProjectStatusStrip::Refresh() {
    if (!m_summaryLabel || !m_projectLabel || !m_skillsLabel) return;
    const std::string summary = FormatProjectStripSummary(m_status);
    if (m_laidOut && summary == m_shownSummary && m_status.attached == m_shownAttached) return;
    m_laidOut = true;
    m_shownSummary = summary;
    m_shownAttached = m_status.attached;
    m_summaryLabel->SetLabel(Utf8ToWx(summary));
    // Only the summary disappears without a project; both menu labels stay, so the menus can still
    // be reached.
    m_summaryLabel->Show(m_status.attached);
    m_projectLabel->SetLabel(wxString::FromUTF8("[ Project " GLYPH_DOWN_TRIANGLE " ]"));
    m_projectLabel->SetForegroundColour(m_linkColour);
    // The width is the measured text plus 12 pixels, but at least 108: a text of 90 gives 102 and
    // is raised to 108, while one of 120 gives 132. This replaces the smaller minimum from
    // BuildContent.
    m_projectLabel->SetMinSize(
        wxSize(std::max(m_projectLabel->GetTextExtent(m_projectLabel->GetLabel()).x + 12, 108), -1));
    m_projectLabel->InvalidateBestSize();
    m_skillsLabel->SetLabel(wxString::FromUTF8("[ Skills " GLYPH_DOWN_TRIANGLE " ]"));
    m_skillsLabel->SetForegroundColour(m_linkColour);
    m_skillsLabel->Show();
    m_skillsLabel->SetMinSize(
        wxSize(std::max(m_skillsLabel->GetTextExtent(m_skillsLabel->GetLabel()).x + 12, 110), -1));
    m_skillsLabel->InvalidateBestSize();
    m_summaryLabel->InvalidateBestSize();
    // Laid out from the inside outwards, after the cached best sizes are dropped, so that each
    // sizer works with the new label sizes. The parent comes last because the strip's own size may
    // have changed; this is the costly step that the early return avoids.
    m_row->Layout();
    m_panel->Layout();
    if (m_panel->GetParent()) m_panel->GetParent()->Layout();
    m_panel->Refresh();
}
