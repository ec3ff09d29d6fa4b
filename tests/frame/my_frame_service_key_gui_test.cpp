// A key added through Settings -> Connections "Manage" -> "Manage service
// keys..." is what the next request of every open window sends: real
// windows, the real dialogs answered as a user would, and a loopback
// provider that sees the Authorization header.

#include <gtest/gtest.h>

#include <filesystem>

#include <wx/button.h>
#include <wx/textctrl.h>

#include "app/app_state.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "connections/connection_edit_dialog.h"
#include "connections/connections_dialog.h"
#include "connections/endpoints_dialog.h"
#include "frame/my_frame.h"
#include "frame/settings_commands.h"
#include "session/chat_session.h"
#include "settings/settings_dialog.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/openai_standin.h"
#include "tests/support/private_keyring.h"
#include "tests/support/standin_endpoint.h"
#include "tests/support/ui_recorder.h"
#include "transport/endpoint_store.h"
#include "transport/secrets_store.h"

using cvtest::FrameWindowTest;
using cvtest::UiRecorder;

namespace {

constexpr const char* kSelection = "remote:bar/test-model";

class ServiceKeyWindowTest : public FrameWindowTest {
protected:
    void SetUp() override {
        FrameWindowTest::SetUp();
        ASSERT_TRUE(m_provider.Start());
        m_provider.SetHandler(cvtest::ProviderHandler(cvtest::ProviderScript{}));
    }

    // Bearer auth through the key "bar" / "api_key", which is not stored yet.
    EndpointStore::Endpoint BarEndpoint() const {
        EndpointStore::Endpoint endpoint = cvtest::StandinEndpoint(m_provider.BaseUrl());
        endpoint.id = "bar";
        endpoint.displayName = "Bar connection bar";
        endpoint.authScheme = EndpointStore::AuthScheme::Bearer;
        endpoint.secretProvider = "bar";
        return endpoint;
    }

    void SaveBarConnection() {
        EndpointStore endpoints;
        endpoints.Load();
        endpoints.Upsert(BarEndpoint());
        ASSERT_TRUE(endpoints.Save());
        wxGetApp().m_appState->SaveLastSelection(kSelection);
    }

    MyFrame* OpenBarWindow() {
        MyFrame* frame = NewWindow();
        frame->Show(true);
        cvtest::Settle();
        m_frame = frame;
        return frame;
    }

    void SendFrom(MyFrame* frame, const std::string& text) {
        m_frame = frame;
        TypeAndSend(text);
    }

    // Settings -> "Manage" -> "Manage service keys..." -> "Add..." with
    // bar / api_key / `value` -> OK -> Close -> Close -> Settings OK.
    // With `replacing` the key is there already and the replace question is
    // answered Yes.
    void AddServiceKeyThroughSettings(MyFrame* frame, const std::string& value, bool replacing = false) {
        if (replacing) m_ui.ReplyMessage(wxYES);
        std::vector<std::string> seen;
        frame->Settings()->SetConnectionDialogHook([&](wxDialog& dialog) {
            seen.push_back(WxToUtf8(dialog.GetTitle()));
            if (auto* list = dynamic_cast<EndpointsDialog*>(&dialog)) {
                cvtest::ClickButton(list->ServiceKeysButton());
                return static_cast<int>(wxID_CLOSE);
            }
            if (auto* keys = dynamic_cast<ConnectionsDialog*>(&dialog)) {
                cvtest::ClickButton(keys->AddButton());
                return static_cast<int>(wxID_CLOSE);
            }
            if (auto* form = dynamic_cast<ConnectionEditDialog*>(&dialog)) {
                form->ProviderField()->SetValue("bar");
                EXPECT_EQ(WxToUtf8(form->KeyField()->GetValue()), "api_key");
                form->ValueField()->SetValue(Utf8ToWx(value));
                return static_cast<int>(wxID_OK);
            }
            ADD_FAILURE() << "unexpected dialog " << WxToUtf8(dialog.GetTitle());
            return static_cast<int>(wxID_CANCEL);
        });
        m_ui.ReplyModal([](wxDialog& dialog) {
            return UiRecorder::ShowAndAnswer(dialog, [](wxDialog& shown) {
                cvtest::ClickButton(
                    dynamic_cast<wxButton*>(shown.FindWindow(SettingsDialog::kManageConnectionsId)));
                cvtest::ClickButton(dynamic_cast<wxButton*>(shown.FindWindow(SettingsDialog::kOkId)));
            });
        });
        cvtest::ClickButton(frame->ButtonSet().settings);
        EXPECT_EQ(seen, (std::vector<std::string>{"Connections", "Connections", "Add connection"}));
    }

