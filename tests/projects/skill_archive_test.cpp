// Skill import and export: the walk's limits and links, the import check,
// archives in and out.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "app/app_folders.h"
#include "projects/project_manager.h"
#include "projects/skill_files.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/temp_home.h"

namespace {

void WriteZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    wxFFileOutputStream file(wxString::FromUTF8(path), "wb");
    wxZipOutputStream zip(file);
    for (const auto& [name, data] : entries) {
        if (!name.empty() && name.back() == '/') {
            zip.PutNextDirEntry(wxString::FromUTF8(name));
            continue;
        }
        zip.PutNextEntry(wxString::FromUTF8(name));
        zip.Write(data.data(), data.size());
    }
    zip.Close();
    file.Close();
}

std::vector<std::string> ZipNames(const std::string& path) {
    wxFFileInputStream file(wxString::FromUTF8(path), "rb");
    wxZipInputStream zip(file);
    std::vector<std::string> names;
    while (std::unique_ptr<wxZipEntry> entry{zip.GetNextEntry()})
        names.push_back(entry->GetName(wxPATH_UNIX).utf8_string());
    return names;
}

TEST(SkillArchive, ImportCheckCopiesWithoutLinksOrSkippedFolders) {
    cvtest::TempHome home;
    cvtest::TempDir source;
    const std::string skill = source.Sub("weekly");
    cvtest::WriteFile(skill + "/SKILL.md",
                      "---\nname: Weekly Report\ndescription: Makes a report.\n---\nbody\n");
    cvtest::WriteFile(skill + "/scripts/run.py", std::string(2560 - 53, 'x'));
    cvtest::WriteFile(skill + "/.git/config", "x");
    cvtest::WriteFile(skill + "/node_modules/a.js", "x");
    cvtest::WriteFile(skill + "/.hidden", "x");
    cvtest::WriteFile(source.Sub("secret.txt"), "outside");
    ASSERT_EQ(::symlink(source.Sub("secret.txt").c_str(), (skill + "/secret_link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(source.Path().c_str(), (skill + "/up").c_str()), 0);
    cvtest::MakeDirs(GetUserRootDir() + "/Skills/weekly-report");

    SkillImportPreview preview;
    std::string error;
    ASSERT_TRUE(ProjectManager::ValidateSkillFolder(skill, preview, error)) << error;
    EXPECT_EQ(preview.name, "weekly-report");
    EXPECT_EQ(preview.targetName, "weekly-report-2");
    EXPECT_EQ(preview.description, "Makes a report.");
    EXPECT_EQ(preview.fileCount, 2u);

    ProjectWorkflowInfo imported;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(skill, imported, error)) << error;
    const std::string target = GetUserRootDir() + "/Skills/weekly-report-2";
    EXPECT_EQ(imported.path, target + "/SKILL.md");
    EXPECT_EQ(ReadFrontmatterField(cvtest::ReadFile(imported.path), "name", 0), "weekly-report-2");
    EXPECT_TRUE(cvtest::Exists(target + "/scripts/run.py"));
    for (const char* absent : {"/.git", "/node_modules", "/.hidden", "/secret_link.txt", "/up"})
        EXPECT_FALSE(cvtest::Exists(target + absent)) << absent;

    EXPECT_FALSE(ProjectManager::ValidateSkillFolder(target, preview, error));
    EXPECT_EQ(error, "That folder is already inside your Corvantis Skills folder.");
    EXPECT_FALSE(ProjectManager::ValidateSkillFolder(GetUserRootDir(), preview, error));
    EXPECT_FALSE(ProjectManager::ValidateSkillFolder(source.Path(), preview, error));
    EXPECT_EQ(error.substr(0, 36), "The selected folder has no SKILL.md,");
}

TEST(SkillArchive, WalkLimits) {
    cvtest::TempDir dir;
    const std::string skill = dir.Sub("s");
    cvtest::WriteFile(skill + "/SKILL.md", "x");
    for (int i = 1; i < 400; ++i) cvtest::WriteFile(skill + "/f" + std::to_string(i), "");
    uint64_t count = 0, bytes = 0;
    std::string error;
    EXPECT_TRUE(ProjectManager::CopySkillTree(skill, "", 1, count, bytes, {}, {}, error));
    EXPECT_EQ(count, 400u);
    cvtest::WriteFile(skill + "/f400", "");
    count = bytes = 0;
    EXPECT_FALSE(ProjectManager::CopySkillTree(skill, "", 1, count, bytes, {}, {}, error));
    EXPECT_EQ(error, "Skill folder has more than 400 files; this does not look like a Skill folder.");

    cvtest::TempDir deep;
    cvtest::MakeDirs(deep.Sub("1/2/3/4/5/6/7"));
    count = bytes = 0;
    EXPECT_TRUE(ProjectManager::CopySkillTree(deep.Path(), "", 1, count, bytes, {}, {}, error));
    cvtest::MakeDirs(deep.Sub("1/2/3/4/5/6/7/8"));
    EXPECT_FALSE(ProjectManager::CopySkillTree(deep.Path(), "", 1, count, bytes, {}, {}, error));
    EXPECT_EQ(error, "Skill folder is nested deeper than 8 levels; this does not look like a Skill folder.");
}

TEST(SkillArchive, ExportThenImportRoundTrip) {
    cvtest::TempHome home;
    const std::string skill = GetUserRootDir() + "/Skills/report";
    cvtest::WriteFile(skill + "/SKILL.md", "---\nname: report\n---\n");
    cvtest::WriteFile(skill + "/scripts/run.py", "print(1)\n");
    cvtest::TempDir out;
    const std::string zip = out.Sub("report-skill.zip");
    cvtest::WriteFile(zip, "old content");
    std::string error;
    ASSERT_TRUE(ProjectManager::ExportSkillToZip(skill + "/SKILL.md", zip, error)) << error;
    EXPECT_EQ(ZipNames(zip), (std::vector<std::string>{"report/SKILL.md", "report/scripts/run.py"}));

    std::string temp, folder;
    ASSERT_TRUE(ProjectManager::ImportSkillZip(zip, temp, folder, error)) << error;
    EXPECT_EQ(folder, temp + "/report");
    ProjectWorkflowInfo imported;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(folder, imported, error)) << error;
    EXPECT_EQ(imported.path, GetUserRootDir() + "/Skills/report-2/SKILL.md");
    EXPECT_EQ(cvtest::ReadFile(GetUserRootDir() + "/Skills/report-2/scripts/run.py"), "print(1)\n");
    cvtest::RemoveTree(temp);

    EXPECT_FALSE(ProjectManager::ExportSkillToZip("SKILL.md", zip, error));
    EXPECT_EQ(error, "Not a Skill contract path.");
}

// Bytes that deflate cannot shrink, so the archive outgrows a small limit.
std::string Incompressible(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 2463534242u;
    for (char& c : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return bytes;
}

// The file the user chose to replace stays byte for byte when the export
// cannot be written whole, and keeps its mode when it is replaced.
TEST(SkillArchive, AFailedExportLeavesTheChosenFileWhole) {
    cvtest::TempHome home;
    const std::string skill = GetUserRootDir() + "/Skills/report";
    cvtest::WriteFile(skill + "/SKILL.md", "---\nname: report\n---\n");
    cvtest::WriteFile(skill + "/data.bin", Incompressible(64 * 1024));
    cvtest::TempDir out;
    const std::string zip = out.Sub("report-skill.zip");
    cvtest::WriteFile(zip, "old archive");
    ASSERT_EQ(::chmod(zip.c_str(), 0640), 0);

    std::string error;
    bool exported = true;
    {
        cvtest::FileSizeLimit limit(16 * 1024);
        ASSERT_TRUE(limit.Set());
        exported = ProjectManager::ExportSkillToZip(skill + "/SKILL.md", zip, error);
    }
    EXPECT_FALSE(exported);
    EXPECT_EQ(error, "Finalizing the .zip file failed.");
    EXPECT_EQ(cvtest::ReadFile(zip), "old archive");
    EXPECT_EQ(cvtest::ListDir(out.Path()), std::vector<std::string>{"report-skill.zip"});

    ASSERT_TRUE(ProjectManager::ExportSkillToZip(skill + "/SKILL.md", zip, error)) << error;
    EXPECT_EQ(ZipNames(zip), (std::vector<std::string>{"report/SKILL.md", "report/data.bin"}));
    struct stat st {};
    ASSERT_EQ(::stat(zip.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(cvtest::ListDir(out.Path()), std::vector<std::string>{"report-skill.zip"});

    const std::string nowhere = out.Sub("missing/report.zip");
    EXPECT_FALSE(ProjectManager::ExportSkillToZip(skill + "/SKILL.md", nowhere, error));
    EXPECT_EQ(error, "Could not create the .zip file: " + nowhere);
    EXPECT_FALSE(cvtest::Exists(nowhere));
}

TEST(SkillArchive, UnsafeOrAmbiguousArchivesLeaveNothing) {
    cvtest::TempDir dir;
    const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
        {{{"../evil.txt", "x"}}, "The archive contains an unsafe entry name: ../evil.txt"},
        {{{"a//b", "x"}}, "The archive contains an unsafe entry name: a//b"},
        {{{"a/SKILL.md", "x"}, {"b/SKILL.md", "y"}},
         "The archive does not contain exactly one Skill (no SKILL.md at the root or in a single top-level "
         "folder)."},
        {{{"only/", ""}}, "The archive contains no files."},
    };
    int n = 0;
    for (const auto& [entries, message] : cases) {
        const std::string zip = dir.Sub("case" + std::to_string(n++) + ".zip");
        WriteZip(zip, entries);
        std::string temp, folder, error;
        EXPECT_FALSE(ProjectManager::ImportSkillZip(zip, temp, folder, error));
        EXPECT_EQ(error, message);
        EXPECT_TRUE(temp.empty());
    }
    const std::string rootSkill = dir.Sub("root.zip");
    WriteZip(rootSkill, {{"SKILL.md", "---\nname: r\n---\n"}});
    std::string temp, folder, error;
    ASSERT_TRUE(ProjectManager::ImportSkillZip(rootSkill, temp, folder, error)) << error;
    EXPECT_EQ(folder, temp);
    cvtest::RemoveTree(temp);
}

}  // namespace
