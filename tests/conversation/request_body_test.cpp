/*
 * Builds chat request bodies from ChatHistory objects and compares them with exact JSON text or
 * fragments of it. A test appends messages, may set a think level and a request target, then calls
 * BuildChatRequestJson. Exact comparison works because the body's keys come out in alphabetical
 * order. Many bodies are also read by Python's json module, and the prompt cache key is recomputed
 * in Python, so the code under test is not its own judge. On the way messages are cleaned: blank
 * ones go, thinking blocks are cut and unpaired tool calls are dropped.
 */
#include <gtest/gtest.h>

#include <functional>

#include "conversation/chat_history.h"
#include "conversation/conversation_file.h"
#include "conversation/json_text.h"
#include "conversation/request_body.h"
#include "tests/conversation/python_json.h"

namespace {

// The caller's key order, type before function. The body carries the sorted form below, so the
// tools text is not pasted in as given.
const char kTools[] = R"([{"type":"function","function":{"name":"read","parameters":{"type":"object"}}}])";
const char kToolsSorted[] =
    R"([{"function":{"name":"read","parameters":{"type":"object"}},"type":"function"}])";
const char kStreamTail[] = R"("stream":true,"stream_options":{"include_usage":true})";

// A native agent exchange: a question, one tool call, its result (with the
// agent loop's step note) and a reply that began with a thinking block.
void AgentExchange(ChatHistory& h) {
    // The tool calls attach to the assistant message appended just before them, and the result
    // must carry the same id, c1, or the pair would not survive in native mode.
    h.AppendUserMessage("Read a.txt", "", {});
    h.AppendAssistantMessage("", "gpt-x");
    h.AppendAssistantToolCalls(
        R"([{"id":"c1","type":"function","function":{"name":"read","arguments":"{\"path\":\"a.txt\"}"}}])");
    h.AppendToolResult(
        "c1", "[tool: read]\n> /read a.txt\n\n```\nhello\n```\n\n[status: 5 B]\n\n[agent tool step 1 of 40]",
        {});
    h.AppendAssistantMessage("<think>hmm</think>It says hello.", "gpt-x");
}

// Each byte is XORed in, then the value is multiplied. The mask keeps 64 bits, since Python
// integers do not wrap as uint64_t does. The empty end matters because the output is spliced into
// JSON, where a newline would break the comparison.
std::string PythonCacheKey(const std::string& stamp) {
    return cvtest::RunPython(
               "import sys\nh=0x14650fb0739d0383\nfor b in sys.argv[1].encode():\n    h^=b\n"
               "    h=(h*0x100000001b3)&0xffffffffffffffff\nprint('cv-%016x'%h, end='')",
               {stamp})
        .output;
}

}  // namespace

