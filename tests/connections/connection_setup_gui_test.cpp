// The connection-setup command and the list handing over to the real
// wizard, against the loopback stand-in provider: the wizard's title and
// start, and what Cancel, Save and Save and use model hand back.

#include <gtest/gtest.h>

#include "connections/connection_setup.h"
#include "connections/endpoints_dialog.h"
#include "tests/connections/connection_dialog_script.h"
#include "tests/connections/wizard_fixture.h"

using namespace cvtest;

namespace {

// Runs the setup command with the real wizard, whose modal run is handed to a callback that works
// its controls while it is on screen. Each test queues its answers before it starts the command,
// because a queued reply is taken when a dialog opens. What the command gives back is then checked
// in three places: the returned flag, the selection text and the stores. The last test enters
// through the connections list, which opens the same wizard on top of itself.
constexpr const char* kKey = "sk-handoff";

class ConnectionSetupTest : public WizardTest {
protected:
    // The next wizard is answered by `during` once it is on screen.
    void AnswerWizard(std::function<void(EndpointEditDialog&)> during) {
        // The callback is captured by value because it runs after AnswerWizard has returned.
        m_ui.ReplyModal([this, during](wxDialog& dialog) {
            auto* wizard = dynamic_cast<EndpointEditDialog*>(&dialog);
            // EXPECT_NE does not leave the lambda, so the null case is answered with Cancel on the
            // next line before the pointer is dereferenced.
            EXPECT_NE(wizard, nullptr) << dialog.GetTitle().utf8_string();
            if (!wizard) return static_cast<int>(wxID_CANCEL);
            return Run(*wizard, during);
        });
    }
    bool Setup(const std::string& provider, const std::string& query, std::string* selection) {
        // No WizardScript is passed, so the product's own wizard runs and only its modal loop is
        // scripted.
        return RunConnectionSetup(m_frame, &m_endpoints, &m_secrets, m_theme, provider, query, selection,
                                  ScriptedConnectionUi(m_ui));
    }
};

}  // namespace

TEST_F(ConnectionSetupTest, CustomOpensTheAddWizardAndCancelSavesNothing) {
    AnswerWizard([](EndpointEditDialog& d) {
        EXPECT_EQ(d.GetTitle(), "Add AI provider");
        EXPECT_EQ(PageOf(d), 0);
        EXPECT_EQ(Find<wxTextCtrl>(d, "connection_id")->GetValue(), "custom");
        EXPECT_EQ(Find<wxTextCtrl>(d, "display_name")->GetValue(), "Custom provider");
        EXPECT_EQ(Find<wxTextCtrl>(d, "search")->GetValue(), "qwen");
        Click(Find<wxButton>(d, "cancel"));
    });
    // A non-empty start value lets the check below show that the command clears the selection
    // itself.
    std::string selection = "stale";
    EXPECT_FALSE(Setup("custom", "qwen", &selection));
    EXPECT_TRUE(selection.empty());
    EXPECT_EQ(m_ui.modals.size(), 1u);
    EXPECT_EQ(m_endpoints.Find("custom"), nullptr);
    EXPECT_FALSE(Exists(EndpointStore::FilePath()));
}

TEST_F(ConnectionSetupTest, SaveStoresTheConnectionWithoutASelection) {
    m_server.SetHandler(ProviderHandler(ProviderScript{}));
    AnswerWizard([this](EndpointEditDialog& d) {
        Find<wxTextCtrl>(d, "base_url")->SetValue(m_server.BaseUrl());
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        Click(Find<wxButton>(d, "primary"));
        CV_ASSERT_WAIT(PageOf(d) == 1) << FullStatus(d);
        Click(Find<wxButton>(d, "save"));
        EXPECT_FALSE(d.IsModal()) << FullStatus(d);
    });
    std::string selection = "stale";
    EXPECT_TRUE(Setup("custom", "", &selection));
    EXPECT_TRUE(selection.empty());
    // New store objects load from disk, so the values must have been written and not merely set in
    // m_endpoints and m_secrets.
    EndpointStore reread;
    ASSERT_TRUE(reread.Load());
    ASSERT_NE(reread.Find("custom"), nullptr);
    EXPECT_EQ(reread.Find("custom")->baseUrl, m_server.BaseUrl());
    SecretsStore keys;
    ASSERT_TRUE(keys.Load());
    EXPECT_EQ(keys.Resolve("custom", "api_key"), kKey);
}

