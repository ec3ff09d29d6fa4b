// Short references resolved over one fixture tree: a table per resolver,
// each row the file it names or the exact sentence why not.

#include <gtest/gtest.h>

#include <string>

#include "app/app_folders.h"
#include "projects/project_manager.h"
#include "tests/support/temp_home.h"

namespace {

// Resolves short, loosely typed references to sources, workflows, Skills and their scripts, and
// compares the file found or the sentence returned. A fixture builds one tree of projects and
// Skills afresh for each of its tests; thin adapters give the resolvers one signature, so that a
// single routine can run a table of rows against any of them. Rows run in order against the same
// tree, which matters where a lookup changes files. The last test does without the fixture because
// it needs a home with no Skills.
const std::string kWeeklyReport = "---\nname: weekly-report\n---\n";

// One lookup and its expected outcome. A row has either a path or an error: Check reads an empty
// path as "must fail", so a row for a success leaves the error empty.
struct Row {
    const char* project;  // under Projects; unused by the Skill resolvers
    std::string reference;
    std::string path;   // relative to the user root; empty when it fails
    std::string error;  // "<root>" stands for the user root
};

using Resolver = bool (*)(const std::string& root, const std::string& reference, ProjectWorkflowInfo& out,
                          std::string& error);

// Holds the tree the tables refer to. The names in it are chosen to collide or nearly collide, so
// adding a file here can turn a match in some table into an ambiguity.
class References : public ::testing::Test {
protected:
    void SetUp() override {
        // The temporary home is a member, so it has been constructed by the time SetUp asks for
        // the root.
        m_root = GetUserRootDir();
        const std::string refs = m_root + "/Projects/Refs";
        // report.pdf and report.docx share a stem, and "Q3 Report.pdf" contains "report.pdf" when
        // case is ignored. README has no extension, and the dot file must not be listed.
        for (const char* name : {"Q3 Report.pdf", "report.pdf", "report.docx", "README", ".hidden"})
            cvtest::WriteFile(refs + "/Sources/" + name, name);
        cvtest::MakeDirs(refs + "/Sources/sub");
        // Two scripts are called run.py, one beside its contract and one in scripts/. Both places
        // are searched, so the bare name is ambiguous in this project.
        cvtest::WriteFile(refs + "/Workflows/a/WORKFLOW.md", "a");
        cvtest::WriteFile(refs + "/Workflows/a/run.py", "print('a')");
        cvtest::WriteFile(refs + "/Workflows/b/WORKFLOW.md", "b");
        cvtest::WriteFile(refs + "/Workflows/b/scripts/run.py", "print('b')");
        cvtest::WriteFile(refs + "/Workflows/weekly/WORKFLOW.md", "weekly");
        cvtest::WriteFile(refs + "/Workflows/plan.workflow.md", "plan");  // the older flat form
        cvtest::WriteFile(refs + "/Workflows/tool.py", "print('tool')");
        cvtest::WriteFile(refs + "/Workflows/loose/x.py", "no contract beside it");

        // Solo has an empty Sources folder and a single run.py, so the same reference that is
        // ambiguous in Refs can be resolved here.
        const std::string solo = m_root + "/Projects/Solo";
        cvtest::MakeDirs(solo + "/Sources");
        cvtest::WriteFile(solo + "/Workflows/a/WORKFLOW.md", "a");
        cvtest::WriteFile(solo + "/Workflows/a/run.py", "print('solo')");

        // These are two files on a file system that tells case apart, which the rows for this
        // project depend on. The project has no Workflows folder either.
        const std::string cased = m_root + "/Projects/Cased";
        cvtest::WriteFile(cased + "/Sources/Report.pdf", "upper");
        cvtest::WriteFile(cased + "/Sources/report.pdf", "lower");

        const std::string skills = m_root + "/Skills";
        cvtest::WriteFile(skills + "/weekly-report/SKILL.md", kWeeklyReport);
        cvtest::WriteFile(skills + "/weekly-report/report.py", "print(1)");
        cvtest::WriteFile(skills + "/weekly-digest/SKILL.md", "---\nname: weekly-digest\n---\n");
        cvtest::WriteFile(skills + "/weekly-digest/scripts/digest_helper.py", "print(2)");
        cvtest::WriteFile(skills + "/nocontract/x.py", "print(3)");
        // SKILL.md is a folder here. It still counts as a contract when references are resolved.
        cvtest::MakeDirs(skills + "/folderish/SKILL.md");
    }

