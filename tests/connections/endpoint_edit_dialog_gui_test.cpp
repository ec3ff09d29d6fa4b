// The connection wizard end to end on the real display, against the
// loopback stand-in provider: adding, editing, stale worker results, the
// status line, saving with rollback and the key's safety rules.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include <gtk/gtk.h>

#include <wx/checkbox.h>
#include <wx/collpane.h>
#include <wx/combobox.h>
#include <wx/uiaction.h>

#include "app/path_helpers.h"
#include "connections/provider_presets.h"
#include "tests/connections/wizard_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wheel_notch.h"

using namespace cvtest;

namespace {

// Most tests type or store this one key, so a search for its text in a file, a status line or a
// message box tells at once whether the key has got somewhere it must not be.
constexpr const char* kKey = "sk-test";

// Joins method and target of every recorded request in arrival order, so one vector comparison
// checks the number, the order and the paths together. One request too many fails it as surely as
// a wrong path.
std::vector<std::string> Targets(const OpenAiStandin& server) {
    std::vector<std::string> out;
    for (const StandinRequest& r : server.Requests()) out.push_back(r.method + " " + r.target);
    return out;
}

}  // namespace

// Walks the whole add path: connect on page 0, pick a model on page 1, then read both stores back
// from disk. The last part looks at what was written and not at what the dialog still holds in
// memory.
TEST_F(WizardTest, AddCustomConnectThenSaveAndUseModel) {
    m_server.SetHandler(ProviderHandler(ProviderScript{}));
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    const int result = Run(*dialog, [&](EndpointEditDialog& d) {
        EXPECT_EQ(PageOf(d), 0);
        EXPECT_EQ(LabelOf(d, "title"), "1 of 2 - Connect a provider");
        // The custom preset has no address of its own, so the advanced pane opens for the base URL
        // to be typed. Until then the preview shows a placeholder where the address would be.
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        EXPECT_EQ(Find<wxTextCtrl>(d, "connection_id")->GetValue(), "custom");
        EXPECT_TRUE(Find<wxCollapsiblePane>(d, "advanced")->IsExpanded());
        EXPECT_EQ(LabelOf(d, "request_preview"), "POST <base URL + chat path>");
        Find<wxTextCtrl>(d, "base_url")->SetValue(m_server.BaseUrl());
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        EXPECT_EQ(LabelOf(d, "key_status"), "Key entered for custom.");
        Click(Find<wxButton>(d, "primary"));
        CV_ASSERT_WAIT(PageOf(d) == 1) << FullStatus(d);
        EXPECT_EQ(LabelOf(d, "title"), "2 of 2 - Choose a model");
        auto* list = Find<wxCheckListBox>(d, "checklist");
        const int row = RowOf(list, "test-model");
        ASSERT_GE(row, 0);
        // The click below aims at the first row by its position, so the test has no meaning unless
        // the model is in row 0. An ASSERT in this lambda leaves the lambda alone; the checks
        // after Run still execute.
        ASSERT_EQ(row, 0);
        EXPECT_FALSE(list->IsChecked(row));
        // A click on the first row's box: the list is rebuilt from inside
        // the toolkit's toggle handler.
        wxUIActionSimulator sim;
        const wxRect r = list->GetScreenRect();
        // Twelve pixels in from the list's top left corner falls on the first row's check box.
        // Settling before the click lets the toolkit see the pointer arrive first.
        sim.MouseMove(wxPoint(r.x + 12, r.y + 12));
        Settle();
        sim.MouseClick();
        // The toggle is handled by the event loop, hence the wait. The count is part of the
        // condition because the rebuild must neither lose the row nor add it twice.
        CV_ASSERT_WAIT(list->GetCount() == 1 && list->IsChecked(0));
        // A row's check and its highlight are separate states. The click above checked the model;
        // the highlight is set here, with the row looked up again by name since the list was
        // rebuilt.
        Highlight(list, RowOf(list, "test-model"));
        Click(Find<wxButton>(d, "primary"));
        EXPECT_FALSE(d.IsModal()) << FullStatus(d);
    });
    EXPECT_EQ(result, EndpointEditDialog::kPrimaryButtonId);
    // The reference is built from the connection id and the model id: "remote:", then "custom", a
    // slash and "test-model".
    EXPECT_EQ(dialog->SelectedModelRef(), "remote:custom/test-model");
    EXPECT_TRUE(m_ui.messages.empty());  // a loopback host is never asked about

    // One request in the whole run: the Connect click fetched the catalogue, while typing the
    // fields, checking the row and saving sent nothing.
    ASSERT_EQ(Targets(m_server), (std::vector<std::string>{"GET /v1/models"}));
    EXPECT_EQ(m_server.Requests()[0].Header("Authorization"), std::string("Bearer ") + kKey);

    // A store loaded afresh proves that the connection reached the disk, and reading it cannot
    // pick up state left in the fixture's own objects.
    EndpointStore reread;
    ASSERT_TRUE(reread.Load());
    const EndpointStore::Endpoint* saved = reread.Find("custom");
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->baseUrl, m_server.BaseUrl());
    ASSERT_EQ(saved->models.size(), 1u);
    EXPECT_EQ(saved->models[0].id, "test-model");
    EXPECT_TRUE(saved->models[0].showInPicker);
    // The file must not contain the key as plain text, yet a newly loaded store must resolve the
    // same key from it. The two checks belong together: either alone would pass if the key had
    // simply been lost or been written openly.
    EXPECT_EQ(ReadFile(SecretsStore::FilePath()).find(kKey), std::string::npos);
    SecretsStore keys;
    ASSERT_TRUE(keys.Load());
    EXPECT_EQ(keys.Resolve("custom", "api_key"), kKey);
    const auto lines = m_log->Lines();  // checked for the key in TearDown
    EXPECT_NE(std::find(lines.begin(), lines.end(), "connections: saved connection custom"), lines.end());
}