TEST(RequestBody, CallerRowsGiveTheseBodies) {
    // The step note at the end of the stored result is gone. The text stops before the role,
    // because native mode sends the result as a tool message and in-text mode as a user message.
    const std::string toolResult =
        R"({"content":"[tool: read]\n> /read a.txt\n\n```\nhello\n```\n\n[status: 5 B]",)";
    // One call of BuildChatRequestJson: fill prepares the history, the fields from model to image
    // are passed on in order, and caller names the row in a failure. No expected body shows
    // context.
    struct Row {
        const char* caller;
        std::function<void(ChatHistory&)> fill;
        std::string model, system;
        int context;
        std::string tools;
        bool native, agent, image;
        std::string expected;
    };
    // In the in-text row the empty assistant message vanishes with its tool call. A model name
    // ending in .gguf, in either case, adds the sampling keys, with a temperature of 0.4 when the
    // native and agent flags are set and 0.6 when they are not. Where no other std::string is at
    // hand, kStreamTail is wrapped in one because two character arrays cannot be joined with +.
    const Row rows[] = {
        {"agent request, native tools", AgentExchange, "gpt-x", "SYS", 262144, kTools, true, true, false,
         R"({"messages":[{"content":"SYS","role":"system"},{"content":"Read a.txt","role":"user"},)"
         R"({"role":"assistant","tool_calls":[{"function":{"arguments":"{\"path\":\"a.txt\"}","name":"read"},)"
         R"("id":"c1","type":"function"}]},)" +
             toolResult +
             R"("role":"tool","tool_call_id":"c1"},{"content":"It says hello.","role":"assistant"}],)" +
             R"("model":"gpt-x","parallel_tool_calls":true,)" + kStreamTail + R"(,"tools":)" + kToolsSorted +
             "}"},
        {"agent request, in-text tools", AgentExchange, "gpt-x", "SYS", 8192, "", false, true, false,
         R"({"messages":[{"content":"SYS","role":"system"},{"content":"Read a.txt","role":"user"},)" +
             toolResult +
             R"("role":"user"},{"content":"It says hello.","role":"assistant"}],"model":"gpt-x",)" +
             kStreamTail + "}"},
        {"prompt prewarm of a local model",
         [](ChatHistory& h) {
             h.AppendUserMessage(".", "", {});
             // Low still gives enable_thinking true: for a .gguf model the template switch knows
             // just on and off, and it replaces the effort key of the dialect set below.
             h.SetThinkLevel(ThinkLevel::Low);
             h.SetRequestTarget(kReasoningOpenAi, false);
         },
         "/models/Qwen3-8B.gguf", "SYS", 8192, kTools, true, true, false,
         R"({"chat_template_kwargs":{"enable_thinking":true},"messages":[{"content":"SYS","role":"system"},)"
         R"({"content":".","role":"user"}],"min_p":0.05,"model":"/models/Qwen3-8B.gguf","parallel_tool_calls":true,)" +
             std::string(kStreamTail) + R"(,"temperature":0.4,"tools":)" + kToolsSorted +
             R"(,"top_k":40,"top_p":0.95})"},
        {"plain chat with an image-output model over Responses",
         [](ChatHistory& h) {
             h.AppendUserMessage("Draw a cat", "", {});
             h.SetThinkLevel(ThinkLevel::Medium);  // no thinking keys with image output
             h.SetRequestTarget(kReasoningOpenRouter, true);
             // Fixes the creation stamp, from which the cache key is computed. Without it the
             // first Responses request would make a new stamp, and the expected key could not be
             // known here.
             h.RestoreStamps("2025-03-01T09:30:00Z", "");
         },
         "img-model", "CHAT", 262144, "", false, false, true,
         R"({"messages":[{"content":"CHAT","role":"system"},{"content":"Draw a cat","role":"user"}],)"
         R"("modalities":["image","text"],"model":"img-model","prompt_cache_key":")" +
             PythonCacheKey("2025-03-01T09:30:00Z") + R"(",)" + kStreamTail + "}"},
        {"plain chat with a local model", [](ChatHistory& h) { h.AppendUserMessage("hi", "", {}); }, "m.GGUF",
         "CHAT", 8192, "", false, false, false,
         R"({"messages":[{"content":"CHAT","role":"system"},{"content":"hi","role":"user"}],"min_p":0.05,)"
         R"("model":"m.GGUF",)" +
             std::string(kStreamTail) + R"(,"temperature":0.6,"top_k":40,"top_p":0.95})"},
        {"skill drafting", [](ChatHistory& h) { h.AppendUserMessage("Make a skill", "", {}); }, "gpt-x",
         "DRAFT", 262144, "", false, false, false,
         R"({"messages":[{"content":"DRAFT","role":"system"},{"content":"Make a skill","role":"user"}],)"
         R"("model":"gpt-x",)" +
             std::string(kStreamTail) + "}"},
        {"bench", [](ChatHistory& h) { h.AppendUserMessage("Count to ten.", "", {}); }, "gpt-x", "", 0, "",
         false, false, false,
         R"({"messages":[{"content":"Count to ten.","role":"user"}],"model":"gpt-x",)" +
             std::string(kStreamTail) + "}"},
        {"empty history", [](ChatHistory&) {}, "m", "", 0, "", false, false, false,
         R"({"messages":[],"model":"m",)" + std::string(kStreamTail) + "}"},
    };
    for (const Row& row : rows) {
        // A new history for each row keeps the level, target and stamp of one row out of the next.
        ChatHistory h;
        row.fill(h);
        const std::string body = h.BuildChatRequestJson(row.model, true, row.system, row.context, row.tools,
                                                        row.native, row.agent, row.image);
        EXPECT_EQ(body, row.expected) << row.caller;
        EXPECT_TRUE(cvtest::PythonJsonParses(body)) << row.caller;
        EXPECT_EQ(h.GetLastRequestBytes(), body.size());
        EXPECT_EQ(h.GetLastRequestModel(), row.model);
    }
}

