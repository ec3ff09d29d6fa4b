// Times turn saves of the real main window on the in-process stand-in and
// prints each figure beside its reference from the same run: the stand-in's
// last byte to the rename of the conversation file for a 1 MB reply and a
// 20-byte one; on a 50 MB conversation the GUI thread's longest stall over
// that span beside writing the same snapshot alone on this thread; and Enter
// to the request reaching the stand-in beside a durable write of the
// snapshot alone. For the long reply also the GUI thread's longest stall
// from the first byte until the reply is on screen whole, and the last byte
// to the first paint that shows it whole.
// Renames are seen by inotify on the conversations folder; stalls by a
// thread that pings the GUI thread every millisecond and times each answer.
// Needs an X display (run under xvfb-run). Exits non-zero when a reply does
// not end or its file never appears, or the toolkit asserts.
//
// CV_BENCH_ROUNDS (3 of each reply), CV_BENCH_REPLY_KB (1024),
// CV_BENCH_BIG_MB (50).

#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app_folders.h"
#include "app/conversation_folders.h"
#include "bench/standin_window.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_snapshot.h"
#include "frame/my_frame.h"
#include "session/chat_session.h"
#include "tests/support/openai_standin.h"
#include "tests/support/temp_home.h"
#include "widgets/chat_display.h"
#include "widgets/chat_display_ctrl.h"
#include "widgets/chat_input_ctrl.h"

MyApp& wxGetApp() {
    return *static_cast<MyApp*>(wxApp::GetInstance());
}

namespace {

using Clock = std::chrono::steady_clock;
using benchwin::EnvInt;
using benchwin::Median;
using benchwin::Ms;
using benchwin::RunLoopUntil;

// Every rename into the conversations folder, with its time.
class RenameWatch {
public:
    explicit RenameWatch(const std::string& dir) {
        m_fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_fd >= 0 && ::inotify_add_watch(m_fd, dir.c_str(), IN_MOVED_TO) >= 0)
            m_thread = std::thread([this] { Run(); });
    }
    ~RenameWatch() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_fd >= 0) ::close(m_fd);
    }
    bool Ok() const { return m_thread.joinable(); }
    // The first rename of a conversation file at or after `from`.
    bool FirstAfter(Clock::time_point from, Clock::time_point* at) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const auto& [name, when] : m_seen)
            if (when >= from && name.rfind("chat_", 0) == 0) {
                *at = when;
                return true;
            }
        return false;
    }

private:
    void Run() {
        alignas(inotify_event) char buffer[4096];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            const Clock::time_point now = Clock::now();
            for (ssize_t off = 0; n > 0 && off < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + off);
                if (event->len > 0) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_seen.emplace_back(event->name, now);
                }
                off += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, Clock::time_point>> m_seen;
    std::thread m_thread;
};

// Pings the GUI thread every millisecond, one ping at a time; each answer's
// wait is how long the thread was held.
class StallWatch {
public:
    StallWatch() : m_thread([this] { Run(); }) {}
    ~StallWatch() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_answered.notify_all();
        m_thread.join();
    }
    // The longest wait of a ping that waited at some time between `from`
    // and `to`.
    double LongestMs(Clock::time_point from, Clock::time_point to) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        double longest = 0;
        for (const auto& [sent, waited] : m_waits) {
            const Clock::time_point answered = sent + std::chrono::duration_cast<Clock::duration>(
                                                          std::chrono::duration<double, std::milli>(waited));
            if (sent <= to && answered >= from) longest = std::max(longest, waited);
        }
        return longest;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        while (!m_stop) {
            const Clock::time_point sent = Clock::now();
            m_pending = true;
            wxTheApp->CallAfter([this, sent] {
                std::lock_guard<std::mutex> answer(m_mutex);
                m_waits.emplace_back(sent, Ms(Clock::now() - sent));
                m_pending = false;
                m_answered.notify_all();
            });
            m_answered.wait(lock, [this] { return !m_pending || m_stop; });
            m_answered.wait_for(lock, std::chrono::milliseconds(1), [this] { return m_stop; });
        }
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_pending = false;
    bool m_stop = false;
    std::vector<std::pair<Clock::time_point, double>> m_waits;
    std::thread m_thread;
};

