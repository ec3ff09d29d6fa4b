// The service-key list and form on the real display: what the rows show,
// how Add, Edit and Delete change the key store, the form's checks, and
// what a Skill script started with the store's variables sees.

#include <gtest/gtest.h>

#include <Poco/Logger.h>

#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "app/app_log.h"
#include "app/theme_data.h"
#include "connections/connection_edit_dialog.h"
#include "connections/connections_dialog.h"
#include "connections/endpoints_dialog.h"
#include "platform/process.h"
#include "tests/connections/connection_dialog_script.h"
#include "tests/support/capture_channel.h"
#include "tests/support/child_output.h"
#include "tests/support/temp_home.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

using cvtest::ListRows;
using cvtest::UiRecorder;

namespace {

// The mask a row shows in place of a stored value. It is the same for "s3cret" and for "old" in
// the tests below, so a row does not give away how long the value is.
const std::string kBullets =
    "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2";

// Types an entry into the form and presses OK. An empty value leaves the
// field as it is.
void FillAndOk(wxDialog& dialog, const std::string& provider, const std::string& key,
               const std::string& value, bool env) {
    // A reference cast throws if some other dialog has opened, so a script that meets the wrong
    // window fails instead of typing into it.
    auto& form = dynamic_cast<ConnectionEditDialog&>(dialog);
    form.ProviderField()->SetValue(Utf8ToWx(provider));
    form.KeyField()->SetValue(Utf8ToWx(key));
    wxRadioButton* radio = env ? form.EnvRadio() : form.ValueRadio();
    // SetValue on a radio button sends no event, so the change is sent by hand for the form to
    // switch its mode. When the wanted button is already on, nothing is sent, because a user's
    // click there would change nothing either.
    if (!radio->GetValue()) {
        radio->SetValue(true);
        wxCommandEvent changed(wxEVT_RADIOBUTTON, radio->GetId());
        changed.SetEventObject(radio);
        radio->GetEventHandler()->ProcessEvent(changed);
    }
    // The value goes in after the mode, since switching from a value to a variable clears the
    // field and would wipe it. Skipping an empty value lets a caller confirm what the form opened
    // with, as the rename of the runpod reference does.
    if (!value.empty()) form.ValueField()->SetValue(Utf8ToWx(value));
    cvtest::ClickButton(dynamic_cast<wxButton*>(form.FindWindow(wxID_OK)));
}

// The next form the list opens is filled with the entry and confirmed.
void ScriptForm(UiRecorder& ui, const std::string& provider, const std::string& key, const std::string& value,
                bool env) {
    // The arguments are captured by copy because the reply runs when the form opens, after this
    // function has returned and its references may be gone. It must be queued before the click on
    // Add or Edit, which does not return until the form has closed.
    ui.ReplyModal([=](wxDialog& dialog) {
        return UiRecorder::ShowAndAnswer(dialog,
                                         [=](wxDialog& form) { FillAndOk(form, provider, key, value, env); });
    });
}

// Runs `look` on the open form and then presses Cancel. The form may have refused an OK inside
// `look`; the Cancel is what ends it and lets the click that opened it return.
void ScriptCancelledForm(UiRecorder& ui, std::function<void(ConnectionEditDialog&)> look) {
    ui.ReplyModal([look](wxDialog& dialog) {
        return UiRecorder::ShowAndAnswer(dialog, [look](wxDialog& form) {
            look(dynamic_cast<ConnectionEditDialog&>(form));
            cvtest::ClickButton(dynamic_cast<wxButton*>(form.FindWindow(wxID_CANCEL)));
        });
    });
}

// The keys list opened from the connections list: `drive` works it, then
// it is closed as the user would.
void ScriptKeysList(UiRecorder& ui, std::function<void(ConnectionsDialog&)> drive) {
    // `drive` runs while the list is open, so it can queue replies for the forms that the list
    // itself opens. Those inner replies are added only once the outer one is in use, which keeps
    // them in the order the windows appear.
    ui.ReplyModal([drive](wxDialog& dialog) {
        return UiRecorder::ShowAndAnswer(dialog, [drive](wxDialog& shown) {
            auto& keys = dynamic_cast<ConnectionsDialog&>(shown);
            drive(keys);
            cvtest::ClickButton(keys.CloseButton());
        });
    });
}

// Gives each test a temporary home, both stores and one recorder. The dialogs work on pointers to
// these stores, so a test can read a change from the store directly or alter it behind an open
// list. Messages pile up in the recorder through a whole test, which is why the expected counts
// keep rising.
class ServiceKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The home has to exist before the stores load, since their file paths are to lie inside
        // it and not in the user's own settings.
        m_home = std::make_unique<cvtest::TempHome>();
        m_secrets.Load();
        m_endpoints.Load();
    }
    void TearDown() override { m_home.reset(); }

    std::unique_ptr<cvtest::TempHome> m_home;
    SecretsStore m_secrets;
    EndpointStore m_endpoints;
    UiRecorder m_ui;
    ThemeData m_theme = MakeNordTheme();
};

}  // namespace

