// The settings and about commands of a real window, with the real dialogs
// answered through the window's recorder.

#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <wx/button.h>
#include <wx/fileconf.h>
#include <wx/stattext.h>
#include <wx/uiaction.h>

#include "app/app_config.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/settings_apply.h"
#include "frame/settings_commands.h"
#include "models/model_files.h"
#include "models/model_ids.h"
#include "models/model_service.h"
#include "session/chat_session.h"
#include "settings/about_dialog.h"
#include "settings/update_installer.h"
#include "settings/settings_dialog.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/settings/settings_dialog_driver.h"
#include "tests/support/model_hub_standin.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"
#include "tests/widgets/transcript_end.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"
#include "widgets/cogwheel_bitmap.h"

using cvtest::ChildrenOf;
using cvtest::FrameWindowTest;
using cvtest::UiRecorder;

namespace {

// Sets the settings dialog's fields to `wanted` and presses OK, as a user
// would: the sliders pressed at the tick of a changed value, a models folder
// change made through Change (the window's picker answers it).
void AnswerSettings(wxDialog& shown, const SettingsResult& wanted) {
    // An ASSERT in this void function leaves only this function, so on a wrong dialog type or an
    // unknown theme name the settings dialog gets no OK press and the calling test runs on.
    auto* dialog = dynamic_cast<SettingsDialog*>(&shown);
    ASSERT_NE(dialog, nullptr);
    // An empty path leaves the model choice as the dialog opened it. The two spaces and the
    // bracket belong to the prefix so that a name such as "other" cannot pick an entry that starts
    // with "other-2".
    if (!wanted.localModelPath.empty())
        cvtest::PickEntryStartingWith(dialog->ModelChoice(), ModelDisplayName(wanted.localModelPath) + "  (");
    // The position in ThemeList is used as the index into the dialog's choice, so both must hold
    // the themes in the same order.
    const std::vector<std::pair<std::string, std::string>> themes = ThemeList();
    const auto theme = std::find_if(themes.begin(), themes.end(),
                                    [&](const auto& entry) { return entry.first == wanted.themeName; });
    ASSERT_NE(theme, themes.end()) << wanted.themeName;
    dialog->ThemeChoice()->SetSelection(static_cast<int>(theme - themes.begin()));
    // The sliders are moved only under their changed flags. The pressed position comes from the
    // tick list, so a wanted length has to be one of the ticks; other lengths go to ApplySettings
    // directly, as the clamp test does.
    if (wanted.contextLengthChanged)
        cvtest::PressTickOf(dialog->ContextSlider(), SettingsDialog::ContextLengthTicks(),
                            wanted.contextLength);
    if (wanted.fontSizeChanged)
        cvtest::PressTickOf(dialog->FontSizeSlider(), SettingsDialog::ChatFontSizeTicks(), wanted.fontSize);
    // The boxes are set whatever the flags say, and so is the theme above. `wanted` therefore has
    // to start from Unchanged(), or boxes the test does not care about would be switched too.
    dialog->AgentDefaultBox()->SetValue(wanted.agentDefault);
    dialog->ContextMeterBox()->SetValue(wanted.contextMeter);
    dialog->KvCacheBox()->SetValue(wanted.kvCacheQ8);
    dialog->MtpBox()->SetValue(wanted.mtp);
    // The folder change comes before OK because OK ends the dialog. Its picker reply must already
    // be queued, which RunSettings does.
    if (wanted.modelsFolderChanged) cvtest::ClickDialogButton(shown, SettingsDialog::kChangeFolderId);
    cvtest::ClickDialogButton(shown, SettingsDialog::kOkId);
}

// A model file the settings dialog lists.
std::string ListedModel(const std::string& name) {
    // Call this before the settings are opened, so that the file is there when the dialog fills
    // its list. The content is just the GGUF magic: enough for a listed file, but no model that
    // could run. The returned path is what a test puts in localModelPath.
    const std::string path = JoinPath(GetModelsFolder(), name);
    cvtest::MakeDirs(GetModelsFolder());
    cvtest::WriteFile(path, "GGUF");
    return path;
}

// The update site the about box asks, over TLS on loopback: a throwaway
// CA trusted through SSL_CERT_FILE (made once per process, since the check
// reads the bundle once) and the window's "UpdateBaseUrl" pointed at it.
struct UpdateSiteStandin {
    // Null until Start succeeds in building it. The server goes away with this object, so a test
    // keeps the site in scope for as long as an about box may ask it something.
    std::unique_ptr<cvtest::ModelHubStandin> hub;

    // The function statics are initialised in order on the first call and live until the process
    // ends, so the folder with the CA file outlasts every test that uses it.
    static const cvtest::TestPki* Pki() {
        static cvtest::TempDir dir;
        static cvtest::TestPki pki;
        // Runs once. A failed attempt is remembered as well: later calls return null without
        // trying again, and Start then returns false.
        static const bool made = [] {
            std::string error;
            const bool ok = cvtest::MakeTestPki(dir.Path(), &pki, &error);
            EXPECT_TRUE(ok) << error;
            // The last argument, 1, replaces a bundle path that the environment may already hold.
            if (ok) ::setenv("SSL_CERT_FILE", pki.caFile.c_str(), 1);
            return ok;
        }();
        return made ? &pki : nullptr;
    }
    // Serves `manifest` as /version.json. A manifest that has to contain the server's own address
    // cannot be written before the server runs, so such tests pass "{}" here and add the real file
    // under the same path afterwards.
    bool Start(const std::string& manifest) {
        const cvtest::TestPki* pki = Pki();
        if (!pki) return false;
        hub = std::make_unique<cvtest::ModelHubStandin>(*pki);
        std::string error;
        if (!hub->Start(&error)) {
            ADD_FAILURE() << error;
            return false;
        }
        cvtest::HubFile file;
        file.head = manifest;
        hub->AddFile("/version.json", file);
        // The address is known only once the hub has started. Flushing puts the entry on disk,
        // where a config object opened later by the about box can read it.
        auto config = OpenConfig();
        config->Write("UpdateBaseUrl", wxString::FromUTF8(hub->BaseUrl()));
        config->Flush();
        return true;
    }
};

// Searches depth first, the window itself before its children, and returns the first match, or
// null when the tree holds no such control.
ChatDisplayCtrl* FindChatCtrl(wxWindow* window) {
    if (auto* ctrl = dynamic_cast<ChatDisplayCtrl*>(window)) return ctrl;
    for (wxWindow* child : window->GetChildren())
        if (ChatDisplayCtrl* found = FindChatCtrl(child)) return found;
    return nullptr;
}

// Gives lower-case digits, the form that WithoutColours matches and that the tests look for in a
// dump: red 46, green 52, blue 64 becomes "#2e3440". The buffer of 8 is exactly the hash sign, six
// digits and the terminating zero.
std::string Hex(const wxColour& c) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", c.Red(), c.Green(), c.Blue());
    return text;
}

