// What a new window leaves for after it is up: the TLS set-up runs on a
// worker once the window shows, never during its construction on the GUI
// thread, and its status line reaches the log; the icon follows the window.

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include <wx/iconbndl.h>

#include "frame/my_frame.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/temp_home.h"
#include "transport/tls_setup.h"

using cvtest::FrameWindowTest;

TEST_F(FrameWindowTest, TlsIsSetUpOffTheGuiThreadOnceTheWindowShows) {
    m_frame = new MyFrame();
    EXPECT_EQ(TlsSetupThread(), std::thread::id()) << "building the window set TLS up";
    m_frame->Show(true);
    ASSERT_TRUE(cvtest::WaitUntil([] { return TlsSetupThread() != std::thread::id(); }));
    EXPECT_NE(TlsSetupThread(), std::this_thread::get_id());
    EXPECT_FALSE(m_frame->GetIcons().IsEmpty());
    // The toolkit was started without GDK's OpenGL probe; programs we start
    // must not inherit that.
    EXPECT_EQ(std::getenv("GDK_GL"), nullptr);

    const std::string log = m_home->Sub(".local/share/Corvantis/logs/corvantis.log");
    EXPECT_TRUE(cvtest::WaitUntil([&] {
        return cvtest::ReadFile(log).find("TLS: verifying, ") != std::string::npos;
    })) << cvtest::ReadFile(log);
}
