// The Manage Models decisions that need no window: the size and free-space
// check before a download, which file counts as the loaded one, the delete
// question, list rows and the progress and failure texts.

#include "models/model_manager_logic.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "models/free_disk_space.h"
#include "tests/support/temp_home.h"

namespace {

// Sizes here are binary: the plan prints 5 * kGiB as "5.0 GB", and the reserve it demands on top
// of a file is one of these units.
constexpr int64_t kGiB = int64_t{1} << 30;

TEST(LinkDownloadPlanTest, FreeSpaceMustCoverTheSizePlusOneGibibyte) {
    const int64_t size = 5 * kGiB;
    // A 5 GiB file needs 6 GiB free. Exactly that much is still accepted, so the plan refuses
    // below the sum and not at it.
    const LinkDownloadPlan exact = PlanLinkDownload("m.gguf", size, uint64_t(size + kGiB), "/models");
    EXPECT_FALSE(exact.refused);
    EXPECT_EQ(exact.question,
              "Download m.gguf (5.0 GB)?\n\nFree space on the drive: 6.0 GB\nSaved to: /models");
    EXPECT_EQ(exact.expectedSize, size);
    EXPECT_TRUE(exact.sizeExact);

    // One byte under the sum refuses. The text rounds that free space back to 6.0 GB, so the flag
    // is what separates this case from the accepted one.
    const LinkDownloadPlan short1 = PlanLinkDownload("m.gguf", size, uint64_t(size + kGiB - 1), "/models");
    EXPECT_TRUE(short1.refused);
    EXPECT_EQ(short1.refusal, "Not enough disk space: m.gguf needs 5.0 GB and the drive has 6.0 GB free.");
    // A refused plan carries no question, so a caller has either a refusal to show or a question
    // to ask.
    EXPECT_TRUE(short1.question.empty());
}

TEST(LinkDownloadPlanTest, UnknownSizeSkipsTheComparisonAndIsNotExact) {
    // Both -1 and 0 mean that the size is unknown. With 10 bytes free the one-gibibyte reserve
    // alone would refuse a known size, so acceptance proves that the comparison was skipped.
    for (int64_t size : {int64_t{-1}, int64_t{0}}) {
        const LinkDownloadPlan plan = PlanLinkDownload("x.gguf", size, uint64_t{10}, "/m");
        EXPECT_FALSE(plan.refused) << size;
        EXPECT_EQ(plan.question,
                  "Download x.gguf (unknown size)?\n\nFree space on the drive: 10 B\nSaved to: /m");
        // The unknown size is normalised to 0, even when -1 went in.
        EXPECT_EQ(plan.expectedSize, 0);
        EXPECT_FALSE(plan.sizeExact);
    }
    // No answer about free space: no comparison and no free-space line.
    const LinkDownloadPlan blind = PlanLinkDownload("x.gguf", 100 * kGiB, std::nullopt, "/m");
    EXPECT_FALSE(blind.refused);
    EXPECT_EQ(blind.question, "Download x.gguf (100.0 GB)?\n\nSaved to: /m");
    // A size at the top of the range must not wrap round into "enough".
    EXPECT_TRUE(PlanLinkDownload("x.gguf", INT64_MAX, uint64_t{1} << 40, "/m").refused);
}

// Nothing here creates these files, so the match has to come from the path text:
// "/m/./sub/../a.gguf" and "/m//a.gguf" both reduce to "/m/a.gguf". An empty path on either side
// matches nothing, which covers the case of no loaded model.
TEST(ModelDeleteTest, TheLoadedFileIsMatchedByNormalisedCaseSensitivePath) {
    struct Case {
        const char* loaded;
        const char* row;
        bool same;
    } cases[] = {
        {"/m/a.gguf", "/m/a.gguf", true},  {"/m/./sub/../a.gguf", "/m//a.gguf", true},
        {"/m/a.gguf", "/m/A.gguf", false}, {"/M/a.gguf", "/m/a.gguf", false},
        {"", "/m/a.gguf", false},          {"/m/a.gguf", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSameModelFile(c.loaded, c.row), c.same) << c.loaded << " vs " << c.row;
}

// Text alone cannot equate real/ with link/, so this match needs the file system. Both a.gguf and
// A.gguf exist, which makes the second expectation a comparison of two real files and not a failed
// lookup.
TEST(ModelDeleteTest, TheLoadedFileIsRecognisedThroughALinkedFolder) {
    cvtest::TempDir dir;
    cvtest::MakeDirs(dir.Sub("real"));
    cvtest::WriteFile(dir.Sub("real/a.gguf"), "GGUF");
    cvtest::WriteFile(dir.Sub("real/A.gguf"), "GGUF");
    // Without the link the paths below it would not exist and the comparisons would mean nothing,
    // so a failure ends the test.
    ASSERT_EQ(::symlink(dir.Sub("real").c_str(), dir.Sub("link").c_str()), 0);
    EXPECT_TRUE(IsSameModelFile(dir.Sub("real/a.gguf"), dir.Sub("link/a.gguf")));
    EXPECT_FALSE(IsSameModelFile(dir.Sub("real/a.gguf"), dir.Sub("link/A.gguf")));
}

TEST(ModelDeleteTest, QuestionAddsTheParagraphOnlyForTheConfiguredModel) {
    const std::string plain = DeleteModelQuestion("a", "/m/a.gguf", "/m/b.gguf");
    EXPECT_EQ(plain, "Delete \"a\"?\n\nFile: /m/a.gguf\n\nThis cannot be undone.");
    // The configured path is spelled with "./", so the question has to compare normalised paths to
    // add its paragraph.
    const std::string configured = DeleteModelQuestion("a", "/m/a.gguf", "/m/./a.gguf");
    EXPECT_EQ(
        configured,
        "Delete \"a\"?\n\nFile: /m/a.gguf\n\nThis model is currently selected/configured for Corvantis. If "
        "you delete it, choose another model before sending your next message.\n\nThis cannot be undone.");
}

// Only ".gguf" is cut from "tiny.Q4_K_M.gguf"; the earlier dot stays in the label. 2048 bytes
// divided by 1024 give "2.0 KB".
TEST(ModelListRowsTest, LabelsDropTheLastExtensionAndUnreadableSizesShowAQuestionMark) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("tiny.Q4_K_M.gguf"), std::string(2048, 'x'));
    // The file gone.gguf is never written. Its row is kept with a question mark, so rows stay in
    // step with the paths passed in.
    const auto rows = MakeModelListRows({dir.Sub("tiny.Q4_K_M.gguf"), dir.Sub("gone.gguf")});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "tiny.Q4_K_M");
    EXPECT_EQ(rows[0].sizeText, "2.0 KB");
    EXPECT_EQ(rows[1].label, "gone");
    EXPECT_EQ(rows[1].sizeText, "?");
    EXPECT_EQ(ModelCountText(0), "0 model(s) found");
}

