// Saving the window's conversation: the turn's save through the background
// writer, stale results, and the recovery dialog when the disk fails.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Logger.h>

#include <wx/frame.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/conversation_folders.h"
#include "app/my_app.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_file.h"
#include "frame/conversation_controller.h"
#include "frame/my_frame.h"
#include "frame/project_menus.h"
#include "library/conversation_sidebar.h"
#include "session/chat_session.h"
#include "tests/frame/frame_window_fixture.h"
#include "tests/support/capture_channel.h"
#include "tests/support/gui_test.h"

using cvtest::FrameWindowTest;

namespace {

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.compare(0, head.size(), head) == 0;
}

std::string MessagesText(const std::string& fileText) {
    Poco::JSON::Parser parser;
    Poco::JSON::Object::Ptr file = parser.parse(fileText).extract<Poco::JSON::Object::Ptr>();
    std::string all;
    Poco::JSON::Array::Ptr messages = file->getArray("messages");
    for (size_t i = 0; messages && i < messages->size(); ++i)
        all += messages->getObject(static_cast<unsigned>(i))->optValue<std::string>("content", "") + "\n";
    return all;
}

// The window's writer in these tests: the real file writer unless told to
// fail, with each call recorded, and a hold that keeps the background
// thread inside its write until released.
class TestWriter {
public:
    struct Call {
        std::string path;
        uint64_t revision = 0;
        bool onGuiThread = false;
        bool windowBusy = false;  // asked only on the GUI thread
        bool durable = false;
    };

    ConversationController::Writer Fn(MyFrame* frame) {
        return [this, frame](const ConversationSnapshot& snapshot, bool durable) {
            const bool gui = wxIsMainThread();
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_calls.push_back({snapshot.path, snapshot.revision, gui, gui && frame->IsBusy(), durable});
                if (!gui) {
                    ++m_heldNow;
                    m_changed.notify_all();
                    m_changed.wait(lock, [this] { return !m_hold; });
                    --m_heldNow;
                }
                for (const std::string& prefix : m_failing) {
                    if (!StartsWith(snapshot.path, prefix)) continue;
                    if (!gui) throw std::runtime_error("No space left on device");
                    return false;
                }
            }
            return WriteConversationFile(snapshot, durable);
        };
    }
    void Hold() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hold = false;
        }
        m_changed.notify_all();
    }
    // Paths under `prefix` fail: a throw on the background thread, false on
    // the GUI thread.
    void Fail(const std::string& prefix) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_failing.push_back(prefix);
    }
    bool BackgroundWriteHeld() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_heldNow > 0;
    }
    std::vector<Call> Calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    std::vector<Call> GuiCalls() {
        std::vector<Call> gui;
        for (const Call& call : Calls())
            if (call.onGuiThread) gui.push_back(call);
        return gui;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_hold = false;
    int m_heldNow = 0;
    std::vector<std::string> m_failing;
    std::vector<Call> m_calls;
};

class SaveWindowTest : public FrameWindowTest {
protected:
    MyFrame* OpenWithWriter() {
        MyFrame* frame = OpenWindowOnStandin({"--text", "stand-in answer"});
        if (!frame) return nullptr;
        Poco::Logger* logger = wxGetApp().m_appState->Logger();
        logger->setChannel(m_channel);
        logger->setLevel(Poco::Message::PRIO_DEBUG);
        frame->Conversations()->SetWriter(m_writer.Fn(frame));
        return frame;
    }
    void TearDown() override {
        m_writer.Release();
        FrameWindowTest::TearDown();
    }
    bool Logged(const std::string& line) {
        for (const std::string& seen : m_channel->Lines())
            if (seen == line) return true;
        return false;
    }
    ChatHistory& History() { return *m_frame->Session().History(); }

    TestWriter m_writer;
    Poco::AutoPtr<cvtest::CaptureChannel> m_channel{new cvtest::CaptureChannel};
};

