// Artifact names and the durable writes behind the save actions.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "tests/support/temp_home.h"
#include "widgets/artifact_files.h"

namespace {

// Checks how files from a reply are named and written to disk. SaveInlineArtifact builds the name
// from the context's two numbers and the display name, writes the content, sets diskPath and
// raises the counter, so the order of calls decides the names. WriteContentToFile and CopyFileOver
// write to a path given by the caller and explain a failure in the error text. Each test that
// touches the disk works in its own temporary folder.
PresentedFile Inline(const std::string& name, const std::string& content) {
    PresentedFile file;
    file.displayName = name;
    file.content = content;
    return file;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    // The mask drops the file type and keeps the permission bits.
    return st.st_mode & 07777;
}

}  // namespace

TEST(ArtifactFiles, Names) {
    EXPECT_EQ(ArtifactFileName(7, 0, "report.md"), "7_0_report.md");
    // The six characters of "../../" each become an underscore; with the separator before them
    // that makes seven in a row.
    EXPECT_EQ(ArtifactFileName(12, 3, "../../etc/passwd"),
              "12_3_______etc_passwd");  // no way out of the folder
    // An empty name falls back to "file", so something always follows the numbers.
    EXPECT_EQ(ArtifactFileName(0, 1, ""), "0_1_file");
    EXPECT_EQ(ArtifactFileName(0, 2, "..."), "0_2____");
    EXPECT_EQ(ArtifactFileName(5, 9, "a:b*c?.txt"), "5_9_a_b_c_.txt");
}

TEST(ArtifactFiles, InlineContentIsSavedUnderNumberedNames) {
    cvtest::TempDir dir;
    // Neither "chat" nor "artifacts" exists yet; the first save makes both.
    ArtifactContext context{dir.Sub("chat/artifacts"), 4, 0};
    PresentedFile first = Inline("summary.md", "# Summary\n");
    // The slash must not lead into a subfolder, so it becomes an underscore.
    PresentedFile second = Inline("data/table.csv", "a,b\n1,2\n");
    ASSERT_TRUE(SaveInlineArtifact(context, first));
    ASSERT_TRUE(SaveInlineArtifact(context, second));
    EXPECT_EQ(first.diskPath, dir.Sub("chat/artifacts/4_0_summary.md"));
    EXPECT_EQ(second.diskPath, dir.Sub("chat/artifacts/4_1_data_table.csv"));
    EXPECT_EQ(cvtest::ReadFile(first.diskPath), "# Summary\n");
    EXPECT_EQ(cvtest::ReadFile(second.diskPath), "a,b\n1,2\n");
    EXPECT_EQ(context.counter, 2);
    EXPECT_EQ(ModeOf(dir.Sub("chat/artifacts")), 0700u);

    // The same name again (a regenerated reply) replaces the older file.
    ArtifactContext again{dir.Sub("chat/artifacts"), 4, 0};
    PresentedFile replaced = Inline("summary.md", "new");
    ASSERT_TRUE(SaveInlineArtifact(again, replaced));
    EXPECT_EQ(cvtest::ReadFile(first.diskPath), "new");
}

TEST(ArtifactFiles, NothingIsSavedWithoutContextContentOrWhenOnDisk) {
    cvtest::TempDir dir;
    // A default context names no folder to save in.
    ArtifactContext none;
    PresentedFile file = Inline("a.txt", "x");
    EXPECT_FALSE(SaveInlineArtifact(none, file));
    EXPECT_TRUE(file.diskPath.empty());

    ArtifactContext context{dir.Sub("artifacts"), 1, 0};
    PresentedFile empty = Inline("a.txt", "");
    EXPECT_FALSE(SaveInlineArtifact(context, empty));
    PresentedFile onDisk = Inline("a.txt", "x");
    onDisk.diskPath = "/somewhere/a.txt";
    EXPECT_FALSE(SaveInlineArtifact(context, onDisk));
    EXPECT_EQ(onDisk.diskPath, "/somewhere/a.txt");
    // Refused saves use up no number, and the folder is not made for them either.
    EXPECT_EQ(context.counter, 0);
    EXPECT_FALSE(cvtest::Exists(dir.Sub("artifacts")));

    // A folder that cannot be made: nothing saved, no disk path.
    cvtest::WriteFile(dir.Sub("blocker"), "a file");
    // A regular file stands where the parent folder would be, so making the folder fails whatever
    // rights the user has.
    ArtifactContext blocked{dir.Sub("blocker/artifacts"), 1, 0};
    EXPECT_FALSE(SaveInlineArtifact(blocked, file));
    EXPECT_TRUE(file.diskPath.empty());
}

TEST(ArtifactFiles, SavesReplaceDurablyAndReportFailures) {
    cvtest::TempDir dir;
    std::string error;
    ASSERT_TRUE(WriteContentToFile(dir.Sub("new.txt"), "hello", &error)) << error;
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("new.txt")), "hello");
    // A new file gets the usual mode: with a umask of 022, 0666 becomes 0644.
    EXPECT_EQ(
        ModeOf(dir.Sub("new.txt")), 0666u & ~[] {
            // The umask can be read only by setting it, so the old value is put back at once.
            mode_t m = ::umask(0);
            ::umask(m);
            return m;
        }());

    cvtest::WriteFile(dir.Sub("kept-mode.sh"), "old");
    ::chmod(dir.Sub("kept-mode.sh").c_str(), 0750);
    ASSERT_TRUE(CopyFileOver(dir.Sub("new.txt"), dir.Sub("kept-mode.sh"), &error)) << error;
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("kept-mode.sh")), "hello");
    // The target keeps its own mode; only its content is replaced.
    EXPECT_EQ(ModeOf(dir.Sub("kept-mode.sh")), 0750u);

    std::string big(300000, 'z');
    cvtest::WriteFile(dir.Sub("big.bin"), big);
    ASSERT_TRUE(CopyFileOver(dir.Sub("big.bin"), dir.Sub("copy.bin"), &error)) << error;
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("copy.bin")), big);
    // A file copied over itself stays whole.
    ASSERT_TRUE(CopyFileOver(dir.Sub("copy.bin"), dir.Sub("copy.bin"), &error)) << error;
    // Emptying the target before reading the source would have lost the content here.
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("copy.bin")), big);

    // Missing parent folders are an error here, unlike the artifact folder above.
    EXPECT_FALSE(WriteContentToFile(dir.Sub("no/such/folder/x.txt"), "x", &error));
    EXPECT_NE(error.find("Could not write"), std::string::npos) << error;
    EXPECT_FALSE(CopyFileOver(dir.Sub("missing"), dir.Sub("target.txt"), &error));
    EXPECT_NE(error.find("could not be read"), std::string::npos) << error;
    // A source that cannot be read must not leave an empty target behind.
    EXPECT_FALSE(cvtest::Exists(dir.Sub("target.txt")));
    // A folder in the way is not replaced.
    cvtest::MakeDirs(dir.Sub("folder"));
    cvtest::WriteFile(dir.Sub("folder/inside"), "x");
    EXPECT_FALSE(WriteContentToFile(dir.Sub("folder"), "x", &error));
    EXPECT_TRUE(cvtest::Exists(dir.Sub("folder/inside")));
}
