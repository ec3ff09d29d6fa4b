// A connections or keys file that failed to load, on the real display:
// Retry reads it again, Start Fresh opens the list and leaves the file to
// the store's next save, Cancel opens nothing; the connections question
// comes first.

#include <gtest/gtest.h>

#include <wx/log.h>
#include <wx/msgdlg.h>

#include "app/theme_data.h"
#include "connections/connection_setup.h"
#include "connections/endpoints_dialog.h"
#include "connections/settings_load_check.h"
#include "tests/connections/connection_dialog_script.h"
#include "tests/support/temp_home.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

using cvtest::ListRows;
using cvtest::UiRecorder;

namespace {

// JSON cut off in the middle of its first entry, so it cannot be parsed. The tests also compare
// the file with this text to prove that nothing has overwritten it.
constexpr const char* kCorrupt = "{\"endpoints\": [ {\"id\": ";

// A recorder that lets the test change the files while a question is up.
class LoadPromptUi : public UiRecorder {
public:
    // Called with the number of the question, counting from 0, before its answer is given. A file
    // written here is therefore in place when Retry reads it again.
    std::function<void(int index)> beforeAnswer;
    int AskYesNoCancel(wxWindow* parent, const std::string& message, const std::string& caption, long style,
                       const std::string& yesLabel, const std::string& noLabel,
                       const std::string& cancelLabel) override {
        // The hook is optional; calling an empty std::function would throw.
        if (beforeAnswer) beforeAnswer(m_asked);
        ++m_asked;
        return UiRecorder::AskYesNoCancel(parent, message, caption, style, yesLabel, noLabel, cancelLabel);
    }

private:
    int m_asked = 0;
};

// Lets a real store write the file, so the text is in whatever form Load expects. The list is
// cleared first so that the file holds just this one entry. It writes to the store's own path, so
// the temporary home must already exist, and the caller replaces the file afterwards.
std::string GoodEndpointsFile() {
    EndpointStore store;
    store.m_endpoints.clear();
    EndpointStore::Endpoint endpoint;
    endpoint.id = "repaired";
    endpoint.displayName = "Repaired";
    endpoint.baseUrl = "http://127.0.0.1:9";
    store.Upsert(endpoint);
    EXPECT_TRUE(store.Save());
    return cvtest::ReadFile(EndpointStore::FilePath());
}

// Starts each test with a connections file that has already failed to load, while the keys are
// loaded from a home without a keys file. The text of a good file is kept in m_good for the test
// that repairs it.
class SettingsLoadCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The stores warn through the toolkit's log, whose window target
        // would open a box of its own at the next idle time.
        m_savedLog = wxLog::SetActiveTarget(new wxLogStderr);
        m_home = std::make_unique<cvtest::TempHome>();
        // The order matters: the good text is made first because making it writes the same file,
        // which is then overwritten with the broken text before Load.
        m_good = GoodEndpointsFile();
        cvtest::WriteFile(EndpointStore::FilePath(), kCorrupt);
        EXPECT_FALSE(m_endpoints.Load());
        ASSERT_TRUE(m_endpoints.m_loadFailed);
        m_secrets.Load();
    }
    void TearDown() override {
        m_home.reset();
        // SetActiveTarget hands back the target it replaces, here the one made in SetUp, which is
        // now ours to delete.
        delete wxLog::SetActiveTarget(m_savedLog);
    }

    wxLog* m_savedLog = nullptr;
    std::unique_ptr<cvtest::TempHome> m_home;
    std::string m_good;
    EndpointStore m_endpoints;
    SecretsStore m_secrets;
    LoadPromptUi m_ui;
    cvtest::WizardScript m_wizard;
    ThemeData m_theme = MakeNordTheme();
};

}  // namespace

