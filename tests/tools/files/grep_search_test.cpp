// The grep search on real trees: its match lines against ripgrep's with the
// same pruning and size limit, context groups, caps, skip notes and hints.

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tests/tools/files/inspection_fixtures.h"
#include "tools/core/store_guard.h"
#include "tools/core/tool_format.h"
#include "tools/files/grep_search.h"

namespace {

std::atomic<bool> gNoCancel{false};

GrepOutcome Search(const std::string& pattern, const std::string& target, const ToolContext& context,
                   uint64_t contextLines = 0, const std::atomic<bool>& cancel = gNoCancel) {
    return RunGrepSearch(pattern, target, contextLines, context, cancel, SteadyNowNs());
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The chips without the elapsed-time chip.
std::vector<std::string> Chips(const GrepOutcome& r) {
    std::vector<std::string> chips = r.chips;
    if (!chips.empty()) chips.pop_back();
    return chips;
}

// Files named so that the byte order is their creation order.
std::string Numbered(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%04d.txt", i);
    return name;
}

}  // namespace

TEST(GrepSearch, FixtureTreeMatchesRipgrep) {
    cvtest::TempDir dir;
    cvtest::MakeInspectionFixtures(dir.Path(), {"tree"});
    const std::string tree = dir.Sub("tree");
    const ToolContext context = cvtest::FixtureContext(dir.Path(), tree, 200000);
    const GrepOutcome ours = Search("foo", tree, context);
    ASSERT_TRUE(ours.error.empty()) << ours.error;

    std::vector<std::string> argv = {
        "rg", "-F", "-n", "--no-heading", "--no-ignore", "-uu", "--max-filesize", "10M", "--iglob", "!.*/"};
    for (const char* name :
         {"node_modules", "x64", "x86", "Win32", "Debug", "Release", "bin", "obj", "vcpkg_installed",
          "target", "build", "cmake-build-debug", "cmake-build-release", "dist", "out", "__pycache__"}) {
        argv.push_back("--iglob");
        argv.push_back(std::string("!") + name + "/");
    }
    argv.push_back("foo");
    int code = -1;
    const std::string rg = cvtest::RunProgram(argv, tree, &code);
    ASSERT_EQ(code, 0) << "rg (Debian package ripgrep) must be installed";

    // rg's "path:N:text", rewritten as "path:N: text" with one CR removed and
    // the text clipped as ours is.
    const std::regex line("^([^:]+):([0-9]+):(.*)$");
    std::vector<std::string> expected;
    for (std::string l : SplitLines(rg)) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        std::smatch m;
        if (!std::regex_match(l, m, line)) continue;  // rg's binary notices
        const std::string text = m[3];
        expected.push_back(m[1].str() + ":" + m[2].str() + ": " + ClipGrepLine(text.data(), text.size()));
    }
    std::vector<std::string> got;
    for (const std::string& l : SplitLines(ours.body))
        if (std::regex_match(l, line)) got.push_back(l);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(got.size(), expected.size()) << ours.body;
    std::vector<std::string> sortedGot = got;
    std::sort(sortedGot.begin(), sortedGot.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sortedGot, expected);
    // A folder's own files come before its sub-folders, in byte order.
    EXPECT_EQ(got.front().substr(0, 6), ".env:1");
    EXPECT_EQ(got.back(), "sub/deeper/tail.txt:1: no newline at end foo");

    // Skipped: the binary, the 11 MiB file, the FIFO, the looping link and
    // the link to the key store; pruned: .git, node_modules, Build and the
    // link to its own folder.
    EXPECT_EQ(Chips(ours), (std::vector<std::string>{std::to_string(got.size()) + " matches",
                                                     "7 files searched", "5 skipped"}));
    EXPECT_NE(
        ours.body.find("\n[5 files were skipped and NOT searched: 1 binary, 1 over the 10 MiB per-file "
                       "limit, 1 unreadable, 1 not regular files (FIFO, socket or device), 1 Corvantis key "
                       "or connection stores (never read). A match count says nothing about skipped "
                       "content.]\n"),
        std::string::npos)
        << ours.body;
    EXPECT_EQ(ours.body.find("SECRET"), std::string::npos);

