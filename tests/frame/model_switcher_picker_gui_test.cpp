// The model pill in a real window: its clicks, the picker's entries and
// ticks, switching to a local file or a connection model with the texts
// that go with it, the refusals while a reply streams or another window
// generates, the pill's size, and the model settings after files were
// deleted.

#include <gtest/gtest.h>

#include <unistd.h>

#include <wx/button.h>
#include <wx/stattext.h>

#include "app/app_folders.h"
#include "conversation/chat_history.h"
#include "models/model_ids.h"
#include "session/chat_session.h"
#include "session/session_busy.h"
#include "tests/frame/switcher_window_fixture.h"

using cvtest::ScriptedSwitcherUi;
using cvtest::SwitcherWindowTest;

namespace {

// "[x] label", "[ ] label", "-" or "> submenu", one per menu entry.
std::vector<std::string> Lines(const std::vector<ScriptedSwitcherUi::MenuLine>& menu) {
    std::vector<std::string> lines;
    // The separator is tested first, then the submenu flag, then the tick, so a submenu entry
    // never shows a tick box. A checked entry "Alpha" becomes "[x] Alpha"; a submenu entry
    // "Thinking (Auto)" becomes "> Thinking (Auto)".
    for (const ScriptedSwitcherUi::MenuLine& line : menu)
        lines.push_back(line.label == "-" ? "-"
                        : line.submenu    ? "> " + line.label
                                          : std::string(line.checked ? "[x] " : "[ ] ") + line.label);
    return lines;
}

// Adds helpers to the shared fixture that script an answer first and click second, then read back
// what the scripted UI recorded.
class PickerWindowTest : public SwitcherWindowTest {
protected:
    // A window on `model` (from the Model setting), once the model is ready.
    MyFrame* OpenOn(const std::string& model) {
        // The setting has to be in place before the window opens, because the window's start
        // decides from it which model to load.
        State().SetModel(model);
        Open();
        // A failed wait is reported with the transcript but does not stop the test, so the frame
        // is returned either way.
        EXPECT_TRUE(WaitForText(ModelDisplayName(model) + " ready.")) << Transcript();
        return m_frame;
    }
    // Picks `label` from the menu a click on the pill opens.
    void PickFromPill(const std::string& label, MyFrame* frame = nullptr) {
        MyFrame* window = frame ? frame : m_frame;
        // The answer is set before the click because the menu is answered while the click is
        // handled. An empty label picks nothing, which lets a test read the current menu without
        // switching.
        m_switcherUi.Pick(label);
        Release(window->Switcher()->ModelLabel());
    }
    std::vector<std::string> LastMenu() const {
        // Without a recorded menu this gives an empty list, so a comparison fails cleanly where
        // back() on an empty vector would be undefined.
        return m_switcherUi.menus.empty() ? std::vector<std::string>() : Lines(m_switcherUi.menus.back());
    }
};

}  // namespace

TEST_F(PickerWindowTest, EveryPartOfThePillOpensThePickerAndARightClickTheModelSettings) {
    EndpointStore::Endpoint work = Connection("work", "Work", {"gpt-x", "hidden"});
    // Index 1 is "hidden". It has to be missing from the menu expected below, while "gpt-x" of the
    // same connection is listed.
    work.models[1].showInPicker = false;
    StoreConnections({work});
    const std::string alpha = AddModel("Alpha.gguf");
    AddModel("Beta.gguf");
    OpenOn(alpha);

    wxWindow* pill = Pill(m_frame);
    std::vector<wxWindow*> parts = {pill, m_frame->Switcher()->ModelLabel(), m_frame->Switcher()->Dot()};
    // The brackets are reached through no accessor here, so they are found by their text among the
    // pill's static text children.
    for (wxStaticText* label : cvtest::ChildrenOf<wxStaticText>(pill))
        if (label->GetLabel() == "[" || label->GetLabel() == "]") parts.push_back(label);
    // Pill, label and dot make three, the two brackets five. The counts after the loop rely on
    // this number, so a different one ends the test here.
    ASSERT_EQ(parts.size(), 5u);
    for (wxWindow* part : parts) {
        // Both answers change nothing, so every part is tried against the same state: Alpha loaded
        // and selected.
        m_switcherUi.Pick("");
        Release(part);
        m_switcherUi.OnManageModels([] {});
        Release(part, wxEVT_RIGHT_UP);
    }
    // Five parts and five menus mean one menu per click. A click handled by a part and again by
    // the pill around it would push the count higher.
    ASSERT_EQ(m_switcherUi.menus.size(), 5u);
    EXPECT_EQ(LastMenu(), (std::vector<std::string>{"[x] Alpha", "[ ] Beta", "-", "[ ] Work - gpt-x", "-",
                                                    "> Thinking (Auto)"}));
    ASSERT_EQ(m_switcherUi.manageCalls.size(), 5u);
    EXPECT_EQ(m_switcherUi.manageCalls[0].loadedModel, alpha);
    EXPECT_EQ(m_switcherUi.manageCalls[0].selectedModel, alpha);
}

