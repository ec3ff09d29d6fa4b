/*
 * Brings up one session bus per process and runs gnome-keyring-daemon and secret-tool as child
 * processes against it. Start and StartBusOnly both go through UseBus, which creates the bus on
 * first need and puts its address in the environment, so one of them has to come before SecretTool
 * or CountItems. The static in Bus keeps the bus across PrivateKeyring objects, while each object
 * owns just its daemon. Start and Stop learn whether the daemon is ready or gone by asking the bus
 * about the Secret Service name.
 */
#include "tests/support/private_keyring.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "tests/support/temp_home.h"
#include "tests/support/wait_until.h"

namespace cvtest {

namespace {

// A session bus that serves only what connects to it: no service files, so
// no daemon is ever activated on it.
std::string BusConfig(const std::string& socketDir) {
    return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig>\n"
           "  <type>session</type>\n"
           "  <listen>unix:dir=" +
           socketDir +
           "</listen>\n"
           "  <auth>EXTERNAL</auth>\n"
           "  <policy context=\"default\">\n"
           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
           "    <allow eavesdrop=\"true\"/>\n"
           "    <allow own=\"*\"/>\n"
           "  </policy>\n"
           "</busconfig>\n";
}

// Reads one line from `fd`, waiting up to `limit`.
bool ReadLine(int fd, std::string* line, std::chrono::milliseconds limit) {
    // The limit covers the whole line, not each byte: the clock is looked at again after every
    // byte and after every 100 ms poll that brings nothing.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    line->clear();
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        // Reading single bytes leaves whatever follows the newline in the pipe. End of file before
        // a newline is a failure, even if `line` already holds some text.
        const ssize_t got = ::read(fd, &c, 1);
        if (got <= 0) return false;
        if (c == '\n') return true;
        line->push_back(c);
    }
    return false;
}

// dbus-run-session holding a bus until its stdin closes: the shell prints
// the address and then waits on `cat`. Stopping closes the pipe, so
// dbus-run-session ends the daemon and itself; the group is signalled after
// as a last resort.
class SessionBus {
public:
    bool Start(std::string* why) {
        // dbus-run-session ends without waiting for its daemon: as the
        // daemon's subreaper this process reaps it, so nothing is left over.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        const std::string config = m_dir.Sub("session.conf");
        WriteFile(config, BusConfig(m_dir.Path()));
        platform::SpawnOptions options;
        options.argv = {"dbus-run-session",
                        "--config-file=" + config,
                        "--",
                        "sh",
                        "-c",
                        "printf '%s\\n' \"$DBUS_SESSION_BUS_ADDRESS\"; exec cat >/dev/null"};
        options.stdinMode = platform::ChildStdio::Pipe;
        options.stdoutMode = platform::ChildStdio::Pipe;
        options.stderrMode = platform::ChildStdio::Null;
        if (!m_process.Spawn(options, why)) return false;
        // An empty line is a failure too: the shell prints a bare newline when the variable is not
        // set.
        if (!ReadLine(m_process.StdoutFd(), &m_address, std::chrono::seconds(20)) || m_address.empty()) {
            *why = "dbus-run-session gave no bus address";
            // The child may be running by now; UseBus drops this object on failure, and the
            // destructor then ends it.
            return false;
        }
        return true;
    }
    ~SessionBus() {
        if (!m_process.Started()) return;
        // Listed before stdin closes, while the group's members are still there to be found; the
        // loop below needs their pids after the leader is gone.
        std::vector<pid_t> others = platform::ListProcessGroup(m_process.Pid());
        m_process.CloseStdin();
        if (!m_process.Wait(5000)) {
            m_process.KillProcessGroup(SIGTERM);
            m_process.Wait(2000);
        }
        for (pid_t pid : others) {
            if (pid == m_process.Pid()) continue;
            // waitpid gives 0 only for a child that is still running, so a pid already reaped or
            // not ours ends the loop at once. Otherwise it tries 100 times, 20 ms apart, about 2 s
            // for each pid.
            for (int i = 0; i < 100 && ::waitpid(pid, nullptr, WNOHANG) == 0; ++i) ::usleep(20000);
            // Signal 0 delivers nothing and just tests whether the pid exists. A survivor is
            // killed and then reaped with a blocking wait.
            if (::kill(pid, 0) == 0 && platform::SignalProcess(pid, SIGKILL)) ::waitpid(pid, nullptr, 0);
        }
    }
    const std::string& Address() const { return m_address; }

private:
    // Declared before the process so that it is destroyed after it: the socket and session.conf
    // stay on disk until the bus is down.
    TempDir m_dir;
    platform::ChildProcess m_process;
    std::string m_address;
};

// The static starts out empty and is destroyed at normal process exit, which is when ~SessionBus
// runs.
std::unique_ptr<SessionBus>& Bus() {
    static std::unique_ptr<SessionBus> bus;
    return bus;
}

bool UseBus(std::string* why) {
    // The bus is started once, but its address is set on each call, because every TempHome clears
    // DBUS_SESSION_BUS_ADDRESS.
    if (!Bus()) {
        auto bus = std::make_unique<SessionBus>();
        // A bus that failed to start is not stored, so the next call tries again with a new one.
        if (!bus->Start(why)) return false;
        Bus() = std::move(bus);
    }
    ::setenv("DBUS_SESSION_BUS_ADDRESS", Bus()->Address().c_str(), 1);
    return true;
}

// Returns the exit code, or -1 when the child could not be spawned or did not exit normally. `out`
// is left untouched only when the spawn fails; otherwise it gets what was read, whatever the exit
// code.
int Run(const std::vector<std::string>& argv, const std::string& input, std::string* out) {
    platform::SpawnOptions options;
    options.argv = argv;
    options.stdinMode = platform::ChildStdio::Pipe;
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrMode = platform::ChildStdio::Null;
    platform::ChildProcess child;
    std::string error;
    if (!child.Spawn(options, &error)) return -1;
    child.WriteStdin(input.data(), input.size());
    child.CloseStdin();
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Output is drained before the child is waited for: one that writes more than the pipe holds
    // would block and never exit.
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{child.StdoutFd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t got = ::read(child.StdoutFd(), buffer, sizeof buffer);
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    if (!child.Wait(5000)) {
        child.KillProcessGroup();
        child.Wait(2000);
    }
    if (out) *out = text;
    return child.Exited() ? child.ExitCode() : -1;
}

// The bus itself answers this question, so it works with no daemon running. A failed dbus-send
// counts as "not owned".
bool SecretsNameOwned() {
    std::string out;
    return Run({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
               std::string(), &out) == 0 &&
           out.find("boolean true") != std::string::npos;
}

}  // namespace

PrivateKeyring::~PrivateKeyring() {
    Stop();
}

bool PrivateKeyring::StartBusOnly(std::string* why) {
    return UseBus(why);
}

bool PrivateKeyring::Start(bool loginKeyring, std::string* why) {
    if (!UseBus(why)) return false;
    platform::SpawnOptions options;
    options.argv = {"gnome-keyring-daemon", "--foreground", "--components=secrets"};
    if (loginKeyring) options.argv.push_back("--unlock");
    options.stdinMode = loginKeyring ? platform::ChildStdio::Pipe : platform::ChildStdio::Null;
    options.stdoutMode = platform::ChildStdio::Null;
    options.stderrMode = platform::ChildStdio::Null;
    // Call Stop before a second Start: this drops the handle on the old daemon, and a name the old
    // one still held would satisfy the wait below.
    m_daemon = std::make_unique<platform::ChildProcess>();
    if (!m_daemon->Spawn(options, why)) return false;
    if (loginKeyring) {
        // The login keyring's password, read to the end of stdin.
        const std::string password = "corvantis-test";
        // The same password at each start lets a later daemon open the keyring an earlier one
        // created in the same data home.
        m_daemon->WriteStdin(password.data(), password.size());
        m_daemon->CloseStdin();
    }
    // The wait also ends when the daemon dies, so an early exit does not cost the full kLongWait;
    // the second IsRunning check then tells the two outcomes apart. Queued events stay queued, so
    // no window code runs in the middle of Start.
    if (!WaitUntil([&] { return SecretsNameOwned() || !m_daemon->IsRunning(); }, kLongWait,
                   WhileWaiting::LeaveEventsQueued) ||
        !m_daemon->IsRunning()) {
        *why = "gnome-keyring-daemon did not take the Secret Service name on the private bus";
        Stop();
        return false;
    }
    return true;
}

void PrivateKeyring::Stop() {
    // Makes Stop harmless without a Start and when repeated, as happens when the destructor
    // follows an explicit Stop.
    if (!m_daemon || !m_daemon->Started() || m_daemon->Reaped()) return;
    m_daemon->KillProcessGroup(SIGTERM);
    if (!m_daemon->Wait(5000)) {
        m_daemon->KillProcessGroup(SIGKILL);
        m_daemon->Wait(5000);
    }
    // The name goes with the daemon; the next Start waits for the new owner.
    WaitUntil([] { return !SecretsNameOwned(); }, kDefaultWait, WhileWaiting::LeaveEventsQueued);
}

int PrivateKeyring::CountItems(const std::string& application) {
    std::string out;
    // The exit code is ignored, so a search that fails or matches nothing counts as 0 items.
    SecretTool({"search", "--all", "application", application}, std::string(), &out);
    int count = 0;
    // Each listed item has one "label = " line, so two matching items give 2.
    for (size_t at = out.find("label = "); at != std::string::npos; at = out.find("label = ", at + 1))
        ++count;
    return count;
}

int PrivateKeyring::SecretTool(const std::vector<std::string>& args, const std::string& input,
                               std::string* out) {
    std::vector<std::string> argv = {"secret-tool"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, input, out);
}

}  // namespace cvtest
