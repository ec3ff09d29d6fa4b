// Images in the transcript: thumbnails tagged with their source, the viewer
// and its actions, the context menu, saving and the messages for missing
// files.
#include <gtest/gtest.h>

#include <wx/menu.h>
#include <wx/uiaction.h>

#include "tests/widgets/transcript_tools_fixture.h"
#include "widgets/thumbnail_cache.h"

namespace {

using cvtest::Settle;
using cvtest::WaitUntil;

// Adds a temporary folder for real image files, and helpers that turn a text position into a
// screen point for simulated clicks and menu requests. `home` is destroyed only after TearDown has
// released the tools, so the files are there for as long as the tools may read them.
class TranscriptImagesTest : public cvtest::TranscriptToolsFixture {
public:
    void SetUp() override {
        TranscriptToolsFixture::SetUp();
        ResetThumbnailCachePruning();
    }
    // Writes a one-colour picture and returns its full path, the same string the tests later
    // expect from the tools. The format follows `type`, not the name, so "noext" still becomes a
    // PNG. A failed save is recorded but the path is returned all the same.
    std::string SaveImage(const std::string& name, int w, int h, wxBitmapType type = wxBITMAP_TYPE_PNG) {
        wxImage image(w, h);
        image.SetRGB(wxRect(0, 0, w, h), 90, 160, 60);
        std::string path = home.Sub(name);
        EXPECT_TRUE(image.SaveFile(path, type));
        return path;
    }
    // Counts only image ranges: `nth` is compared and lowered only when the kind matches, so other
    // clickables do not use it up. With `nth` 1 the first image lowers it to 0 and the second is
    // returned; with too few images the result is -1.
    long ImagePosition(int nth = 0) const {
        for (const auto& range : display->Clickables().Entries()) {
            if (range.kind == ClickKind::Image && nth-- == 0) return range.start;
        }
        return -1;
    }
    // A right click at the character's point, as the toolkit reports it.
    // Screen point over the middle of the image at `position`.
    wxPoint ImageScreenPoint(long position) {
        wxRichTextObject* image = ctrl->GetBuffer().GetLeafObjectAtPosition(position);
        EXPECT_NE(dynamic_cast<wxRichTextImage*>(image), nullptr);
        if (!image) return wxPoint();
        // Position and size come from the last layout, so callers settle the window before asking.
        // An object of 440 by 220 is hit 220 to the right of its corner and 110 below it.
        wxPoint logical =
            image->GetPosition() + wxPoint(image->GetCachedSize().x / 2, image->GetCachedSize().y / 2);
        // The steps run from the inside out: zoom scale, then scroll offset, then window origin. A
        // context menu event and the mouse simulator both take screen coordinates.
        return ctrl->ClientToScreen(ctrl->GetPhysicalPoint(ctrl->GetScaledPoint(logical)));
    }
    // The control's own menu is switched off, so a request left to it shows
    // nothing; it answers only requests that come from itself.
    void ContextMenuAt(long position, bool fromControl = true) {
        ctrl->SetContextMenu(nullptr);
        // Plain text needs the other lookup, because ImageScreenPoint records a failure where
        // there is no image.
        wxPoint point = fromControl ? ImageScreenPoint(position) : ScreenPointOf(position);
        wxContextMenuEvent event(wxEVT_CONTEXT_MENU, ctrl->GetId(), point);
        event.SetEventObject(fromControl ? static_cast<wxObject*>(ctrl) : static_cast<wxObject*>(frame));
        ctrl->GetEventHandler()->ProcessEvent(event);
    }

    cvtest::TempHome home;
};

}  // namespace