TEST_F(SaveWindowTest, TheTurnIsWrittenInTheBackgroundAndAStaleResultChangesNothing) {
    MyFrame* frame = OpenWithWriter();
    ASSERT_NE(frame, nullptr);
    m_writer.Hold();
    TypeAndSend("first question");
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(cvtest::WaitUntil([this] { return m_writer.BackgroundWriteHeld(); }));

    // The question went to disk before its request; the reply waits for the
    // background writer, while the window names the chat at once.
    const std::string path = History().GetFilePath();
    ASSERT_FALSE(path.empty());
    {
        const std::string before = MessagesText(cvtest::ReadFile(path));
        EXPECT_NE(before.find("first question"), std::string::npos) << before;
        EXPECT_EQ(before.find("stand-in answer"), std::string::npos) << before;
    }
    EXPECT_NE(frame->GetTitle().utf8_string().find("first question"), std::string::npos)
        << frame->GetTitle().utf8_string();
    EXPECT_EQ(wxGetApp().ConversationKeyOf(frame), NormalizeConversationKey(path));
    EXPECT_TRUE(History().IsDirty());

    m_writer.Release();
    ASSERT_TRUE(cvtest::WaitUntil([this] { return !History().IsDirty(); }));
    EXPECT_TRUE(Logged("Auto-saved conversation: " + path));
    const std::string text = MessagesText(ConversationFileText());
    EXPECT_NE(text.find("first question"), std::string::npos) << text;
    EXPECT_NE(text.find("stand-in answer"), std::string::npos) << text;
    // One durable write on the GUI thread before the request; the turn's own
    // save ran on the background writer.
    const std::vector<TestWriter::Call> calls = m_writer.Calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_TRUE(calls.front().onGuiThread && calls.front().durable);
    for (size_t i = 1; i < calls.size(); ++i) EXPECT_FALSE(calls[i].onGuiThread) << calls[i].revision;

    // A result for a revision the chat has moved past: logged, and neither
    // the dirty flag, the title nor the registry follows it.
    m_writer.Hold();
    History().SetTitle("Queued title");
    ASSERT_TRUE(frame->Conversations()->SaveConversation(true, false, true));
    ASSERT_TRUE(cvtest::WaitUntil([this] { return m_writer.BackgroundWriteHeld(); }));
    History().AppendUserMessage("typed after the save", "", {});
    frame->SetTitle("title before the result");
    wxGetApp().SetWindowConversation(frame, std::string());
    m_writer.Release();
    ASSERT_TRUE(cvtest::WaitUntil([this, path] { return Logged("Completed stale autosave: " + path); }));
    cvtest::Settle();
    EXPECT_TRUE(History().IsDirty());
    EXPECT_EQ(frame->GetTitle().utf8_string(), "title before the result");
    EXPECT_EQ(wxGetApp().ConversationKeyOf(frame), "");
    EXPECT_EQ(MessagesText(ConversationFileText()).find("typed after the save"), std::string::npos);

    // The next save writes again, and this time the result is current.
    ASSERT_TRUE(frame->Conversations()->SaveConversation(true, false, true));
    ASSERT_TRUE(cvtest::WaitUntil([this] { return !History().IsDirty(); }));
    EXPECT_EQ(wxGetApp().ConversationKeyOf(frame), NormalizeConversationKey(path));
    EXPECT_NE(MessagesText(ConversationFileText()).find("typed after the save"), std::string::npos);
}

