// The Skill draft as a turn of the session: the design replies, the draft
// request on the session's own client and ids against the stand-in server,
// its reply written as SKILL.md (and the helper), its error and Stop, and
// the Skills of the next prompt.

#include <memory>
#include <string>

#include "agent/project_context_cache.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "projects/skill_design_session.h"
#include "session/skill_draft_turn.h"
#include "projects/project_manager.h"
#include "tests/session/chat_session_fixture.h"
#include "tests/support/file_size_limit.h"
#include "transport/assistant_complete_payload.h"

using namespace session_test;

namespace {

// A complete contract with no "## Optional Python Script" heading, so a draft made from it writes
// SKILL.md and no helper. It ends without a newline; the saved file gains one.
const std::string kContract =
    "# Photo Sorter Skill\nSorts photos.\n## Trigger Phrases\n* sort\n## Inputs to Ask For\n* None.\n"
    "## Steps\n1. run\n## Output Expectations\nDone.\n## Safety / Approval Notes\nAsk.";

// A completion event of request `id`, as the request client posts it.
void Complete(ChatSession& session, int id, const std::string& text, bool repetitionStop) {
    // The handler is called directly instead of through the event queue, so its effects can be
    // checked as soon as this returns.
    wxCommandEvent event;
    event.SetExtraLong(id);
    event.SetString(wxString::FromUTF8(text));
    auto* payload = new AssistantCompletePayload;
    payload->m_stats.repetitionStopped = repetitionStop;
    event.SetClientObject(payload);
    session.OnChatComplete(event);
}

// Each test drives the draft through the session's history, request client and view, then looks at
// the notice, the transcript and the disk. Disk checks alone could miss a false report of success,
// so the fixture also counts how often the view is told that the Skills changed.
class SkillDraftTurnTest : public ChatSessionTest {
protected:
    void SetUp() override {
        ChatSessionTest::SetUp();
        // The prompt's Skills text on a clock that never moves: only an
        // invalidation shows a change.
        m_context = std::make_unique<ProjectContextCache>(
            CurrentHistory([this] { return m_session->History(); }), [] { return int64_t{1}; });
        // What the window does when told the Skills changed.
        m_view.m_onSkillsChanged = [this] {
            m_context->Invalidate();
            ++m_stripRefreshes;
        };
        // The name "Photo Sorter" becomes the folder Photo-Sorter. Nothing is created here, so in
        // tests that make no starter, a missing file proves that the draft wrote nothing.
        m_skillMd = m_home.Sub("Corvantis/Skills/Photo-Sorter/SKILL.md");
    }
    void TearDown() override {
        // The cache goes first because its history callback reads m_session, which the base
        // tear-down may end.
        m_context.reset();
        ChatSessionTest::TearDown();
    }
    SkillDraftTurn& Draft() { return m_session->SkillDraft(); }
    // A design with one exchange, as the user and the model held it.
    void Design() {
        // The exchange is put straight into the history, so no request is sent and the session's
        // request id does not move. Its last message offers the draft, which a short "Yes!" can
        // then accept.
        Draft().Begin("Photo Sorter", m_skillMd);
        ChatHistory* history = m_session->History();
        history->AppendUserMessage("Sort my photos by year", std::string(), {});
        history->AppendAssistantMessage(
            "Got it. This design sounds ready. Say `draft this Skill` and I\xE2\x80\x99ll write the Skill "
            "files.",
            "test-model");
    }

