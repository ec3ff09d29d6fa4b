// Attachment chips as real windows: sizes, tooltip, hover flags, clicks on
// the close mark and on the chip, and what they paint.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/uiaction.h>

#include <memory>

#include "app/theme_data.h"
#include "tests/support/gui_test.h"
#include "tests/widgets/screen_grab.h"
#include "widgets/attachment_chips.h"
#include "widgets/pan_origin_icon.h"

namespace {

// Drives attachment chips in a real frame with simulated pointer input and checks their geometry,
// callbacks, hover flags and painted pixels. The fixture puts each chip into a horizontal row, and
// a chip's index is its position there when it was added. Input and painting pass through the
// event loop, so the tests wait or settle after each step before they look at the result.
// Solid-colour source images make the expected pixels independent of scaling. The last test checks
// the pan origin icon in the same frame.
wxImage SolidImage(int w, int h, const wxColour& colour) {
    wxImage image(w, h);
    image.SetRGB(wxRect(0, 0, w, h), colour.Red(), colour.Green(), colour.Blue());
    return image;
}

// Each test gets its own frame and row. The raw pointers own nothing: the frame deletes the row
// and its chips, and the row deletes its sizer.
class ChipsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_theme = ThemeByName("dark");
        m_frame = new wxFrame(nullptr, wxID_ANY, "chips", wxPoint(20, 20), wxSize(700, 200));
        m_row = new wxPanel(m_frame, wxID_ANY);
        m_row->SetBackgroundColour(m_theme.inputAreaBackground);
        m_sizer = new wxBoxSizer(wxHORIZONTAL);
        m_row->SetSizer(m_sizer);
        m_frame->Show();
        // Simulated clicks use screen coordinates, so the row must really be on screen before a
        // test converts any position.
        cvtest::WaitUntil([this] { return m_row->IsShownOnScreen(); });
    }
    void TearDown() override {
        // Destroying a top-level window is deferred, so the event loop has to run once more before
        // the next test opens its own frame.
        m_frame->Destroy();
        cvtest::Settle();
    }

    // Creates a chip at the end of the row and returns once it is laid out and visible. The item
    // count is read before the chip is added, so the first chip gets index 0 and the second index
    // 1. The row owns the returned chip, so callers must not delete it.
    AttachmentChip* AddChip(AttachmentChipInfo info, AttachmentChip::Callback onRemove = {},
                            AttachmentChip::Callback onView = {}) {
        auto* chip =
            new AttachmentChip(m_row, m_sizer->GetItemCount(), std::move(info), m_theme, onRemove, onView);
        m_sizer->Add(chip, 0, wxALL, 6);
        m_row->Layout();
        m_frame->Layout();
        cvtest::WaitUntil([chip] { return chip->IsShownOnScreen(); });
        cvtest::Settle();
        return chip;
    }

    static AttachmentChipInfo ImageInfo(const wxImage& image) {
        AttachmentChipInfo info;
        info.isImage = true;
        info.name = "holiday-photo.png";
        info.kindLabel = "Image";
        info.byteSize = 2048;
        info.image = image;
        return info;
    }
    static AttachmentChipInfo PdfInfo() {
        AttachmentChipInfo info;
        info.name = "quarterly-report.pdf";
        info.kindLabel = "PDF document";
        info.byteSize = 1258291;
        return info;
    }

    // Moves the real pointer and lets the motion arrive before the button is pressed, so the chip
    // handles the click with its hover state up to date. The position is in client coordinates of
    // the given window.
    void ClickAt(wxWindow* window, const wxPoint& client) {
        wxUIActionSimulator sim;
        sim.MouseMove(window->ClientToScreen(client));
        cvtest::Settle();
        sim.MouseClick();
        cvtest::Settle();
    }

    ThemeData m_theme;
    wxFrame* m_frame = nullptr;
    wxPanel* m_row = nullptr;
    wxBoxSizer* m_sizer = nullptr;
};

}  // namespace

