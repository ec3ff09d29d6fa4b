// read, read_head and read_range on real files, held against head, sed and
// hexdump; the special files and the key store they must refuse.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tests/tools/files/inspection_fixtures.h"
#include "tools/core/tool_format.h"
#include "tools/files/file_inspection_bodies.h"

namespace {

// Calls the three read tools on files made in a temporary workspace and compares output, error and
// chips exactly. Each test writes its files through Ws, runs a tool with the shared context and
// drops the elapsed-time chip before comparing. Expected text comes from arithmetic on known line
// lengths or from standard programs run on the same file. Some tests change the working folder or
// the token count in the context; gtest builds a new fixture for each test, so such changes do not
// carry over.
class ReadBodies : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(dir.Sub("ws").c_str(), 0700);
        context = cvtest::FixtureContext(dir.Path(), dir.Sub("ws"));
    }
    std::string Ws(const std::string& name) const { return dir.Sub("ws/" + name); }
    // Chips without the elapsed-time chip, which always comes last.
    static std::vector<std::string> Chips(const ToolResult& r) {
        // Works on a copy, so a test can still inspect the result. EXPECT does not stop the
        // function, which is why the emptiness test is repeated before back() is used.
        std::vector<std::string> chips = r.chips;
        EXPECT_FALSE(chips.empty());
        if (!chips.empty()) {
            EXPECT_EQ(chips.back().back(), 's') << chips.back();
            chips.pop_back();
        }
        return chips;
    }
    static std::string Lines(int from, int to) {
        std::string text;
        for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
        return text;
    }

    cvtest::TempDir dir;
    ToolContext context;
};

}  // namespace

TEST_F(ReadBodies, ReadCutsToTheContextBudgetOnAWholeCharacter) {
    // 15576 bytes fit at ctx=8192: the euro sign at 15575 is cut in half.
    std::string text(15575, 'a');
    while (text.size() < 20000) text += "\xE2\x82\xAC";
    // The loop already ends on 20000 bytes, since 15575 + 1475 * 3 = 20000. That is 19.5 KB in the
    // footer and the first chip.
    text.resize(20000, 'b');
    cvtest::WriteFile(Ws("big.txt"), text);
    ToolResult r = RunReadTool("big.txt", context);
    ASSERT_TRUE(r.error.empty()) << r.error;
    // The cut text ends inside a line, so it gains a line feed; the footer then opens with
    // another, which leaves a blank line between them.
    const std::string shown = std::string(15575, 'a') + "\n";
    EXPECT_EQ(r.output.substr(0, shown.size()), shown);
    EXPECT_EQ(r.output.substr(shown.size()),
              "\n[... truncated: showing 15.2 KB of 19.5 KB to fit model context (ctx=8192 tokens) ...]\n");
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"19.5 KB", "1 shown lines", "truncated"}));
    EXPECT_EQ(r.detail, "");
    // read trims its own text to the context and leaves this field at 0, while read_range fills it
    // in.
    EXPECT_EQ(r.outputBudgetBytes, 0u);

    // Exactly the budget: whole, no footer; the language label of the file.
    cvtest::WriteFile(Ws("fit.py"), std::string(15575, 'x') + "\n");
    // 15575 characters and the line feed make 15576 bytes, so the limit itself still counts as
    // fitting.
    r = RunReadTool("fit.py", context);
    EXPECT_EQ(r.output, std::string(15575, 'x') + "\n");
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"15.2 KB", "1 lines"}));
    EXPECT_EQ(r.detail, "python");

    cvtest::WriteFile(Ws("empty.md"), "");
    r = RunReadTool("empty.md", context);
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"0 B", "0 lines"}));
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.detail, "markdown");
}

TEST_F(ReadBodies, BinaryFilesShowTheHexdumpOfTheirHead) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += static_cast<char>((i * 37) & 0xFF);
    // A NUL byte marks the content as binary beyond doubt, whatever the pattern around it gives.
    bytes[100] = '\0';
    cvtest::WriteFile(Ws("blob.bin"), bytes);
    const std::string reference = cvtest::HexdumpReference(Ws("blob.bin"));
    // Without this, a reference program that printed nothing would be compared as an empty text.
    ASSERT_FALSE(reference.empty());
    // The line count and the ranges have no effect on binary content: all four calls must return
    // the same dump, and the size chip gives the whole file, 5000 bytes or 4.9 KB.
    for (const ToolResult& r : {RunReadTool("blob.bin", context), RunReadHeadTool("blob.bin", context, 5),
                                RunReadRangeTool("blob.bin", context, {{1, 2}}),
                                RunReadRangeTool("blob.bin", context, {{1, 2}, {4, 5}})}) {
        EXPECT_EQ(r.output, reference);
        EXPECT_TRUE(r.error.empty());
        EXPECT_EQ(Chips(r), (std::vector<std::string>{"4.9 KB", "binary", "hex preview"}));
    }
}

