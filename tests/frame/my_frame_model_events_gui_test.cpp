// The window's handling of the model service's state, ready and error
// events, and the prompt prewarm of a new chat on a local model.

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <stdexcept>

#include <Poco/AutoPtr.h>
#include <Poco/Logger.h>
#include <wx/button.h>

#include "app/app_state.h"
#include "app/events.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "frame/model_switcher.h"
#include "frame/my_frame.h"
#include "frame/send_controller.h"
#include "models/model_service.h"
#include "platform/process.h"
#include "session/chat_session.h"
#include "session/skill_draft_turn.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/capture_channel.h"
#include "tests/support/gui_test.h"
#include "tests/support/python_run.h"
#include "session/chat_session.h"
#include "widgets/chat_input_ctrl.h"

namespace cvtest {
namespace {

class ModelEventsWindowTest : public FrameWindowTest {
protected:
    // Swaps the application logger's channel for m_channel and lowers the threshold so debug lines
    // get through. The fatal assertion leaves only this helper, not the calling test.
    void CaptureLog() {
        Poco::Logger* logger = wxGetApp().m_appState->Logger();
        ASSERT_NE(logger, nullptr);
        logger->setChannel(m_channel);
        logger->setLevel(Poco::Message::PRIO_DEBUG);
    }
    // Compares whole lines, so the expected text must contain every number and key exactly; a line
    // that merely contains the text does not count.
    bool Logged(const std::string& line) {
        for (const std::string& seen : m_channel->Lines())
            if (seen == line) return true;
        return false;
    }
    // A window on the local model, launched on the stand-in llama-server,
    // once its tool protocol is known.
    MyFrame* OpenWindowOnLocalModel() {
        if (!OpenWindowOnLocalStandin({}, Model())) return nullptr;
        // A fatal gtest assertion cannot be used in a function that returns a value. On a timeout
        // the test is marked failed but still gets its window.
        EXPECT_TRUE(WaitUntil([this] { return m_frame->View()->CurrentToolProtocol() == kToolProtocolXml; }));
        return m_frame;
    }
    // The same string serves as the launched model, as the switcher's current model id and as the
    // first input of the prewarm key, so all uses must agree byte for byte.
    std::string Model() const { return m_home->Sub("models/Alpha-7B-Q4_K_M.gguf"); }