    // A lone binary target searches nothing, and says so.
    const GrepOutcome binary = Search("foo", tree + "/bin.dat", context);
    EXPECT_EQ(binary.error.substr(0, 30), "Nothing was searched: bin.dat ");
    EXPECT_TRUE(binary.body.empty());
    EXPECT_EQ(Chips(binary), (std::vector<std::string>{"failed", "1 skipped"}));
    const GrepOutcome pipe = Search("foo", tree + "/pipe", context);
    EXPECT_EQ(pipe.error,
              "Nothing was searched: pipe is not a regular file (a FIFO, socket or device), so it "
              "was never read.");
    // The exact 10 MiB file is searched; single files show their bare name.
    const GrepOutcome exact = Search("foo", tree + "/exact10.txt", context);
    EXPECT_EQ(exact.body, "exact10.txt:1: foo at exactly ten\n");
    EXPECT_EQ(Chips(exact), std::vector<std::string>{"1 match"});
}

TEST(GrepSearch, ContextLinesMergeIntoGroups) {
    cvtest::TempDir dir;
    std::string text;
    for (int i = 1; i <= 30; ++i)
        text += (i == 10 || i == 12 || i == 20 ? "hit " : "line ") + std::to_string(i) + "\n";
    cvtest::WriteFile(dir.Sub("a.txt"), text);
    ToolContext context;
    context.workingDir = dir.Path();
    GrepOutcome r = Search("hit 1", dir.Sub("a.txt"), context, 2);  // lines 10 and 12
    EXPECT_EQ(r.body,
              "a.txt-8- line 8\na.txt-9- line 9\na.txt:10: hit 10\na.txt-11- line 11\na.txt:12: hit 12\n"
              "a.txt-13- line 13\na.txt-14- line 14\n");
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"2 matches", "2 context lines"}));
    r = Search("hit", dir.Sub("a.txt"), context, 2);  // 10, 12 and 20
    const std::string second =
        "--\na.txt-18- line 18\na.txt-19- line 19\na.txt:20: hit 20\na.txt-21- line 21\n"
        "a.txt-22- line 22\n";
    ASSERT_GE(r.body.size(), second.size());
    EXPECT_EQ(r.body.substr(r.body.size() - second.size()), second);
    EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '\n'), 13);
    EXPECT_EQ(Chips(Search("hit 20", dir.Sub("a.txt"), context, 1))[1], "1 context lines");

    // The budget writes whole groups only and names the context size.
    std::string many;
    for (int i = 1; i <= 400; ++i) many += "hit " + std::string(60, 'x') + "\nplain\nplain\nplain\n";
    cvtest::WriteFile(dir.Sub("b.txt"), many);
    context.contextTokens = 4000;
    r = Search("hit", dir.Sub("b.txt"), context, 1);
    EXPECT_LE(r.body.find("\n[... truncated"), 4096u);
    EXPECT_NE(r.body.find("(ctx byte cap hit \xE2\x80\x94 ctx=4000 tokens) ...]\n"), std::string::npos);
    // The last group written is whole: its line after the match is there.
    EXPECT_NE(r.body.find("- plain\n\n[... truncated"), std::string::npos);
    EXPECT_EQ(r.body.find("hit"), 9u);
}

