// zip_extract in a real window through the registry's executor: the model's
// call shows the approval card and nothing lands in the Extracted lane until
// the user approves; approving extracts the archive, a denial writes nothing.

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <vector>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_state.h"
#include "app/my_app.h"
#include "app/startup_tables.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/gui_test.h"
#include "tests/support/python_run.h"
#include "tests/support/standin_endpoint.h"
#include "tools/exec/python_helper_workspace.h"
#include "widgets/chat_display.h"

using cvtest::FrameWindowTest;

namespace {

// Follows a native tool call from the model's reply through the approval card to the disk and back
// to the model. OpenOnArchive sets the Python interpreter, starts the scripted model server, opens
// the window and builds the archive; each test then sends a message, waits for the card, resolves
// it and checks both the extraction folder and the second recorded request. The archive has to
// exist before the message is sent, because the scripted call names it. This limit bounds the wait
// for the card.
constexpr std::chrono::milliseconds kRunWait(30000);

// Names in a folder, "." and ".." left out; empty when it does not exist.
std::vector<std::string> Entries(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened skips the whole block, so closedir only ever gets a valid
    // handle.
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

class ZipExtractWindowTest : public FrameWindowTest {
protected:
    // The window on a native-protocol connection whose model calls
    // zip_extract on data.zip in the chat's working folder, then says
    // "Finished.". The archive holds notes/a.txt.
    MyFrame* OpenOnArchive() {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPythonInterpreterPathSettingKey, wxString::FromUTF8(kDebianPython3));
        // Flush writes the interpreter path out while this config object is still open, so that a
        // config opened later, once the window exists, can read it.
        config->Flush();
        wxGetApp().m_appState->SetAgentDefaultOn(true);
        // The first reply is empty text plus the tool call, and the part after "--then" answers
        // the next request. Request 2 is therefore the one that carries the tool's result.
        if (!m_standin.Start({"--text", "", "--tool-call", "zip_extract", R"({"args":"data.zip"})", "--then",
                              "--text", "Finished."},
                             m_records->Path())) {
            ADD_FAILURE() << "stand-in server did not start";
            return nullptr;
        }
        EndpointStore::Endpoint endpoint = cvtest::StandinEndpoint(m_standin.BaseUrl());
        endpoint.protocol = kToolProtocolNative;
        MyFrame* frame = OpenWindowWithConnection(endpoint, cvtest::kStandinModelId);
        if (!frame) return nullptr;
        // The working folder comes from the window's session, so the archive can only be created
        // after the window is open.
        m_workingDir = frame->Session().GetToolWorkingDirectory();
        const cvtest::PythonRun made = cvtest::RunPython(
            "import sys, zipfile\n"
            "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
            "    z.writestr('notes/a.txt', 'hello from the archive\\n')\n",
            {m_workingDir + "/data.zip"});
        EXPECT_EQ(made.status, 0);
        return frame;
    }
    bool WaitForCard() {
        return cvtest::WaitUntil([this] { return m_frame->Display()->HasApprovalCard(); }, kRunWait);
    }
    std::string m_workingDir;
};

}  // namespace

TEST_F(ZipExtractWindowTest, TheCardComesFirstAndApprovingExtracts) {
    MyFrame* frame = OpenOnArchive();
    ASSERT_NE(frame, nullptr);
    const std::string lane = GetExtractedFolder(m_workingDir);
    TypeAndSend("unpack the data");
    ASSERT_TRUE(WaitForCard());
    // Checked while the card is still unanswered, which shows that the call alone extracts
    // nothing.
    EXPECT_TRUE(Entries(lane).empty());
    frame->Session().ResolveApproval(true, false);
    ASSERT_TRUE(WaitIdle(30000));
    EXPECT_NE(Transcript().find("Finished."), std::string::npos) << Transcript();
    const std::string answer = RecordedBody(2);
    // The path is the lane, a folder named after the archive without its extension, then the
    // entry's own path: notes/a.txt in data.zip becomes data/notes/a.txt.
    EXPECT_EQ(cvtest::ReadFile(lane + "/data/notes/a.txt"), "hello from the archive\n") << answer;
    EXPECT_NE(answer.find("\"tool_call_id\":\"call_1\""), std::string::npos) << answer;
}

TEST_F(ZipExtractWindowTest, ADenialWritesNothing) {
    MyFrame* frame = OpenOnArchive();
    ASSERT_NE(frame, nullptr);
    TypeAndSend("unpack the data");
    ASSERT_TRUE(WaitForCard());
    frame->Session().ResolveApproval(false, false);
    ASSERT_TRUE(WaitIdle(30000));
    // A denial is also sent back to the model as the call's result, so it too appears in the
    // second request.
    const std::string answer = RecordedBody(2);
    EXPECT_NE(answer.find("Denied by user"), std::string::npos) << answer;
    EXPECT_TRUE(Entries(GetExtractedFolder(m_workingDir)).empty());
}