TEST_F(ChipsTest, ImageChipsAreSquareAndFileChipsWide) {
    AttachmentChip* image = AddChip(ImageInfo(SolidImage(400, 100, *wxRED)), {}, [](size_t) {});
    AttachmentChip* file = AddChip(PdfInfo());
    // This chip is marked as an image but carries an invalid one.
    AttachmentChip* broken = AddChip(ImageInfo(wxImage()));
    const wxSize square = image->FromDIP(wxSize(62, 62));
    EXPECT_EQ(image->GetSize(), square);
    EXPECT_EQ(image->GetMinSize(), square);
    EXPECT_EQ(file->GetSize(), file->FromDIP(wxSize(208, 62)));
    EXPECT_EQ(file->GetMinSize(), file->FromDIP(wxSize(208, 62)));
    // An image without a usable source keeps its square and is not viewable.
    EXPECT_EQ(broken->GetSize(), square);
    EXPECT_FALSE(broken->IsViewable());
    EXPECT_TRUE(image->IsViewable());
    EXPECT_FALSE(file->IsViewable());
    ASSERT_TRUE(image->Thumbnail().IsOk());
    EXPECT_EQ(image->Thumbnail().GetSize(), square);

    // The literal rectangles hold only at 100% scale. There the mark is 22 pixels square and ends
    // 2 pixels before the right edge: 208 - 24 + 22 = 206.
    if (image->FromDIP(10) == 10) {
        EXPECT_EQ(file->CloseButtonRect(), wxRect(208 - 24, 2, 22, 22));
        EXPECT_EQ(image->CloseButtonRect(), wxRect(62 - 24, 2, 22, 22));
    }

    const wxString dot = wxString::FromUTF8("  \xC2\xB7  ");
    EXPECT_EQ(file->GetToolTipText(), "quarterly-report.pdf\nPDF document" + dot + "1.2 MB\nClick " +
                                          wxString::FromUTF8("\xC3\x97") + " to remove");
    EXPECT_EQ(image->GetToolTipText(), "holiday-photo.png\nImage" + dot + "2 KB\nClick to view" + dot +
                                           wxString::FromUTF8("\xC3\x97") + " to remove");
}

TEST_F(ChipsTest, CloseMarkRemovesAndTheRestOfAViewableImageOpensIt) {
    std::vector<std::string> calls;
    // The callbacks only record the call and leave the chips in place, so the same chips can be
    // clicked again and the indices stay fixed.
    auto remove = [&](size_t i) { calls.push_back("remove " + std::to_string(i)); };
    auto view = [&](size_t i) { calls.push_back("view " + std::to_string(i)); };
    AddChip(PdfInfo(), remove, view);
    AttachmentChip* image = AddChip(ImageInfo(SolidImage(50, 50, *wxBLUE)), remove, view);
    // The cast picks the overload that takes an index; a plain 0 could also mean a null window or
    // sizer pointer.
    AttachmentChip* file = static_cast<AttachmentChip*>(m_sizer->GetItem(size_t(0))->GetWindow());

    const wxRect mark = image->CloseButtonRect();
    ClickAt(image, mark.GetPosition() + wxPoint(mark.GetWidth() / 2, mark.GetHeight() / 2));
    // At 100% scale the mark covers x from 38 to 59 and y from 2 to 23, so this point lies well
    // outside it.
    ClickAt(image, wxPoint(15, 30));
    ClickAt(file, wxPoint(30, 30));  // a file chip outside the mark does nothing
    const wxRect fileMark = file->CloseButtonRect();
    ClickAt(file, fileMark.GetPosition() + wxPoint(fileMark.GetWidth() / 2, fileMark.GetHeight() / 2));
    // Comparing the whole list also proves that a click on the mark does not open the image as
    // well, and that the file chip reported nothing for the click outside its mark.
    EXPECT_EQ(calls, (std::vector<std::string>{"remove 1", "view 1", "remove 0"}));
}

TEST_F(ChipsTest, RemoveCallbackMayDestroyTheChip) {
    AttachmentChip* chip = nullptr;
    int removed = 0;
    // Clearing the sizer with true destroys the chip while its own click handler is still running.
    // After the callback returns, the handler must therefore not touch any member of the chip. The
    // pointer is declared before the lambda so that the lambda can null it.
    chip = AddChip(PdfInfo(), [&](size_t) {
        ++removed;
        m_sizer->Clear(true);  // the window rebuilds the row
        chip = nullptr;
    });
    const wxRect mark = chip->CloseButtonRect();
    ClickAt(chip, mark.GetPosition() + wxPoint(5, 5));
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(m_sizer->GetItemCount(), 0u);

    // Without a remove callback a click on the mark is swallowed harmlessly.
    AttachmentChip* bare = AddChip(PdfInfo());
    const wxRect bareMark = bare->CloseButtonRect();
    ClickAt(bare, bareMark.GetPosition() + wxPoint(5, 5));
    EXPECT_EQ(m_sizer->GetItemCount(), 1u);
}