TEST(GrepSearch, CapsAndTheirNotices) {
    cvtest::TempDir dir;
    ToolContext context;
    context.workingDir = dir.Path();
    context.contextTokens = 200000;
    // Exactly 500 matches: the match cap, though nothing more was waiting.
    std::string text;
    for (int i = 0; i < 500; ++i) text += "m\n";
    cvtest::WriteFile(dir.Sub("m.txt"), text);
    GrepOutcome r = Search("m", dir.Sub("m.txt"), context);
    EXPECT_NE(
        r.body.find("\n[... truncated: showing 500 of 500 collected matches (match cap 500 hit) ...]\n"),
        std::string::npos);
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"500 matches", "truncated"}));

    // The 5000th file classified stops on reaching its line 256.
    const std::string tree = dir.Sub("many");
    ::mkdir(tree.c_str(), 0700);
    for (int i = 0; i < 4999; ++i) cvtest::WriteFile(tree + "/" + Numbered(i), "");
    std::string last;
    for (int i = 1; i <= 300; ++i) last += "needle " + std::to_string(i) + "\n";
    cvtest::WriteFile(tree + "/" + Numbered(4999), last);
    r = Search("needle", tree, context);
    EXPECT_NE(r.body.find("f4999.txt:255: needle 255\n\n[... truncated: showing 255 of 255 collected matches "
                          "(file-scan cap 5000 hit \xE2\x80\x94 some subtrees skipped) ...]\n"),
              std::string::npos)
        << r.body.substr(r.body.size() - 300);
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"255 matches", "5000 files searched", "truncated"}));
}

TEST(GrepSearch, NothingFoundTellsWhatWasNotSearched) {
    cvtest::TempDir dir;
    ToolContext context;
    context.workingDir = dir.Path();
    ::mkdir(dir.Sub("only").c_str(), 0700);
    ::mkdir(dir.Sub("only/.git").c_str(), 0700);
    ::mkdir(dir.Sub("only/node_modules").c_str(), 0700);
    cvtest::WriteFile(dir.Sub("only/.git/x"), "foo\n");
    GrepOutcome r = Search("foo", dir.Sub("only"), context);
    EXPECT_EQ(
        r.body,
        "(no matches)\n\n[2 directories were pruned from the walk (dot-directories and build/cache names "
        "such as node_modules, bin, obj, Debug, Release). Point grep at one directly if the target lives "
        "there.]\n");
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"0 matches", "0 files searched"}));

    cvtest::WriteFile(dir.Sub("bins/a.bin"), std::string("\0x", 2));
    r = Search("foo", dir.Sub("bins"), context);
    EXPECT_EQ(r.error,
              "Nothing was searched under " + dir.Sub("bins") +
                  ": every candidate file was skipped (1 binary). This is NOT a \"no matches\" result -- "
                  "no file was read.");

    // A NUL after the first 4 KiB: text.
    cvtest::WriteFile(dir.Sub("late.txt"), std::string(5000, 'a') + std::string(1, '\0') + "\nfoo\n");
    EXPECT_EQ(Search("foo", dir.Sub("late.txt"), context).body, "late.txt:2: foo\n");

    // A cancelled search keeps what it has and claims no "no matches".
    std::atomic<bool> cancel{true};
    r = Search("foo", dir.Sub("only"), context, 0, cancel);
    EXPECT_EQ(r.body.find("(no matches)"), std::string::npos);
    EXPECT_TRUE(r.cancelled);
    EXPECT_EQ(Chips(r).back(), "cancelled");
}

