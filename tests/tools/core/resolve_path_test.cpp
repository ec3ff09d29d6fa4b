// Model-written paths made absolute. Windows-style inputs sit beside their
// Linux twins: drive forms name nothing, "\" separates, case is kept.

#include "tools/core/resolve_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_home.h"
#include "tools/core/tool_context.h"

namespace {

// Runs the path helpers over inputs written the way a model might write them, mostly as tables
// walked by a loop that prints the failing input. The table tests on folding, containment and lane
// names work on text alone. The tests on links, existence, script lookup and tool paths build a
// temporary tree first. For the functions that resolve a path, an empty result means the input was
// refused. CurrentFolder supplies the expected prefix for the rows whose base is empty or
// relative.
std::string CurrentFolder() {
    char buffer[4096];
    // getcwd returns null when it fails, for instance when the path does not fit the buffer. The
    // empty result would then make the expected value "/rel".
    return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}

}  // namespace

TEST(ResolvePath, Table) {
    // Built before the table, because the two "~" rows take their expected text from this home.
    cvtest::TempHome home;
    ::setenv("CV_TEST_DIR", "/srv/data", 1);
    ::setenv("CV_TEST_REF", "$HOME", 1);
    ::unsetenv("CV_TEST_UNSET");
    const struct {
        // A std::string, not a C string, so that the row with an embedded NUL passes all three
        // bytes to ResolvePath instead of stopping at "a".
        std::string path;
        // A base that is not absolute is itself taken from the current folder: "rel" on base "b"
        // gives the current folder plus "/b/rel".
        std::string base;
        std::string expected;
    } rows[] = {
        {"../x", "/a/b", "/a/x"},
        {"..\\x", "/a/b", "/a/x"},  // "\" separates in a model-written path
        {"documents\\report.docx", "/w", "/w/documents/report.docx"},
        {"sub/./x/", "/h", "/h/sub/x"},
        {"a//b", "/h", "/h/a/b"},
        {"/etc/../tmp", "/h", "/tmp"},
        {"/..", "/h", "/"},
        {"\\tmp\\x", "/h", "/tmp/x"},  // one leading separator: from the root
        {"C:\\x", "/h", ""},           // drive forms have no Linux meaning
        {"C:/data", "/h", ""},
        {"C:", "/h", ""},
        {"C:notes.txt", "/h", ""},
        {"\\\\server\\share\\x", "/h", ""},  // nor do network shares
        {"  \"/tmp/q x\"  ", "/h", "/tmp/q x"},
        {"'rel'", "/h", "/h/rel"},
        {"\"", "/h", "/h/\""},                      // a lone quote has no pair to remove
        {"%CV_TEST_DIR%\\a", "/h", "/srv/data/a"},  // expanded before the root test
        {"$CV_TEST_DIR/a", "/h", "/srv/data/a"},
        {"${CV_TEST_DIR}", "/h", "/srv/data"},
        {"%CV_TEST_REF%/x", "/h", "/h/$HOME/x"},  // a value is not expanded again
        {"%CV_TEST_UNSET%/a", "/h", "/h/%CV_TEST_UNSET%/a"},
        {"50%", "/h", "/h/50%"},
        {"~/notes", "/h", home.Path() + "/notes"},
        {"~", "/h", home.Path()},
        {"Caf\xC3\xA9/ABC", "/Base", "/Base/Caf\xC3\xA9/ABC"},  // bytes and case kept
        {"   ", "/h", ""},
        {std::string("a\0b", 3), "/h", ""},
        {"rel", "", CurrentFolder() + "/rel"},
        {"rel", "b", CurrentFolder() + "/b/rel"},
    };
    for (const auto& row : rows) EXPECT_EQ(ResolvePath(row.path, row.base), row.expected) << row.path;
}

TEST(ResolvePath, LinksStayInThePath) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("deep/real/f.txt"), "x");
    // Folding by text gives the same answers with no link on disk, so the test says something
    // about links only if this one was really made.
    ASSERT_EQ(::symlink(dir.Sub("deep/real").c_str(), dir.Sub("link").c_str()), 0);
    // The result keeps the name "link" and is not rewritten to "deep/real".
    EXPECT_EQ(ResolvePath("link/f.txt", dir.Path()), dir.Sub("link/f.txt"));
    // "link/.." folds by text to the base, not to the target's parent "deep".
    EXPECT_EQ(ResolvePath("link/../f.txt", dir.Path()), dir.Sub("f.txt"));
}

