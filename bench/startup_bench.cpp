// Start-up time and idle memory of the real corvantis executable beside a
// bare wxWidgets window (startup_reference_window) measured in the same run.
//
// Each program starts on a private Xvfb with a fresh HOME and XDG folders, so
// Corvantis has no model and opens straight into its main window. The time is
// from just before the exec to the MapNotify of the program's first top-level
// window, seen from outside through SubstructureNotify on the root window; the
// memory is VmRSS from /proc/<pid>/status two seconds after that, once the
// window is idle. Corvantis starts twice, as a returning user whose data
// folders exist: with no saved conversation and with 5,000 (a few KB each,
// over 24 projects, written once and hard-linked into each run's home, so
// the page cache holds them as a returning user's would). A fourth program,
// startup_widgets_window, shows the main window's widgets alone (the
// window's own builders, no session), so the figures tell the toolkit's cost
// of those controls from the application's own. The four take turns, and
// the medians are compared (goals: the start with none within 1.5x the bare
// window, the one with 5,000 within 1.3x the one with none),
// once on one X server that keeps running between the runs (as a desktop's
// does) and once with a new X server for every run.
//
//   startup_bench [--runs=N] [--conversations=N]
//   (defaults 7 runs after one warm-up run of each, 5,000 conversations)

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>

#include "bench/saved_conversations.h"
#include "conversation/conversation_file.h"
#include "conversation/conversation_snapshot.h"
#include "platform/unique_fd.h"
#include "tests/support/temp_home.h"
#include "tests/support/x11_window_pid.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMapTimeoutMs = 30000;
constexpr int kIdleMs = 2000;
constexpr double kTimeGoal = 1.5;
constexpr double kConversationsGoal = 1.3;
constexpr double kMemoryGoal = 2.0;

struct Sample {
    double mapMs = -1;
    long rssKb = -1;
};

