/*
 * Runs the connection wizard for tests as a user would, with real focus, mouse and key input where
 * that matters. The fixture loads both stores, starts a local server and shows a parent frame; a
 * test then stores endpoints, makes a dialog and passes its steps to Run, which shows it modally.
 * The free functions read the dialog's texts and work its controls. Input is followed by a wait,
 * since the toolkit handles it only when events run. After each test the captured log is searched
 * for the typed key.
 */
#include "tests/connections/wizard_fixture.h"

#include <wx/simplebook.h>
#include <wx/uiaction.h>

#include <Poco/Logger.h>

#include "app/app_log.h"
#include "app/path_helpers.h"
#include "platform/launcher.h"
#include "tests/support/gui_test.h"

namespace cvtest {

// The recorder's version runs in both cases. Unless realLaunch is set, the result is true and no
// application is started.
bool WizardUi::OpenWithDefaultApp(const std::string& path, std::string* error) {
    UiRecorder::OpenWithDefaultApp(path, error);
    return !realLaunch || platform::OpenWithDefaultApp(path, error);
}

// Saves to disk as well as to memory, so a store loaded later sees the entry. With an empty key
// the endpoint is left without a stored secret. A failed ASSERT leaves only this function, and the
// calling test goes on.
void WizardTest::Store(const EndpointStore::Endpoint& endpoint, const std::string& key) {
    m_endpoints.Upsert(endpoint);
    ASSERT_TRUE(m_endpoints.Save());
    if (key.empty()) return;
    m_secrets.SetValue(endpoint.secretProvider, endpoint.secretKey, key);
    ASSERT_TRUE(m_secrets.Save());
}

void WizardTest::SetUp() {
    // The log is captured before the server and the stores start, so their lines are checked in
    // TearDown too.
    Poco::Logger::get(kAppLoggerName).setChannel(m_log);
    Poco::Logger::get(kAppLoggerName).setLevel(Poco::Message::PRIO_INFORMATION);
    ASSERT_TRUE(m_server.Start());
    ASSERT_TRUE(m_endpoints.Load());
    ASSERT_TRUE(m_secrets.Load());
    m_frame = new wxFrame(nullptr, wxID_ANY, "parent", wxPoint(10, 10), wxSize(800, 600));
    m_frame->Show();
    WaitUntil([this] { return m_frame->IsShownOnScreen(); });
}

void WizardTest::TearDown() {
    m_frame->Destroy();
    // Destroy only marks the frame; it is deleted once events run.
    Settle();
    Poco::Logger::get(kAppLoggerName).setChannel(nullptr);
    for (const std::string& line : m_log->Lines()) EXPECT_EQ(line.find(kTypedKey), std::string::npos) << line;
}

// The dialog is a child of m_frame, so the caller must let go of it before TearDown destroys the
// frame, which deletes its children.
std::unique_ptr<EndpointEditDialog> WizardTest::Make(const EndpointStore::Endpoint& start, bool isNew,
                                                     const wxString& query) {
    return std::make_unique<EndpointEditDialog>(m_frame, isNew ? "Add connection" : "Edit connection", start,
                                                &m_secrets, m_theme, isNew, &m_endpoints, query, m_ui);
}

int WizardTest::Run(EndpointEditDialog& dialog, const std::function<void(EndpointEditDialog&)>& during) {
    // ShowModal blocks, so the steps are queued first and run inside its event loop. The dialog
    // outlives them because Run does not return before it closes.
    dialog.CallAfter([&dialog, during] {
        WaitUntil([&dialog] { return dialog.IsShownOnScreen(); });
        during(dialog);
        // A dialog that the steps left open is closed here with kStillOpen, so the caller can tell
        // this from a result of the dialog's own. One that has already ended must not be ended
        // twice.
        if (dialog.IsModal()) dialog.EndModal(kStillOpen);
    });
    return dialog.ShowModal();
}

// An endpoint that points at the fixture's server, so SetUp must have started it. The id doubles
// as the secret's provider name.
EndpointStore::Endpoint WizardTest::StandinEndpoint(const std::string& id) const {
    EndpointStore::Endpoint e;
    e.id = id;
    e.displayName = "Stand-in";
    e.baseUrl = m_server.BaseUrl();
    e.secretProvider = id;
    e.models = {{"test-model", "Test Model", false, false, true}};
    return e;
}

std::string FullStatus(wxWindow& dialog) {
    return WxToUtf8(Find<wxStaticText>(dialog, "status")->GetToolTipText());
}

// Reads the label as drawn, with line breaks from wrapping turned back into spaces: "a\nb" gives
// "a b". FullStatus takes the tooltip instead.
std::string ShownStatus(wxWindow& dialog) {
    wxString label = Find<wxStaticText>(dialog, "status")->GetLabelText();
    label.Replace("\n", " ");
    return WxToUtf8(label);
}

std::string LabelOf(wxWindow& dialog, const char* name) {
    wxString label = Find<wxWindow>(dialog, name)->GetLabel();
    label.Replace("\n", " ");
    return WxToUtf8(label);
}

// Looks only at direct children and takes the first book; -1 means there is none or no page is
// selected.
int PageOf(wxWindow& dialog) {
    for (wxWindow* child : dialog.GetChildren())
        if (auto* book = dynamic_cast<wxSimplebook*>(child)) return book->GetSelection();
    return -1;
}

void TypeInto(wxTextCtrl* text, const std::string& typed) {
    text->SetFocus();
    // Simulated keys go to whatever has the focus, so typing must wait until the field has it.
    WaitUntil([text] { return wxWindow::FindFocus() == text; });
    wxUIActionSimulator().Text(typed.c_str());
    // Looks for the text anywhere in the field, since it may have held something before.
    WaitUntil([text, typed] { return text->GetValue().utf8_string().find(typed) != std::string::npos; });
}

void Click(wxButton* button) {
    // A scrolled page brings a focused child into view; then let a resize
    // or relayout settle so the button is where it is drawn.
    button->SetFocus();
    Settle();
    ASSERT_TRUE(button->IsShownOnScreen()) << button->GetLabel().utf8_string();
    ASSERT_TRUE(button->IsEnabled()) << button->GetLabel().utf8_string();
    wxUIActionSimulator sim;
    // The button's centre: at (100, 40) with size 80 by 30 the pointer goes to (140, 55).
    sim.MouseMove(button->GetScreenRect().GetPosition() + button->GetSize() / 2);
    Settle();
    sim.MouseClick();
    Settle();
}

namespace {

// A click near the left end, where a check box or radio button draws its mark.
template <typename Toggle>
void ClickMark(Toggle* toggle) {
    toggle->SetFocus();
    Settle();
    ASSERT_TRUE(toggle->IsShownOnScreen()) << toggle->GetLabel().utf8_string();
    const bool before = toggle->GetValue();
    wxUIActionSimulator sim;
    const wxRect r = toggle->GetScreenRect();
    // Ten pixels in, or half the width if that is less: 200 wide gives 10, 12 wide gives 6.
    sim.MouseMove(wxPoint(r.x + std::min(10, r.width / 2), r.y + r.height / 2));
    Settle();
    sim.MouseClick();
    // Waits for the value to change, so a radio button must not be selected already.
    WaitUntil([toggle, before] { return toggle->GetValue() != before; });
}

}  // namespace

void Click(wxCheckBox* box) {
    ClickMark(box);
}

void Click(wxRadioButton* button) {
    ClickMark(button);
}

// SetSelection sends no event, so one is made by hand. ProcessEvent runs the handlers at once, and
// their work is done on return.
void Choose(wxChoice* choice, int index) {
    choice->SetSelection(index);
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(index);
    choice->GetEventHandler()->ProcessEvent(event);
}

void Highlight(wxCheckListBox* list, int row) {
    list->SetSelection(row);
    wxCommandEvent event(wxEVT_LISTBOX, list->GetId());
    event.SetEventObject(list);
    event.SetInt(row);
    list->GetEventHandler()->ProcessEvent(event);
}

// The mark is set before the event is sent, so a handler that reads the list finds the new state.
void CheckRow(wxCheckListBox* list, int row, bool checked) {
    list->Check(static_cast<unsigned>(row), checked);
    wxCommandEvent event(wxEVT_CHECKLISTBOX, list->GetId());
    event.SetEventObject(list);
    event.SetInt(row);
    list->GetEventHandler()->ProcessEvent(event);
}

// The label must match in full; of equal labels the first row counts, and -1 means none.
int RowOf(wxCheckListBox* list, const std::string& label) {
    for (unsigned i = 0; i < list->GetCount(); ++i)
        if (list->GetString(i).utf8_string() == label) return static_cast<int>(i);
    return -1;
}

}  // namespace cvtest
