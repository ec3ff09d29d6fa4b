// The connections list on the real display: its rows and key states, the
// buttons that follow the selection, deletion with the put-back when the
// file cannot be written, and the hand-over to and from the wizard.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "app/theme_data.h"
#include "connections/endpoints_dialog.h"
#include "connections/provider_presets.h"
#include "tests/connections/connection_dialog_script.h"
#include "tests/support/temp_home.h"
#include "tests/widgets/screen_grab.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

using cvtest::ListRows;
using cvtest::UiRecorder;

namespace {

// Runs the connections list against stores in a temporary home, with scripted answers in place of
// message boxes and the wizard. A test queues an answer, clicks a button, then reads what was
// asked from m_ui.messages or m_wizard.requests. The dialog works on the fixture's own stores, so
// effects are checked in the rows, in m_endpoints and, for deletion, in a store read again from
// disk. The fixture adds three connections in a fixed order, and the row numbers used in the tests
// depend on it.
EndpointStore::Endpoint Connection(const std::string& id, EndpointStore::AuthScheme scheme,
                                   const std::string& provider) {
    EndpointStore::Endpoint endpoint;
    endpoint.id = id;
    endpoint.displayName = "Name " + id;
    endpoint.baseUrl = "http://127.0.0.1:9";
    endpoint.authScheme = scheme;
    endpoint.secretProvider = provider;
    return endpoint;
}

class EndpointsDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home has to exist before the first Load, so that the stores read and write inside
        // it.
        m_home = std::make_unique<cvtest::TempHome>();
        ::unsetenv("CV_TEST_UNSET_VARIABLE");
        m_endpoints.Load();
        // Drops whatever Load put in the list, so the rows are exactly the three connections added
        // below.
        m_endpoints.m_endpoints.clear();
        m_secrets.Load();
        // A key stored for a connection that uses none: its row must still say "Not required", not
        // "Saved".
        m_secrets.SetValue("local", "api_key", "stored-but-unused");
        m_secrets.SetValue("keyed", "api_key", "sk-1");
        // The variable was unset above, so the reference leads to no key and the row reads "Needs
        // API key".
        m_secrets.SetEnvReference("envref", "api_key", "$env:CV_TEST_UNSET_VARIABLE");
        using Auth = EndpointStore::AuthScheme;
        EndpointStore::Endpoint local = Connection("local", Auth::None, "local");
        // Four models of which the row names two: "Hidden" is not shown in the picker and "e" has
        // no display name, which leaves "Alpha, Beta".
        local.models = {{"a", "Alpha", false, false, true},
                        {"h", "Hidden", false, false, false},
                        {"e", "", false, false, true},
                        {"b", "Beta", false, false, true}};
        m_endpoints.Upsert(local);
        m_endpoints.Upsert(Connection("envref", Auth::Bearer, "envref"));
        m_endpoints.Upsert(Connection("keyed", Auth::XApiKey, "keyed"));
        // Puts endpoints.json on disk, which the deletion test copies, blocks and later writes
        // back.
        ASSERT_TRUE(m_endpoints.Save());
    }
    void TearDown() override { m_home.reset(); }

    std::unique_ptr<cvtest::TempHome> m_home;
    EndpointStore m_endpoints;
    SecretsStore m_secrets;
    UiRecorder m_ui;
    cvtest::WizardScript m_wizard;
    ThemeData m_theme = MakeNordTheme();
};

// Columns are name, key state and models, in the order the connections were added. Tests pick
// single entries by index to describe a changed order.
const std::vector<std::string> kRows = {
    "Name local | Not required | Alpha, Beta",
    "Name envref | Needs API key | ",
    "Name keyed | Saved | ",
};

}  // namespace

TEST_F(EndpointsDialogTest, RowsShowKeyStatesAndPickerModels) {
    EndpointsDialog dialog(nullptr, &m_endpoints, &m_secrets, m_theme,
                           cvtest::ScriptedConnectionUi(m_ui, &m_wizard));
    EXPECT_EQ(dialog.GetTitle(), "Connections");
    EXPECT_EQ(ListRows(dialog.List()), kRows);
    EXPECT_EQ(dialog.RowIds(), (std::vector<std::string>{"local", "envref", "keyed"}));
    EXPECT_FALSE(dialog.EditButton()->IsEnabled());
    EXPECT_FALSE(dialog.DeleteButton()->IsEnabled());
    cvtest::SelectRow(dialog.List(), 1);
    EXPECT_TRUE(dialog.EditButton()->IsEnabled());
    EXPECT_TRUE(dialog.DeleteButton()->IsEnabled());

    EndpointStore empty;
    // With no connections to show, the dialog also has to open without a key store.
    EndpointsDialog none(nullptr, &empty, nullptr, m_theme, cvtest::ScriptedConnectionUi(m_ui, &m_wizard));
    EXPECT_EQ(none.List()->GetItemCount(), 0);
    EXPECT_FALSE(none.EditButton()->IsEnabled());
    EXPECT_FALSE(none.DeleteButton()->IsEnabled());
}

