// The typed replies of a Skill design, its transcript and design block, and
// what a builder reply writes to disk.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "conversation/current_history.h"
#include "conversation/chat_history.h"
#include "projects/short_replies.h"
#include "projects/skill_design_session.h"
#include "tests/support/temp_home.h"

namespace {

TEST(SkillDesignReplies, NormalisedShortReplies) {
    EXPECT_EQ(NormalizeShortReply("  Please Draft this Skill!  "), "draft this skill");
    EXPECT_EQ(NormalizeShortReply("draft the skill. ?"), "draft the skill");
    EXPECT_EQ(NormalizeShortReply("could you please draft it"), "please draft it");  // only the first prefix
    EXPECT_EQ(NormalizeShortReply("!!!"), "");

    for (const char* text : {"Please draft this Skill!", "draft the skill.", "Lets draft this skill",
                             "LET'S BUILD THIS SKILL", "can you save the skill?"})
        EXPECT_TRUE(IsSkillDraftCommand(text)) << text;
    for (const char* text : {"draft this skill now", "draft", "", "yes"})
        EXPECT_FALSE(IsSkillDraftCommand(text)) << text;

    for (const char* text : {"Never mind", "Cancel.", "nevermind", "cancel the skill", "Skip skill setup"})
        EXPECT_TRUE(IsCancelSkillSetupReply(text)) << text;
    for (const char* text : {"cancel it", "stop", ""}) EXPECT_FALSE(IsCancelSkillSetupReply(text)) << text;

    const std::string offer =
        "This design sounds ready. Say `draft this Skill` and I\xE2\x80\x99ll WRITE THE SKILL FILES.";
    EXPECT_TRUE(IsSkillDraftApproval("Yes.", offer));
    EXPECT_TRUE(IsSkillDraftApproval("please do it", offer));
    EXPECT_FALSE(IsSkillDraftApproval("Yes.", "Shall I write the skill files?"));
    EXPECT_FALSE(IsSkillDraftApproval("yes please", offer));
    EXPECT_FALSE(IsSkillDraftApproval("", offer));
}

TEST(SkillDesignReplies, TruncateMiddleKeepsBothEndsAndWholeCharacters) {
    const std::string ascii = std::string(3000, 'h') + std::string(2000, 't');
    const std::string cut = TruncateMiddle(ascii, 1800);
    EXPECT_EQ(cut.size(), 1800u);
    EXPECT_EQ(cut.substr(0, 1181), std::string(1181, 'h'));
    EXPECT_EQ(cut.substr(1181, 28), "\n... [middle truncated] ...\n");
    EXPECT_EQ(cut.substr(1209), std::string(591, 't'));
    EXPECT_EQ(TruncateMiddle("short", 1800), "short");

    // Two-byte characters: no cut splits one.
    std::string accents;
    for (int i = 0; i < 2000; ++i) accents += "\xC3\xA9";
    const std::string cutAccents = TruncateMiddle(accents, 1800);
    EXPECT_LE(cutAccents.size(), 1800u);
    const size_t marker = cutAccents.find("\n... [middle truncated] ...\n");
    ASSERT_NE(marker, std::string::npos);
    EXPECT_EQ(marker % 2, 0u);
    EXPECT_EQ((cutAccents.size() - marker - 28) % 2, 0u);
    EXPECT_EQ(TruncateMiddle(accents, 5), "\xC3\xA9\xC3\xA9");
}

class SkillDesignSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_history = std::make_unique<ChatHistory>();
        SkillDesignSession::Hosts hosts;
        hosts.modelReady = [this] { return m_ready; };
        hosts.activeModelId = [] { return std::string("remote:c/m"); };
        hosts.saveConversation = [this] { ++m_saves; };
        SkillDesignSession::Callbacks callbacks;
        callbacks.isBusy = [] { return false; };
        callbacks.isClosing = [] { return false; };
        callbacks.nextRequestId = [this] { return ++m_requestId; };
        callbacks.setBusyUi = [this](bool busy) { m_busyUi = busy; };
        m_session =
            std::make_unique<SkillDesignSession>(CurrentHistory([this] { return m_history.get(); }), nullptr,
                                                 nullptr, nullptr, std::move(hosts), std::move(callbacks));
        m_skillMd = m_home.Sub("Corvantis/Skills/Photo-Sorter/SKILL.md");
    }

    cvtest::TempHome m_home;
    std::unique_ptr<ChatHistory> m_history;
    std::unique_ptr<SkillDesignSession> m_session;
    std::string m_skillMd;
    bool m_ready = true;
    bool m_busyUi = false;
    unsigned m_requestId = 0;
    int m_saves = 0;
};

