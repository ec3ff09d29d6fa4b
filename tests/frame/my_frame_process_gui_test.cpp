// The real executable: a message typed into its composer streams from the
// stand-in server, and closing the window mid-stream saves the conversation
// and exits with 0; a SIGKILL at any moment leaves a whole file that holds
// every message the server received.

#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "app/app_config.h"
#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "tests/app/main/x11_windows.h"
#include "tests/frame/standin_process.h"
#include "tests/support/python_run.h"
#include "tests/support/temp_home.h"
#include "transport/endpoint_store.h"
#include "tests/support/wait_until.h"

#include <wx/fileconf.h>

namespace {

// Before Xlib's macros: the connection "standin" and its selected model.
void WriteStandinConnection(const std::string& baseUrl) {
    EndpointStore store;
    EndpointStore::Endpoint endpoint;
    endpoint.id = "standin";
    endpoint.displayName = "Stand-in";
    endpoint.baseUrl = baseUrl;
    endpoint.authScheme = EndpointStore::AuthScheme::None;
    EndpointStore::ModelEntry model;
    model.id = "test-model";
    endpoint.models.push_back(model);
    store.Upsert(endpoint);
    ASSERT_TRUE(store.Save());
    {
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write("LastSelection", "remote:standin/test-model");
        config->Flush();
    }
}

}  // namespace

// Last: Xlib defines macros (None, True, False) that clash with other headers.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;

int WaitExit(pid_t pid, int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The XTEST extension, loaded at run time (only its library is installed).
class FakeInput {
public:
    FakeInput() {
        m_display = XOpenDisplay(nullptr);
        m_lib = ::dlopen("libXtst.so.6", RTLD_NOW);
        if (m_lib) {
            m_key = reinterpret_cast<KeyFn>(::dlsym(m_lib, "XTestFakeKeyEvent"));
            m_button = reinterpret_cast<ButtonFn>(::dlsym(m_lib, "XTestFakeButtonEvent"));
            m_motion = reinterpret_cast<MotionFn>(::dlsym(m_lib, "XTestFakeMotionEvent"));
        }
    }
    ~FakeInput() {
        if (m_display) XCloseDisplay(m_display);
        if (m_lib) ::dlclose(m_lib);
    }
    bool Ok() const { return m_display && m_key && m_button && m_motion; }
    // The server has taken each event in order once these return, so the
    // application reads them in that order too.
    void Click(int x, int y) {
        m_motion(m_display, -1, x, y, 0);
        m_button(m_display, 1, True, 0);
        m_button(m_display, 1, False, 0);
        XSync(m_display, False);
    }
    void Type(const std::string& text) {
        for (char c : text) Key(c == '\n' ? XK_Return : static_cast<KeySym>(c));
    }
    void Key(KeySym sym) {
        const KeyCode code = XKeysymToKeycode(m_display, sym);
        m_key(m_display, code, True, 0);
        m_key(m_display, code, False, 0);
        XSync(m_display, False);
    }

private:
    using KeyFn = int (*)(Display*, unsigned int, Bool, unsigned long);
    using ButtonFn = int (*)(Display*, unsigned int, Bool, unsigned long);
    using MotionFn = int (*)(Display*, int, int, int, unsigned long);
    Display* m_display = nullptr;
    void* m_lib = nullptr;
    KeyFn m_key = nullptr;
    ButtonFn m_button = nullptr;
    MotionFn m_motion = nullptr;
};

// Kills and reaps the application when the test ends early, so no process
// outlives the test (and keeps its output pipe open).
struct ProcessGuard {
    pid_t pid = -1;
    ~ProcessGuard() {
        if (pid > 0 && WaitExit(pid, 0) == -1) {
            ::kill(pid, SIGKILL);
            WaitExit(pid, 5000);
        }
    }
};

std::vector<std::string> ConversationFiles(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".json") == 0)
                files.push_back(dir + "/" + name);
        }
        ::closedir(d);
    }
    return files;
}

}  // namespace

