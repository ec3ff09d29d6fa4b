// SKILL.md frontmatter and new Skill and workflow folders.

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>

#include "app/app_folders.h"
#include "projects/project_manager.h"
#include "projects/skill_command_text.h"
#include "projects/skill_files.h"
#include "tests/support/python_run.h"
#include "tests/support/temp_home.h"

namespace {

// The last argument caps the value in bytes, and 0 means no cap. The first text shows what the
// reader forgives: an indented key, a capital in the key, single quotes, a space after the closing
// quote and a run of spaces inside the value, which shrinks to one.
TEST(SkillFrontmatter, ReadsFields) {
    const std::string text = "---\n  Name:  'My   Tool' \ndescription: x\n---\nbody\n";
    EXPECT_EQ(ReadFrontmatterField(text, "name", 0), "My Tool");
    // A UTF-8 byte order mark ahead of the opening fence is skipped; otherwise the first line
    // would not count as a fence.
    EXPECT_EQ(ReadFrontmatterField("\xEF\xBB\xBF" + text, "name", 0), "My Tool");
    // The opening fence must be exactly three dashes. With a trailing space the text counts as
    // having no frontmatter, so the field is empty.
    EXPECT_EQ(ReadFrontmatterField("--- \nname: a\n---\n", "name", 0), "");
    EXPECT_EQ(ReadFrontmatterField("---\nname: a\n---", "name", 0), "a");  // closing fence at the very end
    EXPECT_EQ(ReadFrontmatterField("---\n", "name", 0), "");
    // The cap counts only the kept text: five of the eight letters stay and the dots are added on
    // top, eight bytes in all.
    EXPECT_EQ(ReadFrontmatterField("---\nname: abcdefgh\n---\n", "name", 5), "abcde...");
    // A cut inside a character moves back to where it starts.
    EXPECT_EQ(ReadFrontmatterField("---\nname: abcd\xE2\x82\xACz\n---\n", "name", 5), "abcd...");
    // The three-byte character fills bytes 4 to 6, so a cap of 7 keeps it whole and drops just the
    // z.
    EXPECT_EQ(ReadFrontmatterField("---\nname: abcd\xE2\x82\xACz\n---\n", "name", 7), "abcd\xE2\x82\xAC...");
}

// The two writers differ in reach: SetFrontmatterName changes or inserts the name in an existing
// block, while EnsureSkillFrontmatter adds a whole block and only where there is none.
TEST(SkillFrontmatter, RewritesNameAndAddsBlock) {
    // The file's own CRLF line endings survive the rewrite, on the replaced line as well.
    EXPECT_EQ(SetFrontmatterName("---\r\nname: old\r\n---\r\n", "new"), "---\r\nname: new\r\n---\r\n");
    // Without a name key, the new one goes in directly after the opening fence, ahead of the keys
    // already there.
    EXPECT_EQ(SetFrontmatterName("---\ndescription: d\n---\n", "new"),
              "---\nname: new\ndescription: d\n---\n");
    const std::string same = "---\nname: \"new\"\n---\n";
    // A name that already reads as the wanted one leaves the text untouched, down to its quotes.
    EXPECT_EQ(SetFrontmatterName(same, "new"), same);

    // The description comes from the first line of prose: the heading and the list item are passed
    // over, and the body follows unchanged after a blank line.
    EXPECT_EQ(EnsureSkillFrontmatter("# Title\n- item\nDoes the thing.\n", "x"),
              "---\nname: x\ndescription: \"Does the thing.\"\n---\n\n# Title\n- item\nDoes the thing.\n");
    // An existing block wins even though its name, y, differs from the x passed in.
    EXPECT_EQ(EnsureSkillFrontmatter("---\nname: y\n---\n", "x"), "---\nname: y\n---\n");
    // An empty body has no line to take a description from, so a stock sentence fills in.
    EXPECT_NE(EnsureSkillFrontmatter("", "x").find("Reusable Corvantis Skill."), std::string::npos);
    // The description is written in double quotes, so quotes inside it need a backslash to keep
    // the YAML string whole.
    EXPECT_NE(EnsureSkillFrontmatter("Say \"hi\"\n", "x").find("\"Say \\\"hi\\\"\""), std::string::npos);

    // Headings match in either case and in any order, and the last one needs no line break after
    // it.
    EXPECT_TRUE(HasRequiredSkillSections(
        "## STEPS\n## trigger phrases\n## Output Expectations\n## Inputs to ask for"));
    // Three of the four headings are present; the missing Steps section alone makes the check
    // fail.
    EXPECT_FALSE(
        HasRequiredSkillSections("## Trigger Phrases\n## Inputs to Ask For\n## Output Expectations"));
}

TEST(SkillFiles, NewSkillsAndWorkflows) {
    cvtest::TempHome home;
    const std::string skills = GetUserRootDir() + "/Skills";
    ProjectWorkflowInfo created;
    std::string error;
    // Spaces alone count as blank. The name is checked before anything is created, so even the
    // Skills folder is still absent afterwards.
    EXPECT_FALSE(ProjectManager::CreateSkillOrWorkflow(skills, true, "   ", false, created, nullptr, error));
    EXPECT_EQ(error, "Skill name cannot be blank.");
    EXPECT_FALSE(cvtest::Exists(skills));

    ASSERT_TRUE(ProjectManager::CreateSkillOrWorkflow(skills, true, "  Weekly Report  ", false, created,
                                                      nullptr, error));
    // The typed name is trimmed, lowered and joined with dashes for the folder: "  Weekly Report
    // " becomes weekly-report.
    EXPECT_EQ(created.path, skills + "/weekly-report/SKILL.md");
    // The listed name ends in .workflow.md although the file on disk is called SKILL.md, so code
    // that needs the file must use the path.
    EXPECT_EQ(created.name, "weekly-report.workflow.md");
    const std::string text = cvtest::ReadFile(created.path);
    EXPECT_EQ(ReadFrontmatterField(text, "name", 0), "weekly-report");
    // The heading keeps the typed words and capitals, while the frontmatter name above follows the
    // folder.
    EXPECT_NE(text.find("\n# Weekly Report Skill\n"), std::string::npos);
    EXPECT_TRUE(HasRequiredSkillSections(text));
    EXPECT_EQ(created.size, static_cast<int64_t>(text.size()));
    ASSERT_TRUE(
        ProjectManager::CreateSkillOrWorkflow(skills, true, "Weekly Report", false, created, nullptr, error));
    // A taken name moves on to the next free one, starting at 2, instead of reusing the folder.
    EXPECT_EQ(created.path, skills + "/weekly-report-2/SKILL.md");

    cvtest::TempDir project;
    ProjectWorkflowInfo script;
    ASSERT_TRUE(ProjectManager::CreateWorkflow(project.Path(), "Weekly", true, created, &script, error))
        << error;
    // Unlike a Skill, a workflow keeps the typed capitals in its folder name, and the helper
    // script is named after that folder.
    EXPECT_EQ(created.path, project.Path() + "/Workflows/Weekly/WORKFLOW.md");
    EXPECT_EQ(script.path, project.Path() + "/Workflows/Weekly/Weekly.py");
    const std::string workflow = cvtest::ReadFile(created.path);
    // The helper step sits in the middle of the list, so the step after it has to be numbered 4.
    EXPECT_NE(
        workflow.find("3. If the helper script is needed, run `python_run_script Weekly.py`.\n4. Present"),
        std::string::npos);
    ASSERT_TRUE(ProjectManager::CreateWorkflow(project.Path(), "Weekly", false, created, nullptr, error));
    // Workflows mark a repeated name with a space and brackets, where Skills use a dash.
    EXPECT_EQ(created.path, project.Path() + "/Workflows/Weekly (2)/WORKFLOW.md");
    EXPECT_EQ(ProjectManager::ListWorkflows(project.Path()).size(), 2u);
}

TEST(SkillCommandText, LabelsSizesAndQuestion) {
    // The label is the folder that holds the contract. A bare file name, as in the next check, has
    // no folder, so the entry's own name is shown.
    EXPECT_EQ(SkillFolderLabel({"x.workflow.md", "/h/Skills/report-writer/SKILL.md", 0}), "report-writer");
    EXPECT_EQ(SkillFolderLabel({"x.workflow.md", "SKILL.md", 0}), "x.workflow.md");
    EXPECT_EQ(FormatSkillSize(512), "512 B");
    // Units step by 1024: 2560 / 1024 = 2.5. Plain bytes are shown without a decimal.
    EXPECT_EQ(FormatSkillSize(2560), "2.5 KB");
    EXPECT_EQ(FormatSkillSize(1048576), "1.0 MB");
    // The ULL suffix makes the product 64-bit; 3 GB is 3221225472, more than a 32-bit signed int
    // can hold.
    EXPECT_EQ(FormatSkillSize(1073741824ULL * 3), "3.0 GB");

    // The wanted name and the target name differ here, and the empty description stands for a
    // SKILL.md that has none. Both conditions add wording to the question.
    SkillImportPreview preview{"report", "report-2", "", 2, 2560};
    const std::string question = BuildSkillImportQuestion(preview);
    EXPECT_NE(
        question.find("Description: (none in SKILL.md; a starter one will be added)\nFiles: 2 (2.5 KB)\n"),
        std::string::npos);
    EXPECT_NE(
        question.find("\nA Skill named report already exists, so this one will be imported as report-2.\n"),
        std::string::npos);
    // With the target equal to the wanted name there is no clash to report, so the sentence about
    // the existing Skill drops out.
    preview.targetName = "report";
    EXPECT_EQ(BuildSkillImportQuestion(preview).find("already exists"), std::string::npos);
    EXPECT_EQ(SkillDeleteQuestion("report", "/s/report/SKILL.md"),
              "Delete Skill \"report\"?\n\nThis deletes the entire Skill folder and cannot be undone.\n\n"
              "/s/report/SKILL.md");
}

// Reads an expected starter from the source tree. CV_SOURCE_DIR makes the path independent of the
// directory the test is started from.
std::string Golden(const std::string& name) {
    return cvtest::ReadFile(std::string(CV_SOURCE_DIR) + "/tests/projects/starters/" + name);
}

// Resolves links so that a folder can be compared with the one a script prints about itself. A
// path that cannot be resolved comes back as given. With a caller's buffer, realpath needs room
// for PATH_MAX bytes.
std::string RealPath(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
}

// Every starter byte for byte, both kinds with and without a helper; the
// scripts compile and print their own folders when run.
TEST(SkillFiles, StartersAsWritten) {
    cvtest::TempHome home;
    const std::string skills = GetUserRootDir() + "/Skills";
    cvtest::TempDir project;
    // A null script means that the case expects no helper file.
    struct Case {
        bool isSkill;
        bool withScript;
        const char* contract;
        const char* script;
    };
    const Case cases[] = {
        {true, false, "skill.md", nullptr},
        {true, true, "skill_helper.md", "skill_script.py"},
        {false, false, "workflow.md", nullptr},
        {false, true, "workflow_helper.md", "workflow_script.py"},
    };
    for (const Case& c : cases) {
        // Fresh objects in each round, so a script path left from an earlier case cannot hide or
        // fake a result.
        ProjectWorkflowInfo created, script;
        std::string error;
        // The googletest assertion macros are built to stand in an if/else without braces; the
        // else below still belongs to this if.
        if (c.isSkill)
            ASSERT_TRUE(ProjectManager::CreateSkillOrWorkflow(skills, true, "Weekly Report", c.withScript,
                                                              created, &script, error))
                << error;
        else
            ASSERT_TRUE(ProjectManager::CreateWorkflow(project.Path(), "Weekly", c.withScript, created,
                                                       &script, error))
                << error;
        // Each folder goes again, so every case gets the first name of its kind.
        EXPECT_EQ(cvtest::ReadFile(created.path), Golden(c.contract)) << c.contract;
        // The script pointer is passed even when no helper is wanted, and the call must then leave
        // its path empty.
        if (!c.script) {
            EXPECT_TRUE(script.path.empty());
            cvtest::RemoveTree(created.path.substr(0, created.path.rfind('/')));
            continue;
        }
        EXPECT_EQ(cvtest::ReadFile(script.path), Golden(c.script)) << c.script;
        // With doraise a syntax error becomes an exception and so a nonzero status. The compiled
        // file goes into the project's temporary folder, which keeps the starter's own folder
        // clear of it.
        const cvtest::PythonRun compiled = cvtest::RunPython(
            "import py_compile, sys\npy_compile.compile(sys.argv[1], cfile=sys.argv[2], doraise=True)\n",
            {script.path, project.Sub("compiled.pyc")}, cvtest::PythonStderr::IntoOutput);
        EXPECT_EQ(compiled.status, 0) << compiled.output;
        const std::string folder = RealPath(script.path.substr(0, script.path.rfind('/')));
        // Running under the name __main__ also runs code that a script guards with the usual main
        // check.
        const std::string printed = cvtest::PythonOutput(
            "import runpy, sys\nrunpy.run_path(sys.argv[1], run_name='__main__')\n", {script.path});
        const std::string line =
            c.isSkill ? "Skill folder: " + folder + "\n" : "Workflow folder: " + folder + "\n";
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
        // A Skill's root is one level up, a workflow's is two: for /p/Workflows/Weekly the parent
        // is /p/Workflows and the project root is /p.
        const std::string parent = folder.substr(0, folder.rfind('/'));
        const std::string root = c.isSkill ? "Skills root: " + parent + "\n"
                                           : "Project root: " + parent.substr(0, parent.rfind('/')) + "\n";
        EXPECT_NE(printed.find(root), std::string::npos) << printed;
        cvtest::RemoveTree(folder);
    }
}

// PyYAML reads every frontmatter the code writes; its name is the folder's.
TEST(SkillFiles, FrontmatterReadsAsYaml) {
    cvtest::TempHome home;
    const std::string skills = GetUserRootDir() + "/Skills";
    ProjectWorkflowInfo created;
    std::string error;
    ASSERT_TRUE(
        ProjectManager::CreateSkillOrWorkflow(skills, true, "Weekly Report", false, created, nullptr, error));
    const std::string ensured = skills + "/quoted/SKILL.md";
    // This line mixes quotes, backslashes and a backslash before a quote, all of which must
    // survive being escaped by the writer and unescaped by PyYAML.
    cvtest::WriteFile(ensured,
                      EnsureSkillFrontmatter("# T\nSay \"hi\" to C:\\temp\\new \\\" twice.\n", "quoted"));
    const std::string renamed = skills + "/renamed/SKILL.md";
    cvtest::WriteFile(renamed,
                      SetFrontmatterName("---\r\nname: 'old'\r\ndescription: kept\r\n---\r\n", "renamed"));
    const std::string inserted = skills + "/inserted/SKILL.md";
    cvtest::WriteFile(inserted, SetFrontmatterName("---\ndescription: kept\n---\nbody\n", "inserted"));

    // Each file's name and description as PyYAML reads them, one per line.
    const std::string script =
        "import sys, yaml\n"
        "for path in sys.argv[1:]:\n"
        "    lines = open(path, encoding='utf-8', newline='').read().replace('\\r\\n', '\\n').split('\\n')\n"
        "    assert lines[0] == '---'\n"
        "    data = yaml.safe_load('\\n'.join(lines[1:lines.index('---', 1)]))\n"
        "    print(repr(data['name']), repr(data['description']))\n";
    // Python's repr doubles each backslash and the C++ literal doubles it again, so four in the
    // source stand for one in the value.
    EXPECT_EQ(
        cvtest::PythonOutput(script, {created.path, ensured, renamed, inserted}),
        "'weekly-report' 'Starter contract for the weekly-report Skill. Not yet designed; the description "
        "is filled in when the Skill is drafted.'\n"
        "'quoted' 'Say \"hi\" to C:\\\\temp\\\\new \\\\\" twice.'\n"
        "'renamed' 'kept'\n"
        "'inserted' 'kept'\n");

    // Names a YAML reader would take for a boolean, null, number or date
    // are written quoted, so every name reads back as its folder's.
    std::vector<std::string> contracts;
    // The folder name is lowered first, so "Yes" is stored as yes, which YAML would still load as
    // a boolean.
    for (const char* name : {"Yes", "null", "123", "0x1F", "2024-01-31", "On"}) {
        ASSERT_TRUE(
            ProjectManager::CreateSkillOrWorkflow(skills, true, name, false, created, nullptr, error));
        contracts.push_back(created.path);
    }
    // The name already matches, but unquoted it would load as false. A matching name is therefore
    // left alone only if YAML also reads it as text.
    cvtest::WriteFile(skills + "/off/SKILL.md", SetFrontmatterName("---\nname: off\n---\n", "off"));
    contracts.push_back(skills + "/off/SKILL.md");
    cvtest::WriteFile(skills + "/n/SKILL.md", EnsureSkillFrontmatter("body\n", "n"));
    contracts.push_back(skills + "/n/SKILL.md");
    // Comparing with the folder's name also catches a wrong type: a boolean or number never equals
    // a string, and its repr is printed with the folder.
    const std::string sameAsFolder =
        "import os, sys, yaml\n"
        "for path in sys.argv[1:]:\n"
        "    lines = open(path, encoding='utf-8').read().split('\\n')\n"
        "    name = yaml.safe_load('\\n'.join(lines[1:lines.index('---', 1)]))['name']\n"
        "    folder = os.path.basename(os.path.dirname(path))\n"
        "    print('ok' if name == folder else repr(name) + ' in ' + folder)\n";
    // One ok is expected for each contract, so missing output fails as surely as a wrong name.
    std::string expected;
    for (size_t i = 0; i < contracts.size(); ++i) expected += "ok\n";
    EXPECT_EQ(cvtest::PythonOutput(sameAsFolder, contracts), expected);
    // The code's own reader strips the quotes that were added for YAML and gives the bare name.
    EXPECT_EQ(ReadFrontmatterField(cvtest::ReadFile(contracts[0]), "name", 0), "yes");
}

// A new Skill never writes into a folder that exists: with every dash name
// up to "x-10000" taken, creating "x" fails and no file changes.
TEST(SkillFiles, CreationNeverWritesIntoAnExistingFolder) {
    cvtest::TempHome home;
    const std::string skills = GetUserRootDir() + "/Skills";
    cvtest::MakeDirs(skills + "/x");
    // There is no x-1: the numbering starts at 2, so x and its 9999 numbered siblings make 10000
    // folders.
    for (int n = 2; n <= 10000; ++n) cvtest::MakeDirs(skills + "/x-" + std::to_string(n));
    // The marker sits in the last name tried, where a search that ran out and settled for its
    // final candidate would overwrite it.
    cvtest::WriteFile(skills + "/x-10000/SKILL.md", "mine\n");
    ProjectWorkflowInfo created;
    std::string error;
    EXPECT_FALSE(ProjectManager::CreateSkillOrWorkflow(skills, true, "x", false, created, nullptr, error));
    EXPECT_EQ(error, "Could not create the Skill folder.");
    EXPECT_TRUE(created.path.empty());
    EXPECT_EQ(cvtest::ReadFile(skills + "/x-10000/SKILL.md"), "mine\n");
    EXPECT_EQ(cvtest::ListDir(skills + "/x-10000"), std::vector<std::string>{"SKILL.md"});
    EXPECT_EQ(cvtest::ListDir(skills + "/x"), std::vector<std::string>{});
    // The count is the same as before the call, so no folder was added under a name outside the
    // tried range either.
    EXPECT_EQ(cvtest::ListDir(skills).size(), 10000u);
}

}  // namespace