// Follows one secret through its whole life: added, edited with a blank field, read back from disk
// and handed to a child process. The log is captured from the start, so the last loop can check
// that no step wrote the secret there.
TEST_F(ServiceKeysTest, StoredValueNeverShownKeptOnBlankEditAndSeenByAScript) {
    Poco::AutoPtr<cvtest::CaptureChannel> capture(new cvtest::CaptureChannel);
    Poco::Logger& log = Poco::Logger::get(kAppLoggerName);
    log.setChannel(capture);
    log.setLevel(Poco::Message::PRIO_INFORMATION);

    EndpointsDialog list(nullptr, &m_endpoints, &m_secrets, m_theme, cvtest::ScriptedConnectionUi(m_ui));
    ScriptKeysList(m_ui, [this](ConnectionsDialog& keys) {
        // The spaces around the provider and the value are deliberate: the row must read "gmail"
        // and the stored value must come back as "s3cret", so the form or the store has to trim
        // both.
        ScriptForm(m_ui, "  gmail ", "api_key", " s3cret ", false);
        cvtest::ClickButton(keys.AddButton());
        EXPECT_EQ(ListRows(keys.List()), std::vector<std::string>{"gmail | api_key | " + kBullets});
        // The added row becomes the selected one, and that selection is what enables Edit and
        // Delete.
        EXPECT_EQ(cvtest::SelectedRow(keys.List()), 0);
        EXPECT_TRUE(keys.EditButton()->IsEnabled());
        EXPECT_TRUE(keys.DeleteButton()->IsEnabled());
    });
    // The click returns only after the scripted list has closed, so the saved file can be checked
    // straight after it.
    cvtest::ClickButton(list.ServiceKeysButton());
    // The opener saved the store: protected at rest, never in the clear.
    ASSERT_TRUE(cvtest::Exists(SecretsStore::FilePath()));
    EXPECT_EQ(cvtest::ReadFile(SecretsStore::FilePath()).find("s3cret"), std::string::npos);

    // Edit opens on an empty masked field; OK with it blank keeps the secret.
    ScriptKeysList(m_ui, [this](ConnectionsDialog& keys) {
        // This is a newly opened list, so a row has to be selected before Edit can be used.
        cvtest::SelectRow(keys.List(), 0);
        // Scripted by hand and not through ScriptForm, because the form must be looked at as it
        // opened and confirmed without touching a field.
        m_ui.ReplyModal([](wxDialog& dialog) {
            return UiRecorder::ShowAndAnswer(dialog, [](wxDialog& shown) {
                auto& form = dynamic_cast<ConnectionEditDialog&>(shown);
                EXPECT_EQ(form.GetTitle(), "Edit connection");
                EXPECT_TRUE(form.ValueRadio()->GetValue());
                EXPECT_EQ(form.ValueField()->GetValue(), "");
                EXPECT_TRUE(form.ValueField()->HasFlag(wxTE_PASSWORD));
                EXPECT_TRUE(form.ValueField()->IsShown());
                EXPECT_EQ(form.ValueLabel()->GetLabel(), "API key value:");
                const std::string hint = WxToUtf8(form.StorageHint()->GetLabel());
                EXPECT_NE(hint.find("encrypted"), std::string::npos) << hint;
                EXPECT_NE(hint.find("secrets.json"), std::string::npos) << hint;
                EXPECT_NE(hint.find("blank"), std::string::npos) << hint;
                cvtest::ClickButton(dynamic_cast<wxButton*>(form.FindWindow(wxID_OK)));
            });
        });
        cvtest::ClickButton(keys.EditButton());
    });
    cvtest::ClickButton(list.ServiceKeysButton());
    // The text after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.MessageLines().front();

    // A second store loads from the file, so the value it resolves must have survived both saves
    // and cannot come from the memory of m_secrets.
    SecretsStore reread;
    ASSERT_TRUE(reread.Load());
    EXPECT_EQ(reread.Resolve("gmail", "api_key"), "s3cret");

    platform::SpawnOptions options;
    options.argv = {"python3", "-c", "import os; print(os.environ.get('GMAIL_API_KEY', '<unset>'))"};
    // The variable's name is built from provider and key: gmail and api_key become GMAIL_API_KEY.
    // The script prints "<unset>" if the name differs, which tells a missing variable from an
    // empty one.
    options.extraEnv = reread.BuildEnvInjections();
    const cvtest::ChildOutput child = cvtest::RunCollectingOutput(options, std::chrono::seconds(30));
    ASSERT_TRUE(child.started) << child.stderrText;
    // The newline is added by Python's print and is not part of the secret.
    EXPECT_EQ(child.stdoutText, "s3cret\n");

    // The logger is shared by the whole process, so the channel is taken off before its lines are
    // read and later tests do not write into it.
    log.setChannel(Poco::Channel::Ptr());
    const std::vector<std::string> lines = capture->Lines();
    // Without any captured line the loop below would pass without having checked anything.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
        // The key store says once where its protection key lives; the rest are the dialogs' own.
        if (line.rfind("stores: ", 0) == 0) continue;
        // rfind with position 0 matches only at the start of the line, so this is a prefix test.
        EXPECT_EQ(line.rfind("connections: ", 0), 0u) << line;
    }
}