TEST_F(SkillDesignSessionTest, TranscriptTakesOnlyTheDesignMessages) {
    m_history->AppendUserMessage("before the session", std::string(), {});
    m_session->Begin("Photo Sorter", m_skillMd);
    EXPECT_TRUE(m_session->BuildTranscript().empty());
    m_history->AppendUserMessage("Sort my photos by year", std::string(), {});
    m_history->AppendAssistantMessage("  Which folder?  ", "m");
    m_history->AppendAssistantMessage("", "m");
    m_history->AppendUserMessage(std::string(5000, 'x'), std::string(), {});
    const std::string transcript = m_session->BuildTranscript();
    EXPECT_EQ(transcript.find("before the session"), std::string::npos);
    EXPECT_EQ(transcript.rfind("User:\nSort my photos by year\n\nAssistant:\nWhich folder?\n\nUser:\n", 0),
              0u);
    EXPECT_NE(transcript.find("[middle truncated]"), std::string::npos);

    const std::string block = m_session->BuildDesignPrompt();
    EXPECT_EQ(block.rfind("NEW SKILL DESIGN SESSION:\n", 0), 0u);
    EXPECT_NE(block.find("Skill name: Photo Sorter\nReserved SKILL.md path: " + m_skillMd + "\n"),
              std::string::npos);
    EXPECT_EQ(block.substr(block.size() - 2), "\n\n");

    m_session->Reset();
    EXPECT_FALSE(m_session->m_active);
    EXPECT_TRUE(m_session->BuildDesignPrompt().empty());
    EXPECT_TRUE(m_session->BuildTranscript().empty());
    EXPECT_EQ(m_session->m_designStartIndex, 0u);
}

TEST_F(SkillDesignSessionTest, DraftStartsOnlyWithAReadyModel) {
    m_session->Begin("Photo Sorter", m_skillMd);
    m_session->m_authoringBrief = "User:\nsort\n\n";
    m_ready = false;
    m_session->StartDraft();
    EXPECT_FALSE(m_session->m_drafting);
    EXPECT_NE(m_session->m_lastNotice.find("model server is not ready"), std::string::npos);
    m_ready = true;
    m_session->StartDraft();  // no request client: the request cannot start
    EXPECT_FALSE(m_session->m_drafting);
    EXPECT_FALSE(m_busyUi);
    EXPECT_EQ(m_requestId, 1u);
    EXPECT_EQ(m_session->m_lastNotice,
              "Failed to start Skill drafting. The design session is still active; say `draft this Skill` "
              "again and "
              "I will retry.");
    EXPECT_TRUE(m_session->m_active);
}

