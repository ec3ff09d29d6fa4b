#pragma once

// The connection wizard on the real display, against the loopback stand-in
// provider: a private home with both stores loaded, a parent frame, the
// recording UiServices, and helpers that drive the controls the way a user
// does (typing and clicks through the UI action simulator, choices and
// check marks with the events the toolkit sends for them).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/checklst.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <Poco/AutoPtr.h>

#include "connections/endpoint_edit_dialog.h"
#include "tests/support/capture_channel.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"

namespace cvtest {

// Records like UiRecorder; with `realLaunch` the default-app road runs for
// real (xdg-open, which hands web addresses to $BROWSER).
class WizardUi : public UiRecorder {
public:
    bool OpenWithDefaultApp(const std::string& path, std::string* error) override;
    bool realLaunch = false;
};

class WizardTest : public ::testing::Test {
protected:
    static constexpr int kStillOpen = 7007;

    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<EndpointEditDialog> Make(const EndpointStore::Endpoint& start, bool isNew,
                                             const wxString& query = wxString());
    // Shows the dialog modally, runs `during` once it is on screen and
    // returns the modal result; a dialog left open ends with kStillOpen.
    int Run(EndpointEditDialog& dialog, const std::function<void(EndpointEditDialog&)>& during);

    // A stored custom connection on the stand-in, with one shown model.
    EndpointStore::Endpoint StandinEndpoint(const std::string& id = "custom") const;
    // Stores the connection (and a key for it, unless empty) on disk.
    void Store(const EndpointStore::Endpoint& endpoint, const std::string& key);

    // Every key a test types; no log line may carry one.
    static constexpr const char* kTypedKey = "sk-test";
    Poco::AutoPtr<CaptureChannel> m_log{new CaptureChannel};
    TempHome m_home;
    OpenAiStandin m_server;
    EndpointStore m_endpoints;
    SecretsStore m_secrets;
    WizardUi m_ui;
    wxFrame* m_frame = nullptr;
    ThemeData m_theme = ThemeByName("tokyo-night");
};

template <typename T>
T* Find(wxWindow& dialog, const char* name) {
    T* found = dynamic_cast<T*>(dialog.FindWindow(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// The whole status text (its tooltip) and what the line shows.
std::string FullStatus(wxWindow& dialog);
std::string ShownStatus(wxWindow& dialog);
std::string LabelOf(wxWindow& dialog, const char* name);
int PageOf(wxWindow& dialog);

// Keys and clicks through the simulator.
void TypeInto(wxTextCtrl* text, const std::string& typed);
void Click(wxButton* button);
void Click(wxCheckBox* box);
void Click(wxRadioButton* button);
// What the toolkit does for a user's choice, highlight or check mark.
void Choose(wxChoice* choice, int index);
void Highlight(wxCheckListBox* list, int row);
void CheckRow(wxCheckListBox* list, int row, bool checked);
int RowOf(wxCheckListBox* list, const std::string& label);

}  // namespace cvtest