// With kReasoningOpenAi, On becomes medium and Off becomes none, except that gpt-6-astra gets low
// for Off. A .gguf name uses the template switch in place of either other dialect.
TEST(RequestBody, ThinkingKeysForEveryLevelAndDialect) {
    const struct {
        const char* model;
        ReasoningDialect dialect;
        ThinkLevel level;
        const char* keys;  // what stands between "model" and "stream" or before "messages"
    } kRows[] = {
        {"gpt-x", kReasoningOpenRouter, ThinkLevel::On, R"("reasoning":{"enabled":true})"},
        {"gpt-x", kReasoningOpenRouter, ThinkLevel::Off, R"("reasoning":{"enabled":false})"},
        {"gpt-x", kReasoningOpenRouter, ThinkLevel::Low, R"("reasoning":{"effort":"low"})"},
        {"gpt-x", kReasoningOpenRouter, ThinkLevel::Medium, R"("reasoning":{"effort":"medium"})"},
        {"gpt-x", kReasoningOpenRouter, ThinkLevel::High, R"("reasoning":{"effort":"high"})"},
        {"gpt-x", kReasoningOpenAi, ThinkLevel::On, R"("reasoning_effort":"medium")"},
        {"gpt-x", kReasoningOpenAi, ThinkLevel::Off, R"("reasoning_effort":"none")"},
        {"gpt-6-astra", kReasoningOpenAi, ThinkLevel::Off, R"("reasoning_effort":"low")"},
        {"gpt-x", kReasoningOpenAi, ThinkLevel::High, R"("reasoning_effort":"high")"},
        {"gpt-x", kReasoningTemplate, ThinkLevel::Off, R"("chat_template_kwargs":{"enable_thinking":false})"},
        {"gpt-x", kReasoningTemplate, ThinkLevel::Medium,
         R"("chat_template_kwargs":{"enable_thinking":true})"},
        {"A.GGUF", kReasoningOpenRouter, ThinkLevel::Off,
         R"("chat_template_kwargs":{"enable_thinking":false})"},
        {"a.gguf", kReasoningOpenAi, ThinkLevel::High, R"("chat_template_kwargs":{"enable_thinking":true})"},
    };
    for (const auto& row : kRows) {
        ChatHistory h;
        h.AppendUserMessage("q", "", {});
        h.SetThinkLevel(row.level);
        h.SetRequestTarget(row.dialect, false);
        const std::string body = h.BuildChatRequestJson(row.model, false, "", 0, "", false, false, false);
        EXPECT_NE(body.find(row.keys), std::string::npos) << body;
        // Each find gives true or false, which add up as 1 or 0. The closing quote in "reasoning"
        // keeps it from matching reasoning_effort, so a sum of 1 means that no second dialect's
        // key slipped in.
        const int thinkingKeys = (body.find("\"reasoning\"") != std::string::npos) +
                                 (body.find("\"reasoning_effort\"") != std::string::npos) +
                                 (body.find("\"chat_template_kwargs\"") != std::string::npos);
        EXPECT_EQ(thinkingKeys, 1) << body;
        EXPECT_TRUE(cvtest::PythonJsonParses(body));
    }
    // With neither a level nor a target set, the body has no thinking key at all.
    ChatHistory unset;
    unset.AppendUserMessage("q", "", {});
    EXPECT_EQ(unset.BuildChatRequestJson("gpt-x", false, "", 0, "", false, false, false),
              R"({"messages":[{"content":"q","role":"user"}],"model":"gpt-x","stream":false})");
}

