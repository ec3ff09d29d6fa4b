// A reopened conversation in a real window: its saved tool results come back
// as folded cards with their file boxes, its pictures come back, and what a
// conversation file names cannot reach past its folder or run a program.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <wx/image.h>
#include <wx/richtext/richtextctrl.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/tool_result_text.h"
#include "app/app_folders.h"
#include "app/conversation_folders.h"
#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "conversation/attachment_info.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "frame/my_frame.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/wait_until.h"
#include "widgets/chat_display.h"

using cvtest::FrameWindowTest;

namespace {

// The PNG handler has to be registered before this runs, since SaveFile picks its encoder from the
// handler list. The assertion returns from this helper only: a failed save is recorded as fatal,
// but the calling test goes on.
void WritePicture(const std::string& path) {
    cvtest::WriteFile(path, "");
    wxImage picture(6, 4);
    picture.SetRGB(wxRect(0, 0, 6, 4), 200, 40, 40);
    ASSERT_TRUE(picture.SaveFile(wxString::FromUTF8(path), wxBITMAP_TYPE_PNG)) << path;
}

// The size is a fixed 4, not measured on disk; only the path and its leaf name tell one card from
// another.
PresentedFile Card(const std::string& path) {
    PresentedFile file;
    file.diskPath = path;
    file.displayName = PathLeafName(path);
    file.sizeBytes = 4;
    return file;
}

// Reads the finished display through its text control and its list of clickable ranges. The
// helpers use m_frame unchecked, so a window must be open before they are called.
class ReplayWindowTest : public FrameWindowTest {
protected:
    // The text as the control holds it, which shows what is folded away; the picture paths are
    // looked up in Transcript() instead.
    std::string PlainText() const {
        wxRichTextCtrl* ctrl = m_frame->Display()->Control();
        return WxToUtf8(ctrl->GetRange(0, ctrl->GetLastPosition()));
    }
    // Every file-box action label, in the order of the text.
    std::vector<std::string> FileActions() const {
        wxRichTextCtrl* ctrl = m_frame->Display()->Control();
        std::vector<std::string> labels;
        for (const auto& range : m_frame->Display()->Clickables().Entries())
            if (range.kind == ClickKind::FileRow)
                labels.push_back(WxToUtf8(ctrl->GetRange(range.start, range.end)));
        return labels;
    }
    // Runs the nth "[Open]" action as a click on it does.
    bool ClickOpen(int nth) {
        // The tests in the condition stop at the first that holds, so nth drops only on "[Open]"
        // labels. With nth 1 and the labels [Open], [Save As...], [Open], the first lowers nth to
        // 0, the second leaves it alone and the third runs. False means there were too few such
        // labels.
        wxRichTextCtrl* ctrl = m_frame->Display()->Control();
        for (const auto& range : m_frame->Display()->Clickables().Entries()) {
            if (range.kind != ClickKind::FileRow ||
                WxToUtf8(ctrl->GetRange(range.start, range.end)) != "[Open]" || nth-- > 0)
                continue;
            // Copied first, so the callable stays alive even if running it changes the clickable
            // entries.
            auto action = range.action;
            if (action) action();
            return true;
        }
        return false;
    }
};

TEST_F(ReplayWindowTest, ReopenedChatShowsFoldedToolCardsAndPicturesAndRunsNothing) {
    MyFrame* frame = OpenWindowOnStandin({"--text", "ok"});
    ASSERT_NE(frame, nullptr);
    // wxImage takes ownership of the added handler.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);

    const std::string path = JoinPath(GetConversationsDir(), "chat_replay.json");
    cvtest::TempDir outside;
    const std::string report = outside.Sub("report.pdf");
    const std::string script = outside.Sub("setup.sh");
    cvtest::WriteFile(report, "%PDF");
    cvtest::WriteFile(script, "#!/bin/sh\n");
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);

