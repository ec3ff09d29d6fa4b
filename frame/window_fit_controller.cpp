/*
 * Works out the smallest client size from the sizers and hides or shows the sidebar as the width
 * changes. Install binds the size event, and each event then runs FitSidebar, which leaves the
 * choice to DecideSidebarFit. `m_autoHidden` carries the reason for a hidden sidebar between
 * events: FitSidebar sets it, and SidebarToggled clears it because the user has decided. The
 * minimum width leaves the sidebar out, since it can be hidden to make room.
 */
#include "frame/window_fit_controller.h"

#include <algorithm>

#include <wx/display.h>
#include <wx/frame.h>
#include <wx/sizer.h>

#include "frame/window_fit.h"

namespace {

// The transcript keeps a few lines at the smallest window.
constexpr int kTranscriptFloorDip = 160;
constexpr int kColumnFloorDip = 480;

// The larger of the minimum and best widths is used, so the answer does not depend on how wide the
// sidebar is laid out now.
int SidebarWidth(wxWindow* sidebar) {
    if (!sidebar) return 0;
    return std::max(sidebar->GetMinSize().x, sidebar->GetBestSize().x);
}

}  // namespace

WindowFitController::WindowFitController(Parts parts) : m_parts(std::move(parts)) {}

void WindowFitController::Install() {
    if (!m_parts.window) return;
    m_parts.window->Bind(wxEVT_SIZE, &WindowFitController::OnSize, this);
    UpdateMinimum();
}

int WindowFitController::HeaderMinimumWidth() const {
    wxSizer* root = m_parts.header ? m_parts.header->GetSizer() : nullptr;
    if (!root) return 0;
    // The bar's sides share their room to centre the pill; at the floor the
    // pill may sit off centre, but nothing may be cut, so the floor is the
    // sum of the parts rather than the sizer's centred minimum.
    int width = 0;
    for (wxSizerItem* item : root->GetChildren())
        if (item->IsShown()) width += item->CalcMin().x;
    // A hidden meter was skipped by the loop, so its width is added here. The search is recursive
    // because the meter may sit in a nested sizer.
    if (m_parts.contextMeter && !m_parts.contextMeter->IsShown()) {
        const wxSizerItem* meter = root->GetItem(m_parts.contextMeter, true);
        width += m_parts.contextMeter->GetMinSize().x + (meter ? meter->GetBorder() : 0);
    }
    return width;
}

int WindowFitController::ColumnFloor() const {
    if (!m_parts.window) return 0;
    int floor = m_parts.window->FromDIP(kColumnFloorDip);
    if (wxSizer* column = m_parts.chatColumn ? m_parts.chatColumn->GetSizer() : nullptr)
        floor = std::max(floor, column->CalcMin().x);
    return floor;
}

wxSize WindowFitController::MinimumClientSize() const {
    wxFrame* window = m_parts.window;
    wxSizer* main = window ? window->GetSizer() : nullptr;
    // wxDefaultSize stands for "no floor known", and UpdateMinimum then leaves the window as it
    // is.
    if (!main) return wxDefaultSize;
    const int width = std::max(HeaderMinimumWidth(), ColumnFloor());
    int height = 0;
    for (wxSizerItem* item : main->GetChildren()) {
        if (!item->IsShown()) continue;
        // The body row counts as the chat column with a short transcript.
        if (item->IsSizer() && m_parts.chatColumn &&
            m_parts.chatColumn->GetContainingSizer() == item->GetSizer())
            continue;
        height += item->CalcMin().y;
    }
    if (wxSizer* column = m_parts.chatColumn ? m_parts.chatColumn->GetSizer() : nullptr) {
        int transcript = 0;
        if (wxSizerItem* item = column->GetItem(m_parts.transcript)) transcript = item->CalcMin().y;
        // Swaps the transcript's own minimum for the short floor. With a column minimum of 400, a
        // transcript minimum of 250 and a floor of 160 pixels, this adds 310.
        height += column->CalcMin().y - transcript + window->FromDIP(kTranscriptFloorDip);
    }
    return wxSize(width, height);
}

void WindowFitController::UpdateMinimum() {
    wxFrame* window = m_parts.window;
    if (!window) return;
    const wxSize floor = MinimumClientSize();
    if (floor == wxDefaultSize) return;
    window->SetMinClientSize(floor);
    const wxSize now = window->GetClientSize();
    // Grows only the dimension that is too small; the other keeps its present size.
    if (now.x < floor.x || now.y < floor.y)
        window->SetClientSize(std::max(now.x, floor.x), std::max(now.y, floor.y));
}

void WindowFitController::SidebarToggled() {
    // Cleared before the early returns, so a sidebar the user has just hidden is not brought back
    // by a later resize.
    m_autoHidden = false;
    wxFrame* window = m_parts.window;
    wxWindow* sidebar = m_parts.sidebar ? m_parts.sidebar() : nullptr;
    if (!window || !sidebar || !sidebar->IsShown()) return;
    const int needed = SidebarWidth(sidebar) + ColumnFloor();
    const wxSize now = window->GetClientSize();
    if (now.x >= needed) return;
    // Asked for by the user: widen the window for it where the screen has room.
    int room = needed;
    const int display = wxDisplay::GetFromWindow(window);
    if (display != wxNOT_FOUND) {
        const wxRect area = wxDisplay(static_cast<unsigned>(display)).GetClientArea();
        // The screen width has to hold the frame's borders too, so the difference between outer
        // and client width is taken off: 1920 with 16 of borders leaves 1904.
        room = std::min(needed, area.width - (window->GetSize().x - now.x));
    }
    if (room > now.x) window->SetClientSize(room, now.y);
}

void WindowFitController::OnSize(wxSizeEvent& event) {
    // Skip lets the frame's own size handling, which lays out the sizer, still run.
    event.Skip();
    FitSidebar();
}

void WindowFitController::FitSidebar() {
    wxWindow* sidebar = m_parts.sidebar ? m_parts.sidebar() : nullptr;
    if (!sidebar || !m_parts.window || !m_parts.showSidebar) return;
    const SidebarFit fit =
        DecideSidebarFit(sidebar->IsShown(), m_autoHidden, m_parts.window->GetClientSize().x,
                         SidebarWidth(sidebar), ColumnFloor());
    if (fit == SidebarFit::Keep) return;
    // Set before the switch is called, so a size event raised during the change already sees the
    // new reason.
    m_autoHidden = fit == SidebarFit::Hide;
    m_parts.showSidebar(fit == SidebarFit::Show);
}
