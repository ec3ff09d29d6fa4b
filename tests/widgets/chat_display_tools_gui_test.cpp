// The transcript controller's own tool pieces: blocks, cards, the artifact
// context and the live-block callback reach the TranscriptTools it owns.

#include <gtest/gtest.h>

#include "app/path_helpers.h"
#include "tests/widgets/chat_display_fixture.h"
#include "widgets/transcript_tools.h"

using cvtest::ChatDisplayFixture;

namespace {

// A block that asks for approval. The text "[ Deny ]" used by the tests comes from the display and
// not from these fields.
ToolBlock Card() {
    ToolBlock block;
    block.title = "Approval Required";
    block.commandEcho = "delete a.txt";
    block.body = "Approval required: delete";
    block.requiresApproval = true;
    return block;
}

}  // namespace

TEST_F(ChatDisplayFixture, ToolHooksReachTheOwnedTranscriptTools) {
    EXPECT_EQ(display->Control(), ctrl);
    display->AppendToolBlock(Card(), false);
    EXPECT_TRUE(display->HasApprovalCard());
    const std::string text = WxToUtf8(ctrl->GetRange(0, ctrl->GetLastPosition()));
    EXPECT_NE(text.find("[ Allow Once ]   [ Allow this chat's tools until restart (destructive commands "
                        "still ask) ]   [ Deny ]"),
              std::string::npos)
        << text;
    display->RemoveApprovalCard();
    EXPECT_FALSE(display->HasApprovalCard());
    // The flag alone is not enough: the buttons must be gone from the text as well.
    EXPECT_EQ(WxToUtf8(ctrl->GetRange(0, ctrl->GetLastPosition())).find("[ Deny ]"), std::string::npos);

    std::vector<std::string> shown;
    int removed = 0;
    // Both callbacks are set only after the approval card has gone, so they record nothing but the
    // live block below.
    display->m_onLiveToolBlockShown = [&](const ToolBlock& block) { shown.push_back(block.title); };
    display->m_onLiveToolBlockRemoved = [&] { ++removed; };
    ToolBlock live;
    live.title = "Running";
    live.commandEcho = "sleep 5";
    live.live = true;
    display->AppendToolBlock(live, false);
    EXPECT_EQ(shown, std::vector<std::string>{"Running"});
    // A live block stays only until something else is written: this line takes it away and fires
    // the removed callback once.
    display->AppendSystemMessage("next");
    EXPECT_EQ(removed, 1);
}

TEST_F(ChatDisplayFixture, ClearDropsTheCardAndTheArtifactContext) {
    // The index is deliberately not 0, so that the 0 expected after the clear shows a real reset.
    display->SetArtifactContext("/tmp/conversation", 7);
    EXPECT_EQ(display->Tools().Files().Artifacts().folder, "/tmp/conversation");
    display->AppendToolBlock(Card(), false);
    ASSERT_TRUE(display->HasApprovalCard());
    display->Clear();
    EXPECT_FALSE(display->HasApprovalCard());
    EXPECT_TRUE(display->Tools().Files().Artifacts().folder.empty());
    EXPECT_EQ(display->Tools().Files().Artifacts().messageIndex, 0);
    EXPECT_TRUE(display->Clickables().Entries().empty());
    // A card after the clear answers as usual.
    int answers = 0;
    display->m_onApprovalChoice = [&](ChatDisplay::ApprovalChoice) { ++answers; };
    display->AppendToolBlock(Card(), false);
    for (const auto& range : display->Clickables().Entries()) {
        if (WxToUtf8(ctrl->GetRange(range.start, range.end)) != "[ Deny ]") continue;
        // The action is copied before it runs, because answering removes the card and with it the
        // entry that range refers to. For the same reason the loop stops right after the call
        // instead of going on through a changed list.
        auto action = range.action;
        action();
        break;
    }
    // One answer shows that the new card is wired up after the clear, and that the old one left no
    // second handler.
    EXPECT_EQ(answers, 1);
    EXPECT_FALSE(display->HasApprovalCard());
}
