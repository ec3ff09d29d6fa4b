/*
 * Checks what a benchmark run sends and where its results go. The first tests cover the fixed
 * prompt, the JSON body for local and remote targets, and the patch that adds the sampling members
 * to a local body. The others cover the file name built from a time stamp and a model slug, and
 * the appending of rows to the result file. Bodies are parsed back where values matter and
 * searched as text where a member must be absent.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include <Poco/JSON/Object.h>

#include "conversation/json_text.h"
#include "frame/bench_request.h"
#include "frame/bench_text.h"
#include "tests/support/temp_home.h"

namespace {

// Counts matches that do not overlap, since the search goes on after the end of each one. The part
// must not be empty, or the position would not move.
size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// A parse failure is recorded but does not stop the test, so callers that go on to use the object
// check it for null first.
Poco::JSON::Object::Ptr Parse(const std::string& body) {
    Poco::Dynamic::Var value;
    EXPECT_TRUE(ParseJsonText(body, value)) << body;
    return AsJsonObject(value);
}

}  // namespace

// The short prompt has 30 numbered lines and the long one 240, between the same head and tail.
TEST(BenchRequest, PromptHasNumberedReferenceLines) {
    const std::string shortPrompt = BuildBenchPrompt(false);
    const std::string longPrompt = BuildBenchPrompt(true);
    const std::string head = "Reference notes for a speed test (read them, no need to repeat them):\n";
    const std::string tail =
        "\nNow write a long, detailed story about the lighthouse keeper (about 150 words). "
        "Plain prose only, no lists or headings.";
    for (const std::string* prompt : {&shortPrompt, &longPrompt}) {
        EXPECT_EQ(prompt->rfind(head, 0), 0u);
        EXPECT_EQ(prompt->substr(prompt->size() - tail.size()), tail);
    }
    // The leading line break ties the number to the start of a line, so "1." cannot match inside
    // "21.".
    EXPECT_NE(shortPrompt.find("\n1. The river bends twice before it reaches the old stone bridge.\n"),
              std::string::npos);
    EXPECT_NE(shortPrompt.find("\n30. A small bakery on the corner sells bread until noon each day.\n"),
              std::string::npos);
    EXPECT_EQ(shortPrompt.find("\n31. "), std::string::npos);
    EXPECT_NE(longPrompt.find("\n240. Snow closes the mountain pass for most of the winter months.\n"),
              std::string::npos);
    EXPECT_EQ(longPrompt.find("\n241. "), std::string::npos);
    // 240 lines with this sentence 30 times means it returns every eighth line on average: the
    // long prompt repeats a small set of sentences under new numbers.
    EXPECT_EQ(Count(longPrompt, ". The museum keeps a map of the coast drawn two centuries ago.\n"), 30u);
    // One line break for each of the 240 lines, one at the end of the head and one at the start of
    // the tail.
    EXPECT_EQ(Count(longPrompt, "\n"), 240u + 2u);
}

TEST(BenchRequest, LocalBodiesCarryTheSamplingFieldsRemoteOnesDoNot) {
    ChatTarget local;
    local.isLocal = true;
    const std::string prompt = BuildBenchPrompt(false);
    // The cold flag changes just one member, cache_prompt, which is its opposite. Temperature 0
    // and a fixed seed keep runs comparable, and ignore_eos lets the model go on to the full 128
    // tokens.
    for (bool cold : {true, false}) {
        Poco::JSON::Object::Ptr body =
            Parse(BuildBenchRequestBody(local, "/m/a.gguf", ThinkLevel::Unset, prompt, 128, cold));
        ASSERT_FALSE(body.isNull());
        EXPECT_EQ(body->getValue<int>("max_tokens"), 128);
        EXPECT_TRUE(body->getValue<bool>("ignore_eos"));
        EXPECT_EQ(body->getValue<double>("temperature"), 0.0);
        EXPECT_EQ(body->getValue<int>("seed"), 42);
        EXPECT_EQ(body->getValue<bool>("cache_prompt"), !cold);
        EXPECT_TRUE(body->getValue<bool>("stream"));
        Poco::JSON::Array::Ptr messages = body->getArray("messages");
        ASSERT_FALSE(messages.isNull());
        ASSERT_EQ(messages->size(), 1u);
        EXPECT_EQ(messages->getObject(0)->getValue<std::string>("role"), "user");
        EXPECT_EQ(messages->getObject(0)->getValue<std::string>("content"), prompt);
    }
    ChatTarget remote;
    remote.isLocal = false;
    // Cold is asked for here and still leaves no trace: a remote body gets none of these members.
    const std::string plain = BuildBenchRequestBody(remote, "gpt", ThinkLevel::Unset, prompt, 128, true);
    for (const char* key :
         {"\"max_tokens\"", "\"ignore_eos\"", "\"temperature\"", "\"seed\"", "\"cache_prompt\""})
        EXPECT_EQ(plain.find(key), std::string::npos) << key;
}

// Existing members are overwritten, so max_tokens goes from 5 to 128 and seed from 1 to 42, while
// model stays. The result is compact JSON without spaces or line breaks.
TEST(BenchRequest, PatchReplacesMembersAndLeavesOtherTextAlone) {
    const std::string patched =
        PatchLocalBenchBody("{\"model\":\"m\",\"max_tokens\":5,\"seed\":1}", 128, false);
    EXPECT_EQ(patched.find(' '), std::string::npos);
    EXPECT_EQ(patched.find('\n'), std::string::npos);
    Poco::JSON::Object::Ptr body = Parse(patched);
    EXPECT_EQ(body->getValue<int>("max_tokens"), 128);
    EXPECT_EQ(body->getValue<int>("seed"), 42);
    EXPECT_EQ(body->getValue<std::string>("model"), "m");
    // Text that is not a JSON object comes back unchanged, even when it is valid JSON like the
    // array below.
    EXPECT_EQ(PatchLocalBenchBody("not json", 128, true), "not json");
    EXPECT_EQ(PatchLocalBenchBody("[1,2]", 128, true), "[1,2]");
}

TEST(BenchRequest, ResultFileNames) {
    const std::string longName =
        "My Model With A Very Long Name That Goes On And On Past Sixty Characters Q4";
    const std::string slug = BenchModelSlug(longName);
    EXPECT_EQ(slug.size(), 60u);
    // The slug swaps one character for one dash, so cutting the name at 60 first and replacing the
    // spaces afterwards gives the same text.
    std::string expected = longName.substr(0, 60);
    std::replace(expected.begin(), expected.end(), ' ', '-');
    EXPECT_EQ(slug, expected);
    EXPECT_EQ(slug.find(' '), std::string::npos);
    EXPECT_EQ(slug.substr(0, 14), "My-Model-With-");
    EXPECT_EQ(BenchModelSlug(""), "model");
    // Letters, digits, dots and underscores stay. The accented letter takes two bytes but gives
    // one dash, and the slash gives the other.
    EXPECT_EQ(BenchModelSlug("caf\xC3\xA9/x:1.5_b"), "caf--x-1.5_b");
    EXPECT_EQ(BenchResultFileName("2024-05-01_140322", "q 4"), "2024-05-01_140322_q-4.tsv");
    const std::string stamp = BenchTimeStamp();
    // Ten characters for the date, the underscore at index 10, then six for the time.
    ASSERT_EQ(stamp.size(), 17u);
    EXPECT_EQ(stamp[10], '_');
    EXPECT_EQ(BenchModelNameFromId("/models/sub/Qwen3-8B-Q4_K_M.gguf"), "Qwen3-8B-Q4_K_M");
    EXPECT_EQ(BenchModelNameFromId("plain"), "plain");
}

TEST(BenchRequest, TsvHeaderOnlyWhenTheFileIsNew) {
    cvtest::TempDir dir;
    const std::string path = dir.Sub("r.tsv");
    EXPECT_TRUE(AppendBenchTsvLine(path, "row1"));
    EXPECT_TRUE(AppendBenchTsvLine(path, "row2"));
    EXPECT_EQ(cvtest::ReadFile(path), BenchTsvHeader() + "\nrow1\nrow2\n");
    // The folder is not created on the way: a missing one makes the append fail, as does an empty
    // path.
    EXPECT_FALSE(AppendBenchTsvLine(dir.Sub("missing/r.tsv"), "row"));
    EXPECT_FALSE(AppendBenchTsvLine("", "row"));
}
