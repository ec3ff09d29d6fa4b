// Opening a saved chat in the real main window: a 10-message and a
// 1,000-message chat of the same make-up (bubbles with a picture, replies
// with markdown and code, system lines), each loaded several times through
// the conversation controller, laid out last screen first and, as the
// reference, all at once. For each load it prints the time from the call to
// the first paint (the last message is on screen) and to the end of the
// whole layout; while pieces wait it types into the composer and prints the
// longest wait before a keystroke was handled.
// Goals: the long chat's first paint within 2x the short chat's, no
// keystroke waiting more than 50 ms, the whole layout within 1.5x of the
// reference. Needs an X display (run under xvfb-run).
//
// CV_BENCH_ROUNDS (3 loads of each), CV_BENCH_LONG (1000 messages).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <wx/image.h>
#include <wx/timer.h>
#include <wx/uiaction.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "bench/standin_window.h"
#include "conversation/chat_history.h"
#include "frame/conversation_controller.h"
#include "widgets/chat_input_ctrl.h"

// Writes a short and a long chat to disk, opens them by turns in a live main window and compares
// the best times with the goals. SaveChat produces the files; ReplayRun::Open performs one load,
// with a paint observer noting the first paint, a timer sending keystrokes and the event loop
// running until the layout has no pieces left. Each load fills a Load record, which main folds
// into minimums for the layout times and a maximum for the key wait. TypeWithNothingPending then
// repeats the typing on an idle window for comparison.
MyApp& wxGetApp() {
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

namespace {

using Clock = std::chrono::steady_clock;
using benchwin::EnvInt;
using benchwin::Ms;
using benchwin::RunLoopUntil;

Poco::JSON::Object::Ptr Message(const std::string& role, const std::string& content) {
    Poco::JSON::Object::Ptr message = new Poco::JSON::Object;
    message->set("role", role);
    message->set("content", content);
    return message;
}

// Saves a chat of `count` messages and returns its path.
std::string SaveChat(const std::string& name, int count) {
    std::vector<Poco::JSON::Object::Ptr> messages;
    // Each turn adds a question and a reply, and a system line when i % 7 is 3. For a count of 10,
    // turns 0 to 3 give 2, 2, 2 and 3 messages, and turn 4 adds just its question; the sole
    // picture is in turn 0.
    for (int i = 0; messages.size() < static_cast<size_t>(count); ++i) {
        const std::string n = std::to_string(i);
        Poco::JSON::Object::Ptr user = Message("user", "Question " + n + ": how do I loop over a list?");
        if (i % 11 == 0) {
            Poco::JSON::Array::Ptr attachments = new Poco::JSON::Array;
            Poco::JSON::Object::Ptr picture = new Poco::JSON::Object;
            picture->set("kind", "image");
            picture->set("filename", "picture.png");
            picture->set("storage_path", "picture.png");
            attachments->add(picture);
            user->set("attachments", attachments);
        }
        messages.push_back(user);
        // The count can be reached between question and reply, so it is checked here as well to
        // keep the total exact.
        if (messages.size() >= static_cast<size_t>(count)) break;
        messages.push_back(Message("assistant", "Here is **message " + n +
                                                    "** with `inline code` and *emphasis*.\n\n"
                                                    "- first point\n  - nested point\n1. numbered item\n\n"
                                                    "```python\nfor item in items:\n    print(item)\n```\n"
                                                    "That is all for now."));
        if (i % 7 == 3 && messages.size() < static_cast<size_t>(count))
            messages.push_back(Message("system", "System line " + n));
    }
    ChatHistory history;
    history.RestoreMessages(std::move(messages));
    const std::string path = JoinPath(GetConversationsDir(), name);
    // An empty path tells main that saving failed.
    if (!history.Save(path, {"bench-model"}, true)) return std::string();
    return path;
}

// The figures of one load. A first paint of -1 means that none was seen; longestKeyMs and keys
// cover just the keystrokes that reached the composer, and stay 0 when typing is off.
struct Load {
    double firstPaintMs = -1;
    double wholeMs = -1;
    double longestKeyMs = 0;
    int keys = 0;
};

// Drives loads and typing in the window that the base class sets up. Its handlers capture locals
// by reference, so each method detaches them before it returns.
class ReplayRun : public benchwin::StandinWindow {
public:
    explicit ReplayRun(cvtest::OpenAiStandin& standin) : benchwin::StandinWindow(standin, std::nullopt) {}

    bool Open(const std::string& path, bool atOnce, bool typing, Load* load) {
        ChatDisplay& display = *Frame()->Display();
        // The layout mode has to be set before LoadConversation, which starts the layout.
        display.SetReplayLaidOutAtOnce(atOnce);
        // Keystrokes go to the composer one at a time while pieces wait:
        // each is timed from its sending to its handling.
        ChatInputCtrl* input = Frame()->Input();
        input->SetFocus();
        input->ChangeValue("");
        Clock::time_point sent;
        bool waiting = false;
        auto onKey = [&](wxKeyEvent& event) {
            // Only a key sent by the timer is timed; other key events pass through untouched.
            if (waiting) {
                load->longestKeyMs = std::max(load->longestKeyMs, Ms(Clock::now() - sent));
                ++load->keys;
                waiting = false;
            }
            // Lets the composer go on to process the key, so the wait is measured with its normal
            // work in place.
            event.Skip();
        };
        input->Bind(wxEVT_KEY_DOWN, onKey);
        wxUIActionSimulator typist;
        wxTimer keys;
        keys.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            // At most one key is in flight, so `sent` belongs to the key being handled. Once no
            // pieces wait, ticks send nothing, which keeps idle keystrokes out of the figures.
            if (waiting || display.PendingReplayPieces() == 0) return;
            waiting = true;
            sent = Clock::now();
            typist.Char('a');
        });

        Clock::time_point painted;
        bool seen = false;
        // Taken before the observer is attached and the load begins, so paints that happen inside
        // LoadConversation count as well.
        const Clock::time_point start = Clock::now();
        Ctrl()->m_paintObserver = [&](long last, Clock::time_point at) {
            // Keeps the first paint that shows some text and is later than the start; a paint of
            // an empty display has last at 0 and is passed over.
            if (!seen && last > 0 && at > start) {
                seen = true;
                painted = at;
            }
        };
        const bool loaded = Frame()->Conversations()->LoadConversation(path);
        // Ticks arrive through the event loop, so the first key goes out at the earliest 15 ms
        // from here, once RunLoopUntil is running.
        if (typing) keys.Start(15);
        // The zero time point stands for "not finished yet"; noteWhole replaces it once and then
        // leaves it alone.
        Clock::time_point whole{};
        auto noteWhole = [&] {
            if (whole == Clock::time_point() && display.PendingReplayPieces() == 0) whole = Clock::now();
        };
        // A layout done all at once has no pieces left when the load returns. Noting it here keeps
        // the event loop's first pass out of its time.
        noteWhole();
        // Waits up to 120 seconds for both the first paint and the last piece, in whichever order
        // they come.
        const bool done = RunLoopUntil(
            120000,
            [&] {
                noteWhole();
                return seen && whole != Clock::time_point();
            },
            1);
        keys.Stop();
        // Gives the last key up to 300 ms to arrive while its handler is still bound, so that its
        // wait is counted too.
        RunLoopUntil(300, [&] { return !waiting; });
        // wx finds a bound functor by its address, so the same named object goes to Bind and
        // Unbind.
        input->Unbind(wxEVT_KEY_DOWN, onKey);
        // The observer refers to locals of this call and must be gone before they are.
        Ctrl()->m_paintObserver = nullptr;
        load->firstPaintMs = seen ? Ms(painted - start) : -1;
        load->wholeMs = Ms(whole - start);
        return loaded && done;
    }

    // The same keystrokes with nothing waiting: the reference wait.
    double TypeWithNothingPending(int count, int* handled) {
        ChatInputCtrl* input = Frame()->Input();
        input->SetFocus();
        double longest = 0;
        Clock::time_point sent;
        bool waiting = false;
        auto onKey = [&](wxKeyEvent& event) {
            if (waiting) {
                longest = std::max(longest, Ms(Clock::now() - sent));
                // Adds to the caller's counter, which therefore has to start at 0. A key not
                // handled within its second may leave the total below count.
                ++*handled;
                waiting = false;
            }
            event.Skip();
        };
        input->Bind(wxEVT_KEY_DOWN, onKey);
        wxUIActionSimulator typist;
        for (int i = 0; i < count; ++i) {
            waiting = true;
            sent = Clock::now();
            typist.Char('b');
            RunLoopUntil(
                1000, [&] { return !waiting; }, 1);
            // The condition is never true, so this simply runs the loop for 15 ms, the same gap as
            // the timer in Open.
            RunLoopUntil(15, [] { return false; });
        }
        input->Unbind(wxEVT_KEY_DOWN, onKey);
        input->ChangeValue("");
        return longest;
    }
};

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    if (!benchwin::StartWindowBench(argv[0], "replay_window_bench")) return 2;
    const int rounds = std::max(1, EnvInt("CV_BENCH_ROUNDS", 3));
    // At least 20 messages, so the long chat stays longer than the short one's 10.
    const int longCount = std::max(20, EnvInt("CV_BENCH_LONG", 1000));
    int rc = 0;
    {
        auto home = std::make_unique<cvtest::TempHome>();
        cvtest::OpenAiStandin standin;
        std::string error;
        if (!standin.Start(&error)) {
            std::fprintf(stderr, "stand-in: %s\n", error.c_str());
            return 1;
        }
        ReplayRun run(standin);
        if (!run.Ready()) {
            std::fprintf(stderr, "the window did not become ready\n");
            return 1;
        }
        wxImage picture(48, 32);
        picture.SetRGB(wxRect(0, 0, 48, 32), 200, 60, 60);
        // The name matches the storage_path that SaveChat writes into its attachments.
        picture.SaveFile(Utf8ToWx(JoinPath(GetConversationsDir(), "picture.png")), wxBITMAP_TYPE_PNG);
        const std::string shortPath = SaveChat("short.json", 10);
        const std::string longPath = SaveChat("long.json", longCount);
        if (shortPath.empty() || longPath.empty()) {
            std::fprintf(stderr, "could not save the chats\n");
            return 1;
        }

        std::printf("replay: %d loads each of a 10- and a %d-message chat through LoadConversation\n", rounds,
                    longCount);
        std::printf("%-6s %-7s %5s %14s %11s %9s %14s\n", "chat", "layout", "load", "first paint ms",
                    "whole ms", "keys", "longest key ms");
        // [chat][lazy] -> best of the rounds
        double firstPaint[2][2] = {{1e18, 1e18}, {1e18, 1e18}};
        // The huge start value gives way to the first load's figure in std::min.
        double whole[2][2] = {{1e18, 1e18}, {1e18, 1e18}};
        double longestKey = 0;
        int keys = 0;
        for (int r = 1; r <= rounds; ++r) {
            // One round loads short and long lazily, then short and long at once, so 3 rounds make
            // 12 loads. Successive loads always switch chats, and a slow spell of the machine is
            // spread over the variants.
            for (int lazy = 1; lazy >= 0; --lazy) {
                for (int chat = 0; chat < 2; ++chat) {
                    Load load;
                    const bool ok = run.Open(chat ? longPath : shortPath, lazy == 0, lazy == 1, &load);
                    if (!ok) {
                        std::fprintf(stderr, "a load did not finish\n");
                        // The remaining loads still run, and the failure shows in the exit code. A
                        // missed goal is just printed and leaves rc alone.
                        rc = 1;
                    }
                    firstPaint[chat][lazy] = std::min(firstPaint[chat][lazy], load.firstPaintMs);
                    whole[chat][lazy] = std::min(whole[chat][lazy], load.wholeMs);
                    if (lazy == 1) {
                        longestKey = std::max(longestKey, load.longestKeyMs);
                        keys += load.keys;
                    }
                    std::printf("%-6s %-7s %5d %14.1f %11.1f %9d %14.1f\n", chat ? "long" : "short",
                                lazy ? "lazy" : "at once", r, load.firstPaintMs, load.wholeMs, load.keys,
                                load.longestKeyMs);
                    std::fflush(stdout);
                }
            }
        }
        std::printf("\nbest of %d:\n", rounds);
        std::printf(
            "first paint, long chat, lazy: %.1f ms beside the short chat's %.1f ms: %.2fx (goal <= 2x) %s\n",
            firstPaint[1][1], firstPaint[0][1], firstPaint[1][1] / firstPaint[0][1],
            firstPaint[1][1] <= 2 * firstPaint[0][1] ? "met" : "not met");
        std::printf("first paint, long chat, at once: %.1f ms\n", firstPaint[1][0]);
        std::printf("whole layout, long chat: lazy %.1f ms beside at once %.1f ms: %.2fx (goal <= 1.5x) %s\n",
                    whole[1][1], whole[1][0], whole[1][1] / whole[1][0],
                    whole[1][1] <= 1.5 * whole[1][0] ? "met" : "not met");
        int idleKeys = 0;
        const double idleLongest = run.TypeWithNothingPending(40, &idleKeys);
        // With no key handled the longest wait would be 0 and pass the goal, so that case is
        // reported on its own.
        std::printf("keystrokes while pieces waited: %d, longest wait %.1f ms (goal <= 50 ms) %s\n", keys,
                    longestKey,
                    keys > 0 && longestKey <= 50 ? "met" : (keys == 0 ? "none handled" : "not met"));
        std::printf("keystrokes with nothing waiting (reference): %d, longest wait %.1f ms\n", idleKeys,
                    idleLongest);
    }
    return benchwin::FinishWindowBench(rc, "replay_window_bench");
}
