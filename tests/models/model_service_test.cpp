/*
 * Drives the local server manager with real child processes and the model service with posted wx
 * events. The process test hands spawned children to the manager and then asks the kernel about
 * each pid, so it proves that children are reaped and not merely marked as stopped. A generation
 * number links the manager to the service: StopServer(true) advances it, and the service drops an
 * event that carries another number. Posted events wait until the test pumps the event loop, and a
 * shared alive flag decides whether a post is accepted at all.
 */
#include "models/model_service.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include <Poco/AutoPtr.h>
#include <wx/app.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include "app/app_state.h"
#include "app/events.h"
#include "tests/support/capture_channel.h"
#include "tests/support/temp_home.h"

namespace {

using cvtest::CaptureChannel;

}  // namespace

namespace {

// A child that runs until it is killed, standing in for llama-server.
std::unique_ptr<platform::ChildProcess> LongChild() {
    auto child = std::make_unique<platform::ChildProcess>();
    platform::SpawnOptions options;
    options.argv = {"sleep", "600"};
    std::string error;
    // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that returns a
    // value. After a failed spawn the child is still returned.
    EXPECT_TRUE(child->Spawn(options, &error)) << error;
    return child;
}

// True once `pid` names no process (reaped, so not even a zombie).
bool PidGone(pid_t pid) {
    // Signal 0 delivers nothing and only checks that the pid exists. A zombie still counts as
    // existing, so this stays false after an exit until someone waits for the child.
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

}  // namespace

TEST(LocalServerManager, StopEndsTheServerProcess) {
    Poco::AutoPtr<CaptureChannel> channel(new CaptureChannel);
    Poco::Logger& logger = Poco::Logger::get("local-server-stop-test");
    logger.setChannel(channel);
    LocalServerManager manager(nullptr, std::weak_ptr<bool>(), &logger);
    EXPECT_FALSE(manager.IsServerRunning());
    EXPECT_EQ(manager.ServerPid(), 0);
    manager.StopServer(true);  // nothing to stop is fine

    manager.AdoptServerProcess(LongChild());
    // Read before the stop, because ServerPid() goes back to 0 afterwards and the later checks
    // still need the number.
    const pid_t pid = manager.ServerPid();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(manager.IsServerRunning());
    manager.StopServer(true);
    EXPECT_FALSE(manager.IsServerRunning());
    EXPECT_EQ(manager.ServerPid(), 0);
    EXPECT_TRUE(PidGone(pid));
    const std::vector<std::string> lines = channel->Lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Stopping llama-server PID=" + std::to_string(pid)),
              lines.end());

    // A server that exits by itself is no longer running.
    auto shortChild = std::make_unique<platform::ChildProcess>();
    platform::SpawnOptions options;
    options.argv = {"true"};
    std::string error;
    ASSERT_TRUE(shortChild->Spawn(options, &error)) << error;
    // Kept here because the child object is moved into the manager below. WNOWAIT then leaves the
    // exited process as a zombie, which is the state the next checks depend on.
    const pid_t shortPid = shortChild->Pid();
    siginfo_t info{};
    // Waits for the exit but leaves the reaping to the manager.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(shortPid), &info, WEXITED | WNOWAIT), 0);
    manager.AdoptServerProcess(std::move(shortChild));
    // The process has exited but its pid still exists, so the answer has to come from the exit
    // state and not from the pid alone.
    EXPECT_FALSE(manager.IsServerRunning());
    // Asking does not reap (the readiness thread must still see the exit);
    // stopping does.
    EXPECT_FALSE(PidGone(shortPid));
    // Passing false still reaps the child; what it leaves alone is the generation, as the next
    // test shows.
    manager.StopServer(false);
    EXPECT_TRUE(PidGone(shortPid));

    // Adopting another stops the one held before; so does the destructor.
    manager.AdoptServerProcess(LongChild());
    const pid_t first = manager.ServerPid();
    manager.AdoptServerProcess(LongChild());
    EXPECT_TRUE(PidGone(first));
    const pid_t second = manager.ServerPid();
    {
        // This manager has no logger, so stopping a child must also work when there is nowhere to
        // log.
        LocalServerManager other(nullptr, std::weak_ptr<bool>(), nullptr);
        other.AdoptServerProcess(LongChild());
        const pid_t third = other.ServerPid();
        ASSERT_GT(third, 0);
        other.Shutdown();
        // Checked while `other` still exists, so Shutdown() itself must have ended and reaped the
        // child.
        EXPECT_TRUE(PidGone(third));
    }
    manager.Shutdown();
    EXPECT_TRUE(PidGone(second));
}

// Zero is the number of a manager that has never advanced, so the count must not come back to it.
// After 0x7fffffff, the largest signed 32-bit value, the next is 1, and so is the one after
// 0xffffffff.
TEST(LocalServerManager, TheGenerationStaysPositiveAndWrapsToOne) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 1}, {1, 2}, {41, 42}, {0x7ffffffe, 0x7fffffff}, {0x7fffffff, 1}, {0xffffffff, 1}};
    for (const auto& [before, after] : cases) EXPECT_EQ(NextLaunchGeneration(before), after) << before;

    LocalServerManager manager(nullptr, std::weak_ptr<bool>(), nullptr);
    EXPECT_EQ(manager.Generation(), 0u);
    // Only StopServer(true) advances the generation, and it does so even when no server is held,
    // as here.
    manager.StopServer(false);
    EXPECT_EQ(manager.Generation(), 0u);
    manager.StopServer(true);
    EXPECT_EQ(manager.Generation(), 1u);
    manager.Shutdown();
}