TEST_F(ReadBodies, SpecialFilesAreRefusedAtOnce) {
    cvtest::MakeInspectionFixtures(dir.Path(), {"special"});
    context.workingDir = dir.Sub("special/ws");
    const auto started = std::chrono::steady_clock::now();
    // A FIFO nobody writes to and a character device.
    for (const std::string& path : {dir.Sub("special/ws/pipe"), std::string("/dev/zero")}) {
        // Opening a FIFO for reading normally waits for a writer, and /dev/zero has no end, so the
        // file type has to be settled before any content is read.
        for (const ToolResult& r : {RunReadTool(path, context), RunReadHeadTool(path, context, 3),
                                    RunReadRangeTool(path, context, {{1, 2}})}) {
            EXPECT_EQ(r.error, "Not a regular file: " + path);
            EXPECT_EQ(Chips(r), std::vector<std::string>{"failed"});
            EXPECT_TRUE(r.output.empty());
        }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));  // nothing blocked
    ToolResult folder = RunReadTool(".", context);
    // "." is resolved against the working folder, and the message names the resolved path.
    EXPECT_EQ(folder.error, "Not a file (is a directory): " + dir.Sub("special/ws"));
}

TEST_F(ReadBodies, TheKeyStoreIsRefusedByEveryRoad) {
    cvtest::MakeInspectionFixtures(dir.Path(), {"special"});
    context.workingDir = dir.Sub("special/ws");
    // Through "..", a symbolic link and a hard link in the workspace.
    for (const std::string& path : {std::string("../../store/secrets.json"), std::string("keys-link.json"),
                                    std::string("keys-hard.json")}) {
        for (const ToolResult& r :
             {RunReadTool(path, context), RunReadHeadTool(path, context, 1),
              RunReadRangeTool(path, context, {{1, 1}}), RunReadRangeTool(path, context, {{1, 1}, {2, 2}})}) {
            EXPECT_EQ(Chips(r), std::vector<std::string>{"blocked"}) << path;
            EXPECT_NE(r.error.find("key and connection stores"), std::string::npos) << path;
            // Neither the output nor the error text may carry any of the stored content.
            EXPECT_EQ(r.output.find("SECRET"), std::string::npos);
            EXPECT_EQ(r.error.find("SECRET"), std::string::npos);
        }
    }
}

TEST_F(ReadBodies, FilesAbove64MiBAreRefused) {
    // truncate does not create a file, so it must fail until the next line has made one.
    ASSERT_EQ(::truncate(Ws("huge.txt").c_str(), 0), -1);  // absent yet
    cvtest::WriteFile(Ws("huge.txt"), "");
    // One byte above 64 * 1024 * 1024. Extending the file this way needs no 64 MiB of data to be
    // written, and both sizes in the message round to 64.00 MB.
    ASSERT_EQ(::truncate(Ws("huge.txt").c_str(), 67108865), 0);
    ToolResult r = RunReadTool("huge.txt", context);
    EXPECT_EQ(r.error, "File too large to read: 64.00 MB (max 64.00 MB)");
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"64.00 MB", "too large"}));
    r = RunReadHeadTool("huge.txt", context, 2);
    EXPECT_EQ(r.error, "File too large to preview: 64.00 MB (max 64.00 MB)");
    r = RunReadRangeTool("huge.txt", context, {{1, 2}, {5, 6}});
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"64.00 MB", "too large"}));
}

