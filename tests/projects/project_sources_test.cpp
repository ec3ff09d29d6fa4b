// Files added to a project's Sources: free names with the whole extension
// tested, the no-replace copy, and what is skipped.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/app_folders.h"
#include "projects/project_manager.h"
#include "tests/support/temp_home.h"

namespace {

// Covers adding files to a project's Sources folder, where an existing source must keep its
// content whatever is added. The first test checks how a free name is chosen; the others copy real
// files and compare three things: the list of added files, the list of skipped paths, and the
// folder afterwards. This helper reduces the added records to their names, in order, so that a
// whole batch can be compared at once.
std::vector<std::string> Names(const std::vector<ProjectWorkflowInfo>& infos) {
    std::vector<std::string> names;
    for (const ProjectWorkflowInfo& info : infos) names.push_back(info.name);
    return names;
}

TEST(ProjectSources, UniquePathsTestTheWholeName) {
    cvtest::TempDir dir;
    struct Case {
        std::vector<std::string> taken;  // a trailing "/" makes a folder
        std::string fileName;
        std::string expected;
    };
    // The number goes before the last extension, so archive.tar.gz becomes "archive.tar (2).gz".
    // The dot that starts ".profile" does not begin an extension, so there the number goes at the
    // end. ".." becomes two underscores, ":" and "?" one each, and an empty name becomes
    // "source_file". The "Report.pdf" row needs a file system that tells case apart.
    const Case cases[] = {
        {{}, "report.pdf", "report.pdf"},
        // The bare stem is free, yet "report.pdf" is not.
        {{"report.pdf"}, "report.pdf", "report (2).pdf"},
        {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
        {{"report.pdf/"}, "report.pdf", "report (2).pdf"},
        {{"report"}, "report.pdf", "report.pdf"},
        {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
        {{"README"}, "README", "README (2)"},
        {{"Report.pdf"}, "report.pdf", "report.pdf"},  // another name here
        {{}, "notes..old.txt", "notes__old.txt"},
        {{}, "a:b?.txt", "a_b_.txt"},
        {{}, "", "source_file"},
        {{".profile"}, ".profile", ".profile (2)"},
    };
    int folderNumber = 0;
    for (const Case& c : cases) {
        // A folder of its own for each case (s1, s2 and so on) keeps the taken names of one row
        // from changing the result of the next.
        std::string folder = dir.Sub("s");
        folder += std::to_string(++folderNumber);
        cvtest::MakeDirs(folder);
        for (const std::string& t : c.taken) {
            // back() needs a string that is not empty, so a taken name in the table must have at
            // least one character.
            if (t.back() == '/')
                cvtest::MakeDirs(folder + "/" + t);
            else
                cvtest::WriteFile(folder + "/" + t, "taken");
        }
        EXPECT_EQ(MakeUniqueSourcePath(folder, c.fileName), folder + "/" + c.expected) << c.fileName;
    }
}

TEST(ProjectSources, CopiesNeverReplaceAnExistingSource) {
    cvtest::TempHome home;
    ProjectInfo project;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Alpha", project, error)) << error;
    const std::string sources = project.rootPath + "/Sources";
    cvtest::WriteFile(sources + "/report.pdf", "the first report");
    cvtest::WriteFile(home.Sub("in/report.pdf"), "a second report");
    cvtest::WriteFile(home.Sub("in/archive.tar.gz"), "gz");
    cvtest::WriteFile(sources + "/archive.tar.gz", "old gz");
    cvtest::WriteFile(home.Sub("in/notes..old.txt"), "notes");
    // Bigger than any one read, and sparse: the copy streams it.
    const std::string big = home.Sub("in/big.bin");
    cvtest::WriteFile(big, "");
    // Extends the empty file to 3145745 bytes without writing them; the gap reads back as zeros.
    ASSERT_EQ(::truncate(big.c_str(), 3 * 1024 * 1024 + 17), 0);
    {
        const int fd = ::open(big.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Offset 3 MiB + 13 plus 4 bytes ends exactly at 3 MiB + 17, so the size stays as set. The
        // real data sits at the very end, where a copy that stops early would lose it.
        ASSERT_EQ(::pwrite(fd, "tail", 4, 3 * 1024 * 1024 + 13), 4);
        ::close(fd);
    }

    std::vector<ProjectWorkflowInfo> added;
    std::vector<std::string> skipped;
    const std::string report = home.Sub("in/report.pdf");
    // The same report is passed twice on purpose. report.pdf is taken, so the first copy becomes
    // (2); the second must see that new file and become (3). Names are therefore chosen one by one
    // during copying, and not for the whole batch beforehand.
    ASSERT_TRUE(ProjectManager::AddSourceFiles(
        project.rootPath, {report, report, home.Sub("in/archive.tar.gz"), home.Sub("in/notes..old.txt"), big},
        added, skipped, error))
        << error;
    EXPECT_EQ(error, "");
    EXPECT_TRUE(skipped.empty());
    // The results follow the order of the input, which the indexes 0 and 4 below rely on.
    EXPECT_EQ(Names(added), (std::vector<std::string>{"report (2).pdf", "report (3).pdf",
                                                      "archive.tar (2).gz", "notes__old.txt", "big.bin"}));
    EXPECT_EQ(cvtest::ReadFile(sources + "/report.pdf"), "the first report");
    EXPECT_EQ(cvtest::ReadFile(sources + "/archive.tar.gz"), "old gz");
    EXPECT_EQ(cvtest::ReadFile(sources + "/report (2).pdf"), "a second report");
    EXPECT_EQ(cvtest::ReadFile(sources + "/report (3).pdf"), "a second report");
    EXPECT_EQ(cvtest::ReadFile(sources + "/big.bin"), cvtest::ReadFile(big));
    ASSERT_EQ(added.size(), 5u);
    EXPECT_EQ(added[0].path, sources + "/report (2).pdf");
    // "a second report" is 15 bytes long.
    EXPECT_EQ(added[0].size, 15);
    EXPECT_EQ(added[4].size, 3 * 1024 * 1024 + 17);
    // No temporary file is left beside the copies.
    EXPECT_EQ(cvtest::ListDir(sources),
              (std::vector<std::string>{"archive.tar (2).gz", "archive.tar.gz", "big.bin", "notes__old.txt",
                                        "report (2).pdf", "report (3).pdf", "report.pdf"}));
}

TEST(ProjectSources, SkipsWhatIsNoFileAndFailsOnlyWhenNothingWasCopied) {
    cvtest::TempHome home;
    ProjectInfo project;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Alpha", project, error)) << error;
    std::vector<ProjectWorkflowInfo> added;
    std::vector<std::string> skipped;

    const std::string missing = home.Sub("in/missing.pdf");
    // With both paths skipped nothing was copied, and that makes the call fail. An empty path has
    // no text to show, so it is listed as "<blank path>".
    EXPECT_FALSE(ProjectManager::AddSourceFiles(project.rootPath, {missing, ""}, added, skipped, error));
    EXPECT_EQ(error, "No files were copied into the project Sources folder.");
    EXPECT_TRUE(added.empty());
    EXPECT_EQ(skipped, (std::vector<std::string>{missing, "<blank path>"}));

    // A FIFO with no writer would block a plain open; it is skipped and the
    // files after it are copied. A folder is skipped too.
    const std::string fifo = home.Sub("in/pipe");
    // This also creates the folder "in", which mkfifo needs because it does not make parent
    // folders.
    cvtest::MakeDirs(home.Sub("in/folder"));
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    cvtest::WriteFile(home.Sub("in/after.txt"), "after");
    // One copied file is enough for success. The lists still hold the entries of the failed call,
    // so the exact comparison below also shows that they are replaced and not appended to.
    EXPECT_TRUE(ProjectManager::AddSourceFiles(
        project.rootPath, {fifo, home.Sub("in/folder"), home.Sub("in/after.txt")}, added, skipped, error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(skipped, (std::vector<std::string>{fifo, home.Sub("in/folder")}));
    EXPECT_EQ(Names(added), std::vector<std::string>{"after.txt"});

    // An empty request succeeds with nothing copied, unlike a request in which all files were
    // skipped. Both lists must be cleared.
    EXPECT_TRUE(ProjectManager::AddSourceFiles(project.rootPath, {}, added, skipped, error));
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(skipped.empty());

    // Sources is made again when it went missing.
    cvtest::RemoveTree(project.rootPath + "/Sources");
    EXPECT_TRUE(
        ProjectManager::AddSourceFiles(project.rootPath, {home.Sub("in/after.txt")}, added, skipped, error));
    EXPECT_EQ(cvtest::ReadFile(project.rootPath + "/Sources/after.txt"), "after");

    // An empty root and one that does not exist give the same error. The project folder is not
    // created on demand, although its Sources folder is.
    for (const std::string& root : {std::string(), home.Sub("gone")}) {
        EXPECT_FALSE(ProjectManager::AddSourceFiles(root, {home.Sub("in/after.txt")}, added, skipped, error));
        EXPECT_EQ(error, "The active project folder does not exist.");
    }
    // A file where Sources should be.
    cvtest::RemoveTree(project.rootPath + "/Sources");
    // The name is now held by a plain file, so the folder cannot be made. The call has to stop
    // with its own error before any copy is tried.
    cvtest::WriteFile(project.rootPath + "/Sources", "not a folder");
    EXPECT_FALSE(
        ProjectManager::AddSourceFiles(project.rootPath, {home.Sub("in/after.txt")}, added, skipped, error));
    EXPECT_EQ(error, "Could not create the project Sources folder.");
}

TEST(ProjectSources, TheUntestedLastNameIsNeverReplaced) {
    cvtest::TempHome home;
    ProjectInfo project;
    std::string error;
    ASSERT_TRUE(ProjectManager::CreateProject("Alpha", project, error)) << error;
    const std::string sources = project.rootPath + "/Sources";
    // Every numbered name is taken, so the copy goes for "(10000)" without a
    // test and its rename finds that taken as well.
    for (int n = 1; n <= 10000; ++n) {
        // Numbering has no "(1)": n = 1 stands for r.txt itself, and the rest run from "r (2).txt"
        // to "r (10000).txt", which makes 10000 files.
        const std::string name = n == 1 ? "r.txt" : "r (" + std::to_string(n) + ").txt";
        // O_EXCL makes the open fail if the name exists, so each pass is sure to have added a new
        // file. Each descriptor is closed at once; keeping thousands open could run into the limit
        // of the process.
        const int fd = ::open((sources + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0) << name;
        ::close(fd);
    }
    // Gives the last candidate some content, since an empty file could not show whether it had
    // been replaced.
    cvtest::WriteFile(sources + "/r (10000).txt", "kept");
    cvtest::WriteFile(home.Sub("in/r.txt"), "new");
    cvtest::WriteFile(home.Sub("in/other.txt"), "other");
    std::vector<ProjectWorkflowInfo> added;
    std::vector<std::string> skipped;
    // The file that finds no name is skipped like an unreadable one, and the batch goes on:
    // other.txt is copied, so the call still returns true.
    EXPECT_TRUE(ProjectManager::AddSourceFiles(
        project.rootPath, {home.Sub("in/r.txt"), home.Sub("in/other.txt")}, added, skipped, error));
    EXPECT_EQ(skipped, std::vector<std::string>{home.Sub("in/r.txt")});
    EXPECT_EQ(Names(added), std::vector<std::string>{"other.txt"});
    EXPECT_EQ(cvtest::ReadFile(sources + "/r (10000).txt"), "kept");
    // 10000 prepared files and other.txt.
    EXPECT_EQ(cvtest::ListDir(sources).size(), 10001u);  // no temporary file left
}

}  // namespace