TEST(ModelService, ConstructionAndDestruction) {
    cvtest::TempHome home;
    Poco::AutoPtr<CaptureChannel> channel(new CaptureChannel);
    Poco::Logger& logger = Poco::Logger::get("model-service-test");
    logger.setChannel(channel);
    AppState state({.logger = &logger});

    auto service = std::make_unique<ModelService>(&state);
    // This strong reference keeps the flag readable after the service is gone, which the end of
    // the test relies on.
    const std::shared_ptr<bool> alive = service->AliveFlag().lock();
    ASSERT_NE(alive, nullptr);
    EXPECT_TRUE(*alive);
    EXPECT_EQ(service->Server().Logger(), &logger);
    EXPECT_EQ(service->Server().Sink(), service.get());
    // Comparing shared pointers compares addresses: the server must share the service's own flag,
    // not hold a second one that also reads true.
    EXPECT_EQ(service->Server().SinkAlive().lock(), alive);
    EXPECT_FALSE(service->IsModelActive());
    EXPECT_EQ(service->StateSequence(), 0u);

    // The server events reach the bound handler, which drops stale generations.
    for (int stop = 0; stop < 4; ++stop) service->Server().StopServer(true);  // generation 4
    ASSERT_EQ(service->Server().Generation(), 4u);
    PostToAliveHandler(service.get(), service->AliveFlag(),
                       MakeCommandEvent(EVT_LOCAL_SERVER_ERROR, 3, "old"));
    // Of the three posts only this one matches the current generation of 4. The other two, 3 and
    // 0, show that an older number and the starting number are both refused.
    PostToAliveHandler(service.get(), service->AliveFlag(), MakeCommandEvent(EVT_LOCAL_SERVER_READY, 4, ""));
    PostToAliveHandler(service.get(), service->AliveFlag(), MakeCommandEvent(EVT_LOCAL_SERVER_READY, 0, ""));
    // Posting only queues the events. Without this call no handler would have run and the log
    // would hold none of the expected lines.
    wxAppConsole::GetInstance()->ProcessPendingEvents();
    // The accepted event also records the model in the settings; only the
    // generation lines matter here.
    std::vector<std::string> lines;
    for (const std::string& line : channel->Lines())
        if (line.find("server") != std::string::npos && line.find("event") != std::string::npos)
            lines.push_back(line);
    // The order of the lines is the order of posting. No launch came before the accepted event,
    // and its elapsed time reads -1.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Dropped stale server error event: eventGeneration=3 currentGeneration=4");
    EXPECT_EQ(lines[1], "Accepted server ready event: generation=4 elapsedMs=-1");
    EXPECT_EQ(lines[2], "Dropped stale server ready event: eventGeneration=0 currentGeneration=4");

    // Destruction clears the flag first: later posts are dropped.
    const std::shared_ptr<bool>& flag = alive;
    std::weak_ptr<bool> weak = flag;
    service.reset();
    // `alive` still owns the flag, so the weak pointer can be locked; the post below is refused
    // because the value is false, not because the flag has expired.
    EXPECT_FALSE(*flag);
    // A handler that is still alive, which leaves the flag as the only reason to refuse the post.
    wxEvtHandler stillThere;
    EXPECT_FALSE(PostToAliveHandler(&stillThere, weak, MakeCommandEvent(EVT_LOCAL_SERVER_READY, 1, "")));
}

TEST(ModelService, SinksAttachOnceAndDetach) {
    cvtest::TempHome home;
    AppState state;
    ModelService service(&state);
    wxEvtHandler a, b;
    auto aliveA = std::make_shared<bool>(true);
    auto aliveB = std::make_shared<bool>(true);
    service.AttachFrameSink(nullptr, aliveA, {});
    service.AttachFrameSink(&a, aliveA, [] { return FrameBusyKind::None; });
    service.AttachFrameSink(&b, aliveB, {});
    service.AttachFrameSink(&a, aliveA, [] { return FrameBusyKind::RemoteModel; });
    // Four calls leave two windows: the null handler is not counted, and attaching `a` again
    // updates its entry instead of adding one.
    ASSERT_EQ(service.AttachedWindowCount(), 2u);
    // The second attach of `a` replaced its answer; `b` gives none.
    EXPECT_TRUE(service.AnyOtherWindowBusy(&b));
    // The argument is the window to leave out. `a` is busy with a remote model, which counts as
    // busy in general but not as busy on the local server.
    EXPECT_FALSE(service.AnyOtherWindowBusyOnLocalServer(&b));
    // Leaving out `a` leaves `b`, whose empty callback must count as not busy and must not be
    // called.
    EXPECT_FALSE(service.AnyOtherWindowBusy(&a));
    service.DetachFrameSink(&a);
    ASSERT_EQ(service.AttachedWindowCount(), 1u);
    EXPECT_FALSE(service.AnyOtherWindowBusy(&b));
    // Null leaves no window out, so `b` itself is asked here and still counts as idle.
    EXPECT_FALSE(service.AnyOtherWindowBusy(nullptr));
}
