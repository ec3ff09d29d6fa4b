#include <gtest/gtest.h>

#include <algorithm>

#include "conversation/large_output.h"
#include "tests/support/temp_home.h"

namespace {

std::string Lines(int n, const std::string& eol = "\n") {
    std::string text;
    for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + eol;
    return text;
}

std::string Section(const std::string& card) {
    return card.substr(card.find("\n-- head"));
}

}  // namespace

TEST(LargeOutputCard, WholeCardByteForByte) {
    LargeOutputLimits limits;
    const std::string card = BuildLargeOutputPreviewCard(
        "Vars\\read_0001_a-md.txt", "# Title\ntext\n## Sub\n", "/read docs/a.md", limits, true, true);
    EXPECT_EQ(card,
              "[LARGE OUTPUT -> stored as variable]\n"
              "file: Vars\\read_0001_a-md.txt  (20 B, 3 lines)\n"
              "note: this is the SAME variable file you just read whole \xe2\x80\x94 re-reading it returns "
              "this card "
              "again and makes no progress.\n"
              "note: the on-disk file is UTF-16; this preview was converted to UTF-8. grep may miss "
              "\xe2\x80\x94 prefer "
              "python_run_script for exact reads of this file.\n"
              "This is a PREVIEW ONLY. The complete content is stored in the file above.\n"
              "A whole-file read of it returns this card again, not the contents. Query it instead:\n"
              "  grep \"<pattern>\" Vars\\read_0001_a-md.txt\n"
              "  read_range <start>:<end> Vars\\read_0001_a-md.txt   (1-based inclusive, up to 1000 lines "
              "per call)\n"
              "If the user asks for the full text, tell them where the file is and offer specific sections "
              "-- do not "
              "refuse the request.\n"
              "\n-- shape --\nL1: # Title\nL3: ## Sub\n"
              "\n-- head (first 3 lines) --\n# Title\ntext\n## Sub\n");
}

TEST(LargeOutputCard, SizesLineCountsHeadAndTail) {
    LargeOutputLimits limits;
    EXPECT_NE(BuildLargeOutputPreviewCard("v", std::string(1023, 'a'), "", limits, false, false)
                  .find("(1023 B, 1 lines)"),
              std::string::npos);
    EXPECT_NE(BuildLargeOutputPreviewCard("v", std::string(1024, 'a'), "", limits, false, false)
                  .find("(1.0 KB, 1 lines)"),
              std::string::npos);
    EXPECT_NE(BuildLargeOutputPreviewCard("v", std::string(1048576, '\n'), "", limits, false, false)
                  .find("(1.0 MB, 1048576 lines)"),
              std::string::npos);
    EXPECT_NE(BuildLargeOutputPreviewCard("v", "", "", limits, false, false).find("(0 B, 0 lines)"),
              std::string::npos);

    const std::string one =
        Section(BuildLargeOutputPreviewCard("v", std::string(50000, 'x'), "", limits, false, false));
    EXPECT_EQ(one, "\n-- head (first 1 lines) --\n" + std::string(200, 'x') + " ...[line clamped]\n");

    const std::string t22 = Section(BuildLargeOutputPreviewCard("v", Lines(22), "", limits, false, false));
    EXPECT_EQ(t22.find("-- tail"), std::string::npos);
    EXPECT_NE(t22.find("line 14\n"), std::string::npos);
    EXPECT_EQ(t22.find("line 15\n"), std::string::npos);
    const std::string t23 =
        Section(BuildLargeOutputPreviewCard("v", Lines(23, "\r\n"), "", limits, false, false));
    EXPECT_NE(t23.find("line 14\n-- tail (last 8 lines) --\nline 16\n"), std::string::npos);
    EXPECT_EQ(t23.find('\r'), std::string::npos);
    EXPECT_EQ(t23.substr(t23.size() - 8), "line 23\n");

    // The byte cap ends the listing after the line that passes it; no tail.
    std::string wide;
    for (int i = 0; i < 40; ++i) wide.append(300, static_cast<char>('a' + i % 26)).push_back('\n');
    const std::string capped = Section(BuildLargeOutputPreviewCard("v", wide, "", limits, false, false));
    EXPECT_EQ(capped.find("-- tail"), std::string::npos);
    EXPECT_GT(capped.size(), 2560u);
    EXPECT_LT(capped.size(), 2560u + 230u);
}

