// The typed replies of a Skill design, its transcript and design block, and
// the helper path and fences of a builder reply (what a reply writes to disk
// is tested with the session's draft turn).

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "conversation/chat_history.h"
#include "projects/short_replies.h"
#include "projects/skill_design_session.h"
#include "tests/support/temp_home.h"

namespace {

// Pins down how typed replies steer a Skill design and what text the design session hands on. A
// reply is normalised first, then compared as a whole with known commands; an approval also
// depends on the offer that came before it. The session remembers where in the chat history it
// began, builds its transcript from there, and keeps the approved brief until Reset. The remaining
// checks cover shortening long text, deriving the helper path and removing code fences.
TEST(SkillDesignReplies, NormalisedShortReplies) {
    EXPECT_EQ(NormalizeShortReply("  Please Draft this Skill!  "), "draft this skill");
    // Trailing punctuation and spaces are removed in any mixture, not just one closing mark.
    EXPECT_EQ(NormalizeShortReply("draft the skill. ?"), "draft the skill");
    EXPECT_EQ(NormalizeShortReply("could you please draft it"), "please draft it");  // only the first prefix
    EXPECT_EQ(NormalizeShortReply("!!!"), "");

    for (const char* text : {"Please draft this Skill!", "draft the skill.", "Lets draft this skill",
                             "LET'S BUILD THIS SKILL", "can you save the skill?"})
        EXPECT_TRUE(IsSkillDraftCommand(text)) << text;
    // Extra words such as "now" prevent a match, so a longer sentence that merely contains a
    // command does not start a draft.
    for (const char* text : {"draft this skill now", "draft", "", "yes"})
        EXPECT_FALSE(IsSkillDraftCommand(text)) << text;

    for (const char* text : {"Never mind", "Cancel.", "nevermind", "cancel the skill", "Skip skill setup"})
        EXPECT_TRUE(IsCancelSkillSetupReply(text)) << text;
    for (const char* text : {"cancel it", "stop", ""}) EXPECT_FALSE(IsCancelSkillSetupReply(text)) << text;

    // The offer mixes capitals and a curly apostrophe (three bytes in UTF-8), so recognising it
    // must not depend on letter case.
    const std::string offer =
        "This design sounds ready. Say `draft this Skill` and I\xE2\x80\x99ll WRITE THE SKILL FILES.";
    EXPECT_TRUE(IsSkillDraftApproval("Yes.", offer));
    EXPECT_TRUE(IsSkillDraftApproval("please do it", offer));
    // The same "Yes." counts for nothing here, because the question does not contain the offer to
    // draft this Skill.
    EXPECT_FALSE(IsSkillDraftApproval("Yes.", "Shall I write the skill files?"));
    // Only a leading "please" is dropped, so this does not shrink to a plain "yes".
    EXPECT_FALSE(IsSkillDraftApproval("yes please", offer));
    EXPECT_FALSE(IsSkillDraftApproval("", offer));
}

TEST(SkillDesignReplies, TruncateMiddleKeepsBothEndsAndWholeCharacters) {
    const std::string ascii = std::string(3000, 'h') + std::string(2000, 't');
    const std::string cut = TruncateMiddle(ascii, 1800);
    // The marker takes 28 of the 1800 bytes. The other 1772 are split about two to one: 1181 from
    // the start and 591 from the end.
    EXPECT_EQ(cut.size(), 1800u);
    EXPECT_EQ(cut.substr(0, 1181), std::string(1181, 'h'));
    EXPECT_EQ(cut.substr(1181, 28), "\n... [middle truncated] ...\n");
    EXPECT_EQ(cut.substr(1209), std::string(591, 't'));
    EXPECT_EQ(TruncateMiddle("short", 1800), "short");

    // Two-byte characters: no cut splits one.
    std::string accents;
    for (int i = 0; i < 2000; ++i) accents += "\xC3\xA9";
    const std::string cutAccents = TruncateMiddle(accents, 1800);
    // 1181 and 591 are both odd, so two-byte characters cannot fill them exactly and the result
    // may come out a little shorter.
    EXPECT_LE(cutAccents.size(), 1800u);
    const size_t marker = cutAccents.find("\n... [middle truncated] ...\n");
    ASSERT_NE(marker, std::string::npos);
    // The marker's position is the length of the kept start; an even number means it ends on a
    // whole character.
    EXPECT_EQ(marker % 2, 0u);
    EXPECT_EQ((cutAccents.size() - marker - 28) % 2, 0u);
    // A limit of 5 has no room for the marker, so only the start is kept: two characters in 4
    // bytes, as the fifth byte would be half of a third.
    EXPECT_EQ(TruncateMiddle(accents, 5), "\xC3\xA9\xC3\xA9");
}

TEST(SkillDesignSession, TranscriptTakesOnlyTheDesignMessages) {
    cvtest::TempHome home;
    const std::string skillMd = home.Sub("Corvantis/Skills/Photo-Sorter/SKILL.md");
    ChatHistory history;
    SkillDesignSession design;
    history.AppendUserMessage("before the session", std::string(), {});
    // The current message count becomes the start index, which keeps the earlier message out of
    // the transcript.
    design.Begin("Photo Sorter", skillMd, history.GetMessages().size());
    EXPECT_TRUE(design.BuildTranscript(history).empty());
    history.AppendUserMessage("Sort my photos by year", std::string(), {});
    history.AppendAssistantMessage("  Which folder?  ", "m");
    // An empty message adds no block: in the expected text the next "User:" follows directly after
    // "Which folder?".
    history.AppendAssistantMessage("", "m");
    history.AppendUserMessage(std::string(5000, 'x'), std::string(), {});
    const std::string transcript = design.BuildTranscript(history);
    EXPECT_EQ(transcript.find("before the session"), std::string::npos);
    EXPECT_EQ(transcript.rfind("User:\nSort my photos by year\n\nAssistant:\nWhich folder?\n\nUser:\n", 0),
              0u);
    EXPECT_NE(transcript.find("[middle truncated]"), std::string::npos);

    const std::string block = design.BuildDesignPrompt();
    EXPECT_EQ(block.rfind("NEW SKILL DESIGN SESSION:\n", 0), 0u);
    EXPECT_NE(block.find("Skill name: Photo Sorter\nReserved SKILL.md path: " + skillMd + "\n"),
              std::string::npos);
    // The closing blank line separates the block from whatever prompt text follows it.
    EXPECT_EQ(block.substr(block.size() - 2), "\n\n");

    // The approved brief reserves the helper beside SKILL.md.
    design.TakeAuthoringBrief(transcript);
    EXPECT_EQ(design.DraftRequest().authoringBrief, transcript);
    // The script is named after the folder, Photo-Sorter, and not after the display name with its
    // space.
    EXPECT_EQ(design.HelperScriptPath(), home.Sub("Corvantis/Skills/Photo-Sorter/scripts/Photo-Sorter.py"));

    design.Reset();
    EXPECT_FALSE(design.Active());
    EXPECT_TRUE(design.BuildDesignPrompt().empty());
    // The history still holds the messages; the transcript is empty because no design is active.
    EXPECT_TRUE(design.BuildTranscript(history).empty());
    EXPECT_EQ(design.DesignStartIndex(), 0u);
    EXPECT_TRUE(design.AuthoringBrief().empty());
    // No design, no brief.
    design.TakeAuthoringBrief("late");
    EXPECT_TRUE(design.AuthoringBrief().empty());
}

TEST(SkillDesignPaths, HelperPathAndFences) {
    EXPECT_EQ(SkillHelperScriptPath("/u/Skills/Tidy/SKILL.md"), "/u/Skills/Tidy/scripts/Tidy.py");
    // Without a parent folder there is no name for the script, so the result is empty.
    EXPECT_TRUE(SkillHelperScriptPath("SKILL.md").empty());
    EXPECT_EQ(StripCodeFences("```markdown\nbody\n```\n"), "body");
    EXPECT_EQ(StripCodeFences("plain"), "plain");
    // The closing fence is removed even when it follows the text without a line break.
    EXPECT_EQ(StripCodeFences("```\nbody```"), "body");
}

}  // namespace