TEST_F(PickerWindowTest, WithOnlyConnectionsThePillOffersTheirModels) {
    StoreConnections({Connection("work", "Work", {"gpt-x", "gpt-y"})});
    Open();
    PickFromPill("Work - gpt-y");
    // No model file was added, so this shows that connection models alone count as something to
    // pick.
    EXPECT_EQ(m_switcherUi.downloaderRuns, 0);
    // The menu was recorded before the pick took effect, so gpt-y is still unticked here although
    // it is the selected model afterwards.
    EXPECT_EQ(LastMenu(),
              (std::vector<std::string>{"[ ] Work - gpt-x", "[ ] Work - gpt-y", "-", "> Thinking (Auto)"}));
    EXPECT_EQ(Service().SelectedModel(), "remote:work/gpt-y");
    EXPECT_EQ(PillText(m_frame), "gpt-y");
}

// With nothing to pick the pill opens the downloader, as the start-up text
// promises; dismissing it again and again leaves one notice, and a model
// downloaded there is loaded.
TEST_F(PickerWindowTest, WithNothingToPickThePillOpensTheDownloaderAndSaysSoOnce) {
    Open();
    EXPECT_EQ(PillText(m_frame), "No model");
    const std::string text = "No models found in " + m_modelsFolder +
                             "\nDownload one through Settings, or drop a .gguf file there.";
    for (int click = 0; click < 3; ++click) {
        m_switcherUi.OnDownloader([] { return ModelSwitcherUi::DownloaderOutcome{wxID_CANCEL, ""}; });
        Release(m_frame->Switcher()->ModelLabel());
    }
    EXPECT_EQ(m_switcherUi.downloaderRuns, 3);
    EXPECT_TRUE(m_switcherUi.menus.empty());
    // Three dismissals, one copy of the notice: it is not repeated while it would follow itself.
    EXPECT_EQ(CountOf(TranscriptOf(m_frame), AsShown(text)), 1u) << Transcript();
    // Something else in between: the notice may come again.
    m_frame->Display()->AppendSystemMessage("something else");
    m_switcherUi.OnDownloader([] { return ModelSwitcherUi::DownloaderOutcome{wxID_CANCEL, ""}; });
    Release(m_frame->Switcher()->ModelLabel());
    // Two is the earlier notice plus the new one after the unrelated message.
    EXPECT_EQ(CountOf(TranscriptOf(m_frame), AsShown(text)), 2u) << Transcript();

    m_switcherUi.OnDownloader([&] {
        // The file is created inside the callback, so the folder stays without a model until the
        // downloader runs, as with a real download. The outcome hands back the path of the new
        // file.
        return ModelSwitcherUi::DownloaderOutcome{wxID_OK, AddModel("Fetched.gguf")};
    });
    Release(m_frame->Switcher()->ModelLabel());
    EXPECT_TRUE(WaitForText("Fetched ready.")) << Transcript();
    EXPECT_EQ(PillText(m_frame), "Fetched");
    // The downloaded model is also written to the Model setting, by its full path in the models
    // folder.
    EXPECT_EQ(StoredModelSetting(), JoinPath(m_modelsFolder, "Fetched.gguf"));
}