// Markdown prose of about `bytes`, in lines of some 80 bytes.
std::string ReplyText(size_t bytes) {
    std::string text;
    for (int line = 0; text.size() < bytes; ++line) {
        if (line % 40 == 0) text += "## Part " + std::to_string(line / 40) + "\n\n";
        text += "Line " + std::to_string(line) +
                " of the reply, with **some** words and `code` to render as a model writes.\n";
    }
    text.resize(bytes);
    text.back() = '\n';
    return text;
}

// The reply in content events of about 4 KB, one write each, `gapMs`
// apart; the last step is the stop alone, timed as the last byte.
cvtest::StandinReply StreamedReply(const std::string& text, int gapMs,
                                   const std::shared_ptr<std::atomic<int64_t>>& lastByte,
                                   const std::shared_ptr<std::atomic<int64_t>>& firstByte) {
    cvtest::StandinReply reply;
    for (size_t at = 0; at < text.size(); at += 4096)
        reply.steps.push_back({cvtest::SseEvent(cvtest::ChatChunk(
                                   "{\"content\":" + cvtest::JsonQuote(text.substr(at, 4096)) + "}")),
                               at == 0 ? 0 : gapMs, 1});
    reply.steps.push_back(
        {cvtest::SseEvent(cvtest::ChatChunk("{}", "stop")) + cvtest::SseEvent("[DONE]"), gapMs, 1});
    const size_t last = reply.steps.size() - 1;
    reply.onStepWritten = [lastByte, firstByte, last](size_t step, Clock::time_point) {
        if (step == 0) firstByte->store(Clock::now().time_since_epoch().count());
        if (step == last) lastByte->store(Clock::now().time_since_epoch().count());
    };
    return reply;
}

struct Turn {
    bool ok = false;
    double enterToRequestMs = 0;
    double lastByteToRenameMs = 0;
    double longestStallMs = 0;
    bool shown = false;
    double lastByteToShownMs = 0;
    double streamStallMs = 0;  // the first byte until the reply is on screen whole
};

class BenchWindow : public benchwin::StandinWindow {
public:
    BenchWindow(cvtest::OpenAiStandin& standin, RenameWatch& renames, StallWatch& stalls)
        : benchwin::StandinWindow(standin, false), m_standin(standin), m_renames(renames), m_stalls(stalls) {
        m_standin.SetHandler([this](const cvtest::StandinRequest&) {
            m_requestAt.store(Clock::now().time_since_epoch().count());
            std::lock_guard<std::mutex> lock(m_replyMutex);
            return m_reply;
        });
    }
    ~BenchWindow() {
        m_standin.SetHandler(nullptr);
        if (Ctrl()) Ctrl()->m_paintObserver = nullptr;
    }

