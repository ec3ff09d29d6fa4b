// The window's connection-setup command in a real window: the real wizard
// over it, answered as a user would, against a loopback stand-in provider,
// and what the command answers the model; a model chosen during an agent
// turn is switched to when the turn ends.

#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/checklst.h>
#include <wx/simplebook.h>
#include <wx/textctrl.h>

#include "app/app_state.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "connections/endpoints_dialog.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/settings_commands.h"
#include "session/chat_session.h"
#include "settings/settings_dialog.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/openai_standin.h"
#include "tests/support/ui_recorder.h"
#include "transport/endpoint_store.h"

using cvtest::FrameWindowTest;
using cvtest::UiRecorder;

namespace {

constexpr const char* kCancelled = "Connection setup cancelled. No changes were saved.";

// Finds a control by its window name and checks its type in one step: a missing window and one of
// another class both give null. The check is an EXPECT because gtest's ASSERT macros work only in
// functions that return void.
template <typename T>
T* Named(wxWindow& dialog, const char* name) {
    T* found = dynamic_cast<T*>(dialog.FindWindow(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// Looks only at direct children of the dialog and answers for the first book found. Pages count
// from 0, so the wizard's second page is 1; without a book the result is -1.
int PageOf(wxWindow& dialog) {
    for (wxWindow* child : dialog.GetChildren())
        if (auto* book = dynamic_cast<wxSimplebook*>(child)) return book->GetSelection();
    return -1;
}

// Compares the whole label and gives -1 when no row has it, which is why callers check the row
// before they use it as an unsigned index.
int RowOf(wxCheckListBox* list, const std::string& label) {
    for (unsigned i = 0; i < list->GetCount(); ++i)
        if (list->GetString(i).utf8_string() == label) return static_cast<int>(i);
    return -1;
}

class ConnectionCommandTest : public FrameWindowTest {
protected:
    void SetUp() override {
        // The base fixture goes first. The provider must be listening before a test asks for its
        // address to type it into the wizard.
        FrameWindowTest::SetUp();
        ASSERT_TRUE(m_provider.Start());
        m_provider.SetHandler(cvtest::ProviderHandler(cvtest::ProviderScript{}));
    }

    // The window runs its wizard through `answer`, which sees it on screen.
    void AnswerWizards(MyFrame* frame, std::function<void(wxDialog&)> answer) {
        // The answer is captured by value because the hook runs later, after this function has
        // returned. A further call puts a new answer in place of the old one.
        frame->Settings()->SetConnectionDialogHook([this, answer](wxDialog& dialog) {
            // Noted before the dialog is shown, so the number of titles equals the number of
            // dialogs opened, however they end.
            m_wizardTitles.push_back(WxToUtf8(dialog.GetTitle()));
            return UiRecorder::ShowAndAnswer(dialog, answer);
        });
    }

    // Connects the new custom provider to the stand-in: page 2 afterwards.
    void Connect(wxDialog& d) {
        Named<wxTextCtrl>(d, "base_url")->SetValue(Utf8ToWx(m_provider.BaseUrl()));
        Named<wxTextCtrl>(d, "api_key")->SetValue("sk-window");
        cvtest::ClickButton(Named<wxButton>(d, "primary"));
        // The connection is tested against the server while events are pumped, so the page changes
        // some time after the click. The controls of the second page can be used only from then
        // on.
        ASSERT_TRUE(cvtest::WaitUntil([&] { return PageOf(d) == 1; }));
    }

    // Checks and highlights the stand-in's model and saves it for this chat.
    void SaveAndUse(wxDialog& d) {
        Connect(d);
        auto* list = Named<wxCheckListBox>(d, "checklist");
        const int row = RowOf(list, "test-model");
        ASSERT_GE(row, 0);
        // Check changes the box without sending an event, so the dialog would not notice. The
        // event that a user's click would cause is built and delivered by hand.
        list->Check(static_cast<unsigned>(row), true);
        wxCommandEvent checked(wxEVT_CHECKLISTBOX, list->GetId());
        checked.SetEventObject(list);
        checked.SetInt(row);
        list->GetEventHandler()->ProcessEvent(checked);
        // Checking and highlighting are separate states: the check marks the model to be saved,
        // the highlight the one to use. SetSelection sends no event either, so it gets its own
        // below.
        list->SetSelection(RowOf(list, "test-model"));
        wxCommandEvent highlighted(wxEVT_LISTBOX, list->GetId());
        highlighted.SetEventObject(list);
        highlighted.SetInt(list->GetSelection());
        list->GetEventHandler()->ProcessEvent(highlighted);
        cvtest::ClickButton(Named<wxButton>(d, "primary"));
    }

    std::string Command(MyFrame* frame, const std::string& provider) {
        // Built anew for each call, from the session's state at that moment. The check before the
        // call keeps a missing function from ending the test run: it is reported and an empty
        // answer returned.
        ToolContext context = frame->Session().BuildToolContext();
        EXPECT_TRUE(context.connectionSetup);
        return context.connectionSetup ? context.connectionSetup(provider, "") : std::string();
    }

    cvtest::OpenAiStandin m_provider;
    std::vector<std::string> m_wizardTitles;
};

}  // namespace

TEST_F(ConnectionCommandTest, CancelSaveAndAnUnknownProviderAnswerTheModel) {
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);

    AnswerWizards(frame, [](wxDialog& d) { cvtest::ClickButton(Named<wxButton>(d, "cancel")); });
    EXPECT_EQ(Command(frame, "custom"), kCancelled);
    EXPECT_EQ(m_wizardTitles, std::vector<std::string>{"Add AI provider"});
    EXPECT_EQ(wxGetApp().m_appState->GetEndpointStore()->Find("custom"), nullptr);

    // An unknown provider gets the same answer as a cancelled wizard. The count below, still 1,
    // shows that no dialog was opened for it.
    EXPECT_EQ(Command(frame, "OpenAI"), kCancelled);
    EXPECT_EQ(m_wizardTitles.size(), 1u);

    const std::string before = frame->Switcher()->CurrentModelId();
    AnswerWizards(frame, [this](wxDialog& d) {
        Connect(d);
        // The "save" button stores the connection without choosing a model, unlike "primary",
        // which SaveAndUse presses on the same page.
        cvtest::ClickButton(Named<wxButton>(d, "save"));
    });
    EXPECT_EQ(Command(frame, "custom"), "Connection saved. Model selection unchanged.");
    EXPECT_EQ(m_wizardTitles.size(), 2u);
    EXPECT_EQ(frame->Switcher()->CurrentModelId(), before);
    // A second store loaded from disk shows that the connection was written, not just held in the
    // application's memory.
    EndpointStore reread;
    ASSERT_TRUE(reread.Load());
    ASSERT_NE(reread.Find("custom"), nullptr);
    EXPECT_EQ(reread.Find("custom")->baseUrl, m_provider.BaseUrl());

    // Now stored: the same command sets it up again.
    AnswerWizards(frame, [](wxDialog& d) { cvtest::ClickButton(Named<wxButton>(d, "cancel")); });
    EXPECT_EQ(Command(frame, "custom"), kCancelled);
    EXPECT_EQ(m_wizardTitles.back(), "Set up AI provider");
    // gtest evaluates the streamed text only when the check fails, so front() is not called while
    // the list is empty.
    EXPECT_TRUE(m_ui.messages.empty()) << m_ui.MessageLines().front();
}

TEST_F(ConnectionCommandTest, AChosenModelIsSwitchedToAtOnceWhenNoTurnRuns) {
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    AnswerWizards(frame, [this](wxDialog& d) { SaveAndUse(d); });
    EXPECT_EQ(Command(frame, "custom"), "Connection saved. Model selection requested.");
    // The id is made of "remote:", the provider's id and the model's id, joined by a slash.
    EXPECT_EQ(frame->Switcher()->CurrentModelId(), "remote:custom/test-model");
    EXPECT_TRUE(frame->View()->DeferredModelSwitch().empty());
}

TEST_F(ConnectionCommandTest, AChosenModelWaitsForTheRunningAgentTurn) {
    // The turn waits on an approval while the command runs, so it is still
    // on whatever the machine's speed.
    wxGetApp().m_appState->SetAgentDefaultOn(true);
    MyFrame* frame =
        OpenWindowOnStandin({"--text", "<tool_call><name>delete</name><args>gone.txt</args></tool_call>",
                             "--then", "--text", "Done."});
    // Needed only while the window opens. The window keeps the mode it started with, as the check
    // below shows.
    wxGetApp().m_appState->SetAgentDefaultOn(false);
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->View()->AgentMode());
    const std::string before = frame->Switcher()->CurrentModelId();

    TypeAndSend("set up my provider");
    // The delete call needs the user's consent, so the turn stops here until the test answers.
    // Without this pause the turn could end before the command runs, and the switch would not be
    // deferred.
    ASSERT_TRUE(cvtest::WaitUntil([&] { return frame->Session().Busy() == SessionBusy::Approval; },
                                  std::chrono::milliseconds(15000)));
    ASSERT_TRUE(frame->Session().AgentTurnActive());
    AnswerWizards(frame, [this](wxDialog& d) { SaveAndUse(d); });
    EXPECT_EQ(Command(frame, "custom"),
              "Connection saved. Applying your selected model when this setup turn ends.");
    // The choice is only remembered for now: switching in the middle would send the rest of the
    // turn to another model.
    EXPECT_EQ(frame->View()->DeferredModelSwitch(), "remote:custom/test-model");
    EXPECT_EQ(frame->Switcher()->CurrentModelId(), before);

    // The typed approval lets the tool call go on. The second scripted reply then ends the turn,
    // and the remembered model is applied and cleared.
    TypeAndSend("approve once");
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(frame->Session().AgentTurnActive());
    EXPECT_EQ(frame->Switcher()->CurrentModelId(), "remote:custom/test-model");
    EXPECT_TRUE(frame->View()->DeferredModelSwitch().empty());
}

TEST_F(ConnectionCommandTest, SettingsManageOpensTheConnectionsListOverTheSettings) {
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    std::vector<std::string> listed;
    wxWindow* settings = nullptr;
    // This hook only inspects the dialog and returns a result without showing it, so no second
    // modal loop is started.
    frame->Settings()->SetConnectionDialogHook([&](wxDialog& dialog) {
        m_wizardTitles.push_back(WxToUtf8(dialog.GetTitle()));
        if (auto* list = dynamic_cast<EndpointsDialog*>(&dialog)) listed = list->RowIds();
        EXPECT_EQ(dialog.GetParent(), settings);
        return static_cast<int>(wxID_CLOSE);
    });
    m_ui.ReplyModal([&](wxDialog& dialog) {
        return UiRecorder::ShowAndAnswer(dialog, [&](wxDialog& shown) {
            // Stored before the manage button is clicked, because the connection hook compares the
            // new dialog's parent with it.
            settings = &shown;
            const std::string summary =
                WxToUtf8(dynamic_cast<SettingsDialog&>(shown).ProvidersSummary()->GetLabel());
            EXPECT_EQ(summary, "2 AI providers configured");  // the seeded OpenRouter and the stand-in
            cvtest::ClickButton(
                dynamic_cast<wxButton*>(shown.FindWindow(SettingsDialog::kManageConnectionsId)));
            // Closing the connections list must leave the settings open. They are then cancelled,
            // since otherwise the modal call would not return.
            EXPECT_TRUE(shown.IsModal());
            cvtest::ClickButton(dynamic_cast<wxButton*>(shown.FindWindow(SettingsDialog::kCancelId)));
        });
    });
    // The click returns only after the settings have closed, so the local variables captured by
    // reference are still alive in both hooks and are filled in for the checks below.
    cvtest::ClickButton(frame->ButtonSet().settings);
    EXPECT_EQ(m_wizardTitles, std::vector<std::string>{"Connections"});
    EXPECT_EQ(listed, (std::vector<std::string>{"openrouter", "standin"}));
}