TEST(MyFrameProcess, ClosingDuringAStreamSavesAndExitsCleanly) {
    cvtest::TempHome home;
    cvtest::TempDir records;
    cvtest::XSession x;
    FakeInput input;
    ASSERT_TRUE(x.Ok() && input.Ok()) << "needs an X display with the XTEST extension";

    std::string text;
    for (int i = 0; i < 80; ++i) text += "chunk" + std::to_string(i) + " ";
    // Five pieces, then the server holds the rest until the client goes:
    // the window closes mid-stream however long anything takes.
    const std::string firstFive = "chunk0 chunk1 chunk2 chunk3 chunk4 ";
    cvtest::StandinProcess standin;
    ASSERT_TRUE(standin.Start({"--text", text, "--pieces", "80", "--delay-ms", "20", "--stall-after", "5"},
                              records.Path()));

    WriteStandinConnection(standin.BaseUrl());

    const pid_t app = ::fork();
    if (app == 0) {
        const char* argv[] = {CORVANTIS_EXE, nullptr};
        ::execv(CORVANTIS_EXE, const_cast<char* const*>(argv));
        ::_exit(127);
    }
    ProcessGuard guard{app};
    cvtest::XWindowInfo window;
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] {
            for (const cvtest::XWindowInfo& w : x.WindowsOf(app))
                if (w.title == "Corvantis" && w.mapped) {
                    window = w;
                    return true;
                }
            return false;
        },
        std::chrono::milliseconds(15000), cvtest::WhileWaiting::LeaveEventsQueued));
    // The window takes a message once its model is active.
    const std::string logPath = home.Sub(".local/share/Corvantis/logs/corvantis.log");
    ASSERT_TRUE(cvtest::WaitUntil(
        [&] {
            return cvtest::Exists(logPath) &&
                   cvtest::ReadFile(logPath).find("Activated remote model: test-model via standin") !=
                       std::string::npos;
        },
        std::chrono::milliseconds(15000), cvtest::WhileWaiting::LeaveEventsQueued))
        << "the connection's model never became active";

    // The composer fills the bottom row of the window.
    input.Click(window.x + window.width / 2, window.y + window.height - 30);
    input.Type("hello\n");
    ASSERT_TRUE(cvtest::WaitUntil([&] { return cvtest::Exists(records.Sub("body_1.json")); },
                                  std::chrono::milliseconds(15000), cvtest::WhileWaiting::LeaveEventsQueued))
        << "the typed message never reached the server";

    x.RequestClose(window.id);
    const int exitCode = WaitExit(app, 15000);
    EXPECT_EQ(exitCode, 0);
    if (exitCode != -1) guard.pid = -1;

    const std::vector<std::string> files =
        ConversationFiles(home.Sub(".local/share/Corvantis/conversations"));
    ASSERT_EQ(files.size(), 1u);
    Poco::JSON::Parser parser;
    Poco::JSON::Array::Ptr messages =
        parser.parse(cvtest::ReadFile(files[0])).extract<Poco::JSON::Object::Ptr>()->getArray("messages");
    // The message, and what had reached the window of the reply: none of
    // it when the close came first (an empty reply is not kept), else a
    // beginning of the five pieces.
    ASSERT_GE(messages->size(), 1u);
    ASSERT_LE(messages->size(), 2u);
    EXPECT_EQ(messages->getObject(0)->getValue<std::string>("role"), "user");
    if (messages->size() == 2) {
        const std::string saved = messages->getObject(1)->getValue<std::string>("content");
        EXPECT_FALSE(saved.empty());
        EXPECT_LE(saved.size(), firstFive.size());
        EXPECT_EQ(firstFive.compare(0, saved.size(), saved), 0);
    }
    const std::string log = cvtest::ReadFile(home.Sub(".local/share/Corvantis/logs/corvantis.log"));
    EXPECT_NE(log.rfind("Application shutting down"), std::string::npos);
}