TEST(RequestBody, ToolsTextAndPromptCacheKey) {
    ChatHistory h;
    EXPECT_NE(h.BuildChatRequestJson("m", false, "", 0, "[]", true, true, false)
                  .find(R"("parallel_tool_calls":true,)"
                        R"("stream":false,"tools":[])"),
              std::string::npos);
    // An object, plain text and a cut-off array are not tools arrays, so the key is left out and
    // the tool byte count is 0. The empty array above still counts as one.
    for (const char* noTools : {"{}", "not json", "[1,"}) {
        const std::string body = h.BuildChatRequestJson("m", false, "", 0, noTools, true, true, false);
        EXPECT_EQ(body.find("tools"), std::string::npos) << noTools;
    }
    EXPECT_EQ(h.GetLastRequestBreakdown().toolDefinitionBytes, 0u);
    h.BuildChatRequestJson("m", false, "", 0, kTools, true, true, false);
    EXPECT_EQ(h.GetLastRequestBreakdown().toolDefinitionBytes, std::string(kTools).size());

    // A conversation without a stamp gets one at its first Responses request.
    h.SetRequestTarget(kReasoningOpenRouter, true);
    // The requests above were not for Responses, and so left the stamp empty.
    ASSERT_TRUE(h.GetCreatedAt().empty());
    const std::string first = h.BuildChatRequestJson("m", true, "", 0, "", false, false, false);
    ASSERT_FALSE(h.GetCreatedAt().empty());
    const std::string second = h.BuildChatRequestJson("m", true, "", 0, "", false, false, false);
    // The second build reuses the stamp made by the first. A new one would change
    // prompt_cache_key, and the bodies would differ.
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find("\"prompt_cache_key\":\"" + PythonCacheKey(h.GetCreatedAt()) + "\""),
              std::string::npos);
    // With no bytes to mix in, the start value comes out as it is.
    EXPECT_EQ(PromptCacheKey(""), "cv-14650fb0739d0383");
}

TEST(RequestBody, FlatteningRules) {
    ChatHistory h;
    h.AppendUserMessage("   \r\n\t", "", {});  // blank: left out
    // Blank text too, but the attachment keeps the message in, with its tab unchanged.
    h.AppendUserMessage("\t", "", {{AttachmentKind::Image, "p.png", "image/png", 1, "attachments/0_p.png"}});
    h.AppendAssistantMessage("<think>only thoughts</think>", "m");  // blank after stripping
    // An unclosed tag cuts the text after it. The space before it stays, giving "word ".
    h.AppendAssistantMessage("word <think>unclosed and more", "m");
    h.AppendAssistantMessage("<think>a</think>  answer", "m");
    h.AppendUserMessage("Goal continuation instruction: keep going", "", {});
    // The append methods used here write user, assistant and tool messages, so the system one is
    // added to a copy of the list and restored. It is left out of the body, while the user message
    // with the same opening words stays: the role decides.
    std::vector<Poco::JSON::Object::Ptr> loaded = h.GetMessages();  // a role only a file brings
    loaded.push_back(MakeMessageObject("system", "Goal continuation instruction: hidden", ""));
    h.RestoreMessages(std::move(loaded));
    h.AppendToolResult("", "[tool: ls]\n> /ls\n\nx\n\n[agent tool step 1 of 9]", {});
    // The note is cut where it ends the text. Here "budget" follows it, so the whole note stays.
    h.AppendToolResult("", "[tool: ls]\n> /ls\n\ny\n\n[agent tool step 2 of 9] budget", {});
    const std::string body = h.BuildChatRequestJson("m", false, "", 0, "", false, false, false);
    EXPECT_EQ(body,
              R"({"messages":[{"content":"\t","role":"user"},{"content":"word ","role":"assistant"},)"
              R"({"content":"answer","role":"assistant"},)"
              R"({"content":"Goal continuation instruction: keep going","role":"user"},)"
              R"({"content":"[tool: ls]\n> /ls\n\nx","role":"user"},)"
              R"({"content":"[tool: ls]\n> /ls\n\ny\n\n[agent tool step 2 of 9] budget","role":"user"}],)"
              R"("model":"m","stream":false})");
    EXPECT_EQ(StripThinkBlocks("<think>a</think>  word"), "word");
    // Space is trimmed behind a removed block, but text without a block comes back unchanged.
    EXPECT_EQ(StripThinkBlocks("  keep  "), "  keep  ");
    EXPECT_EQ(StripAgentToolStepNote("x\n\n[agent tool step 3"), "x\n\n[agent tool step 3");
    EXPECT_TRUE(IsGoalContinuationMessage("system", "Goal continuation instruction: x"));
    EXPECT_FALSE(IsGoalContinuationMessage("user", "Goal continuation instruction: x"));
}