// All three ways out must give the cancel result and leave the disk untouched.
TEST_F(WizardTest, CancelEscapeAndCloseWriteNothing) {
    // Round 0 presses the Cancel button, round 1 sends Escape and round 2 closes the window. Every
    // round gets a new dialog and types a key first, so there is something that could wrongly be
    // saved.
    for (int how = 0; how < 3; ++how) {
        auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
        const int result = Run(*dialog, [&](EndpointEditDialog& d) {
            TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
            if (how == 0)
                Click(Find<wxButton>(d, "cancel"));
            else if (how == 1)
                wxUIActionSimulator().Char(WXK_ESCAPE);
            else
                d.Close();
            // A simulated key press reaches the dialog through the event loop, so the body waits
            // for the modal state to end. Returning straight after the key press could leave the
            // dialog still open when the body is over.
            WaitUntil([&d] { return !d.IsModal(); });
        });
        EXPECT_EQ(result, EndpointEditDialog::kCancelButtonId) << how;
    }
    // Checked once after the three rounds, which is enough: a file written in any of them would
    // still be there.
    EXPECT_FALSE(Exists(EndpointStore::FilePath()));
    EXPECT_FALSE(Exists(SecretsStore::FilePath()));
    EXPECT_TRUE(m_server.Requests().empty());
}

// An edit made while the worker is fetching makes its answer stale. The dialog must throw the
// answer away, stay on page 0 and become usable again.
TEST_F(WizardTest, BaseUrlEditedWhileTheCatalogueLoadsDropsTheResult) {
    ProviderScript script;
    // The catalogue reply is held back for 2000 ms, which leaves time to edit the address while
    // the request is under way.
    script.models = FixedRoute(JsonReply(ModelListJson({"\"late-model\""}), 200, "OK", 2000));
    m_server.SetHandler(ProviderHandler(script));
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    Run(*dialog, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        auto* base = Find<wxTextCtrl>(d, "base_url");
        base->SetValue(m_server.BaseUrl());
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        Click(Find<wxButton>(d, "primary"));
        EXPECT_EQ(LabelOf(d, "primary"), "Connecting...");
        EXPECT_FALSE(Find<wxButton>(d, "refresh")->IsEnabled());
        // The request must have reached the server before the address changes. Without this wait
        // the edit could come first, and no result would be in flight to drop.
        ASSERT_TRUE(m_server.WaitForHeads(1, 5000));
        // The smallest possible edit, one trailing slash, is enough to make the running load count
        // as out of date.
        base->SetValue(m_server.BaseUrl() + "/");
        const std::string dropped = "Connection changed during loading. Connect or refresh models again.";
        CV_ASSERT_WAIT(FullStatus(d) == dropped) << FullStatus(d);
        EXPECT_EQ(PageOf(d), 0);  // a dropped result does not move on
        // The late model must not slip into the list behind the page either: the catalogue is
        // discarded as a whole.
        EXPECT_EQ(Find<wxCheckListBox>(d, "checklist")->GetCount(), 0u);
        EXPECT_TRUE(Find<wxButton>(d, "refresh")->IsEnabled());
        EXPECT_EQ(LabelOf(d, "primary"), "Connect");
        EXPECT_TRUE(Find<wxButton>(d, "primary")->IsEnabled());
    });
}

// Runs four tests of one model in a row: a full pass, a pass without tools, a refusal that sends
// nothing, and a run whose settings change while it waits for the reply.
TEST_F(WizardTest, EditingTestsTheHighlightedModelAndDropsATestWhoseSettingsChanged) {
    ProviderScript script;
    // The chat replies are used up in order. The first test takes three, for the chat, the tool
    // call and its follow-up; the run with tools off takes the fourth; the last run takes the
    // fifth, delayed by 1500 ms. The refused run takes none, so adding a chat request anywhere
    // shifts all later replies.
    script.chat = {ChatMode::kOk, ChatMode::kPingCall, ChatMode::kMarker, ChatMode::kOk, ChatMode::kOk};
    script.chatDelaysMs = {0, 0, 0, 0, 1500};
    m_server.SetHandler(ProviderHandler(script));
    // The dialog is given the endpoint but not the key. The key has to be in the store for the
    // automatic catalogue load to go ahead.
    Store(StandinEndpoint(), kKey);
    auto dialog = Make(StandinEndpoint(), false);
    Run(*dialog, [&](EndpointEditDialog& d) {
        // Editing starts on page 2 and loads the catalogue by itself.
        EXPECT_EQ(PageOf(d), 1);
        EXPECT_EQ(LabelOf(d, "title"), "Stand-in - Models");
        // The line is empty before the queued load starts and shows the loading text while it
        // runs. Both have to be waited out before the final text can be compared.
        ASSERT_TRUE(WaitUntil([&] {
            return !LabelOf(d, "connection_line").empty() &&
                   LabelOf(d, "connection_line") != "Loading the model catalog...";
        }));
        EXPECT_EQ(LabelOf(d, "connection_line"),
                  "Model catalog loaded. This custom service's key has not been independently verified.");
        auto* list = Find<wxCheckListBox>(d, "checklist");
        ASSERT_EQ(list->GetCount(), 1u);  // the catalogue's id is the configured row
        EXPECT_EQ(list->GetSelection(), 0);
        EXPECT_EQ(LabelOf(d, "model_summary"), "1 of 1 checked");
        auto* test = Find<wxButton>(d, "test_button");

        Click(test);
        // The button is disabled while a test runs, so its return to enabled marks the end of the
        // test.
        CV_ASSERT_WAIT(test->IsEnabled());
        // With a start position of 0, rfind can match only at the very beginning, which makes this
        // a test for a prefix. What follows the comma in the status is left unchecked.
        EXPECT_EQ(FullStatus(d).rfind(
                      "\xE2\x9C\x93 test-model - chat and tool round trip passed (reasoning auto, ", 0),
                  0u)
            << FullStatus(d);

        // A catalogue refresh does not overwrite a shown test result.
        const std::string passed = FullStatus(d);
        Click(Find<wxButton>(d, "refresh"));
        CV_ASSERT_WAIT(Find<wxButton>(d, "refresh")->IsEnabled());
        EXPECT_EQ(FullStatus(d), passed);

        auto* images = Find<wxCheckBox>(d, "generate_images");
        // Image generation and agent tools exclude each other, so checking one disables the other.
        // The box is clicked twice to put the setting back, and the click on allow_tools that
        // follows is then the one lasting change.
        Click(images);
        EXPECT_FALSE(Find<wxCheckBox>(d, "allow_tools")->IsEnabled());
        Click(images);
        EXPECT_TRUE(Find<wxCheckBox>(d, "allow_tools")->IsEnabled());
        Click(Find<wxCheckBox>(d, "allow_tools"));
        // Changing a setting replaces the passed result at once, because that result no longer
        // describes what the dialog holds.
        EXPECT_EQ(FullStatus(d), "Model or test settings changed. Run the model test again to verify them.");
        Click(test);
        CV_ASSERT_WAIT(test->IsEnabled());
        EXPECT_EQ(FullStatus(d),
                  "\xE2\x9C\x93 test-model - chat passed. Tool test skipped: Allow agent tools is off.");

        auto* chatPath = Find<wxTextCtrl>(d, "chat_path");
        chatPath->SetValue("/v1/responses");
        // Counted before the refused test, so that the total of sent + 1 at the end covers both
        // runs: none for the refusal and one for the delayed test.
        const size_t sent = m_server.Requests().size();
        Click(test);
        // The notice is read straight after the click without waiting, since the refusal is
        // decided from the chat path before a worker starts.
        EXPECT_EQ(FullStatus(d).rfind("This model uses OpenAI Responses.", 0), 0u) << FullStatus(d);
        chatPath->SetValue("/v1/chat/completions");

        Click(test);
        // Waits until the server has the new request. Its reply is still 1500 ms away, so the
        // change of reasoning below falls in the middle of the test.
        ASSERT_TRUE(m_server.WaitForHeads(static_cast<int>(sent) + 1, 5000));
        EXPECT_FALSE(test->IsEnabled());
        Choose(Find<wxChoice>(d, "test_reasoning"), 2);
        // Two messages follow one another: this one appears with the change itself, and the one
        // about the discarded test replaces it when the worker comes back.
        EXPECT_EQ(FullStatus(d), "Model or test settings changed. Run the model test again to verify them.");
        const std::string discarded =
            "Discarded a connection test started before the settings changed - test again.";
        CV_ASSERT_WAIT(FullStatus(d) == discarded) << FullStatus(d);
        EXPECT_TRUE(test->IsEnabled());
        EXPECT_EQ(m_server.Requests().size(), sent + 1);  // the Responses notice sent nothing
    });
}

