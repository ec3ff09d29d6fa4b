// A reply streamed from a worker thread, as the chat worker delivers it, then
// discarded: the transcript returns exactly to what it was and the discarded
// block's click positions do nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <wx/clipbrd.h>
#include <wx/uiaction.h>

#include "app/events.h"
#include "app/path_helpers.h"
#include "tests/widgets/chat_display_fixture.h"

namespace {

using cvtest::ChatDisplayFixture;
using cvtest::Settle;
using cvtest::WaitUntil;

// Two fenced blocks, so the renderer gains two Copy links. The text is plain ASCII, so cutting it
// every 16 bytes cannot split a character.
const char kReply[] =
    "Two blocks follow.\n```python\nprint('one')\n```\nBetween them.\n```sh\necho two\nls -la\n```\n"
    "And a tool button below.\n";

TEST_F(ChatDisplayFixture, DiscardingAStreamedBlockRestoresTheTextAndDisarmsItsClicks) {
    display->AppendUserMessage("Earlier question", "", {});
    display->AppendAssistantMessage("Model", "Earlier answer\n```\nkept block\n```", kAssistant);
    Settle();
    // Dump, link count, block count and last position together are the state that the discard has
    // to restore.
    const std::string before = display->DumpTranscript(true);
    const size_t linksBefore = display->Renderer().CopyLinks().size();
    const size_t blocksBefore = display->Renderer().CodeBlocks().size();
    const long lastBefore = ctrl->GetLastPosition();

    // The worker posts deltas through the alive-guarded road; the window
    // side appends them on the GUI thread.
    wxEvtHandler receiver;
    auto alive = std::make_shared<bool>(true);
    std::atomic<int> received{0};
    receiver.Bind(EVT_CHAT_DELTA, [&](wxCommandEvent& event) {
        display->AppendStreamDelta(WxToUtf8(event.GetString()));
        ++received;
    });
    display->BeginStreamingBlock("Model", kAssistant);
    const std::string reply = kReply;
    // Rounds up, so a shorter last piece is counted too: 111 bytes give (111 + 15) / 16 = 7
    // pieces, six of 16 bytes and one of 15.
    const int pieces = static_cast<int>((reply.size() + 15) / 16);
    std::thread worker([&] {
        for (size_t i = 0; i < reply.size(); i += 16) {
            // The cuts ignore the markdown. The cut at byte 64 splits the second opening fence
            // into "```s" and "h", so the renderer has to join lines across deltas.
            PostToAliveHandler(&receiver, alive, MakeCommandEvent(EVT_CHAT_DELTA, 7, reply.substr(i, 16)));
        }
    });
    // join() runs no event loop, so the posted deltas are handled in the wait that follows, on the
    // GUI thread.
    worker.join();
    CV_ASSERT_WAIT(received.load() == pieces);

    // A button inside the block, as a tool card would register it.
    bool buttonRan = false;
    // The button is written after the streamed text but before the block is finished, so the
    // discard has to take it away together with its clickable.
    const long buttonStart = ctrl->GetLastPosition();
    display->Writer().Append("[ Allow ]", PlainStyle(*wxWHITE));
    ClickableRange button;
    button.kind = ClickKind::ApprovalButton;
    button.start = buttonStart;
    button.end = ctrl->GetLastPosition();
    button.needsInteractive = true;
    button.action = [&] { buttonRan = true; };
    display->AddClickable(button);
    Settle();

    ASSERT_EQ(linksBefore + 2, display->Renderer().CopyLinks().size());
    // Screen points are taken while the block is still there; after the discard its positions no
    // longer exist.
    std::vector<wxPoint> oldClicks;
    for (size_t i = linksBefore; i < display->Renderer().CopyLinks().size(); ++i) {
        oldClicks.push_back(ScreenPointOf(display->Renderer().CopyLinks()[i].start + 2));
    }
    oldClicks.push_back(ScreenPointOf(buttonStart + 2));

    display->DiscardStreamingBlock();
    Settle();
    EXPECT_EQ(before, display->DumpTranscript(true));
    EXPECT_EQ(lastBefore, ctrl->GetLastPosition());
    EXPECT_EQ(linksBefore, display->Renderer().CopyLinks().size());
    EXPECT_EQ(blocksBefore, display->Renderer().CodeBlocks().size());
    // Copy links are kept by the renderer and not in this list, so the button was its only entry
    // and the list must be empty although the earlier answer keeps its link.
    EXPECT_TRUE(display->Clickables().Empty());
    EXPECT_EQ(-1, display->StreamStart());

    if (wxTheClipboard->Open()) {
        // The clipboard takes ownership of the data object. A click that still copied a code block
        // would replace this text, which is checked at the end.
        wxTheClipboard->SetData(new wxTextDataObject("sentinel"));
        wxTheClipboard->Close();
    }
    wxUIActionSimulator sim;
    for (const wxPoint& point : oldClicks) {
        sim.MouseMove(point);
        Settle();
        sim.MouseClick();
        Settle();
    }
    EXPECT_FALSE(buttonRan);
    EXPECT_EQ(before, display->DumpTranscript(true));
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTextDataObject data;
    wxTheClipboard->GetData(data);
    wxTheClipboard->Close();
    EXPECT_EQ("sentinel", data.GetText());

    // The flag is cleared before the receiver goes out of scope, since the guard is what ties
    // posted events to a living handler.
    ClearAliveFlag(alive);
}

}  // namespace
