/*
 * Checks how AppState stores and restores a frame's position, size and maximised flag, and where
 * the application icon comes from. Geometry passes through the config: a test either saves a real
 * frame or plants numbers with StoreGeometry, then restores into a new frame and reads its
 * rectangle. Expected positions are computed from the first display's client area, so they do not
 * depend on the screen size of the test machine.
 */
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <cstdio>

#include <unistd.h>

#include <wx/display.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>
#include <wx/fileconf.h>
#include <wx/frame.h>

#include "app/app_config.h"
#include "app/app_icon.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"

namespace {

// Bypasses SaveWindowState, so a test can store rectangles that no real frame would report.
// WindowMaximized is left unset.
void StoreGeometry(long x, long y, long w, long h) {
    auto config = OpenConfig();
    config->Write("WindowX", x);
    config->Write("WindowY", y);
    config->Write("WindowW", w);
    config->Write("WindowH", h);
    config->Flush();
}

long ReadLong(const char* key) {
    // A missing key leaves this value in place, so it cannot be mistaken for a stored 0 or for one
    // of the small coordinates used here.
    long value = -99999;
    OpenConfig()->Read(key, &value);
    return value;
}

// Without a window manager on the test display GTK never reports a window
// as maximised; this frame keeps the state itself and leaves its normal
// rectangle alone, as a maximised window's restore rectangle is.
class GeometryFrame : public wxFrame {
public:
    // The starting rectangle differs from the ones the tests store, so a size still at 900 x 500
    // after a restore means that the stored size was not applied.
    GeometryFrame() : wxFrame(nullptr, wxID_ANY, "geometry", wxPoint(30, 40), wxSize(900, 500)) {}
    void Maximize(bool maximize) override { m_maximized = maximize; }
    bool IsMaximized() const override { return m_maximized; }

private:
    bool m_maximized = false;
};

// Destroy() only queues a top-level window for deletion, so the frame is held by a plain pointer
// and the event queue is given a turn afterwards. Deleting it directly would bypass that.
struct Frame {
    Frame() : frame(new GeometryFrame) {}
    ~Frame() {
        frame->Destroy();
        cvtest::Settle();
    }
    GeometryFrame* frame;
};

}  // namespace

TEST(AppStateWindow, MaximisedSaveKeepsTheNormalRectangle) {
    cvtest::TempHome home;
    AppState state;
    {
        Frame f;
        f.frame->SetSize(120, 80, 820, 540);
        state.SaveWindowState(f.frame);
        EXPECT_EQ(ReadLong("WindowX"), 120);
        EXPECT_EQ(ReadLong("WindowW"), 820);
        EXPECT_EQ(ReadLong("WindowMaximized"), 0);

        // The flag is set before the resize. The second save must then record only the maximised
        // flag and keep the 120, 80, 820 x 540 stored by the first one.
        f.frame->Maximize(true);
        f.frame->SetSize(0, 0, 1600, 1000);  // what a maximised window reports
        state.SaveWindowState(f.frame);
    }
    EXPECT_EQ(ReadLong("WindowMaximized"), 1);
    EXPECT_EQ(ReadLong("WindowX"), 120);
    EXPECT_EQ(ReadLong("WindowY"), 80);
    EXPECT_EQ(ReadLong("WindowW"), 820);
    EXPECT_EQ(ReadLong("WindowH"), 540);

    Frame restored;
    state.RestoreWindowState(restored.frame);
    EXPECT_TRUE(restored.frame->IsMaximized());
    EXPECT_EQ(restored.frame->GetPosition(), wxPoint(120, 80));
    EXPECT_EQ(restored.frame->GetSize(), wxSize(820, 540));
}

TEST(AppStateWindow, RectangleOffEveryDisplayIsCentred) {
    cvtest::TempHome home;
    AppState state;
    StoreGeometry(5000, 4000, 800, 600);
    Frame f;
    state.RestoreWindowState(f.frame);
    EXPECT_EQ(f.frame->GetSize(), wxSize(800, 600));
    const wxRect screen = wxDisplay(0u).GetClientArea();
    const wxRect placed = f.frame->GetRect();
    // Compares centre points. The tolerance of 2 pixels absorbs the integer halving of odd widths
    // and heights.
    EXPECT_NEAR(placed.GetX() + placed.GetWidth() / 2, screen.GetX() + screen.GetWidth() / 2, 2);
    EXPECT_NEAR(placed.GetY() + placed.GetHeight() / 2, screen.GetY() + screen.GetHeight() / 2, 2);
    EXPECT_FALSE(f.frame->IsMaximized());
}

