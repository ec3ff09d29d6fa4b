#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tools/web/web_request_registry.h"

namespace {

struct SocketPair {
    platform::UniqueFd ours;
    platform::UniqueFd peer;
    SocketPair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = platform::UniqueFd(fds[0]);
        peer = platform::UniqueFd(fds[1]);
    }
    // True when the peer sees our end shut down (its read gives end of file).
    bool PeerSeesShutdown() const {
        pollfd p{peer.Get(), POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) return false;
        char byte;
        return ::recv(peer.Get(), &byte, 1, MSG_DONTWAIT) == 0;
    }
};

TEST(WebRequestRegistry, AnAbortShutsTheRegisteredSocketDownOnce) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const uint64_t token = WebRequestToken(cancel.get());
    SocketPair pair;
    {
        WebRequestRegistration registration(cancel, pair.ours.Get());
        EXPECT_FALSE(pair.PeerSeesShutdown());
        EXPECT_TRUE(AbortWebRequest(token));
        EXPECT_TRUE(pair.PeerSeesShutdown());
        EXPECT_FALSE(AbortWebRequest(token));  // the second finds it done
    }
    // Ended: the entry is gone, and an abort touches nothing.
    EXPECT_FALSE(AbortWebRequest(token));
    EXPECT_FALSE(AbortWebRequest(0));

    SocketPair later;
    {
        WebRequestRegistration registration(cancel, later.ours.Get());
        registration.End();
        EXPECT_FALSE(AbortWebRequest(token));
    }
    EXPECT_FALSE(later.PeerSeesShutdown());
}

TEST(WebRequestRegistry, ALaterRegistrationReplacesAndOnlyItsOwnStateIsRemoved) {
    SocketPair first;
    SocketPair second;
    const uint64_t token = 0x1234;
    std::shared_ptr<RequestAbortState> a = RegisterWebRequest(token, first.ours.Get());
    std::shared_ptr<RequestAbortState> b = RegisterWebRequest(token, second.ours.Get());
    UnregisterWebRequest(token, a);
    EXPECT_TRUE(AbortWebRequest(token));
    EXPECT_FALSE(first.PeerSeesShutdown());
    EXPECT_TRUE(second.PeerSeesShutdown());
    CloseWebRequestHandle(a);
    CloseWebRequestHandle(b);
    UnregisterWebRequest(token, b);
    EXPECT_FALSE(AbortWebRequest(token));

    // Token 0 is never stored; its state still closes.
    std::shared_ptr<RequestAbortState> unstored = RegisterWebRequest(0, first.ours.Get());
    EXPECT_FALSE(AbortWebRequest(0));
    EXPECT_TRUE(unstored->Abort());
    EXPECT_TRUE(first.PeerSeesShutdown());
}

TEST(WebRequestRegistry, AnAbortWakesARecvBlockedOnAnotherThread) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    SocketPair pair;
    WebRequestRegistration registration(cancel, pair.ours.Get());
    std::atomic<bool> entered{false};
    ssize_t got = 1;
    std::thread reader([&]() {
        char byte;
        entered = true;
        got = ::recv(pair.ours.Get(), &byte, 1, 0);
    });
    while (!entered) std::this_thread::yield();
    // Whether the abort comes before or after the recv starts, the recv ends.
    cancel->store(true);
    EXPECT_TRUE(AbortWebRequest(WebRequestToken(cancel.get())));
    reader.join();
    EXPECT_EQ(got, 0);
}

// Ends and aborts racing: the worker closes its descriptor only after its
// registration ended, so an abort never reaches a descriptor that was
// closed meanwhile. A fresh socket that takes over the closed number right
// away must never be shut down.
TEST(WebRequestRegistry, AbortsRacingEndsNeverReachAReusedDescriptor) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    const uint64_t token = WebRequestToken(cancel.get());
    std::atomic<bool> stop{false};
    std::thread aborter([&]() {
        while (!stop) AbortWebRequest(token);
    });
    int reused = 0;
    int victimsShutDown = 0;
    for (int i = 0; i < 500; ++i) {
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        {
            WebRequestRegistration registration(cancel, fds[0]);
            for (int spin = 0; spin < i % 13; ++spin) std::this_thread::yield();
        }
        const int closedNumber = fds[0];
        ::close(fds[0]);
        SocketPair victim;
        if (victim.ours.Get() == closedNumber) ++reused;
        for (int spin = 0; spin < 20; ++spin) std::this_thread::yield();
        if (victim.PeerSeesShutdown()) ++victimsShutDown;
        ::close(fds[1]);
    }
    stop = true;
    aborter.join();
    EXPECT_EQ(victimsShutDown, 0);
    EXPECT_GT(reused, 0);  // the check above looked at reused numbers
}

}  // namespace