// Saving writes a key file and a connection file. If the second cannot be written, the first must
// go back to what it was, or a key would be left without its connection.
TEST_F(WizardTest, FailedConnectionWriteRestoresTheKeyFile) {
    // An unrelated entry gives the key file some content beforehand. The rollback must then bring
    // back the old bytes; deleting the file would not be enough.
    m_secrets.SetEnvReference("other", "token", "$env:OTHER_TOKEN");
    ASSERT_TRUE(m_secrets.Save());
    const std::string secretsBefore = ReadFile(SecretsStore::FilePath());
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    const int result = Run(*dialog, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        Find<wxTextCtrl>(d, "base_url")->SetValue(m_server.BaseUrl());
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        // No catalogue: straight to the model-id editor.
        Click(Find<wxButton>(d, "manual_entry"));
        EXPECT_EQ(PageOf(d), 1);
        auto* ids = Find<wxTextCtrl>(d, "model_id_text");
        EXPECT_TRUE(ids->IsShown());
        TypeInto(ids, "typed-model");
        Click(Find<wxButton>(d, "primary"));  // back to the list, the typed id checked
        auto* list = Find<wxCheckListBox>(d, "checklist");
        ASSERT_EQ(RowOf(list, "typed-model"), 0);
        EXPECT_TRUE(list->IsChecked(0));

        // A directory at the path of the connection file makes the write fail even for a user whom
        // permission bits would not stop. The key file beside it can still be written, so there is
        // something to roll back.
        MakeDirs(EndpointStore::FilePath());
        Click(Find<wxButton>(d, "save"));
        EXPECT_EQ(FullStatus(d),
                  "Could not save the connection. Previous settings and key were restored. Check "
                  "the data folder is writable.");
    });
    // A failed save keeps the dialog open with its entries, so the user can put the folder right
    // and save again.
    EXPECT_EQ(result, kStillOpen);
    EXPECT_EQ(ReadFile(SecretsStore::FilePath()), secretsBefore);
    EXPECT_TRUE(m_server.Requests().empty());
}

// The question about an unencrypted key stands before both uses of it, connecting and saving. Each
// No must stop that action, and Yes lets the save go through.
TEST_F(WizardTest, KeyForPlainHttpOffThisComputerIsAskedAboutAndNoKeepsItHere) {
    const std::string remote = "http://192.0.2.10:8080";  // a documentation address: never reached
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    const int result = Run(*dialog, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        Find<wxTextCtrl>(d, "base_url")->SetValue(remote);
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        // The warning beside the key appears as soon as the address and the key are both entered,
        // before any button asks for a decision.
        EXPECT_NE(LabelOf(d, "key_status").find("192.0.2.10 uses plain http://"), std::string::npos)
            << LabelOf(d, "key_status");
        // The answer has to be prepared before the click, because the question is asked while the
        // click is being handled.
        m_ui.ReplyMessage(wxNO);
        Click(Find<wxButton>(d, "primary"));
        EXPECT_EQ(LabelOf(d, "primary"), "Connect");  // no fetch started
        EXPECT_TRUE(Find<wxButton>(d, "primary")->IsEnabled());
        EXPECT_EQ(PageOf(d), 0);

        // Entering a model id by hand reaches page 1 without contacting the server, so the save
        // can be tried although the connection was declined.
        Click(Find<wxButton>(d, "manual_entry"));
        TypeInto(Find<wxTextCtrl>(d, "model_id_text"), "m1");
        Click(Find<wxButton>(d, "primary"));
        m_ui.ReplyMessage(wxNO);  // No is not remembered: saving asks again
        Click(Find<wxButton>(d, "save"));
        EXPECT_FALSE(Exists(EndpointStore::FilePath()));
        EXPECT_FALSE(Exists(SecretsStore::FilePath()));
        m_ui.ReplyMessage(wxYES);
        Click(Find<wxButton>(d, "save"));
    });
    EXPECT_EQ(result, EndpointEditDialog::kPrimaryButtonId);
    // One question for Connect and one for each of the two saves, answered No, No and Yes.
    ASSERT_EQ(m_ui.messages.size(), 3u);
    // Every question must name the host and say that the key goes unencrypted, but must not quote
    // the key itself.
    for (const auto& m : m_ui.messages) {
        EXPECT_EQ(m.caption, "Send key without encryption?");
        EXPECT_NE(m.text.find("192.0.2.10"), std::string::npos);
        EXPECT_NE(m.text.find("unencrypted"), std::string::npos);
        EXPECT_EQ(m.text.find(kKey), std::string::npos);
    }
    EXPECT_TRUE(Exists(EndpointStore::FilePath()));  // only after Yes
}