// The text is "done|total". In "10|20|30" the total part does not parse as a whole, so 10 stands
// and the total is 0. A lone "10" has no separator and gives zero for both, while a negative
// number is accepted as it is.
TEST(ManagerProgressTest, PartsThatDoNotParseCountZeroFromThereOn) {
    struct Case {
        const char* text;
        int64_t done;
        int64_t total;
    } cases[] = {
        {"10|20", 10, 20}, {"10", 0, 0},      {"x|20", 0, 0},      {"10|x", 10, 0},
        {"|20", 0, 0},     {"-5|20", -5, 20}, {"10|20|30", 10, 0},
    };
    for (const Case& c : cases) {
        const auto [done, total] = ParseManagerProgress(c.text);
        EXPECT_EQ(done, c.done) << c.text;
        EXPECT_EQ(total, c.total) << c.text;
    }
    // The percentage is the caller's argument; the sizes come from the text, where 1048576 bytes
    // are 1.0 MB.
    EXPECT_EQ(ManagerProgressText("m.gguf", 50, "1048576|2097152"),
              "Downloading m.gguf - 1.0 MB of 2.0 MB (50%)");
    // A total of zero or below is unknown, so both the "of" part and the percentage are left out.
    EXPECT_EQ(ManagerProgressText("m.gguf", 0, "1536|0"), "Downloading m.gguf - 1.5 KB");
    EXPECT_EQ(ManagerProgressText("m.gguf", 0, "1536|-1"), "Downloading m.gguf - 1.5 KB");
}

TEST(ManagerProgressTest, FailureParagraphsBecomeOneLine) {
    EXPECT_EQ(FlattenFailureText("Incomplete download.\n\nExpected 10 bytes.\nTry again."),
              "Incomplete download. Expected 10 bytes. Try again.");
    // A whole run of line breaks becomes one space: the four characters between a and b do not
    // give four spaces.
    EXPECT_EQ(FlattenFailureText("a\r\n\r\nb\r\nc"), "a b c");
}

TEST(FreeDiskSpaceTest, AnExistingFolderAnswersAndAMissingOneDoesNot) {
    cvtest::TempDir dir;
    const std::optional<uint64_t> free = QueryFreeDiskSpace(dir.Path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    // A missing folder gives no value instead of zero. PlanLinkDownload then skips its comparison,
    // where a zero would refuse the download.
    EXPECT_FALSE(QueryFreeDiskSpace(dir.Sub("missing")).has_value());
    EXPECT_FALSE(QueryFreeDiskSpace("").has_value());
    EXPECT_EQ(SystemFreeSpaceSource()(dir.Sub("missing")), std::nullopt);
}

}  // namespace