TEST_F(ReadBodies, HeadPreviewsTheFirstLines) {
    cvtest::WriteFile(Ws("ten.txt"), Lines(1, 10));
    cvtest::WriteFile(Ws("many.txt"), Lines(1, 700));
    const std::string ten = FormatByteSize(Lines(1, 10).size());
    const std::string many = FormatByteSize(Lines(1, 700).size());
    // The rows cover the line count: 10 of 10 is the whole file, without footer or "truncated"; 5
    // cuts it; 0 stands for the default of 40; 1000 is held to 500.
    struct Case {
        const char* file;
        uint64_t count;
        std::string output;
        std::vector<std::string> chips;
    } cases[] = {
        {"ten.txt", 10, Lines(1, 10), {ten, "10 shown lines", "preview"}},
        {"ten.txt",
         5,
         Lines(1, 5) + "\n[... preview: showing first 5 line(s) of " + ten + " file ...]\n",
         {ten, "5 shown lines", "preview", "truncated"}},
        {"many.txt",
         0,
         Lines(1, 40) + "\n[... preview: showing first 40 line(s) of " + many + " file ...]\n",
         {many, "40 shown lines", "preview", "truncated"}},
        {"many.txt",
         1000,
         Lines(1, 500) + "\n[... preview: showing first 500 line(s) of " + many + " file ...]\n",
         {many, "500 shown lines", "preview", "truncated"}},
    };
    for (const Case& c : cases) {
        ToolResult r = RunReadHeadTool(c.file, context, c.count);
        // Compared as a plain condition, so a mismatch prints the tail of the output and not two
        // texts of up to 500 lines.
        EXPECT_TRUE(r.output == c.output)
            << c.file << " " << c.count << ": " << r.output.substr(r.output.size() - 80);
        EXPECT_EQ(Chips(r), c.chips) << c.file << " " << c.count;
    }
    // One 300 KB line: the 128 KiB window, cut to whole characters.
    std::string line = "x";
    while (line.size() < 300000) line += "\xE2\x82\xAC";
    // The line has 1 + 3 * 100000 = 300001 bytes, shown as 293.0 KB.
    cvtest::WriteFile(Ws("one.txt"), line);
    ToolResult r = RunReadHeadTool("one.txt", context, 3);
    // The window is 131072 bytes. After the x, 43690 whole characters end at 131071, and the next
    // would need bytes beyond the window.
    const std::string expected = cvtest::RunProgram({"head", "-c", "131071", Ws("one.txt")});
    ASSERT_EQ(expected.size(), 131071u);  // 1 + 3 * 43690
    // Three lines were asked for, but the footer counts the one that was shown, even though it is
    // incomplete.
    EXPECT_EQ(r.output, expected + "\n\n[... preview: showing first 1 line(s) of 293.0 KB file ...]\n");
}

TEST_F(ReadBodies, RangesMatchSedSlices) {
    std::string text;
    // Every third row ends in CRLF, so a reader that normalised line ends would differ from sed,
    // which passes the carriage return through.
    for (int i = 1; i <= 80; ++i) text += "row " + std::to_string(i) + (i % 3 == 0 ? "\r\n" : "\n");
    cvtest::WriteFile(Ws("rows.txt"), text);
    auto sed = [&](const char* range) { return cvtest::RunProgram({"sed", "-n", range, Ws("rows.txt")}); };

    // Given out of order on purpose: the result is sorted by line, and the first chip says so. The
    // total is 10 + 21 = 31 lines.
    ToolResult r = RunReadRangeTool("rows.txt", context, {{40, 60}, {1, 10}});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.output, "[range 1: lines 1-10 of 80]\n" + sed("1,10p") + "\n[range 2: lines 40-60 of 80]\n" +
                            sed("40,60p"));
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"ranges sorted", "file " + FormatByteSize(text.size()),
                                                  "slice " + FormatByteSize(r.output.size()), "2 ranges",
                                                  "31 lines of 80", "request complete"}));
    EXPECT_EQ(r.outputBudgetBytes, ContextByteBudget(8192));

    r = RunReadRangeTool("rows.txt", context, {{1, 10}, {5, 20}});
    EXPECT_EQ(r.output, "[range 1: lines 1-20 of 80]\n" + sed("1,20p"));
    EXPECT_EQ(Chips(r)[0], "ranges merged");
    EXPECT_EQ(Chips(r)[3], "1 ranges");
    // Touching ranges stay apart.
    r = RunReadRangeTool("rows.txt", context, {{1, 10}, {11, 20}});
    // Index 2 here and 3 above: without sorting or merging there is no leading chip, and the
    // others move up by one.
    EXPECT_EQ(Chips(r)[2], "2 ranges");

    r = RunReadRangeTool("rows.txt", context, {{78, 90}});
    // The end is clipped to the last line, 80, without an error. A request for one range gets no
    // header line.
    EXPECT_EQ(r.output, sed("78,90p"));
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"file " + FormatByteSize(text.size()),
                                                  "slice " + FormatByteSize(sed("78,90p").size()),
                                                  "lines 78-80 of 80", "reached EOF"}));
    r = RunReadRangeTool("rows.txt", context, {{3, 4}});
    // Gives the line to continue from, one past the end, so that pages do not overlap.
    EXPECT_EQ(Chips(r).back(), "next line 5");
}