// A.gguf and a.gguf in one folder are two models: loading one is no reason
// to call the other loaded, and the tick follows the exact file.
TEST_F(PickerWindowTest, SwitchingLoadsTheExactFileSavesAChatWithMessagesAndStaysQuietWhenNothingChanges) {
    const std::string upper = AddModel("Alpha.gguf");
    // Needs a file system that tells names apart by case; otherwise this would be the same file as
    // the one above.
    const std::string lower = AddModel("alpha.gguf");
    // The upper-case extension checks that such a file is listed too, and that its label is still
    // plain "Beta".
    const std::string beta = AddModel("Beta.GGUF");
    StoreConnections({});
    OpenOn(upper);

    // The model the window already shows ready: nothing to say.
    const std::string before = Transcript();
    PickFromPill("Alpha");
    EXPECT_EQ(Transcript(), before);
    // The expected order is by character code, where capitals come before small letters: "Beta" (B
    // is 66) stands before "alpha" (a is 97).
    EXPECT_EQ(LastMenu(),
              (std::vector<std::string>{"[x] Alpha", "[ ] Beta", "[ ] alpha", "-", "> Thinking (Auto)"}));

    // Another case is another file; an empty chat is not saved.
    PickFromPill("alpha");
    // The search is case-sensitive, so a "Loading Alpha..." from the window's start cannot satisfy
    // it.
    EXPECT_NE(Transcript().find("Loading alpha..."), std::string::npos) << Transcript();
    ASSERT_TRUE(WaitForText("alpha ready.")) << Transcript();
    EXPECT_TRUE(m_frame->Session().History()->GetFilePath().empty());
    // Opens the menu again without picking, since the last recorded one dates from before the
    // switch and still ticks Alpha.
    PickFromPill("");
    EXPECT_EQ(LastMenu(),
              (std::vector<std::string>{"[ ] Alpha", "[ ] Beta", "[x] alpha", "-", "> Thinking (Auto)"}));

    // A chat with messages is saved first and keeps going on the new model.
    m_frame->Session().History()->AppendUserMessage("an earlier question", "", {});
    m_frame->Session().History()->AppendAssistantMessage("an earlier answer", lower);
    PickFromPill("Beta");
    EXPECT_NE(Transcript().find("Loading Beta... new messages in this chat will use it."), std::string::npos)
        << Transcript();
    // A path alone does not prove the save, so the wait also asks for the file on disk.
    EXPECT_TRUE(cvtest::WaitUntil([this] {
        const std::string path = m_frame->Session().History()->GetFilePath();
        return !path.empty() && cvtest::Exists(path);
    }));
    ASSERT_TRUE(WaitForText("Beta ready.")) << Transcript();
    // Three launches in all: the start and two switches. Picking Alpha while it was already
    // running added none.
    EXPECT_EQ(LaunchedModels(), (std::vector<std::string>{upper, lower, beta}));
    EXPECT_EQ(PillText(m_frame), "Beta");
}

TEST_F(PickerWindowTest, AWindowThatShowedAnotherModelHearsTheRunningOneIsAlreadyLoaded) {
    const std::string alpha = AddModel("Alpha.gguf");
    const std::string beta = AddModel("Beta.gguf");
    OpenOn(alpha);
    MyFrame* second = nullptr;
    Open(second);
    // Gives the second window another model without loading it. The server still runs Alpha, so
    // after the refresh this window's dot is dark.
    second->Switcher()->SetCurrentModelId(beta);
    second->Switcher()->RefreshFromServiceState();
    EXPECT_FALSE(DotLit(second));

    PickFromPill("Alpha", second);
    EXPECT_NE(TranscriptOf(second).find("Alpha is already loaded."), std::string::npos)
        << TranscriptOf(second);
    EXPECT_EQ(second->Switcher()->CurrentModelId(), alpha);
    EXPECT_TRUE(second->Switcher()->PendingModelId().empty());
    EXPECT_TRUE(DotLit(second));
    // One launch in total: the second window adopted the running model instead of starting it
    // again.
    EXPECT_EQ(LaunchedModels().size(), 1u);
}

