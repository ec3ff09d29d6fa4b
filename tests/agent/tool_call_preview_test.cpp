// The command echo of every tool card and the excerpts and paths the
// approval cards show.

#include <gtest/gtest.h>

#include "agent/tool_call_preview.h"
#include "app/path_helpers.h"
#include "tests/support/temp_home.h"
#include "tools/core/tool_registry.h"

namespace {

// Checks the text that tool cards and approval cards show for a call: the one-line echo, shortened
// excerpts, the split into path and body, edit blocks and resolved paths. The functions under test
// are called directly with small literal inputs, and Call wraps a tool name and its arguments
// where a whole invocation is needed. The cases concentrate on cuts inside multi-byte characters,
// on mixed line endings and on values that must not be echoed.
ToolInvocation Call(const std::string& name, const std::string& args) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.valid = true;
    return call;
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Counts text as valid when the repair has nothing to change in it.
bool IsValidUtf8(const std::string& text) {
    return RepairUtf8(text) == text;
}

}  // namespace

// The form depends on the tool. PowerShell code comes back untouched and without a name, py code
// is reduced to its first line and at most 120 bytes, and the writing tools show just their
// trimmed path line so that file content stays out of the echo. Read, grep and csv_inspect show
// their whole trimmed arguments, inner line breaks included.
TEST(FormatToolCallPreview, EchoesEachToolInItsForm) {
    const std::string ascii300(300, 'a');
    // 119 ASCII bytes, then a two-byte character on offsets 119 and 120.
    const std::string straddle = std::string(119, 'b') + "\xC3\xA9" + "tail";
    struct Case {
        const char* name;
        std::string args;
        std::string echo;
    } cases[] = {
        {"powershell", "  Get-ChildItem -Force\r\n", "  Get-ChildItem -Force\r\n"},
        {"powershell", "", ""},
        {"py", ascii300, "/py " + std::string(120, 'a')},
        {"py", "x = 1\ny = 2\n", "/py x = 1 ..."},
        {"py", straddle, "/py " + std::string(119, 'b')},
        {"py", "", "/py "},
        {"py", "  \n\t", "/py "},
        {"python_health", "--verbose", "python_health"},
        {"xlsx_create_workbook", "{\"sheets\":[]}", "/xlsx_create_workbook"},
        {"write", "notes.txt\nfirst line\nsecond line\n", "/write notes.txt"},
        {"overwrite_file", "a/b.txt  \r\nbody", "/overwrite_file a/b.txt"},
        {"edit", "f.txt\n<<<OLD>>>\na\n<<<NEW>>>\nb\n", "/edit f.txt"},
        {"python_create_script", "report\nprint(1)\n", "/python_create_script report"},
        {"write_powershell_script", "\nbody only", "/write_powershell_script"},
        {"read", "  a.txt  ", "/read a.txt"},
        {"read", "", "/read"},
        {"grep", "needle\nsrc", "/grep needle\nsrc"},
        {"csv_inspect", " data.csv ", "/csv_inspect data.csv"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatToolCallPreview(Call(c.name, c.args)), c.echo) << c.name << " [" << c.args << "]";
}

TEST(FormatToolCallPreview, PyEchoNeverBreaksACharacter) {
    // Characters of every width straddling the 120-byte cut.
    for (const std::string piece : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"})
        for (size_t pad = 0; pad < 4; ++pad) {
            // The padding moves the characters against the cut. With one pad byte and three-byte
            // characters, 39 of them end at byte 118 and the next would end at 121, so 118 bytes
            // of code remain.
            const std::string code = std::string(pad, 'p') + Repeat(piece, 60);
            const std::string echo = FormatToolCallPreview(Call("py", code));
            ASSERT_EQ(echo.rfind("/py ", 0), 0u);
            EXPECT_LE(echo.size(), 4u + 120u);
            // Backing out of a split character costs at most its size less one byte. A cut that
            // dropped one whole character too many would fail here.
            EXPECT_GT(echo.size(), 4u + 120u - piece.size());
            EXPECT_TRUE(IsValidUtf8(echo)) << pad << " " << piece.size();
        }
}

// Provider and model query are judged separately, so a bad value drops out while a good one beside
// it stays. A query is dropped when it is an object, when it holds a line break (the \n in the raw
// string is a JSON escape) or when it is too long, here 11 + 95 = 106 characters. Arguments that
// are not a JSON object leave the bare title.
TEST(FormatToolCallPreview, SetupConnectionShowsOnlyItsProviderAndModelSearch) {
    // Accepted and refused calls alike: a value that is not a provider or a
    // plausible model search is never repeated.
    const std::string secret = "sk-test-5x9";
    struct Case {
        std::string args, echo;
    } cases[] = {
        {R"({"provider":"custom","model_query":"qwen"})",
         R"(Open connection setup (provider custom, model_query "qwen"))"},
        {R"({"provider":"openai"})", "Open connection setup (provider openai)"},
        {R"({"provider":"openai","api_key":")" + secret + R"("})", "Open connection setup (provider openai)"},
        {R"({"api_key":")" + secret + R"(","model_query":"gpt"})",
         R"(Open connection setup (model_query "gpt"))"},
        {R"({"provider":")" + secret + R"("})", "Open connection setup"},
        {R"({"provider":"openai","model_query":{"key":")" + secret + R"("}})",
         "Open connection setup (provider openai)"},
        {R"({"provider":"openai","model_query":")" + secret + R"(\n"})",
         "Open connection setup (provider openai)"},
        {R"({"provider":"openai","model_query":")" + secret + std::string(95, 'x') + R"("})",
         "Open connection setup (provider openai)"},
        {R"([")" + secret + R"("])", "Open connection setup"},
        {secret, "Open connection setup"},
        {"", "Open connection setup"},
    };
    for (const Case& c : cases) {
        const std::string echo = FormatToolCallPreview(Call("setup_connection", c.args));
        EXPECT_EQ(echo, c.echo) << c.args;
        // Searched for on its own, so the key is caught even if an expected echo in the table were
        // to contain it.
        EXPECT_EQ(echo.find(secret), std::string::npos) << c.args;
    }
}

TEST(TruncatePreview, CutsAfterTheLimitOnAWholeCharacter) {
    const std::string marker = "\n... [preview truncated]";
    // Text of exactly the limit stays whole. The marker comes on top of the limit, so a shortened
    // result can be longer than the limit itself.
    EXPECT_EQ(TruncatePreview(std::string(1200, 'x'), 1200), std::string(1200, 'x'));
    EXPECT_EQ(TruncatePreview(std::string(1201, 'x'), 1200), std::string(1200, 'x') + marker);

    // 1201 bytes: one ASCII byte and 600 two-byte characters; byte 1200 is
    // the first half of a character, so the cut moves back by one.
    const std::string twoByte = "a" + Repeat("\xC3\xA9", 600);
    ASSERT_EQ(twoByte.size(), 1201u);
    const std::string cut = TruncatePreview(twoByte, 1200);
    // 1199 is the one ASCII byte plus 599 whole characters of two bytes.
    EXPECT_EQ(cut, twoByte.substr(0, 1199) + marker);
    EXPECT_TRUE(IsValidUtf8(cut));

    // A limit inside the first character still shows that character.
    EXPECT_EQ(TruncatePreview("\xE2\x82\xAC rest", 2), "\xE2\x82\xAC" + marker);
}

TEST(SplitFirstLineAndBody, PathLineAndBodyByteForByte) {
    std::string line, body;
    // The carriage return before the first line break goes with the trimmed path, while those in
    // the body are kept.
    SplitFirstLineAndBody("  out.txt \r\nline 1\r\nline 2\n", line, body);
    EXPECT_EQ(line, "out.txt");
    EXPECT_EQ(body, "line 1\r\nline 2\n");
    // Both strings still hold the previous results, so this also shows that the body is cleared
    // when there is no line break.
    SplitFirstLineAndBody(" only-a-path ", line, body);
    EXPECT_EQ(line, "only-a-path");
    EXPECT_EQ(body, "");
}

TEST(ParseEditBlocks, ReadsPathOldAndNewBlocks) {
    std::string path, oldText, newText;
    // Line breaks before the NEW marker are dropped from the old text, whereas the new text keeps
    // its ending.
    ASSERT_TRUE(ParseEditBlocks("f.txt\n<<<OLD>>>\r\na\r\n<<<NEW>>>\r\nb\r\n", path, oldText, newText));
    EXPECT_EQ(path, "f.txt");
    EXPECT_EQ(oldText, "a");
    EXPECT_EQ(newText, "b\r\n");

    // The path is the first line even when that is empty, and lines between it and the OLD marker
    // are skipped. The new text may start right behind its marker.
    ASSERT_TRUE(ParseEditBlocks("\nignored\n<<<OLD>>>\nx\n\n<<<NEW>>>y", path, oldText, newText));
    EXPECT_EQ(path, "");
    EXPECT_EQ(oldText, "x");
    EXPECT_EQ(newText, "y");

    // Three refusals: the NEW marker is absent, everything stands on one line, or the markers come
    // in the wrong order.
    EXPECT_FALSE(ParseEditBlocks("f.txt\n<<<OLD>>>\na\n", path, oldText, newText));
    EXPECT_FALSE(ParseEditBlocks("f.txt <<<OLD>>> a <<<NEW>>> b", path, oldText, newText));
    EXPECT_FALSE(ParseEditBlocks("f.txt\n<<<NEW>>>\nb\n<<<OLD>>>\na", path, oldText, newText));
}

TEST(PreviewPaths, JoinAndResolveAsTheCardsShowThem) {
    EXPECT_EQ(AppendPathComponent("/a/b", "c.py"), "/a/b/c.py");
    EXPECT_EQ(AppendPathComponent("/a/b/", "c.py"), "/a/b/c.py");
    // A closing backslash counts as a separator too, so no slash is added.
    EXPECT_EQ(AppendPathComponent("C:\\work\\", "c.py"), "C:\\work\\c.py");
    EXPECT_EQ(AppendPathComponent("", "c.py"), "c.py");

    cvtest::TempHome home;
    const std::string conversation = home.Path() + "/Chats/2026-12-27_chat_1a2b3c4d";
    ToolContext context;
    context.workingDir = conversation + "/Workspace";
    // Without a project, scripts go to the Scripts folder beside Workspace, not inside it. The
    // suffix .py is added to a bare name, while report.txt keeps its own.
    EXPECT_EQ(ScriptCreateTargetPath("report", context), conversation + "/Scripts/report.py");
    EXPECT_EQ(ScriptCreateTargetPath(" report.txt ", context), conversation + "/Scripts/report.txt");
    EXPECT_EQ(ChatScriptsLanePath("", context.workingDir), conversation + "/Scripts");

    EXPECT_EQ(ResolvePreviewTargetPath(" notes/a.txt ", context), context.workingDir + "/notes/a.txt");
    EXPECT_EQ(ResolvePreviewTargetPath("Sources/a.txt", context), context.workingDir + "/Sources/a.txt");
    // Setting a project root moves both results: scripts now go to its Workflows folder, and a
    // path starting with Sources resolves under the project instead of the working directory.
    context.projectRoot = "/projects/p";
    EXPECT_EQ(ScriptCreateTargetPath("report", context), "/projects/p/Workflows/report.py");
    EXPECT_EQ(ResolvePreviewTargetPath("Sources/a.txt", context), "/projects/p/Sources/a.txt");
    EXPECT_EQ(ResolvePreviewTargetPath("/etc/hosts", context), "/etc/hosts");
    context.workingDir.clear();
    EXPECT_EQ(ResolvePreviewTargetPath("  rel.txt ", context), "rel.txt");
}
