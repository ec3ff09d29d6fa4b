// Approval cards: exact buttons, answers with the right choice, one card at a
// time, refusal while not interactive, and removal on every path that ends
// an approval, after which its buttons answer nothing.
#include <gtest/gtest.h>

#include <wx/uiaction.h>

#include "tests/widgets/transcript_tools_fixture.h"

namespace {

using cvtest::Settle;
using cvtest::TranscriptToolsFixture;
using cvtest::WaitUntil;
using Choice = ChatDisplay::ApprovalChoice;

// Puts approval cards into a transcript, presses their buttons and checks both the answer and the
// text left behind. Approval builds the block for a card: kind 0 gives the three tool buttons,
// kFolderAccessApproval the two folder buttons. A button's action first removes the card and then
// calls m_onApprovalChoice, where the fixture records the choice. Some tests keep copies of these
// actions and run them after their card has gone, when they must do nothing.
ToolBlock Approval(const std::string& command, int kind = 0) {
    ToolBlock block;
    block.icon = "\xE2\x9A\xA0";
    block.title = "powershell";
    block.chips = {"needs approval"};
    block.commandEcho = command;
    block.requiresApproval = true;
    block.approvalKind = kind;
    return block;
}

class ApprovalCardTest : public TranscriptToolsFixture {
public:
    void SetUp() override {
        TranscriptToolsFixture::SetUp();
        // The answer arrives during the click itself, so the tests can check choices right after
        // ClickLabel.
        display->m_onApprovalChoice = [this](Choice choice) {
            choices.push_back(choice);
            // The card is gone before the window hears the answer.
            cardGoneWhenAnswered = !tools->HasApprovalCard();
        };
    }
    std::vector<Choice> choices;
    // Starts false, so a handler that was not called fails the check.
    bool cardGoneWhenAnswered = false;
};

// The expected list of clickable ranges in transcript order, one per line: a number, which is 4
// for approval buttons, then the label.
const char kToolButtons[] =
    "4:[ Allow Once ]\n4:[ Allow this chat's tools until restart (destructive commands still ask) ]\n4:[ "
    "Deny ]\n";

}  // namespace

TEST_F(ApprovalCardTest, EachButtonAnswersItsChoiceAndRemovesTheCard) {
    const std::pair<const char*, Choice> buttons[] = {
        {"[ Allow Once ]", ChatDisplay::AllowOnce},
        {"[ Allow this chat's tools until restart (destructive commands still ask) ]",
         ChatDisplay::AllowAlways},
        {"[ Deny ]", ChatDisplay::Deny},
    };
    for (const auto& [label, choice] : buttons) {
        // Each pass needs an empty transcript and an empty answer list, or the exact comparisons
        // below would see the previous button's results.
        tools->Clear();
        choices.clear();
        tools->AppendToolBlock(Approval("Remove-Item x"), false);
        // Text after the card makes its removal a cut from the middle, which must leave this line
        // whole.
        display->AppendSystemMessage("below the card");
        EXPECT_NE(Text().find("> Remove-Item x\n[ Allow Once ]   [ Allow this chat's tools until restart "
                              "(destructive commands still ask) ]   [ Deny ]\n\nbelow the card"),
                  std::string::npos)
            << Text();
        EXPECT_EQ(Clickables(), kToolButtons);
        const std::string dump = display->DumpTranscript();
        // In the dump a backslash marks the brackets that belong to a label, to tell them from
        // those around a style.
        EXPECT_NE(dump.find("[#aabee6 i mono]\\[ Allow Once ]   \\[ Allow this chat's tools until restart "
                            "(destructive commands still ask) ]   \\[ Deny ]"),
                  std::string::npos)
            << dump;

        ASSERT_TRUE(ClickLabel(label));
        EXPECT_EQ(choices, std::vector<Choice>{choice}) << label;
        EXPECT_TRUE(cardGoneWhenAnswered);
        EXPECT_EQ(Text().find("[ Allow"), std::string::npos);
        // The echoed command stays as a record, with one blank line before the next message.
        EXPECT_NE(Text().find("> Remove-Item x\n\nbelow the card"), std::string::npos) << Text();
        EXPECT_EQ(Clickables(), "");
    }
}

TEST_F(ApprovalCardTest, FolderAccessCardHasTwoButtons) {
    tools->AppendToolBlock(Approval("write /outside/file.txt", kFolderAccessApproval), false);
    EXPECT_EQ(Clickables(), "4:[ Grant Folder for Chat ]\n4:[ Cancel ]\n");
    EXPECT_NE(Text().find("[ Grant Folder for Chat ]   [ Cancel ]\n"), std::string::npos);
    ASSERT_TRUE(ClickLabel("[ Grant Folder for Chat ]"));
    // The first click removed its card, so the second button needs a new one.
    tools->AppendToolBlock(Approval("write /outside/other.txt", kFolderAccessApproval), false);
    ASSERT_TRUE(ClickLabel("[ Cancel ]"));
    // Granting the folder answers AllowAlways, since this card has no choice for a single use, and
    // Cancel answers Deny.
    EXPECT_EQ(choices, (std::vector<Choice>{ChatDisplay::AllowAlways, ChatDisplay::Deny}));
}