// The dump without its colours.
std::string WithoutColours(const std::string& dump) {
    // "#2e3440" becomes a bare "#", so a run keeps its place in the dump and two dumps that differ
    // only in colour compare equal. Upper-case digits would not match.
    return std::regex_replace(dump, std::regex("#[0-9a-f]{6}"), "#");
}

// The lines that hold something; blank paragraphs between messages vary
// with how a reply ended.
std::vector<std::string> FilledLines(const std::string& dump) {
    std::vector<std::string> lines;
    size_t begin = 0;
    // Traced on "a\n\nb", size 4: begin 0 gives "a", begin 2 finds an empty line and adds nothing,
    // begin 3 runs to the end and gives "b", and begin 5 stops the loop. With a trailing newline
    // the last round is empty and adds nothing.
    while (begin <= dump.size()) {
        size_t end = dump.find('\n', begin);
        if (end == std::string::npos) end = dump.size();
        if (end > begin) lines.push_back(dump.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// The dump's line holding `text`.
std::string DumpLineWith(const std::string& dump, const std::string& text) {
    // Looks at the first occurrence only. In "ab\ncd" the text "d" is at 4, the newline before it
    // at 2, and the result is "cd". A missing text gives an empty string, in which no colour is
    // found, so a check that a colour is absent needs a check for a present one beside it.
    const size_t at = dump.find(text);
    if (at == std::string::npos) return std::string();
    const size_t begin = dump.rfind('\n', at);
    const size_t end = dump.find('\n', at);
    return dump.substr(
        begin == std::string::npos ? 0 : begin + 1,
        end == std::string::npos ? std::string::npos : end - (begin == std::string::npos ? 0 : begin + 1));
}

// Opens the config anew on every call, so it sees what was stored and not what the running window
// holds in memory. A missing key or a config that cannot be opened gives -1, as Read leaves the
// value alone when it finds nothing.
long ConfigNumber(const char* key) {
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    long value = -1;
    if (config) config->Read(key, &value);
    return value;
}

// A test takes Unchanged(), alters the fields it is about together with their changed flags, and
// hands the result to RunSettings, which drives the real dialog. Text() and Transcript() then show
// what the window made of it.
class SettingsWindowTest : public FrameWindowTest {
protected:
    AppState& App() { return *wxGetApp().m_appState; }

    // A dialog result equal to what is stored now.
    SettingsResult Unchanged() {
        // The changed flags and the model path keep the defaults of SettingsResult. Take a fresh
        // one after every applied change: an older copy would put the earlier theme and boxes
        // back, since AnswerSettings sets those every time.
        SettingsResult r;
        r.themeName = App().Theme().name;
        r.contextLength = App().Settings().contextLength;
        r.fontSize = App().Settings().chatFontSize;
        r.agentDefault = App().Settings().agentDefaultOn;
        r.contextMeter = App().Settings().contextMeterOn;
        r.kvCacheQ8 = App().Settings().kvCacheQ8;
        r.mtp = App().Settings().mtpEnabled;
        return r;
    }

    // Opens the settings from the header and answers the dialog with `result`.
    void RunSettings(MyFrame* frame, const SettingsResult& result) {
        // Counted first because some tests open the settings several times; the check below wants
        // exactly one more dialog.
        const size_t before = m_ui.modals.size();
        // The dialog asks for the folder while it is open, so the folder has to exist and the
        // picker's reply has to be queued before the button is clicked.
        if (result.modelsFolderChanged) {
            const std::string folder = m_home->Sub("other models");
            cvtest::MakeDirs(folder);
            m_ui.ReplyFolder(folder);
        }
        // The answer is queued before the click, since the click runs the dialog to its end.
        // `result` is captured by value, so the queued answer does not depend on the caller's
        // object.
        m_ui.ReplyModal([result](wxDialog& dialog) {
            EXPECT_NE(dynamic_cast<SettingsDialog*>(&dialog), nullptr);
            return UiRecorder::ShowAndAnswer(dialog,
                                             [result](wxDialog& shown) { AnswerSettings(shown, result); });
        });
        cvtest::ClickButton(frame->ButtonSet().settings);
        cvtest::Settle();
        ASSERT_EQ(m_ui.modals.size(), before + 1);
        EXPECT_EQ(m_ui.modals.back().parent, frame);
        EXPECT_FALSE(m_ui.modals.back().dismissOnClick);
    }

    // Reads the fixture's current window, m_frame, and not a frame passed in. The text comes back
    // as UTF-8, so offsets into it count bytes.
    std::string Text() { return WxToUtf8(FindChatCtrl(m_frame)->GetValue()); }
};

}  // namespace

TEST_F(SettingsWindowTest, ThemeChangeReplaysTheTranscriptInTheNewColours) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "Hi there, replayed in colour.", "--pieces", "3"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    // The colour checks further down compare nord with light, so the test is meaningful only if it
    // starts on nord.
    ASSERT_EQ(App().Theme().name, "nord");
    // The replay shows the conversation; the start-up's status line is not part of it.
    const auto withoutStartupLine = [](std::string text) {
        // Cuts the notice's line and the newlines after it: "a\nNOTICE\n\nb" becomes "a\nb". With
        // the notice left in, the text before the change could not be a prefix of the text after
        // it, because the replay is built from the conversation's messages.
        const size_t at = text.find("test-model ready (remote: Stand-in).");
        if (at == std::string::npos) return text;
        const size_t start = text.rfind('\n', at);
        const size_t from = start == std::string::npos ? 0 : start + 1;
        size_t to = text.find('\n', at);
        to = to == std::string::npos ? text.size() : text.find_first_not_of('\n', to);
        text.erase(from, (to == std::string::npos ? text.size() : to) - from);
        return text;
    };
    const std::string textBefore = withoutStartupLine(Text());
    const std::string dumpBefore = withoutStartupLine(Transcript());
    ASSERT_NE(textBefore.find("Hi there, replayed in colour."), std::string::npos) << textBefore;

    SettingsResult r = Unchanged();
    r.themeName = "light";
    r.themeChanged = true;
    RunSettings(frame, r);
    EXPECT_EQ(m_ui.modals.size(), 1u);
    EXPECT_EQ(App().Theme().name, "light");

    const std::string textAfter = Text();
    const std::string dumpAfter = Transcript();
    // The same text, then the notice.
    ASSERT_EQ(textAfter.rfind(textBefore, 0), 0u) << textAfter;
    // The search starts behind the replayed text, so the notice has to follow the conversation.
    EXPECT_NE(textAfter.find("Theme changed to light.", textBefore.size()), std::string::npos) << textAfter;
    // The same runs, only recoloured.
    const std::vector<std::string> runsBefore = FilledLines(WithoutColours(dumpBefore));
    // One filled line more than before is expected, the notice at the end, which the comparison
    // leaves off. The size is asserted first, which also makes `end() - 1` valid.
    std::vector<std::string> runsAfter = FilledLines(WithoutColours(dumpAfter));
    ASSERT_EQ(runsAfter.size(), runsBefore.size() + 1) << dumpBefore << "\n---\n" << dumpAfter;
    EXPECT_EQ(std::vector<std::string>(runsAfter.begin(), runsAfter.end() - 1), runsBefore);
    const ThemeData light = ThemeByName("light");
    const ThemeData nord = ThemeByName("nord");
    // If the two themes shared a colour, the checks on it would prove nothing, so the difference
    // is asserted before the colours are looked for.
    ASSERT_NE(light.text, nord.text);
    // The assistant's name and the first words of the reply share a line of the dump, so the line
    // found by the reply's text also carries the name's colour.
    const std::string replyBefore = DumpLineWith(dumpBefore, "Hi there, replayed in colour.");
    const std::string replyAfter = DumpLineWith(dumpAfter, "Hi there, replayed in colour.");
    ASSERT_NE(light.assistantName, nord.assistantName);
    EXPECT_NE(replyBefore.find(Hex(nord.assistantName)), std::string::npos) << replyBefore;
    EXPECT_NE(replyAfter.find(Hex(light.assistantName)), std::string::npos) << replyAfter;
    EXPECT_EQ(replyAfter.find(Hex(nord.assistantName)), std::string::npos) << replyAfter;
    // The user's words in the new text colour.
    EXPECT_NE(DumpLineWith(dumpAfter, "hello").find(Hex(light.text)), std::string::npos) << dumpAfter;
    EXPECT_EQ(ConfigNumber("ContextLength"), App().Settings().contextLength);
}

TEST_F(SettingsWindowTest, ReplayShowsMessagesAsTheTranscriptDoes) {
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    // Builds a message with a role and content and nothing else; attachments and a model id are
    // added by hand where a case needs them.
    auto message = [](const std::string& role, const std::string& content) {
        Poco::JSON::Object::Ptr m = new Poco::JSON::Object;
        m->set("role", role);
        m->set("content", content);
        return m;
    };
    // The new entries go into a local vector behind whatever the history already holds. Nothing
    // reaches the window until RestoreMessages hands the vector over and a theme change triggers
    // the replay.
    std::vector<Poco::JSON::Object::Ptr> messages = frame->Session().History()->GetMessages();
    // The context block ends at the blank line; only "what is in these?" behind it may be shown,
    // with the attachments listed in front.
    Poco::JSON::Object::Ptr user = message("user", "[Session context: now]\n\nwhat is in these?");
    Poco::JSON::Array::Ptr attachments = new Poco::JSON::Array;
    Poco::JSON::Object::Ptr image = new Poco::JSON::Object;
    image->set("kind", "image");
    image->set("filename", "a.png");
    Poco::JSON::Object::Ptr text = new Poco::JSON::Object;
    text->set("kind", "text_file");
    text->set("filename", "");
    attachments->add(image);
    attachments->add(text);
    user->set("attachments", attachments);
    messages.push_back(user);
    // Without a blank line there is no user text behind the context, so nothing of this message
    // may appear. The later search for "Session context" covers both this message and the one
    // above.
    messages.push_back(message("user", "[Session context: only context, no blank line]"));
    // Two messages with the same role and different fates: the goal instruction is kept out of the
    // transcript, the plain system line is shown. The replay therefore has to go by the text and
    // not by the role alone.
    messages.push_back(message("system", "Goal continuation instruction: keep going"));
    messages.push_back(message("system", "A kept system line."));
    // A user message with no "content" at all. It stands before the assistant's reply, so finding
    // "Two files." later also shows that the replay carried on past it.
    Poco::JSON::Object::Ptr broken = new Poco::JSON::Object;
    broken->set("role", "user");
    messages.push_back(broken);
    Poco::JSON::Object::Ptr reply = message("assistant", "Two files.");
    // The id differs from the window's own model. The replay has to label the reply with the model
    // stored in the message, shown by the last part of the id, "Other-Model".
    reply->set("model", "remote:standin/Other-Model");
    messages.push_back(reply);
    frame->Session().History()->RestoreMessages(std::move(messages));

    SettingsResult r = Unchanged();
    r.themeName = "light";
    r.themeChanged = true;
    RunSettings(frame, r);
    const std::string shown = Text();
    // The attachments come out as one bracketed list in the order they were added, followed by the
    // user's words. The symbols are written as UTF-8 bytes to match what Text() returns.
    EXPECT_NE(shown.find("[\xF0\x9F\x96\xBC a.png, \xF0\x9F\x93\x84 text file] what is in these?"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("Session context"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Goal continuation"), std::string::npos) << shown;
    EXPECT_NE(shown.find("A kept system line."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Other-Model"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Two files."), std::string::npos) << shown;
    EXPECT_NE(shown.find("Theme changed to light."), std::string::npos) << shown;
}

TEST_F(SettingsWindowTest, ThemeChangeOnAnEmptyChatOnlyReports) {
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    // With no messages there is nothing to replay, so this text has to survive as the beginning of
    // the later one.
    const std::string before = Text();
    SettingsResult r = Unchanged();
    r.themeName = "dracula";
    r.themeChanged = true;
    // Theme and size change in one OK, and the window answers with a single combined notice
    // instead of one for each.
    r.fontSize = 18;
    r.fontSizeChanged = true;
    RunSettings(frame, r);
    EXPECT_EQ(App().Settings().chatFontSize, 18);
    EXPECT_EQ(FindChatCtrl(frame)->GetFont().GetPointSize(), 18);
    EXPECT_EQ(Text().rfind(before, 0), 0u);
    EXPECT_NE(Text().find("Theme and font size updated.", before.size()), std::string::npos) << Text();
}

TEST_F(SettingsWindowTest, ContextLengthIsClampedStoredAndAnnouncesTheReload) {
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    struct Case {
        int asked;
        int stored;
        const char* line;
    };
    // 3000 is raised to 4096 and 300000 is cut to 262144, while 32768 lies in range and stays. The
    // notice divides the stored length, not the asked one, by 1024: 4096 gives 4k, 262144 gives
    // 256k and 32768 gives 32k.
    const Case cases[] = {
        {3000, 4096, "Reloading with 4k context, q8 KV cache, MTP auto..."},
        {300000, 262144, "Reloading with 256k context, q8 KV cache, MTP auto..."},
        {32768, 32768, "Reloading with 32k context, q8 KV cache, MTP auto..."},
    };
    // The expected lines name the q8 cache and automatic MTP, so both settings have to be on at
    // the start.
    ASSERT_TRUE(App().Settings().kvCacheQ8 && App().Settings().mtpEnabled);
    const std::vector<int>& ticks = SettingsDialog::ContextLengthTicks();
    for (const Case& c : cases) {
        // Only the text added from here on is searched, so that a line left by an earlier case
        // cannot satisfy this one.
        const size_t start = Text().size();
        SettingsResult r = Unchanged();
        r.contextLength = c.asked;
        r.contextLengthChanged = true;
        // The slider offers only its ticks; a value past them is handed to
        // the window as a dialog result, which is what the clamp is for.
        if (std::find(ticks.begin(), ticks.end(), c.asked) != ticks.end())
            RunSettings(frame, r);
        else
            frame->Settings()->ApplySettings(r);
        EXPECT_EQ(App().Settings().contextLength, c.stored);
        EXPECT_EQ(ConfigNumber("ContextLength"), c.stored);
        // No local model is loaded: the reload waits for the next one.
        const std::string added = Text().substr(start);
        // The later-notice is searched from this position, so it has to come after the reload
        // line. If the reload line is missing, the second search fails too, since it starts at
        // npos.
        const size_t reload = added.find(c.line);
        EXPECT_NE(reload, std::string::npos) << added;
        EXPECT_NE(added.find(kLocalServerLaterNotice, reload), std::string::npos) << added;
        EXPECT_EQ(added.find("Theme"), std::string::npos) << added;
    }

    // The KV cache and MTP switched off together.
    const size_t start = Text().size();
    // Taken after the loop, so the length is the 32768 of the last case; that is why the expected
    // line says 32k. Two server settings changed by one OK are announced in one line.
    SettingsResult r = Unchanged();
    r.kvCacheQ8 = false;
    r.kvCacheChanged = true;
    r.mtp = false;
    r.mtpChanged = true;
    RunSettings(frame, r);
    EXPECT_FALSE(App().Settings().kvCacheQ8);
    EXPECT_FALSE(App().Settings().mtpEnabled);
    EXPECT_NE(Text().substr(start).find("Reloading with 32k context, f16 KV cache, MTP off..."),
              std::string::npos);
}

TEST_F(SettingsWindowTest, AnotherWindowGeneratingOnTheLocalServerKeepsTheModel) {
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    ModelService* service = wxGetApp().m_modelService.get();
    // A bare event handler plays the other window. To the model service it is a frame that reports
    // itself busy on the local server, which is what makes the settings ask before they interrupt
    // it.
    wxEvtHandler otherWindow;
    auto otherAlive = std::make_shared<bool>(true);
    service->AttachFrameSink(&otherWindow, otherAlive, [] { return FrameBusyKind::LocalServer; });

    // The question is answered No, so the server changes are to be dropped. The reply is queued
    // first because the question comes up inside RunSettings.
    m_ui.ReplyMessage(wxNO);
    const std::string modelBefore = frame->Switcher()->ActiveModelId();
    const int contextBefore = App().Settings().contextLength;
    const size_t start = Text().size();
    // Two server changes, model and context length, are mixed with a visual one. The single
    // question has to cover both server changes, and refusing it must not hold back the theme.
    SettingsResult r = Unchanged();
    r.localModelPath = ListedModel("other.gguf");
    r.modelChanged = true;
    r.contextLength = 65536;
    r.contextLengthChanged = true;
    r.themeName = "light";
    r.themeChanged = true;
    RunSettings(frame, r);
    // Detached straight after the run, ahead of the ASSERTs that may leave the test: the service
    // must not keep a pointer to a handler that lives on this stack.
    service->DetachFrameSink(&otherWindow);

    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].caption, "Model Switch");
    EXPECT_EQ(m_ui.messages[0].text, kSettingsInterruptQuestion);
    EXPECT_EQ(m_ui.messages[0].style, wxYES_NO | wxICON_WARNING);
    EXPECT_EQ(m_ui.messages[0].parent, frame);
    const std::string added = Text().substr(start);
    EXPECT_NE(added.find(kSettingsServerChangesDropped), std::string::npos) << added;
    EXPECT_EQ(added.find("Loading"), std::string::npos) << added;
    EXPECT_EQ(added.find("Reloading"), std::string::npos) << added;
    // The visual part still applies and is reported.
    EXPECT_NE(added.find("Theme changed to light."), std::string::npos) << added;
    EXPECT_EQ(App().Theme().name, "light");
    // A refusal drops the server changes whole: the length is not even stored for a later load,
    // and the active model is the one from before.
    EXPECT_EQ(App().Settings().contextLength, contextBefore);
    EXPECT_EQ(frame->Switcher()->ActiveModelId(), modelBefore);
}

TEST_F(SettingsWindowTest, BusyWindowRefusesSettings) {
    // The reply is cut into 20 pieces with a 60 ms delay, so that the window is still generating
    // while the checks up to WaitIdle run.
    MyFrame* frame =
        OpenWindowOnStandin({"--text", "a slow reply in many pieces", "--pieces", "20", "--delay-ms", "60"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(frame->IsBusy());
    EXPECT_EQ(frame->Settings()->InstallBlockedReason(),
              "A chat is still running. Stop it or let it finish, then install the update.");
    cvtest::ClickButton(frame->ButtonSet().settings);
    // No dialog answer is queued: the click must end in a message without the settings ever
    // opening.
    EXPECT_TRUE(m_ui.modals.empty());
    EXPECT_EQ(m_ui.MessageLines(),
              std::vector<std::string>{"Settings: Cannot change settings while generating response"});
    EXPECT_EQ(m_ui.messages[0].style, wxOK | wxICON_INFORMATION);
    ASSERT_TRUE(WaitIdle());
    // The reason is worked out at the time of asking. An empty string means that an update may be
    // installed, and the same window gives it as soon as the reply is done.
    EXPECT_EQ(frame->Settings()->InstallBlockedReason(), "");
}

TEST_F(SettingsWindowTest, AgentDefaultChangesNewChatsOnly) {
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(frame->View()->AgentMode());
    SettingsResult r = Unchanged();
    r.agentDefault = true;
    r.agentDefaultChanged = true;
    // Flipped from the stored value, so the check holds whichever way the meter starts.
    // AnswerSettings sets the box from the value, hence no flag beside it.
    r.contextMeter = !App().Settings().contextMeterOn;
    const bool meter = r.contextMeter;
    RunSettings(frame, r);
    EXPECT_TRUE(App().Settings().agentDefaultOn);
    EXPECT_EQ(App().Settings().contextMeterOn, meter);
    // The open chat keeps its mode; the new default is stored and announced for chats started
    // later.
    EXPECT_FALSE(frame->View()->AgentMode());
    EXPECT_NE(Text().find("New chats will start with agent mode enabled."), std::string::npos) << Text();
    std::unique_ptr<wxFileConfig> config = OpenConfig();
    // Starts as false so that the final check can pass only on a value actually read from the
    // config.
    bool stored = false;
    ASSERT_TRUE(config->Read("AgentDefaultOn", &stored));
    EXPECT_TRUE(stored);
}

TEST_F(SettingsWindowTest, ModelsFolderChangeClearsTheChat) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "before the folder change"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    ASSERT_FALSE(frame->Session().History()->GetMessages().empty());
    // Noted before the change, because clearing the chat leaves no conversation to ask for its
    // path afterwards.
    const std::string conversationPath = frame->Session().History()->GetFilePath();
    ASSERT_FALSE(conversationPath.empty());
    SettingsResult r = Unchanged();
    r.modelsFolderChanged = true;
    r.themeName = "light";
    r.themeChanged = true;
    RunSettings(frame, r);
    EXPECT_TRUE(frame->Session().History()->GetMessages().empty());
    EXPECT_EQ(Text().find("before the folder change"), std::string::npos) << Text();
    EXPECT_NE(Text().find("Models folder changed. Open Settings to load a model."), std::string::npos)
        << Text();
    // The theme is applied, as the check below shows, but the transcript mentions the folder
    // alone.
    EXPECT_EQ(Text().find("Theme changed"), std::string::npos) << Text();
    EXPECT_EQ(App().Settings().model, "");
    EXPECT_EQ(App().Theme().name, "light");
    // The conversation was saved before it was cleared.
    ASSERT_TRUE(cvtest::Exists(conversationPath));
    EXPECT_NE(cvtest::ReadFile(conversationPath).find("before the folder change"), std::string::npos);
}

TEST_F(SettingsWindowTest, LocalModelChangeSavesClearsAndLoads) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "from the old model"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    // Has to be read while the old conversation is still open; the last check uses it to show that
    // the reply was saved before the chat was cleared.
    const std::string conversationPath = frame->Session().History()->GetFilePath();
    const std::string model = ListedModel("Other-Model-Q4.gguf");
    SettingsResult r = Unchanged();
    r.localModelPath = model;
    r.modelChanged = true;
    r.themeName = "light";
    r.themeChanged = true;
    RunSettings(frame, r);
    EXPECT_TRUE(frame->Session().History()->GetMessages().empty());
    EXPECT_EQ(Text().find("from the old model"), std::string::npos) << Text();
    // Only the start of the load is checked. The file is a four-byte stub, so no test here may
    // count on the load finishing.
    EXPECT_NE(Text().find("Loading Other-Model-Q4..."), std::string::npos) << Text();
    // A model change ends before the visual notices.
    EXPECT_EQ(Text().find("Theme changed"), std::string::npos) << Text();
    EXPECT_EQ(App().Theme().name, "light");
    // For a local model the id is the path of its file, whereas a remote one starts with
    // "remote:".
    EXPECT_EQ(frame->Switcher()->CurrentModelId(), model);
    EXPECT_NE(cvtest::ReadFile(conversationPath).find("from the old model"), std::string::npos);
}

TEST_F(SettingsWindowTest, ReloadWithALoadedLocalModelDoesNotWait) {
    MyFrame* frame = OpenWindowOnLocalStandin({}, m_home->Sub("models/settings-model.gguf"));
    ASSERT_NE(frame, nullptr);
    // The counterpart of the clamp test, which has no local model: here one is active, so the
    // reload is announced without the notice that it waits for a later load.
    ASSERT_TRUE(App().ActiveTarget().isLocal);
    const size_t start = Text().size();
    SettingsResult r = Unchanged();
    r.contextLength = 16384;
    r.contextLengthChanged = true;
    RunSettings(frame, r);
    const std::string added = Text().substr(start);
    EXPECT_NE(added.find("Reloading with 16k context, q8 KV cache, MTP auto..."), std::string::npos) << added;
    EXPECT_EQ(added.find(kLocalServerLaterNotice), std::string::npos) << added;
    EXPECT_EQ(App().Settings().contextLength, 16384);
}

// A stand-in installer: a Python script that leaves its argv in a mark
// file, padded with comment lines so the download takes a few reports.
cvtest::HubFile StandinInstaller(const std::string& mark) {
    // `mark` is pasted between single quotes into the Python source, so the path must not contain
    // a quote. The script writes its arguments one per line, which is how the test later checks
    // their order.
    cvtest::HubFile file;
    file.head = "#!/usr/bin/python3\nimport sys\nopen('" + mark + "', 'w').write('\\n'.join(sys.argv))\n";
    // One hash sign, 65534 letters and a newline make 65536 bytes, a comment to Python. Sent 24
    // times that is 1572864 bytes behind the head, and the delay between blocks keeps the download
    // from ending at once.
    file.block = "#" + std::string(65534, 'x') + "\n";
    file.repeat = 24;
    file.blockDelayMs = 5;
    return file;
}

std::string Sha256Hex(const std::string& bytes) {
    // Hashes through a temporary file with the application's own function, so the manifest's
    // digest is made the same way as the one the download is compared with. The second result is
    // not needed.
    uint64_t ignored = 0;
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("f"), bytes);
    return UpdateInstaller::Sha256File(dir.Sub("f"), ignored);
}

TEST_F(SettingsWindowTest, AboutDownloadsTheUpdateSavesTheChatAndClosesForTheInstaller) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "kept reply"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    UpdateSiteStandin site;
    // The manifest below needs the hub's address, so an empty object is served until the real one
    // can be added.
    ASSERT_TRUE(site.Start("{}"));
    const std::string mark = m_home->Sub("installer-ran");
    const cvtest::HubFile installer = StandinInstaller(mark);
    site.hub->AddFile("/releases/Corvantis-0.2.0.run", installer);
    cvtest::HubFile manifest;
    // Prefix over the full Size gives the installer's whole content, head and repeated blocks
    // together; a digest of the head alone would not match the download.
    manifest.head = R"({"version":"0.2.0","installer_url":")" +
                    site.hub->Url("/releases/Corvantis-0.2.0.run") + R"(","sha256":")" +
                    Sha256Hex(installer.Prefix(installer.Size())) + R"("})";
    site.hub->AddFile("/version.json", manifest);

    // The about box as the user answers it: the check, Download and
    // Install, the download to its end.
    std::vector<std::string> seen;
    // Used for both openings of the about box, and every run adds three strings to `seen`. The
    // exact comparison below therefore has to stand before the second click. Capturing by
    // reference works because both dialogs run inside this test.
    auto installFromAbout = [&](wxDialog& dialog) {
        return UiRecorder::ShowAndAnswer(dialog, [&](wxDialog& shown) {
            auto* about = dynamic_cast<CvAboutDialog*>(&shown);
            ASSERT_NE(about, nullptr);
            // The version check answers asynchronously, so the status and the button label are
            // read only once it has found the update.
            CV_ASSERT_WAIT(about->State() == CvAboutDialog::UpdateState::UpdateAvailable);
            seen.push_back(WxToUtf8(about->StatusText()));
            seen.push_back(WxToUtf8(about->MainButton()->GetLabel()));
            cvtest::ClickButton(about->MainButton());
            EXPECT_EQ(about->State(), CvAboutDialog::UpdateState::Downloading);
            // The dialog ends itself when the download is through. Its last status is read right
            // after that, while the dialog object still exists.
            CV_ASSERT_WAIT(!about->IsModal());
            seen.push_back(WxToUtf8(about->StatusText()));
        });
    };
    m_ui.ReplyModal(installFromAbout);
    m_ui.ReplyModal(installFromAbout);

    // Another window that will not close: nothing is started.
    auto* blocker = new wxFrame(nullptr, wxID_ANY, "blocker");
    // Refuses an ordinary close and so stops the installation. A forced close cannot be vetoed;
    // Skip then lets the default handling destroy the frame.
    blocker->Bind(wxEVT_CLOSE_WINDOW, [](wxCloseEvent& event) {
        if (event.CanVeto())
            event.Veto();
        else
            event.Skip();
    });
    blocker->Show();
    size_t start = Text().size();
    cvtest::ClickButton(frame->ButtonSet().about);
    ASSERT_EQ(m_ui.modals.size(), 1u);
    EXPECT_FALSE(m_ui.modals[0].dismissOnClick);
    EXPECT_EQ(seen,
              (std::vector<std::string>{"v0.2.0 is available  (installed: v0.1.19)", "Download and Install",
                                        "Installing... Corvantis will close and reopen."}));
    // One refusing window is enough: the chat gets the notice, the installer has left no mark
    // file, and both windows stay open.
    EXPECT_NE(Text().substr(start).find(kInstallWindowRefusedNotice), std::string::npos) << Text();
    EXPECT_FALSE(blocker->IsBeingDeleted());
    EXPECT_FALSE(cvtest::Exists(mark));
    EXPECT_TRUE(frame->IsShown());

    // Once the other window lets itself close: the chat is saved, the
    // installer runs with its switches and the window closes.
    blocker->Destroy();
    // A plain frame does not veto its close event, so the second attempt gets past it. Settle
    // first lets the blocker's delayed destruction finish; otherwise it could still refuse.
    auto* willing = new wxFrame(nullptr, wxID_ANY, "willing");
    willing->Show();
    cvtest::Settle();
    // The flag is shared with the handler, so it stays valid whichever of the two goes first.
    // Destroy events of child windows travel up to the frame as well, hence the comparison with
    // the event's object.
    auto destroyed = std::make_shared<bool>(false);
    frame->Bind(wxEVT_DESTROY, [destroyed, frame](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame) *destroyed = true;
        event.Skip();
    });
    // Read before the click, as the frame and its session are gone once the installation has
    // begun.
    const std::string conversationPath = frame->Session().History()->GetFilePath();
    cvtest::ClickButton(frame->ButtonSet().about);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(willing));
    CV_ASSERT_WAIT(*destroyed);
    // The window has been destroyed, so the fixture must not be left holding a pointer to it.
    m_frame = nullptr;
    ASSERT_FALSE(conversationPath.empty());
    EXPECT_NE(cvtest::ReadFile(conversationPath).find("kept reply"), std::string::npos);
    // Opening the file creates it before the script has written anything, so waiting for its
    // existence alone could read an empty text.
    CV_ASSERT_WAIT(cvtest::Exists(mark) && !cvtest::ReadFile(mark).empty());
    const std::string argv = cvtest::ReadFile(mark);
    // The leading newline means that something, the script's own path, stands before the first
    // switch. The pattern stops at "/LOG=" because the path behind it differs from run to run.
    EXPECT_NE(
        argv.find("\n/SILENT\n/SP-\n/SUPPRESSMSGBOXES\n/NORESTART\n/CLOSEAPPLICATIONS\n/CVUPDATE=1\n/LOG="),
        std::string::npos)
        << argv;
    cvtest::Settle();
}