// Off, Edit... and Delete look off on the screen: GTK would paint a flat
// button in the colours it was given, exactly like one that is on.
TEST_F(EndpointsDialogTest, WithNothingSelectedEditAndDeleteLookOff) {
    EndpointsDialog dialog(nullptr, &m_endpoints, &m_secrets, m_theme,
                           cvtest::ScriptedConnectionUi(m_ui, &m_wizard));
    dialog.Show();
    // The colours are read from the screen, so the dialog must really be visible before the first
    // grab.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return dialog.IsShownOnScreen(); }));
    // The filling of a button: its most common colour on the screen.
    auto fill = [](wxWindow* button) {
        // Lets pending painting finish; otherwise the grab could show the state before the last
        // selection change.
        cvtest::Settle();
        const wxImage shot = cvtest::GrabWindow(button);
        // Counts pixels by colour packed as red, green, blue: 46, 52, 64 becomes 0x2E3440.
        std::map<unsigned long, int> counts;
        for (int y = 0; y < shot.GetHeight(); ++y)
            for (int x = 0; x < shot.GetWidth(); ++x)
                ++counts[(unsigned long)shot.GetRed(x, y) << 16 | shot.GetGreen(x, y) << 8 |
                         shot.GetBlue(x, y)];
        // The largest count wins, so the fewer pixels of label and border do not affect the
        // result.
        return std::max_element(counts.begin(), counts.end(),
                                [](const auto& a, const auto& b) { return a.second < b.second; })
            ->first;
    };
    ASSERT_FALSE(dialog.EditButton()->IsEnabled());
    // Add is the reference for a button that is on. All three colours are taken before a row is
    // selected, while Edit and Delete are still off.
    const unsigned long add = fill(dialog.AddButton());
    const unsigned long offEdit = fill(dialog.EditButton());
    const unsigned long offDelete = fill(dialog.DeleteButton());
    EXPECT_NE(offEdit, add) << "Edit... off is drawn like Add AI provider";
    cvtest::SelectRow(dialog.List(), 0);
    ASSERT_TRUE(dialog.EditButton()->IsEnabled());
    EXPECT_EQ(fill(dialog.EditButton()), add);
    // Delete is compared with its own earlier colour, so it need not look like Add when it is on.
    EXPECT_NE(fill(dialog.DeleteButton()), offDelete);
    dialog.Hide();
}

TEST_F(EndpointsDialogTest, DeleteAsksAndPutsTheConnectionBackWhenTheSaveFails) {
    EndpointsDialog dialog(nullptr, &m_endpoints, &m_secrets, m_theme,
                           cvtest::ScriptedConnectionUi(m_ui, &m_wizard));
    cvtest::SelectRow(dialog.List(), 0);
    // The answer is queued before the click, because the question is asked and answered while the
    // click is being handled.
    m_ui.ReplyMessage(wxNO);
    cvtest::ClickButton(dialog.DeleteButton());
    ASSERT_EQ(m_ui.messages.size(), 1u);
    // The question names the connection by its id, not by the "Name local" shown in the row.
    EXPECT_EQ(m_ui.messages[0].caption + ": " + m_ui.messages[0].text, "Confirm: Delete endpoint 'local'?");
    EXPECT_EQ(m_ui.messages[0].style, wxYES_NO | wxICON_EXCLAMATION);
    EXPECT_EQ(ListRows(dialog.List()), kRows);

    // endpoints.json replaced by a folder: the deletion cannot be written.
    const std::string before = cvtest::ReadFile(EndpointStore::FilePath());
    cvtest::RemoveTree(EndpointStore::FilePath());
    cvtest::MakeDirs(EndpointStore::FilePath());
    m_ui.ReplyMessage(wxYES);
    cvtest::ClickButton(dialog.DeleteButton());
    // One question from the refused deletion, one from this attempt, then the failure message at
    // index 2.
    ASSERT_EQ(m_ui.messages.size(), 3u);
    EXPECT_EQ(m_ui.messages[2].caption + ": " + m_ui.messages[2].text,
              "Save failed: Could not save the deletion. The connection was restored.");
    EXPECT_EQ(m_ui.messages[2].style, wxOK | wxICON_ERROR);
    EXPECT_EQ(ListRows(dialog.List()),
              (std::vector<std::string>{kRows[1], kRows[2], kRows[0]}));  // back, as the last row
    ASSERT_NE(m_endpoints.Find("local"), nullptr);
    // All four models are back, including the hidden and the unnamed one that the row does not
    // show.
    EXPECT_EQ(m_endpoints.Find("local")->models.size(), 4u);
    // The put-back leaves no row selected, so the buttons go off again.
    EXPECT_EQ(cvtest::SelectedRow(dialog.List()), -1);
    EXPECT_FALSE(dialog.DeleteButton()->IsEnabled());

    // With the file writable again the deletion goes through and is stored.
    cvtest::RemoveTree(EndpointStore::FilePath());
    // The old text still contains "local", so its absence after the reread proves that the
    // deletion was written.
    cvtest::WriteFile(EndpointStore::FilePath(), before);
    // The restored connection moved from row 0 to row 2.
    cvtest::SelectRow(dialog.List(), 2);
    m_ui.ReplyMessage(wxYES);
    cvtest::ClickButton(dialog.DeleteButton());
    EXPECT_EQ(ListRows(dialog.List()), (std::vector<std::string>{kRows[1], kRows[2]}));
    EndpointStore reread;
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.Find("local"), nullptr);
    EXPECT_NE(reread.Find("keyed"), nullptr);
}