// Outer blanks go first, then one matching pair of quotes. Blanks inside the quotes belong to the
// name, so "\" a \"" gives " a ". A lone quote or a mismatched pair stays as it is.
TEST(ResolvePath, TrimAndUnquote) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {{"  \"a b\"  ", "a b"}, {"'x'", "x"},   {"\"", "\""}, {"\"a'", "\"a'"},
                {"\" a \"", " a "},     {"\t\r\n", ""}, {"''", ""},   {"plain", "plain"}};
    for (const auto& row : rows) EXPECT_EQ(TrimAndUnquotePath(row.in), row.out) << row.in;
}

TEST(IsPathWithin, Table) {
    const struct {
        const char* path;
        const char* root;
        // Whole folder names are compared after folding: "/a/rootx/y" begins with the text
        // "/a/root" but lies outside it, and "/a/root/../x" folds to "/a/x". An empty or relative
        // argument is within nothing.
        bool within;
    } rows[] = {
        {"/a/root", "/a/root", true},
        {"/a/root/sub", "/a/root", true},
        {"/a/root/sub", "/a/root/", true},
        {"/a/root/", "/a/root", true},
        {"/a/root/./sub", "/a/root", true},
        {"/a/rootx/y", "/a/root", false},
        {"/a/ROOT/b", "/a/root", false},  // case-sensitive file system
        {"/a/root/../x", "/a/root", false},
        {"/x", "/", true},
        {"/", "/", true},
        {"c:/work/sub", "C:\\Work\\", false},
        {"/a/root", "", false},
        {"", "/a/root", false},
        {"a/root/x", "/a/root", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsPathWithin(row.path, row.root), row.within) << row.path << " in " << row.root;
}

TEST(ExistenceTests, FilesFoldersAndLinks) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("f.txt"), "x");
    ::mkdir(dir.Sub("d").c_str(), 0700);
    // The link is followed for the directory test, so "to-d" counts as a directory and not as a
    // file.
    ASSERT_EQ(::symlink(dir.Sub("d").c_str(), dir.Sub("to-d").c_str()), 0);
    // The target is never created. The link still has to count as a file, unlike "missing", which
    // has no entry at all.
    ASSERT_EQ(::symlink(dir.Sub("gone").c_str(), dir.Sub("dangling").c_str()), 0);
    const struct {
        std::string path;
        bool directory;
        bool file;
    } rows[] = {
        {dir.Sub("f.txt"), false, true},    {dir.Sub("d"), true, false},
        {dir.Sub("to-d"), true, false},     {dir.Sub("dangling"), false, true},
        {dir.Sub("missing"), false, false}, {"", false, false},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(IsExistingDirectory(row.path), row.directory) << row.path;
        EXPECT_EQ(IsExistingFile(row.path), row.file) << row.path;
    }
}

TEST(IsProjectPath, Table) {
    // A known folder or file name has to come first, in either case, after an optional "project"
    // or "." in front. Quotes and the blanks inside them are dropped as well, as the templates row
    // shows.
    for (const char* yes : {"PROJECT.md", "project/inputs/a.csv", "Sources\\x", ".\\notes", "outputs",
                            "\" templates/t.docx \"", "Requirements.TXT", "project\\Workflows\\w"})
        EXPECT_TRUE(IsProjectPath(yes)) << yes;
    // The prefix "project/" alone is not enough, and "inputs2" only begins like a known name. The
    // other rows are rooted, carry a drive, start at home or climb out with "..".
    for (const char* no : {"project/readme.txt", "inputs2/x", "C:\\inputs\\x", "C:inputs\\x", "..\\inputs",
                           "inputs/../../x", "\\inputs\\x", "~/inputs", "./../inputs"})
        EXPECT_FALSE(IsProjectPath(no)) << no;
}