// The download page of a newer version opens through the window's launcher.
TEST_F(SettingsWindowTest, AboutOpensANewerVersionsPageThroughTheWindowsLauncher) {
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    UpdateSiteStandin site;
    ASSERT_TRUE(site.Start("{}"));
    const std::string page = site.hub->Url("/releases/latest");
    cvtest::HubFile manifest;
    // This manifest names a page and no installer, so the main button opens the page where the
    // other test's button starts a download.
    manifest.head = R"({"version":"9.9.9","url":")" + page + R"("})";
    site.hub->AddFile("/version.json", manifest);
    m_ui.ReplyModal([](wxDialog& dialog) {
        return UiRecorder::ShowAndAnswer(dialog, [](wxDialog& shown) {
            auto* about = dynamic_cast<CvAboutDialog*>(&shown);
            ASSERT_NE(about, nullptr);
            CV_ASSERT_WAIT(about->State() == CvAboutDialog::UpdateState::UpdateAvailable);
            EXPECT_EQ(WxToUtf8(about->StatusText()), "v9.9.9 is available  (installed: v0.1.19)");
            cvtest::ClickButton(about->MainButton());
            // The dialog is still open after the page has been launched, so the test has to close
            // it to get the click on the about button to return.
            cvtest::ClickButton(about->CloseButton());
        });
    });
    cvtest::ClickButton(frame->ButtonSet().about);
    EXPECT_EQ(m_ui.opened, std::vector<std::string>{page});
}

