// Path repair on a fixture tree: a conversation's working folder with its
// chat lanes, a project with Sources, Workflows and Outputs, and Skills.

#include <gtest/gtest.h>

#include "app/path_helpers.h"
#include "projects/project_manager.h"
#include "tests/support/temp_home.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_context.h"
#include "tools/files/path_repair.h"

namespace {

// Adapts the ProjectManager lookups, which fill a ProjectWorkflowInfo, to the resolver signature,
// which hands back a path. Path repair thus runs against the real lookups on the fixture tree.
ToolReferenceResolvers ProjectResolvers() {
    // The function pointer is captured by value, so the returned lambda stays valid after this one
    // has returned.
    auto project = [](auto lookup) {
        return
            [lookup](const std::string& root, const std::string& ref, std::string& path, std::string& error) {
                ProjectWorkflowInfo info;
                const bool ok = lookup(root, ref, info, error);
                // The path is copied even when the lookup fails, so a caller has to go by the
                // returned bool.
                path = info.path;
                return ok;
            };
    };
    // Skill lookups take no project root. The root parameter is accepted and ignored so that all
    // resolvers share one signature.
    auto skill = [](auto lookup) {
        return [lookup](const std::string&, const std::string& ref, std::string& path, std::string& error) {
            ProjectWorkflowInfo info;
            const bool ok = lookup(ref, info, error);
            path = info.path;
            return ok;
        };
    };
    ToolReferenceResolvers r;
    r.source = project(&ProjectManager::ResolveSourceReference);
    r.workflow = project(&ProjectManager::ResolveWorkflowReference);
    r.workflowScript = project(&ProjectManager::ResolveWorkflowScriptReference);
    r.skill = skill(&ProjectManager::ResolveSkillReference);
    r.skillScript = skill(&ProjectManager::ResolveSkillScriptReference);
    return r;
}

// The tree has a conversation, a project and the Skills side by side under one root. Tests alter
// the context, for example by clearing projectRoot, and gtest builds a fresh fixture for each
// test, so such changes do not carry over.
class PathRepairTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = home.Sub("Corvantis");
        conversation = root + "/Chats/2026-12-27_fixture_ab12cd34";
        // The working folder is a sibling of Documents, so a relative "Documents/..." names
        // nothing inside it and has to be found as a lane of the conversation.
        work = conversation + "/Workspace";
        project = root + "/Projects/demo";
        cvtest::MakeDirs(work);
        cvtest::WriteFile(work + "/notes.txt", "n");
        cvtest::WriteFile(conversation + "/Documents/report.docx", "d");
        cvtest::WriteFile(project + "/Sources/Q3 Report.pdf", "p");
        cvtest::WriteFile(project + "/Workflows/weekly/WORKFLOW.md", "w");
        cvtest::WriteFile(project + "/Workflows/weekly/run.py", "print(1)");
        cvtest::MakeDirs(project + "/Outputs");
        // "weekly" exists both as a workflow and as a Skill to test precedence, while "digest" is
        // a Skill only.
        cvtest::WriteFile(root + "/Skills/weekly/SKILL.md", "s");
        cvtest::WriteFile(root + "/Skills/digest/SKILL.md", "s");
        cvtest::WriteFile(root + "/Skills/digest/tidy.py", "print(2)");
        context.workingDir = work;
        context.projectRoot = project;
        context.referenceResolvers = ProjectResolvers();
    }

    // Owns the temporary tree that the paths below point into; they are filled in SetUp because
    // they derive from it.
    cvtest::TempHome home;
    std::string root, conversation, work, project;
    ToolContext context;
};

}  // namespace

TEST_F(PathRepairTest, ArgumentsThatNameSomethingComeBackByteForByte) {
    // Blanks and quotes around a name that exists are returned too, not stripped. "Sources" exists
    // in the project rather than in the working folder, and that is enough to leave it alone.
    for (const std::string& argument : std::vector<std::string>{
             "  notes.txt \t", "notes.txt", "\"notes.txt\"", work + "/notes.txt", "Sources"}) {
        EXPECT_EQ(ResolvePathArgumentWithRepairs(argument, context), argument) << argument;
        EXPECT_EQ(ResolveProjectFolderAlias(argument, context), argument) << argument;
    }
    // Nothing better found: also unchanged, untrimmed.
    for (const std::string argument : {" missing.txt ", "/nowhere/x", "", "note"})
        EXPECT_EQ(ResolvePathArgumentWithRepairs(argument, context), argument) << argument;
}