// Line breaks are refused at both places where they can come in: a key just entered, and a header
// that was already stored with the connection.
TEST_F(WizardTest, LineBreaksInTheKeyOrAStoredHeaderAreRefusedBeforeAnyRequest) {
    m_server.SetHandler(ProviderHandler(ProviderScript{}));
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    Run(*dialog, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        Find<wxTextCtrl>(d, "base_url")->SetValue(m_server.BaseUrl());
        auto* key = Find<wxTextCtrl>(d, "api_key");
        key->SetValue("sk-te\nst");  // as a paste of two lines would leave it
        // Makes sure the control really kept the line break. If the toolkit had removed it, the
        // dialog would see a good key and the check below would test nothing.
        ASSERT_NE(key->GetValue().Find('\n'), wxNOT_FOUND);
        Click(Find<wxButton>(d, "primary"));
        EXPECT_EQ(FullStatus(d),
                  "The API key contains a line break or NUL character. Paste the key again as one line.");
        EXPECT_EQ(PageOf(d), 0);
    });

    EndpointStore::Endpoint injected = StandinEndpoint();
    // HTTP ends a header at a carriage return and line feed, so this one value would go out as two
    // headers, the second being "X-Injected: 1".
    injected.extraHeaders = {{"X-Title", "Corvantis\r\nX-Injected: 1"}};
    // The header gets into the dialog from stored settings and not through a field, so the check
    // cannot rest on validating typed input alone.
    Store(injected, kKey);
    const std::string endpointsBefore = ReadFile(EndpointStore::FilePath());
    auto editing = Make(injected, false);
    Run(*editing, [&](EndpointEditDialog& d) {
        WaitUntil([&] {
            return FullStatus(d).find("extra header") != std::string::npos;
        });  // the queued catalogue load
        EXPECT_NE(FullStatus(d).find("extra header"), std::string::npos) << FullStatus(d);
        // The save is refused for the same reason as the load, and the file comparison at the end
        // shows that the stored settings were left as they were.
        Click(Find<wxButton>(d, "save"));
        EXPECT_NE(FullStatus(d).find("extra header"), std::string::npos) << FullStatus(d);
    });
    // Gives anything still queued a chance to run, so that an empty request list is not just the
    // result of looking too early.
    Settle();
    EXPECT_TRUE(m_server.Requests().empty());
    EXPECT_EQ(ReadFile(EndpointStore::FilePath()), endpointsBefore);
}

// The status line has room for 180 characters. The test goes one over that limit, then exactly to
// it, and lastly has the server send the key back in an error.
TEST_F(WizardTest, LongStatusIsCutWithDetailsAndNeverCarriesTheKey) {
    const std::string prefix = "\xE2\x9C\x97 Fetch failed: HTTP 500 Oops - ";
    // Counted in characters and not in bytes, as the limit is: the first sign takes three bytes in
    // UTF-8 but is one character, which makes the prefix 32 characters long.
    const size_t prefixChars = wxString::FromUTF8(prefix).length();
    // Builds a reply whose complete status has the wanted length. For 181 that is 32 for the
    // prefix, 3 for "a&b" and 146 times "x". The total must be at least 35, or the unsigned
    // subtraction wraps round.
    auto failWith = [&](size_t totalChars) {
        // An "&" in a message is shown as itself, not taken for a mnemonic.
        StandinReply reply = JsonReply("a&b" + std::string(totalChars - prefixChars - 3, 'x'), 500, "Oops");
        // The helper makes a JSON reply, but this body is bare text, so the content type is
        // changed to match it.
        reply.contentType = "text/plain";
        return reply;
    };
    // Queued replies are served in order and come before the handler: 181 characters for the first
    // connect, 180 for the second, and the handler answers the third.
    m_server.Enqueue(failWith(181));
    m_server.Enqueue(failWith(180));
    m_server.SetHandler([](const StandinRequest& r) { return UnauthorizedEchoReply(r); });
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    Run(*dialog, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        Find<wxTextCtrl>(d, "base_url")->SetValue(m_server.BaseUrl());
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        auto* primary = Find<wxButton>(d, "primary");
        auto* details = Find<wxButton>(d, "details");
        // Waits for a new request as well as for the button, so that a button still enabled from
        // the round before cannot pass for a finished one. A failed ASSERT here leaves just this
        // helper, and the checks after the call still run.
        auto connectAndWait = [&] {
            const size_t before = m_server.Requests().size();
            Click(primary);
            ASSERT_TRUE(
                WaitUntil([&] { return m_server.Requests().size() > before && primary->IsEnabled(); }));
        };

        connectAndWait();
        const wxString full = wxString::FromUTF8(FullStatus(d));
        ASSERT_EQ(full.length(), 181u) << FullStatus(d);
        // At 181 characters the text is one too long: the first 177 are kept and three dots bring
        // it back to 180. The Details button then shows the text uncut.
        EXPECT_EQ(ShownStatus(d), WxToUtf8(full.Left(177) + "..."));
        EXPECT_TRUE(details->IsShown());
        Click(details);
        ASSERT_EQ(m_ui.messages.size(), 1u);
        EXPECT_EQ(m_ui.messages[0].caption, "Connection details");
        EXPECT_EQ(m_ui.messages[0].text, WxToUtf8(full));

        connectAndWait();
        // Exactly 180 characters still fit, so the text is shown whole and there is nothing for
        // the Details button to add.
        EXPECT_EQ(wxString::FromUTF8(FullStatus(d)).length(), 180u);
        EXPECT_EQ(ShownStatus(d), FullStatus(d));
        EXPECT_FALSE(details->IsShown());

        connectAndWait();  // a 401 whose body quotes the key back
        EXPECT_EQ(PageOf(d), 0);
        EXPECT_EQ(FullStatus(d).rfind("\xE2\x9C\x97 Authentication or access check failed (HTTP 401", 0), 0u)
            << FullStatus(d);
        EXPECT_EQ(FullStatus(d).find(kKey), std::string::npos);
        // The button is there only when the status was cut, which depends on the length of the
        // server's answer. If it is shown, the uncut text must be free of the key too.
        if (details->IsShown()) {
            Click(details);
            EXPECT_EQ(m_ui.messages.back().text.find(kKey), std::string::npos);
        }
    });
}

