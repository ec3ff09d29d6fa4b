// Construction and layout of the main window.

#include "frame/my_frame.h"

#include <stdexcept>

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "app/app_state.h"
#include "app/events.h"
#include "app/my_app.h"
#include "models/model_service.h"

MyFrame::MyFrame()
    : wxFrame(nullptr, wxID_ANY, "Corvantis", wxDefaultPosition, wxSize(1100, 700)),
      m_alive(std::make_shared<bool>(true)) {
    MyApp& app = wxGetApp();
    m_appState = app.m_appState.get();
    m_modelService = app.m_modelService.get();
    if (!m_appState || !m_modelService)
        throw std::runtime_error("The main window needs the application state and the model service.");

    m_modelService->AttachFrameSink(this, m_alive, [] { return FrameBusyKind::None; });
    BuildMainLayout();
    BindFrameEvents();
    FinishStartup();
}

MyFrame::~MyFrame() {
    ClearAliveFlag(m_alive);
}

void MyFrame::BuildMainLayout() {
    const ThemeData& theme = m_appState->m_theme;
    SetBackgroundColour(theme.background);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    m_placeholder = new wxStaticText(this, wxID_ANY, "Corvantis");
    m_placeholder->SetForegroundColour(theme.text);
    sizer->AddStretchSpacer();
    sizer->Add(m_placeholder, 0, wxALIGN_CENTER);
    sizer->AddStretchSpacer();
    SetSizer(sizer);
}

void MyFrame::FinishStartup() {
    m_appState->RestoreWindowState(this);
    m_appState->ApplyAppIcon(this);
}

void MyFrame::AppendContextCalibration(long long) {
    // Needs the conversation history, which this window does not hold yet.
}
