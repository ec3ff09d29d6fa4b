// Window commands: closing and new windows.

#include <exception>

#include <Poco/Logger.h>
#include <wx/accel.h>

#include "app/app_state.h"
#include "app/events.h"
#include "app/my_app.h"
#include "frame/my_frame.h"
#include "models/model_service.h"

namespace {
// Takes a closing window out of the app and the model service before destroying it, and opens
// further windows a little below and to the right. The model service's list of sinks tells the
// last window from the others. The offset applies to both axes: from a window at 100, 100 the new
// one goes to 148, 148.
constexpr int kNewWindowOffset = 48;
}

void MyFrame::BindFrameEvents() {
    Bind(wxEVT_CLOSE_WINDOW, &MyFrame::OnClose, this);
    const int newWindowId = wxWindow::NewControlId();
    Bind(wxEVT_MENU, &MyFrame::OnNewWindow, this, newWindowId);
    wxAcceleratorEntry entries[1];
    entries[0].Set(wxACCEL_CTRL | wxACCEL_SHIFT, 'N', newWindowId);
    SetAcceleratorTable(wxAcceleratorTable(1, entries));
}

// The closing mark comes first, so a repeated close event returns at once. Clearing the alive flag
// then makes deferred calls that test it give up.
void MyFrame::OnClose(wxCloseEvent& event) {
    if (m_closing) return;
    m_closing = true;
    ClearAliveFlag(m_alive);
    MyApp& app = wxGetApp();
    app.m_windowConversations.erase(this);
    m_modelService->DetachFrameSink(this);
    m_appState->SaveWindowState(this);
    // Tested after this window has detached, so an empty list means that no other window still
    // needs the server.
    if (m_modelService->m_sinks.empty()) {
        m_modelService->m_server->StopServer(true);
        m_modelService->m_server->ResetStartupRetryFlags();
    }
    // wxWidgets delays the deletion of a top-level window until pending events are handled, so the
    // current handler can still return.
    Destroy();
}

void MyFrame::OnNewWindow(wxCommandEvent&) { OpenNewWindow(); }

void MyFrame::OpenNewWindow() {
    MyFrame* frame = nullptr;
    try {
        frame = new MyFrame();
    } catch (const std::exception& e) {
        if (m_appState->m_logger)
            m_appState->m_logger->error(std::string("Could not open a new window: ") + e.what());
        return;
    }
    wxPoint pos = GetPosition();
    frame->Move(pos.x + kNewWindowOffset, pos.y + kNewWindowOffset);
    frame->Show(true);
}