// Each case breaks one rule: a capital letter, a hyphen in the provider, a hyphen in the key. The
// last one has a valid provider, so the check gets as far as the key.
TEST_F(ServiceKeysTest, InvalidNamesKeepTheFormOpenOnTheField) {
    struct Case {
        const char* provider;
        const char* key;
        const char* caption;
        const char* text;
        // True when the key field must end up with the focus, false for the provider field.
        bool keyField;
    } cases[] = {
        {"Gmail", "api_key", "Invalid provider name",
         "Provider name must use lowercase letters, numbers, and underscores only.\n\nExample: gmail", false},
        {"g-mail", "api_key", "Invalid provider name",
         "Provider name must use lowercase letters, numbers, and underscores only.\n\nExample: gmail", false},
        {"gmail", "api-key", "Invalid key name",
         "Key name must use lowercase letters, numbers, and underscores only.\n\nExample: api_key", true},
    };
    for (const Case& c : cases) {
        // A recorder and form of its own for each case keep the message count at exactly one.
        UiRecorder ui;
        ConnectionEditDialog form(nullptr, "Add connection", "", "", false, "", false, &m_theme, ui);
        const int result = UiRecorder::ShowAndAnswer(form, [&](wxDialog&) {
            form.ProviderField()->SetValue(c.provider);
            form.KeyField()->SetValue(c.key);
            form.ValueField()->SetValue("value");
            cvtest::ClickButton(dynamic_cast<wxButton*>(form.FindWindow(wxID_OK)));
            // Focus can move a little after the click, once the warning has been answered, so
            // pending events run before it is checked.
            cvtest::Settle();
            // Still modal means that OK was refused. The Cancel below then has to end the form, or
            // ShowAndAnswer would not return.
            EXPECT_TRUE(form.IsModal()) << c.provider;
            wxTextCtrl* field = c.keyField ? form.KeyField() : form.ProviderField();
            EXPECT_EQ(wxWindow::FindFocus(), field) << c.provider << "." << c.key;
            cvtest::ClickButton(dynamic_cast<wxButton*>(form.FindWindow(wxID_CANCEL)));
        });
        EXPECT_EQ(result, wxID_CANCEL);
        ASSERT_EQ(ui.messages.size(), 1u) << c.provider;
        EXPECT_EQ(ui.messages[0].caption, c.caption);
        EXPECT_EQ(ui.messages[0].text, c.text);
        EXPECT_EQ(ui.messages[0].style, wxOK | wxICON_WARNING);
        EXPECT_EQ(ui.messages[0].parent, &form);
    }
}