    // Runs each row through one resolver and compares the return value, the path, the error and
    // the name. The label in the messages names the project and the reference, so that a failing
    // row can be found in its table.
    void Check(const std::vector<Row>& rows, Resolver resolve) {
        for (const Row& row : rows) {
            const std::string root = row.project ? m_root + "/Projects/" + row.project : std::string();
            // Starts with old values in all fields, so a resolver that returns early without
            // clearing its outputs is caught.
            ProjectWorkflowInfo out{"stale", "stale", 7};
            std::string error = "stale";
            const bool ok = resolve(root, row.reference, out, error);
            const std::string where =
                std::string(row.project ? row.project : "-") + " '" + row.reference + "'";
            EXPECT_EQ(ok, !row.path.empty()) << where;
            EXPECT_EQ(out.path, row.path.empty() ? std::string() : m_root + "/" + row.path) << where;
            std::string expected = row.error;
            const size_t at = expected.find("<root>");
            // "<root>" is six characters long, and one occurrence is replaced. The real root
            // differs with the temporary home, so the tables cannot spell it out.
            if (at != std::string::npos) expected.replace(at, 6, m_root);
            EXPECT_EQ(error, expected) << where;
            if (ok) {
                // A contract is named after its folder, a file after itself.
                const std::string leaf = out.path.substr(out.path.rfind('/') + 1);
                // For Skills/weekly-report/SKILL.md the folder part ends in "weekly-report" and
                // the expected name is "weekly-report.workflow.md"; for Workflows/tool.py it is
                // just "tool.py".
                const std::string folder = out.path.substr(0, out.path.rfind('/'));
                const bool contract = leaf == "SKILL.md" || leaf == "WORKFLOW.md";
                EXPECT_EQ(out.name, contract ? folder.substr(folder.rfind('/') + 1) + ".workflow.md" : leaf)
                    << where;
            } else {
                EXPECT_EQ(out.name, "") << where;
                EXPECT_EQ(out.size, 0) << where;
            }
        }
    }