TEST_F(PathRepairTest, RewritesFindSourcesLanesWorkflowsAndSkills) {
    // The rows show how loose a name may be: wrong case, no extension, no Sources folder in front,
    // or the singular "skill/" as a prefix. "run.py" and "tidy" are scripts, found inside a
    // workflow and a Skill without naming either.
    struct Case {
        std::string argument;
        std::string expected;
    } cases[] = {
        {"sources/q3 report", project + "/Sources/Q3 Report.pdf"},
        {" q3 report.pdf ", project + "/Sources/Q3 Report.pdf"},
        {"documents/report.docx", conversation + "/Documents/report.docx"},
        {"Documents/report.docx", conversation + "/Documents/report.docx"},
        // Both a workflow and a Skill are called weekly: the workflow wins.
        {"weekly", project + "/Workflows/weekly/WORKFLOW.md"},
        {"skill/digest", root + "/Skills/digest/SKILL.md"},
        {"run.py", project + "/Workflows/weekly/run.py"},
        {"tidy", root + "/Skills/digest/tidy.py"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ResolvePathArgumentWithRepairs(c.argument, context), c.expected) << c.argument;

    // Without a project only the lanes and the Skills are looked at.
    context.projectRoot.clear();
    // With no project the workflow of the same name is out of reach, so the Skill answers.
    EXPECT_EQ(ResolvePathArgumentWithRepairs("weekly", context), root + "/Skills/weekly/SKILL.md");
    EXPECT_EQ(ResolvePathArgumentWithRepairs("sources/q3 report", context), "sources/q3 report");
    EXPECT_EQ(ResolvePathArgumentWithRepairs("documents/report.docx", context),
              conversation + "/Documents/report.docx");
    // Without resolvers the repair cannot look anything up and leaves it.
    context.projectRoot = project;
    context.referenceResolvers = ToolReferenceResolvers();
    EXPECT_EQ(ResolvePathArgumentWithRepairs("weekly", context), "weekly");
}

TEST_F(PathRepairTest, FolderAliasesOnlyWhenNothingOfThatNameExists) {
    // The fixture created "Outputs", so on a case-sensitive file system "outputs" names nothing
    // and the alias applies.
    EXPECT_EQ(ResolveProjectFolderAlias("outputs", context), project + "/Outputs");
    EXPECT_EQ(ResolveProjectFolderAlias(" Project Outputs ", context), project + "/Outputs");
    EXPECT_EQ(ResolveProjectFolderAlias("Project\\Sources", context), project + "/Sources");
    // Neither Notes nor PROJECT.md was created, so an alias may return a path that does not exist
    // yet.
    EXPECT_EQ(ResolveProjectFolderAlias("notes", context), project + "/Notes");
    EXPECT_EQ(ResolveProjectFolderAlias("project.md", context), project + "/PROJECT.md");
    // Skills belong to the common root, not to the project, which is why this alias still works
    // below once the project is cleared.
    EXPECT_EQ(ResolveProjectFolderAlias("skills", context), root + "/Skills");
    // An existing item of the alias's name wins over the alias.
    cvtest::MakeDirs(project + "/outputs");
    // The folder just made differs from Outputs only in case, so this check needs a case-sensitive
    // file system.
    EXPECT_EQ(ResolveProjectFolderAlias("outputs", context), "outputs");

    context.projectRoot.clear();
    EXPECT_EQ(ResolveProjectFolderAlias("skills", context), root + "/Skills");
    EXPECT_EQ(ResolveProjectFolderAlias("outputs", context), "outputs");
    // Documents is a lane of the conversation and depends on the working folder alone.
    EXPECT_EQ(ResolveProjectFolderAlias("documents", context), conversation + "/Documents");
}

TEST_F(PathRepairTest, MultiLineArgumentsAndTheFirstLineRewrite) {
    const std::string multi = "documents/report.docx\nsecond line";
    // The first line alone would be repaired, as shown below, but an argument with a line break is
    // not treated as one path.
    EXPECT_EQ(ResolvePathArgumentWithRepairs(multi, context), multi);
    EXPECT_EQ(RepairPathArgument(multi, context), multi);
    EXPECT_EQ(RepairSkillPathArgument("weekly\r\nx", context), "weekly\r\nx");

    // Only the text before the line break is rewritten; the "\r\n" and everything after it are
    // kept exactly.
    EXPECT_EQ(RepairFirstLinePathArgument("documents/report.docx\r\n{\"a\": 1}\nend", context),
              conversation + "/Documents/report.docx\r\n{\"a\": 1}\nend");
    EXPECT_EQ(RepairFirstLinePathArgument("q3 report\n{}", context), project + "/Sources/Q3 Report.pdf\n{}");
    EXPECT_EQ(RepairFirstLinePathArgument("notes.txt\r\n{}", context), "notes.txt\r\n{}");
    // A blank first line offers nothing to look up, so it is not trimmed either.
    EXPECT_EQ(RepairFirstLinePathArgument("  \r\n{}", context), "  \r\n{}");
}

TEST(ToolPathResolution, ProjectPathsAndLanes) {
    // These tests create no files for the paths, so the decision rests on the text: PROJECT.md or
    // a known folder name, with an optional "project/" or "./" in front, in any case and with
    // either slash.
    for (const char* yes :
         {"PROJECT.md", "project/inputs/a.csv", "Sources\\x", "./notes", "outputs", "'sources/a'"})
        EXPECT_TRUE(IsProjectPath(yes)) << yes;
    // The folder name must match as a whole, so "inputs2" fails. Absolute paths and those that
    // climb out with ".." are refused as well.
    for (const char* no : {"project/readme.txt", "inputs2/x", "/inputs/x", "../inputs", "inputs/../../x", ""})
        EXPECT_FALSE(IsProjectPath(no)) << no;

    const std::string conv = "/home/u/Corvantis/Chats/2026-01-02_t_0123abcd";
    // The Workspace component is replaced by the lane, written in its proper case: "documents"
    // becomes "Documents".
    EXPECT_EQ(ResolveChatLanePath("documents/report.docx", conv + "/Workspace"),
              conv + "/Documents/report.docx");
    EXPECT_EQ(ResolveChatLanePath("filled forms", conv + "/Workspace/"), conv + "/Filled Forms");
    // The shared workspace and the one directly under the root have lanes beside them too, not
    // only those of a conversation.
    EXPECT_EQ(ResolveChatLanePath("Documents/x", "/home/u/Corvantis/Shared/Workspace"),
              "/home/u/Corvantis/Shared/Documents/x");
    EXPECT_EQ(ResolveChatLanePath("Documents/x", "/home/u/Corvantis/Workspace"),
              "/home/u/Corvantis/Documents/x");
    // An empty result means "not a lane path", and a path that would leave the lane through ".."
    // counts as that.
    for (const char* refused : {"Documents/../../x", "/Documents/x", "Downloads/x", ""})
        EXPECT_EQ(ResolveChatLanePath(refused, conv + "/Workspace"), "") << refused;
    // The working folder must be called Workspace, and the next check shows that the name alone is
    // not enough.
    EXPECT_EQ(ResolveChatLanePath("Documents/x", conv + "/Work"), "");
    EXPECT_EQ(ResolveChatLanePath("Documents/x", "/tmp/Workspace"), "");
}

TEST(ToolPathResolution, ToolPathPrefersWhatExists) {
    cvtest::TempHome home;
    const std::string conv = home.Sub("Corvantis/Chats/2026-01-02_t_0123abcd");
    const std::string work = conv + "/Workspace";
    const std::string project = home.Sub("proj");
    cvtest::WriteFile(work + "/Documents/a.txt", "work copy");
    // a.txt exists in the working folder and in the lane, b.txt in the lane only, so the two
    // lookups show which place comes first.
    cvtest::WriteFile(conv + "/Documents/a.txt", "lane copy");
    cvtest::WriteFile(conv + "/Documents/b.txt", "lane only");
    cvtest::WriteFile(project + "/Sources/s.txt", "s");
    // Starts as true so that the first lookup proves the flag is also written when the lane was
    // not used.
    bool inLane = true;
    EXPECT_EQ(ResolveToolPath("Documents/a.txt", work, "", &inLane), work + "/Documents/a.txt");
    EXPECT_FALSE(inLane);
    EXPECT_EQ(ResolveToolPath("Documents/b.txt", work, "", &inLane), conv + "/Documents/b.txt");
    EXPECT_TRUE(inLane);
    EXPECT_EQ(ResolveToolPath("Sources/s.txt", work, project, &inLane), project + "/Sources/s.txt");
    // A project path that names nothing stays under the project root.
    EXPECT_EQ(ResolveToolPath("Sources/none.txt", work, project, &inLane), project + "/Sources/none.txt");
    EXPECT_FALSE(inLane);
    // An empty argument gives an empty path, not the working folder or the project root.
    EXPECT_EQ(ResolveToolPath("", work, project, &inLane), "");
}