TEST_F(PickerWindowTest, WhileAnotherWindowGeneratesOnTheLocalModelSwitchingAsksFirst) {
    const std::string alpha = AddModel("Alpha.gguf");
    AddModel("Beta.gguf");
    OpenOn(alpha);
    // Another window, busy with a reply from the local server.
    wxEvtHandler other;
    auto otherAlive = std::make_shared<bool>(true);
    // The callback is how the service learns that this window is busy, here with a reply from the
    // local server. That is the state which makes a switch ask first.
    Service().AttachFrameSink(&other, otherAlive, [] { return FrameBusyKind::LocalServer; });

    m_ui.ReplyMessage(wxNO);
    PickFromPill("Beta");
    ASSERT_FALSE(m_ui.messages.empty());
    EXPECT_EQ(m_ui.messages.back().caption, "Model Switch");
    EXPECT_EQ(
        m_ui.messages.back().text,
        "Another window is generating on the local model. Switching models will interrupt it.\n\nSwitch "
        "anyway?");
    // After No nothing may have moved: not the window's model, the service's selection, the
    // transcript or the number of launches.
    EXPECT_EQ(m_frame->Switcher()->CurrentModelId(), alpha);
    EXPECT_EQ(Service().SelectedModel(), alpha);
    EXPECT_EQ(Transcript().find("Loading Beta"), std::string::npos);
    EXPECT_EQ(LaunchedModels().size(), 1u);

    m_ui.ReplyMessage(wxYES);
    PickFromPill("Beta");
    EXPECT_NE(Transcript().find("Loading Beta..."), std::string::npos) << Transcript();
    // The service was given the address of `other`, a local that ends with this body, so it is
    // detached first.
    Service().DetachFrameSink(&other);
}

TEST_F(PickerWindowTest, WhileAReplyStreamsThePillRefusesAboveTheStreamingBlock) {
    // The text is 18 bytes, so pieces of 6 make three. Stalling after the first keeps the reply
    // unfinished while the pill is clicked.
    MyFrame* frame =
        OpenWindowOnStandin({"--text", "Q1Q2Q3Q4Q5Q6Q7Q8Q9", "--piece-bytes", "6", "--stall-after", "1"});
    ASSERT_NE(frame, nullptr);
    frame->Switcher()->SetSwitcherUi(m_switcherUi);
    // With a file there is something to pick, so the empty menu list checked below comes from the
    // refusal and not from an empty picker.
    AddModel("Alpha.gguf");
    TypeAndSend("hello");
    ASSERT_TRUE(cvtest::WaitUntil([frame] { return !frame->Session().History()->GetStreamText().empty(); },
                                  std::chrono::milliseconds(15000)));
    ASSERT_EQ(frame->Session().Busy(), SessionBusy::Generating);
    const std::string streamed = frame->Session().History()->GetStreamText();

    Release(frame->Switcher()->ModelLabel());
    Release(frame->Switcher()->ModelLabel(), wxEVT_RIGHT_UP);
    const std::string transcript = Transcript();
    const size_t refusal =
        transcript.find("Can't switch models while a response is streaming. Stop the response first.");
    const size_t settings =
        transcript.find("Can't open model settings while a response is streaming. Stop the response first.");
    ASSERT_NE(refusal, std::string::npos) << transcript;
    ASSERT_NE(settings, std::string::npos) << transcript;
    // A smaller offset means higher up in the transcript: the notice was inserted before the
    // streaming text and does not split it.
    EXPECT_LT(refusal, transcript.find(streamed));
    EXPECT_LT(settings, transcript.find(streamed));
    EXPECT_TRUE(m_switcherUi.menus.empty());
    EXPECT_TRUE(m_switcherUi.manageCalls.empty());
    // The stalled reply is stopped and the window goes idle before the test ends.
    cvtest::ClickButton(frame->ButtonSet().stop);
    EXPECT_TRUE(WaitIdle());
}