// One list is used for the whole test, and each step starts from what the last one left: a refused
// replace, a refused blank value, a rename onto an existing name, then a delete.
TEST_F(ServiceKeysTest, ReplaceQuestionsRenamesReferencesAndDelete) {
    m_secrets.SetValue("gmail", "api_key", "old");
    m_secrets.SetEnvReference("runpod", "token", "$env:RUNPOD_TOKEN");
    ConnectionsDialog keys(nullptr, &m_secrets, &m_theme, cvtest::ScriptedConnectionUi(m_ui));
    // A reference is shown by its variable's name, since that is no secret; a stored value appears
    // only as the mask.
    EXPECT_EQ(ListRows(keys.List()), (std::vector<std::string>{"gmail | api_key | " + kBullets,
                                                               "runpod | token | $env:RUNPOD_TOKEN"}));
    EXPECT_FALSE(keys.EditButton()->IsEnabled());
    EXPECT_FALSE(keys.DeleteButton()->IsEnabled());

    // A new entry's key starts as "api_key"; adding an existing name asks,
    // and No keeps the old value.
    m_ui.ReplyModal([](wxDialog& dialog) {
        return UiRecorder::ShowAndAnswer(dialog, [](wxDialog& shown) {
            auto& form = dynamic_cast<ConnectionEditDialog&>(shown);
            EXPECT_EQ(form.KeyField()->GetValue(), "api_key");
            EXPECT_EQ(form.ProviderField()->GetValue(), "");
            FillAndOk(form, "gmail", "api_key", "new", false);
        });
    });
    // Queued before the click, because the question comes up while AddButton is still being
    // handled.
    m_ui.ReplyMessage(wxNO);
    cvtest::ClickButton(keys.AddButton());
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].caption, "Replace existing connection?");
    EXPECT_EQ(m_ui.messages[0].text, "A connection named gmail.api_key already exists. Replace it?");
    EXPECT_EQ(m_ui.messages[0].style, wxYES_NO | wxICON_WARNING);
    // The store is asked and not the row, since the mask would look the same for "old" and "new".
    EXPECT_EQ(m_secrets.Resolve("gmail", "api_key"), "old");

    // A reference opens with its variable name in plain view; value mode
    // with the field cleared asks for a value.
    cvtest::SelectRow(keys.List(), 1);
    ScriptCancelledForm(m_ui, [](ConnectionEditDialog& form) {
        EXPECT_TRUE(form.EnvRadio()->GetValue());
        EXPECT_EQ(form.ValueField()->GetValue(), "RUNPOD_TOKEN");
        EXPECT_FALSE(form.ValueField()->HasFlag(wxTE_PASSWORD));
        EXPECT_EQ(form.ValueLabel()->GetLabel(), "Env var name:");
        form.ValueRadio()->SetValue(true);
        wxCommandEvent changed(wxEVT_RADIOBUTTON, form.ValueRadio()->GetId());
        form.ValueRadio()->GetEventHandler()->ProcessEvent(changed);
        EXPECT_TRUE(form.ValueField()->HasFlag(wxTE_PASSWORD));
        // Going from variable to value keeps the text, as a variable's name need not be hidden.
        // The other direction clears the field, which the last test in this group checks.
        EXPECT_EQ(form.ValueField()->GetValue(), "RUNPOD_TOKEN");
        // The entry is a reference, so there is no stored value for a blank field to keep, and OK
        // must be refused. Editing a stored value with a blank field is accepted, as in the first
        // test.
        form.ValueField()->SetValue("");
        cvtest::ClickButton(dynamic_cast<wxButton*>(form.FindWindow(wxID_OK)));
        EXPECT_TRUE(form.IsModal());
    });
    cvtest::ClickButton(keys.EditButton());
    ASSERT_EQ(m_ui.messages.size(), 2u);
    EXPECT_EQ(m_ui.messages[1].caption + ": " + m_ui.messages[1].text,
              "Missing field: API key value is required.");

    // Renaming the reference onto gmail.api_key asks; Yes leaves one entry
    // under the new name, and runpod, left without keys, goes.
    cvtest::SelectRow(keys.List(), 1);
    // The empty value leaves RUNPOD_TOKEN as the form loaded it, so only the name changes and the
    // reference moves to gmail.api_key.
    ScriptForm(m_ui, "gmail", "api_key", "", true);
    m_ui.ReplyMessage(wxYES);
    cvtest::ClickButton(keys.EditButton());
    ASSERT_EQ(m_ui.messages.size(), 3u);
    EXPECT_EQ(m_ui.messages[2].caption, "Replace existing connection?");
    EXPECT_EQ(ListRows(keys.List()), std::vector<std::string>{"gmail | api_key | $env:RUNPOD_TOKEN"});
    EXPECT_EQ(cvtest::SelectedRow(keys.List()), 0);

    // Delete asks, then nothing is selected.
    m_ui.ReplyMessage(wxYES);
    cvtest::ClickButton(keys.DeleteButton());
    ASSERT_EQ(m_ui.messages.size(), 4u);
    EXPECT_EQ(m_ui.messages[3].caption + ": " + m_ui.messages[3].text, "Confirm: Delete gmail.api_key?");
    EXPECT_TRUE(ListRows(keys.List()).empty());
    // The store must be empty as well, so the row was not merely taken off the screen.
    EXPECT_TRUE(m_secrets.List().empty());
    EXPECT_FALSE(keys.EditButton()->IsEnabled());
    EXPECT_FALSE(keys.DeleteButton()->IsEnabled());
}