    // The AutoPtr takes over the reference created by new, and the logger holds one of its own
    // once CaptureLog has run.
    Poco::AutoPtr<CaptureChannel> m_channel{new CaptureChannel};
};

TEST_F(ModelEventsWindowTest, StateEventKeepsTheConversationsTurnStatistics) {
    // The first number of the usage pair comes back below as promptTokens, 40.
    MyFrame* frame = OpenWindowOnStandin({"--text", "answer", "--usage", "40,3", "--timings"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("one");
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(frame->Session().Figures().recent.size(), 1u);
    EXPECT_EQ(frame->Session().Figures().last.promptTokens, 40);

    // A transition that is not a conversation switch: the figures come back
    // from turn_stats.tsv.
    ModelService* service = wxGetApp().m_modelService.get();
    service->PublishState(kModelServiceRemoteActive, std::string());
    // The result is ignored because the next line makes the same check and reports the actual
    // size.
    WaitUntil([frame] { return frame->Session().Figures().recent.size() == 1u; });
    EXPECT_EQ(frame->Session().Figures().recent.size(), 1u);
    EXPECT_EQ(frame->Session().Figures().last.promptTokens, 40);
    EXPECT_EQ(frame->View()->CurrentToolProtocol(), kToolProtocolXml);  // the remote connection's protocol

    // A replaced state is ignored.
    wxCommandEvent* old = service->MakeStateEvent(kModelServiceStopped);
    // A state event carries its sequence number in the extra long. One below the current number
    // marks it as already replaced.
    old->SetExtraLong(static_cast<long>(service->StateSequence()) - 1);
    // ProcessEvent runs the handlers before it returns, so the protocol can be checked without
    // waiting. It does not take ownership, hence the delete.
    frame->GetEventHandler()->ProcessEvent(*old);
    delete old;
    EXPECT_EQ(frame->View()->CurrentToolProtocol(), kToolProtocolXml);
}

TEST_F(ModelEventsWindowTest, NewChatOnALocalModelIsPrimedWithTheIndependentKey) {
    // Agent mode has to be on before the window opens, because a prewarm is refused without it.
    wxGetApp().m_appState->SetAgentDefaultOn(true);
    wxGetApp().m_appState->SaveSettings();
    // With the slot worker held back, the queued prewarm stays where the
    // test can read it.
    m_holdSlotWorker = true;
    MyFrame* frame = OpenWindowOnLocalModel();
    ASSERT_NE(frame, nullptr);
    CaptureLog();
    // The protocol answer starts the one-shot prewarm timer.
    ASSERT_TRUE(WaitUntil([frame] { return frame->ModelEvents()->LastPrewarmOutcome().size() == 16; }))
        << frame->ModelEvents()->LastPrewarmOutcome();
    // On success the outcome is the key itself, 16 hex digits; otherwise it is a sentence giving
    // the reason. Even the short "Agent mode is off" has 17 characters, so the length tells them
    // apart.
    const std::string key = frame->ModelEvents()->LastPrewarmOutcome();

    LocalServerManager& server = wxGetApp().m_modelService->Server();
    std::string body;
    {
        // The queue is shared with the slot worker, so it is read under its mutex. The payload is
        // copied out to let the slower Python run happen after the lock is released.
        std::lock_guard<std::mutex> lock(server.SlotQueue()->mutex);
        ASSERT_EQ(server.SlotQueue()->actions.size(), 1u);
        EXPECT_EQ(server.SlotQueue()->actions.front().kind, "prewarm");
        EXPECT_EQ(server.SlotQueue()->actions.front().key, key);
        EXPECT_EQ(server.SlotQueue()->actions.front().heading, "WORKING CONTEXT (this conversation)");
        body = server.SlotQueue()->actions.front().payload;
    }
    // Python reads the system prompt back out of the body and hashes it.
    const std::string script =
        "import json, sys\n"
        "body = json.loads(sys.argv[1])\n"
        "system = ''.join(m['content'] for m in body['messages'] if m['role'] == 'system')\n"
        "assert body['messages'][-1]['content'].endswith('.')\n"
        "cut = system.find('\\n\\nWORKING CONTEXT (this conversation)')\n"
        "stable = system if cut < 0 else system[:cut]\n"
        "data = sys.argv[2].encode()\n"
        "for part in ['xml', 'auto', stable, '']:\n"
        "    data += b'\\x1f' + part.encode()\n"
        "h = 0x14650fb0739d0383\n"
        "for b in data:\n"
        "    h = ((h ^ b) * 0x100000001b3) % (1 << 64)\n"
        "sys.stdout.write('%016x %d' % (h, len(stable.encode())))\n";
    // The script rebuilds the key without the application's hash code. It joins the model path and
    // four parts, xml, auto, the stable system text and an empty string, each led by a 0x1f byte,
    // then xors and multiplies byte by byte modulo 2^64. The stable text ends before the WORKING
    // CONTEXT heading, so what follows that heading cannot change the key.
    const std::string out = cvtest::PythonOutput(script, {body, Model()});
    // The shortest valid output is 16 hex digits, a space and one digit, 18 characters. A failed
    // script prints less, and the substr(17) below would throw on fewer than 17.
    ASSERT_GE(out.size(), 18u) << out;
    EXPECT_EQ(out.substr(0, 16), key) << out;
    EXPECT_NE(out.substr(17), "0");  // the agent system prompt is part of the key
    // The count in the log line is in UTF-8 bytes, which is why the script measures the encoded
    // text and not its characters.
    EXPECT_TRUE(Logged("prewarm: queued (model ready, xml, " + out.substr(17) +
                       " stable system bytes) [key " + key + "]"));

    // The same prefix is not queued twice.
    EXPECT_FALSE(frame->ModelEvents()->MaybePrewarmPromptPrefix("again"));
    // The held worker has not taken the first entry, so the second call finds the same key still
    // waiting. The argument "again" only labels the log line.
    EXPECT_EQ(frame->ModelEvents()->LastPrewarmOutcome(),
              "a prewarm of this prefix is already queued or running");
    EXPECT_TRUE(
        Logged("prewarm: not started (again): a prewarm of this prefix is already queued or running"));

    // A chat with messages keeps its own KV instead.
    frame->Session().History()->AppendUserMessage("hello", std::string(), {});
    // The first prewarm is still queued here, yet the reason given is the non-empty chat.
    EXPECT_FALSE(frame->ModelEvents()->MaybePrewarmPromptPrefix("new chat"));
    EXPECT_EQ(frame->ModelEvents()->LastPrewarmOutcome(),
              "only a new, empty chat is primed (this chat's own KV is saved/restored instead)");
}

TEST_F(ModelEventsWindowTest, PrewarmNeedsAgentMode) {
    wxGetApp().m_appState->SetAgentDefaultOn(false);
    MyFrame* frame = OpenWindowOnLocalModel();
    ASSERT_NE(frame, nullptr);
    // Calling the method directly gives an answer at once, independent of the one-shot timer.
    EXPECT_FALSE(frame->ModelEvents()->MaybePrewarmPromptPrefix("model ready"));
    EXPECT_EQ(frame->ModelEvents()->LastPrewarmOutcome(), "Agent mode is off");
}

TEST_F(ModelEventsWindowTest, StaleAndForeignServerEventsChangeNothing) {
    MyFrame* frame = OpenWindowOnLocalModel();
    ASSERT_NE(frame, nullptr);
    CaptureLog();
    const std::string before = Transcript();
    // Taken after the launch, so it is the generation of the server now running.
    const long generation = static_cast<long>(wxGetApp().m_modelService->Server().Generation());
    const std::string current = " currentGeneration=" + std::to_string(generation);

    wxCommandEvent stale(EVT_LOCAL_SERVER_READY);
    // One below the current generation stands for an event posted by an earlier launch that
    // arrives late.
    stale.SetExtraLong(generation - 1);
    frame->GetEventHandler()->ProcessEvent(stale);
    EXPECT_TRUE(Logged("Frame dropped stale server ready event: eventGeneration=" +
                       std::to_string(generation - 1) + current));
    wxCommandEvent staleError(EVT_LOCAL_SERVER_ERROR);
    staleError.SetExtraLong(0);
    staleError.SetString("old failure");
    frame->GetEventHandler()->ProcessEvent(staleError);
    EXPECT_TRUE(Logged("Frame dropped stale server error event: eventGeneration=0" + current));
    // An unchanged transcript shows that the text "old failure" was not reported to the user.
    EXPECT_EQ(Transcript(), before);
    EXPECT_EQ(frame->View()->CurrentToolProtocol(), kToolProtocolXml);

    // Another window's model failing is not this window's business.
    frame->Switcher()->SetCurrentModelId("/models/Other.gguf");
    wxCommandEvent foreign(EVT_LOCAL_SERVER_ERROR);
    // With the current generation the event passes the stale check, so only the differing model id
    // can hold it back.
    foreign.SetExtraLong(generation);
    foreign.SetString("out of memory");
    frame->GetEventHandler()->ProcessEvent(foreign);
    EXPECT_EQ(Transcript().find("Server error"), std::string::npos);

    // The same event object is sent again with just the model id changed. Now it is reported in
    // the transcript and the tool protocol falls back to unknown.
    frame->Switcher()->SetCurrentModelId(Model());
    frame->GetEventHandler()->ProcessEvent(foreign);
    EXPECT_NE(Transcript().find("Server error: out of memory"), std::string::npos);
    EXPECT_EQ(frame->View()->CurrentToolProtocol(), kToolProtocolUnknown);
}

TEST_F(ModelEventsWindowTest, SkillDesignRepliesAreHandledLocally) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "design answer"});
    ASSERT_NE(frame, nullptr);
    SkillDraftTurn& draft = frame->Session().SkillDraft();
    // Puts the session into a skill design for this name and target path, with no design reply
    // given yet.
    draft.Begin("Tidy", m_home->Sub("Corvantis/Skills/Tidy/SKILL.md"));

