#include <gtest/gtest.h>

#include "conversation/chat_history.h"
#include "conversation/json_text.h"

namespace {

std::string Content(const ChatHistory& h, size_t i) { return MessageContent(*h.m_messages.at(i)); }

}  // namespace

TEST(ChatHistoryStreaming, WritesContentEvery4096BytesAndFlushes) {
    ChatHistory h;
    h.AppendUserMessage("hi", "", {});
    h.AppendStreamingText("dropped");
    EXPECT_TRUE(h.m_streamText.empty());

    h.AppendAssistantMessage("", "model-a");
    const uint64_t before = h.m_changeCounter;
    h.AppendStreamingText(std::string(4095, 'a'));
    EXPECT_EQ(Content(h, 1), "");
    EXPECT_EQ(h.m_streamPending, 4095u);
    EXPECT_EQ(h.LastAssistantContent(), std::string(4095, 'a'));
    EXPECT_FALSE(h.IsLastAssistantEmpty());
    h.AppendStreamingText("b");
    EXPECT_EQ(Content(h, 1).size(), 4096u);
    EXPECT_EQ(h.m_streamPending, 0u);
    EXPECT_EQ(h.m_changeCounter, before + 2);

    h.AppendStreamingText("tail");
    const uint64_t counted = h.m_changeCounter;
    h.FlushStreamingText();
    EXPECT_EQ(Content(h, 1).size(), 4100u);
    EXPECT_EQ(h.m_changeCounter, counted);

    h.SetLastAssistantContent("final");
    EXPECT_EQ(Content(h, 1), "final");
    EXPECT_TRUE(h.m_streamText.empty());
}

TEST(ChatHistoryStreaming, RemoveLastAssistantOnlyRemovesAssistantMessages) {
    ChatHistory h;
    h.AppendAssistantMessage("", "m");
    h.AppendToolResult("call_1", "[tool: read]\n> /read a", {});
    h.m_streamText = "x";
    const uint64_t counter = h.m_changeCounter;
    h.RemoveLastAssistantMessage();
    EXPECT_EQ(h.m_messages.size(), 2u);
    EXPECT_TRUE(h.m_streamText.empty());
    EXPECT_EQ(h.m_changeCounter, counter);
    EXPECT_EQ(h.LastAssistantContent(), "");  // the assistant message is not the last one
}

TEST(ChatHistoryMessages, AppendsCarryOnlyTheirKeys) {
    ChatHistory h;
    AttachmentInfo info{AttachmentKind::WordDocument, "r.docx", "application/x", 12, ""};
    AttachmentInfo image{AttachmentKind::Image, "p.png", "image/png", 3, "attachments/0_p.png"};
    h.AppendUserMessage("hello", "", {info, image});
    EXPECT_EQ(JsonToCompactText(h.m_messages[0]),
              "{\"attachments\":[{\"byte_size\":12,\"filename\":\"r.docx\",\"kind\":\"text_file\",\"mime_type\":"
              "\"application/x\"},{\"byte_size\":3,\"filename\":\"p.png\",\"kind\":\"image\",\"mime_type\":"
              "\"image/png\",\"storage_path\":\"attachments/0_p.png\"}],\"content\":\"hello\",\"role\":\"user\"}");

    h.AppendToolResult("", "out", {{"", "image/png"}});
    EXPECT_EQ(JsonToCompactText(h.m_messages[1]), "{\"content\":\"out\",\"role\":\"user\"}");

    h.AppendAssistantMessage("", "");
    h.AttachToolImages({{"/tmp/a.png", ""}});
    EXPECT_EQ(JsonToCompactText(h.m_messages[2]),
              "{\"content\":\"\",\"role\":\"assistant\",\"tool_images\":[{\"mime_type\":\"image/png\",\"path\":"
              "\"/tmp/a.png\"}]}");
}

TEST(ChatHistoryMessages, ToolCallsNeedANonEmptyArrayOnTheLastAssistant) {
    ChatHistory h;
    h.AppendAssistantMessage("", "m");
    h.m_dirty = false;
    const uint64_t counter = h.m_changeCounter;
    for (const char* bad : {"[]", "{}", "not json", ""}) h.AppendAssistantToolCalls(bad);
    EXPECT_FALSE(h.m_dirty);
    EXPECT_EQ(h.m_changeCounter, counter);
    EXPECT_TRUE(h.IsLastAssistantEmpty());

    h.AppendAssistantToolCalls(R"([{"id":"c1","function":{"name":"read","arguments":"{}"}}])");
    EXPECT_TRUE(h.m_dirty);
    EXPECT_FALSE(h.IsLastAssistantEmpty());
    h.AppendAssistantResponsesOutput(R"([{"type":"function_call"}])");
    h.AppendAssistantImages({"", "/x/img.png"});
    EXPECT_EQ(JsonToCompactText(h.m_messages[0]),
              "{\"content\":\"\",\"cv_responses_output\":[{\"type\":\"function_call\"}],\"images\":[\"/x/img.png\"],"
              "\"model\":\"m\",\"role\":\"assistant\",\"tool_calls\":[{\"function\":{\"arguments\":\"{}\",\"name\":"
              "\"read\"},\"id\":\"c1\"}]}");

    h.AppendUserMessage("u", "", {});
    h.AppendAssistantToolCalls(R"([{"id":"c2"}])");
    EXPECT_EQ(JsonToCompactText(h.m_messages[1]), "{\"content\":\"u\",\"role\":\"user\"}");
}

