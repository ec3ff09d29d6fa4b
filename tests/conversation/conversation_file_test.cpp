/*
 * Round-trips conversations between ChatHistory, the JSON text and the disk, and fixes the rules
 * for what is written, what is dropped and what is refused. A test typically fills a ChatHistory,
 * saves it, loads the file into a second one and compares the two by message text or by file
 * bytes. Where exact input matters, it writes the JSON by hand or fills a ConversationSnapshot
 * directly and passes it to BuildConversationFileText or WriteConversationFile. Two outside
 * readers act as judges: Python's JSON parser and the Poco stringifier. The fixture gives each
 * test its own temporary home and an empty folder cache.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <sstream>

#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include "app/conversation_folders.h"
#include "app/path_helpers.h"
#include "conversation/conversation_file.h"
#include "conversation/json_text.h"
#include "tests/conversation/python_json.h"
#include "tests/support/temp_home.h"

using Poco::JSON::Object;

namespace {

// GoogleTest builds a new fixture object for each test, so tests may reuse ids such as 00000009
// without meeting another test's file.
class ConversationFileTest : public ::testing::Test {
protected:
    // The cache outlives a fixture object, so entries from an earlier home have to go before a
    // test looks up a folder. The conv folder must exist first, because a save into a missing
    // parent folder fails.
    void SetUp() override {
        ClearConversationFolderCache();
        cvtest::MakeDirs(m_home.Sub("conv"));
    }
    void TearDown() override { ClearConversationFolderCache(); }

    std::string PathFor(const std::string& id) { return m_home.Sub("conv/chat_" + id + ".json"); }

    // Every file the writer produces must open in Python's strict reader too.
    static bool SaveReadable(ChatHistory& h, const std::string& path, const std::vector<std::string>& models,
                             bool touch) {
        // A refused save returns false before Python is asked. An unreadable file is different: it
        // marks the test as failed but still returns true, so the caller carries on. The check
        // reads GetFilePath() rather than path, because callers pass an empty path to save to the
        // file the history already has.
        if (!h.Save(path, models, touch)) return false;
        EXPECT_TRUE(cvtest::PythonJsonReads(h.GetFilePath())) << h.GetFilePath();
        return true;
    }

    // Gives one line of compact JSON per message, so comparing two histories covers every member
    // of every message and their order, not just the content.
    static std::string MessagesText(const ChatHistory& h) {
        std::string all;
        for (const auto& m : h.GetMessages()) all += JsonToCompactText(m) + "\n";
        return all;
    }

    // Finds leftovers of the writer by their name prefix. A folder that cannot be opened gives an
    // empty list as well, so an empty result means something only for a folder known to exist.
    static std::vector<std::string> TempFilesIn(const std::string& folder) {
        std::vector<std::string> found;
        if (DIR* d = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name.rfind(".corvantis-", 0) == 0) found.push_back(name);
            }
            ::closedir(d);
        }
        return found;
    }

    cvtest::TempHome m_home;
};

// A conversation with every kind of message and setting.
void FillRichHistory(ChatHistory& h, const std::string& cwd) {
    // This first user message also supplies the title: the greeting is cut off and "please check
    // the attached report" remains. One attachment has no stored path and the other has one, so
    // both forms go through the file.
    h.AppendUserMessage("Hello, please check the attached report", "",
                        {{AttachmentKind::PdfFile, "report.pdf", "application/pdf", 1234, ""},
                         {AttachmentKind::Image, "photo.png", "image/png", 99, "attachments/0_photo.png"}});
    // The empty reply is a carrier: the tool calls and the responses output that follow attach to
    // it and add no messages of their own. The history therefore ends up with five messages, and
    // the tool result is at index 2.
    h.AppendAssistantMessage("", "gpt-x");
    h.AppendAssistantToolCalls(
        R"([{"id":"call_1","type":"function","function":{"name":"read","arguments":"{\"path\":\"a/b.txt\"}"}}])");
    h.AppendAssistantResponsesOutput(R"([{"type":"function_call","call_id":"call_1","arguments":"{}"}])");
    Object::Ptr card = new Object;
    card->set("title", "Approval");
    card->set("chips", ParseJsonArrayText(R"(["approved once","read"])"));
    // The card must be noted before AppendToolResult, which picks it up. Noted later, it would
    // wait for the next tool result instead.
    h.NoteAnsweredApproval(card);
    h.AppendToolResult("call_1",
                       "[tool: read]\n> /read a/b.txt\n\n```\nline \"1\" \xc3\xa9 \xf0\x9f\x98\x80\n```",
                       {{"/tmp/shot.png", ""}, {"/tmp/b.jpg", "image/jpeg"}});
    // The tab, the newline and the control byte 0x01 all need escapes in JSON, and must come back
    // as the same bytes.
    h.AppendAssistantMessage("Done. \t Tabs and\ncontrol \x01 stay.", "gpt-x");
    h.AppendAssistantImages({"/out/gen.png"});
    h.AppendUserMessage("thanks", "remote:target", {});
    h.SetPinned(true);
    h.SetArchived(true);
    h.SetThinkLevel(ThinkLevel::Medium);
    h.SetProject("p1", "Project One", "/projects/one");
    h.SetToolCwd(cwd);
    h.SetToolTimeoutMs(120000);
    h.SetModelSelection("remote:openai/gpt-x");
}

}  // namespace

TEST_F(ConversationFileTest, RichConversationRoundTripsWithEqualValues) {
    ChatHistory h;
    FillRichHistory(h, m_home.Sub("wd"));
    const std::string path = PathFor("0000abcd");
    ASSERT_TRUE(SaveReadable(h, path, {"gpt-x", "other"}, true));
    // A successful save clears the dirty flag and makes the given path the history's own.
    EXPECT_FALSE(h.IsDirty());
    EXPECT_EQ(h.GetFilePath(), path);
    EXPECT_TRUE(cvtest::PythonJsonReads(path));

    ChatHistory loaded;
    // A title set before the load shows that the file's title replaces it.
    loaded.SetTitle("previous");
    std::vector<std::string> models;
    ASSERT_TRUE(loaded.LoadFromFile(path, models));
    EXPECT_EQ(models, (std::vector<std::string>{"gpt-x", "other"}));
    // The empty assistant placeholder is gone only when it carried nothing.
    EXPECT_EQ(MessagesText(loaded), MessagesText(h));
    EXPECT_EQ(loaded.GetTitle(), "please check the attached report");
    EXPECT_EQ(loaded.GetTitle(), h.GetTitle());
    EXPECT_EQ(loaded.GetCreatedAt(), h.GetCreatedAt());
    EXPECT_EQ(loaded.GetUpdatedAt(), h.GetUpdatedAt());
    EXPECT_EQ(loaded.GetToolCwd(), h.GetToolCwd());
    EXPECT_EQ(loaded.GetToolTimeoutMs(), 120000u);
    EXPECT_EQ(loaded.GetThinkLevel(), ThinkLevel::Medium);
    EXPECT_EQ(loaded.GetProjectId(), "p1");
    EXPECT_EQ(loaded.GetProjectName(), "Project One");
    EXPECT_EQ(loaded.GetProjectRoot(), "/projects/one");
    EXPECT_TRUE(loaded.IsPinned() && loaded.IsArchived());
    EXPECT_EQ(loaded.GetModelSelection(), "remote:openai/gpt-x");
    // Loading does not count as a change: the copy starts clean with its counter at 0, although
    // the load filled in messages and settings.
    EXPECT_FALSE(loaded.IsDirty());
    EXPECT_EQ(loaded.GetChangeCounter(), 0u);

    // Saving the loaded copy writes the same bytes.
    const std::string again = m_home.Sub("conv/chat_0000abce.json");
    // With touch false the updated_at stamp stays as loaded, which equal bytes depend on. The
    // model list goes back in through the caller, since LoadFromFile hands it out in a separate
    // argument.
    ASSERT_TRUE(SaveReadable(loaded, again, models, false));
    EXPECT_EQ(cvtest::ReadFile(again), cvtest::ReadFile(path));
}

// An answered approval card rides with the next tool result only, and comes
// back from the file as it went in.
TEST_F(ConversationFileTest, AnsweredApprovalCardsStayWithTheirToolResult) {
    ChatHistory h;
    FillRichHistory(h, m_home.Sub("wd"));
    // A second tool result with no new card noted before it. If the first result had not used up
    // the pending card, it would show up here too.
    h.AppendToolResult("call_2", "[tool: ls]\n> /ls\n", {});
    const auto& messages = h.GetMessages();
    ASSERT_GE(messages.size(), 3u);
    // Index 2 is the first tool result, after the user message and the reply that carries the
    // calls.
    Poco::JSON::Array::Ptr cards = MessageArray(*messages[2], kApprovalsMember);
    ASSERT_TRUE(cards);
    EXPECT_EQ(JsonToCompactText(cards->getObject(0)),
              R"({"chips":["approved once","read"],"title":"Approval"})");
    EXPECT_FALSE(MessageArray(*messages.back(), kApprovalsMember));
    const std::string path = PathFor("0000abcf");
    ASSERT_TRUE(SaveReadable(h, path, {"gpt-x"}, true));
    EXPECT_NE(cvtest::ReadFile(path).find("\"cv_approvals\": ["), std::string::npos);
    ChatHistory loaded;
    std::vector<std::string> models;
    ASSERT_TRUE(loaded.LoadFromFile(path, models));
    EXPECT_EQ(MessagesText(loaded), MessagesText(h));
}

// Pins the exact bytes. Top-level keys follow a fixed order, with version first and messages last,
// while keys inside a message are sorted by name. Settings left at their defaults, such as
// archived or tool_cwd, do not appear.
TEST_F(ConversationFileTest, FileTextIsTheLibraryLayoutWithTheFileKeyOrder) {
    ConversationSnapshot s;
    s.path = PathFor("00000001");
    s.title = "T";
    s.createdAt = "2025-03-01T09:30:00Z";
    s.updatedAt = "2025-03-01T09:31:00Z";
    s.toolTimeoutMs = 5;
    s.thinkLevel = ThinkLevel::High;
    s.pinned = true;
    s.models = {"m1"};
    SnapshotMessage m;
    m.role = "assistant";
    m.content = "a/b";
    m.model = "m1";
    m.toolCallsJson = R"([{"id":"c","function":{"name":"ls","arguments":""}}])";
    // Text that does not parse as JSON is left out of the message, and the rest is still written.
    // The valid tool calls above are embedded as real JSON, not as a quoted string.
    m.responsesOutputJson = "not json";
    s.messagesFlat.push_back(m);
    const std::string text = BuildConversationFileText(s);
    EXPECT_EQ(
        text,
        "{\n  \"version\": 9,\n  \"title\": \"T\",\n  \"created_at\": \"2025-03-01T09:30:00Z\",\n"
        "  \"updated_at\": \"2025-03-01T09:31:00Z\",\n  \"tool_timeout_ms\": 5,\n  \"think\": \"high\",\n"
        "  \"pinned\": true,\n  \"models\": [\n    \"m1\"\n  ],\n  \"model\": \"m1\",\n  \"messages\": [\n"
        "    {\n      \"content\": \"a/b\",\n      \"model\": \"m1\",\n      \"role\": \"assistant\",\n"
        "      \"tool_calls\": [\n        {\n          \"function\": {\n            \"arguments\": \"\",\n"
        "            \"name\": \"ls\"\n          },\n          \"id\": \"c\"\n        }\n      ]\n    }\n  "
        "]\n}");

    // The same document built with the library's own ordered object.
    Poco::Dynamic::Var parsed;
    // The key order flag is essential: a plain Poco object sorts its keys, so created_at would
    // come out before version and the comparison would fail.
    ASSERT_TRUE(ParseJsonText(text, parsed, nullptr, Poco::JSON_PRESERVE_KEY_ORDER));
    std::ostringstream theirs;
    Poco::JSON::Stringifier::stringify(parsed, theirs, 2);
    EXPECT_EQ(theirs.str(), text);

    // Empty arrays keep the library's layout with a blank line between the brackets. With no
    // models there is no top-level "model" either. The search text includes the closing quote and
    // colon, so it does not match "models".
    s.messagesFlat.clear();
    s.models.clear();
    const std::string empty = BuildConversationFileText(s);
    EXPECT_NE(empty.find("\"models\": [\n\n  ],\n  \"messages\": [\n\n  ]\n}"), std::string::npos) << empty;
    EXPECT_EQ(empty.find("\"model\":"), std::string::npos);
    EXPECT_TRUE(cvtest::PythonJsonParses(empty));
}

TEST_F(ConversationFileTest, SnapshotRulesForEmptyAndPlaceholderContent) {
    ChatHistory h;
    const std::string path = PathFor("00000002");
    ConversationSnapshot snap;
    // A history with no messages and no settings has nothing to save: both calls return false and
    // no file appears.
    EXPECT_FALSE(h.BuildSaveSnapshot(path, {}, snap, true));
    EXPECT_FALSE(h.Save(path, {}, true));
    EXPECT_FALSE(cvtest::Exists(path));

    // Pinning alone makes the conversation worth a file, even with an empty message list. The
    // archived flag stays out of the text while it is false.
    h.SetPinned(true);
    ASSERT_TRUE(SaveReadable(h, path, {}, true));
    std::string text = cvtest::ReadFile(path);
    EXPECT_NE(text.find("\"pinned\": true"), std::string::npos);
    EXPECT_NE(text.find("\"messages\": [\n\n  ]"), std::string::npos);
    EXPECT_EQ(text.find("\"archived\""), std::string::npos);

    // Six messages go in and three survive flattening: the question, the empty reply with calls,
    // and "text". The first empty reply, the result with images alone and the last empty reply
    // carry nothing that the file keeps.
    h.AppendUserMessage("question", "", {});
    h.AppendAssistantMessage("", "m");  // placeholder: left out
    h.AppendAssistantMessage("", "m");
    h.AppendAssistantToolCalls(R"([{"id":"x"}])");  // empty content with calls: kept
    h.AppendAssistantMessage("text", "m");
    h.AppendAssistantResponsesOutput(R"([{"type":"message"}])");  // no calls: not written
    h.AppendToolResult("", "", {{"/a.png", ""}});                 // only tool images: left out
    h.AppendAssistantMessage("", "m");
    // The empty path stands for the file that the save above already set.
    ASSERT_TRUE(h.BuildSaveSnapshot("", {}, snap, true));
    std::vector<SnapshotMessage> kept;
    // The snapshot holds the messages as they are. FlattenSnapshotMessage decides which of them
    // reach the file and returns false for those left out.
    for (const Poco::JSON::Object::Ptr& message : snap.sharedMessages) {
        SnapshotMessage flat;
        if (FlattenSnapshotMessage(message, flat)) kept.push_back(flat);
    }
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[1].toolCallsJson, R"([{"id":"x"}])");
    EXPECT_TRUE(kept[2].responsesOutputJson.empty());
    // The revision records the change counter at the time of the snapshot. A message that arrives
    // later moves the counter, so a mismatch tells that the file is already behind the history.
    EXPECT_EQ(snap.revision, h.GetChangeCounter());
    h.AppendUserMessage("arrived during the write", "", {});
    EXPECT_NE(snap.revision, h.GetChangeCounter());
}

TEST_F(ConversationFileTest, MetadataKeysFollowTheirConditions) {
    ChatHistory h;
    h.AppendUserMessage("x", "", {});
    h.SetProject("p", "n", "");  // no root: no project keys at all
    const std::string path = PathFor("00000003");
    ASSERT_TRUE(SaveReadable(h, path, {}, true));
    std::string text = cvtest::ReadFile(path);
    EXPECT_EQ(text.find("project_"), std::string::npos);
    EXPECT_EQ(text.find("\"think\""), std::string::npos);
    EXPECT_EQ(text.find("\"tool_cwd\""), std::string::npos);
    EXPECT_EQ(text.find("\"model\":"), std::string::npos);

    // Level names match exactly, including case: "High" and "none" load without error but leave
    // the level unset.
    const struct {
        const char* think;
        ThinkLevel level;
    } kThink[] = {{"on", ThinkLevel::On},         {"off", ThinkLevel::Off},   {"low", ThinkLevel::Low},
                  {"medium", ThinkLevel::Medium}, {"high", ThinkLevel::High}, {"High", ThinkLevel::Unset},
                  {"none", ThinkLevel::Unset}};
    for (const auto& row : kThink) {
        // The file has neither messages nor a models list. It still loads, and the single "model"
        // value becomes a list of one.
        cvtest::WriteFile(path, std::string("{\"think\":\"") + row.think + "\",\"model\":\"solo\"}");
        std::vector<std::string> models;
        ChatHistory loaded;
        ASSERT_TRUE(loaded.LoadFromFile(path, models)) << row.think;
        EXPECT_EQ(loaded.GetThinkLevel(), row.level) << row.think;
        EXPECT_EQ(models, std::vector<std::string>{"solo"});
    }
}

TEST_F(ConversationFileTest, MissingUpdatedAtTakesTheFileTime) {
    const std::string path = PathFor("00000004");
    cvtest::WriteFile(path, "{\"created_at\":\"2020-01-01T00:00:00Z\",\"messages\":[]}");
    // Access time and modification time are both set to 1700000000 seconds, which is
    // 2023-11-14T22:13:20 in UTC. Setting them explicitly keeps the expected text independent of
    // when the test runs.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ChatHistory h;
    std::vector<std::string> models;
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(h.GetUpdatedAt(), "2023-11-14T22:13:20Z");
    EXPECT_EQ(h.GetCreatedAt(), "2020-01-01T00:00:00Z");
}

// A load either succeeds or leaves the history as it was, whichever member is at fault. The rows
// cover text that is no JSON object, wrong container types, null where a value is needed, messages
// without a role, a negative timeout and words that cannot become a number or a flag.
TEST_F(ConversationFileTest, RejectedFilesLeaveTheOpenConversationUnchanged) {
    ChatHistory h;
    h.AppendUserMessage("keep me", "", {});
    h.SetTitle("Kept");
    h.SetFilePath("/orig.json");
    const std::string before = MessagesText(h);
    const char* const kBad[] = {
        "",
        "not json",
        "[1,2]",
        "{\"messages\":{}}",
        "{\"models\":\"m\"}",
        "{\"messages\":[1]}",
        "{\"messages\":[{\"content\":\"no role\"}]}",
        "{\"messages\":[{\"role\":null}]}",
        "{\"messages\":[{\"role\":\"user\",\"content\":null}]}",
        "{\"messages\":[{\"role\":\"user\",\"content\":{}}]}",
        "{\"title\":null}",
        "{\"title\":[]}",
        "{\"created_at\":{}}",
        "{\"tool_timeout_ms\":-1}",
        "{\"tool_timeout_ms\":\"soon\"}",
        "{\"pinned\":\"maybe\"}",
        "{\"archived\":null}",
        "{\"models\":[null]}",
        "{\"project_id\":[1]}",
    };
    const std::string path = PathFor("00000005");
    // The same history goes through all the rows, so anything a refused file leaked into it would
    // also show in the rows after it.
    for (const char* text : kBad) {
        cvtest::WriteFile(path, text);
        // The caller's list is treated differently from the history: a failed load empties it, so
        // the stale entry must be gone.
        std::vector<std::string> models = {"stale"};
        EXPECT_FALSE(h.LoadFromFile(path, models)) << text;
        EXPECT_TRUE(models.empty());
        EXPECT_EQ(MessagesText(h), before);
        EXPECT_EQ(h.GetTitle(), "Kept");
        EXPECT_EQ(h.GetFilePath(), "/orig.json");
    }
    std::vector<std::string> models;
    EXPECT_FALSE(h.LoadFromFile(m_home.Sub("conv/missing.json"), models));
    EXPECT_FALSE(h.LoadFromFile(m_home.Sub("conv"), models));  // a folder
    EXPECT_EQ(MessagesText(h), before);
}

TEST_F(ConversationFileTest, LenientMembersAreDroppedNotFatal) {
    const std::string path = PathFor("00000006");
    // Plain values of another type are converted: 1 becomes true, "250" becomes 250, and 7 and 5
    // become the strings "7" and "5". Optional members of the wrong kind are dropped, along with
    // the empty model and the unknown member "extra".
    cvtest::WriteFile(
        path,
        "{\"model_selection\":{\"x\":1},\"pinned\":1,\"tool_timeout_ms\":\"250\",\"title\":7,"
        "\"messages\":[{\"role\":\"assistant\",\"content\":5,\"model\":\"\",\"attachments\":\"x\","
        "\"tool_calls\":{},\"cv_responses_output\":[1],\"images\":\"y\",\"tool_images\":3,\"extra\":1},"
        "{\"role\":\"user\",\"cv_responses_output\":[2]}]}");
    ChatHistory h;
    std::vector<std::string> models;
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(h.GetModelSelection(), "");
    EXPECT_TRUE(h.IsPinned());
    EXPECT_EQ(h.GetToolTimeoutMs(), 250u);
    EXPECT_EQ(h.GetTitle(), "7");
    ASSERT_EQ(h.GetMessages().size(), 2u);
    // The responses output stays on the assistant message but is dropped from the user message
    // below, which also gets an empty content because the file gave none.
    EXPECT_EQ(JsonToCompactText(h.GetMessages()[0]),
              "{\"content\":\"5\",\"cv_responses_output\":[1],\"role\":\"assistant\"}");
    EXPECT_EQ(JsonToCompactText(h.GetMessages()[1]), "{\"content\":\"\",\"role\":\"user\"}");
    // Non-array attachments and calls are not written back.
    ASSERT_TRUE(SaveReadable(h, "", models, false));
    EXPECT_EQ(cvtest::ReadFile(path).find("tool_calls"), std::string::npos);
}

TEST_F(ConversationFileTest, ASaveAndReloadKeepsTheSameMessages) {
    // Each message is kept by what the file will hold: an empty id or a
    // member that is no array once made a message survive one load only.
    const std::vector<std::pair<const char*, size_t>> cases = {
        {R"({"role":"","tool_call_id":""})", 0},
        {R"({"role":"tool","tool_call_id":"call_1"})", 1},
        {R"({"role":"user","images":"x"})", 0},
        {R"({"role":"user","attachments":[]})", 1},
        {R"({"role":"assistant","tool_calls":{}})", 0},
        {R"({"role":"assistant","tool_calls":[]})", 1},
        {R"({"role":"user","content":"hi","tool_call_id":""})", 1},
    };
    // The first save writes what the rules keep, and the second load counts it. The second save
    // must then repeat the first byte for byte, so a file settles after one pass. An empty array
    // counts as something to keep, so "tool_calls":[] holds its message while "tool_calls":{} does
    // not. With touch false, no new time stamp disturbs the comparison.
    for (const auto& [message, kept] : cases) {
        const std::string path = PathFor("00000009");
        cvtest::WriteFile(path, std::string("{\"messages\": [") + message + "]}");
        std::vector<std::string> models;
        ChatHistory first;
        ASSERT_TRUE(first.LoadFromFile(path, models)) << message;
        ASSERT_TRUE(SaveReadable(first, "", models, false)) << message;
        const std::string once = cvtest::ReadFile(path);
        ChatHistory second;
        ASSERT_TRUE(second.LoadFromFile(path, models)) << message;
        EXPECT_EQ(second.GetMessages().size(), kept) << message;
        ASSERT_TRUE(SaveReadable(second, "", models, false)) << message;
        EXPECT_EQ(cvtest::ReadFile(path), once) << message;
    }
}

TEST_F(ConversationFileTest, LargeTimeoutIsClampedNotTruncated) {
    const std::string path = PathFor("00000007");
    // The number is 1000 times 2^32 plus 1, so cutting it to 32 bits would give a timeout of 1 ms.
    // Clamping gives 4294967295 instead.
    cvtest::WriteFile(path, "{\"tool_timeout_ms\":4294967296001}");
    ChatHistory h;
    std::vector<std::string> models;
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(h.GetToolTimeoutMs(), 4294967295u);
    // This is 2^64 - 1. Read as a signed 64-bit number it would be -1, and negative timeouts are
    // refused, so the load must handle the full unsigned range before it clamps.
    cvtest::WriteFile(path, "{\"tool_timeout_ms\":18446744073709551615}");
    ASSERT_TRUE(h.LoadFromFile(path, models));
    EXPECT_EQ(h.GetToolTimeoutMs(), 4294967295u);
}

// Loads over a history that has already been used and saved. Values absent from the new file must
// end up empty, not keep those of the previous conversation.
TEST_F(ConversationFileTest, TitleAndCreationStampNeverCarryOver) {
    ChatHistory h;
    h.AppendUserMessage("first conversation", "", {});
    ASSERT_TRUE(SaveReadable(h, PathFor("00000008"), {}, true));
    ASSERT_FALSE(h.GetTitle().empty());
    ASSERT_FALSE(h.GetCreatedAt().empty());

    const std::string bare = PathFor("00000009");
    // With no user message there is nothing to derive a title from, so it stays empty.
    cvtest::WriteFile(bare, "{\"messages\":[{\"role\":\"assistant\",\"content\":\"hi\"}]}");
    std::vector<std::string> models;
    ASSERT_TRUE(h.LoadFromFile(bare, models));
    EXPECT_EQ(h.GetTitle(), "");
    EXPECT_EQ(h.GetCreatedAt(), "");

    // The placeholder title counts as no title, so one is taken from the first user message. The
    // bracketed context block at its start is skipped, which leaves "plan the trip".
    cvtest::WriteFile(bare,
                      "{\"title\":\"Untitled conversation\",\"messages\":[{\"role\":\"user\",\"content\":"
                      "\"[Session context: x]\\n\\nplan the trip\"}]}");
    ASSERT_TRUE(h.LoadFromFile(bare, models));
    EXPECT_EQ(h.GetTitle(), "plan the trip");
}

TEST_F(ConversationFileTest, MalformedUtf8AlwaysSavesAsAReadableFile) {
    ChatHistory h;
    // Text that reached a message without passing an entry point.
    Poco::JSON::Object::Ptr raw = MakeMessageObject("user", "Latin-1 caf\xe9 and a cut \xe6\x97", "");
    // A bare string inside the attachments array puts bad bytes one level deeper than the
    // message's own members, so the repair has to reach nested values too.
    raw->set("attachments", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    raw->getArray("attachments")->add(std::string("na\xffme"));
    h.RestoreMessages({raw});
    h.SetTitle("t\xfe");
    const std::string path = PathFor("0000000a");
    ASSERT_TRUE(SaveReadable(h, path, {"m\xc3"}, true));
    const std::string text = cvtest::ReadFile(path);
    EXPECT_TRUE(IsValidUtf8(text));
    EXPECT_TRUE(cvtest::PythonJsonReads(path));
    ChatHistory loaded;
    std::vector<std::string> models;
    ASSERT_TRUE(loaded.LoadFromFile(path, models));
    // The lone byte E9 becomes one replacement character. The two bytes E6 97 are the start of one
    // cut sequence and become one replacement together, not one per byte.
    EXPECT_EQ(MessageContent(*loaded.GetMessages()[0]), "Latin-1 caf\xef\xbf\xbd and a cut \xef\xbf\xbd");
}

// Every string member holds text that is hard to write, some of it
// malformed, across enough messages that the file goes out in several
// chunks. The bytes must be what the one-piece text is, laid out and escaped
// as the library writes the repaired values (what the writer always wrote).
TEST_F(ConversationFileTest, TrickyStringsKeepTheirBytesAcrossWriteChunks) {
    // The entries mix characters that need escapes, broken UTF-8 (lone bytes, a cut sequence, an
    // encoded surrogate, an overlong form) and valid characters of three and four bytes. The one
    // with a NUL is built with an explicit length, because a plain literal would end at the NUL.
    const std::string tricky[] = {"",
                                  "q\"b\\s/",
                                  std::string("nul\0x", 5),
                                  "\x01\x1f\x7f \b\f\n\r\t",
                                  "bad \xff \xc3 \xe6\x97 \xed\xa0\x80 \xc0\xaf \x80|",
                                  "sep \xe2\x80\xa8\xe2\x80\xa9",
                                  "astral \xf0\x9f\x98\x80 bom \xef\xbb\xbf",
                                  "cut at the end \xe6\x97"};
    std::string all;
    for (const std::string& t : tricky) all += t;
    ConversationSnapshot s;
    s.path = PathFor("0000f00d");
    s.title = all;
    s.createdAt = "2025-03-01T09:30:00Z";
    s.updatedAt = "2025-03-01T09:31:00Z";
    s.toolCwd = all;
    s.projectId = "p" + all;
    s.projectName = all;
    s.projectRoot = "/r" + all;
    s.models = {all, ""};
    s.modelSelection = all;
    // The bulk text puts the hard parts at many offsets among long plain runs, so escapes and
    // repairs fall at varied places in the output.
    std::string bulk;
    while (bulk.size() < 40000)
        bulk += all + " plain words between the hard parts, long enough for whole blocks\n";
    for (size_t i = 0; i < 48; ++i) {
        const std::string& t = tricky[i % std::size(tricky)];
        SnapshotMessage m;
        m.role = i % 2 ? "assistant" : "user";
        // The first eight messages hold one tricky string alone. The other 40 add at least 40000
        // bytes each, about 1.6 MB together, which is above the 1 MiB asserted below.
        m.content = i < std::size(tricky) ? t : bulk + t;
        m.model = t;
        m.target = t;
        m.toolCallId = t;
        // The calls are assembled as text, so the id has to go through AppendJsonString or a quote
        // in it would break the JSON. The second member adds an empty key and several scalar types
        // to the layout check.
        m.toolCallsJson = "[{\"id\":";
        AppendJsonString(m.toolCallsJson, t);
        m.toolCallsJson += ",\"n\":{\"\":[1,2.5,null,true]}}]";
        s.messagesFlat.push_back(std::move(m));
    }

    ASSERT_TRUE(WriteConversationFile(s, true));
    const std::string text = cvtest::ReadFile(s.path);
    ASSERT_GT(text.size(), 1u << 20);
    // A plain boolean comparison is used because EXPECT_EQ would print both texts, over a megabyte
    // each, on a mismatch.
    EXPECT_TRUE(text == BuildConversationFileText(s)) << "the chunked file differs from the one-piece text";
    EXPECT_TRUE(IsValidUtf8(text));
    EXPECT_TRUE(cvtest::PythonJsonReads(s.path));

    Poco::Dynamic::Var parsed;
    ASSERT_TRUE(ParseJsonText(text, parsed, nullptr, Poco::JSON_PRESERVE_KEY_ORDER));
    std::ostringstream theirs;
    Poco::JSON::Stringifier::stringify(parsed, theirs, 2);
    EXPECT_TRUE(theirs.str() == text) << "the layout or an escape is not the library's";
    Object::Ptr root = AsJsonObject(parsed);
    ASSERT_FALSE(root.isNull());
    // Equal layout does not prove equal values, so the parsed strings are also compared with the
    // repaired input. The key "model" must hold the first entry of the models list.
    const std::string repaired = RepairUtf8(all);
    for (const char* key : {"title", "tool_cwd", "project_name", "model", "model_selection"})
        EXPECT_EQ(*FindJsonString(*root, key), repaired) << key;
    Poco::JSON::Array::Ptr messages = root->getArray("messages");
    ASSERT_EQ(messages->size(), s.messagesFlat.size());
    for (size_t i = 0; i < messages->size(); ++i) {
        Object::Ptr m = messages->getObject(static_cast<unsigned>(i));
        const std::string t = RepairUtf8(tricky[i % std::size(tricky)]);
        EXPECT_EQ(*FindJsonString(*m, "content"), RepairUtf8(s.messagesFlat[i].content)) << i;
        // Empty members such as model are left out of a message, so there would be nothing to look
        // up. The id inside tool_calls belongs to embedded JSON and is present even when empty.
        if (!t.empty()) {
            EXPECT_EQ(*FindJsonString(*m, "model"), t) << i;
            EXPECT_EQ(*FindJsonString(*m, "tool_call_id"), t) << i;
        }
        EXPECT_EQ(m->getArray("tool_calls")->getObject(0)->getValue<std::string>("id"), t) << i;
    }
}

TEST_F(ConversationFileTest, TitleSidecarOnlyWhenTheFolderExists) {
    ChatHistory h;
    h.AppendUserMessage("Plan the garden", "", {});
    const std::string path = PathFor("0000000b");
    ASSERT_TRUE(SaveReadable(h, path, {}, true));
    // Saving does not create the conversation folder, so there is no title file after the first
    // save.
    const std::string folder = GetConversationFolder(path);
    EXPECT_FALSE(cvtest::Exists(JoinPath(folder, "_title.txt")));

    ASSERT_TRUE(GetOrCreateConversationFolder(path, h.GetTitle()));
    // The folder is looked up again because it now exists and was created with the title, which
    // the earlier lookup did not have.
    const std::string created = GetConversationFolder(path);
    ASSERT_TRUE(SaveReadable(h, path, {}, true));
    EXPECT_EQ(cvtest::ReadFile(JoinPath(created, "_title.txt")),
              "Plan the garden\n\nCreated: " + h.GetCreatedAt() + "\nUpdated: " + h.GetUpdatedAt() + "\n");
}

TEST_F(ConversationFileTest, TouchStampsOnlyPendingChanges) {
    ChatHistory h;
    h.AppendUserMessage("x", "", {});
    // An empty update stamp falls back to the creation stamp, and the change from the append is
    // still waiting for its own stamp.
    h.RestoreStamps("2020-01-01T00:00:00Z", "");
    const std::string path = PathFor("0000000c");
    // Saving without touch writes the file but leaves the stamp pending. The next save with touch
    // sets the current time and clears it.
    ASSERT_TRUE(SaveReadable(h, path, {}, false));
    EXPECT_EQ(h.GetUpdatedAt(), "2020-01-01T00:00:00Z");
    EXPECT_TRUE(h.IsUpdatedAtPending());
    ASSERT_TRUE(SaveReadable(h, path, {}, true));
    EXPECT_NE(h.GetUpdatedAt(), "2020-01-01T00:00:00Z");
    EXPECT_FALSE(h.IsUpdatedAtPending());
    // With a restored stamp and no change since, even a save with touch must leave the time alone.
    h.RestoreStamps(h.GetCreatedAt(), "2021-01-01T00:00:00Z");
    ASSERT_TRUE(SaveReadable(h, path, {}, true));
    EXPECT_EQ(h.GetUpdatedAt(), "2021-01-01T00:00:00Z");
}

TEST_F(ConversationFileTest, FailedWritesLeaveNoTemporaryFileAndKeepState) {
    ChatHistory h;
    h.AppendUserMessage("x", "", {});
    // The parent folder is missing. After the failure the history stays dirty and does not take
    // the path, so a later save is still due.
    EXPECT_FALSE(h.Save(m_home.Sub("no/such/folder/chat_0000000d.json"), {}, true));
    EXPECT_TRUE(h.IsDirty());
    EXPECT_TRUE(h.GetFilePath().empty());

    // A folder where the file should go: the rename fails after the write.
    const std::string blocked = m_home.Sub("conv/chat_0000000e.json");
    // The inner folder makes the target a directory with content, which a rename cannot replace by
    // a file.
    cvtest::MakeDirs(blocked + "/inside");
    // Both durability modes must clean up after the failed rename. The snapshot itself still
    // succeeds, since the obstacle is met during the write.
    for (bool durable : {true, false}) {
        ConversationSnapshot snap;
        ASSERT_TRUE(h.BuildSaveSnapshot(blocked, {}, snap, true));
        EXPECT_FALSE(WriteConversationFile(snap, durable));
    }
    EXPECT_FALSE(h.Save(blocked, {}, true));
    EXPECT_TRUE(TempFilesIn(m_home.Sub("conv")).empty());
    EXPECT_TRUE(h.GetFilePath().empty());
}

// Empty text means no array and gives null, while an object or a cut array throws. In the other
// direction null gives empty text. Compact output sorts keys, so b before a comes back as a before
// b, and the slash is not escaped.
TEST(ConversationFileHelpers, ArrayTextsAndStamps) {
    EXPECT_TRUE(ParseJsonArrayText("").isNull());
    EXPECT_THROW(ParseJsonArrayText("{}"), std::exception);
    EXPECT_THROW(ParseJsonArrayText("[1,"), std::exception);
    EXPECT_EQ(StringifyJsonArrayCompact(ParseJsonArrayText("[ {\"b\":1, \"a\":\"x/y\"} ]")),
              "[{\"a\":\"x/y\",\"b\":1}]");
    EXPECT_EQ(StringifyJsonArrayCompact(Poco::JSON::Array::Ptr()), "");
    // 1740821400 is 34200 seconds, or nine and a half hours, after midnight UTC on that day.
    EXPECT_EQ(FormatUtcTimestamp(1740821400), "2025-03-01T09:30:00Z");
}
