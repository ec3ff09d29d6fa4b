// Deleting Skill folders: refused outside the Skills folder after links
// are resolved, and the removal never follows a link.

#include <gtest/gtest.h>

#include <unistd.h>

#include "projects/skill_removal.h"
#include "tests/support/temp_home.h"

namespace {

// Sets up one real Skill, report, and a folder beside Skills with a SKILL.md of its own. Since the
// outside folder has a valid contract, a refusal there can only come from its location.
class SkillRemoval : public ::testing::Test {
protected:
    void SetUp() override {
        m_skills = m_dir.Sub("Skills");
        m_outside = m_dir.Sub("outside");
        cvtest::WriteFile(m_outside + "/SKILL.md", "---\nname: outside\n---\n");
        cvtest::WriteFile(m_outside + "/keep.txt", "keep");
        cvtest::WriteFile(m_skills + "/report/SKILL.md", "---\nname: report\n---\n");
    }
    cvtest::TempDir m_dir;
    std::string m_skills;
    std::string m_outside;
};

TEST_F(SkillRemoval, LinkToAFolderOutsideIsRefusedAndTheFolderStays) {
    // As text, the linked path lies inside Skills; only resolving the link shows that it leads
    // out.
    ASSERT_EQ(::symlink(m_outside.c_str(), (m_skills + "/linked").c_str()), 0);
    std::string folder;
    EXPECT_EQ(CheckSkillDeletion(m_skills + "/linked/SKILL.md", m_skills, &folder),
              SkillDeleteCheck::OutsideSkills);
    // A refusal leaves the output folder empty, so a caller has nothing to hand on to the removal.
    EXPECT_TRUE(folder.empty());
    EXPECT_EQ(SkillDeleteCheckMessage(SkillDeleteCheck::OutsideSkills),
              "Refusing to delete a path outside the Corvantis Skills folder.");
    EXPECT_EQ(cvtest::ReadFile(m_outside + "/keep.txt"), "keep");

    // Dot components that climb out are resolved the same way.
    EXPECT_EQ(CheckSkillDeletion(m_skills + "/../outside/SKILL.md", m_skills, &folder),
              SkillDeleteCheck::OutsideSkills);
    // The Skills folder itself is never a Skill folder.
    cvtest::WriteFile(m_skills + "/SKILL.md", "x");
    // The file was written just above so that it exists; otherwise the answer could be
    // ContractMissing and prove nothing about the location.
    EXPECT_EQ(CheckSkillDeletion(m_skills + "/SKILL.md", m_skills, &folder), SkillDeleteCheck::OutsideSkills);
    EXPECT_EQ(CheckSkillDeletion(m_skills + "/report/./SKILL.md", m_skills, &folder), SkillDeleteCheck::Ok);
}

TEST_F(SkillRemoval, OtherRefusals) {
    std::string folder;
    EXPECT_EQ(CheckSkillDeletion(m_skills + "/report/README.md", m_skills, &folder),
              SkillDeleteCheck::UnexpectedPath);
    // The file name is right, but without a folder in the path there is nothing to delete.
    EXPECT_EQ(CheckSkillDeletion("SKILL.md", m_skills, &folder), SkillDeleteCheck::UnexpectedPath);
    EXPECT_EQ(CheckSkillDeletion(m_skills + "/gone/SKILL.md", m_skills, &folder),
              SkillDeleteCheck::ContractMissing);
    // A Skills folder that cannot be resolved gets its own answer, because there is no root to
    // compare the Skill with.
    EXPECT_EQ(CheckSkillDeletion(m_skills + "/report/SKILL.md", m_dir.Sub("nowhere"), &folder),
              SkillDeleteCheck::SkillsFolderUnknown);
    // A link inside the Skills folder to a Skill inside it resolves inside.
    ASSERT_EQ(::symlink((m_skills + "/report").c_str(), (m_skills + "/alias").c_str()), 0);
    EXPECT_EQ(CheckSkillDeletion(m_skills + "/alias/SKILL.md", m_skills, &folder), SkillDeleteCheck::Ok);
    // The folder handed back is the resolved one, so a deletion would act on report itself and not
    // on the alias link.
    EXPECT_EQ(folder, m_skills + "/report");
}

TEST_F(SkillRemoval, RecursiveRemovalNeverFollowsALink) {
    const std::string skill = m_skills + "/report";
    cvtest::WriteFile(skill + "/scripts/run.py", "print(1)");
    // One link points to a folder and sits a level down, the other to a file at the top, so both
    // kinds are met during the walk.
    ASSERT_EQ(::symlink(m_outside.c_str(), (skill + "/scripts/outside_dir").c_str()), 0);
    ASSERT_EQ(::symlink((m_outside + "/keep.txt").c_str(), (skill + "/keep_link.txt").c_str()), 0);

    std::string folder;
    // The check comes first because it supplies the resolved folder that the removal takes.
    ASSERT_EQ(CheckSkillDeletion(skill + "/SKILL.md", m_skills, &folder), SkillDeleteCheck::Ok);
    std::string error;
    EXPECT_TRUE(RemoveSkillFolder(folder, &error)) << error;
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(cvtest::Exists(skill));
    EXPECT_EQ(cvtest::ReadFile(m_outside + "/keep.txt"), "keep");
    EXPECT_TRUE(cvtest::Exists(m_outside + "/SKILL.md"));

    // A link handed to the removal itself goes as a link.
    ASSERT_EQ(::symlink(m_outside.c_str(), m_dir.Sub("top_link").c_str()), 0);
    // Starts false, so a true value afterwards must have been set by the call.
    bool removed = false;
    EXPECT_TRUE(RemoveTreeNoFollow(m_dir.Sub("top_link"), &removed, &error));
    EXPECT_TRUE(removed);
    EXPECT_EQ(cvtest::ReadFile(m_outside + "/keep.txt"), "keep");
}

TEST_F(SkillRemoval, EmptyFolderGoesWithThePlainRemoval) {
    cvtest::MakeDirs(m_skills + "/empty");
    std::string error;
    EXPECT_TRUE(RemoveSkillFolder(m_skills + "/empty", &error));
    EXPECT_FALSE(cvtest::Exists(m_skills + "/empty"));
    // Removing a folder that is already gone is a failure with a message, not a quiet success.
    EXPECT_FALSE(RemoveSkillFolder(m_skills + "/empty", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
