// The composer of a real window: large pastes, pasted images, the attach
// dialog, drops and the resize grip.

#include <gtest/gtest.h>

#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dnd.h>
#include <wx/fileconf.h>
#include <wx/sizer.h>

#include "app/app_config.h"
#include "app/conversation_folders.h"
#include "conversation/chat_history.h"
#include "conversation/pending_attachments.h"
#include "frame/my_frame.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "session/chat_session.h"
#include "widgets/attachment_chips.h"
#include "widgets/chat_input_ctrl.h"

using cvtest::FrameWindowTest;

namespace {

// Works the composer of an open window through the clipboard, its drop target and synthetic mouse
// and key events. Results are read back from the attachment list, the chip row, the files in the
// workspace and the dialogs recorded in m_ui. Two limits run through the tests: text above 12288
// bytes becomes a file, and a message holds at most ten attachments. Open has to succeed before
// the other window helpers are used, because they dereference m_frame.
class ComposerWindowTest : public FrameWindowTest {
protected:
    MyFrame* Open() { return OpenWindowOnStandin({"--text", "ok"}); }

    // SetData hands the data object to the clipboard, which deletes it later. The clipboard must
    // be closed again before the paste under test can open it.
    static void PutTextOnClipboard(const std::string& text) {
        ASSERT_TRUE(wxTheClipboard->Open());
        wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(text)));
        wxTheClipboard->Close();
    }

    // A paste as the toolkit performs it for Ctrl+V.
    void Paste() {
        // The paste goes to the control directly, and Settle lets follow-up events finish before a
        // test looks at the result.
        m_frame->Input()->SetFocus();
        m_frame->Input()->Paste();
        cvtest::Settle();
    }

    // A panel without a sizer counts as an empty row.
    size_t ChipCount() const {
        wxSizer* sizer = m_frame->ChipPanel()->GetSizer();
        return sizer ? sizer->GetItemCount() : 0;
    }

    // Calls the drop target as the toolkit would after a real drag. The result is true when at
    // least one file was accepted, as the mixed drops below show; a missing target is recorded as
    // a failure and returns false.
    bool Drop(const std::vector<std::string>& paths) {
        wxArrayString names;
        for (const std::string& path : paths) names.Add(wxString::FromUTF8(path));
        auto* target = dynamic_cast<wxFileDropTarget*>(m_frame->Input()->GetDropTarget());
        EXPECT_NE(target, nullptr);
        return target && target->OnDropFiles(0, 0, names);
    }

    // Reads the stored setting and not the window's own value. -1 means nothing was stored, which
    // keeps it apart from 0, the stored value for automatic height.
    static long StoredInputHeight() {
        long value = -1;
        if (auto config = OpenConfig()) config->Read("InputAreaHeight", &value, -1L);
        return value;
    }
};

// Derives the folder from the history's file path, so it follows the conversation open in this
// window.
std::string Workspace(MyFrame* frame) {
    return GetConversationFolder(frame->Session().History()->GetFilePath()) + "/Workspace";
}

}  // namespace

