// SKILL.md frontmatter and new Skill and workflow folders.

#include <gtest/gtest.h>

#include "app/app_folders.h"
#include "projects/project_manager.h"
#include "projects/skill_command_text.h"
#include "projects/skill_files.h"
#include "tests/support/temp_home.h"

namespace {

TEST(SkillFrontmatter, ReadsFields) {
    const std::string text = "---\n  Name:  'My   Tool' \ndescription: x\n---\nbody\n";
    EXPECT_EQ(ReadFrontmatterField(text, "name", 0), "My Tool");
    EXPECT_EQ(ReadFrontmatterField("\xEF\xBB\xBF" + text, "name", 0), "My Tool");
    EXPECT_EQ(ReadFrontmatterField("--- \nname: a\n---\n", "name", 0), "");
    EXPECT_EQ(ReadFrontmatterField("---\nname: a\n---", "name", 0), "a");  // closing fence at the very end
    EXPECT_EQ(ReadFrontmatterField("---\n", "name", 0), "");
    EXPECT_EQ(ReadFrontmatterField("---\nname: abcdefgh\n---\n", "name", 5), "abcde...");
    // A cut inside a character moves back to where it starts.
    EXPECT_EQ(ReadFrontmatterField("---\nname: abcd\xE2\x82\xACz\n---\n", "name", 5), "abcd...");
    EXPECT_EQ(ReadFrontmatterField("---\nname: abcd\xE2\x82\xACz\n---\n", "name", 7), "abcd\xE2\x82\xAC...");
}

TEST(SkillFrontmatter, RewritesNameAndAddsBlock) {
    EXPECT_EQ(SetFrontmatterName("---\r\nname: old\r\n---\r\n", "new"), "---\r\nname: new\r\n---\r\n");
    EXPECT_EQ(SetFrontmatterName("---\ndescription: d\n---\n", "new"),
              "---\nname: new\ndescription: d\n---\n");
    const std::string same = "---\nname: \"new\"\n---\n";
    EXPECT_EQ(SetFrontmatterName(same, "new"), same);

    EXPECT_EQ(EnsureSkillFrontmatter("# Title\n- item\nDoes the thing.\n", "x"),
              "---\nname: x\ndescription: \"Does the thing.\"\n---\n\n# Title\n- item\nDoes the thing.\n");
    EXPECT_EQ(EnsureSkillFrontmatter("---\nname: y\n---\n", "x"), "---\nname: y\n---\n");
    EXPECT_NE(EnsureSkillFrontmatter("", "x").find("Reusable Corvantis Skill."), std::string::npos);
    EXPECT_NE(EnsureSkillFrontmatter("Say \"hi\"\n", "x").find("\"Say \\\"hi\\\"\""), std::string::npos);

    EXPECT_TRUE(HasRequiredSkillSections(
        "## STEPS\n## trigger phrases\n## Output Expectations\n## Inputs to ask for"));
    EXPECT_FALSE(
        HasRequiredSkillSections("## Trigger Phrases\n## Inputs to Ask For\n## Output Expectations"));
}

TEST(SkillFiles, NewSkillsAndWorkflows) {
    cvtest::TempHome home;
    const std::string skills = GetUserRootDir() + "/Skills";
    ProjectWorkflowInfo created;
    std::string error;
    EXPECT_FALSE(ProjectManager::CreateSkillOrWorkflow(skills, true, "   ", false, created, nullptr, error));
    EXPECT_EQ(error, "Skill name cannot be blank.");
    EXPECT_FALSE(cvtest::Exists(skills));

    ASSERT_TRUE(ProjectManager::CreateSkillOrWorkflow(skills, true, "  Weekly Report  ", false, created,
                                                      nullptr, error));
    EXPECT_EQ(created.path, skills + "/weekly-report/SKILL.md");
    EXPECT_EQ(created.name, "weekly-report.workflow.md");
    const std::string text = cvtest::ReadFile(created.path);
    EXPECT_EQ(ReadFrontmatterField(text, "name", 0), "weekly-report");
    EXPECT_NE(text.find("\n# Weekly Report Skill\n"), std::string::npos);
    EXPECT_TRUE(HasRequiredSkillSections(text));
    EXPECT_EQ(created.size, static_cast<int64_t>(text.size()));
    ASSERT_TRUE(
        ProjectManager::CreateSkillOrWorkflow(skills, true, "Weekly Report", false, created, nullptr, error));
    EXPECT_EQ(created.path, skills + "/weekly-report-2/SKILL.md");

    cvtest::TempDir project;
    ProjectWorkflowInfo script;
    ASSERT_TRUE(ProjectManager::CreateWorkflow(project.Path(), "Weekly", true, created, &script, error))
        << error;
    EXPECT_EQ(created.path, project.Path() + "/Workflows/Weekly/WORKFLOW.md");
    EXPECT_EQ(script.path, project.Path() + "/Workflows/Weekly/Weekly.py");
    const std::string workflow = cvtest::ReadFile(created.path);
    EXPECT_NE(
        workflow.find("3. If the helper script is needed, run `python_run_script Weekly.py`.\n4. Present"),
        std::string::npos);
    ASSERT_TRUE(ProjectManager::CreateWorkflow(project.Path(), "Weekly", false, created, nullptr, error));
    EXPECT_EQ(created.path, project.Path() + "/Workflows/Weekly (2)/WORKFLOW.md");
    EXPECT_EQ(ProjectManager::ListWorkflows(project.Path()).size(), 2u);
}

TEST(SkillCommandText, LabelsSizesAndQuestion) {
    EXPECT_EQ(SkillFolderLabel({"x.workflow.md", "/h/Skills/report-writer/SKILL.md", 0}), "report-writer");
    EXPECT_EQ(SkillFolderLabel({"x.workflow.md", "SKILL.md", 0}), "x.workflow.md");
    EXPECT_EQ(FormatSkillSize(512), "512 B");
    EXPECT_EQ(FormatSkillSize(2560), "2.5 KB");
    EXPECT_EQ(FormatSkillSize(1048576), "1.0 MB");
    EXPECT_EQ(FormatSkillSize(1073741824ULL * 3), "3.0 GB");

    SkillImportPreview preview{"report", "report-2", "", 2, 2560};
    const std::string question = BuildSkillImportQuestion(preview);
    EXPECT_NE(
        question.find("Description: (none in SKILL.md; a starter one will be added)\nFiles: 2 (2.5 KB)\n"),
        std::string::npos);
    EXPECT_NE(
        question.find("\nA Skill named report already exists, so this one will be imported as report-2.\n"),
        std::string::npos);
    preview.targetName = "report";
    EXPECT_EQ(BuildSkillImportQuestion(preview).find("already exists"), std::string::npos);
    EXPECT_EQ(SkillDeleteQuestion("report", "/s/report/SKILL.md"),
              "Delete Skill \"report\"?\n\nThis deletes the entire Skill folder and cannot be undone.\n\n"
              "/s/report/SKILL.md");
}

}  // namespace
