#include "models/model_service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include <Poco/AutoPtr.h>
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

TEST(LocalServerManager, StopWithBumpAdvancesGenerationAndKeepsRetryFlags) {
    LocalServerManager manager(nullptr, std::weak_ptr<bool>(), nullptr);
    EXPECT_EQ(manager.m_generation, 0u);
    EXPECT_FALSE(manager.IsServerRunning());
    manager.m_model = "/m.gguf";
    manager.m_jinjaEnabled = true;
    manager.m_mtpOffForRetry = manager.m_mtpRetried = true;
    manager.m_launchStartNs = 123;

    manager.StopServer(false);
    EXPECT_EQ(manager.m_generation, 0u);
    EXPECT_TRUE(manager.m_model.empty());
    EXPECT_FALSE(manager.m_jinjaEnabled);
    EXPECT_EQ(manager.m_launchStartNs, 123);

    manager.StopServer(true);
    EXPECT_EQ(manager.m_generation, 1u);
    EXPECT_EQ(manager.m_launchStartNs, 0);
    EXPECT_TRUE(manager.m_mtpOffForRetry);  // the caller clears them

    manager.ResetStartupRetryFlags();
    EXPECT_FALSE(manager.m_mtpOffForRetry || manager.m_mtpRetried || manager.m_jinjaOffForRetry ||
                 manager.m_jinjaRetried);

    manager.m_generation = 0x7fffffff;
    manager.StopServer(true);
    EXPECT_EQ(manager.m_generation, 1u);  // never 0, never negative in a 32-bit field
    manager.Shutdown();
    manager.Shutdown();
}

TEST(ModelService, ConstructionAndDestruction) {
    cvtest::TempHome home;
    AppState state;
    Poco::AutoPtr<CaptureChannel> channel(new CaptureChannel);
    Poco::Logger& logger = Poco::Logger::get("model-service-test");
    logger.setChannel(channel);
    state.m_logger = &logger;

    auto service = std::make_unique<ModelService>(&state);
    ASSERT_NE(service->m_server, nullptr);
    ASSERT_NE(service->m_alive, nullptr);
    EXPECT_TRUE(*service->m_alive);
    EXPECT_EQ(service->m_server->m_logger, &logger);
    EXPECT_EQ(service->m_server->m_sink, service.get());
    EXPECT_EQ(service->m_server->m_sinkAlive.lock(), service->m_alive);
    EXPECT_FALSE(service->m_modelActive);
    EXPECT_EQ(service->m_stateSequence, 0u);

    // The server events reach the bound handler, which drops stale generations.
    service->m_server->m_generation = 4;
    PostToAliveHandler(service.get(), service->m_alive, MakeCommandEvent(EVT_LOCAL_SERVER_ERROR, 3, "old"));
    PostToAliveHandler(service.get(), service->m_alive, MakeCommandEvent(EVT_LOCAL_SERVER_READY, 4, ""));
    PostToAliveHandler(service.get(), service->m_alive, MakeCommandEvent(EVT_LOCAL_SERVER_READY, 0, ""));
    service->ProcessPendingEvents();
    service->ProcessPendingEvents();
    service->ProcessPendingEvents();
    // The accepted event also records the model in the settings; only the
    // generation lines matter here.
    std::vector<std::string> lines;
    for (const std::string& line : channel->Lines())
        if (line.find("server") != std::string::npos && line.find("event") != std::string::npos) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Dropped stale server error event: eventGeneration=3 currentGeneration=4");
    EXPECT_EQ(lines[1], "Accepted server ready event: generation=4 elapsedMs=-1");
    EXPECT_EQ(lines[2], "Dropped stale server ready event: eventGeneration=0 currentGeneration=4");

    // Destruction clears the flag first: later posts are dropped.
    std::shared_ptr<bool> flag = service->m_alive;
    std::weak_ptr<bool> weak = flag;
    service.reset();
    EXPECT_FALSE(*flag);
    wxEvtHandler stillThere;
    EXPECT_FALSE(PostToAliveHandler(&stillThere, weak, MakeCommandEvent(EVT_LOCAL_SERVER_READY, 1, "")));
    state.m_logger = nullptr;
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
    ASSERT_EQ(service.m_sinks.size(), 2u);
    EXPECT_EQ(service.m_sinks[0].frame, &a);
    EXPECT_EQ(service.m_sinks[0].busy(), FrameBusyKind::RemoteModel);
    service.DetachFrameSink(&a);
    ASSERT_EQ(service.m_sinks.size(), 1u);
    EXPECT_EQ(service.m_sinks[0].frame, &b);
}