    Turn Send(const std::string& message, const std::string& replyText, int gapMs) {
        auto lastByte = std::make_shared<std::atomic<int64_t>>(0);
        auto firstByte = std::make_shared<std::atomic<int64_t>>(0);
        {
            std::lock_guard<std::mutex> lock(m_replyMutex);
            m_reply = StreamedReply(replyText, gapMs, lastByte, firstByte);
        }
        std::vector<std::pair<long, Clock::time_point>> paints;
        if (Ctrl())
            Ctrl()->m_paintObserver = [&paints](long lastPosition, Clock::time_point at) {
                paints.emplace_back(lastPosition, at);
            };
        m_requestAt.store(0);
        Frame()->Input()->SetFocus();
        Frame()->Input()->ChangeValue(message);
        wxCommandEvent enter(wxEVT_TEXT_ENTER, Frame()->Input()->GetId());
        enter.SetEventObject(Frame()->Input());
        const Clock::time_point entered = Clock::now();
        Frame()->Input()->GetEventHandler()->ProcessEvent(enter);

        Turn turn;
        const bool ended = RunLoopUntil(120000, [this, &lastByte] {
            return lastByte->load() != 0 && Frame()->Session().Busy() == SessionBusy::Idle;
        });
        if (!ended) return turn;
        const Clock::time_point last{Clock::duration(lastByte->load())};
        Clock::time_point renamed;
        if (!RunLoopUntil(30000, [&] { return m_renames.FirstAfter(last, &renamed); })) return turn;
        // On screen whole: the first paint of the text as it stands once
        // nothing of the reply waits.
        ChatDisplay* display = Frame()->Display();
        long wholeAt = -1;
        turn.shown = display && Ctrl() && RunLoopUntil(120000, [&] {
                         if (!display->IsStreamShownWhole()) return false;
                         if (wholeAt < 0) wholeAt = Ctrl()->GetLastPosition();
                         for (const auto& [position, at] : paints)
                             if (position >= wholeAt && at >= last) return true;
                         return false;
                     });
        Clock::time_point shownAt = last;
        for (const auto& [position, at] : paints)
            if (turn.shown && position >= wholeAt && at >= last) {
                shownAt = at;
                break;
            }
        Ctrl()->m_paintObserver = nullptr;
        // Pings sent up to the rename, plus what they waited for.
        RunLoopUntil(50, [] { return false; });
        turn.ok = m_requestAt.load() != 0;
        turn.lastByteToShownMs = Ms(shownAt - last);
        const Clock::time_point first{Clock::duration(firstByte->load())};
        turn.streamStallMs = m_stalls.LongestMs(first, std::max(shownAt, renamed));
        turn.enterToRequestMs = Ms(Clock::time_point(Clock::duration(m_requestAt.load())) - entered);
        turn.lastByteToRenameMs = Ms(renamed - last);
        turn.longestStallMs = m_stalls.LongestMs(last, renamed);
        return turn;
    }

private:
    cvtest::OpenAiStandin& m_standin;
    RenameWatch& m_renames;
    StallWatch& m_stalls;
    std::mutex m_replyMutex;
    cvtest::StandinReply m_reply;
    std::atomic<int64_t> m_requestAt{0};
};

// A conversation of about `megabytes`, in pairs of 100 KB messages.
std::unique_ptr<ChatHistory> BigConversation(int megabytes) {
    auto history = std::make_unique<ChatHistory>();
    const std::string block = ReplyText(100 * 1024);
    for (int i = 0; i < megabytes * 5; ++i) {
        history->AppendUserMessage("Question " + std::to_string(i) + "\n" + block, std::string(), {});
        history->AppendAssistantMessage("Answer " + std::to_string(i) + "\n" + block, "bench-model");
    }
    history->SetFilePath(NewConversationFilePath());
    return history;
}