// Question 0 is answered while the file is still broken, so Retry fails and asks again. Before
// question 1 is answered the hook writes the good file, and the second Retry succeeds.
TEST_F(SettingsLoadCheckTest, RetryAsksAgainUntilTheRepairedFileLoadsThenTheListOpens) {
    const std::string backup = m_endpoints.m_backupPath;
    ASSERT_FALSE(backup.empty());
    m_ui.beforeAnswer = [this](int index) {
        if (index == 1) cvtest::WriteFile(EndpointStore::FilePath(), m_good);
    };
    m_ui.ReplyMessage(wxYES);  // still broken: asked again
    m_ui.ReplyMessage(wxYES);  // repaired meanwhile
    // The reply looks at the list and returns a result without showing it, which is enough to read
    // its rows.
    m_ui.ReplyModal([](wxDialog& dialog) {
        auto& list = dynamic_cast<EndpointsDialog&>(dialog);
        EXPECT_EQ(ListRows(list.List()), std::vector<std::string>{"Repaired | Needs API key | "});
        return wxID_CLOSE;
    });
    // Starts with a leftover value to prove that the call clears the selection when the user picks
    // nothing.
    std::string selection = "stale";
    EXPECT_EQ(ShowConnectionsList(nullptr, &m_endpoints, &m_secrets, m_theme, &selection,
                                  cvtest::ScriptedConnectionUi(m_ui, &m_wizard)),
              wxID_CLOSE);
    EXPECT_TRUE(selection.empty());
    EXPECT_FALSE(m_endpoints.m_loadFailed);

    ASSERT_EQ(m_ui.messages.size(), 2u);
    for (const UiRecorder::Message& message : m_ui.messages) {
        EXPECT_EQ(message.caption, "Saved Settings Not Loaded");
        EXPECT_EQ(message.style, wxYES_NO | wxCANCEL | wxICON_EXCLAMATION | wxCANCEL_DEFAULT);
        EXPECT_EQ(message.yesLabel, "Retry");
        EXPECT_EQ(message.noLabel, "Start Fresh");
        EXPECT_EQ(message.cancelLabel, "Cancel");
        EXPECT_EQ(message.text.rfind("Corvantis couldn't load your saved connections:\n" +
                                         EndpointStore::FilePath() + "\n\nendpoints.json ",
                                     0),
                  0u)
            << message.text;
        EXPECT_NE(message.text.find("A copy was kept at:\n"), std::string::npos);
    }
    // Only the first question is sure to name the copy made by the load in SetUp; the failed Retry
    // is a load of its own.
    EXPECT_NE(m_ui.messages[0].text.find(backup), std::string::npos);
    ASSERT_EQ(m_ui.modals.size(), 1u);
    EXPECT_EQ(m_ui.modals[0].title, "Connections");
}

// Start Fresh changes only memory, and the broken file stays until something is saved. Deleting
// the one row causes that first save.
TEST_F(SettingsLoadCheckTest, StartFreshOpensTheListAndTheFirstSaveReplacesTheFile) {
    const std::string backup = m_endpoints.m_backupPath;
    m_ui.ReplyMessage(wxNO);
    m_ui.ReplyModal([this](wxDialog& dialog) {
        auto& list = dynamic_cast<EndpointsDialog&>(dialog);
        // Nothing written yet: the unreadable file is still there.
        EXPECT_EQ(cvtest::ReadFile(EndpointStore::FilePath()), kCorrupt);
        EXPECT_EQ(list.RowIds(), std::vector<std::string>{"openrouter"});
        cvtest::SelectRow(list.List(), 0);
        // Answers the delete question and is queued inside the open list, just before the click
        // that raises it.
        m_ui.ReplyMessage(wxYES);
        cvtest::ClickButton(list.DeleteButton());
        return wxID_CLOSE;
    });
    EXPECT_EQ(ShowConnectionsList(nullptr, &m_endpoints, &m_secrets, m_theme, nullptr,
                                  cvtest::ScriptedConnectionUi(m_ui, &m_wizard)),
              wxID_CLOSE);
    EXPECT_FALSE(m_endpoints.m_loadFailed);
    EXPECT_TRUE(m_endpoints.m_loadError.empty());
    // The error is cleared but the path of the copy stays, so the user's old data can still be
    // found.
    EXPECT_EQ(m_endpoints.m_backupPath, backup);
    EndpointStore reread;
    EXPECT_TRUE(reread.Load());
    // A saved empty list loads as empty: the openrouter row that Start Fresh offered does not come
    // back.
    EXPECT_TRUE(reread.m_endpoints.empty());
    EXPECT_EQ(cvtest::ReadFile(backup), kCorrupt);
    EXPECT_EQ(m_ui.MessageLines().back(), "Confirm: Delete endpoint 'openrouter'?");
}