// A private X server, so no other program's windows or load on a shared
// display take part in the figures.
class PrivateXvfb {
public:
    bool Start(std::string* error) {
        platform::UniqueFd readEnd, writeEnd;
        if (!platform::MakePipe(readEnd, writeEnd)) {
            *error = "pipe failed";
            return false;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            // The child leaves by exec or _exit, so it closes what it does not
            // use here; Xvfb writes the display number to the write end, which
            // must stay open across the exec.
            readEnd.Reset();
            ::fcntl(writeEnd.Get(), F_SETFD, 0);
            const std::string fd = std::to_string(writeEnd.Get());
            const int devNull = ::open("/dev/null", O_WRONLY);
            if (devNull >= 0) {
                ::dup2(devNull, 1);
                ::dup2(devNull, 2);
            }
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1000x24", "-nolisten",
                     "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        writeEnd.Reset();
        if (m_pid < 0) {
            *error = "fork failed";
            return false;
        }
        std::string number;
        char c = 0;
        while (::read(readEnd.Get(), &c, 1) == 1 && c != '\n') number += c;
        readEnd.Reset();
        if (number.empty()) {
            *error = "Xvfb did not start (Debian package xvfb)";
            return false;
        }
        m_display = ":" + number;
        return true;
    }
    ~PrivateXvfb() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    const std::string& Display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

long ReadRssKb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

bool Exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

void Stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline) {
        if (Exited(pid)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// The environment of one run: ours, with the display and a fresh home.
std::vector<std::string> RunEnvironment(const std::string& display, const std::string& home) {
    static const char* const kReplaced[] = {
        "DISPLAY=",        "HOME=",           "XDG_CONFIG_HOME=", "XDG_DATA_HOME=",
        "XDG_CACHE_HOME=", "XDG_STATE_HOME=", "XDG_RUNTIME_DIR=", "WAYLAND_DISPLAY="};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        for (const char* prefix : kReplaced)
            if (std::strncmp(*e, prefix, std::strlen(prefix)) == 0) replaced = true;
        if (!replaced) env.emplace_back(*e);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("HOME=" + home);
    env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    env.push_back("XDG_DATA_HOME=" + home + "/.local/share");
    env.push_back("XDG_CACHE_HOME=" + home + "/.cache");
    env.push_back("XDG_STATE_HOME=" + home + "/.local/state");
    env.push_back("XDG_RUNTIME_DIR=" + home + "/run");
    ::mkdir((home + "/run").c_str(), 0700);
    return env;
}

// `count` conversation files in a folder of their own, as the writer lays
// them out.
bool WriteCorpus(const std::string& folder, int count, std::string* error) {
    const std::time_t now = std::time(nullptr);
    for (int i = 0; i < count; ++i) {
        const ConversationSnapshot s = cvbench::SavedConversation(i, now, [](int n, int m) {
            std::string body(400, "abcdefgh"[(n + m) % 8]);
            return body.append(" ordinary prose.");
        });
        const std::string path = folder + "/chat_" + std::to_string(i) + ".json";
        std::ofstream out(path, std::ios::binary);
        out << BuildConversationFileText(s);
        if (!out) {
            *error = "cannot write " + path;
            return false;
        }
    }
    return true;
}

// The corpus in the run's data folder, by hard links.
bool LinkCorpus(const std::string& corpus, const std::string& home, std::string* error) {
    std::string folder = home;
    for (const char* part : {"/.local", "/share", "/Corvantis", "/conversations"}) {
        folder += part;
        ::mkdir(folder.c_str(), 0700);
    }
    DIR* dir = ::opendir(corpus.c_str());
    if (!dir) {
        *error = "cannot list " + corpus;
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string from = corpus + "/" + entry->d_name;
        const std::string to = folder + "/" + entry->d_name;
        if (::link(from.c_str(), to.c_str()) != 0) {
            *error = "cannot link " + to + ": " + std::strerror(errno);
            ok = false;
            break;
        }
    }
    ::closedir(dir);
    return ok;
}

// `corpus`: a folder of conversation files for the run's home; empty, none.
Sample RunOnce(::Display* dpy, const std::string& display, const char* exe, const std::string& corpus,
               std::string* error) {
    Sample sample;
    cvtest::TempDir home;
    std::vector<std::string> env = RunEnvironment(display, home.Path());
    if (!corpus.empty() && !LinkCorpus(corpus, home.Path(), error)) return sample;
    // A returning user's start: the first-run downloader would open over the
    // window and time a dialog instead of the start-up.
    ::mkdir((home.Path() + "/.config").c_str(), 0700);
    if (FILE* conf = std::fopen((home.Path() + "/.config/Corvantis.conf").c_str(), "w")) {
        std::fputs("FirstRunCompleted=1\n", conf);
        std::fprintf(conf, "UpdateBaseUrl=%s\n", cvtest::kClosedUpdateBaseUrl);
        std::fclose(conf);
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(exe), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // Events of earlier runs must not count for this one.
    XSync(dpy, False);
    while (XPending(dpy)) {
        XEvent stale;
        XNextEvent(dpy, &stale);
    }
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int rc = ::posix_spawn(&pid, exe, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        *error = std::string("cannot start ") + exe + ": " + std::strerror(rc);
        return sample;
    }

    const Window root = DefaultRootWindow(dpy);
    const int fd = ConnectionNumber(dpy);
    const auto deadline = start + std::chrono::milliseconds(kMapTimeoutMs);
    while (sample.mapMs < 0) {
        while (sample.mapMs < 0 && XPending(dpy)) {
            XEvent event;
            XNextEvent(dpy, &event);
            const Clock::time_point seen = Clock::now();
            if (event.type != MapNotify || event.xmap.event != root || event.xmap.override_redirect) continue;
            if (cvtest::WindowPid(dpy, event.xmap.window) != pid) continue;
            sample.mapMs = std::chrono::duration<double, std::milli>(seen - start).count();
        }
        if (sample.mapMs >= 0) break;
        if (Exited(pid)) {
            *error = std::string(exe) + " exited before showing a window";
            return sample;
        }
        if (Clock::now() >= deadline) {
            *error = std::string(exe) + " showed no window within 30 s";
            Stop(pid);
            return sample;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 20);
    }

    std::this_thread::sleep_for(std::chrono::milliseconds(kIdleMs));
    sample.rssKb = ReadRssKb(pid);
    Stop(pid);
    return sample;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Series {
    std::vector<double> ms;
    std::vector<double> mb;
    void Add(const Sample& s) {
        ms.push_back(s.mapMs);
        mb.push_back(s.rssKb / 1024.0);
    }
};

struct Program {
    const char* name;
    const char* exe;
    std::string corpus;  // linked into the conversations folder; empty: no data folder
    Series series;
};

// An X connection that watches the root window for new top-level windows.
::Display* Watch(const PrivateXvfb& xvfb) {
    ::Display* dpy = XOpenDisplay(xvfb.Display().c_str());
    if (!dpy) return nullptr;
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, False);
    return dpy;
}

// One warm-up run each fills the page cache; then the programs take turns.
// `freshServer`: every run gets an X server of its own, so each program
// also pays the server's first-client work (GLX among it).
bool Measure(bool freshServer, int runs, Program (&programs)[4], std::string* error) {
    std::unique_ptr<PrivateXvfb> xvfb;
    ::Display* dpy = nullptr;
    for (int round = -1; round < runs; ++round) {
        for (Program& program : programs) {
            if (!xvfb || freshServer) {
                if (dpy) XCloseDisplay(dpy);
                dpy = nullptr;
                xvfb = std::make_unique<PrivateXvfb>();
                if (!xvfb->Start(error)) return false;
                dpy = Watch(*xvfb);
                if (!dpy) {
                    *error = "cannot open display " + xvfb->Display();
                    return false;
                }
            }
            const Sample sample = RunOnce(dpy, xvfb->Display(), program.exe, program.corpus, error);
            if (sample.mapMs < 0 || sample.rssKb < 0) {
                if (error->empty()) *error = "no memory figure";
                XCloseDisplay(dpy);
                return false;
            }
            if (round >= 0) program.series.Add(sample);
        }
    }
    XCloseDisplay(dpy);
    return true;
}

void PrintRow(const char* name, const Series& s) {
    std::printf("  %-24s %8.1f ms  (%6.1f .. %6.1f)   %7.1f MB  (%5.1f .. %5.1f)\n", name, Median(s.ms),
                *std::min_element(s.ms.begin(), s.ms.end()), *std::max_element(s.ms.begin(), s.ms.end()),
                Median(s.mb), *std::min_element(s.mb.begin(), s.mb.end()),
                *std::max_element(s.mb.begin(), s.mb.end()));
}

void PrintTable(const char* title, const Program (&programs)[4]) {
    const Series& ref = programs[0].series;
    const Series& app = programs[1].series;
    const Series& full = programs[2].series;
    const Series& widgets = programs[3].series;
    const double timeRatio = Median(app.ms) / Median(ref.ms);
    const double memoryRatio = Median(app.mb) / Median(ref.mb);
    const double fullRatio = Median(full.ms) / Median(app.ms);
    const double fullMemory = Median(full.mb) / Median(app.mb);
    std::printf("%s\n", title);
    std::printf("  %-24s %-34s   %s\n", "", "exec to first window mapped", "VmRSS 2 s after");
    PrintRow(programs[0].name, ref);
    PrintRow(programs[1].name, app);
    PrintRow(programs[2].name, full);
    PrintRow(programs[3].name, widgets);
    std::printf("  %-24s %8.2f x  goal <= %.1f %-9s      %7.2f x  goal <= %.1f %s\n", "Corvantis / bare",
                timeRatio, kTimeGoal, timeRatio <= kTimeGoal ? "(met)" : "(NOT met)", memoryRatio,
                kMemoryGoal, memoryRatio <= kMemoryGoal ? "(met)" : "(NOT met)");
    std::printf("  %-24s %8.2f x  goal <= %.1f %-9s      %7.2f x\n", "saved chats / none", fullRatio,
                kConversationsGoal, fullRatio <= kConversationsGoal ? "(met)" : "(NOT met)", fullMemory);
    std::printf("  %-24s %8.2f x\n", "saved chats / bare", Median(full.ms) / Median(ref.ms));
    std::printf("  %-24s %8.2f x\n", "widgets alone / bare", Median(widgets.ms) / Median(ref.ms));
    std::printf("  %-24s %8.2f x\n\n", "Corvantis / its widgets", Median(app.ms) / Median(widgets.ms));
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 7;
    int conversations = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--runs=", 7) == 0) runs = std::max(1, std::atoi(argv[i] + 7));
        if (std::strncmp(argv[i], "--conversations=", 16) == 0)
            conversations = std::max(1, std::atoi(argv[i] + 16));
    }
    cvtest::TempDir corpus;
    // A returning user without conversations: the data folders exist and
    // hold none, so the two starts differ by the files alone.
    cvtest::TempDir noCorpus;
    std::string error;
    if (!WriteCorpus(corpus.Path(), conversations, &error)) {
        std::fprintf(stderr, "startup_bench: %s\n", error.c_str());
        return 1;
    }
    const std::string withChats = "Corvantis, " + std::to_string(conversations) + " chats";

    std::printf(
        "start-up, median (min .. max) of %d runs each, fresh HOME per run, private Xvfb 1600x1000x24\n\n",
        runs);
    const struct {
        bool freshServer;
        const char* title;
    } modes[] = {{false, "X server already running (as on a desktop):"},
                 {true, "fresh X server for every run:"}};
    for (const auto& mode : modes) {
        Program programs[4] = {{"bare wxWidgets window", CV_REFERENCE_WINDOW_EXE, {}, {}},
                               {"Corvantis, no chats", CORVANTIS_EXE, noCorpus.Path(), {}},
                               {withChats.c_str(), CORVANTIS_EXE, corpus.Path(), {}},
                               {"its widgets alone", CV_WIDGETS_WINDOW_EXE, {}, {}}};
        if (!Measure(mode.freshServer, runs, programs, &error)) {
            std::fprintf(stderr, "startup_bench: %s\n", error.c_str());
            return 1;
        }
        PrintTable(mode.title, programs);
        std::fflush(stdout);
    }
    return 0;
}