TEST_F(EndpointsDialogTest, AddStartsFromAStoredOpenRouterAndASelectionEndsTheList) {
    EndpointStore::Endpoint router = MakeProviderPreset(kPresetOpenRouter);
    // Only the name differs from the preset, so it shows whether the wizard was given the stored
    // connection or a fresh preset.
    router.displayName = "My router";
    m_endpoints.Upsert(router);
    EndpointsDialog dialog(nullptr, &m_endpoints, &m_secrets, m_theme,
                           cvtest::ScriptedConnectionUi(m_ui, &m_wizard));

    // A wizard that saves without a selection leaves the list open on the row.
    m_wizard.Reply(wxID_OK);
    cvtest::ClickButton(dialog.AddButton());
    ASSERT_EQ(m_wizard.requests.size(), 1u);
    const WizardRequest& add = m_wizard.requests[0];
    EXPECT_EQ(add.title, "Add AI provider");
    EXPECT_TRUE(add.isNew);
    EXPECT_EQ(add.start.id, "openrouter");
    EXPECT_EQ(add.start.displayName, "My router");
    EXPECT_EQ(add.parent, &dialog);
    EXPECT_EQ(add.store, &m_endpoints);
    EXPECT_EQ(add.secrets, &m_secrets);
    EXPECT_EQ(add.modelQuery, "");
    // The router was added after the fixture's three connections, so it is row 3.
    EXPECT_EQ(cvtest::SelectedRow(dialog.List()), 3);
    EXPECT_TRUE(dialog.EditButton()->IsEnabled());
    EXPECT_TRUE(dialog.selected_model.empty());

    // Edit of the selected row hands a copy over; a selection ends the list.
    const int result = UiRecorder::ShowAndAnswer(dialog, [this, &dialog](wxDialog&) {
        m_wizard.Reply(wxID_OK, "remote:openrouter/openai/gpt-4o-mini");
        cvtest::ClickButton(dialog.EditButton());
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_EQ(dialog.selected_model, "remote:openrouter/openai/gpt-4o-mini");
    ASSERT_EQ(m_wizard.requests.size(), 2u);
    EXPECT_EQ(m_wizard.requests[1].title, "Edit AI provider");
    EXPECT_FALSE(m_wizard.requests[1].isNew);
    EXPECT_EQ(m_wizard.requests[1].start.displayName, "My router");
}

TEST_F(EndpointsDialogTest, EscapeAndCloseEndWith5001AndNoSelection) {
    EndpointsDialog dialog(nullptr, &m_endpoints, &m_secrets, m_theme,
                           cvtest::ScriptedConnectionUi(m_ui, &m_wizard));
    const int escaped = UiRecorder::ShowAndAnswer(dialog, [](wxDialog& shown) {
        // The key event goes straight to the dialog's handler, so the test does not depend on
        // keyboard focus.
        wxKeyEvent key(wxEVT_CHAR_HOOK);
        key.m_keyCode = WXK_ESCAPE;
        key.SetEventObject(&shown);
        shown.GetEventHandler()->ProcessEvent(key);
    });
    // wxID_CLOSE is the 5001 of the test name.
    EXPECT_EQ(escaped, wxID_CLOSE);
    EXPECT_TRUE(dialog.selected_model.empty());
    // A cancelled wizard changes nothing either.
    const int closed = UiRecorder::ShowAndAnswer(dialog, [this, &dialog](wxDialog&) {
        cvtest::SelectRow(dialog.List(), 2);
        // The script returns a model together with the cancel; the cancel decides and the model
        // must not reach selected_model.
        m_wizard.Reply(wxID_CANCEL, "remote:keyed/ignored");
        cvtest::ClickButton(dialog.EditButton());
        // A cancelled wizard leaves the list open, so it takes this click to end it.
        cvtest::ClickButton(dialog.CloseButton());
    });
    EXPECT_EQ(closed, wxID_CLOSE);
    EXPECT_TRUE(dialog.selected_model.empty());
}