// Both ways in pass through the same check. Cancel leaves the failed state as it was, so the
// second call asks again, which makes two messages.
TEST_F(SettingsLoadCheckTest, CancelOpensNothingAndTheSetupCommandGivesUp) {
    m_ui.ReplyMessage(wxCANCEL);
    EXPECT_EQ(ShowConnectionsList(nullptr, &m_endpoints, &m_secrets, m_theme, nullptr,
                                  cvtest::ScriptedConnectionUi(m_ui, &m_wizard)),
              0);
    m_ui.ReplyMessage(wxCANCEL);
    std::string selection = "stale";
    EXPECT_FALSE(RunConnectionSetup(nullptr, &m_endpoints, &m_secrets, m_theme, "custom", "", &selection,
                                    cvtest::ScriptedConnectionUi(m_ui, &m_wizard)));
    EXPECT_TRUE(selection.empty());
    EXPECT_EQ(m_ui.messages.size(), 2u);
    EXPECT_TRUE(m_ui.modals.empty());
    // No wizard was asked for, so setup stopped at the question and not at a later step.
    EXPECT_TRUE(m_wizard.requests.empty());
    EXPECT_TRUE(m_endpoints.m_loadFailed);
    EXPECT_EQ(cvtest::ReadFile(EndpointStore::FilePath()), kCorrupt);
}

// Four calls in a row show what is remembered between them. Cancel at the first question hides the
// second, and a file passed with Start Fresh is not asked about again even when the next question
// is cancelled.
TEST_F(SettingsLoadCheckTest, TheKeysQuestionFollowsOnlyOnceTheConnectionsOneIsPassed) {
    cvtest::WriteFile(SecretsStore::FilePath(), "not json");
    EXPECT_FALSE(m_secrets.Load());
    ASSERT_TRUE(m_secrets.m_loadFailed);

    m_ui.ReplyMessage(wxCANCEL);
    EXPECT_FALSE(CheckSettingsLoaded(nullptr, &m_endpoints, &m_secrets, m_ui));
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_NE(m_ui.messages[0].text.find("your saved connections:"), std::string::npos);

    m_ui.ReplyMessage(wxNO);
    // One call takes both replies: No passes the connections and Cancel stops at the keys. With
    // the message from the first call that makes three.
    m_ui.ReplyMessage(wxCANCEL);
    EXPECT_FALSE(CheckSettingsLoaded(nullptr, &m_endpoints, &m_secrets, m_ui));
    ASSERT_EQ(m_ui.messages.size(), 3u);
    EXPECT_NE(m_ui.messages[1].text.find("your saved connections:"), std::string::npos);
    EXPECT_EQ(m_ui.messages[2].text.rfind(
                  "Corvantis couldn't load your saved API keys:\n" + SecretsStore::FilePath() + "\n\n", 0),
              0u);
    EXPECT_TRUE(m_secrets.m_loadFailed);

    // Both passed: nothing more is asked.
    m_ui.ReplyMessage(wxNO);
    // The connections were passed in the call before, so only the keys are asked about and the
    // count goes from 3 to 4.
    EXPECT_TRUE(CheckSettingsLoaded(nullptr, &m_endpoints, &m_secrets, m_ui));
    EXPECT_EQ(m_ui.messages.size(), 4u);
    // No reply is queued for this call, as no question may come up.
    EXPECT_TRUE(CheckSettingsLoaded(nullptr, &m_endpoints, &m_secrets, m_ui));
    EXPECT_EQ(m_ui.messages.size(), 4u);
}