    // The Authorization header of each chat request the provider saw.
    std::vector<std::string> ChatAuthorizations() const {
        std::vector<std::string> found;
        for (const cvtest::StandinRequest& request : m_provider.Requests())
            if (request.target.find("/chat/completions") != std::string::npos)
                found.push_back(request.Header("Authorization"));
        return found;
    }

    cvtest::OpenAiStandin m_provider;
};

}  // namespace

TEST_F(ServiceKeyWindowTest, AKeyAddedInSettingsIsSentByTheNextRequestOfEveryWindow) {
    SaveBarConnection();

    MyFrame* first = OpenBarWindow();
    MyFrame* second = OpenBarWindow();
    // Without the key the connection cannot be used, and says why.
    SendFrom(first, "hello");
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(Transcript().find("No API key for 'Bar connection bar'"), std::string::npos) << Transcript();
    EXPECT_TRUE(ChatAuthorizations().empty());

    AddServiceKeyThroughSettings(first, "sk-bar-123");

    SendFrom(first, "hello again");
    ASSERT_TRUE(m_provider.WaitForRequests(1, 15000)) << Transcript();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ChatAuthorizations(), std::vector<std::string>{"Bearer sk-bar-123"}) << Transcript();

    // The other window was open all along; its next send carries the key too.
    SendFrom(second, "and from here");
    ASSERT_TRUE(cvtest::WaitUntil([&] { return ChatAuthorizations().size() == 2; })) << Transcript();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ChatAuthorizations().back(), "Bearer sk-bar-123");

    // A key replaced from the other window: no window keeps the old one.
    AddServiceKeyThroughSettings(second, "sk-bar-456", true);
    EXPECT_EQ(m_ui.MessageLines().back(),
              "Replace existing connection?: A connection named bar.api_key already exists. Replace it?");
    for (MyFrame* frame : {first, second}) {
        const size_t before = ChatAuthorizations().size();
        SendFrom(frame, "once more");
        ASSERT_TRUE(cvtest::WaitUntil([&] { return ChatAuthorizations().size() == before + 1; }))
            << Transcript();
        ASSERT_TRUE(WaitIdle());
        EXPECT_EQ(ChatAuthorizations().back(), "Bearer sk-bar-456");
    }
}

// With a desktop keyring: the key typed in is a "$dpapi" blob in
// secrets.json, the keyring holds the one protection key, no key file
// exists anywhere under the home, and after a restart the request still
// carries the key.
TEST_F(ServiceKeyWindowTest, WithAKeyringTheKeyIsLockedByItAndSentAfterARestart) {
    cvtest::PrivateKeyring keyring;
    std::string why;
    if (!keyring.Start(true, &why)) GTEST_SKIP() << "no Secret Service for this test: " << why;
    SaveBarConnection();
    AddServiceKeyThroughSettings(OpenBarWindow(), "sk-bar-kept");
    SendFrom(m_frame, "hello");
    ASSERT_TRUE(cvtest::WaitUntil([&] { return ChatAuthorizations().size() == 1; })) << Transcript();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ChatAuthorizations().back(), "Bearer sk-bar-kept");

    const std::string text = cvtest::ReadFile(SecretsStore::FilePath());
    EXPECT_NE(text.find("\"$dpapi\""), std::string::npos) << text;
    EXPECT_EQ(text.find("sk-bar-kept"), std::string::npos);
    EXPECT_EQ(cvtest::PrivateKeyring::CountItems("corvantis"), 1);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_home->Path()))
        EXPECT_NE(entry.path().filename(), "secrets.key") << entry.path();

    StopApplication();
    keyring.Stop();
    ASSERT_TRUE(keyring.Start(true, &why)) << why;
    StartApplication();
    OpenBarWindow();
    SendFrom(m_frame, "after the restart");
    ASSERT_TRUE(cvtest::WaitUntil([&] { return ChatAuthorizations().size() == 2; })) << Transcript();
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(ChatAuthorizations().back(), "Bearer sk-bar-kept");
}