TEST_F(TranscriptImagesTest, ThumbnailsAreTaggedAndFoundAroundTheirPosition) {
    const std::string big = SaveImage("big.png", 1760, 880);
    const std::string small = SaveImage("small.png", 40, 30);
    // The missing file stands between two good ones, so the dump also shows that it leaves no
    // blank line and does not stop the rest.
    tools->AppendImages({big, home.Sub("gone.png"), small});
    EXPECT_EQ(display->DumpTranscript().find("[img]" + big + "\n[img]" + small + "\n\n"), 0u);
    const long first = ImagePosition(0);
    const long second = ImagePosition(1);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_EQ(tools->ImagePathAt(first), big);
    EXPECT_EQ(tools->ImagePathAt(first + 1), big);  // the character right after
    EXPECT_EQ(tools->ImagePathAt(second), small);
    EXPECT_EQ(tools->ImagePathAt(second + 2), "");
    auto* image = dynamic_cast<wxRichTextImage*>(ctrl->GetBuffer().GetLeafObjectAtPosition(first));
    ASSERT_NE(image, nullptr);
    // The thumbnail is a quarter of 1760 by 880 on both sides, so the 2:1 shape is kept.
    EXPECT_EQ(image->GetImageCache().GetSize(), wxSize(440, 220));

    // Nothing at all for a list without loadable images.
    tools->Clear();
    // Clear comes first so that an empty text proves neither call adds even a line break.
    tools->AppendImages({home.Sub("gone.png")});
    tools->AppendImages({});
    EXPECT_EQ(Text(), "");
}

TEST_F(TranscriptImagesTest, ClickOpensTheViewerWithItsActions) {
    const std::string path = SaveImage("Photo.JPG", 600, 300, wxBITMAP_TYPE_JPEG);
    tools->AppendImages({path});
    Settle();
    wxUIActionSimulator sim;
    sim.MouseMove(ImageScreenPoint(ImagePosition()));
    Settle();
    sim.MouseClick();
    // The simulated click arrives through the event queue, so the result has to be waited for. The
    // size assertion then ends the test before an empty list is indexed.
    WaitUntil([&] { return !ui.lightboxes.empty(); });
    ASSERT_EQ(ui.lightboxes.size(), 1u);
    // A reference into the recorder's list, so it must not be used once the second viewer is added
    // further down, which may move the elements.
    const auto& box = ui.lightboxes[0];
    EXPECT_EQ(box.size, wxSize(600, 300));  // the full image, not the thumbnail
    EXPECT_EQ(box.caption, "Photo.JPG");
    EXPECT_EQ(box.parent, frame);
    EXPECT_EQ(box.background, ctrl->GetBackgroundColour());
    ASSERT_EQ(box.actions.size(), 2u);
    EXPECT_EQ(box.actions[0].label, "Save image as...");
    EXPECT_EQ(box.actions[1].label, "Show in folder");

    // The answer is queued first because the action asks for a file name as soon as it runs.
    ui.ReplySaveFile(home.Sub("saved.jpg"));
    box.actions[0].action();
    ASSERT_EQ(ui.pickers.size(), 1u);
    EXPECT_EQ(ui.pickers[0].kind, cvtest::UiRecorder::PickerKind::SaveFile);
    EXPECT_EQ(ui.pickers[0].title, "Save image as");
    EXPECT_EQ(ui.pickers[0].suggestedName, "Photo.JPG");
    EXPECT_EQ(ui.pickers[0].wildcard, "JPG image (*.jpg)|*.jpg|All files (*)|*");
    // Equal bytes show that the file is copied as it is; encoding the JPEG again could change
    // them.
    EXPECT_EQ(cvtest::ReadFile(home.Sub("saved.jpg")), cvtest::ReadFile(path));
    box.actions[1].action();
    EXPECT_EQ(ui.shownInFolder, std::vector<std::string>{path});

    // Images of user messages open the same way.
    tools->Clear();
    display->AppendUserMessage("look", "", {path});
    Settle();
    long userImage = -1;
    // Looks for the image object itself instead of a clickable range. The last match wins, which
    // is enough because the transcript holds a single image after Clear.
    for (long p = 0; p < ctrl->GetLastPosition(); ++p) {
        if (dynamic_cast<wxRichTextImage*>(ctrl->GetBuffer().GetLeafObjectAtPosition(p))) userImage = p;
    }
    ASSERT_GE(userImage, 0);
    sim.MouseMove(ImageScreenPoint(userImage));
    Settle();
    sim.MouseClick();
    WaitUntil([&] { return ui.lightboxes.size() >= 2u; });
    EXPECT_EQ(ui.lightboxes.size(), 2u);
}