    std::unique_ptr<ProjectContextCache> m_context;
    std::string m_skillMd;
    // Counts the calls of m_onSkillsChanged; it must stay 0 when a draft fails, is stopped or is
    // rejected.
    int m_stripRefreshes = 0;
};

TEST_F(SkillDraftTurnTest, ADraftTurnRunsOnTheSessionAndTheSavedSkillIsInTheNextPrompt) {
    const std::string before = m_context->GetPromptContext();
    EXPECT_EQ(before.find("Photo-Sorter"), std::string::npos) << before;
    Design();
    // The code fence arrives in pieces of its own, and the cut at byte 40 falls inside a heading,
    // after "## Tr". The contract can therefore be recognised only once the pieces are joined.
    m_standin.Enqueue(Streamed({"```markdown\n", kContract.substr(0, 40), kContract.substr(40), "\n```"}, 5));
    const int idBefore = m_session->RequestId();

    ASSERT_TRUE(Draft().HandleDesignReply("Yes!"));
    EXPECT_TRUE(Draft().Running());
    // The draft takes exactly one id from the session's own sequence, and the session counts as
    // generating before any reply has been handled.
    EXPECT_EQ(m_session->RequestId(), idBefore + 1);
    EXPECT_EQ(m_session->Busy(), SessionBusy::Generating);
    EXPECT_TRUE(m_view.m_shownBusy);
    EXPECT_EQ(m_view.m_composerClears, 1);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(Draft().Running());
    EXPECT_FALSE(Draft().Design().Active());
    EXPECT_FALSE(m_session->RequestClient().IsBusy());
    EXPECT_FALSE(m_view.m_shownBusy);

    // The builder got its own system prompt and the design transcript.
    ASSERT_TRUE(m_standin.WaitForRequests(1, 2000));
    // The body is JSON, so a line break in the transcript shows up as a backslash and an n, which
    // is why the search text below escapes the backslash.
    const std::string body = m_standin.Requests()[0].body;
    EXPECT_NE(body.find("You are the Corvantis Skill Draft Builder."), std::string::npos);
    EXPECT_NE(body.find("User:\\nSort my photos by year"), std::string::npos);
    EXPECT_NE(body.find("Photo-Sorter.py"), std::string::npos);

    // The raw reply is never shown; the report is, and stays in the chat.
    EXPECT_TRUE(m_transcript.m_streamed.empty()) << m_transcript.m_streamed;
    EXPECT_TRUE(m_transcript.Has("user Yes!"));
    EXPECT_NE(Draft().LastNotice().find("Skill definition drafted and saved:\n" + m_skillMd),
              std::string::npos);
    EXPECT_NE(Draft().LastNotice().find("No separate Python helper was created."), std::string::npos);
    // The report is shown as a message of the model and is also the last assistant message in the
    // history, so both must hold the same text.
    EXPECT_TRUE(m_transcript.Has("assistant test-model: " + Draft().LastNotice()));
    EXPECT_EQ(m_session->History()->LastAssistantContent(), Draft().LastNotice());
    EXPECT_GE(m_view.m_saves, 1);

    const std::string written = cvtest::ReadFile(m_skillMd);
    // The reply had no front matter, so the save adds it. Finding it at position 0 also proves
    // that the opening code fence was removed.
    EXPECT_EQ(written.rfind("---\nname: Photo-Sorter\n", 0), 0u) << written;
    EXPECT_NE(written.find("## Safety / Approval Notes\nAsk.\n"), std::string::npos);
    EXPECT_FALSE(cvtest::Exists(m_home.Sub("Corvantis/Skills/Photo-Sorter/scripts/Photo-Sorter.py")));

    // Saved, then the next prompt lists it at once and the strip looked again.
    EXPECT_NE(m_context->GetPromptContext().find("Photo-Sorter"), std::string::npos);
    EXPECT_EQ(m_stripRefreshes, 1);
}

// True from HandleDesignReply means the draft turn has dealt with the reply; false leaves it to
// the ordinary chat turn.
TEST_F(SkillDraftTurnTest, RepliesThatAreNotForTheDraftGoToTheModel) {
    EXPECT_FALSE(Draft().HandleDesignReply("draft this Skill"));  // no design open
    Design();
    EXPECT_FALSE(Draft().HandleDesignReply("It should also sort videos"));
    EXPECT_FALSE(Draft().Running());

    // Cancel ends the design and sends nothing.
    EXPECT_TRUE(Draft().HandleDesignReply("cancel."));
    EXPECT_FALSE(Draft().Design().Active());
    EXPECT_TRUE(m_transcript.Has(
        "system Skill design cancelled. The reserved starter SKILL.md file was left in place."));

    // A draft asked for before anything was designed is answered here.
    Draft().Begin("Photo Sorter", m_skillMd);
    // The history still holds the exchange of the cancelled design, yet the new design counts as
    // empty: messages from before Begin are no material for a draft.
    EXPECT_TRUE(Draft().HandleDesignReply("draft this Skill"));
    EXPECT_FALSE(Draft().Running());
    EXPECT_NE(Draft().LastNotice().find("I am ready to help design this Skill"), std::string::npos);
    // The id is still 0 after all these replies, so none of them began a request.
    EXPECT_EQ(m_session->RequestId(), 0);
    EXPECT_TRUE(m_standin.Requests().empty());
}

TEST_F(SkillDraftTurnTest, DraftStartsOnlyWithAReadyModel) {
    Design();
    m_view.m_modelReady = false;
    // The reply is still consumed when the model is not ready. The user gets a notice instead of a
    // chat turn, and no id is spent.
    ASSERT_TRUE(Draft().HandleDesignReply("draft this Skill"));
    EXPECT_FALSE(Draft().Running());
    EXPECT_NE(Draft().LastNotice().find("model server is not ready"), std::string::npos);
    EXPECT_EQ(m_session->RequestId(), 0);

    // The client is taken: the request cannot start.
    m_view.m_modelReady = true;
    StandinReply stalled = SseReply({Content("x")});
    stalled.holdMs = -1;
    m_standin.Enqueue(stalled);
    // This request goes straight to the client under id 99, bypassing the session, whose own id
    // stays at 0. The held reply keeps the client busy while the draft tries to start.
    ASSERT_TRUE(m_session->RequestClient().Start(m_view.m_target, "{}", 99));
    Draft().StartDraft();
    EXPECT_FALSE(Draft().Running());
    EXPECT_FALSE(m_view.m_shownBusy);
    // The id moves from 0 to 1 although the start failed, because it is taken before the client is
    // asked. The busy state shown to the user has to be undone as well.
    EXPECT_EQ(m_session->RequestId(), 1);
    EXPECT_EQ(Draft().LastNotice(),
              "Failed to start Skill drafting. The design session is still active; say `draft this Skill` "
              "again and "
              "I will retry.");
    EXPECT_TRUE(Draft().Design().Active());
    // The held reply does not end by itself, so the request that occupies the client is cancelled
    // before tear-down.
    m_session->RequestClient().Cancel();
}

TEST_F(SkillDraftTurnTest, AnErrorOrAStopKeepsTheDesignAndWritesNothing) {
    // The request's error reaches the draft, not the chat's error text.
    Design();
    // An error in the target makes the request fail, and its text is appended to the fixed
    // sentence of the notice.
    m_view.m_target.error = "No connection for this chat.";
    ASSERT_TRUE(Draft().HandleDesignReply("draft this Skill"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(Draft().Running());
    EXPECT_TRUE(Draft().Design().Active());
    EXPECT_EQ(Draft().LastNotice(),
              "Skill drafting failed. The design session is still active; refine it if needed, then say "
              "`draft this Skill` again. No connection for this chat.");
    EXPECT_FALSE(m_session->RequestClient().IsBusy());

    // Stop cancels the builder request, whose text was never shown.
    m_view.m_target.error.clear();
    // The server sends a full, valid contract but never finishes the reply. That SKILL.md is still
    // missing after the Stop shows that unfinished text is not saved, however complete it looks.
    StandinReply stalled = SseReply({Content(kContract)});
    stalled.finish = false;
    stalled.holdMs = -1;
    m_standin.Enqueue(stalled);
    Draft().StartDraft();
    ASSERT_TRUE(Draft().Running());
    // Waiting until the server has the request makes the Stop hit one that is really in flight.
    ASSERT_TRUE(m_standin.WaitForRequests(1, 5000));
    const int id = m_session->RequestId();
    m_session->StopGeneration();
    EXPECT_FALSE(Draft().Running());
    // Stop moves the id on, so events still queued for the stopped request no longer match the
    // session.
    EXPECT_GT(m_session->RequestId(), id);
    EXPECT_EQ(m_session->Busy(), SessionBusy::Idle);
    EXPECT_FALSE(m_session->RequestClient().IsBusy());
    EXPECT_TRUE(m_transcript.Has(
        "system Skill drafting stopped by user. The design session is still active. Say `draft this Skill` "
        "again when you are ready."));
    EXPECT_TRUE(Draft().Design().Active());
    EXPECT_TRUE(m_transcript.m_streamed.empty());
    EXPECT_FALSE(cvtest::Exists(m_skillMd));
    EXPECT_EQ(m_stripRefreshes, 0);
}

TEST_F(SkillDraftTurnTest, ConsistentDraftIsWrittenWithItsHelper) {
    // With no ready model the design reply is taken and the helper path reserved, but nothing is
    // sent. The test can then hand a finished reply to OnDraftCompleted itself.
    m_view.m_modelReady = false;
    Draft().Begin("Photo Sorter", m_skillMd);
    // This contract names a script under "## Optional Python Script", which must go together with
    // a helper block in the reply; either one without the other is rejected.
    const std::string contract =
        "# Photo Sorter Skill\nSorts photos.\n## Trigger Phrases\n* sort\n## Inputs to Ask For\n* None.\n"
        "## Steps\n1. run\n## Output Expectations\nDone.\n## Optional Python Script\nsort.py\n"
        "## Safety / Approval Notes\nAsk.";
    m_session->History()->AppendUserMessage("Sort my photos", std::string(), {});
    ASSERT_TRUE(Draft().HandleDesignReply("draft this Skill"));  // model not ready: the brief is taken
    ASSERT_FALSE(Draft().Running());
    // The helper is named after the Skill's folder, not after the sort.py that the contract
    // mentions.
    EXPECT_EQ(Draft().Design().HelperScriptPath(),
              m_home.Sub("Corvantis/Skills/Photo-Sorter/scripts/Photo-Sorter.py"));
    Draft().OnDraftCompleted("```markdown\n" + contract +
                             "\n<<<CORVANTIS_SKILL_PYTHON_HELPER_BEGIN>>>\nprint('hi')\n"
                             "<<<CORVANTIS_SKILL_PYTHON_HELPER_END>>>\n```");
    EXPECT_FALSE(Draft().Running());
    EXPECT_FALSE(Draft().Design().Active());
    const std::string written = cvtest::ReadFile(m_skillMd);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.rfind("---\nname: Photo-Sorter\n", 0), 0u);
    EXPECT_NE(written.find("## Safety / Approval Notes\nAsk.\n"), std::string::npos);
    const std::string helper =
        cvtest::ReadFile(m_home.Sub("Corvantis/Skills/Photo-Sorter/scripts/Photo-Sorter.py"));
    // The helper holds just the text between the two markers, without the marker lines or the
    // closing fence.
    EXPECT_EQ(helper, "print('hi')\n");
    EXPECT_NE(Draft().LastNotice().find("I created a Python helper script"), std::string::npos);
    EXPECT_EQ(m_session->History()->LastAssistantContent(), Draft().LastNotice());
}

TEST_F(SkillDraftTurnTest, InconsistentDraftsWriteNothing) {
    const std::string sections =
        "## Trigger Phrases\n## Inputs to Ask For\n## Steps\n## Output Expectations\n";
    // In order: a script heading without a helper block, a block without the heading, a block that
    // is never closed, and a reply that lacks the required sections.
    const std::string replies[] = {
        sections + "## Optional Python Script\n",  // section without a block
        sections + "<<<CORVANTIS_SKILL_PYTHON_HELPER_BEGIN>>>\nx\n<<<CORVANTIS_SKILL_PYTHON_HELPER_END>>>",
        sections + "## Optional Python Script\n<<<CORVANTIS_SKILL_PYTHON_HELPER_BEGIN>>>\nno end",
        "## Steps only",
    };
    m_view.m_modelReady = false;
    for (const std::string& reply : replies) {
        // A rejected draft leaves its design active, so each round begins a fresh one and gives it
        // a user message; without that message the draft request would be answered as having
        // nothing to draft.
        Draft().Begin("Photo Sorter", m_skillMd);
        m_session->History()->AppendUserMessage("Sort my photos", std::string(), {});
        ASSERT_TRUE(Draft().HandleDesignReply("draft this Skill"));  // reserves the helper path
        Draft().OnDraftCompleted(reply);
        EXPECT_TRUE(Draft().Design().Active()) << reply;
        EXPECT_NE(Draft().LastNotice().find("internally consistent"), std::string::npos) << reply;
        EXPECT_TRUE(cvtest::ReadFile(m_skillMd).empty()) << reply;
    }
    EXPECT_EQ(m_stripRefreshes, 0);
}

TEST_F(SkillDraftTurnTest, FailureReasonIsCutOnACharacterBoundary) {
    Draft().Begin("Photo Sorter", m_skillMd);
    // After the leading spaces are trimmed, the accented letter occupies bytes 240 and 241. A cut
    // after 240 bytes would split it, so the whole letter is dropped and the 239 plain ones
    // remain.
    std::string reason = "  " + std::string(239, 'r') + "\xC3\xA9 and more\n";
    Draft().OnDraftFailed(reason);
    EXPECT_FALSE(Draft().Running());
    EXPECT_TRUE(Draft().Design().Active());
    const std::string prefix =
        "Skill drafting failed. The design session is still active; refine it if needed, then say `draft "
        "this "
        "Skill` again. ";
    EXPECT_EQ(Draft().LastNotice(), prefix + std::string(239, 'r'));
}

// Stop during a slow draft: the stop notice, a late reply of the stopped
// request changes nothing, and the next "draft this Skill" drafts anew.
TEST_F(SkillDraftTurnTest, AStoppedDraftIgnoresItsLateReplyAndDraftsAnew) {
    Design();
    StandinReply slow = SseReply({Content(kContract)});
    slow.finish = false;
    slow.holdMs = -1;  // nothing ends it but the Stop
    m_standin.Enqueue(slow);
    ASSERT_TRUE(Draft().HandleDesignReply("draft this Skill"));
    ASSERT_TRUE(Draft().Running());
    ASSERT_TRUE(m_standin.WaitForRequests(1, 5000));
    m_session->StopGeneration();  // the Stop button
    EXPECT_FALSE(Draft().Running());
    // With no draft running, Stop has nothing to end and returns false.
    EXPECT_FALSE(Draft().Stop());
    EXPECT_TRUE(m_transcript.Has(
        "system Skill drafting stopped by user. The design session is still active. Say `draft this Skill` "
        "again when you are ready."));
    // The stopped request's whole reply arrives late, under its old id.
    Complete(*m_session, m_session->RequestId() - 1, kContract, false);
    // The draft ran under id 1 and the Stop moved the session to 2, so a reply marked 1 is ignored
    // even though its contract is valid.
    EXPECT_FALSE(cvtest::Exists(m_skillMd));
    EXPECT_TRUE(Draft().Design().Active());
    EXPECT_EQ(m_stripRefreshes, 0);

    m_standin.Enqueue(Streamed({kContract}, 0));
    // The design outlived the Stop, so the same words start a second draft without another Begin.
    ASSERT_TRUE(Draft().HandleDesignReply("draft this Skill"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(Draft().Design().Active());
    EXPECT_NE(cvtest::ReadFile(m_skillMd).find("## Safety / Approval Notes\nAsk.\n"), std::string::npos);
    EXPECT_EQ(m_stripRefreshes, 1);
    // The very next prompt lists the new Skill with its description.
    const std::string prompt = m_context->GetPromptContext();
    EXPECT_NE(prompt.find("Photo-Sorter"), std::string::npos) << prompt;
    EXPECT_NE(prompt.find("Sorts photos."), std::string::npos) << prompt;
}

// A contract that cannot be saved leaves the starter byte for byte.
TEST_F(SkillDraftTurnTest, AFailedContractSaveKeepsTheStarter) {
    ProjectWorkflowInfo created;
    std::string error;
    // A real starter is created here, unlike in the other tests, so that there is a file on disk
    // for the failed save to damage.
    ASSERT_TRUE(ProjectManager::CreateSkillOrWorkflow(m_home.Sub("Corvantis/Skills"), true, "Photo Sorter",
                                                      false, created, nullptr, error))
        << error;
    const std::string starter = cvtest::ReadFile(created.path);
    m_view.m_modelReady = false;
    Draft().Begin("Photo Sorter", created.path);
    m_session->History()->AppendUserMessage("Sort my photos", std::string(), {});
    ASSERT_TRUE(Draft().HandleDesignReply("draft this Skill"));
    // Far longer than the file-size limit, so only the write fails.
    const std::string longContract = kContract + "\n" + std::string(starter.size() * 4, 'x');
    {
        // The limit is 16 bytes above the starter's size, while the contract is more than four
        // times that size, so it cannot be written whole.
        cvtest::FileSizeLimit limit(starter.size() + 16);
        ASSERT_TRUE(limit.Set());
        Draft().OnDraftCompleted(longContract);
    }
    EXPECT_EQ(Draft().LastNotice(),
              "The Skill draft was generated, but Corvantis could not save it to disk. The starter SKILL.md "
              "file was left as-is.");
    EXPECT_EQ(cvtest::ReadFile(created.path), starter);
    // SKILL.md being the sole entry shows that the failed save left no temporary file or scripts
    // folder behind.
    EXPECT_EQ(cvtest::ListDir(ParentDirectory(created.path)), std::vector<std::string>{"SKILL.md"});
    EXPECT_TRUE(Draft().Design().Active());
    EXPECT_EQ(m_stripRefreshes, 0);
}

TEST_F(SkillDraftTurnTest, ARepetitionStopOrNoModelDraftsNothing) {
    Design();
    StandinReply stalled = SseReply({Content(kContract)});
    stalled.finish = false;
    stalled.holdMs = -1;
    m_standin.Enqueue(stalled);
    ASSERT_TRUE(Draft().HandleDesignReply("draft this Skill"));
    ASSERT_TRUE(Draft().Running());
    ASSERT_TRUE(m_standin.WaitForRequests(1, 5000));
    // The reply stopped for repeating itself, under the current id.
    Complete(*m_session, m_session->RequestId(), kContract, true);
    EXPECT_FALSE(Draft().Running());
    // The completion was made by the test, so the real request is still held open by the server
    // and has to be cancelled here.
    m_session->RequestClient().Cancel();
    EXPECT_EQ(Draft().LastNotice(),
              "Skill drafting failed. The design session is still active; refine it if needed, then say "
              "`draft this Skill` again. Stopped this reply: the model kept repeating the same text. The "
              "interrupted Skill draft was not saved.");
    EXPECT_FALSE(cvtest::Exists(m_skillMd));
    EXPECT_TRUE(Draft().Design().Active());
    ASSERT_TRUE(WaitIdle());

    const int id = m_session->RequestId();
    // Without a model id the draft is refused before it takes a request id, unlike a start that
    // fails because the client is busy, which does use one up.
    m_view.m_target.modelId.clear();
    Draft().StartDraft();
    EXPECT_EQ(Draft().LastNotice(),
              "Skill drafting was skipped because no model is selected. Select a model, then say `draft this "
              "Skill` again.");
    EXPECT_EQ(m_session->RequestId(), id);
    EXPECT_FALSE(Draft().Running());
}

}  // namespace