TEST_F(ReadBodies, RangeRefusals) {
    std::string text;
    for (int i = 1; i <= 1500; ++i) {
        text.append(20, 'z');
        text += '\n';
    }
    cvtest::WriteFile(Ws("long.txt"), text);
    cvtest::WriteFile(Ws("short.txt"), "a\nb");  // the last line gains its LF
    cvtest::WriteFile(Ws("empty.txt"), "");
    // The limit of 1000 lines is tested at three stages. 1:1001 is too long by itself. 1:800 and
    // 500:1300 are each allowed but merge to 1300 lines. 1:600 and 700:1200 stay apart and come to
    // 600 + 501 = 1101. An empty file gives a different message for one range than for several.
    struct Case {
        const char* file;
        LineRanges ranges;
        std::string error;
    } cases[] = {
        {"long.txt",
         {{1, 1001}},
         "Range 1 requests 1001 lines (1:1001); maximum is 1000. Split the request into smaller inclusive "
         "ranges; "
         "sequential pages must not repeat the previous end line."},
        {"long.txt", {{5, 4}}, "Range 1 has END before START."},
        {"long.txt", {{1, 2}, {0, 3}}, "Range 2 must use positive 1-based line numbers."},
        {"long.txt",
         {{1, 800}, {500, 1300}},
         "Overlapping ranges merge to 1:1300 (1300 lines); maximum is 1000. Request fewer lines."},
        {"long.txt",
         {{1, 600}, {700, 1200}},
         "Combined read-range span exceeds 1000 lines; narrow the ranges or split the call."},
        {"short.txt", {{5, 6}}, "Range starts beyond end of file: requested line 5, file has 2 line(s)."},
        {"short.txt",
         {{1, 1}, {5, 6}},
         "Range 2 starts beyond end of file: requested line 5, file has 2 line(s)."},
        {"empty.txt", {{1, 1}}, "Range starts beyond end of file: requested line 1, file has 0 line(s)."},
        {"empty.txt", {{1, 1}, {3, 3}}, "Cannot read ranges from an empty file: " + Ws("empty.txt")},
    };
    for (const Case& c : cases) {
        ToolResult r = RunReadRangeTool(c.file, context, c.ranges);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(Chips(r).back(), "failed");
        EXPECT_TRUE(r.output.empty());
    }
    // Merged, these 21 equal ranges would be a single line, so the number of ranges must be
    // checked before merging.
    LineRanges many(21, {1, 1});
    EXPECT_EQ(RunReadRangeTool("long.txt", context, many).error,
              "Too many read ranges: requested 21, maximum is 20.");
    EXPECT_EQ(RunReadRangeTool("short.txt", context, {{2, 2}}).output, "b\n");

    // A 4096-token context: 4096 bytes; 300 lines of 21 bytes do not fit.
    context.contextTokens = 4096;
    // 300 * 21 = 6300 bytes, or 6.2 KB, against a limit of 4096. Where read shortens its text to
    // fit, a range that is too big is refused outright.
    ToolResult r = RunReadRangeTool("long.txt", context, {{1, 300}});
    EXPECT_EQ(
        r.error,
        "Range output is 6.2 KB, above the safe 4.0 KB limit for the active context; narrow the range or "
        "split the call.");
    r = RunReadRangeTool("long.txt", context, {{1, 150}, {200, 350}});
    // The 26 characters end at the first digit of the size, so the exact figure, which depends on
    // the range headers as well, is left open.
    EXPECT_EQ(r.error.substr(0, 26), "Combined range output is 6");
    EXPECT_NE(r.error.find("above the safe 4.0 KB limit for the active context; narrow the ranges"),
              std::string::npos);
}
