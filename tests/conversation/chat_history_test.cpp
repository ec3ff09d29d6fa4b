/*
 * Drives ChatHistory through its public calls and checks the stored messages, mostly by comparing
 * their compact JSON text. Streamed text sits in a buffer beside the messages and moves into the
 * last assistant message at 4096 bytes or on a flush, so several tests look at both places. The
 * change counter and the dirty flag serve as witnesses that a refused call left nothing behind.
 * The last tests cover what Clear resets and what survives it.
 */
#include <gtest/gtest.h>

#include "conversation/chat_history.h"
#include "conversation/json_text.h"
#include "tests/support/temp_home.h"

namespace {

// at() throws on a bad index, so a missing message fails the test instead of reading past the end.
std::string Content(const ChatHistory& h, size_t i) {
    return MessageContent(*h.GetMessages().at(i));
}

}  // namespace

TEST(ChatHistoryStreaming, WritesContentEvery4096BytesAndFlushes) {
    ChatHistory h;
    h.AppendUserMessage("hi", "", {});
    // The last message is the user's, so there is no assistant message to stream into and the text
    // is dropped.
    h.AppendStreamingText("dropped");
    EXPECT_TRUE(h.GetStreamText().empty());

    h.AppendAssistantMessage("", "model-a");
    const uint64_t before = h.GetChangeCounter();
    // One byte short of the threshold: the message itself still holds nothing, yet
    // LastAssistantContent and IsLastAssistantEmpty already take the buffered text into account.
    h.AppendStreamingText(std::string(4095, 'a'));
    EXPECT_EQ(Content(h, 1), "");
    EXPECT_EQ(h.GetStreamPending(), 4095u);
    EXPECT_EQ(h.LastAssistantContent(), std::string(4095, 'a'));
    EXPECT_FALSE(h.IsLastAssistantEmpty());
    // This is byte 4096, so the whole buffer moves into the message. The counter stands two higher
    // after the two appends.
    h.AppendStreamingText("b");
    EXPECT_EQ(Content(h, 1).size(), 4096u);
    EXPECT_EQ(h.GetStreamPending(), 0u);
    EXPECT_EQ(h.GetChangeCounter(), before + 2);

    h.AppendStreamingText("tail");
    const uint64_t counted = h.GetChangeCounter();
    // Moves the 4 waiting bytes over, 4096 + 4 = 4100. The counter stays put because the text was
    // already counted when it was appended.
    h.FlushStreamingText();
    EXPECT_EQ(Content(h, 1).size(), 4100u);
    EXPECT_EQ(h.GetChangeCounter(), counted);

    // Replaces the streamed text rather than adding to it, and leaves nothing in the buffer that
    // could be appended afterwards.
    h.SetLastAssistantContent("final");
    EXPECT_EQ(Content(h, 1), "final");
    EXPECT_TRUE(h.GetStreamText().empty());
}

TEST(ChatHistoryStreaming, RemoveLastAssistantOnlyRemovesAssistantMessages) {
    ChatHistory h;
    h.AppendAssistantMessage("", "m");
    h.AppendStreamingText("x");
    h.AppendToolResult("call_1", "[tool: read]\n> /read a", {});
    const uint64_t counter = h.GetChangeCounter();
    // The tool result is now the last message, so both messages and the counter stay as they were.
    // The buffered text is still thrown away.
    h.RemoveLastAssistantMessage();
    EXPECT_EQ(h.GetMessages().size(), 2u);
    EXPECT_TRUE(h.GetStreamText().empty());
    EXPECT_EQ(h.GetChangeCounter(), counter);
    EXPECT_EQ(h.LastAssistantContent(), "");  // the assistant message is not the last one
}

TEST(ChatHistoryMessages, AppendsCarryOnlyTheirKeys) {
    ChatHistory h;
    AttachmentInfo info{AttachmentKind::WordDocument, "r.docx", "application/x", 12, ""};
    AttachmentInfo image{AttachmentKind::Image, "p.png", "image/png", 3, "attachments/0_p.png"};
    h.AppendUserMessage("hello", "", {info, image});
    // The exact text also shows which keys are left out: storage_path when it is empty, as for the
    // first attachment, and any trace of the empty second argument. A Word document is written
    // with the kind text_file.
    EXPECT_EQ(
        JsonToCompactText(h.GetMessages()[0]),
        "{\"attachments\":[{\"byte_size\":12,\"filename\":\"r.docx\",\"kind\":\"text_file\",\"mime_type\":"
        "\"application/x\"},{\"byte_size\":3,\"filename\":\"p.png\",\"kind\":\"image\",\"mime_type\":"
        "\"image/png\",\"storage_path\":\"attachments/0_p.png\"}],\"content\":\"hello\",\"role\":\"user\"}");

    // Without a call id the result becomes a plain user message, and an image without a path is
    // skipped, so no tool_images key appears.
    h.AppendToolResult("", "out", {{"", "image/png"}});
    EXPECT_EQ(JsonToCompactText(h.GetMessages()[1]), "{\"content\":\"out\",\"role\":\"user\"}");

    h.AppendAssistantMessage("", "");
    // The missing MIME type is filled in as image/png for this .png path. The empty model name
    // above leaves no model key.
    h.AttachToolImages({{"/tmp/a.png", ""}});
    EXPECT_EQ(
        JsonToCompactText(h.GetMessages()[2]),
        "{\"content\":\"\",\"role\":\"assistant\",\"tool_images\":[{\"mime_type\":\"image/png\",\"path\":"
        "\"/tmp/a.png\"}]}");
}

