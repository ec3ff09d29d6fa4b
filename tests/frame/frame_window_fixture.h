#pragma once

// A main window in a temporary home, talking to a stand-in server process
// through a remote connection in endpoints.json. Every window the test opens
// shows its dialogs through the fixture's recorder.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/my_frame.h"

#include "tests/frame/standin_process.h"
#include "tests/support/temp_home.h"
#include "tests/support/ui_recorder.h"
#include "transport/endpoint_store.h"

namespace cvtest {

class FrameWindowTest : public ::testing::Test {
public:
    // A new window on the recorder, not yet shown; its session talks to
    // what `m_wrapView` makes of its view, when set.
    MyFrame* NewWindow();
    MyFrame::SessionViewWrapper m_wrapView;
    // Outlives every window; scripted replies answer their dialogs.
    UiRecorder m_ui;

protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the connection "standin" for `baseUrl` and selects its model
    // "test-model"; then creates and shows the window and waits until the
    // remote model is active.
    MyFrame* OpenWindow(const std::string& baseUrl);
    // Writes `endpoint` into endpoints.json, makes `selection` the last
    // model selection, and opens the window as above.
    MyFrame* OpenWindowWithConnection(const EndpointStore::Endpoint& endpoint, const std::string& selection);
    // Starts the stand-in with the reply options and opens the window on it.
    MyFrame* OpenWindowOnStandin(const std::vector<std::string>& replyArgs);
    // Local launches from now on start the stand-in llama-server, which
    // reads `script` (tests/support/llama_standin_script.h) and records
    // into `m_records`.
    void UseLocalStandin(const std::vector<std::string>& script);
    // Opens a window with no model, then picks the model file `modelPath`
    // (made when missing) and waits until its launch of the stand-in
    // llama-server with `script` is ready.
    MyFrame* OpenWindowOnLocalStandin(const std::vector<std::string>& script, const std::string& modelPath);

    // The application's state and model service, made as at start-up and
    // ended as at exit (every window closed first): with both, a test
    // restarts the application in the same home.
    void StartApplication();
    void StopApplication();

    void TypeAndSend(const std::string& text);
    bool WaitIdle(int ms = 15000);
    std::string Transcript() const;
    std::string RecordedBody(int n) const;
    // The window's conversation file once the queued saves are written;
    // empty when missing.
    std::string ConversationFileText() const;
    void CloseWindow(MyFrame* frame);

    std::unique_ptr<TempHome> m_home;
    std::unique_ptr<TempDir> m_records;
    StandinProcess m_standin;
    MyFrame* m_frame = nullptr;
    // Set: the application's slot worker never starts, so a queued slot
    // action stays where the test can read it.
    bool m_holdSlotWorker = false;
};

}  // namespace cvtest