TEST_F(SkillDesignSessionTest, ConsistentDraftIsWrittenAndEndsTheSession) {
    m_session->Begin("Photo Sorter", m_skillMd);
    m_session->m_helperScriptPath = SkillHelperScriptPath(m_skillMd);
    EXPECT_EQ(m_session->m_helperScriptPath,
              m_home.Sub("Corvantis/Skills/Photo-Sorter/scripts/Photo-Sorter.py"));
    m_session->m_drafting = true;
    const std::string contract =
        "# Photo Sorter Skill\nSorts photos.\n## Trigger Phrases\n* sort\n## Inputs to Ask For\n* None.\n"
        "## Steps\n1. run\n## Output Expectations\nDone.\n## Optional Python Script\nsort.py\n"
        "## Safety / Approval Notes\nAsk.";
    m_session->OnDraftCompleted("```markdown\n" + contract +
                                "\n<<<CORVANTIS_SKILL_PYTHON_HELPER_BEGIN>>>\nprint('hi')\n"
                                "<<<CORVANTIS_SKILL_PYTHON_HELPER_END>>>\n```");
    EXPECT_FALSE(m_session->m_drafting);
    EXPECT_FALSE(m_session->m_active);
    const std::string written = cvtest::ReadFile(m_skillMd);
    ASSERT_FALSE(written.empty());
    EXPECT_EQ(written.rfind("---\nname: Photo-Sorter\n", 0), 0u);
    EXPECT_NE(written.find("## Safety / Approval Notes\nAsk.\n"), std::string::npos);
    const std::string helper =
        cvtest::ReadFile(m_home.Sub("Corvantis/Skills/Photo-Sorter/scripts/Photo-Sorter.py"));
    EXPECT_EQ(helper, "print('hi')\n");
    EXPECT_NE(m_session->m_lastNotice.find("I created a Python helper script"), std::string::npos);
    EXPECT_EQ(m_history->LastAssistantContent(), m_session->m_lastNotice);
}

TEST_F(SkillDesignSessionTest, InconsistentDraftsWriteNothing) {
    const std::string sections =
        "## Trigger Phrases\n## Inputs to Ask For\n## Steps\n## Output Expectations\n";
    const std::string replies[] = {
        sections + "## Optional Python Script\n",  // section without a block
        sections + "<<<CORVANTIS_SKILL_PYTHON_HELPER_BEGIN>>>\nx\n<<<CORVANTIS_SKILL_PYTHON_HELPER_END>>>",
        sections + "## Optional Python Script\n<<<CORVANTIS_SKILL_PYTHON_HELPER_BEGIN>>>\nno end",
        "## Steps only",
    };
    for (const std::string& reply : replies) {
        m_session->Begin("Photo Sorter", m_skillMd);
        m_session->m_helperScriptPath = SkillHelperScriptPath(m_skillMd);
        m_session->OnDraftCompleted(reply);
        EXPECT_TRUE(m_session->m_active) << reply;
        EXPECT_NE(m_session->m_lastNotice.find("internally consistent"), std::string::npos) << reply;
        EXPECT_TRUE(cvtest::ReadFile(m_skillMd).empty()) << reply;
    }
}

TEST_F(SkillDesignSessionTest, FailureReasonIsCutOnACharacterBoundary) {
    m_session->Begin("Photo Sorter", m_skillMd);
    m_session->m_drafting = true;
    std::string reason = "  " + std::string(239, 'r') + "\xC3\xA9 and more\n";
    m_session->OnDraftFailed(reason);
    EXPECT_FALSE(m_session->m_drafting);
    EXPECT_TRUE(m_session->m_active);
    const std::string prefix =
        "Skill drafting failed. The design session is still active; refine it if needed, then say `draft "
        "this "
        "Skill` again. ";
    EXPECT_EQ(m_session->m_lastNotice, prefix + std::string(239, 'r'));
}

TEST(SkillDesignPaths, HelperPathAndFences) {
    EXPECT_EQ(SkillHelperScriptPath("/u/Skills/Tidy/SKILL.md"), "/u/Skills/Tidy/scripts/Tidy.py");
    EXPECT_TRUE(SkillHelperScriptPath("SKILL.md").empty());
    EXPECT_EQ(StripCodeFences("```markdown\nbody\n```\n"), "body");
    EXPECT_EQ(StripCodeFences("plain"), "plain");
    EXPECT_EQ(StripCodeFences("```\nbody```"), "body");
}

}  // namespace
