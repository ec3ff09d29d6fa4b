/*
 * Pins the exact text that FormatToolResultForModel builds from a tool's name, its echoed command,
 * output, error, chips, language and files. The first test compares whole strings, so a moved
 * newline fails it; the others check which chips add the failure block and how invalid UTF-8 in
 * the output is replaced.
 */
#include <gtest/gtest.h>

#include "agent/tool_result_text.h"

namespace {

// Expected when the error text is not empty or a chip reports failure; the "error only" row gets
// it although its chip is "ok".
const std::string kFailedBlock =
    "\n[tool outcome]\nTOOL FAILED OR DID NOT COMPLETE SUCCESSFULLY. Do not claim success, do not invent "
    "generated "
    "files, and do not summarize stale output. Fix the problem, retry only with a corrected tool call, or "
    "explain the "
    "failure to the user.\n";

}  // namespace

TEST(ToolResultText, LayoutsByteForByte) {
    // Only the file with a path reaches the [artifacts] section; a result that holds just the
    // other one gets no such section.
    PresentedFile listed{"report.md", "markdown", "", "/w/report.md", 1234, 40};
    PresentedFile hidden{"inline", "text", "body", "", 4, 1};
    const struct {
        const char* name;
        std::string output, error;
        std::vector<std::string> chips;
        std::string language;
        std::vector<PresentedFile> files;
        std::string expected;
    } kRows[] = {
        {"plain output",
         "a.txt\nb.txt",
         "",
         {"2 entries", "0.01s"},
         "",
         {},
         "[tool: ls]\n> /ls .\n\n```\na.txt\nb.txt\n```\n\n[status: 2 entries, 0.01s]"},
        {"no output at all",
         "",
         "",
         {},
         "",
         {hidden},
         "[tool: ls]\n> /ls .\n\n[output]\n(no output)\n\n[status: ]"},
        {"error only",
         "",
         "Access denied.",
         {"ok"},
         "",
         {},
         "[tool: ls]\n> /ls .\n" + kFailedBlock + "\n[error]\n```\nAccess denied.\n```\n\n[status: ok]"},
        {"backticks widen the fence",
         "x `````y`` z\n",
         "",
         {"exit 0"},
         "powershell",
         {},
         "[tool: ls]\n> /ls .\n\n``````powershell\nx `````y`` z\n``````\n\n[status: exit 0]"},
        {"failing chip keeps its case",
         "out",
         "boom",
         {"Timed Out"},
         "json",
         {listed, hidden},
         "[tool: ls]\n> /ls .\n" + kFailedBlock +
             "\n```json\nout\n```\n\n[error]\n```\nboom\n```\n\n[artifacts]\n"
             "{\"disk_path\":\"/w/report.md\",\"display_name\":\"report.md\",\"language\":\"markdown\","
             "\"line_count\":40,\"size_bytes\":1234}\n\n[status: Timed Out]"},
    };
    // The longest backtick run in the fence row is five, so its fence is six long. Output that
    // already ends in a newline gets no second one before the closing fence.
    for (const auto& row : kRows)
        EXPECT_EQ(FormatToolResultForModel("ls", "/ls .", row.output, row.error, row.chips, row.language,
                                           row.files),
                  row.expected)
            << row.name;
}

TEST(ToolResultText, FailureChips) {
    const struct {
        const char* chip;
        bool failed;
    } kRows[] = {{"EXIT 1", true},     {"exit 0", false},      {"exit", false},     {"blocked", true},
                 {"Cancelled", true},  {"syntax error", true}, {"too large", true}, {"missing", true},
                 {"truncated", false}, {"error", true},        {"failed", true},    {"exit 12", true}};
    // Output is plain and the error is empty, so the chip alone decides. Matching ignores case,
    // and "exit" counts as failure only with a non-zero number after it.
    for (const auto& row : kRows) {
        const std::string text = FormatToolResultForModel("t", "", "o", "", {row.chip}, "", {});
        EXPECT_EQ(text.find("[tool outcome]") != std::string::npos, row.failed) << row.chip;
    }
    EXPECT_EQ(FormatToolResultForModel("t", "", "", "", {}, "", {}),
              "[tool: t]\n> \n\n[output]\n(no output)\n\n[status: ]");
}

TEST(ToolResultText, OutputBytesAreRepaired) {
    // A lone \xe9 followed by a newline is not valid UTF-8 and turns into U+FFFD, the bytes ef bf
    // bd.
    const std::string text = FormatToolResultForModel("t", "/t", "caf\xe9\n", "", {}, "", {});
    EXPECT_EQ(text, "[tool: t]\n> /t\n\n```\ncaf\xef\xbf\xbd\n```\n\n[status: ]");
}
