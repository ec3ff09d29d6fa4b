// The project store: ids, slugs, unique names, archive entry names, project
// creation, listing and the delete guard.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "app/app_folders.h"
#include "projects/project_manager.h"
#include "tests/support/temp_home.h"

namespace {

// Checks the project store from its string helpers up to its work on disk. The first two tests
// pass strings in and compare strings out; the later ones plant files and folders in a temporary
// folder or home, call the store, and then compare both its out-parameters and the tree it left.
// Within a test the order of steps counts, because later expectations build on folders that
// earlier calls created. The exact error text matters, since it tells which check turned a call
// down.
TEST(ProjectNames, IdsSlugsAndComponents) {
    // Bytes outside ASCII do not survive, a run of other characters becomes one underscore, and
    // underscores at the ends are dropped: " / " in the second name turns into a single "_". When
    // nothing is left, the id falls back to "project". The fourth literal is split because "b" and
    // "e" are hex digits and would otherwise be read as part of the \x9c escape.
    const std::pair<const char*, const char*> ids[] = {{"My Project 2", "my_project_2"},
                                                       {"  \xC3\x96lstand / Q3 ", "lstand_q3"},
                                                       {"---", "project"},
                                                       {"\xC3\x9c"
                                                        "ber",
                                                        "ber"},
                                                       {"\xE6\x97\xA5\xE6\x9C\xAC", "project"}};
    for (const auto& [name, id] : ids) EXPECT_EQ(ProjectIdFromName(name), id) << name;

    EXPECT_EQ(SkillSlugFromName("Weekly Report!"), "weekly-report");
    EXPECT_EQ(SkillSlugFromName("__Draft__"), "draft");
    EXPECT_EQ(SkillSlugFromName("!!!"), "skill");
    // 63 letters plus the hyphen made from the space are 64 characters, which is where the cut
    // falls. The slug must come back as the 63 letters alone, so hyphens at the end have to be
    // trimmed after the cut; trimming before it would leave "-" as the last character.
    std::string longName(63, 'a');
    longName += " bcd";  // the cut falls right after the separator
    const std::string slug = SkillSlugFromName(longName);
    EXPECT_EQ(slug, std::string(63, 'a'));

    EXPECT_EQ(LastPathComponent("/a/b/"), "b");
    EXPECT_EQ(LastPathComponent("x"), "x");
}

TEST(ProjectNames, ArchiveEntryNames) {
    std::string out;
    EXPECT_TRUE(SafeArchiveEntryPath("skill/SKILL.md", out));
    EXPECT_EQ(out, "skill/SKILL.md");
    // Backslashes count as separators, and the result is written with forward slashes.
    EXPECT_TRUE(SafeArchiveEntryPath("skill\\scripts\\a.py", out));
    EXPECT_EQ(out, "skill/scripts/a.py");
    EXPECT_TRUE(SafeArchiveEntryPath("a/b/", out));
    EXPECT_EQ(out, "a/b");
    // In order: a parent step, a dot step, an absolute path, a drive prefix, an empty component,
    // nine levels of nesting and an empty name. What out holds after a refusal is not tested.
    for (const char* bad : {"../x", "./x", "/x", "C:x", "a//b", "1/2/3/4/5/6/7/8/9", ""})
        EXPECT_FALSE(SafeArchiveEntryPath(bad, out)) << bad;
}

TEST(ProjectStore, UniqueNamesInBothStyles) {
    cvtest::TempDir dir;
    cvtest::MakeDirs(dir.Sub("Report"));
    cvtest::MakeDirs(dir.Sub("Report (2)"));
    cvtest::MakeDirs(dir.Sub("Report-2"));
    // Both styles start counting at 2 and look at their own spelling. "Report" and "Report (2)"
    // are taken, so the bracket style gives 3; "Report" and "Report-2" are taken, so the dash
    // style gives 3 as well. A free name comes back unchanged, as "Other" does.
    EXPECT_EQ(MakeUniqueChildName(dir.Path(), "Report", false), "Report (3)");
    EXPECT_EQ(MakeUniqueChildName(dir.Path(), "Report", true), "Report-3");
    EXPECT_EQ(MakeUniqueChildName(dir.Path(), "Other", true), "Other");
}

TEST(ProjectStore, CreateListFindAndSort) {
    cvtest::TempHome home;
    ProjectInfo created;
    std::string error;
    // The name is trimmed before it is tested, so three spaces count as blank.
    EXPECT_FALSE(ProjectManager::CreateProject("   ", created, error));
    EXPECT_EQ(error, "Project name cannot be blank.");

    ASSERT_TRUE(ProjectManager::CreateProject("  Alpha  ", created, error)) << error;
    EXPECT_EQ(created.name, "Alpha");
    EXPECT_EQ(created.id, "alpha");
    EXPECT_EQ(created.rootPath, GetUserRootDir() + "/Projects/Alpha");
    EXPECT_EQ(created.createdAt, created.updatedAt);
    for (const char* sub : {"Sources", "Workflows", "Outputs"})
        EXPECT_TRUE(cvtest::Exists(created.rootPath + "/" + sub));
    const std::string md = cvtest::ReadFile(created.rootPath + "/PROJECT.md");
    EXPECT_EQ(md.substr(0, 9), "# Alpha\n\n");
    EXPECT_EQ(md.back(), '\n');
    const std::string json = cvtest::ReadFile(created.rootPath + "/project.json");
    // These 18 characters pin the layout of the written JSON: two-space indent, a space on both
    // sides of the colon, and "version" as the first key. The file ends at the closing brace with
    // no line end, unlike PROJECT.md.
    EXPECT_EQ(json.substr(0, 18), "{\n  \"version\" : 1,");
    EXPECT_NE(json.find("\n  \"name\" : \"Alpha\",\n"), std::string::npos);
    EXPECT_EQ(json.back(), '}');

    EXPECT_FALSE(ProjectManager::CreateProject("Alpha", created, error));
    EXPECT_EQ(error, "A project folder with that name already exists.");
    // A file, or a link to nowhere, holds the name as well.
    cvtest::WriteFile(GetUserRootDir() + "/Projects/Gamma", "a file");
    // A check that follows links would report this name as free, because the target does not
    // exist. The name is still taken, so creation has to look at the link itself.
    ASSERT_EQ(::symlink("/nonexistent", (GetUserRootDir() + "/Projects/Delta").c_str()), 0);
    for (const char* taken : {"Gamma", "Delta"}) {
        EXPECT_FALSE(ProjectManager::CreateProject(taken, created, error)) << taken;
        EXPECT_EQ(error, "A project folder with that name already exists.") << taken;
        // The created record held Alpha after the earlier success; a failed call must leave it
        // empty rather than pass on an old project.
        EXPECT_TRUE(created.name.empty());
    }
    EXPECT_EQ(cvtest::ReadFile(GetUserRootDir() + "/Projects/Gamma"), "a file");

    ASSERT_TRUE(ProjectManager::CreateProject("beta", created, error));
    // A folder whose project.json holds only a name, and one that is broken.
    cvtest::WriteFile(GetUserRootDir() + "/Projects/F/project.json", "{\"name\": \"X\"}");
    cvtest::WriteFile(GetUserRootDir() + "/Projects/Broken/project.json", "{\"name\": ");
    cvtest::WriteFile(GetUserRootDir() + "/Projects/Null/project.json", "{\"name\": null}");

    // Of the folders and entries now under Projects, three are listed: Alpha, beta and F. Gamma is
    // a file and Delta a dangling link, while Broken has JSON that does not parse and Null has a
    // name that is not a string.
    const std::vector<ProjectInfo> projects = ProjectManager::ListProjects();
    ASSERT_EQ(projects.size(), 3u);
    EXPECT_EQ(projects[0].name, "Alpha");
    EXPECT_EQ(projects[1].name, "X");  // plain byte order: upper case first
    // F stores neither an id nor a path, so the id is derived from the name "X" and the root is
    // the folder in which the file was found.
    EXPECT_EQ(projects[1].id, "x");
    EXPECT_EQ(projects[1].rootPath, GetUserRootDir() + "/Projects/F");
    EXPECT_EQ(projects[2].name, "beta");

    ProjectInfo found;
    EXPECT_TRUE(ProjectManager::FindProjectById("beta", found));
    EXPECT_EQ(found.name, "beta");
    // The same record is reused on purpose: it still holds beta from the successful lookup, and a
    // miss must clear it.
    EXPECT_FALSE(ProjectManager::FindProjectById("gone", found));
    EXPECT_TRUE(found.name.empty());
}

TEST(ProjectStore, DeleteOnlyDirectChildrenWithProjectJson) {
    cvtest::TempHome home;
    ProjectInfo alpha;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Alpha", alpha, error));
    const std::string projects = GetUserRootDir() + "/Projects";

    // The record keeps Alpha's valid name and id, and just the path is one level too deep. The
    // guard therefore has to judge the path and cannot rely on the record naming a known project.
    ProjectInfo nested = alpha;
    nested.rootPath = alpha.rootPath + "/Sources";
    EXPECT_FALSE(ProjectManager::DeleteProject(nested, error));
    EXPECT_EQ(error,
              "Refusing to delete project because its folder is not a direct child of the Corvantis Projects "
              "folder.");
    ProjectInfo root = alpha;
    root.rootPath = projects;
    EXPECT_FALSE(ProjectManager::DeleteProject(root, error));

    cvtest::MakeDirs(projects + "/Plain");
    ProjectInfo plain = alpha;
    // The "." step and the trailing slash are another spelling of Projects/Plain. Getting the
    // project.json message, and not the direct-child one, shows that the path is normalised before
    // its parent is compared.
    plain.rootPath = projects + "/./Plain/";
    EXPECT_FALSE(ProjectManager::DeleteProject(plain, error));
    EXPECT_EQ(error, "Refusing to delete this folder because it does not contain project.json.");

    EXPECT_TRUE(ProjectManager::DeleteProject(alpha, error)) << error;
    EXPECT_FALSE(cvtest::Exists(alpha.rootPath));
}

TEST(ProjectStore, SkillsFolderMigratesOlderLayouts) {
    cvtest::TempHome home;
    const std::string root = GetUserRootDir();
    cvtest::WriteFile(root + "/Workflows/old.workflow.md", "old contract");
    cvtest::WriteFile(root + "/Workflows/old.py", "print(1)");
    cvtest::WriteFile(root + "/Workflows/notes.txt", "stays");
    // Skills does not exist yet, so this call creates it and moves the older files in:
    // old.workflow.md becomes old/SKILL.md, and the script with the same stem goes beside it. The
    // text file is not part of that layout and stays in Workflows.
    ASSERT_TRUE(ProjectManager::EnsureSkillsFolder());
    EXPECT_EQ(cvtest::ReadFile(root + "/Skills/old/SKILL.md"), "old contract");
    EXPECT_EQ(cvtest::ReadFile(root + "/Skills/old/old.py"), "print(1)");
    EXPECT_TRUE(cvtest::Exists(root + "/Workflows/notes.txt"));
    const std::vector<ProjectWorkflowInfo> skills = ProjectManager::ListSkills();
    ASSERT_EQ(skills.size(), 1u);
    // The listed name is built from the folder, "old" plus ".workflow.md", although the file on
    // disk is now called SKILL.md.
    EXPECT_EQ(skills[0].name, "old.workflow.md");

    // An existing folder keeps a flat file flat.
    cvtest::WriteFile(root + "/Skills/old.workflow.md", "second");
    // Skills/old is already there, so turning the flat file into a folder would collide with the
    // first contract. Both must survive with their own text.
    ASSERT_TRUE(ProjectManager::EnsureSkillsFolder());
    EXPECT_EQ(cvtest::ReadFile(root + "/Skills/old.workflow.md"), "second");
    EXPECT_EQ(cvtest::ReadFile(root + "/Skills/old/SKILL.md"), "old contract");
}

TEST(ProjectStore, LoadProjectMdTrimsCutsAndExplains) {
    cvtest::TempHome home;
    const std::string root = home.Sub("Demo");
    std::string text, status;
    // Demo has not been created at this point, so a missing folder gives the same status as a
    // missing file.
    EXPECT_FALSE(ProjectManager::LoadProjectMd(root, text, status));
    EXPECT_EQ(status, "PROJECT.md is missing.");

    // An empty root names no folder, not the process's current one.
    cvtest::WriteFile(home.Sub("cwd/PROJECT.md"), "# Not this one");
    // With a null buffer getcwd allocates the result itself, which is why it is released with free
    // below.
    char* saved = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir(home.Sub("cwd").c_str()), 0);
    // The result is kept in a variable so that the old working directory is restored before it is
    // judged; the directory belongs to the whole process, not to this test.
    const bool loaded = ProjectManager::LoadProjectMd("", text, status);
    ASSERT_EQ(::chdir(saved), 0);
    std::free(saved);
    EXPECT_FALSE(loaded);
    EXPECT_EQ(text, "");
    EXPECT_EQ(status, "PROJECT.md is missing.");