// The stored size has two roles. At 200 wide it is too small to apply, yet it still decides
// whether the rectangle touches a display: from 250 px left of the edge it ends 50 px short, from
// 150 px left it overlaps by 50 px.
TEST(AppStateWindow, TooSmallSizeIsNotAppliedButDecidesVisibility) {
    cvtest::TempHome home;
    AppState state;
    const wxRect screen = wxDisplay(0u).GetClientArea();
    // 200 wide, ending 50 px left of the display: off-screen, so centred,
    // although a default 1100 x 700 rectangle there would reach the display.
    StoreGeometry(screen.GetX() - 250, screen.GetY() + 100, 200, 600);
    {
        Frame f;
        state.RestoreWindowState(f.frame);
        EXPECT_EQ(f.frame->GetSize(), wxSize(900, 500));
        const wxRect placed = f.frame->GetRect();
        EXPECT_NEAR(placed.GetX() + placed.GetWidth() / 2, screen.GetX() + screen.GetWidth() / 2, 2);
    }
    // Partly on the display: moved there, size still not applied.
    StoreGeometry(screen.GetX() - 150, screen.GetY() + 100, 200, 600);
    {
        Frame f;
        state.RestoreWindowState(f.frame);
        EXPECT_EQ(f.frame->GetSize(), wxSize(900, 500));
        EXPECT_EQ(f.frame->GetPosition(), wxPoint(screen.GetX() - 150, screen.GetY() + 100));
    }
}

// With no stored size, 1100 x 700 stands in for the visibility test only. Starting 1000 px left,
// it overlaps by 100 px, so the position is used while the frame keeps its own size.
TEST(AppStateWindow, PositionWithoutSizeUsesTheDefaultRectangle) {
    cvtest::TempHome home;
    AppState state;
    const wxRect screen = wxDisplay(0u).GetClientArea();
    {
        auto config = OpenConfig();
        config->Write("WindowX", static_cast<long>(screen.GetX() - 1000));
        config->Write("WindowY", static_cast<long>(screen.GetY() + 10));
        config->Flush();
    }
    Frame f;
    state.RestoreWindowState(f.frame);
    // 1100 wide from 1000 px left of the display reaches it: moved, not centred.
    EXPECT_EQ(f.frame->GetPosition(), wxPoint(screen.GetX() - 1000, screen.GetY() + 10));
    EXPECT_EQ(f.frame->GetSize(), wxSize(900, 500));
}

TEST(AppStateWindow, IconIsAppliedFromTheBuiltInImage) {
    cvtest::TempHome home;
    AppState state;
    EXPECT_FALSE(state.ApplyAppIcon(nullptr));
    Frame f;
    EXPECT_TRUE(state.ApplyAppIcon(f.frame));
    const wxIconBundle& icons = f.frame->GetIcons();
    ASSERT_FALSE(icons.IsEmpty());
    // FALLBACK_NONE accepts only an exact size, so a scaled or nearest icon cannot satisfy these
    // checks.
    EXPECT_TRUE(icons.GetIcon(wxSize(128, 128), wxIconBundle::FALLBACK_NONE).IsOk());
    EXPECT_TRUE(icons.GetIcon(wxSize(32, 32), wxIconBundle::FALLBACK_NONE).IsOk());
}

TEST(AppStateWindow, IconFileIsTakenOnlyFromBesideTheExecutable) {
    const std::string png(reinterpret_cast<const char*>(kAppIconPng), kAppIconPngSize);
    ASSERT_TRUE(LoadEmbeddedAppImage().IsOk());

    // A file in the current folder is never used.
    cvtest::TempDir cwd;
    cvtest::WriteFile(cwd.Sub("app_icon.png"), png);
    char saved[4096];
    ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(::chdir(cwd.Path().c_str()), 0);
    // The current folder belongs to the whole process. The result is kept in a variable and
    // checked only after changing back, so a failure cannot leave later tests in the temporary
    // folder.
    const bool fromCwd = LoadAppImageBesideExecutable().IsOk();
    ASSERT_EQ(::chdir(saved), 0);
    EXPECT_FALSE(fromCwd);

    wxFileName beside(wxStandardPaths::Get().GetExecutablePath());
    beside.SetFullName("app_icon.png");
    const std::string path = beside.GetFullPath().ToStdString(wxConvUTF8);
    cvtest::WriteFile(path, png);
    const wxImage image = LoadAppImageBesideExecutable();
    // Removed before the assertions, because a failed ASSERT would return early and leave the file
    // beside the executable for later runs.
    std::remove(path.c_str());
    ASSERT_TRUE(image.IsOk());
    EXPECT_EQ(image.GetWidth(), 128);
    EXPECT_EQ(MakeAppIconBundle(image).GetIconCount(), 7u);
}