    // Nothing designed yet: the window answers itself and sends nothing.
    TypeAndSend("Lets Draft This Skill");
    WaitUntil(
        [this] { return Transcript().find("I am ready to help design this Skill") != std::string::npos; });
    // Lets pending events run first; otherwise a request sent slightly later would escape the
    // check that nothing was sent.
    Settle();
    EXPECT_NE(Transcript().find("I am ready to help design this Skill"), std::string::npos);
    EXPECT_TRUE(RecordedBody(1).empty());
    // The two messages are the typed text and the window's own answer, so a local exchange is
    // still part of the history.
    EXPECT_EQ(frame->Session().History()->GetMessages().size(), 2u);

    // An ordinary reply goes to the model as part of the design.
    TypeAndSend("It should tidy my downloads folder");
    ASSERT_TRUE(WaitIdle());
    // This is request number 1, because the locally answered message used up no number.
    EXPECT_FALSE(RecordedBody(1).empty());

    // The full stop is deliberate: the command is recognised with trailing punctuation.
    TypeAndSend("cancel.");
    WaitUntil([&draft] { return !draft.Design().Active(); });
    EXPECT_FALSE(draft.Design().Active());
    EXPECT_NE(
        Transcript().find("Skill design cancelled. The reserved starter SKILL.md file was left in place."),
        std::string::npos);
    // The design turn was request 1, so an empty body 2 means the cancel never reached the model.
    EXPECT_TRUE(RecordedBody(2).empty());
}

TEST_F(ModelEventsWindowTest, ApprovedDraftIsWrittenAndItsRawReplyNeverShown) {
    // The raw second reply. Its phrase "Tidies downloads." serves as a marker: it must turn up in
    // the next system prompt but not in the transcript.
    const std::string contract =
        "# Tidy Skill\nTidies downloads.\n## Trigger Phrases\n* tidy\n## Inputs to Ask For\n* None.\n"
        "## Steps\n1. ls ~/Downloads\n## Output Expectations\nA tidy folder.\n## Safety / Approval "
        "Notes\nAsk first.";
    MyFrame* frame = OpenWindowOnStandin({"--text",
                                          "Got it. This design sounds ready. Say `draft this Skill` and "
                                          "I\xE2\x80\x99ll write the Skill files.",
                                          "--then", "--text", contract});
    ASSERT_NE(frame, nullptr);
    const std::string skillMd = m_home->Sub("Corvantis/Skills/Tidy/SKILL.md");
    SkillDraftTurn& draft = frame->Session().SkillDraft();
    draft.Begin("Tidy", skillMd);

    TypeAndSend("It should tidy my downloads folder");
    ASSERT_TRUE(WaitIdle());
    // The prompt's Skills text is fresh now, and no Skill is saved yet.
    EXPECT_EQ(frame->View()->BuildAgentSystemPrompt().find("Corvantis Skills (cross-project"),
              std::string::npos);
    TypeAndSend("Yes!");
    Settle();
    // After Settle the draft turn may be under way or already finished, depending on timing, so
    // both states are accepted.
    EXPECT_TRUE(draft.Running() || !draft.Design().Active());
    ASSERT_TRUE(WaitIdle());
    // The file and prompt checks below need the design to be over, so its end is waited for as
    // well as the idle state.
    ASSERT_TRUE(WaitUntil([&draft] { return !draft.Design().Active(); }));
    // The saved Skill is in the very next prompt.
    EXPECT_NE(frame->View()->BuildAgentSystemPrompt().find("Tidies downloads."), std::string::npos);

    const std::string written = ReadFile(skillMd);
    // A find at position 0 is a starts-with test. The reply has no front matter, so this header is
    // added on saving, with the name given to Begin.
    EXPECT_EQ(written.rfind("---\nname: Tidy\n", 0), 0u) << written;
    // The reply ends without a line break, while the saved file has one after "Ask first.".
    EXPECT_NE(written.find("## Safety / Approval Notes\nAsk first.\n"), std::string::npos);
    const std::string transcript = Transcript();
    EXPECT_NE(transcript.find("Great \xE2\x80\x94 I\xE2\x80\x99ll draft this Skill"), std::string::npos);
    EXPECT_NE(transcript.find("Skill definition drafted and saved:"), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("No separate Python helper was created."), std::string::npos);
    EXPECT_EQ(transcript.find("Tidies downloads."), std::string::npos);
    // The builder got the design transcript and its own system prompt.
    const std::string draftBody = RecordedBody(2);
    EXPECT_NE(draftBody.find("You are the Corvantis Skill Draft Builder. "), std::string::npos);
    EXPECT_NE(draftBody.find("It should tidy my downloads folder"), std::string::npos);
    // The history too ends with the save notice and not with the raw reply.
    EXPECT_EQ(
        frame->Session().History()->LastAssistantContent().rfind("Skill definition drafted and saved:", 0),
        0u);
}

// A window with a send queued for the saved local model `model`.
MyFrame* QueueForLocalModel(FrameWindowTest& test, MyFrame*& slot, const std::string& model) {
    // The file is written next, so its folder has to exist first.
    MakeDirs(ParentDirectory(model));
    WriteFile(model, "GGUF");
    // The slot is the fixture's own m_frame, so the fixture's helpers act on this window as well.
    slot = test.NewWindow();
    slot->Show(true);
    Settle();
    // The chat's own model, outside the models folder, as opening it selects it.
    slot->Switcher()->SetCurrentModelId(model);
    // The callers type their message next. No model is loaded at that point, so the send goes into
    // the queue.
    return slot;
}

TEST_F(ModelEventsWindowTest, QueuedSendGoesOnlyForItsOwnModelOnceTheProtocolIsKnown) {
    UseLocalStandin({});
    const std::string modelA = m_home->Sub("models/Model-A.gguf");
    MyFrame* frame = QueueForLocalModel(*this, m_frame, modelA);
    TypeAndSend("hello A");
    // Model A is not ready yet, so the message has to wait.
    ASSERT_TRUE(frame->Sender()->SendQueued());

    // The user picks another model, and it finished loading: the queue is
    // cleared, the text stays.
    ModelService* service = wxGetApp().m_modelService.get();
    const std::string modelB = m_home->Sub("models/Model-B.gguf");
    cvtest::WriteFile(modelB, "GGUF");
    frame->Switcher()->SetCurrentModelId(modelB);
    // Loading B directly through the service leaves the queued message tied to A, which produces
    // the mismatch.
    ASSERT_TRUE(service->RequestLocalModel(modelB, service->LaunchOptions()));
    ASSERT_TRUE(WaitUntil([frame] { return !frame->Sender()->SendQueued(); }));
    EXPECT_EQ(service->Server().LoadedModel(), modelB);
    EXPECT_NE(
        Transcript().find("A different model finished loading than the one your message was queued for."),
        std::string::npos);
    EXPECT_EQ(frame->Input()->GetValue(), "hello A");
    Settle();
    // No request at all was recorded, so the message did not go to model B either. This also
    // leaves number 1 free for the later send.
    EXPECT_TRUE(RecordedBody(1).empty());

    // Its own model: the send waits for the probe's answer, which comes
    // after the ready event (the server holds the probe's question until
    // the probe gives up and settles on xml), and then goes.
    UseLocalStandin({"hold=/props"});
    frame->Switcher()->SetCurrentModelId(modelA);
    TypeAndSend("hello A");  // loads it again
    ASSERT_TRUE(service->IsLoading());
    ASSERT_TRUE(frame->Sender()->SendQueued());
    ASSERT_TRUE(WaitUntil([service] { return service->IsModelActive(); })) << service->StateMessage();
    EXPECT_EQ(service->Server().LoadedModel(), modelA);
    // This is the state between ready and the probe's answer: the model is active, but the
    // protocol is unknown and the send must stay queued. Holding /props keeps that gap open long
    // enough to observe.
    EXPECT_TRUE(frame->Sender()->SendQueued());
    EXPECT_EQ(frame->View()->CurrentToolProtocol(), kToolProtocolUnknown);
    ASSERT_TRUE(WaitUntil([this] { return !RecordedBody(1).empty(); }));
    EXPECT_EQ(frame->View()->CurrentToolProtocol(), kToolProtocolXml);
    // The body is recorded only after the protocol is settled, and sending clears the queue.
    EXPECT_FALSE(frame->Sender()->SendQueued());
    EXPECT_NE(RecordedBody(1).find("hello A"), std::string::npos);
}

TEST_F(ModelEventsWindowTest, AFailedLoadDropsTheQueuedSendAndKeepsItsText) {
    // The launch the send starts fails before it is ready.
    UseLocalStandin({"log=out of memory", "exit_after_ms=0", "exit_code=3"});
    const std::string model = m_home->Sub("models/Model-A.gguf");
    MyFrame* frame = QueueForLocalModel(*this, m_frame, model);
    TypeAndSend("hello A");
    ASSERT_TRUE(frame->Sender()->SendQueued());

    // The queue being emptied is the sign that the failure has been handled; the button,
    // transcript and input are checked after it.
    ASSERT_TRUE(WaitUntil([frame] { return !frame->Sender()->SendQueued(); }));
    // The button has to be usable again so that the kept text can be sent once more.
    EXPECT_EQ(frame->ButtonSet().send->GetLabel(), "Send");
    EXPECT_TRUE(frame->ButtonSet().send->IsEnabled());
    EXPECT_NE(Transcript().find("Server error: llama-server exited (code 3) before becoming ready."),
              std::string::npos)
        << Transcript();
    EXPECT_NE(
        Transcript().find("Your queued message was not sent because the model failed to load. It is still "
                          "in the input box."),
        std::string::npos);
    EXPECT_EQ(frame->Input()->GetValue(), "hello A");
}

TEST_F(ModelEventsWindowTest, ReminderCommandsRunLocallyAndNearMissesAreSent) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "sent"});
    ASSERT_NE(frame, nullptr);
    TypeAndSend("/reminder_list");
    ASSERT_TRUE(WaitIdle());
    // The command is handled in the window, so it leaves no request and the next message becomes
    // request 1.
    EXPECT_TRUE(RecordedBody(1).empty());
    EXPECT_TRUE(frame->Input()->GetValue().empty());
    // This begins with the full text of /reminder_list, so matching by prefix alone would swallow
    // it. Only the whole command counts.
    TypeAndSend("/reminder_listing");
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(RecordedBody(1).find("/reminder_listing"), std::string::npos);
    // A leading slash does not make text a command: this one goes out unchanged as request 2.
    TypeAndSend("/thinking about it");
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(RecordedBody(2).find("/thinking about it"), std::string::npos);
}

}  // namespace
}  // namespace cvtest