TEST_F(SaveWindowTest, AFailingDiskKeepsTheChatAndOffersRetryACopyOrKeepingItOpen) {
    MyFrame* frame = OpenWithWriter();
    ASSERT_NE(frame, nullptr);
    TypeAndSend("keep me");
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(cvtest::WaitUntil([this] { return !History().IsDirty(); }));
    const std::string path = History().GetFilePath();
    const std::string onDisk = ConversationFileText();
    ASSERT_FALSE(onDisk.empty());

    // From here on every write into the conversations folder fails; the
    // background writer's throws too.
    m_writer.Fail(GetConversationsDir());
    cvtest::TempDir elsewhere;
    const std::string badFolder = JoinPath(elsewhere.Path(), "bad");
    m_writer.Fail(badFolder);
    TypeAndSend("and me");
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(cvtest::WaitUntil([this, path] {
        return Logged("Background autosave failed: " + path + " (No space left on device)");
    }));
    cvtest::Settle();
    EXPECT_TRUE(History().IsDirty());
    EXPECT_EQ(cvtest::ReadFile(path), onDisk);

    // Pinning the open chat reaches no disk: skipped, and nothing pinned.
    m_ui.messages.clear();
    frame->Conversations()->SetPinned({path}, true);
    EXPECT_EQ(m_ui.MessageLines(),
              std::vector<std::string>{"Pin Conversations: No conversations were changed. 1 conversation "
                                       "was skipped because it is open elsewhere or unreadable."});
    EXPECT_FALSE(History().IsPinned());
    EXPECT_FALSE(frame->Menus()->Sidebar()->IsPinned(path));
    EXPECT_EQ(cvtest::ReadFile(path), onDisk);
    EXPECT_TRUE(Logged("Durable conversation save failed: " + path + " (the file could not be written)"));

    // Loading another chat: Retry fails again; a copy where another window
    // holds that name is refused; a copy the disk refuses too; then the
    // user keeps the chat open and the load is called off.
    ChatHistory otherChat;
    otherChat.AppendUserMessage("the other chat", "", {});
    cvtest::MakeDirs(elsewhere.Sub("other"));
    const std::string other = elsewhere.Sub("other/chat_other.json");
    ASSERT_TRUE(otherChat.Save(other, {}, true));
    const std::string heldFolder = JoinPath(elsewhere.Path(), "held");
    cvtest::MakeDirs(heldFolder);
    cvtest::MakeDirs(badFolder);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    auto* holder = new wxFrame(nullptr, wxID_ANY, "holder");
    wxGetApp().SetWindowConversation(holder, JoinPath(heldFolder, name));

    m_ui.messages.clear();
    const size_t durableBefore = m_writer.GuiCalls().size();
    m_ui.ReplyMessage(wxYES);  // Retry
    m_ui.ReplyMessage(wxNO);   // Save Elsewhere...
    m_ui.ReplyFolder(heldFolder);
    m_ui.ReplyMessage(wxNO);
    m_ui.ReplyFolder(badFolder);
    m_ui.ReplyMessage(wxCANCEL);  // Keep Chat Open
    EXPECT_FALSE(frame->Conversations()->LoadConversation(other));
    const std::string notSaved =
        "Conversation Not Saved: The conversation could not be saved. It is still open in memory.\n\nRetry "
        "after fixing the disk or file access problem, or save a recovery copy in another folder. Save "
        "Elsewhere keeps the original filename so the copy can still find this conversation's existing "
        "workspace and attachments.";
    EXPECT_EQ(
        m_ui.MessageLines(),
        (std::vector<std::string>{
            notSaved, notSaved,
            "Conversation In Use: That conversation is open in another window. Choose another folder.",
            notSaved, "Save Failed: The recovery copy could not be saved. Your conversation is still open.",
            notSaved}));
    const cvtest::UiRecorder::Message& dialog = m_ui.messages.front();
    EXPECT_EQ(dialog.yesLabel, "Retry");
    EXPECT_EQ(dialog.noLabel, "Save Elsewhere...");
    EXPECT_EQ(dialog.cancelLabel, "Keep Chat Open");
    EXPECT_EQ(dialog.parent, frame);
    EXPECT_TRUE(dialog.style & wxICON_WARNING);
    ASSERT_EQ(m_ui.pickers.size(), 2u);
    EXPECT_EQ(m_ui.pickers[0].title, "Choose a folder for the recovery conversation");
    EXPECT_EQ(m_ui.pickers[0].folder, "");
    // One durable attempt before each dialog; the window counts as busy meanwhile.
    const std::vector<TestWriter::Call> durable = m_writer.GuiCalls();
    ASSERT_EQ(durable.size() - durableBefore, 5u);  // four saves and the refused copy
    for (size_t i = durableBefore; i < durable.size(); ++i) EXPECT_TRUE(durable[i].windowBusy) << i;
    EXPECT_FALSE(frame->IsBusy());
    EXPECT_FALSE(Exists(JoinPath(heldFolder, name)));
    EXPECT_EQ(History().GetFilePath(), path);
    EXPECT_NE(Transcript().find("and me"), std::string::npos);

    // A copy that would replace a file there asks first, No as the default;
    // No calls the load off and leaves that file alone.
    const std::string takenFolder = JoinPath(elsewhere.Path(), "taken");
    cvtest::WriteFile(JoinPath(takenFolder, name), "someone else's");
    m_ui.messages.clear();
    m_ui.ReplyMessage(wxNO);
    m_ui.ReplyFolder(takenFolder);
    m_ui.ReplyMessage(wxNO);
    EXPECT_FALSE(frame->Conversations()->LoadConversation(other));
    ASSERT_EQ(m_ui.messages.size(), 2u);
    EXPECT_EQ(m_ui.MessageLines()[1],
              "Replace Conversation: Replace the existing conversation in this folder?");
    EXPECT_TRUE(m_ui.messages[1].style & wxNO_DEFAULT);
    EXPECT_EQ(cvtest::ReadFile(JoinPath(takenFolder, name)), "someone else's");

    // The copy: the chat's file name in the chosen folder, with no title
    // file written for it (its name leads to the chat's own folder); the
    // open chat keeps its path, its dirty flag and its registry entry.
    const std::string sidecar = JoinPath(GetConversationFolder(path), "_title.txt");
    ASSERT_TRUE(Exists(sidecar));
    ASSERT_EQ(::unlink(sidecar.c_str()), 0);
    const std::string copyFolder = JoinPath(elsewhere.Path(), "copy");
    cvtest::MakeDirs(copyFolder);
    m_ui.ReplyMessage(wxNO);
    m_ui.ReplyFolder(copyFolder);
    EXPECT_TRUE(frame->Conversations()->HandleSaveFailure(true));
    const std::string copy = JoinPath(copyFolder, name);
    ASSERT_TRUE(Exists(copy));
    const std::string copied = MessagesText(cvtest::ReadFile(copy));
    EXPECT_NE(copied.find("and me"), std::string::npos) << copied;
    EXPECT_FALSE(Exists(sidecar));
    EXPECT_EQ(History().GetFilePath(), path);
    EXPECT_TRUE(History().IsDirty());
    EXPECT_EQ(wxGetApp().ConversationKeyOf(frame), NormalizeConversationKey(path));
    EXPECT_EQ(cvtest::ReadFile(path), onDisk);

    // Once the disk works again the save before the load goes through.
    frame->Conversations()->SetWriter({});
    EXPECT_TRUE(frame->Conversations()->LoadConversation(other));
    EXPECT_NE(MessagesText(cvtest::ReadFile(path)).find("and me"), std::string::npos);
    EXPECT_EQ(History().GetFilePath(), other);

    wxGetApp().ClearWindowConversation(holder);
    holder->Destroy();
    cvtest::Settle();
}