TEST_F(PickerWindowTest, ConnectionModelsActivateWithTheirLabelsAndTheirPillText) {
    EndpointStore::Endpoint bare = Connection("bare", "Bare", {"vendor/model-x"});
    // Without a display name the model's own id, "vendor/model-x", has to appear in the menu, the
    // texts and the pill.
    bare.models[0].displayName.clear();
    EndpointStore::Endpoint wide = Connection("wide", "Wide", {"wide-model"});
    wide.models[0].displayName = std::string(80, 'W');
    StoreConnections(
        {Connection("one", "One", {"shared"}), Connection("two", "Two", {"shared", "own"}), bare, wide});
    OpenOn(AddModel("Alpha.gguf"));

    PickFromPill("One - shared");
    EXPECT_NE(Transcript().find("shared ready (remote: One)."), std::string::npos) << Transcript();
    EXPECT_EQ(Service().SelectedModel(), "remote:one/shared");
    EXPECT_TRUE(DotLit(m_frame));
    EXPECT_EQ(PillText(m_frame), "shared");
    // Both connections that offer the active model show the tick.
    PickFromPill("");
    // The selection is "remote:one/shared", yet the entry of Two is ticked as well, so the tick
    // does not compare the connection. Alpha, loaded at the start, loses its tick to the remote
    // model.
    EXPECT_EQ(LastMenu(),
              (std::vector<std::string>{"[ ] Alpha", "-", "[x] One - shared", "[x] Two - shared",
                                        "[ ] Two - own", "[ ] Bare - vendor/model-x",
                                        "[ ] Wide - " + std::string(80, 'W'), "-", "> Thinking (Auto)"}));

    // In a chat with messages the text says the chat goes on with it.
    m_frame->Session().History()->AppendUserMessage("an earlier question", "", {});
    m_frame->Session().History()->AppendAssistantMessage("an earlier answer", "shared");
    PickFromPill("Bare - vendor/model-x");
    EXPECT_NE(
        Transcript().find("vendor/model-x ready (remote: Bare). New messages in this chat will use it."),
        std::string::npos)
        << Transcript();
    EXPECT_EQ(PillText(m_frame), "vendor/model-x");

    // The pill grows with its text up to 360 pixels.
    PickFromPill("Wide - " + std::string(80, 'W'));
    wxWindow* label = m_frame->Switcher()->ModelLabel();
    // Makes sure the text really is wider than the limit, so that the 360 below comes from the cap
    // and not from a narrow font.
    ASSERT_GE(label->GetTextExtent(label->GetLabel()).x, 400);
    EXPECT_EQ(label->GetMinSize().x, 360);
    EXPECT_EQ(label->GetSize().x, 360);
}

TEST_F(PickerWindowTest, AfterManageModelsDeletedTheSelectedFileThePillMovesOn) {
    const std::string alpha = AddModel("Alpha.gguf");
    const std::string beta = AddModel("Beta.gguf");
    OpenOn(alpha);
    // Selects Beta in the window while the server still runs Alpha, which leaves Beta pending.
    // Loaded and selected model now differ, and the manager has to be told both.
    m_frame->Switcher()->SetCurrentModelId(beta);
    m_frame->Switcher()->RefreshFromServiceState();
    ASSERT_EQ(m_frame->Switcher()->PendingModelId(), beta);

    // The file disappears while the manager is open, so the switcher has to notice the loss once
    // the dialog returns.
    m_switcherUi.OnManageModels([&] { ::unlink(beta.c_str()); });
    Release(m_frame->Switcher()->ModelLabel(), wxEVT_RIGHT_UP);
    ASSERT_EQ(m_switcherUi.manageCalls.size(), 1u);
    EXPECT_EQ(m_switcherUi.manageCalls[0].loadedModel, alpha);
    EXPECT_EQ(m_switcherUi.manageCalls[0].selectedModel, beta);
    EXPECT_NE(Transcript().find("The selected model was deleted. Switched the model pill to Alpha."),
              std::string::npos)
        << Transcript();
    // Alpha is still running and its file still exists, so the window falls back to it and nothing
    // stays pending.
    EXPECT_EQ(m_frame->Switcher()->CurrentModelId(), alpha);
    EXPECT_TRUE(m_frame->Switcher()->PendingModelId().empty());
    EXPECT_EQ(PillText(m_frame), "Alpha");
    EXPECT_TRUE(DotLit(m_frame));

    // Nothing left, not even the file the server runs.
    m_switcherUi.OnManageModels([&] { ::unlink(alpha.c_str()); });
    Release(m_frame->Switcher()->ModelLabel(), wxEVT_RIGHT_UP);
    EXPECT_NE(Transcript().find("The selected model was deleted. Add or download a model before sending."),
              std::string::npos)
        << Transcript();
    EXPECT_TRUE(m_frame->Switcher()->CurrentModelId().empty());
    EXPECT_FALSE(DotLit(m_frame));
    // The fallback to Alpha reused the running server, and losing the last file started nothing
    // either.
    EXPECT_EQ(LaunchedModels().size(), 1u);
}