TEST_F(ComposerWindowTest, LargePasteBecomesWorkspaceFileAndChipWhileSmallOneGoesIntoDraft) {
    ASSERT_NE(Open(), nullptr);
    // Exactly 12288 characters is the largest paste that still goes into the draft; the next one,
    // a single character longer, becomes a file.
    PutTextOnClipboard(std::string(12288, 'a'));
    Paste();
    EXPECT_EQ(m_frame->Input()->GetValue().length(), 12288u);
    EXPECT_EQ(m_frame->Attachments()->Count(), 0u);

    // The draft is emptied first, so an empty input after the second paste shows that none of its
    // text arrived there.
    m_frame->Input()->ChangeValue(wxString());
    PutTextOnClipboard(std::string(12289, 'c'));
    Paste();
    EXPECT_TRUE(m_frame->Input()->GetValue().empty());
    ASSERT_EQ(m_frame->Attachments()->Count(), 1u);
    const PendingAttachment& item = m_frame->Attachments()->Items()[0];
    EXPECT_EQ(item.filename.rfind("Pasted-text-", 0), 0u);
    EXPECT_EQ(item.savedPath, Workspace(m_frame) + "/" + item.filename);
    EXPECT_EQ(cvtest::ReadFile(item.savedPath), std::string(12289, 'c'));
    EXPECT_EQ(item.byteSize, 12289);
    EXPECT_TRUE(m_frame->ChipPanel()->IsShown());
    EXPECT_EQ(ChipCount(), 1u);
    // The attachment alone marks the conversation as changed, although nothing has been typed or
    // sent.
    EXPECT_TRUE(m_frame->Session().History()->IsDirty());
    EXPECT_TRUE(m_ui.messages.empty());

    // Removing the last attachment empties and hides the row.
    m_frame->Attachments()->Remove(0);
    // The row follows the attachment list by itself; the test calls nothing to refresh it.
    EXPECT_FALSE(m_frame->ChipPanel()->IsShown());
    EXPECT_EQ(ChipCount(), 0u);
}

TEST_F(ComposerWindowTest, TwoLargePastesGetDistinctNames) {
    ASSERT_NE(Open(), nullptr);
    PutTextOnClipboard(std::string(20000, 'x'));
    Paste();
    PutTextOnClipboard(std::string(20000, 'y'));
    Paste();
    ASSERT_EQ(m_frame->Attachments()->Count(), 2u);
    const std::string first = m_frame->Attachments()->Items()[0].savedPath;
    const std::string second = m_frame->Attachments()->Items()[1].savedPath;
    EXPECT_NE(first, second);
    // Both files are read back, because distinct names alone would not show that the second paste
    // left the first file intact.
    EXPECT_EQ(cvtest::ReadFile(first), std::string(20000, 'x'));
    EXPECT_EQ(cvtest::ReadFile(second), std::string(20000, 'y'));
    // Within one second the second name carries "-1"; across a second boundary the stamps differ.
    const std::string stem = first.substr(0, first.size() - 4);
    // The stem is the first path without its four characters ".txt". If the first is
    // Pasted-text-S.txt, the second must be Pasted-text-S-1.txt or not begin with that stem at
    // all.
    EXPECT_TRUE(second == stem + "-1.txt" || second.compare(0, stem.size(), stem) != 0)
        << first << " / " << second;
    EXPECT_EQ(ChipCount(), 2u);
}

TEST_F(ComposerWindowTest, LargePasteWithTenPendingIsRefusedAndDraftKept) {
    ASSERT_NE(Open(), nullptr);
    cvtest::TempDir files;
    // Fills the composer to its limit of ten, f0.txt to f9.txt. Each must be accepted, or the
    // paste below would not meet a full list.
    for (int i = 0; i < 10; ++i) {
        cvtest::WriteFile(files.Sub("f" + std::to_string(i) + ".txt"), "x");
        ASSERT_TRUE(m_frame->Attachments()->AddTextFile(files.Sub("f" + std::to_string(i) + ".txt")));
    }
    m_frame->Input()->ChangeValue("draft");
    // 13000 is above 12288, so this paste would need an attachment slot.
    PutTextOnClipboard(std::string(13000, 'z'));
    Paste();
    // The text is not pushed into the draft as a fallback: the draft, the list and the clipboard
    // stay as they were.
    EXPECT_EQ(m_frame->Input()->GetValue(), "draft");
    EXPECT_EQ(m_frame->Attachments()->Count(), 10u);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].caption, "Paste Text Attachment");
    EXPECT_EQ(m_ui.messages[0].text.rfind(
                  "Remove an attachment before adding another.\n\nYour draft and clipboard", 0),
              0u);
    EXPECT_EQ(m_ui.messages[0].style, wxOK | wxICON_WARNING);
}

