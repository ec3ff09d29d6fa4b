// The tool context's connection-setup callback: it asks the session's view,
// and a context kept past its session answers that setup is unavailable.

#include "tests/session/chat_session_fixture.h"

using namespace session_test;

namespace {

class SetupView : public FakeView {
public:
    std::string SetupConnection(const std::string& provider, const std::string& modelQuery) override {
        m_calls.push_back(provider + "|" + modelQuery);
        return "Connection saved. Model selection unchanged.";
    }
    std::vector<std::string> m_calls;
};

}  // namespace

TEST_F(ChatSessionTest, ConnectionSetupAsksTheViewOnlyWhileTheSessionLives) {
    // A view without windows has no wizard.
    EXPECT_EQ(m_session->BuildToolContext().connectionSetup("custom", ""),
              "Connection setup is unavailable.");

    SetupView view;
    SessionServices services;
    services.app = &m_app;
    services.windows = &m_windows;
    auto session =
        std::make_unique<ChatSession>(services, view, m_transcript, std::make_unique<ManualTimer>(),
                                      &m_attachments, std::make_shared<bool>(true));
    view.m_session = session.get();
    const ToolContext context = session->BuildToolContext();
    ASSERT_TRUE(context.connectionSetup);
    EXPECT_EQ(context.connectionSetup("custom", "qwen"), "Connection saved. Model selection unchanged.");
    EXPECT_EQ(view.m_calls, std::vector<std::string>{"custom|qwen"});

    session.reset();
    EXPECT_EQ(context.connectionSetup("openai", ""), "Connection setup is unavailable.");
    EXPECT_EQ(view.m_calls.size(), 1u);
}