// The entry is removed behind the open list, which still shows its row and leaves Edit enabled.
// The loss is noticed only when Edit reads the store, and one message and a refresh follow instead
// of a form.
TEST_F(ServiceKeysTest, AnEntryGoneMeanwhileIsReportedAndTheListRefreshed) {
    m_secrets.SetValue("gmail", "api_key", "v");
    ConnectionsDialog keys(nullptr, &m_secrets, &m_theme, cvtest::ScriptedConnectionUi(m_ui));
    cvtest::SelectRow(keys.List(), 0);
    m_secrets.Remove("gmail", "api_key");
    cvtest::ClickButton(keys.EditButton());
    EXPECT_EQ(
        m_ui.MessageLines(),
        std::vector<std::string>{"Connection unavailable: Could not read the selected connection. The list "
                                 "will be refreshed."});
    EXPECT_TRUE(ListRows(keys.List()).empty());
    EXPECT_FALSE(keys.EditButton()->IsEnabled());
}

// The save happens when the list closes, after the entry has already gone into the store, so a
// failed write must leave the entry usable in memory.
TEST_F(ServiceKeysTest, AFailedSaveOfTheKeysSaysSoAndKeepsTheChange) {
    EndpointsDialog list(nullptr, &m_endpoints, &m_secrets, m_theme, cvtest::ScriptedConnectionUi(m_ui));
    // A folder where the file belongs: the write cannot replace it.
    cvtest::MakeDirs(SecretsStore::FilePath());
    ScriptKeysList(m_ui, [this](ConnectionsDialog& keys) {
        ScriptForm(m_ui, "runpod", "api_key", "RUNPOD_KEY", true);
        cvtest::ClickButton(keys.AddButton());
    });
    cvtest::ClickButton(list.ServiceKeysButton());
    EXPECT_EQ(
        m_ui.MessageLines(),
        std::vector<std::string>{
            "Save failed: Service keys could not be saved to disk. Changes apply only to this session."});
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].style, wxOK | wxICON_ERROR);
    // Describe finds the entry in the live store, which proves that the failed save did not undo
    // the change.
    SecretsStore::SecretInfo info;
    EXPECT_TRUE(m_secrets.Describe("runpod", "api_key", info));
}

// The form is never shown here: its controls are set and its handlers called directly, so no reply
// has to be queued.
TEST_F(ServiceKeysTest, SwitchingToAVariableNeverShowsTheTypedSecret) {
    ConnectionEditDialog form(nullptr, "Add connection", "", "", false, "", false, &m_theme, m_ui);
    EXPECT_TRUE(form.ValueField()->HasFlag(wxTE_PASSWORD));
    form.ValueField()->SetValue("typed-secret");
    // Sets the button and sends the event a click would have sent, since SetValue alone does not
    // tell the form.
    auto choose = [](wxRadioButton* radio) {
        radio->SetValue(true);
        wxCommandEvent changed(wxEVT_RADIOBUTTON, radio->GetId());
        radio->GetEventHandler()->ProcessEvent(changed);
    };
    choose(form.EnvRadio());
    // The field is fetched from the form again after each switch and not kept in a pointer, so the
    // checks look at whichever control the form uses now.
    EXPECT_FALSE(form.ValueField()->HasFlag(wxTE_PASSWORD));
    EXPECT_TRUE(form.ValueField()->IsShown());
    // The typed secret must be gone, because the field now shows its text in the clear.
    EXPECT_EQ(form.ValueField()->GetValue(), "");
    EXPECT_EQ(form.ValueLabel()->GetLabel(), "Env var name:");
    wxString hint = form.StorageHint()->GetLabel();
    hint.Replace("\n", " ");  // wrapped
    EXPECT_EQ(WxToUtf8(hint), "Name of the environment variable holding the actual key, e.g. GMAIL_API_KEY.");
    form.ValueField()->SetValue("MY_KEY");
    choose(form.ValueRadio());
    EXPECT_TRUE(form.ValueField()->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(form.ValueField()->GetValue(), "MY_KEY");
    // Adding: no blank-keeps-the-value promise.
    EXPECT_EQ(WxToUtf8(form.StorageHint()->GetLabel()).find("blank"), std::string::npos);
}