TEST_F(ComposerWindowTest, ClipboardImageBecomesPngAttachment) {
    ASSERT_NE(Open(), nullptr);
    // At 40 by 30 the image is small enough for its thumbnail to keep the full size; the larger
    // image in the chip test is scaled down.
    wxImage image(40, 30);
    image.SetRGB(wxRect(0, 0, 40, 30), 200, 30, 30);
    ASSERT_TRUE(wxTheClipboard->Open());
    wxTheClipboard->SetData(new wxBitmapDataObject(wxBitmap(image)));
    wxTheClipboard->Close();
    Paste();
    ASSERT_EQ(m_frame->Attachments()->Count(), 1u);
    const PendingAttachment& item = m_frame->Attachments()->Items()[0];
    EXPECT_EQ(item.kind, PendingAttachmentKind::Image);
    EXPECT_EQ(item.filename, "clipboard_image.png");
    EXPECT_EQ(m_frame->AttachmentThumbnail(item).GetSize(), wxSize(40, 30));
    EXPECT_TRUE(m_frame->Input()->GetValue().empty());
}

TEST_F(ComposerWindowTest, TwelvePickedFilesAttachTenThenTheLimitSpeaks) {
    ASSERT_NE(Open(), nullptr);
    cvtest::TempDir files;
    std::vector<std::string> picked;
    for (int i = 0; i < 12; ++i) {
        picked.push_back(files.Sub("note" + std::to_string(i) + ".md"));
        cvtest::WriteFile(picked.back(), "# note " + std::to_string(i) + "\n");
    }
    // The answer has to be in place before the handler runs, because the picker is answered inside
    // that call.
    m_ui.ReplyOpenFiles(picked);
    // The handler is called directly with a bare button event, which later calls can reuse.
    wxCommandEvent click(wxEVT_BUTTON);
    m_frame->OnAttachFiles(click);
    ASSERT_EQ(m_ui.pickers.size(), 1u);
    EXPECT_EQ(m_ui.pickers[0].kind, cvtest::UiRecorder::PickerKind::OpenFiles);
    EXPECT_EQ(m_ui.pickers[0].title, "Attach files");
    EXPECT_EQ(m_ui.pickers[0].parent, m_frame);
    EXPECT_EQ(m_frame->Attachments()->Count(), 10u);
    EXPECT_EQ(ChipCount(), 10u);
    // The two files over the limit share one message instead of raising one each.
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].text, "Attached 10 file(s). Remaining skipped (max 10 attachments).");
    EXPECT_EQ(m_ui.messages[0].caption, "Attachment Limit");
    EXPECT_EQ(m_ui.messages[0].style, wxOK | wxICON_INFORMATION);

    // A full composer does not open the dialog at all.
    m_frame->OnAttachFiles(click);
    // The picker count stays at 1, so the limit is checked before any dialog is opened.
    EXPECT_EQ(m_ui.pickers.size(), 1u);
    ASSERT_EQ(m_ui.messages.size(), 2u);
    EXPECT_EQ(m_ui.messages[1].text, "Maximum of 10 attachments reached.\nRemove some before adding more.");
}

TEST_F(ComposerWindowTest, PickedGoodAndUnsupportedFilesGetTheWarning) {
    ASSERT_NE(Open(), nullptr);
    cvtest::TempDir files;
    cvtest::WriteFile(files.Sub("ok.txt"), "fine");
    cvtest::WriteFile(files.Sub("tool.exe"), "MZ");
    m_ui.ReplyOpenFiles({files.Sub("ok.txt"), files.Sub("tool.exe")});
    wxCommandEvent click(wxEVT_BUTTON);
    m_frame->OnAttachFiles(click);
    // One unsupported file does not undo the others: ok.txt stays attached and only tool.exe is
    // counted as failed.
    EXPECT_EQ(m_frame->Attachments()->Count(), 1u);
    ASSERT_EQ(m_ui.messages.size(), 1u);
    EXPECT_EQ(m_ui.messages[0].text, "1 of 2 file(s) could not be attached.");
    EXPECT_EQ(m_ui.messages[0].caption, "Attachment Warning");

    m_ui.ReplyOpenFiles({});  // cancelled
    m_frame->OnAttachFiles(click);
    // An empty selection adds no second warning, so cancelling is not treated as a failure.
    EXPECT_EQ(m_ui.messages.size(), 1u);
}