// A snapshot still queued when a durable save, Ctrl+S or a delete starts is
// written first, never after: the file keeps the newer text, and a deleted
// chat does not come back. The background write is held until a moment
// after the operation began; an operation that did not wait would write
// (or delete) meanwhile and be overwritten by the held snapshot.
TEST_F(SaveWindowTest, DurableSavesAndDeleteWaitForTheQueuedWrite) {
    MyFrame* frame = OpenWithWriter();
    ASSERT_NE(frame, nullptr);
    TypeAndSend("first question");
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(cvtest::WaitUntil([this] { return !History().IsDirty(); }));
    const std::string path = History().GetFilePath();

    struct Operation {
        const char* name;
        std::function<void()> run;
        bool fileStays;
    };
    const Operation operations[] = {
        {"durable save", [frame] { frame->Conversations()->SaveConversation(false, true, false); }, true},
        {"Ctrl+S", [frame] { frame->Conversations()->SaveConversationAs(); }, true},
        {"delete",
         [this, frame, path] {
             m_ui.ReplyMessage(wxYES);
             frame->Conversations()->DeleteConversations({path});
         },
         false},
    };
    int round = 0;
    for (const Operation& operation : operations) {
        m_writer.Hold();
        History().SetTitle("queued " + std::to_string(round));
        ASSERT_TRUE(frame->Conversations()->SaveConversation(false, false, false));
        ASSERT_TRUE(cvtest::WaitUntil([this] { return m_writer.BackgroundWriteHeld(); }));
        const std::string newer = "newer " + std::to_string(round++);
        History().SetTitle(newer);
        std::thread release([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            m_writer.Release();
        });
        operation.run();
        release.join();
        frame->Conversations()->WaitForBackgroundSaves();
        if (!operation.fileStays) {
            EXPECT_FALSE(Exists(path)) << operation.name;
            continue;
        }
        ChatHistory onDisk;
        std::vector<std::string> models;
        ASSERT_TRUE(onDisk.LoadFromFile(path, models)) << operation.name;
        EXPECT_EQ(onDisk.GetTitle(), newer) << operation.name;
    }
}

}  // namespace