// One write of the conversation's snapshot on this thread, to a file of its own.
double TimeWrite(ChatHistory& history, bool durable) {
    ConversationSnapshot snapshot;
    if (!history.BuildSaveSnapshot(std::string(), {"bench-model"}, snapshot, false)) return -1;
    snapshot.path = GetConversationsDir() + "/reference.json";
    snapshot.titleSidecarPath.clear();
    const Clock::time_point start = Clock::now();
    const bool ok = WriteConversationFile(snapshot, durable);
    const double ms = Ms(Clock::now() - start);
    ::unlink(snapshot.path.c_str());
    return ok ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
    (void)argc;
    if (!benchwin::StartWindowBench(argv[0], "turn_save_bench")) return 2;
    const int rounds = std::max(1, EnvInt("CV_BENCH_ROUNDS", 3));
    const size_t replyBytes = static_cast<size_t>(std::max(1, EnvInt("CV_BENCH_REPLY_KB", 1024))) * 1024;
    const int bigMb = std::max(1, EnvInt("CV_BENCH_BIG_MB", 50));

    int rc = 0;
    {
        auto home = std::make_unique<cvtest::TempHome>();
        cvtest::OpenAiStandin standin;
        std::string error;
        if (!standin.Start(&error)) {
            std::fprintf(stderr, "stand-in: %s\n", error.c_str());
            return 1;
        }
        RenameWatch renames(GetConversationsDir());
        StallWatch stalls;
        {
            BenchWindow window(standin, renames, stalls);
            if (!window.Ready() || !renames.Ok()) {
                std::fprintf(stderr, "the window did not become ready or the folder cannot be watched\n");
                return benchwin::FinishWindowBench(1, "turn_save_bench");
            }

            const std::string shortReply = "Twenty bytes, done.\n";
            const std::string longReply = ReplyText(replyBytes);
            std::vector<double> shortMs;
            std::vector<double> longMs;
            std::vector<double> streamStalls;
            std::vector<double> shownMs;
            std::printf("last byte to the conversation file's rename (%d rounds; 4 KB events 1 ms apart)\n",
                        rounds);
            std::printf("%-6s %10s %12s %16s %18s %14s\n", "round", "reply", "rename ms", "longest stall ms",
                        "stream stall ms", "shown whole ms");
            for (int r = 1; r <= rounds; ++r) {
                for (const std::string* reply : {&shortReply, &longReply}) {
                    const Turn turn = window.Send("Round " + std::to_string(r), *reply, 1);
                    if (!turn.ok) {
                        std::fprintf(stderr, "round %d: the reply did not end or its file never appeared\n",
                                     r);
                        rc = 1;
                        continue;
                    }
                    if (!turn.shown) {
                        std::fprintf(stderr, "round %d: the reply never showed whole\n", r);
                        rc = 1;
                    }
                    (reply == &shortReply ? shortMs : longMs).push_back(turn.lastByteToRenameMs);
                    if (reply == &longReply) {
                        streamStalls.push_back(turn.streamStallMs);
                        shownMs.push_back(turn.lastByteToShownMs);
                    }
                    std::printf("%-6d %10zu %12.1f %16.1f %18.1f %14.1f\n", r, reply->size(),
                                turn.lastByteToRenameMs, turn.longestStallMs, turn.streamStallMs,
                                turn.lastByteToShownMs);
                    std::fflush(stdout);
                }
            }
            const double shortMedian = Median(shortMs);
            const double longMedian = Median(longMs);
            std::printf(
                "median: %zu-byte reply %.1f ms, %zu-byte reply %.1f ms (goal: long <= 200 ms and "
                "<= short + 200 ms: %s)\n\n",
                shortReply.size(), shortMedian, longReply.size(), longMedian,
                longMedian <= 200 && longMedian <= shortMedian + 200 ? "yes" : "no");
            const double worstStall =
                streamStalls.empty() ? 0 : *std::max_element(streamStalls.begin(), streamStalls.end());
            const double worstShown = shownMs.empty() ? 0 : *std::max_element(shownMs.begin(), shownMs.end());
            std::printf(
                "%zu-byte reply, worst round: GUI thread's longest stall from its first byte until shown "
                "whole %.1f ms (goal <= 50 ms: %s); last byte to shown whole %.1f ms (goal <= 2000 ms: %s); "
                "beside its save, last byte to the rename, median %.1f ms\n\n",
                longReply.size(), worstStall, worstStall <= 50 ? "yes" : "no", worstShown,
                worstShown <= 2000 ? "yes" : "no", longMedian);

            // A large chat: the turn's save beside the bare writes of its snapshot.
            std::unique_ptr<ChatHistory> big = BigConversation(bigMb);
            const double writeMs = TimeWrite(*big, false);
            const double durableMs = TimeWrite(*big, true);
            window.Frame()->Session().ReplaceConversation(std::move(big));
            const Turn turn = window.Send("One more question", shortReply, 1);
            if (!turn.ok || writeMs < 0 || durableMs < 0) {
                std::fprintf(stderr, "the %d MB chat's turn or its reference writes failed\n", bigMb);
                rc = 1;
            } else {
                std::printf("%d MB conversation:\n", bigMb);
                std::printf(
                    "  GUI thread's longest stall, last byte to the rename %8.1f ms  beside the write "
                    "alone %8.1f ms (goal: at most a third: %s)\n",
                    turn.longestStallMs, writeMs, turn.longestStallMs * 3 <= writeMs ? "yes" : "no");
                std::printf(
                    "  Enter to the request at the stand-in            %8.1f ms  beside its durable "
                    "save alone %8.1f ms\n",
                    turn.enterToRequestMs, durableMs);
                std::printf("  (last byte to the rename: %.1f ms)\n", turn.lastByteToRenameMs);
            }
        }
        standin.Stop();
    }
    return benchwin::FinishWindowBench(rc, "turn_save_bench");
}
