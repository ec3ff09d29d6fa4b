// Arguments copied from an elided history entry, and the previews that
// bound diagnostic text.

#include <gtest/gtest.h>

#include "app/elided_tool_call_marker.h"
#include "tests/tools/core/tool_call_corpus.h"
#include "tools/core/tool_call_parser.h"

namespace {

// Kept apart from the marker so that a test can use the phrase without the "[TRUNCATED: ... more
// bytes" that precedes it in a real marker.
const std::string kPhrase = "of this old, already-executed tool call elided to fit context";

// Puts a complete marker after ordinary command text, so the search has to find it in the middle
// of the arguments.
std::string MarkerWithPath(const std::string& path) {
    return "Get-Content big.log | Select-String err... [TRUNCATED: 812 more bytes " + kPhrase +
           ". Not runnable as shown; full text: " + path + "]";
}

}  // namespace

TEST(ToolCallElision, FindsTheSavedPathOnlyWithinItsLimits) {
    // 5 bytes of "Vars/", 251 letters and 4 of ".txt" make 260, the longest path accepted. The
    // case with one more "x" must find nothing.
    const std::string path260 = "Vars/" + std::string(251, 'p') + ".txt";
    ASSERT_EQ(path260.size(), 260u);
    // An empty path means that no saved path is found.
    struct Case {
        std::string args;
        std::string path;
    } cases[] = {
        {MarkerWithPath("Vars/elided_1f.txt"), "Vars/elided_1f.txt"},
        {MarkerWithPath(path260), path260},
        {MarkerWithPath(path260 + "x"), ""},
        // Doubled backslashes, as a model copies them from JSON, collapse;
        // a third one stays.
        {MarkerWithPath("C:\\\\Users\\\\me\\\\\\Vars\\x.txt"), "C:\\Users\\me\\\\Vars\\x.txt"},
        {MarkerWithPath("Vars/a.txt").substr(0, MarkerWithPath("Vars/a.txt").size() - 1), ""},  // no "]"
        {"full text: a.txt]", ""},
        {"x]" + std::string(70, ' ') + "full text: Vars/a.txt]", ""},  // no phrase before it
    };
    // Prints the arguments on failure, since the cases have no labels.
    for (const Case& c : cases) EXPECT_EQ(FindElidedArgumentsMarker(c.args), c.path) << c.args;

    // What the conversation writes, the parser reads back.
    EXPECT_EQ(FindElidedArgumentsMarker("cat a.txt" + MakeElidedToolCallMarker(4096, "Vars/elided_9.txt")),
              "Vars/elided_9.txt");
    // A marker written without a path must still be recognised as elided text.
    EXPECT_TRUE(IsElidedToolCallText(MakeElidedToolCallMarker(1, "")));
}

TEST(ToolCallElision, RefusesMarkedArgumentsNamingThePathOrAskingForARewrite) {
    EnsureCorpusTools();
    // The opening and closing sentences are common to both refusals; only the advice between them
    // depends on whether a path was found.
    const std::string head =
        "No tool was executed. These arguments contain text copied from an OLD tool call whose arguments "
        "were "
        "shortened in the conversation history (the marker \"... elided to fit context\"). That copy is "
        "truncated: running it would execute or write only part of the original. ";
    const std::string tail = "Never include the elision marker in a tool call.";
    const std::string path260 = "Vars/" + std::string(251, 'q') + ".txt";

    ParsedToolCalls parsed = ParseToolCallsFromText("<tool_call><name>read</name><args>" +
                                                    MarkerWithPath(path260) + "</args></tool_call>");
    // An assertion, because the checks below it mean nothing if no call was parsed. The call
    // exists but is refused.
    ASSERT_TRUE(parsed.hasCall);
    EXPECT_FALSE(parsed.call.valid);
    EXPECT_EQ(parsed.call.error, head + "The full original text is saved at " + path260 +
                                     ": read it, then reissue the call with the complete text (edited as "
                                     "needed). " +
                                     tail);

    // The 261-byte path is over the limit and so counts as absent: the message asks for a rewrite
    // instead of naming a file. Using the call form here shows that the check is not tied to the
    // tagged form.
    parsed =
        ParseToolCallsFromText("<|tool_call>call:read{" + MarkerWithPath(path260 + "x") + "}<tool_call|>");
    ASSERT_TRUE(parsed.hasCall);
    EXPECT_FALSE(parsed.call.valid);
    EXPECT_EQ(parsed.call.error,
              head + "Rewrite the complete arguments instead of copying the shortened form. " + tail);

    // The marker's phrase without its byte count is ordinary text.
    parsed =
        ParseToolCallsFromText("<tool_call><name>read</name><args>notes " + kPhrase + "</args></tool_call>");
    EXPECT_TRUE(parsed.call.valid) << parsed.call.error;
}

TEST(ToolCallElision, PreviewKeepsWholeCharactersAtBothEnds) {
    // 600 bytes of head and 600 of tail cover 1200 exactly, so nothing is cut. At 1201 the single
    // middle byte is dropped, even though the notice is longer than what it replaces.
    EXPECT_EQ(ElideForDiagnosticPreview(std::string(1200, 'a')), std::string(1200, 'a'));
    EXPECT_EQ(ElideForDiagnosticPreview(std::string(600, 'a') + "b" + std::string(600, 'c')),
              std::string(600, 'a') + "\n...[1 bytes omitted from this diagnostic preview]...\n" +
                  std::string(600, 'c'));

    // "é" across byte 600 moves the head back; "€" across the tail's start
    // moves the tail forward.
    const std::string text =
        std::string(599, 'a') + "\xC3\xA9" + std::string(400, 'm') + "\xE2\x82\xAC" + std::string(598, 'z');
    ASSERT_EQ(text.size(), 1602u);
    // The two-byte character fills bytes 599 and 600, so the head stops at 599. The tail would
    // start at 1602 - 600 = 1002, inside the character at 1001 to 1003, so it starts at 1004 and
    // keeps 598. That leaves 1602 - 599 - 598 = 405 omitted.
    EXPECT_EQ(ElideForDiagnosticPreview(text),
              std::string(599, 'a') + "\n...[405 bytes omitted from this diagnostic preview]...\n" +
                  std::string(598, 'z'));
}