TEST(ChatHistoryMessages, ToolCallsNeedANonEmptyArrayOnTheLastAssistant) {
    ChatHistory h;
    h.AppendAssistantMessage("", "m");
    // Marks the current state as saved, so that a change made by one of the bad inputs below would
    // show up as dirty.
    h.MarkSaved(h.GetChangeCounter());
    const uint64_t counter = h.GetChangeCounter();
    for (const char* bad : {"[]", "{}", "not json", ""}) h.AppendAssistantToolCalls(bad);
    EXPECT_FALSE(h.IsDirty());
    EXPECT_EQ(h.GetChangeCounter(), counter);
    EXPECT_TRUE(h.IsLastAssistantEmpty());

    // A tool call is enough to make the message count as non-empty, although its content is still
    // an empty string.
    h.AppendAssistantToolCalls(R"([{"id":"c1","function":{"name":"read","arguments":"{}"}}])");
    EXPECT_TRUE(h.IsDirty());
    EXPECT_FALSE(h.IsLastAssistantEmpty());
    h.AppendAssistantResponsesOutput(R"([{"type":"function_call"}])");
    // The empty path is skipped, so the images array holds one entry.
    h.AppendAssistantImages({"", "/x/img.png"});
    EXPECT_EQ(
        JsonToCompactText(h.GetMessages()[0]),
        "{\"content\":\"\",\"cv_responses_output\":[{\"type\":\"function_call\"}],\"images\":[\"/x/"
        "img.png\"],"
        "\"model\":\"m\",\"role\":\"assistant\",\"tool_calls\":[{\"function\":{\"arguments\":\"{}\",\"name\":"
        "\"read\"},\"id\":\"c1\"}]}");

    // With a user message last, the calls below are dropped; they are not attached to the
    // assistant message before it.
    h.AppendUserMessage("u", "", {});
    h.AppendAssistantToolCalls(R"([{"id":"c2"}])");
    EXPECT_EQ(JsonToCompactText(h.GetMessages()[1]), "{\"content\":\"u\",\"role\":\"user\"}");
}

TEST(ChatHistoryMessages, MalformedUtf8IsRepairedOnTheWayIn) {
    ChatHistory h;
    h.AppendUserMessage("caf\xe9", "tgt\xff",
                        {{AttachmentKind::TextFile, "na\xefme.txt", "text/plain", 1, ""}});
    h.AppendToolResult("id\xc3", "out\xfe", {{"/p\xff.png", ""}});
    h.AppendAssistantMessage("", "m");
    // Together with the stray lead byte this makes 4097 bytes, past the 4096 threshold, so the
    // broken character is written into the message and has to be repaired there.
    std::string chunk(4096, 'x');
    chunk.push_back('\xc3');  // a chunk cut inside a character
    h.AppendStreamingText(chunk);
    h.AppendAssistantToolCalls("[{\"id\":\"a\xff\"}]");
    for (const auto& m : h.GetMessages()) EXPECT_TRUE(IsValidUtf8(JsonToCompactText(m)));
    // The lone byte e9 is replaced by U+FFFD, which is ef bf bd in UTF-8.
    EXPECT_EQ(Content(h, 0), "caf\xef\xbf\xbd");
}