// Showing and hiding the key must change how the field is drawn and nothing else: the value stays
// the same through both clicks.
TEST_F(WizardTest, ShowKeyRevealsAndMasksTheEntryInPlace) {
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    Run(*dialog, [&](EndpointEditDialog& d) {
        auto* key = Find<wxTextCtrl>(d, "api_key");
        TypeInto(key, kKey);
        // The native entry is fetched once and used after each click, so the checks would notice
        // if the dialog swapped in another control to show the key.
        GtkEntry* entry = GTK_ENTRY(key->GetHandle());
        EXPECT_FALSE(gtk_entry_get_visibility(entry));
        EXPECT_EQ(gtk_entry_get_invisible_char(entry), 0x25CFu);
        auto* show = Find<wxCheckBox>(d, "show_key");
        Click(show);
        EXPECT_TRUE(show->GetValue());
        EXPECT_TRUE(gtk_entry_get_visibility(entry));
        EXPECT_EQ(key->GetValue(), kKey);
        Click(show);
        EXPECT_FALSE(gtk_entry_get_visibility(entry));
        // Checked again after the key was shown, because masking it anew must bring back the same
        // mask character and not the toolkit's default.
        EXPECT_EQ(gtk_entry_get_invisible_char(entry), 0x25CFu);
        EXPECT_EQ(key->GetValue(), kKey);
    });
}

// Sends web addresses to a small script in place of a browser, so the real launch is tested
// without opening a window.
TEST_F(WizardTest, KeyPageOpensInTheDefaultBrowser) {
    TempDir dir;
    const std::string log = dir.Sub("browser.log");
    const std::string script = dir.Sub("browser");
    // The script appends its first argument and a newline to the log. Appending keeps both
    // launches, and the number of newlines tells how many have come in.
    WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log + "'\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    // Outside a desktop session xdg-open hands web addresses to $BROWSER.
    cvtest::ScopedEnv browser("BROWSER", script);
    cvtest::ScopedEnv desktop("XDG_CURRENT_DESKTOP", nullptr);
    cvtest::ScopedEnv session("DESKTOP_SESSION", nullptr);
    // Lets the launch go through to the system. The fixture's list of opened pages is still
    // filled, as the count at the end relies on.
    m_ui.realLaunch = true;
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    Run(*dialog, [&](EndpointEditDialog& d) {
        auto* page = Find<wxButton>(d, "key_page");
        Click(page);
        Choose(Find<wxChoice>(d, "provider"), kPresetOpenRouter);
        Click(page);
        // The script runs in a process of its own, so its output arrives some time after the
        // click. The log does not exist before the first launch, hence the check before reading
        // it.
        ASSERT_TRUE(WaitUntil([&] {
            const std::string opened = Exists(log) ? ReadFile(log) : std::string();
            return std::count(opened.begin(), opened.end(), '\n') == 2;
        })) << (Exists(log) ? ReadFile(log) : "nothing opened");
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        // The custom provider has no key page to open, so the button writes a hint to the status
        // line. The count of opened pages stays at 2.
        Click(page);
        EXPECT_EQ(FullStatus(d), "Get an API key from your custom provider's website, then paste it here.");
    });
    EXPECT_EQ(ReadFile(log), "https://platform.openai.com/api-keys\nhttps://openrouter.ai/settings/keys\n");
    EXPECT_EQ(m_ui.opened.size(), 2u);
}

TEST_F(WizardTest, EditingWithoutAKeyAtHandStartsNoFetch) {
    m_server.SetHandler(ProviderHandler(ProviderScript{}));
    // The empty key stores the connection without one. The server is ready to answer all the same,
    // so a fetch made by mistake would be seen in its request list.
    Store(StandinEndpoint(), "");
    auto dialog = Make(StandinEndpoint(), false);
    Run(*dialog, [&](EndpointEditDialog& d) {
        // Lets the work queued at opening run first; without it the test could pass before the
        // dialog had any chance to start a fetch.
        Settle();
        EXPECT_EQ(LabelOf(d, "connection_line"),
                  "\xE2\x9C\x97 No saved key for this connection. Click Connection... to paste one.");
        EXPECT_EQ(FullStatus(d), "Your checked models are shown. Refreshing the catalog needs an API key.");
        // The configured model is listed although no catalogue could be loaded, so the user does
        // not lose sight of the selection.
        EXPECT_EQ(Find<wxCheckListBox>(d, "checklist")->GetCount(), 1u);
        EXPECT_TRUE(Find<wxButton>(d, "connection_button")->IsShown());
        Click(Find<wxButton>(d, "connection_button"));
        EXPECT_EQ(PageOf(d), 0);
        EXPECT_EQ(LabelOf(d, "title"), "Stand-in - Connection");
        // The id of an existing connection is locked while it is edited, whereas adding one leaves
        // the field open.
        EXPECT_FALSE(Find<wxTextCtrl>(d, "connection_id")->IsEnabled());
        Click(Find<wxButton>(d, "back"));
        EXPECT_EQ(PageOf(d), 1);
    });
    EXPECT_TRUE(m_server.Requests().empty());
}

// Saving under an id already in use replaces a stored connection, so it needs a Yes. A No must
// leave both files and the status line as they were.
TEST_F(WizardTest, AddingOverAStoredIdAsksBeforeReplacing) {
    Store(StandinEndpoint("mine"), "");
    const std::string endpointsBefore = ReadFile(EndpointStore::FilePath());
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    const int result = Run(*dialog, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        Find<wxTextCtrl>(d, "base_url")->SetValue(m_server.BaseUrl());
        Find<wxTextCtrl>(d, "connection_id")->SetValue("mine");
        Find<wxComboBox>(d, "saved_connection")->SetValue("mine");
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        Click(Find<wxButton>(d, "manual_entry"));
        TypeInto(Find<wxTextCtrl>(d, "model_id_text"), "other-model");
        Click(Find<wxButton>(d, "primary"));
        // Taken before the question is asked, to be compared with the status after it was
        // declined.
        const std::string status = FullStatus(d);
        m_ui.ReplyMessage(wxNO);
        Click(Find<wxButton>(d, "save"));
        EXPECT_EQ(FullStatus(d), status);  // declining shows nothing new
        EXPECT_EQ(ReadFile(EndpointStore::FilePath()), endpointsBefore);
        // The new key must not be written ahead of the answer: after a No there is still no key
        // file.
        EXPECT_FALSE(Exists(SecretsStore::FilePath()));
        m_ui.ReplyMessage(wxYES);
        Click(Find<wxButton>(d, "save"));
    });
    EXPECT_EQ(result, EndpointEditDialog::kPrimaryButtonId);
    // The Save button stores the connection without choosing a model to use, so the reference
    // stays empty. In the tests that finish with the primary button it names the highlighted
    // model.
    EXPECT_EQ(dialog->SelectedModelRef(), "");
    ASSERT_EQ(m_ui.messages.size(), 2u);
    EXPECT_EQ(m_ui.messages[0].caption, "Replace connection?");
    EndpointStore reread;
    ASSERT_TRUE(reread.Load());
    ASSERT_NE(reread.Find("mine"), nullptr);
    // The stored connection is replaced and not merged: its own model is gone and the typed one is
    // all that is left.
    ASSERT_EQ(reread.Find("mine")->models.size(), 1u);
    EXPECT_EQ(reread.Find("mine")->models[0].id, "other-model");
}