TEST_F(ConnectionSetupTest, AStoredConnectionIsSetUpAndItsChosenModelHandedBack) {
    m_server.SetHandler(ProviderHandler(ProviderScript{}));
    m_endpoints.Upsert(StandinEndpoint("custom"));
    m_secrets.SetValue("custom", "api_key", kKey);
    AnswerWizard([](EndpointEditDialog& d) {
        EXPECT_EQ(d.GetTitle(), "Set up AI provider");
        // With the connection and its key stored, the wizard starts on the page that the save test
        // reaches only by pressing primary.
        EXPECT_EQ(PageOf(d), 1);
        auto* list = Find<wxCheckListBox>(d, "checklist");
        // The model row can arrive later than the page, so its index is taken only after the wait.
        CV_ASSERT_WAIT(RowOf(list, "test-model") >= 0);
        Highlight(list, RowOf(list, "test-model"));
        Click(Find<wxButton>(d, "primary"));
        EXPECT_FALSE(d.IsModal()) << FullStatus(d);
    });
    std::string selection;
    EXPECT_TRUE(Setup("custom", "", &selection));
    EXPECT_EQ(selection, "remote:custom/test-model");
}

TEST_F(ConnectionSetupTest, AnyOtherProviderTextOpensNothing) {
    // Names are neither trimmed nor case-folded, so " openrouter" and "OpenAI" are unknown.
    for (const char* provider : {"OpenAI", "Custom", " openrouter", "anthropic", ""}) {
        std::string selection = "stale";
        EXPECT_FALSE(Setup(provider, "", &selection)) << provider;
        EXPECT_TRUE(selection.empty());
    }
    // A null endpoint store is refused even with a valid provider name, and a null selection
    // pointer is accepted.
    EXPECT_FALSE(RunConnectionSetup(m_frame, nullptr, &m_secrets, m_theme, "openai", "", nullptr,
                                    ScriptedConnectionUi(m_ui)));
    EXPECT_TRUE(m_ui.modals.empty());
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(ConnectionSetupTest, TheListOpensTheRealWizardForAdd) {
    // Replies are used in order: this one answers the list, and the one queued below answers the
    // wizard opened from inside it.
    m_ui.ReplyModal([](wxDialog& dialog) {
        return UiRecorder::ShowAndAnswer(dialog, [](wxDialog& shown) {
            auto& list = dynamic_cast<EndpointsDialog&>(shown);
            ClickButton(list.AddButton());
            // The wizard has already been cancelled here; that must not close the list as well.
            EXPECT_TRUE(list.IsModal());
            ClickButton(list.CloseButton());
        });
    });
    AnswerWizard([](EndpointEditDialog& d) {
        EXPECT_EQ(d.GetTitle(), "Add AI provider");
        EXPECT_EQ(Find<wxTextCtrl>(d, "connection_id")->GetValue(), "openrouter");
        Click(Find<wxButton>(d, "cancel"));
    });
    std::string selection = "stale";
    EXPECT_EQ(ShowConnectionsList(m_frame, &m_endpoints, &m_secrets, m_theme, &selection,
                                  ScriptedConnectionUi(m_ui)),
              wxID_CLOSE);
    EXPECT_TRUE(selection.empty());
    ASSERT_EQ(m_ui.modals.size(), 2u);
    EXPECT_EQ(m_ui.modals[0].title, "Connections");
    EXPECT_EQ(m_ui.modals[1].title, "Add AI provider");
}