// A remote model is no file of the list: OK with only the font changed keeps
// it, however many model files the folder holds.
TEST_F(SettingsWindowTest, ARemoteModelStaysWhenOnlyTheFontChanges) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "kept reply"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("hello");
    ASSERT_TRUE(WaitIdle());
    // The names sort on either side of "test-model", so a selection that slipped to a neighbouring
    // entry would change the model and be noticed.
    ListedModel("Aardvark-Model.gguf");
    ListedModel("Zebra-Model.gguf");
    const std::string modelBefore = frame->Switcher()->ActiveModelId();
    const std::string currentBefore = frame->Switcher()->CurrentModelId();
    ASSERT_EQ(currentBefore.rfind("remote:", 0), 0u) << currentBefore;
    std::string firstEntry;
    int selected = -1;
    // Answers the dialog by hand instead of through RunSettings, because the test has to read the
    // model list as the dialog opened it.
    m_ui.ReplyModal([&](wxDialog& dialog) {
        return UiRecorder::ShowAndAnswer(dialog, [&](wxDialog& shown) {
            auto& settings = dynamic_cast<SettingsDialog&>(shown);
            firstEntry = WxToUtf8(settings.ModelChoice()->GetString(0));
            selected = settings.ModelChoice()->GetSelection();
            cvtest::PressTickOf(settings.FontSizeSlider(), SettingsDialog::ChatFontSizeTicks(), 20);
            cvtest::ClickDialogButton(shown, SettingsDialog::kOkId);
        });
    });
    cvtest::ClickButton(frame->ButtonSet().settings);
    EXPECT_EQ(firstEntry, ModelDisplayName(currentBefore));
    // The remote model stands first and is selected, ahead of the files, even though one of them
    // sorts before it by name.
    EXPECT_EQ(selected, 0);
    EXPECT_EQ(App().Settings().chatFontSize, 20);
    EXPECT_EQ(frame->Switcher()->ActiveModelId(), modelBefore);
    EXPECT_EQ(frame->Switcher()->CurrentModelId(), currentBefore);
    EXPECT_FALSE(frame->Session().History()->GetMessages().empty());
    // The transcript is rebuilt in the new font, with no model load in it.
    EXPECT_EQ(Text().find("Loading"), std::string::npos) << Text();
    EXPECT_NE(Text().find("kept reply"), std::string::npos) << Text();
}

