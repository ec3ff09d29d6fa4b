// A picture from a folder outside the conversation, viewed in an agent turn,
// reaches the model's next request as an image part, and the stored tool
// message names the image it carried.

#include <cstdlib>

#include "conversation/base64_text.h"
#include "conversation/chat_history.h"
#include "tests/session/chat_session_fixture.h"

using namespace session_test;

namespace {

TEST_F(ChatSessionTest, AViewedOutsidePictureReachesTheNextRequest) {
    const std::string picture = m_home.Sub("Pictures/red.png");
    MakeDirs(m_home.Sub("Pictures"));
    ASSERT_EQ(std::system(("convert -size 5x3 xc:red 'png:" + picture + "' 2>/dev/null").c_str()), 0);
    const std::string bytes = ReadAll(picture);
    ASSERT_FALSE(bytes.empty());

    m_view.m_agentMode = true;
    m_standin.Enqueue(
        Streamed({"<tool_call><name>view_image</name><args>" + picture + "</args></tool_call>"}, 0));
    m_standin.Enqueue(Streamed({"It is red."}, 0));
    Send("what colour is my picture?");
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(m_standin.WaitForRequests(2, 2000));
    const std::vector<StandinRequest> requests = m_standin.Requests();

    // The first request carries no picture; the second carries its pixels.
    const std::string dataUrl = "data:image/png;base64," + EncodeBase64(bytes);
    EXPECT_EQ(requests[0].body.find("data:image/"), std::string::npos);
    // In-text tool results carry their pictures in the result message itself.
    EXPECT_NE(requests[1].body.find("{\"text\":\"Image 1: red.png\",\"type\":\"text\"}"), std::string::npos)
        << requests[1].body.substr(0, 4000);
    EXPECT_NE(requests[1].body.find("{\"image_url\":{\"url\":\"" + dataUrl + "\"},\"type\":\"image_url\"}"),
              std::string::npos);
    EXPECT_NE(requests[1].body.find("Queued 1 image for visual inspection."), std::string::npos);
    EXPECT_EQ(requests[1].body.find("could not be loaded"), std::string::npos);

    // The stored tool message names the copy inside the conversation.
    const std::string copy = ConversationFolder() + "/Viewed Images/red.png";
    int withImages = 0;
    for (const auto& message : m_session->History()->GetMessages()) {
        Poco::JSON::Array::Ptr images = message->getArray("tool_images");
        if (images.isNull()) continue;
        ++withImages;
        ASSERT_EQ(images->size(), 1u);
        Poco::JSON::Object::Ptr image = images->getObject(0);
        EXPECT_EQ(image->optValue<std::string>("path", ""), copy);
        EXPECT_EQ(image->optValue<std::string>("mime_type", ""), "image/png");
    }
    EXPECT_EQ(withImages, 1);
    EXPECT_EQ(ReadAll(copy), bytes);
    EXPECT_EQ(m_session->History()->LastAssistantContent(), "It is red.");
}

}  // namespace