TEST(ResolveChatLanePath, ConversationSharedAndRootWorkspaces) {
    // Used only as text. None of these folders is created, so the results cannot depend on what
    // exists.
    const std::string conv = "/home/u/Corvantis/Chats/2026-01-02_t_0123abcd";
    const struct {
        // The lane name matches in either case but is returned in its fixed spelling: "./pdfs"
        // becomes "PDFs" and "DOCUMENTS" becomes "Documents".
        std::string path;
        // The lane sits beside the workspace, so the last folder is replaced:
        // ".../Shared/Workspace" with "Scripts/tool.py" gives ".../Shared/Scripts/tool.py". A
        // Workspace outside the Corvantis tree has no lanes.
        std::string working;
        std::string expected;
    } rows[] = {
        {"documents\\report.docx", conv + "/Workspace", conv + "/Documents/report.docx"},
        {"DOCUMENTS/sub\\a.txt", conv + "/workspace", conv + "/Documents/sub/a.txt"},
        {"./pdfs", conv + "/Workspace", conv + "/PDFs"},
        {"Documents/../../x", conv + "/Workspace", ""},
        {"Documents\\..\\..\\x", conv + "/Workspace", ""},
        {"C:\\Documents\\x", conv + "/Workspace", ""},
        {"Documents//etc/passwd", conv + "/Workspace", ""},  // the rest may not leave the lane
        {"Documents/$HOME", conv + "/Workspace", ""},
        {"Scripts/tool.py", "/home/u/Corvantis/Shared/Workspace", "/home/u/Corvantis/Shared/Scripts/tool.py"},
        {"word", "/home/u/Corvantis/Workspace", "/home/u/Corvantis/Word"},
        {"Documents/x", "/home/u/other/Workspace", ""},
        {"Documents/x", "/Workspace", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ResolveChatLanePath(row.path, row.working), row.expected)
            << row.path << " from " << row.working;
}

TEST(ResolveScriptsLaneFile, BareNamesOfExistingScripts) {
    cvtest::TempDir dir;
    const std::string conv = dir.Sub("Chats/2026-01-02_t_0123abcd");
    cvtest::WriteFile(conv + "/Scripts/tool.py", "print(1)");
    ToolContext context;
    // The trailing slash is deliberate: it must not hide the Workspace folder name or leave a
    // double slash in the result.
    context.workingDir = conv + "/Workspace/";
    for (const char* name : {"tool.py", "Scripts/tool.py", "Scripts\\tool.py"})
        EXPECT_EQ(ResolveScriptsLaneFile(name, context), conv + "/Scripts/tool.py") << name;
    // The name is taken literally: the leading blank is not trimmed, and "scripts" in lower case
    // is not the lane, although ResolveChatLanePath accepts either case.
    for (const char* name : {"sub/tool.py", "..tool.py", "missing.py", "scripts/tool.py", "", " tool.py"})
        EXPECT_EQ(ResolveScriptsLaneFile(name, context), "") << name;
    // Here the working folder must be spelled "Workspace" exactly, so the script is not found
    // although it is still on disk.
    context.workingDir = conv + "/workspace";
    EXPECT_EQ(ResolveScriptsLaneFile("tool.py", context), "");
    // With no working folder there is no lane to look in, and the lookup returns empty.
    context.workingDir.clear();
    EXPECT_EQ(ResolveScriptsLaneFile("tool.py", context), "");
}

TEST(ResolveToolPath, BackslashesAndDriveFormsFromAModel) {
    cvtest::TempDir dir;
    const std::string conv = dir.Sub("Chats/2026-01-02_t_0123abcd");
    const std::string work = conv + "/Workspace";
    cvtest::WriteFile(work + "/notes/a.txt", "here");
    cvtest::WriteFile(conv + "/Documents/report.docx", "lane");
    // Starts as true so that the first call has to write false itself.
    bool inLane = true;
    EXPECT_EQ(ResolveToolPath("notes\\a.txt", work, "", &inLane), work + "/notes/a.txt");
    EXPECT_FALSE(inLane);
    EXPECT_EQ(ResolveToolPath("documents\\report.docx", work, "", &inLane), conv + "/Documents/report.docx");
    EXPECT_TRUE(inLane);
    // Follows a call that set the flag to true, so a refused path is shown to clear it too.
    EXPECT_EQ(ResolveToolPath("C:\\notes\\a.txt", work, "", &inLane), "");
    EXPECT_FALSE(inLane);
}