    // A folder or a FIFO of that name is no contract, and the FIFO is not
    // opened (a blocking open would hang here).
    cvtest::MakeDirs(root + "/PROJECT.md");
    EXPECT_FALSE(ProjectManager::LoadProjectMd(root, text, status));
    EXPECT_EQ(status, "PROJECT.md is missing.");
    // The folder has to go first, because mkfifo fails on a name that exists.
    cvtest::RemoveTree(root + "/PROJECT.md");
    ASSERT_EQ(::mkfifo((root + "/PROJECT.md").c_str(), 0600), 0);
    EXPECT_FALSE(ProjectManager::LoadProjectMd(root, text, status));
    EXPECT_EQ(status, "PROJECT.md is missing.");
    ::unlink((root + "/PROJECT.md").c_str());

    const std::string seven(7999, 'a');
    struct Case {
        const char* what;
        std::string content;
        bool loaded;
        std::string text;
        std::string status;
    };
    // The limit is 8000 bytes, counted after the byte order mark: 8003 bytes in the file with the
    // mark are still whole. With 7999 letters and a 3-byte character, a cut at 8000 would keep one
    // byte of it, so the text ends at 7999. Blankness is judged on the whole file and not on the
    // kept part, so 20000 spaces and a word load as 8000 spaces.
    const Case cases[] = {
        {"kept as written, blanks included", "\r\n  # Demo\r\nRules.\n\n", true, "\r\n  # Demo\r\nRules.\n\n",
         ""},
        {"byte order mark removed", "\xEF\xBB\xBF# X", true, "# X", ""},
        {"only a byte order mark", "\xEF\xBB\xBF", false, "", "PROJECT.md is blank."},
        {"spaces and line ends", " \n\t\r\n\v\f", false, "", "PROJECT.md is blank."},
        {"empty", "", false, "", "PROJECT.md is blank."},
        {"8000 bytes are not cut", std::string(8000, 'b'), true, std::string(8000, 'b'), ""},
        {"8000 bytes after the mark are not cut", "\xEF\xBB\xBF" + std::string(8000, 'b'), true,
         std::string(8000, 'b'), ""},
        {"8001 bytes", std::string(8001, 'c'), true, std::string(8000, 'c'),
         "PROJECT.md was truncated to the first 8000 characters."},
        // The cut never splits a character: a 3-byte one at 7999 goes whole.
        {"7999 bytes and a 3-byte character", seven + "\xE2\x82\xAC", true, seven,
         "PROJECT.md was truncated to the first 8000 characters."},
        {"7999 bytes and 2-byte characters", seven + "\xC3\xA9\xC3\xA9", true, seven,
         "PROJECT.md was truncated to the first 8000 characters."},
        // Blank for longer than is kept, then words: not blank.
        {"words after a long blank run", std::string(20000, ' ') + "rules", true, std::string(8000, ' '),
         "PROJECT.md was truncated to the first 8000 characters."},
        {"a long blank file", std::string(20000, '\n'), false, "", "PROJECT.md is blank."},
    };
    cvtest::MakeDirs(root);
    for (const Case& c : cases) {
        cvtest::WriteFile(root + "/PROJECT.md", c.content);
        // Stale values show that both strings are rewritten in every row: the status is cleared on
        // success and the text on failure.
        text = "stale";
        status = "stale";
        EXPECT_EQ(ProjectManager::LoadProjectMd(root, text, status), c.loaded) << c.what;
        EXPECT_EQ(text, c.text) << c.what;
        EXPECT_EQ(status, c.status) << c.what;
    }

    // Unreadable: only a process without root's override sees it.
    if (::geteuid() != 0) {
        cvtest::WriteFile(root + "/PROJECT.md", "# Locked");
        ::chmod((root + "/PROJECT.md").c_str(), 0);
        // A file that is there but cannot be read gets its own status, apart from the missing one.
        EXPECT_FALSE(ProjectManager::LoadProjectMd(root, text, status));
        EXPECT_EQ(status, "PROJECT.md could not be opened.");
    }
}

}  // namespace