TEST(ChatHistoryMessages, MalformedUtf8IsRepairedOnTheWayIn) {
    ChatHistory h;
    h.AppendUserMessage("caf\xe9", "tgt\xff", {{AttachmentKind::TextFile, "na\xefme.txt", "text/plain", 1, ""}});
    h.AppendToolResult("id\xc3", "out\xfe", {{"/p\xff.png", ""}});
    h.AppendAssistantMessage("", "m");
    std::string chunk(4096, 'x');
    chunk.push_back('\xc3');  // a chunk cut inside a character
    h.AppendStreamingText(chunk);
    h.AppendAssistantToolCalls("[{\"id\":\"a\xff\"}]");
    for (const auto& m : h.m_messages) EXPECT_TRUE(IsValidUtf8(JsonToCompactText(m)));
    EXPECT_EQ(Content(h, 0), "caf\xef\xbf\xbd");
}

TEST(ChatHistoryQueries, EstimateContextBytes) {
    ChatHistory h;
    EXPECT_EQ(h.EstimateContextBytes(), 0u);
    h.AppendUserMessage("abc", "", {});
    EXPECT_EQ(h.EstimateContextBytes(), 43u);
    h.m_messages[0]->set("tool_calls", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    EXPECT_EQ(h.EstimateContextBytes(), 243u);
    h.AppendAssistantMessage("", "m");
    h.AppendAssistantToolCalls(R"([{"id":"1","function":{"name":"read","arguments":"a.txt"}}])");
    h.m_streamText = "12345";
    EXPECT_EQ(h.EstimateContextBytes(), 243u + 40u + 64u + 4u + 5u + 5u);
}

TEST(ChatHistoryQueries, LastAssistantContentAndRoles) {
    ChatHistory h;
    EXPECT_FALSE(h.LastMessageHasRole("user"));
    h.AppendAssistantMessage("answer", "m");
    h.AppendToolResult("c", "result", {});
    EXPECT_TRUE(h.LastMessageHasRole("user"));
    h.m_streamText = "streaming";
    EXPECT_EQ(h.LastAssistantContent(), "answer");
    EXPECT_FALSE(h.IsLastAssistantEmpty());
}

TEST(ChatHistoryWhole, ClearKeepsCalibrationAndRequestFigures) {
    ChatHistory h;
    h.AppendUserMessage("x", "", {});
    h.m_filePath = "/a/chat_1.json";
    h.m_title = "T";
    h.m_toolTimeoutMs = 5;
    h.m_thinkLevel = ThinkLevel::High;
    h.m_pinned = true;
    h.m_trustAllTools = true;
    h.m_approvedTools.insert("read");
    h.m_grantedWriteRoots.push_back("/w");
    h.m_calibration.m_model = "m";
    h.m_calibration.m_bytesPerToken = 4;
    h.m_lastRequestBytes = 99;
    h.m_activeWorkingDirectory = "/wd";
    h.m_elidedBodyPaths[1] = "Vars\\x";
    h.Clear();
    EXPECT_TRUE(h.m_messages.empty());
    EXPECT_TRUE(h.m_filePath.empty() && h.m_title.empty());
    EXPECT_EQ(h.m_toolTimeoutMs, 0u);
    EXPECT_EQ(h.m_thinkLevel, ThinkLevel::Unset);
    EXPECT_FALSE(h.m_pinned || h.m_trustAllTools || h.m_dirty);
    EXPECT_TRUE(h.m_approvedTools.empty() && h.m_grantedWriteRoots.empty());
    EXPECT_EQ(h.m_changeCounter, 0u);
    EXPECT_DOUBLE_EQ(h.m_calibration.BytesPerToken("m"), 4.0);
    EXPECT_EQ(h.m_lastRequestBytes, 99u);
    EXPECT_EQ(h.m_elidedBodyPaths.size(), 1u);
}

TEST(ChatHistoryWhole, GrantsApprovalsAndWorkingDirectory) {
    ChatHistory h;
    EXPECT_FALSE(h.AddGrantedWriteRoot(""));
    EXPECT_TRUE(h.AddGrantedWriteRoot("/work/a"));
    EXPECT_TRUE(h.AddGrantedWriteRoot("/work/a"));
    EXPECT_TRUE(h.AddGrantedWriteRoot("/work/A"));  // case-sensitive file system
    EXPECT_EQ(h.m_grantedWriteRoots.size(), 2u);
    EXPECT_FALSE(h.m_dirty);

    EXPECT_FALSE(h.IsToolPreApproved("read"));
    h.m_approvedTools.insert("read");
    EXPECT_TRUE(h.IsToolPreApproved("read"));
    h.m_trustAllTools = true;
    EXPECT_TRUE(h.IsToolPreApproved("powershell"));
    EXPECT_FALSE(h.IsToolPreApproved("python_install_package"));

    h.m_elidedBodyPaths[7] = "Vars\\e";
    h.SetActiveWorkingDirectory("");
    EXPECT_EQ(h.m_elidedBodyPaths.size(), 1u);
    h.SetActiveWorkingDirectory("/wd");
    EXPECT_TRUE(h.m_elidedBodyPaths.empty());
}