namespace {

// Python's strict json over the conversation files and the request bodies
// the stand-in recorded: one line per conversation file, "FILE <last role>"
// then "USER <content>" for each user message, or "BROKEN <reason>"; then
// "SENT <content>" for the last user message of each recorded request.
constexpr const char kReadFilesScript[] = R"(
import glob, json, sys
for path in sorted(glob.glob(sys.argv[1] + "/*.json")):
    try:
        with open(path, encoding="utf-8") as f:
            messages = json.load(f)["messages"]
        print("FILE", messages[-1]["role"] if messages else "none")
        for m in messages:
            if m["role"] == "user":
                print("USER", json.dumps(m["content"]))
    except Exception as e:
        print("BROKEN", path, repr(e))
for path in sorted(glob.glob(sys.argv[2] + "/body_*.json")):
    with open(path, encoding="utf-8") as f:
        users = [m for m in json.load(f)["messages"] if m["role"] == "user"]
    print("SENT", json.dumps(users[-1]["content"]))
)";

struct SavedState {
    std::vector<std::string> files;  // "FILE <role>" or "BROKEN ..."
    std::vector<std::string> users;  // JSON texts of the saved user messages
    std::vector<std::string> sent;   // JSON texts of what the stand-in received
};

SavedState ReadSavedState(const std::string& conversations, const std::string& records) {
    SavedState state;
    const cvtest::PythonRun run = cvtest::RunPython(kReadFilesScript, {conversations, records});
    EXPECT_EQ(run.status, 0) << run.output;
    std::istringstream lines(run.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("FILE ", 0) == 0 || line.rfind("BROKEN ", 0) == 0) state.files.push_back(line);
        if (line.rfind("USER ", 0) == 0) state.users.push_back(line.substr(5));
        if (line.rfind("SENT ", 0) == 0) state.sent.push_back(line.substr(5));
    }
    return state;
}

// The real application on the stand-in, its window mapped and its model
// active; killed and reaped when the test ends early.
class KilledApp {
public:
    bool Start(cvtest::XSession& x, const cvtest::TempHome& home) {
        m_pid = ::fork();
        if (m_pid == 0) {
            const char* argv[] = {CORVANTIS_EXE, nullptr};
            ::execv(CORVANTIS_EXE, const_cast<char* const*>(argv));
            ::_exit(127);
        }
        m_guard.pid = m_pid;
        const bool mapped = cvtest::WaitUntil(
            [&] {
                for (const cvtest::XWindowInfo& w : x.WindowsOf(m_pid))
                    if (w.title == "Corvantis" && w.mapped) {
                        m_window = w;
                        return true;
                    }
                return false;
            },
            std::chrono::milliseconds(15000), cvtest::WhileWaiting::LeaveEventsQueued);
        const std::string logPath = home.Sub(".local/share/Corvantis/logs/corvantis.log");
        return mapped &&
               cvtest::WaitUntil(
                   [&] {
                       return cvtest::Exists(logPath) &&
                              cvtest::ReadFile(logPath).find(
                                  "Activated remote model: test-model via standin") != std::string::npos;
                   },
                   std::chrono::milliseconds(15000), cvtest::WhileWaiting::LeaveEventsQueued);
    }
    // The composer fills the bottom row of the window.
    void FocusComposer(FakeInput& input) {
        input.Click(m_window.x + m_window.width / 2, m_window.y + m_window.height - 30);
    }
    // SIGKILL: no handler, no save, no clean-up runs.
    int Kill() {
        ::kill(m_pid, SIGKILL);
        const int code = WaitExit(m_pid, 10000);
        if (code != -1) m_guard.pid = -1;
        return code;
    }

private:
    pid_t m_pid = -1;
    ProcessGuard m_guard;
    cvtest::XWindowInfo m_window;
};

}  // namespace