// Follows the fields that fill one another: the provider sets the whole form, and the display name
// suggests the connection id until the user writes an id by hand.
TEST_F(WizardTest, ProviderPresetsAndTheSuggestedId) {
    // The two keys are added in reverse alphabetical order, so offering "beta" below must come
    // from sorting and not from taking the first one added.
    m_secrets.SetValue("openrouter", "zeta", "sk-z");
    m_secrets.SetValue("openrouter", "beta", "sk-b");
    ASSERT_TRUE(m_secrets.Save());
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    Run(*dialog, [&](EndpointEditDialog& d) {
        auto* provider = Find<wxChoice>(d, "provider");
        auto* key = Find<wxTextCtrl>(d, "api_key");
        auto* name = Find<wxTextCtrl>(d, "display_name");
        auto* id = Find<wxTextCtrl>(d, "connection_id");
        TypeInto(key, kKey);
        Choose(provider, kPresetOpenAi);
        EXPECT_EQ(key->GetValue(), kKey);  // the same provider keeps the typed key
        name->SetValue("My Provider (EU)");
        // The suggestion is in lower case, a run of other characters becomes one underscore, and
        // none is left at the end: " (" gives a single "_" and the closing bracket gives nothing.
        EXPECT_EQ(id->GetValue(), "my_provider_eu");
        id->SetValue("hand_made");
        name->SetValue("Another");
        // Once the id has been written by hand, a new display name no longer overwrites it.
        EXPECT_EQ(id->GetValue(), "hand_made");

        // The store seeds an "openrouter" connection: it is loaded whole.
        Choose(provider, kPresetOpenRouter);
        // The typed key belonged to the previous provider. Keeping it after the switch could send
        // it to a different service.
        EXPECT_EQ(key->GetValue(), "");
        EXPECT_EQ(id->GetValue(), "openrouter");
        EXPECT_EQ(name->GetValue(), "OpenRouter");
        EXPECT_EQ(FullStatus(d), "Existing connection loaded. Your selected models are preserved.");
        // "api_key" is not saved for it: the saved key that sorts first is offered.
        EXPECT_EQ(Find<wxComboBox>(d, "key_name")->GetValue(), "beta");
        EXPECT_EQ(LabelOf(d, "key_status"),
                  "\xE2\x9C\x93 Saved key found for openrouter (leave the API key field blank to reuse it)");
        EXPECT_EQ(key->GetValue(), "");  // a saved key is never filled in
        name->SetValue("Router Two");
        EXPECT_EQ(id->GetValue(), "router_two");  // a preset re-enables the suggestion
        EXPECT_FALSE(Find<wxCollapsiblePane>(d, "advanced")->IsExpanded());
    });
}

// A rejected key is reported on both lines of page 1, but it must not cost the user the models
// already configured.
TEST_F(WizardTest, RejectedKeyWhileEditingKeepsTheConfiguredModels) {
    ProviderScript script;
    script.models = FixedRoute(JsonReply("{\"error\":{\"message\":\"bad key\"}}", 401, "Unauthorized"));
    m_server.SetHandler(ProviderHandler(script));
    Store(StandinEndpoint(), kKey);
    auto dialog = Make(StandinEndpoint(), false);
    Run(*dialog, [&](EndpointEditDialog& d) {
        // The refresh button may be enabled before the queued load has begun, so a request must
        // have been seen as well. Together they mean that the load has run and ended.
        ASSERT_TRUE(WaitUntil(
            [&] { return Find<wxButton>(d, "refresh")->IsEnabled() && !m_server.Requests().empty(); }));
        EXPECT_EQ(LabelOf(d, "connection_line"),
                  "\xE2\x9C\x97 The saved key was rejected. Click Connection... to paste a new one.");
        EXPECT_EQ(FullStatus(d).rfind("\xE2\x9C\x97 Authentication or access check failed (HTTP 401", 0), 0u)
            << FullStatus(d);
        auto* list = Find<wxCheckListBox>(d, "checklist");
        ASSERT_EQ(list->GetCount(), 1u);
        EXPECT_EQ(list->GetString(0), "test-model");
        EXPECT_EQ(PageOf(d), 1);
    });
}

// A key that was typed before authentication was switched off must neither be sent nor saved.
TEST_F(WizardTest, NoAuthenticationSendsAndSavesNoKey) {
    m_server.SetHandler(ProviderHandler(ProviderScript{}));
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    const int result = Run(*dialog, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        Find<wxTextCtrl>(d, "base_url")->SetValue(m_server.BaseUrl());
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        Click(Find<wxRadioButton>(d, "auth_none"));
        EXPECT_FALSE(Find<wxTextCtrl>(d, "api_key")->IsEnabled());
        EXPECT_EQ(LabelOf(d, "key_status"), "No authentication - requests are sent without a key.");
        Find<wxComboBox>(d, "saved_connection")->SetValue("Not An Id");  // need not be one without a key
        Click(Find<wxButton>(d, "primary"));
        CV_ASSERT_WAIT(PageOf(d) == 1) << FullStatus(d);
        EXPECT_EQ(LabelOf(d, "connection_line"), "Server reached without authentication. Choose a model.");
        auto* list = Find<wxCheckListBox>(d, "checklist");
        // The row is checked without being highlighted, since Save needs no model to use.
        CheckRow(list, RowOf(list, "test-model"), true);
        Click(Find<wxButton>(d, "save"));
    });
    EXPECT_EQ(result, EndpointEditDialog::kPrimaryButtonId);
    ASSERT_EQ(m_server.Requests().size(), 1u);
    // Both usual ways of sending a key are ruled out, the bearer header and the x-api-key header.
    EXPECT_FALSE(m_server.Requests()[0].HasHeader("Authorization"));
    EXPECT_FALSE(m_server.Requests()[0].HasHeader("x-api-key"));
    EXPECT_FALSE(Exists(SecretsStore::FilePath()));
    EndpointStore reread;
    ASSERT_TRUE(reread.Load());
    ASSERT_NE(reread.Find("custom"), nullptr);
    EXPECT_EQ(reread.Find("custom")->authScheme, EndpointStore::AuthScheme::None);
}