// The folder rows go through the window's services: its picker for Change,
// its launcher for Open folder.
TEST_F(SettingsWindowTest, TheFolderRowsUseTheWindowsServices) {
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    const std::string chosen = m_home->Sub("picked models");
    cvtest::MakeDirs(chosen);
    m_ui.ReplyFolder(chosen);
    // Kept only to compare with the picker's parent later. The dialog may be gone by then, so the
    // pointer must not be dereferenced.
    wxWindow* settings = nullptr;
    m_ui.ReplyModal([&](wxDialog& dialog) {
        return UiRecorder::ShowAndAnswer(dialog, [&](wxDialog& shown) {
            settings = &shown;
            // The order matters: Open folder has to show the folder just picked, although the
            // change is not confirmed, and Cancel afterwards has to take it back.
            cvtest::ClickDialogButton(shown, SettingsDialog::kChangeFolderId);
            cvtest::ClickDialogButton(shown, SettingsDialog::kOpenFolderId);
            cvtest::ClickDialogButton(shown, SettingsDialog::kCancelId);
        });
    });
    cvtest::ClickButton(frame->ButtonSet().settings);
    ASSERT_EQ(m_ui.pickers.size(), 1u);
    EXPECT_EQ(m_ui.pickers[0].kind, UiRecorder::PickerKind::Folder);
    EXPECT_EQ(m_ui.pickers[0].parent, settings);
    EXPECT_EQ(m_ui.pickers[0].title, "Choose models folder");
    EXPECT_EQ(m_ui.opened, std::vector<std::string>{chosen});
    // Cancelled: the folder of opening time is back.
    EXPECT_EQ(ReadModelsFolderOverride(), "");
}

