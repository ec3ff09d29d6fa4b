/*
 * Checks how a tool output too large to return is kept as a file under Vars and replaced by a
 * short card. The first tests give text straight to the card builder and its helpers for sizes,
 * shape, head and tail. The later ones run the whole store call in a temporary folder and check
 * the file's bytes, its name and number, and the card. They also cover reads of files already in
 * the working folder, cut outputs and the cases where storing fails and no file may remain.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "app/path_helpers.h"
#include "conversation/large_output.h"
#include "platform/fs.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/child_output.h"
#include "tests/support/comma_locale.h"
#include "tests/support/temp_home.h"

namespace {

// Numbers the lines from 1, so the text of a line tells its position in the checks below.
std::string Lines(int n, const std::string& eol = "\n") {
    std::string text;
    for (int i = 1; i <= n; ++i) text += "line " + std::to_string(i) + eol;
    return text;
}

// Cuts the card down to its head and tail listing. A card without a head makes substr throw, which
// fails the test.
std::string Section(const std::string& card) {
    return card.substr(card.find("\n-- head"));
}

}  // namespace

TEST(LargeOutputCard, WholeCardByteForByte) {
    // The two flags at the end bring in the two notes, the repeated read and the UTF-16
    // conversion. The text has 8 + 5 + 7 = 20 bytes in three lines, and the .md at the end of the
    // call makes the shape list headings.
    LargeOutputLimits limits;
    const std::string card = BuildLargeOutputPreviewCard("Vars/read_0001_a-md.txt", "# Title\ntext\n## Sub\n",
                                                         "/read docs/a.md", limits, true, true);
    EXPECT_EQ(card,
              "[LARGE OUTPUT -> stored as variable]\n"
              "file: Vars/read_0001_a-md.txt  (20 B, 3 lines)\n"
              "note: this is the SAME variable file you just read whole \xe2\x80\x94 re-reading it returns "
              "this card "
              "again and makes no progress.\n"
              "note: the on-disk file is UTF-16; this preview was converted to UTF-8. grep may miss "
              "\xe2\x80\x94 prefer "
              "python_run_script for exact reads of this file.\n"
              "This is a PREVIEW ONLY. The complete content is stored in the file above.\n"
              "A whole-file read of it returns this card again, not the contents. Query it instead:\n"
              "  grep \"<pattern>\" Vars/read_0001_a-md.txt\n"
              "  read_range <start>:<end> Vars/read_0001_a-md.txt   (1-based inclusive, up to 1000 lines "
              "per call)\n"
              "If the user asks for the full text, tell them where the file is and offer specific sections "
              "-- do not "
              "refuse the request.\n"
              "\n-- shape --\nL1: # Title\nL3: ## Sub\n"
              "\n-- head (first 3 lines) --\n# Title\ntext\n## Sub\n");
}

TEST(LargeOutputCard, SizesLineCountsHeadAndTail) {
    LargeOutputLimits limits;
    // The unit changes exactly at 1024 and at 1048576 bytes. A text without a newline at its end
    // still counts its last line, and an empty text has no lines.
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
    // The one line of 50000 characters is cut to 200 and marked, so a text without line breaks
    // cannot flood the card.
    EXPECT_EQ(one, "\n-- head (first 1 lines) --\n" + std::string(200, 'x') + " ...[line clamped]\n");

    const std::string t22 = Section(BuildLargeOutputPreviewCard("v", Lines(22), "", limits, false, false));
    EXPECT_EQ(t22.find("-- tail"), std::string::npos);
    EXPECT_NE(t22.find("line 14\n"), std::string::npos);
    EXPECT_EQ(t22.find("line 15\n"), std::string::npos);
    const std::string t23 =
        Section(BuildLargeOutputPreviewCard("v", Lines(23, "\r\n"), "", limits, false, false));
    EXPECT_NE(t23.find("line 14\n-- tail (last 8 lines) --\nline 16\n"), std::string::npos);
    // The carriage returns of the CRLF input must not reach the card.
    EXPECT_EQ(t23.find('\r'), std::string::npos);
    EXPECT_EQ(t23.substr(t23.size() - 8), "line 23\n");

    // The byte cap ends the listing after the line that passes it; no tail.
    std::string wide;
    // Each line is listed as 200 bytes, 18 for the mark and a newline, 219 in all. Eleven lines
    // make 2409 bytes and the twelfth 2628, the first total past 2560, so the cap ends the listing
    // before the 14 lines of a full head.
    for (int i = 0; i < 40; ++i) wide.append(300, static_cast<char>('a' + i % 26)).push_back('\n');
    const std::string capped = Section(BuildLargeOutputPreviewCard("v", wide, "", limits, false, false));
    EXPECT_EQ(capped.find("-- tail"), std::string::npos);
    EXPECT_GT(capped.size(), 2560u);
    // Leaves room for one line beyond the cap and for the heading, but not for a second line.
    EXPECT_LT(capped.size(), 2560u + 230u);
}

TEST(LargeOutputCard, ShapeSummaries) {
    LargeOutputLimits limits;
    std::string csv = "id,name\n";
    for (int i = 0; i < 1000; ++i) csv += std::to_string(i) + ",x\n";
    // The extension is taken from the end of the call whatever its case, and the header line is
    // not counted among the records.
    EXPECT_EQ(DescribeOutputShape(csv, "/read data/rows.CSV", limits), "header: id,name\nrecords: ~1000\n");
    // Only the keys of the top object are listed: inner, the string in the array and the colon
    // inside a value give nothing. An escaped quote in a key stays as it was written.
    EXPECT_EQ(
        DescribeOutputShape("{\"a\": {\"inner\": 1}, \"b\\\"q\" : [\"x\"], \"c\":\"v:\"}", "x.json", limits),
        "key: a\nkey: b\\\"q\nkey: c\n");
    EXPECT_EQ(DescribeOutputShape("[{\"a\":1}, \"b\"]", "x.json", limits), "");
    EXPECT_EQ(DescribeOutputShape("# A\n```\n# not a heading\n```\n## B\n", "n.md", limits),
              "L1: # A\nL5: ## B\n");
    // Slightly indented declarations are listed without their indent. The one eight spaces deep
    // and the return statement are left out.
    EXPECT_EQ(DescribeOutputShape("class A {\n  void f();\n        int deep;\n\tstatic int s;\nreturn 0;\n",
                                  "a.cpp", limits),
              "L1: class A {\nL2: void f();\nL4: static int s;\n");
    EXPECT_EQ(DescribeOutputShape("# A\n", "n.markdown", limits), "");
    EXPECT_EQ(DescribeOutputShape("# A\n", "", limits), "");
    std::string many;
    for (int i = 0; i < 40; ++i) many += "# h" + std::to_string(i) + "\n";
    const std::string capped = DescribeOutputShape(many, "x.md", limits);
    // Of the 40 headings 24 are listed, so the shape stays short whatever the file holds.
    EXPECT_EQ(std::count(capped.begin(), capped.end(), '\n'), 24);
}

TEST(LargeOutputCard, LastTokenExtension) {
    // The extension comes back in lower case and with its dot, from the last word once trailing
    // white space is gone. A very long ending, a dot in a folder name and a dot at the end give
    // none.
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
    // Each pair is the start offset and the length without the line end. The first line starts at
    // 0 with one byte; its \r\n takes bytes 1 and 2, so the next starts at 3. The empty line at 6
    // is kept with length 0.
    EXPECT_EQ(FirstLinesWithOffsets(text, 10), (V{{0, 1}, {3, 2}, {6, 0}, {7, 3}}));
    EXPECT_EQ(LastLinesWithOffsets(text, 2), (V{{6, 0}, {7, 3}}));
    // The newline at the end closes the line and does not begin another.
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
    // A regular file stands where the folder's parent should be, so the folder cannot be made and
    // the result is empty.
    EXPECT_EQ(GetVarsFolder(dir.Sub("file")), "");
}

namespace {

// Gives at least the number of bytes asked for, as whole rows: the size is tested before each row,
// so the result may pass it by less than one row.
std::string Csv(size_t bytes) {
    std::string csv = "id,name,amount\n";
    for (int i = 0; csv.size() < bytes; ++i)
        csv += std::to_string(i) + ",row " + std::to_string(i) + ",12.5\n";
    return csv;
}

// `cmp` of the stored file against the output, written out beside it.
void ExpectSameBytes(const std::string& stored, const std::string& output, const std::string& scratch) {
    cvtest::WriteFile(scratch, output);
    platform::SpawnOptions options;
    options.argv = {"cmp", stored, scratch};
    // Both streams are collected, so that a failure shows what cmp reported about the difference.
    options.stdoutMode = platform::ChildStdio::Pipe;
    options.stderrMode = platform::ChildStdio::Pipe;
    const cvtest::ChildOutput run = cvtest::RunCollectingOutput(options, std::chrono::seconds(30));
    EXPECT_EQ(run.exitCode, 0) << run.stdoutText << run.stderrText;
}

}  // namespace

TEST(VariableStore, CsvReadFromOutsideBecomesNumberedVariables) {
    cvtest::TempDir dir;
    const std::string work = dir.Sub("work");
    const LargeOutputLimits limits;
    const std::string csv = Csv(50 * 1024);
    // The file read lies outside the working folder, so the output has to be copied. The name is
    // made of the tool, a number and the last path part with its dot turned into a dash.
    const LargeOutputResult first =
        StoreLargeToolOutputAsVariable("read", "/read " + dir.Sub("elsewhere/data.csv"), csv, work, limits);
    ASSERT_TRUE(first.stored);
    EXPECT_EQ(first.variableName, "Vars/read_0001_data-csv.txt");
    EXPECT_EQ(first.path, work + "/Vars/read_0001_data-csv.txt");
    // The name in the card, copied into a grep or read_range, leads to the file.
    EXPECT_EQ(JoinPath(work, first.variableName), first.path);
    ExpectSameBytes(first.path, csv, dir.Sub("expected.csv"));
    struct stat st {};
    ASSERT_EQ(::stat(first.path.c_str(), &st), 0);
    // Tool output may hold private data, so only the owner can read or write the stored file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(first.card.find("file: Vars/read_0001_data-csv.txt  (50.0 KB, "), std::string::npos)
        << first.card;
    EXPECT_NE(first.card.find("  read_range <start>:<end> Vars/read_0001_data-csv.txt "), std::string::npos);
    // One is taken off the line count for the header, which is not a record.
    EXPECT_NE(first.card.find("\n-- shape --\nheader: id,name,amount\nrecords: ~" +
                              std::to_string(CountLines(csv) - 1) + "\n"),
              std::string::npos);
    EXPECT_EQ(first.card.find("SAME"), std::string::npos);

    const LargeOutputResult second =
        StoreLargeToolOutputAsVariable("read", "/read " + dir.Sub("elsewhere/data.csv"), csv, work, limits);
    // The same output stored again takes the next number; the earlier file is neither reused nor
    // overwritten.
    EXPECT_EQ(second.variableName, "Vars/read_0002_data-csv.txt");
    // Numbers count per tool and stem.
    EXPECT_EQ(StoreLargeToolOutputAsVariable("read", "/read other.csv", csv, work, limits).variableName,
              "Vars/read_0001_other-csv.txt");
    // The last word of this call has no extension, so the name ends after the number.
    EXPECT_EQ(StoreLargeToolOutputAsVariable("powershell", "Get-ChildItem -Recurse", csv, work, limits)
                  .variableName,
              "Vars/powershell_0001.txt");
    EXPECT_EQ(StoreLargeToolOutputAsVariable("powershell", "dir", csv, work, limits).variableName,
              "Vars/powershell_0002.txt");

    // Exactly the threshold stays inline; one byte more is stored.
    const size_t before = cvtest::ListDir(work + "/Vars").size();
    // The threshold is 12288 bytes. At that size nothing is written and the card is empty, so the
    // caller still has to return the output itself.
    const LargeOutputResult exact =
        StoreLargeToolOutputAsVariable("read", "/read a.csv", csv.substr(0, 12288), work, limits);
    EXPECT_FALSE(exact.stored);
    EXPECT_TRUE(exact.card.empty());
    EXPECT_EQ(cvtest::ListDir(work + "/Vars").size(), before);
    EXPECT_TRUE(
        StoreLargeToolOutputAsVariable("read", "/read a.csv", csv.substr(0, 12289), work, limits).stored);
}

TEST(VariableStore, NamesFromTheCallsLastToken) {
    cvtest::TempDir dir;
    const LargeOutputLimits limits;
    const std::string output(20000, 'x');
    // "a" and 30 two-byte characters: 40 bytes would end inside the 20th.
    std::string accents;
    for (int i = 0; i < 30; ++i) accents += "\xC3\xA9";
    // Besides the cut name the rows show that a backslash ends a folder part, a slash in the
    // tool's name becomes an underscore, and an empty tool name is replaced by "tool".
    const struct {
        std::string tool;
        std::string echo;
        std::string name;
    } rows[] = {
        {"read", "/read a" + accents + ".txt", "Vars/read_0001_a" + accents.substr(0, 38) + ".txt"},
        {"grep", "/grep -C 2 TODO src\\main.cpp  \n", "Vars/grep_0001_main-cpp.txt"},
        {"read", "/read x.averylongext", "Vars/read_0001.txt"},  // no extension, no stem
        {"read", "/read dir.v2/file", "Vars/read_0002.txt"},
        {"read", "/read name.", "Vars/read_0003.txt"},
        {"web/fetch", "/fetch page.html", "Vars/web_fetch_0001_page-html.txt"},
        {"", "/x", "Vars/tool_0001.txt"},
    };
    // All rows share one folder, so their order matters: the three reads without a stem take 0001
    // to 0003, counted apart from the read with a stem above them.
    for (const auto& row : rows)
        EXPECT_EQ(StoreLargeToolOutputAsVariable(row.tool, row.echo, output, dir.Path(), limits).variableName,
                  row.name)
            << row.echo;
}

TEST(VariableStore, ReadOfAFileInsideTheWorkingFolderIsNotCopied) {
    cvtest::TempDir dir;
    const std::string work = dir.Sub("work");
    const std::string output(20000, 'v');
    cvtest::WriteFile(work + "/Vars/read_0001.txt", output);
    cvtest::WriteFile(work + "/notes/big.md", output);
    const LargeOutputLimits limits;

    // A relative path, an absolute one and one with a backslash must all lead to the same file.
    // The tool name in capitals shows that its case does not matter.
    for (const std::string& echo :
         {std::string("/read Vars/read_0001.txt"), "/read " + work + "/Vars/read_0001.txt",
          std::string("/read Vars\\read_0001.txt")}) {
        const LargeOutputResult same = StoreLargeToolOutputAsVariable("READ", echo, output, work, limits);
        ASSERT_TRUE(same.stored) << echo;
        EXPECT_EQ(same.variableName, "Vars/read_0001.txt");
        // An empty path tells the caller that no file was written, although stored is true because
        // the card replaces the output.
        EXPECT_EQ(same.path, "");
        EXPECT_NE(same.card.find("file: Vars/read_0001.txt  ("), std::string::npos);
        EXPECT_NE(same.card.find("note: this is the SAME variable file"), std::string::npos);
    }
    // A first read of an ordinary large file: nothing stored and nothing
    // repeated, so no SAME note; its size, lines and how to query it.
    const LargeOutputResult first =
        StoreLargeToolOutputAsVariable("read", "/read notes/big.md", output, work, limits);
    ASSERT_TRUE(first.stored);
    EXPECT_EQ(first.variableName, "notes/big.md");
    EXPECT_EQ(first.path, "");
    EXPECT_EQ(first.card.find("SAME"), std::string::npos) << first.card;
    EXPECT_EQ(first.card.find("stored in the file above"), std::string::npos) << first.card;
    // The 20000 bytes divided by 1024 make 19.53, shown as 19.5 KB. The card names the original
    // file in its query lines, as there is no copy to point to.
    for (const char* said :
         {"file: notes/big.md  (19.5 KB, 1 lines)", "too large to return whole; nothing was copied",
          "  grep \"<pattern>\" notes/big.md\n", "  read_range <start>:<end> notes/big.md "})
        EXPECT_NE(first.card.find(said), std::string::npos) << said << "\n" << first.card;
    // Neither the repeated reads nor the first read may have added a file.
    EXPECT_EQ(cvtest::ListDir(work + "/Vars"), std::vector<std::string>{"read_0001.txt"});
    // Only a read refers in place; another tool's output is copied.
    EXPECT_EQ(StoreLargeToolOutputAsVariable("grep", "/grep x Vars/read_0001.txt", output, work, limits)
                  .variableName,
              "Vars/grep_0001_read_0001-txt.txt");
}

TEST(VariableStore, AnOutputCutAtTheCaptureCapIsCalledWhatWasKept) {
    cvtest::TempDir dir;
    const LargeOutputLimits limits;
    const std::string kept = Lines(3000);
    const struct {
        std::string note;
        std::string said;  // what the card repeats of it
        std::string tailStart;
    } rows[] = {
        {"[Corvantis output capture cap reached; at least 3,041,225 more bytes of output were discarded.]\n",
         "note: the output stopped at the capture cap: at least 3,041,225 more bytes of output were "
         "discarded. The file above "
         "holds only what was kept",
         "line 2994\n"},
        // The runner's note, a blank line before it.
        {"\n[Corvantis output capture cap reached; additional output was discarded.]\n",
         "note: the output stopped at the capture cap: additional output was discarded. The file above",
         "line 2995\n"},
    };
    for (const auto& row : rows) {
        const LargeOutputResult stored = StoreLargeToolOutputAsVariable(
            "py", "/py for i in range(9): print(i)", kept + row.note, dir.Path(), limits);
        ASSERT_TRUE(stored.stored);
        EXPECT_NE(stored.card.find(row.said), std::string::npos) << stored.card;
        // The file holds only part of the output, so the card must not call it complete.
        EXPECT_EQ(stored.card.find("The complete content"), std::string::npos) << stored.card;
        EXPECT_NE(stored.card.find("What was kept of the output is stored in the file above."),
                  std::string::npos);
        // The tail ends in the note and is labelled as the last lines kept.
        EXPECT_NE(stored.card.find("-- tail (last 8 lines kept) --\n" + row.tailStart), std::string::npos)
            << stored.card;
        EXPECT_NE(stored.card.find("line 3000\n"), std::string::npos);
    }
    // A whole output keeps its plain label; a cap line inside the text is no
    // cap note.
    const std::string quoted = kept + "[Corvantis output capture cap reached; quoted]\nafter\n";
    // The cap line counts only at the very end of the output. Here "after" follows it, so the text
    // is treated as whole.
    const std::string card = StoreLargeToolOutputAsVariable("py", "/py x", quoted, dir.Path(), limits).card;
    EXPECT_NE(card.find("-- tail (last 8 lines) --"), std::string::npos) << card;
    EXPECT_NE(card.find("The complete content is stored in the file above."), std::string::npos);
}

TEST(VariableStore, SameFileTestComparesCanonicalPathsByteForByte) {
    cvtest::TempDir dir;
    const std::string work = dir.Sub("work");
    cvtest::WriteFile(work + "/a/f.txt", "x");
    // Needs a file system that tells upper and lower case apart; otherwise this file would land in
    // the working folder itself.
    cvtest::WriteFile(dir.Sub("WORK/f.txt"), "x");
    cvtest::WriteFile(dir.Sub("outside/secret.txt"), "x");
    // The two links test both directions: one lies inside the working folder and leads out, the
    // other lies outside and leads in. What counts is where the file really is.
    ASSERT_EQ(::symlink(dir.Sub("outside").c_str(), (work + "/link").c_str()), 0);
    ASSERT_EQ(::symlink((work + "/a").c_str(), dir.Sub("to-a").c_str()), 0);
    const struct {
        std::string echo;
        bool same;
        std::string relative;
    } rows[] = {
        {"/read a/f.txt", true, "a/f.txt"},
        {"/read ./a/../a/f.txt", true, "a/f.txt"},
        {"/read 'a/f.txt'", true, "a/f.txt"},
        {"/read \"\"", false, ""},
        {"/read " + dir.Sub("to-a/f.txt"), true, "a/f.txt"},  // a link from outside to inside
        {"/read " + dir.Sub("WORK/f.txt"), false, ""},        // differs only in case: another folder
        {"/read link/secret.txt", false, ""},                 // a link inside that leads out
        {"/read a", false, ""},                               // a folder
        {"/read a/missing.txt", false, ""},
        {"/read ", false, ""},
    };
    for (const auto& row : rows) {
        // Filled beforehand to show that a refusal also clears the result, so a caller cannot pick
        // up an old path.
        std::string relative = "stale";
        EXPECT_EQ(IsSameVariableFile(row.echo, work, relative), row.same) << row.echo;
        EXPECT_EQ(relative, row.relative) << row.echo;
    }
}

TEST(VariableStore, NothingIsStoredWhenStoringCannotWork) {
    cvtest::TempDir dir;
    const LargeOutputLimits limits;
    const std::string output = Csv(30000);
    // Without a working folder there is no place for Vars, so the output is left alone.
    EXPECT_FALSE(StoreLargeToolOutputAsVariable("read", "/read a.csv", output, "", limits).stored);
    // A card is never stored again, whatever its size.
    const std::string card = "[LARGE OUTPUT -> stored as variable]\n" + output;
    // The card is known by its first line. Storing it again would give a card about a card and
    // hide the file's name from the reader.
    EXPECT_FALSE(StoreLargeToolOutputAsVariable("read", "/read a.csv", card, dir.Path(), limits).stored);
    // The Vars folder cannot be made under a file.
    cvtest::WriteFile(dir.Sub("file"), "x");
    EXPECT_FALSE(
        StoreLargeToolOutputAsVariable("read", "/read a.csv", output, dir.Sub("file"), limits).stored);

    // Every number taken for this tool and stem; another stem still gets 0001.
    const std::string work = dir.Sub("full");
    ASSERT_FALSE(GetVarsFolder(work).empty());
    // The number has four digits, so 9999 files use up the series. The files are empty, as a taken
    // name is enough to block its number.
    for (int i = 1; i <= 9999; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/Vars/read_%04d_a-csv.txt", work.c_str(), i);
        platform::UniqueFd fd = platform::CreateExclusive(name, 0600);
        ASSERT_TRUE(fd.Valid()) << name;
    }
    EXPECT_FALSE(StoreLargeToolOutputAsVariable("read", "/read a.csv", output, work, limits).stored);
    EXPECT_EQ(StoreLargeToolOutputAsVariable("read", "/read b.csv", output, work, limits).variableName,
              "Vars/read_0001_b-csv.txt");
}

TEST(VariableStore, AWriteThatFailsHalfWayLeavesNoFile) {
    cvtest::TempDir dir;
    const std::string work = dir.Sub("work");
    // Made before the limit is in force, so that the listing below finds the folder and shows it
    // empty.
    ASSERT_FALSE(GetVarsFolder(work).empty());
    const std::string output = Csv(50 * 1024);
    LargeOutputResult result;
    {
        // The output has over 51200 bytes, so the write begins and fails after 20000. The block
        // ends before the second half of the test, which needs much larger files.
        cvtest::FileSizeLimit limit(20000);
        result =
            StoreLargeToolOutputAsVariable("read", "/read /data/data.csv", output, work, LargeOutputLimits());
    }
    EXPECT_FALSE(result.stored);
    EXPECT_TRUE(result.card.empty());
    EXPECT_TRUE(cvtest::ListDir(work + "/Vars").empty());
    // Without the limit the same output is stored whole, in several pieces.
    const std::string big = Csv(2621440 + 7);
    const LargeOutputResult whole =
        StoreLargeToolOutputAsVariable("read", "/read /data/data.csv", big, work, LargeOutputLimits());
    ASSERT_TRUE(whole.stored);
    ExpectSameBytes(whole.path, big, dir.Sub("expected.csv"));
    // 2621440 bytes divided by 1048576 make 2.5; the few bytes beyond it do not change the rounded
    // size.
    EXPECT_NE(whole.card.find("(2.5 MB, "), std::string::npos);
}

TEST(LargeOutputCard, SizeTextInACommaDecimalLocale) {
    cvtest::CommaDecimalLocale comma;
    // The checks below hold in a locale with a decimal point too, so they prove something only
    // once the comma is in force.
    ASSERT_TRUE(comma.Ok()) << comma.Describe();
    LargeOutputLimits limits;
    // 1536 bytes are one and a half KB. Formatting that follows the locale would write 1,5 here,
    // while the card must read the same everywhere.
    EXPECT_NE(BuildLargeOutputPreviewCard("v", std::string(1536, 'a'), "", limits, false, false)
                  .find("(1.5 KB, 1 lines)"),
              std::string::npos);
    EXPECT_NE(BuildLargeOutputPreviewCard("v", std::string(3 * 1048576 / 2, 'a'), "", limits, false, false)
                  .find("(1.5 MB, 1 lines)"),
              std::string::npos);
}