// Errors in fields that are hidden in the collapsed pane must open it, or the message would point
// at something the user cannot see.
TEST_F(WizardTest, FieldErrorsOpenTheAdvancedPane) {
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    Run(*dialog, [&](EndpointEditDialog& d) {
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        auto* pane = Find<wxCollapsiblePane>(d, "advanced");
        EXPECT_FALSE(pane->IsExpanded());
        // Every case has one bad field: the first has a bad id with a good address, the others a
        // good id with a bad address. The status must therefore name the field that is really
        // wrong.
        const struct {
            const char* id;
            const char* base;
            const char* status;
        } cases[] = {
            {"Custom", "https://h.test",
             "Choose a connection id using lowercase letters, digits or underscores in Advanced."},
            {"ok", "https://user@h.test",
             "Enter a valid HTTP(S) base URL in Advanced, without credentials, query or fragment."},
            {"ok", "https://h.test/?a=1",
             "Enter a valid HTTP(S) base URL in Advanced, without credentials, query or fragment."},
            {"ok", "ftp://h.test",
             "Enter a valid HTTP(S) base URL in Advanced, without credentials, query or fragment."},
        };
        for (const auto& c : cases) {
            // Collapsed anew for each case; otherwise the pane left open by the case before would
            // satisfy the check further down.
            pane->Collapse();
            Find<wxTextCtrl>(d, "connection_id")->SetValue(c.id);
            Find<wxTextCtrl>(d, "base_url")->SetValue(c.base);
            Click(Find<wxButton>(d, "primary"));
            EXPECT_EQ(FullStatus(d), c.status) << c.id << " " << c.base;
            EXPECT_TRUE(pane->IsExpanded());
            EXPECT_EQ(PageOf(d), 0);
        }
        // Upper case passes as a URL but is not one Connect accepts.
        Find<wxTextCtrl>(d, "base_url")->SetValue("HTTPS://h.test");
        Click(Find<wxButton>(d, "primary"));
        EXPECT_EQ(FullStatus(d), "Base URL must start with http:// or https://.");
    });
    EXPECT_TRUE(m_server.Requests().empty());
}

// Switching reasoning off is refused for this model with one reasoning format and accepted with
// another, while the model and the Off setting stay the same.
TEST_F(WizardTest, ReasoningOffIsRefusedOnlyWhereTheModelRequiresIt) {
    ProviderScript script;
    // One reply is enough: the refused test sends nothing, and with agent tools off the other
    // needs a single chat request.
    script.chat = {ChatMode::kOk};
    m_server.SetHandler(ProviderHandler(script));
    EndpointStore::Endpoint stored = StandinEndpoint();
    stored.models = {{"gpt-6-astra", "Astra", false, true, true}};
    stored.reasoningDialect = "openai";
    Store(stored, kKey);
    auto dialog = Make(stored, false);
    Run(*dialog, [&](EndpointEditDialog& d) {
        ASSERT_TRUE(WaitUntil(
            [&] { return Find<wxButton>(d, "refresh")->IsEnabled() && !m_server.Requests().empty(); }));
        // Counted after the catalogue load is over, so that from here on only the model tests can
        // raise the number.
        const size_t sent = m_server.Requests().size();
        Choose(Find<wxChoice>(d, "test_reasoning"), 1);  // Off
        auto* test = Find<wxButton>(d, "test_button");
        Click(test);
        EXPECT_EQ(FullStatus(d),
                  "This model requires reasoning: Low is its lowest effort. Select Low or Auto under Test "
                  "reasoning.");
        EXPECT_EQ(m_server.Requests().size(), sent);
        // Off is still selected and just the format changes, which shows that the refusal depends
        // on the format and not on the model's name alone.
        Choose(Find<wxChoice>(d, "reasoning_format"), 3);  // Chat template
        Click(test);
        CV_ASSERT_WAIT(test->IsEnabled());
        EXPECT_EQ(FullStatus(d),
                  "\xE2\x9C\x93 gpt-6-astra - chat passed. Tool test skipped: Allow agent tools is off.");
        EXPECT_EQ(m_server.Requests().size(), sent + 1);
    });
}

// Each page keeps its own status line: step 1 never shows what step 2 said,
// on the way back after Connect nor on the edit path's "Connection...".
TEST_F(WizardTest, EachPageKeepsItsOwnStatusLine) {
    m_server.SetHandler(ProviderHandler(ProviderScript{}));
    auto adding = Make(MakeProviderPreset(kPresetOpenAi), true);
    Run(*adding, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        Find<wxTextCtrl>(d, "base_url")->SetValue(m_server.BaseUrl());
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        Click(Find<wxButton>(d, "primary"));
        CV_ASSERT_WAIT(PageOf(d) == 1) << FullStatus(d);
        // Kept from page 1 to be compared twice: page 0 must not show this text, and connecting
        // again must bring it back.
        const std::string models = FullStatus(d);
        Click(Find<wxButton>(d, "back"));
        EXPECT_EQ(PageOf(d), 0);
        EXPECT_NE(FullStatus(d), models);
        EXPECT_NE(FullStatus(d).find("not been independently verified"), std::string::npos) << FullStatus(d);
        EXPECT_EQ(ShownStatus(d).find("Check models to keep"), std::string::npos) << ShownStatus(d);
        Click(Find<wxButton>(d, "primary"));
        CV_ASSERT_WAIT(PageOf(d) == 1) << FullStatus(d);
        EXPECT_EQ(FullStatus(d), models);
    });

    Store(StandinEndpoint(), kKey);
    // The server still has the requests of the first dialog, so the load of the second is counted
    // from this number.
    const size_t asked = m_server.Requests().size();
    auto editing = Make(StandinEndpoint(), false);
    Run(*editing, [&](EndpointEditDialog& d) {
        CV_ASSERT_WAIT(Find<wxButton>(d, "refresh")->IsEnabled() && m_server.Requests().size() == asked + 1);
        const std::string models = FullStatus(d);
        Click(Find<wxButton>(d, "connection_button"));
        EXPECT_EQ(PageOf(d), 0);
        // When editing, page 0 has not connected yet in this dialog, so it shows its neutral
        // opening text although page 1 has already loaded a catalogue.
        EXPECT_EQ(FullStatus(d), "Connect to check your credentials and load models.");
        Click(Find<wxButton>(d, "back"));
        // Going to the connection page and back without a change must not wipe what page 1 had to
        // say.
        EXPECT_EQ(FullStatus(d), models);
    });
}