// A new theme or font size leaves a long chat on its last line; the lines
// written before the change (the start-up notice, which no replay writes
// again) take the new theme's colours, and so do the header's buttons.
TEST_F(SettingsWindowTest, ThemeAndFontChangesKeepTheEndInViewAndRecolourEverything) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "unused"});
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(App().Theme().name, "nord");
    ChatDisplayCtrl* ctrl = FindChatCtrl(frame);
    const std::string notice = "test-model ready (remote: Stand-in).";
    // Text() counts bytes while the control counts characters, so the part before the notice is
    // converted and measured again. If the notice is missing, the whole text is measured and the
    // ASSERT below stops the test before the position is used.
    const long noticeAt =
        static_cast<long>(wxString::FromUTF8(Text().substr(0, Text().find(notice))).length());
    ASSERT_NE(Text().find(notice), std::string::npos) << Text();
    auto colourAt = [&](long position) {
        wxRichTextAttr attr;
        EXPECT_TRUE(ctrl->GetStyle(position, attr));
        return Hex(attr.GetTextColour());
    };

    // No messages yet: nothing is replayed, the notice is recoloured.
    SettingsResult light = Unchanged();
    light.themeName = "light";
    light.themeChanged = true;
    RunSettings(frame, light);
    ASSERT_EQ(App().Theme().name, "light");
    EXPECT_EQ(colourAt(noticeAt), Hex(App().Theme().systemText));
    cvtest::SaveShotIfAsked(frame, "theme-light-older-notice.png");
    // Each header button in the new theme, the cogwheel's state pictures too.
    const CogwheelColours cogwheel = CogwheelColoursForTheme(App().Theme());
    wxButton* settings = frame->ButtonSet().settings;
    EXPECT_EQ(Hex(settings->GetBackgroundColour()), Hex(App().Theme().headerBackground));
    // The expected picture is drawn at the size of the one shown, and the sizes are asserted equal
    // before the comparison reads the same length from both. wxImage keeps three bytes per pixel,
    // so a picture of 24 by 24 is compared over 1728 bytes.
    for (const auto& [shown, colour] : {std::pair{settings->GetBitmapPressed(), cogwheel.pressed},
                                        std::pair{settings->GetBitmapFocus(), cogwheel.focus},
                                        std::pair{settings->GetBitmapCurrent(), cogwheel.hover}}) {
        const wxImage expected = MakeCogwheelBitmap(colour).GetBitmap(shown.GetSize()).ConvertToImage();
        const wxImage actual = shown.ConvertToImage();
        ASSERT_EQ(actual.GetSize(), expected.GetSize());
        EXPECT_EQ(0, std::memcmp(actual.GetData(), expected.GetData(),
                                 static_cast<size_t>(actual.GetWidth()) * actual.GetHeight() * 3));
    }
    for (wxButton* button :
         {frame->ButtonSet().newChat, frame->ButtonSet().about, frame->ButtonSet().sidebarToggle})
        EXPECT_EQ(Hex(button->GetBackgroundColour()), Hex(App().Theme().headerBackground));

    ChatHistory saved;
    // Sixty exchanges of several paragraphs make the chat far longer than the window, so a view
    // that jumped to the top would not show the last line.
    for (int i = 0; i < 60; ++i) {
        saved.AppendUserMessage("Question " + std::to_string(i), "", {});
        saved.AppendAssistantMessage(
            "Answer " + std::to_string(i) +
                " over a few lines.\n\nA second paragraph that wraps at the window's "
                "width, and then some more words to fill it.\n\nThe last line.",
            "test-model");
    }
    const std::string path = JoinPath(GetConversationsDir(), "long_chat.json");
    ASSERT_TRUE(saved.Save(path, {"test-model"}, true));
    ASSERT_TRUE(frame->Conversations()->LoadConversation(path));
    // Establishes that the chat opens at its end; without this the two later checks could fail for
    // a reason that has nothing to do with the settings.
    cvtest::ExpectEndInView(*frame->Display(), ctrl, "the chat opened");

    SettingsResult nord = Unchanged();
    nord.themeName = "nord";
    nord.themeChanged = true;
    RunSettings(frame, nord);
    cvtest::ExpectEndInView(*frame->Display(), ctrl, "after the theme change");

    // Taken after the return to nord, so this OK changes the font size and nothing else.
    SettingsResult font = Unchanged();
    font.fontSize = 19;
    font.fontSizeChanged = true;
    RunSettings(frame, font);
    EXPECT_EQ(App().Settings().chatFontSize, 19);
    cvtest::ExpectEndInView(*frame->Display(), ctrl, "after the font change");
}