TEST_F(ComposerWindowTest, DropsAreRoutedByTypeAndDocmIsRefusedWithItsNotice) {
    ASSERT_NE(Open(), nullptr);
    cvtest::TempDir files;
    // The upper-case extension shows that file types are recognised whatever their case, as does
    // Report.PDF below.
    cvtest::WriteFile(files.Sub("Macro.DOCM"), "PK");
    // Refusal gives false, and the explanation goes to the transcript instead of a message box.
    EXPECT_FALSE(Drop({files.Sub("Macro.DOCM")}));
    EXPECT_EQ(m_frame->Attachments()->Count(), 0u);
    EXPECT_NE(Transcript().find("Word Document (.docm)  \xC2\xB7  not auto-attached"), std::string::npos)
        << Transcript();
    EXPECT_NE(Transcript().find("> Macro.DOCM"), std::string::npos);
    EXPECT_NE(Transcript().find("save it as .docx and try again"), std::string::npos);

    // The picture is written as a real PNG, since an image attachment has to be loadable.
    wxImage image(8, 8);
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(files.Sub("pic.png")), wxBITMAP_TYPE_PNG));
    cvtest::WriteFile(files.Sub("Report.PDF"), "%PDF-1.4\n");
    cvtest::WriteFile(files.Sub("tool.exe"), "MZ");
    // The unsupported file in the middle is skipped while its neighbours are attached in drop
    // order, so the drop as a whole still counts as accepted.
    EXPECT_TRUE(Drop({files.Sub("Report.PDF"), files.Sub("tool.exe"), files.Sub("pic.png")}));
    ASSERT_EQ(m_frame->Attachments()->Count(), 2u);
    EXPECT_EQ(m_frame->Attachments()->Items()[0].kind, PendingAttachmentKind::Pdf);
    EXPECT_EQ(m_frame->Attachments()->Items()[1].kind, PendingAttachmentKind::Image);
    // The PDF is copied under its own name, and the copy must match byte for byte.
    EXPECT_EQ(cvtest::ReadFile(Workspace(m_frame) + "/Report.PDF"), "%PDF-1.4\n");
    EXPECT_NE(Transcript().find("PDF Imported  \xC2\xB7  copied"), std::string::npos);
    // With nothing acceptable in the drop the result is false.
    EXPECT_FALSE(Drop({files.Sub("tool.exe")}));
}

TEST_F(ComposerWindowTest, DroppedTextFilesAttachDirectlyUpToTheInlineLimit) {
    ASSERT_NE(Open(), nullptr);
    cvtest::TempDir files;
    // The two sizes sit on either side of the limit: 12288 bytes stays plain text, 12289 becomes
    // large text and gets a copy in the workspace.
    cvtest::WriteFile(files.Sub("small.txt"), std::string(12288, 's'));
    cvtest::WriteFile(files.Sub("large.log"), std::string(12289, 'l'));
    EXPECT_TRUE(Drop({files.Sub("small.txt"), files.Sub("large.log")}));
    ASSERT_EQ(m_frame->Attachments()->Count(), 2u);
    EXPECT_EQ(m_frame->Attachments()->Items()[0].kind, PendingAttachmentKind::Text);
    EXPECT_EQ(m_frame->Attachments()->Items()[1].kind, PendingAttachmentKind::LargeText);
    EXPECT_TRUE(cvtest::Exists(Workspace(m_frame) + "/large.log"));
}