TEST(ChatHistoryQueries, EstimateContextBytes) {
    ChatHistory h;
    EXPECT_EQ(h.EstimateContextBytes(), 0u);
    h.AppendUserMessage("abc", "", {});
    // 40 bytes for the message plus the 3 bytes of its content.
    EXPECT_EQ(h.EstimateContextBytes(), 43u);
    // Only a loaded file brings an empty call list.
    Poco::JSON::Object::Ptr withCalls = MakeMessageObject("user", "abc", "");
    withCalls->set("tool_calls", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    h.RestoreMessages({withCalls});
    // The restored message replaces the first one; the presence of a call list adds 200 to the
    // same 43, even though the list is empty.
    EXPECT_EQ(h.EstimateContextBytes(), 243u);
    h.AppendAssistantMessage("", "m");
    h.AppendAssistantToolCalls(R"([{"id":"1","function":{"name":"read","arguments":"a.txt"}}])");
    h.AppendStreamingText("12345");
    // On top of the 243 come 40 for the assistant message, 64 for the call, 4 for "read", 5 for
    // "a.txt" and 5 for the text still in the stream buffer. The call id is not counted.
    EXPECT_EQ(h.EstimateContextBytes(), 243u + 40u + 64u + 4u + 5u + 5u);
}

TEST(ChatHistoryQueries, LastAssistantContentAndRoles) {
    ChatHistory h;
    EXPECT_FALSE(h.LastMessageHasRole("user"));
    h.AppendAssistantMessage("answer", "m");
    h.AppendStreamingText("streaming");
    h.AppendToolResult("c", "result", {});
    EXPECT_TRUE(h.LastMessageHasRole("user"));
    ASSERT_EQ(h.GetStreamText(), "streaming");
    // The stream buffer counts only while the assistant message is the last one. Here a tool
    // result, stored with the user role, follows it, so the stored content is returned without the
    // buffered text.
    EXPECT_EQ(h.LastAssistantContent(), "answer");
    EXPECT_FALSE(h.IsLastAssistantEmpty());
}

TEST(ChatHistoryWhole, ClearKeepsCalibrationAndRequestFigures) {
    cvtest::TempDir wd;
    ChatHistory h;
    h.AppendUserMessage("x", "", {});
    h.SetFilePath("/a/chat_1.json");
    h.SetTitle("T");
    h.SetToolTimeoutMs(5);
    h.SetThinkLevel(ThinkLevel::High);
    h.SetPinned(true);
    h.TrustAllTools();
    h.ApproveTool("read");
    h.AddGrantedWriteRoot("/w");
    ASSERT_TRUE(h.UpdateCalibration("m", 500000, 100000, false));  // 5 bytes a token, believed as 4.5
    h.SetActiveWorkingDirectory(wd.Path());
    ASSERT_FALSE(h.StoreElidedTextOnce("an old tool result").empty());
    // Builds a request just to give the last request size a value above zero, which Clear must
    // then leave alone.
    h.BuildChatRequestJson("m", false, "", 0, "", false, false, false);
    const uint64_t requestBytes = h.GetLastRequestBytes();
    ASSERT_GT(requestBytes, 0u);
    h.Clear();
    EXPECT_TRUE(h.GetMessages().empty());
    EXPECT_TRUE(h.GetFilePath().empty() && h.GetTitle().empty());
    EXPECT_EQ(h.GetToolTimeoutMs(), 0u);
    EXPECT_EQ(h.GetThinkLevel(), ThinkLevel::Unset);
    EXPECT_FALSE(h.IsPinned() || h.TrustsAllTools() || h.IsDirty());
    EXPECT_TRUE(h.GetApprovedTools().empty() && h.GetGrantedWriteRoots().empty());
    // The counter starts again from zero, while the calibration, the request size, the working
    // folder and the paths of stored texts below outlive the clear.
    EXPECT_EQ(h.GetChangeCounter(), 0u);
    EXPECT_DOUBLE_EQ(h.GetCalibration().BytesPerToken("m"), 4.5);
    EXPECT_EQ(h.GetLastRequestBytes(), requestBytes);
    EXPECT_EQ(h.GetActiveWorkingDirectory(), wd.Path());
    EXPECT_EQ(h.GetElidedBodyPaths().size(), 1u);
}

TEST(ChatHistoryWhole, GrantsApprovalsAndWorkingDirectory) {
    ChatHistory h;
    EXPECT_FALSE(h.AddGrantedWriteRoot(""));
    EXPECT_TRUE(h.AddGrantedWriteRoot("/work/a"));
    // Granting the same root again succeeds but stores no second entry, so the three accepted
    // calls leave two roots.
    EXPECT_TRUE(h.AddGrantedWriteRoot("/work/a"));
    EXPECT_TRUE(h.AddGrantedWriteRoot("/work/A"));  // case-sensitive file system
    EXPECT_EQ(h.GetGrantedWriteRoots().size(), 2u);
    EXPECT_FALSE(h.IsDirty());

    EXPECT_FALSE(h.IsToolPreApproved("read"));
    h.ApproveTool("read");
    EXPECT_TRUE(h.IsToolPreApproved("read"));
    h.TrustAllTools();
    EXPECT_TRUE(h.IsToolPreApproved("powershell"));
    // Trusting all tools covers powershell but not installing Python packages, which still needs
    // its own approval.
    EXPECT_FALSE(h.IsToolPreApproved("python_install_package"));

    cvtest::TempDir wd;
    h.SetActiveWorkingDirectory(wd.Path());
    ASSERT_FALSE(h.StoreElidedTextOnce("an old tool result").empty());
    // Setting the same folder again keeps the remembered paths; moving to another one forgets
    // them, because the files they name lie in the old folder.
    h.SetActiveWorkingDirectory(wd.Path());
    EXPECT_EQ(h.GetElidedBodyPaths().size(), 1u);
    h.SetActiveWorkingDirectory("/wd");
    EXPECT_TRUE(h.GetElidedBodyPaths().empty());
}