TEST_F(ChipsTest, HoverFlagsFollowThePointer) {
    AttachmentChip* chip = AddChip(ImageInfo(SolidImage(80, 80, *wxGREEN)), {}, [](size_t) {});
    wxUIActionSimulator sim;
    // Starts from a spot in the empty right part of the row, so that the next move really enters
    // the chip.
    sim.MouseMove(m_row->ClientToScreen(wxPoint(m_row->GetClientSize().GetWidth() - 5, 5)));
    cvtest::Settle();
    EXPECT_FALSE(chip->IsHovered());

    // Inside the chip but below the mark, so only the first of the two flags may be set.
    sim.MouseMove(chip->ClientToScreen(wxPoint(10, 40)));
    cvtest::WaitUntil([chip] { return chip->IsHovered(); });
    EXPECT_TRUE(chip->IsHovered());
    EXPECT_FALSE(chip->IsCloseHovered());

    const wxRect mark = chip->CloseButtonRect();
    // Approach the mark in two steps: the pointer may already rest where an
    // earlier test left it, and a move to the same spot sends no motion.
    const wxPoint markCentre =
        chip->ClientToScreen(mark.GetPosition() + wxPoint(mark.GetWidth() / 2, mark.GetHeight() / 2));
    sim.MouseMove(markCentre + wxPoint(1, 1));
    cvtest::Settle();
    sim.MouseMove(markCentre);
    cvtest::WaitUntil([chip] { return chip->IsCloseHovered(); });
    EXPECT_TRUE(chip->IsCloseHovered());

    // Leaving straight from the mark must clear both flags, although the pointer never crosses the
    // rest of the chip slowly.
    sim.MouseMove(m_row->ClientToScreen(wxPoint(m_row->GetClientSize().GetWidth() - 5, 5)));
    cvtest::WaitUntil([chip] { return !chip->IsHovered(); });
    EXPECT_FALSE(chip->IsHovered());
    EXPECT_FALSE(chip->IsCloseHovered());
}

TEST_F(ChipsTest, PaintsThumbnailBandBadgeAndMark) {
    AttachmentChip* image = AddChip(ImageInfo(SolidImage(300, 60, wxColour(250, 200, 0))), {}, [](size_t) {});
    AttachmentChip* file = AddChip(PdfInfo());
    // Park the pointer away so neither chip is hovered.
    wxUIActionSimulator sim;
    sim.MouseMove(m_frame->ClientToScreen(wxPoint(690, 190)));
    cvtest::Settle();

    const wxImage shot = cvtest::GrabWindow(image);
    ASSERT_TRUE(shot.IsOk());
    const int s = image->GetSize().GetWidth();
    // With a side of 62 this samples (15, 20); the band is sampled in the same column at y = 59,
    // so only the height differs.
    EXPECT_EQ(cvtest::PixelAt(shot, s / 4, s / 3), wxColour(250, 200, 0)) << "thumbnail above the band";
    const wxColour band = cvtest::PixelAt(shot, s / 4, s - 3);
    EXPECT_LT(band.Red(), 120) << "the bottom band darkens the picture";
    // The corner pixel has no coverage, so the row's background must show there and not the
    // picture's yellow.
    EXPECT_EQ(cvtest::PixelAt(shot, 0, 0), m_theme.inputAreaBackground) << "rounded corner shows the row";

    const wxImage card = cvtest::GrabWindow(file);
    ASSERT_TRUE(card.IsOk());
    const int h = file->GetSize().GetHeight();
    EXPECT_EQ(cvtest::PixelAt(card, file->FromDIP(12), h / 2), m_theme.accentBright) << "badge";
    EXPECT_EQ(cvtest::PixelAt(card, file->GetSize().GetWidth() / 2, 3), m_theme.inputBackground)
        << "card fill";
    // The dimmed close mark differs from the fill at its centre.
    const wxRect mark = file->CloseButtonRect();
    EXPECT_NE(
        cvtest::PixelAt(card, mark.GetX() + mark.GetWidth() / 2 - 4, mark.GetY() + mark.GetHeight() / 2),
        m_theme.inputBackground);
}

TEST_F(ChipsTest, PanOriginIconIsCentredOnTheOriginAndPainted) {
    auto* icon = new PanOriginIcon(m_frame);
    const wxPoint origin = m_frame->ClientToScreen(wxPoint(300, 100));
    // The origin is given in screen coordinates, and the 34 pixel icon is placed half its size up
    // and to the left, so its centre meets the origin.
    icon->ShowAt(origin);
    cvtest::WaitUntil([icon] { return icon->IsShownOnScreen(); });
    EXPECT_EQ(icon->GetSize(), wxSize(34, 34));
    EXPECT_EQ(icon->GetScreenPosition(), origin - wxPoint(17, 17));
    const wxImage shot = cvtest::GrabWindow(icon);
    ASSERT_TRUE(shot.IsOk());
    EXPECT_EQ(cvtest::PixelAt(shot, 2, 2), *wxWHITE) << "outside the ring";
    EXPECT_EQ(cvtest::PixelAt(shot, 17, 17), *wxWHITE) << "inside the centre ring";
    // The arrows are sampled 8 pixels above and below the centre at 17, hence 9 and 25.
    EXPECT_EQ(cvtest::PixelAt(shot, 17, 9), wxColour(96, 96, 96)) << "the up arrow";
    EXPECT_EQ(cvtest::PixelAt(shot, 17, 25), wxColour(96, 96, 96)) << "the down arrow";
    icon->Destroy();
}
