// ls on real folders: the 500-entry cap in enumeration order, the sort, the
// columns and local times, the budget, the empty-folder hint and the key
// folder it refuses.

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tests/tools/files/inspection_fixtures.h"
#include "tools/files/file_inspection_bodies.h"

namespace {

// Drops the last chip, which holds the elapsed time and differs from run to run. The tool must
// therefore keep adding that chip last.
std::vector<std::string> Chips(const ToolResult& r) {
    std::vector<std::string> chips = r.chips;
    if (!chips.empty()) chips.pop_back();
    return chips;
}

// The width test comes before the subtraction because size_t would wrap for a longer text. Such a
// text is returned whole, never cut.
std::string Pad(const std::string& text, size_t width) {
    return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

std::string RightAlign(const std::string& text, size_t width) {
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

}  // namespace

TEST(ListDirectory, ColumnsSortAndLocalTimes) {
    cvtest::TempDir dir;
    for (const char* name : {"beta", "Alpha", "alpha2", "Zed", "\xC3\xA9t\xC3\xA9"})
        cvtest::WriteFile(dir.Sub(name), "");
    cvtest::WriteFile(dir.Sub("notes.txt"), std::string(1536, 'n'));
    ::mkdir(dir.Sub("src").c_str(), 0700);
    ::mkdir(dir.Sub("a-folder-of-25-bytes-long").c_str(), 0700);
    ToolContext context;
    context.workingDir = dir.Path();
    const ToolResult r = RunListDirectoryTool("", context);
    ASSERT_TRUE(r.error.empty()) << r.error;
    // date prints the file's time in the local zone, so the expected column follows the machine
    // the test runs on. Its closing LF also ties the expected row to the end of the line.
    const std::string stamp = cvtest::RunProgram({"date", "-r", dir.Sub("notes.txt"), "+%Y-%m-%d %H:%M"});
    ASSERT_FALSE(stamp.empty());
    const size_t width = 26;  // the 25-byte folder name and its "/"
    const std::string expectedNotes =
        Pad("notes.txt", width) + "  " + RightAlign("1.5 KB", 10) + "  " + stamp;  // stamp ends in LF
    EXPECT_NE(r.output.find("\n" + expectedNotes), std::string::npos) << r.output;
    const std::string srcLine = Pad("src/", width) + "  " + std::string(10, ' ') + "  ";
    // The first LF ends the row of a-folder-of-25-bytes-long/, so src/ must start the second row,
    // ahead of every file.
    EXPECT_EQ(r.output.find(srcLine), r.output.find('\n') + 1);  // folders first
    std::vector<std::string> names;
    // A name runs up to the first space, which works because no name here contains one. The last
    // row must end in LF: find then gives the final byte and at becomes the size, while a missing
    // LF would wrap npos + 1 to 0 and start over.
    for (size_t at = 0; at < r.output.size(); at = r.output.find('\n', at) + 1)
        names.push_back(r.output.substr(at, r.output.find(' ', at) - at));
    // ASCII case is ignored: plain byte order would put Zed before alpha2. The accented name
    // starts with byte 0xC3 and so comes after all the ASCII names.
    EXPECT_EQ(names, (std::vector<std::string>{"a-folder-of-25-bytes-long/", "src/", "Alpha", "alpha2",
                                               "beta", "notes.txt", "Zed", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(Chips(r), std::vector<std::string>{"8 entries"});
    EXPECT_TRUE(r.detail.empty());
    EXPECT_EQ(r.outputBudgetBytes, 0u);

    // A zero modification time shows a dash.
    struct utimbuf epoch {
        0, 0
    };
    ASSERT_EQ(::utime(dir.Sub("Zed").c_str(), &epoch), 0);
    EXPECT_NE(RunListDirectoryTool("", context).output.find("  \xE2\x80\x94\n"), std::string::npos);
}

TEST(ListDirectory, CapAndBudget) {
    cvtest::TempDir dir;
    ::mkdir(dir.Sub("big").c_str(), 0700);
    // The names e1000 to e1500 are equally long, so every row has the same length, and 501 of them
    // are one more than the cap.
    for (int i = 0; i < 501; ++i) cvtest::WriteFile(dir.Sub("big/e" + std::to_string(1000 + i)), "x");
    ToolContext context;
    context.workingDir = dir.Path();
    context.contextTokens = 200000;
    ToolResult r = RunListDirectoryTool("big", context);
    EXPECT_EQ(std::count(r.output.begin(), r.output.end(), '\n'), 502);  // 500 rows, a blank line, the footer
    EXPECT_NE(r.output.find("\n\n[... truncated: showing 500 of 501 entries ...]\n"), std::string::npos);
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"501 entries", "truncated"}));
    // With exactly 500 entries left the cap is reached but nothing is left out, so neither the
    // chip nor the footer may speak of truncation.
    ASSERT_EQ(::unlink(dir.Sub("big/e1000").c_str()), 0);
    r = RunListDirectoryTool("big", context);
    EXPECT_EQ(Chips(r), std::vector<std::string>{"500 entries"});
    EXPECT_EQ(r.output.find("truncated"), std::string::npos);

    // 8192 tokens: 15576 bytes, and the footer names the context.
    context.contextTokens = 8192;
    r = RunListDirectoryTool("big", context);
    // Name column, gap, size column, gap, "YYYY-MM-DD HH:MM" and LF make 51 bytes. The five-byte
    // names are padded to the minimum width of 20. 15576 / 51 gives 305 whole rows; the 21 bytes
    // left over cannot hold another.
    const size_t lineBytes = 20 + 2 + 10 + 2 + 16 + 1;
    EXPECT_NE(r.output.find("\n[... truncated: showing " + std::to_string(15576 / lineBytes) +
                            " of 500 entries to fit model context (ctx=8192 tokens) ...]\n"),
              std::string::npos)
        << r.output.substr(r.output.size() - 120);
}

TEST(ListDirectory, EmptyFoldersAndRefusals) {
    cvtest::TempDir dir;
    ::mkdir(dir.Sub("empty").c_str(), 0700);
    cvtest::WriteFile(dir.Sub("file.txt"), "x");
    ToolContext context = cvtest::FixtureContext(dir.Path(), dir.Path());
    ToolResult r = RunListDirectoryTool("empty", context);
    EXPECT_EQ(r.output.substr(0, 31), "HINT: this directory is empty. ");
    EXPECT_NE(r.output.find("call notes_read FIRST"), std::string::npos);
    // The hint takes exactly one line, and the plain statement with the full path follows it.
    EXPECT_EQ(r.output.substr(r.output.find("\n") + 1), "(empty directory: " + dir.Sub("empty") + ")\n");
    EXPECT_EQ(Chips(r), std::vector<std::string>{"0 entries"});
    EXPECT_EQ(RunListDirectoryTool("file.txt", context).error,
              "Not a directory (is a file): " + dir.Sub("file.txt"));
    EXPECT_EQ(RunListDirectoryTool("nope", context).error, "Directory not found: " + dir.Sub("nope"));

    // The key folder, by its own path and through a link.
    ::mkdir(dir.Sub("keys").c_str(), 0700);
    cvtest::WriteFile(dir.Sub("keys/key.bin"), "KEY");
    ASSERT_EQ(::symlink(dir.Sub("keys").c_str(), dir.Sub("keylink").c_str()), 0);
    context.protectedStoreFolders = {dir.Sub("keys")};
    // Three spellings lead to one folder, so the refusal has to rest on where the path leads and
    // not on its text. The output stays empty, so not even the file names inside are given away.
    for (const char* path : {"keys", "keylink", "./keys/../keys"}) {
        r = RunListDirectoryTool(path, context);
        EXPECT_EQ(Chips(r), std::vector<std::string>{"blocked"}) << path;
        EXPECT_TRUE(r.output.empty());
    }
}

TEST(ListDirectory, ListingSizes) {
    // The unit is chosen before rounding: 1048575 is still below 1 MB, and 1023.999 KB rounds to
    // "1024.0 KB". KB has one decimal, MB and GB have two, and plain bytes have none.
    const std::pair<uint64_t, const char*> cases[] = {{900, "900 B"},       {1023, "1023 B"},
                                                      {1024, "1.0 KB"},     {1048575, "1024.0 KB"},
                                                      {1048576, "1.00 MB"}, {1073741824, "1.00 GB"}};
    for (const auto& [bytes, text] : cases) EXPECT_EQ(FormatListingSize(bytes), text) << bytes;
}