// The message is on the disk before its request goes out: a kill while the
// server holds the stream leaves a whole file that ends with it.
TEST(MyFrameProcess, AKillWhileTheStreamIsHeldKeepsTheMessage) {
    cvtest::TempHome home;
    cvtest::TempDir records;
    cvtest::XSession x;
    FakeInput input;
    ASSERT_TRUE(x.Ok() && input.Ok()) << "needs an X display with the XTEST extension";
    cvtest::StandinProcess standin;
    ASSERT_TRUE(standin.Start(
        {"--text", "The first words, then nothing.", "--pieces", "6", "--stall-after", "3"}, records.Path()));
    WriteStandinConnection(standin.BaseUrl());

    KilledApp app;
    ASSERT_TRUE(app.Start(x, home)) << "no window, or its model never became active";
    app.FocusComposer(input);
    input.Type("keep this message\n");
    ASSERT_TRUE(cvtest::WaitUntil([&] { return cvtest::Exists(records.Sub("body_1.json")); },
                                  std::chrono::milliseconds(15000), cvtest::WhileWaiting::LeaveEventsQueued))
        << "the typed message never reached the server";
    EXPECT_EQ(app.Kill(), 128 + SIGKILL);

    const SavedState state = ReadSavedState(home.Sub(".local/share/Corvantis/conversations"), records.Path());
    ASSERT_EQ(state.files, std::vector<std::string>{"FILE user"});
    ASSERT_EQ(state.users.size(), 1u);
    EXPECT_NE(state.users[0].find("keep this message\""), std::string::npos) << state.users[0];
    ASSERT_EQ(state.sent.size(), 1u);
    EXPECT_EQ(state.sent[0], state.users[0]);
}

// Kills at random moments of several turns (typing, the save before the
// request, the stream, the save after it): the file, once there, always
// parses and holds every message the server received.
TEST(MyFrameProcess, KillsAtRandomMomentsNeverBreakTheFileOrLoseASentMessage) {
    const char* seedText = std::getenv("CV_KILL_SEED");
    const unsigned seed = seedText && *seedText ? static_cast<unsigned>(std::strtoul(seedText, nullptr, 10))
                                                : std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("CV_KILL_SEED=" + std::to_string(seed));
    constexpr int kRuns = 5;
    for (int run = 0; run < kRuns; ++run) {
        cvtest::TempHome home;
        cvtest::TempDir records;
        cvtest::XSession x;
        FakeInput input;
        ASSERT_TRUE(x.Ok() && input.Ok()) << "needs an X display with the XTEST extension";
        // A reply of some 200 ms, so a kill falls before, in or after it.
        cvtest::StandinProcess standin;
        ASSERT_TRUE(standin.Start({"--text", "A reply that takes a little while to arrive in full.",
                                   "--pieces", "20", "--delay-ms", "10"},
                                  records.Path()));
        WriteStandinConnection(standin.BaseUrl());
        KilledApp app;
        ASSERT_TRUE(app.Start(x, home)) << "run " << run << ": no window, or its model never became active";
        app.FocusComposer(input);

        const int messages = std::uniform_int_distribution<int>(1, 3)(random);
        for (int m = 0; m < messages; ++m) {
            input.Type("note " + std::to_string(run) + " " + std::to_string(m) + "\n");
            if (m + 1 < messages)
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 600)(random)));
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 500)(random)));
        EXPECT_EQ(app.Kill(), 128 + SIGKILL);

        const SavedState state =
            ReadSavedState(home.Sub(".local/share/Corvantis/conversations"), records.Path());
        SCOPED_TRACE("run " + std::to_string(run) + " of " + std::to_string(messages) + " messages");
        ASSERT_LE(state.files.size(), 1u);
        for (const std::string& file : state.files) EXPECT_EQ(file.rfind("FILE ", 0), 0u) << file;
        if (!state.sent.empty()) ASSERT_EQ(state.files.size(), 1u) << "a message reached the server unsaved";
        for (const std::string& sent : state.sent)
            EXPECT_NE(std::find(state.users.begin(), state.users.end(), sent), state.users.end())
                << "received but not saved: " << sent;
    }
}
