// Which targets lie within a chat's write roots, and how a refusal lists
// them. Comparison is exact: a case twin or a name sharing a prefix is
// outside.

#include <gtest/gtest.h>

#include "tools/core/tool_context.h"
#include "tools/files/write_roots.h"

namespace {

// The table gives each path with the verdict and the root that must be named for it, so both
// lookups are held to one answer. The empty string among the granted roots must match nothing:
// taken as a prefix it would let in every path, and "/home/u/x" would no longer be outside.
TEST(WriteRoots, WithinIsExactAfterResolution) {
    ToolContext context;
    context.workingDir = "/home/u/work";
    context.projectRoot = "/home/u/proj";
    context.grantedWriteRoots = {"", "/data/granted"};
    const struct {
        const char* path;
        bool within;
        const char* root;
    } cases[] = {
        {"/home/u/work", true, "/home/u/work"},
        {"/home/u/work/a/b.txt", true, "/home/u/work"},
        {"/home/u/Work/a.txt", false, ""},
        {"/home/u/work2/a.txt", false, ""},
        {"/home/u/proj/Notes/n.md", true, "/home/u/proj"},
        {"/data/granted/x", true, "/data/granted"},
        {"/data/GRANTED/x", false, ""},
        {"/home/u/x", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsWithinWriteRoots(c.path, context), c.within) << c.path;
        EXPECT_EQ(FindWriteRoot(c.path, context), c.root) << c.path;
    }
}

// With no project root set, "Notes/n.md" falls back to the working folder. Once one is set, that
// path moves to the project while the bare "q.txt" stays in the working folder.
TEST(WriteRoots, ResolvesProjectPathsAgainstTheProject) {
    ToolContext context;
    context.workingDir = "/home/u/work";
    EXPECT_EQ(ResolveWriteTarget("Notes/n.md", context), "/home/u/work/Notes/n.md");
    context.projectRoot = "/home/u/proj";
    EXPECT_EQ(ResolveWriteTarget("Notes/n.md", context), "/home/u/proj/Notes/n.md");
    // From "/home/u/proj" the first ".." cancels "a" and the second climbs to "/home/u". Resolving
    // alone does not refuse the result.
    EXPECT_EQ(ResolveWriteTarget("a/../../x.txt", context), "/home/u/x.txt");
    EXPECT_EQ(ResolveWriteTarget("  \"q.txt\" ", context), "/home/u/work/q.txt");
    EXPECT_EQ(ResolveWriteTarget("", context), "");
}

TEST(WriteRoots, RefusalListsTheRootsAligned) {
    ToolContext context;
    context.workingDir = "/w";
    context.skillsFolder = "/s";
    context.grantedWriteRoots = {"/g1", "", "/g2"};
    // The unset project root and the empty granted entry get no line.
    EXPECT_EQ(WriteRootRefusal("Refuses to write outside the allowed write roots.", "/x", context),
              "Refuses to write outside the allowed write roots.\n"
              "  resolved: /x\n"
              "  cwd:      /w\n"
              "  skills:   /s\n"
              "  granted:  /g1\n"
              "  granted:  /g2");
    // The cwd line is printed even when its value is empty.
    EXPECT_EQ(DescribeWriteRoots("", "", "", {}), "\n  cwd:      ");
}

TEST(WriteRoots, LeafNames) {
    EXPECT_EQ(PathLeafName("/a/b.txt"), "b.txt");
    EXPECT_EQ(PathLeafName("a\\b.txt"), "a\\b.txt");  // a name character here
    EXPECT_EQ(PathLeafName("plain"), "plain");
    EXPECT_EQ(PathLeafName("/a/"), "");
    const struct {
        const char* leaf;
        bool safe;
        const char* suggestion;
    } cases[] = {
        {"notes.txt", true, "notes.txt"},
        {"con.txt", false, "_con.txt"},
        {"a..b.txt", false, "a__b.txt"},
        {"a\\b.txt", false, "a_b.txt"},
        {"trail. ", false, "trail"},
        {"", false, ""},
        {"..", false, "__"},
        {"x:y", false, "x_y"},
    };
    for (const auto& c : cases) {
        // The marker shows that the suggestion is written for safe names too, and is cleared for
        // an empty one.
        std::string suggestion = "unset";
        EXPECT_EQ(IsSafeLeafName(c.leaf, &suggestion), c.safe) << c.leaf;
        EXPECT_EQ(suggestion, c.suggestion) << c.leaf;
    }
}

}  // namespace