TEST(RequestBody, PairingRepairInNativeMode) {
    ChatHistory h;
    h.AppendUserMessage("go", "", {});
    // Call b has no answer, so both calls are dropped. With no text of its own the assistant
    // message then disappears, and the answer to a goes out as user text.
    h.AppendAssistantMessage("", "m");  // two calls, one answer
    h.AppendAssistantToolCalls(
        R"([{"id":"a","function":{"name":"ls","arguments":""}},{"id":"b","function":{}}])");
    h.AppendToolResult("a", "[tool: ls]\n> /ls\n\nA", {});
    h.AppendAssistantMessage("text stays", "m");  // calls without ids
    // Without usable ids no result can be paired: the calls go, the message text stays.
    h.AppendAssistantToolCalls(R"([{"function":{}},{"id":""}])");
    h.AppendAssistantMessage("", "m");  // complete pair
    h.AppendAssistantToolCalls(R"([{"id":"c","function":{"name":"pwd","arguments":""}}])");
    h.AppendToolResult("c", "[tool: pwd]\n> /pwd\n\n/w", {});
    // No call has the id zz, so this result becomes a user message too.
    h.AppendToolResult("zz", "[tool: pwd]\n> /pwd\n\n/orphan", {});
    const std::string body = h.BuildChatRequestJson("m", false, "", 0, "", true, true, false);
    EXPECT_EQ(body,
              R"({"messages":[{"content":"go","role":"user"},)"
              R"({"content":"[tool: ls]\n> /ls\n\nA","role":"user"},)"
              R"({"content":"text stays","role":"assistant"},)"
              R"({"role":"assistant","tool_calls":[{"function":{"arguments":"","name":"pwd"},"id":"c"}]},)"
              R"({"content":"[tool: pwd]\n> /pwd\n\n/w","role":"tool","tool_call_id":"c"},)"
              R"({"content":"[tool: pwd]\n> /pwd\n\n/orphan","role":"user"}],"model":"m","stream":false})");
    // Ids keep their first-seen order; the repeat, the empty id and the number 3 are skipped.
    EXPECT_EQ(CollectToolCallIds(ParseJsonArrayText(R"([{"id":"x"},{"id":"x"},{"id":""},3,{"id":"y"}])")),
              (std::vector<std::string>{"x", "y"}));
}

TEST(RequestBody, ResponsesOutputTravelsWithItsCalls) {
    ChatHistory h;
    h.AppendUserMessage("go", "", {});
    h.AppendAssistantMessage("calling", "m");
    h.AppendAssistantToolCalls(R"([{"id":"a","function":{"name":"ls","arguments":""}}])");
    h.AppendAssistantResponsesOutput(R"([{"type":"function_call","call_id":"a"}])");
    h.AppendToolResult("a", "[tool: ls]\n> /ls\n\nA", {});
    const std::string plain = h.BuildChatRequestJson("m", false, "", 0, "", true, true, false);
    EXPECT_EQ(plain.find("cv_responses_output"), std::string::npos);
    // Same history, new target: the stored output was kept out of the first body but not lost. It
    // now appears beside the calls with its keys sorted, call_id before type.
    h.SetRequestTarget(kReasoningOpenRouter, true);
    h.RestoreStamps("x", "");
    const std::string responses = h.BuildChatRequestJson("m", false, "", 0, "", true, true, false);
    EXPECT_NE(responses.find(
                  R"({"content":"calling","cv_responses_output":[{"call_id":"a","type":"function_call"}],)"
                  R"("role":"assistant","tool_calls":)"),
              std::string::npos);
}