    ChatHistory history;
    AttachmentInfo shot;
    shot.kind = AttachmentKind::Image;
    shot.filename = "shot.png";
    shot.storagePath = "attachments/shot.png";
    // Same kind as the good attachment, but its path climbs one level, to a file beside the
    // conversation's folder.
    AttachmentInfo escaping = shot;
    escaping.filename = "escape.png";
    escaping.storagePath = "../escape.png";
    history.AppendUserMessage("read my notes", "", {shot, escaping});
    history.AppendAssistantMessage("Reading them.", "test-model");
    // The chips and both file cards travel inside the formatted result text, so the reopened card
    // has to be rebuilt from that text.
    history.AppendToolResult(
        "call_1",
        FormatToolResultForModel("read", "notes.txt", "alpha line\nbeta line", "",
                                 {"ok", "exit 0", "12 lines"}, "text", {Card(report), Card(script)}),
        {});
    history.AppendToolResult(
        "call_2", FormatToolResultForModel("my_tool", "x=1", "tool said hi", "", {"ok"}, "", {}), {});
    // A reply of pictures only, one of them in the folder and the others
    // reaching out of it.
    history.AppendAssistantMessage("", "test-model");
    // One path inside the folder, then three ways out of it: a parent step, an absolute path, and
    // a link whose own name lies inside but whose target does not.
    history.AppendAssistantImages(
        {"artifacts/pic.png", "../sibling.png", outside.Sub("absolute.png"), "artifacts/link.png"});
    history.SetTitle("Replay chat");
    history.SetProject("proj_1", "Garden plans", outside.Path());
    ASSERT_TRUE(history.Save(path, {}, true));
    ASSERT_TRUE(GetOrCreateConversationFolder(path, "Replay chat"));
    const std::string folder = GetConversationFolder(path);
    ASSERT_FALSE(folder.empty());
    WritePicture(JoinPath(folder, "artifacts/pic.png"));
    WritePicture(JoinPath(folder, "attachments/shot.png"));
    // The pictures outside really exist, so their absence from the transcript cannot be put down
    // to a missing file.
    WritePicture(JoinPath(folder, "../sibling.png"));
    WritePicture(JoinPath(folder, "../escape.png"));
    WritePicture(outside.Sub("absolute.png"));
    ASSERT_EQ(::symlink(outside.Sub("absolute.png").c_str(), JoinPath(folder, "artifacts/link.png").c_str()),
              0);

    ASSERT_TRUE(frame->Conversations()->LoadConversation(path));
    // The history above the last screen is laid out from idle time.
    CV_ASSERT_WAIT(frame->Display()->PendingReplayPieces() == 0, std::chrono::seconds(30));
    EXPECT_EQ(frame->GetTitle().utf8_string(), "[Garden plans] Replay chat - Corvantis");
    // Taken once, after the replay has drained and before any click; the later text checks all
    // look at this state.
    const std::string text = PlainText();
    const std::string dump = Transcript();

    // The cards, folded: header with chips, the call's summary, no output.
    EXPECT_NE(text.find(GLYPH_PAGE " Read  " GLYPH_MIDDLE_DOT "  ok  " GLYPH_MIDDLE_DOT
                                   "  exit 0  " GLYPH_MIDDLE_DOT "  12 lines\n> notes.txt\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(GLYPH_TOOLS " My_tool  " GLYPH_MIDDLE_DOT "  ok\n> x=1\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("alpha line"), std::string::npos) << text;
    EXPECT_EQ(text.find("tool said hi"), std::string::npos) << text;
    EXPECT_EQ(text.find("[tool: "), std::string::npos) << text;
    EXPECT_NE(text.find("read my notes"), std::string::npos) << text;
    EXPECT_NE(text.find("Reading them."), std::string::npos) << text;

    // Pictures inside the folder only.
    EXPECT_NE(dump.find(JoinPath(folder, "artifacts/pic.png")), std::string::npos) << dump;
    EXPECT_NE(dump.find(JoinPath(folder, "attachments/shot.png")), std::string::npos) << dump;
    // The leading slash matches the name as the end of a path, so a bare file name shown as a
    // label does not count.
    for (const std::string name : {"sibling.png", "absolute.png", "link.png", "escape.png"})
        EXPECT_EQ(dump.find("/" + name), std::string::npos) << name << "\n" << dump;

    // The script's box offers no Open; the report's does, until it turns runnable.
    EXPECT_EQ(FileActions(), (std::vector<std::string>{"[Open]", "[Save As...]", "[Open Folder]",
                                                       "[Save As...]", "[Open Folder]"}));
    // Index 0 is the report, as the script's box adds no "[Open]" to the count.
    ASSERT_TRUE(ClickOpen(0));
    EXPECT_EQ(m_ui.opened, std::vector<std::string>{report});
    m_ui.opened.clear();
    // The box is already laid out and keeps its "[Open]" label, so this click shows that the mode
    // is checked when the action runs: the report is shown in its folder and not opened.
    ASSERT_EQ(::chmod(report.c_str(), 0755), 0);
    ASSERT_TRUE(ClickOpen(0));
    EXPECT_TRUE(m_ui.opened.empty());
    EXPECT_EQ(m_ui.shownInFolder, std::vector<std::string>{report});

    // Its folded output is still there to unfold.
    EXPECT_NE(text.find("[show details]"), std::string::npos) << text;
}

}  // namespace