TEST_F(TranscriptImagesTest, MissingAndBrokenImages) {
    const std::string path = SaveImage("shot.png", 50, 50);
    tools->AppendImages({path});
    ::unlink(path.c_str());
    // The thumbnail was made while the file existed, so both actions start from a path that was
    // good and has since gone.
    tools->ShowImageViewer(path);
    tools->SaveImageAs(path);
    ASSERT_EQ(ui.messages.size(), 2u);
    EXPECT_EQ(ui.messages[0].text, "The image file no longer exists:\n" + path);
    EXPECT_EQ(ui.messages[0].caption, "View image");
    EXPECT_EQ(ui.messages[0].style, wxOK | wxICON_INFORMATION);
    EXPECT_EQ(ui.messages[1].text, "The image file no longer exists:\n" + path);
    EXPECT_EQ(ui.messages[1].caption, "Save image");
    EXPECT_TRUE(ui.lightboxes.empty());
    // No picker was opened, so a missing source is reported before the user is asked for a target.
    EXPECT_TRUE(ui.pickers.empty());

    // The path exists again but cannot be decoded. That case rings the bell and adds no message,
    // which the count of three below confirms.
    cvtest::WriteFile(path, "not an image any more");
    tools->ShowImageViewer(path);
    EXPECT_EQ(ui.bells, 1);
    EXPECT_TRUE(ui.lightboxes.empty());

    const std::string good = SaveImage("noext", 20, 20);
    // The parent folder does not exist, so the write fails after the picker has given its answer.
    const std::string unwritable = home.Sub("no/such/folder/x.png");
    ui.ReplySaveFile(unwritable);
    tools->SaveImageAs(good);
    EXPECT_EQ(ui.pickers.back().wildcard, "All files (*)|*");
    ASSERT_EQ(ui.messages.size(), 3u);
    EXPECT_EQ(ui.messages[2].text, "Could not write:\n" + unwritable);
    EXPECT_EQ(ui.messages[2].caption, "Save image");
    EXPECT_EQ(ui.messages[2].style, wxOK | wxICON_ERROR);
}

TEST_F(TranscriptImagesTest, ContextMenuOnlyOverImages) {
    display->AppendSystemMessage("plain text line");
    const std::string path = SaveImage("menu.png", 60, 40);
    tools->AppendImages({path});
    Settle();
    std::vector<std::string> labels;
    int answer = wxID_NONE;
    // Takes the place of the popup, which would block the test. It refers to local variables, so
    // `answer` can be changed between requests, but the hook must not be called after this test's
    // body ends.
    tools->Images().m_chooseFromMenu = [&](wxMenu& menu, const wxPoint&) {
        labels.clear();
        for (size_t i = 0; i < menu.GetMenuItemCount(); ++i) {
            wxMenuItem* item = menu.FindItemByPosition(i);
            // Joins label and id, as in "View image#1", so one comparison covers wording, order
            // and the number that `answer` selects.
            labels.push_back(WxToUtf8(item->GetItemLabelText()) + "#" + std::to_string(item->GetId()));
        }
        return answer;
    };
    ContextMenuAt(2, false);  // on the system line
    EXPECT_TRUE(labels.empty());
    // From the keyboard (no point) the control keeps its own menu.
    wxContextMenuEvent keyboard(wxEVT_CONTEXT_MENU, ctrl->GetId(), wxDefaultPosition);
    keyboard.SetEventObject(frame);
    ctrl->GetEventHandler()->ProcessEvent(keyboard);
    EXPECT_TRUE(labels.empty());

    answer = 3;
    ContextMenuAt(ImagePosition());
    EXPECT_EQ(labels, (std::vector<std::string>{"View image#1", "Save image as...#2", "Show in folder#3"}));
    EXPECT_EQ(ui.shownInFolder, std::vector<std::string>{path});
    answer = 1;
    ContextMenuAt(ImagePosition());
    EXPECT_EQ(ui.lightboxes.size(), 1u);
    answer = wxID_NONE;  // dismissed
    // wxID_NONE matches no entry, so the viewer count stays at the one opened by answer 1.
    ContextMenuAt(ImagePosition());
    EXPECT_EQ(ui.lightboxes.size(), 1u);
    EXPECT_TRUE(ui.pickers.empty());
}