TEST(LargeOutputCard, ShapeSummaries) {
    LargeOutputLimits limits;
    std::string csv = "id,name\n";
    for (int i = 0; i < 1000; ++i) csv += std::to_string(i) + ",x\n";
    EXPECT_EQ(DescribeOutputShape(csv, "/read data/rows.CSV", limits), "header: id,name\nrecords: ~1000\n");
    EXPECT_EQ(
        DescribeOutputShape("{\"a\": {\"inner\": 1}, \"b\\\"q\" : [\"x\"], \"c\":\"v:\"}", "x.json", limits),
        "key: a\nkey: b\\\"q\nkey: c\n");
    EXPECT_EQ(DescribeOutputShape("[{\"a\":1}, \"b\"]", "x.json", limits), "");
    EXPECT_EQ(DescribeOutputShape("# A\n```\n# not a heading\n```\n## B\n", "n.md", limits),
              "L1: # A\nL5: ## B\n");
    EXPECT_EQ(DescribeOutputShape("class A {\n  void f();\n        int deep;\n\tstatic int s;\nreturn 0;\n",
                                  "a.cpp", limits),
              "L1: class A {\nL2: void f();\nL4: static int s;\n");
    EXPECT_EQ(DescribeOutputShape("# A\n", "n.markdown", limits), "");
    EXPECT_EQ(DescribeOutputShape("# A\n", "", limits), "");
    std::string many;
    for (int i = 0; i < 40; ++i) many += "# h" + std::to_string(i) + "\n";
    const std::string capped = DescribeOutputShape(many, "x.md", limits);
    EXPECT_EQ(std::count(capped.begin(), capped.end(), '\n'), 24);
}

TEST(LargeOutputCard, LastTokenExtension) {
    const struct {
        const char* text;
        const char* ext;
    } kRows[] = {{"/read a/b.TXT  \n", ".txt"}, {"/ls", ""},        {"x.averylongext", ""},
                 {"dir.v2/file", ""},           {"name.", ""},      {"", ""},
                 {"a b.json", ".json"},         {"x.tar.gz", ".gz"}};
    for (const auto& row : kRows) EXPECT_EQ(LastTokenExtension(row.text), row.ext) << row.text;
}

TEST(LargeOutputCard, LineOffsets) {
    const std::string text = "a\r\nbb\n\nccc";
    using V = std::vector<std::pair<size_t, size_t>>;
    EXPECT_EQ(FirstLinesWithOffsets(text, 10), (V{{0, 1}, {3, 2}, {6, 0}, {7, 3}}));
    EXPECT_EQ(LastLinesWithOffsets(text, 2), (V{{6, 0}, {7, 3}}));
    EXPECT_EQ(LastLinesWithOffsets("x\n", 3), (V{{0, 1}}));
    EXPECT_EQ(LastLinesWithOffsets("\n", 3), (V{{0, 0}}));
    EXPECT_TRUE(FirstLinesWithOffsets("", 3).empty());
}

TEST(VarsFolder, CreatedWithParentsOrEmpty) {
    cvtest::TempDir dir;
    EXPECT_EQ(GetVarsFolder(""), "");
    const std::string vars = GetVarsFolder(dir.Sub("a/b"));
    EXPECT_EQ(vars, dir.Sub("a/b/Vars"));
    EXPECT_TRUE(cvtest::Exists(vars));
    cvtest::WriteFile(dir.Sub("file"), "x");
    EXPECT_EQ(GetVarsFolder(dir.Sub("file")), "");
}