// A second custom server is a connection of its own: the first keeps its
// address, key and models.
TEST_F(WizardTest, ASecondCustomConnectionGetsAnIdOfItsOwn) {
    m_server.SetHandler(ProviderHandler(ProviderScript{}));
    EndpointStore::Endpoint first = StandinEndpoint("custom");
    // This address differs from the server's, so it would show if the second connection wrote over
    // the first.
    first.baseUrl = "http://127.0.0.1:9";
    Store(first, "sk-first");
    auto dialog = Make(MakeProviderPreset(kPresetOpenRouter), true);
    const int result = Run(*dialog, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        // "custom" is taken, so the suggestion goes on to "custom_2", and the display name gets
        // the same number.
        EXPECT_EQ(Find<wxTextCtrl>(d, "connection_id")->GetValue(), "custom_2");
        EXPECT_EQ(Find<wxTextCtrl>(d, "display_name")->GetValue(), "Custom provider 2");
        // The address of the first custom connection is not carried over. This differs from
        // choosing OpenRouter, where the existing connection is loaded for editing.
        EXPECT_EQ(Find<wxTextCtrl>(d, "base_url")->GetValue(), "");
        EXPECT_EQ(FullStatus(d), "Connect to check your credentials and load models.");
        Find<wxTextCtrl>(d, "base_url")->SetValue(m_server.BaseUrl());
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        Click(Find<wxButton>(d, "primary"));
        CV_ASSERT_WAIT(PageOf(d) == 1) << FullStatus(d);
        auto* list = Find<wxCheckListBox>(d, "checklist");
        CheckRow(list, RowOf(list, "test-model"), true);
        Highlight(list, RowOf(list, "test-model"));
        Click(Find<wxButton>(d, "primary"));
    });
    EXPECT_EQ(result, EndpointEditDialog::kPrimaryButtonId);
    EXPECT_EQ(dialog->SelectedModelRef(), "remote:custom_2/test-model");
    EndpointStore reread;
    ASSERT_TRUE(reread.Load());
    const EndpointStore::Endpoint* kept = reread.Find("custom");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->baseUrl, "http://127.0.0.1:9");
    const EndpointStore::Endpoint* added = reread.Find("custom_2");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->baseUrl, m_server.BaseUrl());
    SecretsStore keys;
    ASSERT_TRUE(keys.Load());
    // Both keys have the name "api_key" and are told apart by the connection id, so saving the
    // second must leave the first as it was.
    EXPECT_EQ(keys.Resolve("custom", "api_key"), "sk-first");
    EXPECT_EQ(keys.Resolve("custom_2", "api_key"), kKey);
}

// A base URL written with /v1 is named beside the field; dropping it moves
// the /v1 into the chat path, and the catalogue is asked for once, at /v1.
TEST_F(WizardTest, ABaseUrlEndingInV1IsPointedOutAndDroppedOnRequest) {
    m_server.SetHandler(ProviderHandler(ProviderScript{}));
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    Run(*dialog, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        auto* base = Find<wxTextCtrl>(d, "base_url");
        auto* drop = Find<wxButton>(d, "drop_version");
        EXPECT_FALSE(drop->IsShown());
        base->SetValue(m_server.BaseUrl() + "/v1");
        // IsShownOnScreen also requires the parents to be visible, so this fails if the button is
        // shown inside a collapsed pane.
        EXPECT_TRUE(drop->IsShownOnScreen());
        EXPECT_TRUE(Find<wxStaticText>(d, "version_note")->IsShownOnScreen());
        // The chat path begins with /v1 too, so a base URL ending in /v1 gives it twice. The
        // preview makes the doubling visible before anything is sent.
        EXPECT_EQ(LabelOf(d, "request_preview"), "POST " + m_server.BaseUrl() + "/v1/v1/chat/completions");
        Click(drop);
        EXPECT_EQ(base->GetValue(), m_server.BaseUrl());
        // The chat path already had its /v1, so dropping it from the base URL leaves one in the
        // joined address and does not add a second here.
        EXPECT_EQ(Find<wxTextCtrl>(d, "chat_path")->GetValue(), "/v1/chat/completions");
        EXPECT_EQ(LabelOf(d, "request_preview"), "POST " + m_server.BaseUrl() + "/v1/chat/completions");
        EXPECT_FALSE(drop->IsShown());
        TypeInto(Find<wxTextCtrl>(d, "api_key"), kKey);
        Click(Find<wxButton>(d, "primary"));
        CV_ASSERT_WAIT(PageOf(d) == 1) << FullStatus(d);
    });
    EXPECT_EQ(Targets(m_server), (std::vector<std::string>{"GET /v1/models"}));
}

// The real wheel over the Reasoning format choice while the page has the
// focus elsewhere leaves the choice alone; given the focus, the choice takes
// the wheel again.
TEST_F(WizardTest, TheWheelOverAChoiceWithoutTheFocusLeavesItAlone) {
    auto dialog = Make(MakeProviderPreset(kPresetOpenAi), true);
    Run(*dialog, [&](EndpointEditDialog& d) {
        Choose(Find<wxChoice>(d, "provider"), kPresetCustom);
        // The format choice sits in the advanced pane and the test uses the real pointer, so the
        // pane has to be open and the choice on the screen.
        ASSERT_TRUE(Find<wxCollapsiblePane>(d, "advanced")->IsExpanded());
        Settle();
        auto* format = Find<wxChoice>(d, "reasoning_format");
        ASSERT_TRUE(format->IsShownOnScreen());
        // Starting from the first entry matters: a positive number of notches moves the choice
        // forward, as the last check shows, so an unwanted move would be noticed.
        ASSERT_EQ(format->GetSelection(), 0);
        Find<wxTextCtrl>(d, "base_url")->SetFocus();
        Settle();
        WheelOver(format, 2);
        EXPECT_EQ(format->GetSelection(), 0) << "the wheel passing over changed the choice";
        format->SetFocus();
        // Focus is handed over by the event loop. If the wheel turned before it arrived, the
        // choice would rightly ignore it and the check would fail for the wrong reason.
        CV_ASSERT_WAIT(format->HasFocus());
        WheelOver(format, 1);
        EXPECT_TRUE(WaitUntil([&] { return format->GetSelection() == 1; }))
            << "with the focus the wheel moves the choice, so the check above can fail";
    });
}