// Closing Settings, with OK or Cancel, gives the composer its focus back: the
// first key typed lands in it and no hint text is left in its way.
TEST_F(SettingsWindowTest, TheComposerHasTheFocusBackAfterSettings) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "unused"});
    ASSERT_NE(frame, nullptr);
    for (bool ok : {true, false}) {
        // The click on the cogwheel focused it.
        frame->ButtonSet().settings->SetFocus();
        if (ok) {
            RunSettings(frame, Unchanged());
        } else {
            m_ui.ReplyModal([](wxDialog& dialog) {
                return UiRecorder::ShowAndAnswer(dialog, [](wxDialog& shown) {
                    cvtest::ClickDialogButton(shown, SettingsDialog::kCancelId);
                });
            });
            cvtest::ClickButton(frame->ButtonSet().settings);
        }
        // Focus may come back some events after the dialog has closed, so the test waits for it
        // instead of checking once.
        CV_ASSERT_WAIT(wxWindow::FindFocus() == frame->Input()) << (ok ? "OK" : "Cancel");
        EXPECT_FALSE(frame->Input()->IsShowingHint());
        // A simulated key press goes to whichever window really has the focus, which setting the
        // value directly would not test.
        wxUIActionSimulator keys;
        keys.Char('x');
        CV_EXPECT_WAIT(frame->Input()->GetValue() == "x") << (ok ? "OK" : "Cancel");
        // Empties the composer so that the round with Cancel again expects exactly "x".
        frame->Input()->SetValue("");
    }
}