TEST_F(ComposerWindowTest, GripDragStopsAtHalfTheWindowAndOneLineResetsIt) {
    ASSERT_NE(Open(), nullptr);
    // Several lines are needed for the grip to appear. ChangeValue sends no text event, so the
    // test sends one itself to make the window react.
    m_frame->Input()->ChangeValue("one\ntwo\nthree");
    wxCommandEvent changed(wxEVT_TEXT, m_frame->Input()->GetId());
    m_frame->Input()->GetEventHandler()->ProcessEvent(changed);
    cvtest::Settle();
    wxPanel* grip = m_frame->ResizeGrip();
    ASSERT_NE(grip, nullptr);
    EXPECT_TRUE(grip->IsShown());

    // Positions are relative to the grip, so a negative y lies above it and makes the input
    // taller.
    auto mouse = [grip](wxEventType type, int y) {
        wxMouseEvent event(type);
        event.SetPosition(wxPoint(5, y));
        event.SetEventObject(grip);
        grip->GetEventHandler()->ProcessEvent(event);
    };
    // The expected cap is half the client height but at least 30: a height of 700 gives 350, a
    // height of 50 gives 30.
    const int half = std::max(m_frame->GetClientSize().GetHeight() / 2, 30);
    mouse(wxEVT_LEFT_DOWN, 2);
    // From 2 to -5000 is a pull of 5002 pixels upwards, far beyond the cap, so the height must
    // stop at half.
    mouse(wxEVT_MOTION, -5000);
    mouse(wxEVT_LEFT_UP, -5000);
    EXPECT_EQ(m_frame->ManualInputHeight(), half);
    // The height is held as the control's minimum size, which the layout respects, and the same
    // value is stored in the settings.
    EXPECT_EQ(m_frame->Input()->GetMinSize().GetHeight(), half);
    EXPECT_EQ(StoredInputHeight(), half);

    // Down to the bottom: back to automatic.
    mouse(wxEVT_LEFT_DOWN, 2);
    mouse(wxEVT_MOTION, 5000);
    mouse(wxEVT_LEFT_UP, 5000);
    // A pull below the smallest height is not clamped to it: 0 switches manual sizing off, and
    // that is stored as well.
    EXPECT_EQ(m_frame->ManualInputHeight(), 0);
    EXPECT_EQ(StoredInputHeight(), 0);

    // A moderate pull of 82 pixels sets a manual height again, so that there is something for the
    // one-line text to reset.
    mouse(wxEVT_LEFT_DOWN, 2);
    mouse(wxEVT_MOTION, -80);
    mouse(wxEVT_LEFT_UP, -80);
    EXPECT_GT(m_frame->ManualInputHeight(), 30);
    m_frame->Input()->ChangeValue("one line");
    // The event made at the start is sent again, since ChangeValue raised none. Back at one line,
    // the window drops the manual height and hides the grip.
    m_frame->Input()->GetEventHandler()->ProcessEvent(changed);
    EXPECT_EQ(m_frame->ManualInputHeight(), 0);
    EXPECT_EQ(StoredInputHeight(), 0);
    EXPECT_FALSE(grip->IsShown());
}

TEST_F(ComposerWindowTest, CtrlShiftVPastesEvenALargeTextIntoTheDraft) {
    ASSERT_NE(Open(), nullptr);
    // A megabyte in lines of 100 bytes; GTK takes minutes to shape one megabyte-long line.
    std::string big;
    // Each round adds 99 letters and a line break, so 10000 rounds give exactly 1000000
    // characters, the length expected below.
    for (int i = 0; i < 10000; ++i) {
        big.append(99, 'q');
        big += '\n';
    }
    PutTextOnClipboard(big);
    m_frame->Raise();
    m_frame->Input()->SetFocus();
    // Focus arrives only after the window system has answered, and the shortcut is meant for a
    // focused input.
    cvtest::WaitUntil([this] { return wxWindow::FindFocus() == m_frame->Input(); });
    ASSERT_EQ(wxWindow::FindFocus(), m_frame->Input());
    wxKeyEvent key(wxEVT_CHAR_HOOK);
    key.m_keyCode = 'V';
    key.SetControlDown(true);
    key.SetShiftDown(true);
    key.SetEventObject(m_frame->Input());
    // The key goes to the frame as a char hook event, which reaches the window before normal key
    // handling.
    m_frame->ProcessWindowEvent(key);
    cvtest::WaitUntil([this] { return m_frame->Input()->GetValue().length() == 1000000u; });
    EXPECT_EQ(m_frame->Input()->GetValue().length(), 1000000u);
    // The text is far above 12288, yet no attachment is made: this shortcut bypasses the
    // conversion that an ordinary paste goes through.
    EXPECT_EQ(m_frame->Attachments()->Count(), 0u);
    EXPECT_TRUE(m_ui.messages.empty());
}

