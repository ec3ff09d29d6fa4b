// The Python tools' results in a real window: what the window's Python
// worker posts reaches the session as a plain card in the transcript and the
// conversation, and a worker that cannot start shows its sentence.

#include <gtest/gtest.h>

#include "app/app_state.h"
#include "app/events.h"
#include "app/my_app.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tools/core/python_run_result.h"

using cvtest::FrameWindowTest;

TEST_F(FrameWindowTest, APythonResultBecomesTheUsersRunCard) {
    wxGetApp().m_appState->SetAgentDefaultOn(false);
    MyFrame* frame = OpenWindowOnStandin({});
    ASSERT_NE(frame, nullptr);
    PythonRunResult result;
    result.runner = result.toolName = "python_run_script";
    result.commandEcho = "python_run_script report.py";
    result.stdoutText = "rows counted: 42\n";
    result.interpreter = "py -3";
    result.exitCode = 0;
    auto* event = MakeCommandEvent(EVT_PYTHON_RESULT, 0, std::string());
    event->SetClientObject(new PythonRunResultClientData(std::move(result)));
    wxQueueEvent(&frame->Session(), event);
    // The card's head line, the tool's own title; its output goes to the
    // conversation.
    const std::string head = "Python Run  \xC2\xB7  exit 0  \xC2\xB7  0.00s  \xC2\xB7  py -3";
    ASSERT_TRUE(cvtest::WaitUntil([&] { return Transcript().find(head) != std::string::npos; }))
        << Transcript();
    ASSERT_TRUE(WaitIdle());
    EXPECT_NE(ConversationFileText().find("rows counted: 42"), std::string::npos);

    auto* error = MakeCommandEvent(EVT_PYTHON_ERROR, 0, std::string());
    error->SetString("Failed to start Python worker thread.");
    wxQueueEvent(&frame->Session(), error);
    EXPECT_TRUE(cvtest::WaitUntil([&] {
        return Transcript().find("Python runner error: Failed to start Python worker thread.") !=
               std::string::npos;
    })) << Transcript();
}