    // GoogleTest builds a new fixture object for each test, so files moved by a lookup in one test
    // do not reach the next.
    cvtest::TempHome m_home;
    std::string m_root;
};

bool Source(const std::string& root, const std::string& ref, ProjectWorkflowInfo& out, std::string& error) {
    return ProjectManager::ResolveSourceReference(root, ref, out, error);
}
bool Workflow(const std::string& root, const std::string& ref, ProjectWorkflowInfo& out, std::string& error) {
    return ProjectManager::ResolveWorkflowReference(root, ref, out, error);
}
bool WorkflowScript(const std::string& root, const std::string& ref, ProjectWorkflowInfo& out,
                    std::string& error) {
    return ProjectManager::ResolveWorkflowScriptReference(root, ref, out, error);
}
// Skills belong to the user and not to a project, so the root is accepted to fit the Resolver
// signature and then ignored.
bool Skill(const std::string&, const std::string& ref, ProjectWorkflowInfo& out, std::string& error) {
    return ProjectManager::ResolveSkillReference(ref, out, error);
}
bool SkillScript(const std::string&, const std::string& ref, ProjectWorkflowInfo& out, std::string& error) {
    return ProjectManager::ResolveSkillScriptReference(ref, out, error);
}

const std::string kQ3 = "Projects/Refs/Sources/Q3 Report.pdf";

// Matching ignores case and goes from strict to loose: the whole name, then the stem, then a part
// of the name. A pass that finds two files ends in an ambiguity error and does not pick one.
TEST_F(References, Sources) {
    // Quotes, a leading "./" and folder words are stripped first, even two in a row: "project
    // sources/source/q3" leaves "q3", which is found inside "Q3 Report.pdf". "report" equals the
    // stems of report.pdf and report.docx, so it is ambiguous. Drive, absolute and network paths
    // are refused before any matching. In Cased even the exact spelling "Report.pdf" is ambiguous,
    // because both files are equal once case is ignored.
    Check({{"Refs", "Sources\\Q3 Report.pdf", kQ3, ""},
           {"Refs", "sources/q3 report.pdf", kQ3, ""},
           {"Refs", "'q3 report.pdf'", kQ3, ""},
           {"Refs", "./sources/Q3 REPORT.PDF", kQ3, ""},
           {"Refs", "source/q3 report", kQ3, ""},
           {"Refs", "project sources/source/q3", kQ3, ""},
           // The exact pass comes before the stem pass.
           {"Refs", "report.pdf", "Projects/Refs/Sources/report.pdf", ""},
           {"Refs", "report", "", "Project source reference is ambiguous: report"},
           {"Refs", "readme", "Projects/Refs/Sources/README", ""},
           {"Refs", "Sources/Nothing Here", "", "No matching project source found in Sources/: Nothing Here"},
           {"Refs", "sub", "", "No matching project source found in Sources/: sub"},
           {"Refs", "hidden", "", "No matching project source found in Sources/: hidden"},
           {"Refs", "C:\\data\\a.pdf", "", "Not a project source reference."},
           {"Refs", "/a.pdf", "", "Not a project source reference."},
           {"Refs", "\\\\server\\share\\a.pdf", "", "Not a project source reference."},
           {"Refs", "  ", "", "Project source reference is blank."},
           {"Refs", "sources/", "", "Project source reference is blank."},
           {"Solo", "anything", "", "This project has no source files in Sources/."},
           // Two files that differ in case are two files.
           {"Cased", "report.pdf", "", "Project source reference is ambiguous: report.pdf"},
           {"Cased", "Report.pdf", "", "Project source reference is ambiguous: Report.pdf"}},
          Source);
}

// A reference may name the folder or the older "<folder>.workflow.md" form, and "skill/" is
// accepted as a prefix too. "w" is ambiguous although weekly is the one folder with that letter,
// because the ending ".workflow.md" belongs to the names that are searched. The folder loose has a
// script but no WORKFLOW.md, so it is no workflow.
TEST_F(References, Workflows) {
    // First: the flat file becomes a folder on this very lookup.
    Check({{"Refs", "plan", "Projects/Refs/Workflows/plan/WORKFLOW.md", ""},
           {"Refs", "workflow/weekly", "Projects/Refs/Workflows/weekly/WORKFLOW.md", ""},
           {"Refs", "skill/Weekly", "Projects/Refs/Workflows/weekly/WORKFLOW.md", ""},
           {"Refs", "a.workflow.md", "Projects/Refs/Workflows/a/WORKFLOW.md", ""},
           {"Refs", "w", "", "project workflow reference is ambiguous: w"},
           {"Refs", "zzz", "", "No matching project workflow found: zzz"},
           {"Refs", "loose", "", "No matching project workflow found: loose"},
           {"Refs", "workflows/", "", "Project workflow reference is blank."},
           {"Refs", "C:plan", "", "Not a project workflow reference."},
           {"Solo", "a", "Projects/Solo/Workflows/a/WORKFLOW.md", ""},
           {"Cased", "a", "", "This project has no workflow files in Workflows/."}},
          Workflow);
    // The lookup of "plan" moved the flat file into its folder; a copy left behind would give the
    // workflow two contracts.
    EXPECT_FALSE(cvtest::Exists(GetUserRootDir() + "/Projects/Refs/Workflows/plan.workflow.md"));
}

// Scripts are matched by filename, with ".py" added when the reference has no extension. A folder
// in the reference does not narrow the search; it is compared with the one file found.
TEST_F(References, WorkflowScripts) {
    // The message quotes the filename that was searched for, without the folder and with its
    // extension, so "run" and "a/run" give the same text.
    const std::string ambiguous = "project workflow script reference is ambiguous: run.py";
    // "a/run" fails in Refs because b/scripts/run.py matches as well, and works in Solo, which has
    // one run.py. "c/run.py" in Solo also finds that one file, but it lies in a/, so the folder
    // check refuses it and reports where it was. "x" finds nothing, since loose/x.py has no
    // contract beside it.
    Check(
        {{"Refs", "run", "", ambiguous},
         {"Refs", "run.py", "", ambiguous},
         // The folder is checked only after one match.
         {"Refs", "a/run", "", ambiguous},
         {"Refs", "b/run.py", "", ambiguous},
         {"Refs", "workflow script/tool", "Projects/Refs/Workflows/tool.py", ""},
         {"Refs", "x", "", "No matching project workflow script found: x.py"},
         {"Refs", "Workflows/report/", "",
          "Project workflow script path must end in a script filename, e.g. Workflows/<folder>/<script>.py."},
         {"Refs", "run.txt", "", "Project workflow scripts must be .py files."},
         {"Refs", "", "", "Project workflow script reference is blank."},
         {"Refs", "/abs/run.py", "", "Not a project workflow script reference."},
         {"Solo", "a/run", "Projects/Solo/Workflows/a/run.py", ""},
         {"Solo", "c/run.py", "",
          "Project workflow script run.py resolved outside the requested Workflows/c/ folder (found: "
          "<root>/Projects/Solo/Workflows/a/run.py). Use the bare form run.py or the script's absolute "
          "path."},
         {"Cased", "run", "",
          "This project has no runnable workflow scripts (.py) in Workflows/ \xE2\x80\x94 checked flat "
          "files, "
          "workflow folders, and their scripts/ subfolders. Create one with python_create_script."}},
        WorkflowScript);
}

// Names are compared as written apart from case: "weekly report" with a space does not match
// weekly-report. "weekly" is part of two names and is ambiguous, while "digest" is part of one and
// resolves.
TEST_F(References, Skills) {
    Check({{nullptr, "weekly", "", "Skill reference is ambiguous: weekly"},
           {nullptr, "weekly report", "", "No matching Skill found: weekly report"},
           {nullptr, "skill/Weekly-Report", "Skills/weekly-report/SKILL.md", ""},
           {nullptr, "weekly-report.workflow.md", "Skills/weekly-report/SKILL.md", ""},
           {nullptr, "digest", "Skills/weekly-digest/SKILL.md", ""},
           // No pass compares paths.
           {nullptr, "skills/weekly-report/SKILL.md", "", "No matching Skill found: weekly-report/SKILL.md"},
           {nullptr, "nocontract", "", "No matching Skill found: nocontract"},
           {nullptr, "folderish", "Skills/folderish/SKILL.md", ""},
           {nullptr, "\"\"", "", "Skill reference is blank."},
           {nullptr, "//x", "", "Not a Skill reference."}},
          Skill);
    // Check does not look at the size of a match, so it is tested here for both kinds of contract.
    ProjectWorkflowInfo out;
    std::string error;
    ASSERT_TRUE(ProjectManager::ResolveSkillReference("folderish", out, error));
    EXPECT_EQ(out.size, 0);  // the contract is a folder
    // The record is reused, so the size of 0 from the folder must be replaced by the byte count of
    // the file.
    ASSERT_TRUE(ProjectManager::ResolveSkillReference("weekly-report", out, error));
    EXPECT_EQ(out.size, static_cast<int64_t>(kWeeklyReport.size()));
}

// Unlike workflow scripts, Skill scripts may not be given with a folder; a slash left after the
// prefix is stripped is an error. Scripts in a Skill's scripts/ folder are found by bare name, and
// x.py is not found because its folder has no SKILL.md.
TEST_F(References, SkillScripts) {
    Check({{nullptr, "helpers/x.py", "", "Skill script reference must be a filename, not a nested path."},
           {nullptr, "x", "", "No matching Skill script found: x.py"},
           // 'rep.py' is no name, 'rep' is inside one stem only.
           {nullptr, "rep", "Skills/weekly-report/report.py", ""},
           {nullptr, "skill script/Report.py", "Skills/weekly-report/report.py", ""},
           {nullptr, "digest_helper", "Skills/weekly-digest/scripts/digest_helper.py", ""},
           {nullptr, "a.txt", "", "Skill scripts must be .py files."},
           {nullptr, "skill scripts/", "", "Skill script reference is blank."}},
          SkillScript);
}

TEST(ReferencesWithoutSkills, TheListsMakeTheFolderAndSayItIsEmpty) {
    cvtest::TempHome home;
    ProjectWorkflowInfo out;
    std::string error;
    // The lookup fails, yet it creates the Skills folder as a side effect. The script lookup below
    // therefore meets a folder that exists and is empty, and has its own message for that.
    EXPECT_FALSE(ProjectManager::ResolveSkillReference("weekly", out, error));
    EXPECT_EQ(error, "There are no Skill files in Corvantis/Skills.");
    EXPECT_TRUE(cvtest::Exists(GetUserRootDir() + "/Skills"));
    EXPECT_FALSE(ProjectManager::ResolveSkillScriptReference("run", out, error));
    EXPECT_EQ(error, "There are no Python Skill scripts in Corvantis/Skills.");
}

}  // namespace