TEST_F(ComposerWindowTest, OpeningAnImageChipShowsTheFullImage) {
    ASSERT_NE(Open(), nullptr);
    cvtest::TempDir files;
    wxImage image(600, 300);
    ASSERT_TRUE(image.SaveFile(wxString::FromUTF8(files.Sub("wide.png")), wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(m_frame->AttachImageFile(files.Sub("wide.png")));
    // The thumbnail is scaled by 0.4 and keeps its proportions, so 600 by 300 becomes 240 by 120.
    EXPECT_EQ(m_frame->AttachmentThumbnail(m_frame->Attachments()->Items()[0]).GetSize(), wxSize(240, 120));
    EXPECT_EQ(m_frame->ThumbnailCacheSize(), 1u);
    ASSERT_EQ(ChipCount(), 1u);
    auto* chip =
        dynamic_cast<AttachmentChip*>(m_frame->ChipPanel()->GetSizer()->GetItem(size_t{0})->GetWindow());
    ASSERT_NE(chip, nullptr);
    ASSERT_TRUE(chip->IsViewable());
    wxMouseEvent up(wxEVT_LEFT_UP);
    // The click lands 5 pixels from the left and 5 above the bottom edge, inside the chip whatever
    // its height.
    up.SetPosition(wxPoint(5, chip->GetClientSize().GetHeight() - 5));
    up.SetEventObject(chip);
    chip->GetEventHandler()->ProcessEvent(up);
    // The lightbox may open after the click handler has returned, so its record is waited for.
    cvtest::WaitUntil([this] { return !m_ui.lightboxes.empty(); });
    ASSERT_EQ(m_ui.lightboxes.size(), 1u);
    // The size is that of the file and not of the 240 by 120 thumbnail, so the cached picture is
    // not what is shown.
    EXPECT_EQ(m_ui.lightboxes[0].size, wxSize(600, 300));
    EXPECT_EQ(m_ui.lightboxes[0].caption, "wide.png");

    // Removing the only attachment empties the thumbnail cache with the row.
    m_frame->Attachments()->Clear();
    EXPECT_EQ(m_frame->ThumbnailCacheSize(), 0u);
}

TEST_F(ComposerWindowTest, DroppedDocumentsGoToTheChosenWorkingFolder) {
    ASSERT_NE(Open(), nullptr);
    cvtest::TempDir files;
    cvtest::TempDir work;
    // Once a working folder is set, dropped documents are copied there instead of into the
    // conversation's Workspace.
    m_frame->Session().History()->SetToolCwd(work.Path());
    cvtest::WriteFile(files.Sub("table.csv"), "a,b\n1,2\n");
    // A file of the same name is put there first to force a name clash.
    cvtest::WriteFile(work.Sub("table.csv"), "taken");
    EXPECT_TRUE(Drop({files.Sub("table.csv")}));
    // The copy takes the next free name, table (1).csv, and the file already there keeps its
    // content.
    EXPECT_EQ(cvtest::ReadFile(work.Sub("table (1).csv")), "a,b\n1,2\n");
    EXPECT_EQ(cvtest::ReadFile(work.Sub("table.csv")), "taken");
    ASSERT_EQ(m_frame->Attachments()->Count(), 1u);
    EXPECT_EQ(m_frame->Attachments()->Items()[0].kind, PendingAttachmentKind::Csv);
}