TEST_F(ApprovalCardTest, ASecondCardReplacesTheFirstAndOldButtonsAnswerNothing) {
    tools->AppendToolBlock(Approval("first"), false);
    std::vector<std::function<void()>> oldActions;
    // Copies of the actions, which can still be called once the first card's ranges are gone.
    for (const auto& range : display->Clickables().Entries()) oldActions.push_back(range.action);
    tools->AppendToolBlock(Approval("second"), false);
    EXPECT_EQ(Clickables(), kToolButtons);  // one card only
    EXPECT_NE(Text().find("> first\n\n"), std::string::npos) << Text();
    EXPECT_NE(Text().find("> second\n[ Allow Once ]"), std::string::npos) << Text();
    // The first and the last match are at the same place, so there is exactly one Deny button.
    EXPECT_EQ(Text().find("[ Deny ]"), Text().rfind("[ Deny ]"));

    // An action must know its own card: one that answered whichever card is showing would approve
    // "second" through a button meant for "first".
    for (auto& action : oldActions) action();  // a click that was already on its way
    EXPECT_TRUE(choices.empty());
    EXPECT_TRUE(tools->HasApprovalCard());
    ASSERT_TRUE(ClickLabel("[ Allow Once ]"));
    EXPECT_EQ(choices, std::vector<Choice>{ChatDisplay::AllowOnce});
    // Still ignored after the second card was answered, so the count stays at one.
    for (auto& action : oldActions) action();
    EXPECT_EQ(choices.size(), 1u);
}

TEST_F(ApprovalCardTest, ClicksWhileNotInteractiveChangeNothing) {
    tools->AppendToolBlock(Approval("risky"), false);
    display->SetInteractive(false);
    const std::string before = Text();
    // A real click goes through the controller, which refuses it.
    Settle();
    // Four characters past the card's start lies inside the first button: the same point gives
    // AllowOnce further down.
    const long start = tools->Card().Start();
    wxUIActionSimulator sim;
    sim.MouseMove(ScreenPointOf(start + 4));
    Settle();
    sim.MouseClick();
    Settle();
    // So does the button's own action, if it is reached some other way.
    for (const auto& range : display->Clickables().Entries()) {
        // Copied so that the function being run does not live in the list, which loses its entry
        // when a card is removed.
        auto action = range.action;
        action();
    }
    EXPECT_TRUE(choices.empty());
    EXPECT_EQ(Text(), before);
    EXPECT_TRUE(tools->HasApprovalCard());
    EXPECT_EQ(ui.bells, 4);  // the controller's refusal and the three actions'

    // The refused clicks did not use the card up; the same button works once the display is
    // interactive again.
    display->SetInteractive(true);
    sim.MouseMove(ScreenPointOf(start + 4));
    Settle();
    sim.MouseClick();
    // The simulated click comes in through the event queue, so the answer takes a moment.
    WaitUntil([&] { return !choices.empty(); });
    EXPECT_EQ(choices, std::vector<Choice>{ChatDisplay::AllowOnce});
    EXPECT_FALSE(tools->HasApprovalCard());
}

TEST_F(ApprovalCardTest, EveryPathThatEndsAnApprovalRemovesTheCard) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("a.pdf"), "%PDF");
    PresentedFile file;
    file.diskPath = dir.Sub("a.pdf");

    // Removed by the window (a typed answer, Stop, a new chat, the loop's end).
    tools->AppendToolBlock(Approval("one"), false);
    ToolBlock after;
    after.title = "later";
    after.commandEcho = "later";
    after.body = "details";
    after.presentedFiles = {file};
    // Placed after the card, so its links have to move when the card's text is taken out.
    tools->AppendToolBlock(after, false);
    std::vector<std::function<void()>> stale;
    for (const auto& range : display->Clickables().Entries()) {
        // Keeps just the approval buttons, because running the other actions would open or save
        // the file.
        if (range.kind == ClickKind::ApprovalButton) stale.push_back(range.action);
    }
    tools->RemoveApprovalCard();
    EXPECT_FALSE(tools->HasApprovalCard());
    EXPECT_EQ(Text().find("[ Allow"), std::string::npos);
    // What came after the card moved up and still answers.
    EXPECT_EQ(Clickables(), "3:>\n1:[Open]\n1:[Save As...]\n1:[Open Folder]\n2:[show details]\n");
    // A click shows that the link's stored position moved along with its text.
    ASSERT_TRUE(ClickLabel("[show details]"));
    EXPECT_NE(Text().find("details\n[hide details]"), std::string::npos);
    for (auto& action : stale) action();
    EXPECT_TRUE(choices.empty());
    tools->RemoveApprovalCard();  // twice is harmless

    // Cleared with the transcript.
    tools->AppendToolBlock(Approval("two"), false);
    tools->Clear();
    EXPECT_FALSE(tools->HasApprovalCard());
    EXPECT_EQ(Text(), "");
    // Clear must also forget the card itself, so that a new one can be shown as usual.
    tools->AppendToolBlock(Approval("three"), false);
    EXPECT_EQ(Clickables(), kToolButtons);

    // Discarded with the reply block that holds it.
    display->BeginStreamingBlock("Model", kAssistant);
    display->AppendStreamDelta("thinking about it\n");
    // Added while the reply is still streaming, so the card lies inside the reply's block and is
    // discarded with it.
    tools->AppendToolBlock(Approval("four"), false);
    EXPECT_TRUE(tools->HasApprovalCard());
    display->DiscardStreamingBlock();
    EXPECT_FALSE(tools->HasApprovalCard());
    EXPECT_EQ(Text().find("four"), std::string::npos);
    EXPECT_EQ(Clickables(), "");
}