TEST(GrepSearch, LiteralHints) {
    const std::string base =
        "[grep matches literal text only; regex syntax is not interpreted, so '|' is not alternation and an "
        "escape like '\\(' searches for a backslash. This \"(no matches)\" applies only to that exact text.";
    struct Case {
        const char* pattern;
        std::string hint;
    } cases[] = {
        {"foo|bar", base + " Search the terms separately: 'foo', 'bar'.]\n"},
        {"^main", base + " Literal form: 'main'.]\n"},
        {"a.*b", base + "]\n"},
        {"a|", base + "]\n"},
        {"\\(x\\)", base + " Literal form: '(x)'.]\n"},
        {"plain text", ""},
        {"x$", base + " Literal form: 'x'.]\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(AddLiteralGrepHint(c.pattern), c.hint) << c.pattern;
}

TEST(GrepSearch, ClippedLinesEndOnAWholeCharacter) {
    const std::string ascii(250, 'a');
    EXPECT_EQ(ClipGrepLine(ascii.data(), ascii.size()), std::string(197, 'a') + "...");
    EXPECT_EQ(ClipGrepLine(ascii.data(), 200), std::string(200, 'a'));
    // Euro signs from byte 2: the one over bytes 194..196 ends at 196 and stays.
    std::string euros = "ab";
    while (euros.size() < 260) euros += "\xE2\x82\xAC";
    EXPECT_EQ(ClipGrepLine(euros.data(), euros.size()), euros.substr(0, 197) + "...");
    // From byte 3 the character at 195..197 would run past 196: cut before it.
    euros = "abc" + euros.substr(2);
    EXPECT_EQ(ClipGrepLine(euros.data(), euros.size()), euros.substr(0, 195) + "...");
}

TEST(GrepSearch, AFolderComesInWalkOrderWithItsCapWhereItFalls) {
    cvtest::TempDir dir;
    ToolContext context;
    context.workingDir = dir.Path();
    context.contextTokens = 200000;
    // Ten files of the folder itself, then thirty in a sub-folder, thirty
    // hits each: the cap falls on line 20 of the sub-folder's seventh file.
    const std::string tree = dir.Sub("walk");
    std::string thirty;
    for (int i = 1; i <= 30; ++i) thirty += "hit " + std::to_string(i) + "\n";
    for (int i = 0; i < 10; ++i) cvtest::WriteFile(tree + "/" + Numbered(i), thirty);
    for (int i = 0; i < 30; ++i) cvtest::WriteFile(tree + "/s/" + Numbered(i), thirty);
    GrepOutcome r = Search("hit", tree, context);
    std::vector<std::string> want;
    for (const std::string prefix : {"", "s/"})
        for (int f = 0; f < (prefix.empty() ? 10 : 7); ++f)
            for (int l = 1; l <= 30 && want.size() < 500; ++l)
                want.push_back(prefix + Numbered(f) + ":" + std::to_string(l) + ": hit " + std::to_string(l));
    std::vector<std::string> lines = SplitLines(r.body);
    ASSERT_GE(lines.size(), want.size());
    lines.resize(want.size());
    EXPECT_EQ(lines, want);
    EXPECT_EQ(Chips(r), (std::vector<std::string>{"500 matches", "17 files searched", "truncated"}));

    // Context groups run on across files: the next file's first group is
    // set apart.
    const std::string two = dir.Sub("two");
    cvtest::WriteFile(two + "/a.txt", "x\nhit\ny\n");
    cvtest::WriteFile(two + "/b.txt", "hit\nz\n");
    EXPECT_EQ(Search("hit", two, context, 1).body,
              "a.txt-1- x\na.txt:2: hit\na.txt-3- y\n--\nb.txt:1: hit\nb.txt-2- z\n");
}

TEST(GrepSearch, AFolderGivesWhatTheOneThreadWalkGivesEveryTime) {
    cvtest::TempDir dir;
    ToolContext context;
    context.workingDir = dir.Path();
    context.contextTokens = 200000;
    // Folders of files with a hit here and there, nested two deep, some empty.
    const std::string tree = dir.Sub("wide");
    for (int d = 0; d < 12; ++d)
        for (int e = 0; e < 5; ++e)
            for (int f = 0; f < (d + e) % 6; ++f) {
                std::string text;
                for (int l = 1; l <= 40; ++l)
                    text += (l % (13 + f + e) == 0 ? "a hit " : "plain ") + std::to_string(l) + "\n";
                cvtest::WriteFile(
                    tree + "/d" + std::to_string(d) + "/e" + std::to_string(e) + "/" + Numbered(f), text);
            }
    const StoreGuard guard(context);
    GrepSearchState one("hit", gNoCancel, guard);
    ASSERT_TRUE(GrepWalkDirectory(tree, "", one));  // no cap reached
    std::string want;
    for (const GrepMatch& m : one.matches)
        want += m.displayPath + ":" + std::to_string(m.line) + ": " + m.text + "\n";
    ASSERT_FALSE(one.matches.empty());
    for (int round = 0; round < 40; ++round) {
        const GrepOutcome r = Search("hit", tree, context);
        ASSERT_EQ(r.body, want) << "round " << round;
        ASSERT_EQ(Chips(r)[1], std::to_string(one.filesSearched) + " files searched");
    }
}
