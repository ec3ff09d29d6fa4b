#pragma once

// The main window. Built with no arguments: it takes the application state
// and the model service from the application object, which must exist first.
// The creator shows it; it destroys itself when closed.

#include <memory>
#include <string>

#include <wx/frame.h>

class AppState;
class ModelService;
class wxStaticText;

class MyFrame : public wxFrame {
public:
    MyFrame();
    ~MyFrame() override;

    // One line of the conversation's ctx_calibration.tsv, once the window has
    // a conversation (arrives with the conversation model).
    void AppendContextCalibration(long long promptTokens);

    const std::shared_ptr<bool>& AliveFlag() const { return m_alive; }

private:
    void BuildMainLayout();
    void BindFrameEvents();
    void FinishStartup();

    void OnClose(wxCloseEvent& event);
    void OnNewWindow(wxCommandEvent& event);
    void OpenNewWindow();

    AppState* m_appState = nullptr;
    ModelService* m_modelService = nullptr;
    std::shared_ptr<bool> m_alive;
    bool m_closing = false;
    wxStaticText* m_placeholder = nullptr;
};
