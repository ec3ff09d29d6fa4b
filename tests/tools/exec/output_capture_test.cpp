// Large outputs saved under ToolOutputs and replaced by a preview: the file
// names, the thresholds, the preview text and the writes that must not
// happen.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/child_output.h"
#include "tests/tools/exec/exec_fixture.h"
#include "tools/exec/output_capture.h"

namespace {

using cvtest::ConversationTree;
using cvtest::FakeRun;

std::string NumberedLines(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

}  // namespace

// Each run of bytes that cannot stay in a name becomes one underscore, letters turn to lower case,
// and dots or underscores left at the ends go. In the row with the accented letter, its two bytes
// and the blank after it fold into a single underscore. When nothing usable is left, as with
// "$%^&*()", the second argument is returned instead.
TEST(SanitizeOutputStem, KeepsNameCharactersAndFoldsSeparators) {
    const struct {
        const char* text;
        const char* stem;
    } cases[] = {
        {"Get-ChildItem C:\\Temp | Sort", "get-childitem_c_temp_sort"},
        {"$%^&*()", "powershell_output"},
        {"  leading blanks", "leading_blanks"},
        {"a//b::c", "a_b_c"},
        {"name.__", "name"},
        {"caf\xc3\xa9 menu", "caf_menu"},
        {"x:/", "x"},
    };
    for (const auto& c : cases) EXPECT_EQ(SanitizeOutputStem(c.text, "powershell_output"), c.stem) << c.text;
    // A stem is cut at 48 characters: 60 letters go in, 48 come out in lower case.
    const std::string longStem = SanitizeOutputStem(std::string(60, 'A'), "f");
    EXPECT_EQ(longStem, std::string(48, 'a'));
}

// A line feed closes a line rather than opening the next, so "a\n" is one line and "\n" is one
// empty line, while empty text has no lines at all. Just one carriage return before the line feed
// is dropped: "b\r\r\n" keeps the other.
TEST(SplitTextLines, CutsAtLineFeedsAndDropsOneCarriageReturn) {
    using Lines = std::vector<std::string>;
    EXPECT_EQ(SplitTextLines(""), Lines{});
    EXPECT_EQ(SplitTextLines("a\n"), Lines{"a"});
    EXPECT_EQ(SplitTextLines("a\r\nb"), (Lines{"a", "b"}));
    EXPECT_EQ(SplitTextLines("a\n\nb\r\r\n"), (Lines{"a", "", "b\r"}));
    EXPECT_EQ(SplitTextLines("\n"), Lines{""});
}

// The reading is held between two readings of the same clock, so a different clock or unit would
// fall outside them. Equal values are allowed because the clock may not advance between calls.
TEST(MonotonicSeconds, ReadsTheSteadyClockInSeconds) {
    using Seconds = std::chrono::duration<double>;
    const double before = Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
    const double reading = MonotonicSeconds();
    const double after = Seconds(std::chrono::steady_clock::now().time_since_epoch()).count();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, after);
}

TEST(BuildCapturePreview, HeadCountAndMarker) {
    // The count has its own singular form, "1 captured line".
    EXPECT_EQ(BuildCapturePreview("only\n", "x.txt", false),
              "Large output saved to x.txt.\nShowing preview of 1 captured line.\n\nonly\n");
    // With the capped flag set, the cap sentence takes the place of the count, because the text at
    // hand is not all that was written.
    EXPECT_EQ(BuildCapturePreview("", "x.txt", true),
              "Large output saved to x.txt.\nShowing preview. Output hit the capture cap; the saved file "
              "contains the captured portion.\n\n");

    // 110 lines are the 80 of the head plus the 30 of the tail, so nothing lies between them and
    // no marker appears.
    const std::string all110 = BuildCapturePreview(NumberedLines(1, 110), "x.txt", false);
    EXPECT_EQ(all110.find("omitted"), std::string::npos);
    EXPECT_NE(all110.find("line 110\n"), std::string::npos);

    const std::string preview111 = BuildCapturePreview(NumberedLines(1, 111), "x.txt", false);
    EXPECT_NE(preview111.find("line 80\n\n[... 1 lines omitted; open x.txt for full captured output ...]\n\n"
                              "line 82\n"),
              std::string::npos);
    EXPECT_EQ(preview111.find("line 81\n"), std::string::npos);
    // The tail keeps its order, whatever the count.
    const std::string preview1000 = BuildCapturePreview(NumberedLines(1, 1000), "x.txt", false);
    // The tail starts at 1000 - 30 + 1 = 971, right after the blank line that closes the marker.
    EXPECT_NE(preview1000.find("\n\nline 971\nline 972\n"), std::string::npos);
    // The last two lines take 9 and 10 bytes, which gives the 19.
    EXPECT_EQ(preview1000.substr(preview1000.size() - 19), "line 999\nline 1000\n");
}

TEST(SaveOutputCaptureFile, SavesTheListingInTheConversationFolder) {
    ConversationTree tree;
    FakeRun run;
    // One line more than the 120 that are still left alone.
    const std::string output = NumberedLines(1, 121);
    // The call replaces this string with the preview, so the untouched copy in output is what the
    // saved file is compared with.
    std::string text = output;
    RunRecordView view = run.View();
    ASSERT_TRUE(SaveOutputCaptureFile(
        view, text, tree.workspace, SanitizeOutputStem("Get-ChildItem C:\\Temp | Sort", "powershell_output"),
        "stdout", false));

    const std::string folder = tree.conversation + "/ToolOutputs";
    const std::string path = folder + "/get-childitem_c_temp_sort_stdout.txt";
    EXPECT_EQ(cvtest::ReadFile(path), output);
    // File and folder are open to their owner alone, as command output can hold private data.
    EXPECT_EQ(cvtest::ModeOf(path), 0600u);
    EXPECT_EQ(cvtest::ModeOf(folder), 0700u);

    const std::string head =
        "Large output saved to get-childitem_c_temp_sort_stdout.txt.\nShowing preview of 121 captured "
        "lines.\n\n";
    const std::string expected =
        head + NumberedLines(1, 80) +
        "\n[... 11 lines omitted; open get-childitem_c_temp_sort_stdout.txt for full "
        "captured output ...]\n\n" +
        NumberedLines(92, 121);
    EXPECT_EQ(text, expected);

    ASSERT_EQ(run.presentedFiles.size(), 1u);
    const PresentedFile& card = run.presentedFiles[0];
    EXPECT_EQ(card.displayName, "get-childitem_c_temp_sort_stdout.txt");
    EXPECT_EQ(card.language, "text");
    EXPECT_EQ(card.diskPath, path);
    // The card carries no text of its own; a reader has to open diskPath, so the file must stay
    // where it was saved.
    EXPECT_TRUE(card.content.empty());
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(card.sizeBytes, static_cast<uint64_t>(st.st_size));
    // The line count is checked against wc, which counts line feeds independently of the code
    // under test. For a single file it prints the count, a blank and the path, hence the string
    // built below.
    platform::SpawnOptions wc;
    wc.argv = {"wc", "-l", path};
    wc.stdoutMode = platform::ChildStdio::Pipe;
    const cvtest::ChildOutput counted = cvtest::RunCollectingOutput(std::move(wc), std::chrono::seconds(30));
    ASSERT_TRUE(counted.started) << counted.stderrText;
    EXPECT_EQ(std::to_string(card.lineCount) + " " + path + "\n", counted.stdoutText);
}

TEST(SaveOutputCaptureFile, ThresholdsAndTheCapNote) {
    ConversationTree tree;
    const std::string folder = tree.conversation + "/ToolOutputs";
    {
        // 16384 bytes in 64 lines stays; one byte more is captured.
        std::string line(255, 'x');
        // 64 lines of 255 characters plus a line feed make 64 * 256 = 16384 bytes, exactly the
        // threshold and far below the line limit.
        std::string atLimit;
        for (int i = 0; i < 64; ++i) atLimit += line + "\n";
        ASSERT_EQ(atLimit.size(), kCaptureThresholdBytes);
        FakeRun run;
        RunRecordView view = run.View();
        std::string text = atLimit;
        EXPECT_FALSE(SaveOutputCaptureFile(view, text, tree.workspace, "edge", "stdout", false));
        EXPECT_EQ(text, atLimit);
        EXPECT_TRUE(run.presentedFiles.empty());
        // A text that stays in place must not even leave an empty folder behind.
        EXPECT_FALSE(cvtest::Exists(folder));

        // The extra byte makes 16385 bytes in 65 lines, so the size alone triggers the save.
        text = atLimit + "y";
        EXPECT_TRUE(SaveOutputCaptureFile(view, text, tree.workspace, "edge", "stdout", false));
        EXPECT_EQ(cvtest::ReadFile(folder + "/edge_stdout.txt"), atLimit + "y");
    }
    {
        // 120 short lines stay, 121 go.
        FakeRun run;
        RunRecordView view = run.View();
        // The line limit is inclusive as well: 120 lines are returned unchanged, and the listing
        // test above saves 121.
        std::string text = NumberedLines(1, 120);
        EXPECT_FALSE(SaveOutputCaptureFile(view, text, tree.workspace, "lines", "stdout", false));
    }
    {
        // A capped output: the note follows the last line break directly,
        // and the saved file's line count includes the note.
        FakeRun run;
        RunRecordView view = run.View();
        const std::string output = NumberedLines(1, 130);
        std::string text = output;
        ASSERT_TRUE(SaveOutputCaptureFile(view, text, tree.workspace, "capped", "stderr", true));
        const std::string saved = cvtest::ReadFile(folder + "/capped_stderr.txt");
        EXPECT_EQ(saved, output + kCaptureCapNote);
        ASSERT_EQ(run.presentedFiles.size(), 1u);
        // The note begins with a line feed of its own. After 130 complete lines that gives one
        // blank line and the note's line, so 130 + 2 = 132.
        EXPECT_EQ(run.presentedFiles[0].lineCount, 132);
        EXPECT_NE(text.find("Output hit the capture cap"), std::string::npos);

        // One line of 20000 bytes passes the size threshold without any line break. The save
        // closes that line first and then adds the note. Stem and label are the same as before, so
        // the file gets the suffix _2.
        std::string unterminated = std::string(20000, 'z');
        ASSERT_TRUE(SaveOutputCaptureFile(view, unterminated, tree.workspace, "capped", "stderr", true));
        EXPECT_EQ(cvtest::ReadFile(folder + "/capped_stderr_2.txt"),
                  std::string(20000, 'z') + "\n" + kCaptureCapNote);
    }
}

// The working folder lies under no conversation, so the save falls back to the shared folder below
// the home. The test does not create that folder; the save has to.
TEST(SaveOutputCaptureFile, OutsideAConversationUsesSharedToolOutputs) {
    cvtest::TempHome home;
    const std::string working = home.Sub("projects/tool");
    cvtest::MakeDirs(working);
    FakeRun run;
    RunRecordView view = run.View();
    std::string text = NumberedLines(1, 200);
    ASSERT_TRUE(SaveOutputCaptureFile(view, text, working, "powershell_output", "stdout", false));
    EXPECT_TRUE(cvtest::Exists(home.Sub("Corvantis/Shared/ToolOutputs/powershell_output_stdout.txt")));
}

TEST(SaveOutputCaptureFile, NamesAlreadyTakenMoveOnAndALongStemLosesItsLabel) {
    ConversationTree tree;
    const std::string folder = tree.conversation + "/ToolOutputs";
    cvtest::MakeDirs(folder);
    // The plain name and the first numbered one are both taken, so the search has to pass two
    // candidates before it reaches _3.
    cvtest::WriteFile(folder + "/name_stdout.txt", "old");
    cvtest::WriteFile(folder + "/name_stdout_2.txt", "old");
    FakeRun run;
    RunRecordView view = run.View();
    std::string text = NumberedLines(1, 200);
    ASSERT_TRUE(SaveOutputCaptureFile(view, text, tree.workspace, "name", "stdout", false));
    EXPECT_EQ(run.presentedFiles.back().displayName, "name_stdout_3.txt");
    // A name that is taken is skipped, never overwritten.
    EXPECT_EQ(cvtest::ReadFile(folder + "/name_stdout.txt"), "old");
    // The save above now holds _3, so the next free name is _4.
    EXPECT_EQ(MakeUniqueOutputPath(folder, "name_stdout", ".txt").name, "name_stdout_4.txt");

    // This stem already has the full 48 characters. The label is then left out of the name, so the
    // second stream finds the first one's file in its way and gets _2.
    const std::string stem = SanitizeOutputStem(std::string(48, 'q'), "powershell_output");
    for (const char* label : {"stdout", "stderr"}) {
        std::string output = NumberedLines(1, 200);
        ASSERT_TRUE(SaveOutputCaptureFile(view, output, tree.workspace, stem, label, false));
    }
    // The run still holds the card from the first save, so the two new ones are counted from the
    // end.
    EXPECT_EQ(run.presentedFiles[run.presentedFiles.size() - 2].displayName, stem + ".txt");
    EXPECT_EQ(run.presentedFiles.back().displayName, stem + "_2.txt");
}

TEST(SaveOutputCaptureFile, ADanglingLinkKeepsItsNameAndItsTargetIsNeverCreated) {
    ConversationTree tree;
    const std::string folder = tree.conversation + "/ToolOutputs";
    cvtest::MakeDirs(folder);
    // Only the folder is created. The link below therefore points at a file that does not exist,
    // and a check that follows links would take the name for free and create the file outside the
    // conversation.
    const std::string outside = tree.home.Sub("outside/planted.txt");
    cvtest::MakeDirs(tree.home.Sub("outside"));
    ASSERT_EQ(::symlink(outside.c_str(), (folder + "/run_stdout.txt").c_str()), 0);

    FakeRun run;
    RunRecordView view = run.View();
    std::string text = NumberedLines(1, 150);
    ASSERT_TRUE(SaveOutputCaptureFile(view, text, tree.workspace, "run", "stdout", false));
    ASSERT_EQ(run.presentedFiles.size(), 1u);
    EXPECT_EQ(run.presentedFiles[0].displayName, "run_stdout_2.txt");
    EXPECT_FALSE(cvtest::Exists(outside));
    EXPECT_EQ(cvtest::ReadFile(folder + "/run_stdout_2.txt"), NumberedLines(1, 150));

    // A link in place of the folder itself is not followed either.
    const std::string other = tree.home.Sub("Corvantis/Chats/2026-12-28_other_0b1c2d3e");
    cvtest::MakeDirs(other + "/Workspace");
    ASSERT_EQ(::symlink(tree.home.Sub("outside").c_str(), (other + "/ToolOutputs").c_str()), 0);
    // The first save turned text into a preview, so this part needs a fresh copy of the output.
    std::string again = NumberedLines(1, 150);
    // The save is refused as a whole: no file behind the link, no change to the text and no second
    // card.
    EXPECT_FALSE(SaveOutputCaptureFile(view, again, other + "/Workspace", "run", "stdout", false));
    EXPECT_EQ(again, NumberedLines(1, 150));
    EXPECT_EQ(cvtest::ListDir(tree.home.Sub("outside")), std::vector<std::string>{});
    EXPECT_EQ(run.presentedFiles.size(), 1u);
}

TEST(SaveOutputCaptureFile, AFailedSaveLeavesTheOutputWhole) {
    ConversationTree tree;
    const std::string output = NumberedLines(1, 150);
    {
        // The folder's name is held by a file: nothing can be written.
        cvtest::WriteFile(tree.conversation + "/ToolOutputs", "not a folder");
        FakeRun run;
        RunRecordView view = run.View();
        std::string text = output;
        EXPECT_FALSE(SaveOutputCaptureFile(view, text, tree.workspace, "run", "stdout", false));
        // The preview may replace the text only after the file is written; otherwise a failed save
        // would lose the lines it leaves out.
        EXPECT_EQ(text, output);
        EXPECT_TRUE(run.presentedFiles.empty());
        ::unlink((tree.conversation + "/ToolOutputs").c_str());
    }
    {
        // Every one of the 1000 names is taken.
        const std::string folder = tree.conversation + "/ToolOutputs";
        // This works only because the block above removed the file that held the folder's name.
        cvtest::MakeDirs(folder);
        // Candidates are numbered from 1 and the last one is included. A single free name would
        // let the save below succeed.
        for (int i = 1; i <= kOutputNameCandidates; ++i)
            cvtest::WriteFile(folder + "/" + OutputNameCandidate("full_stdout", ".txt", i), "");
        // An empty path is how the search reports that no name is left.
        EXPECT_TRUE(MakeUniqueOutputPath(folder, "full_stdout", ".txt").path.empty());
        FakeRun run;
        RunRecordView view = run.View();
        std::string text = output;
        EXPECT_FALSE(SaveOutputCaptureFile(view, text, tree.workspace, "full", "stdout", false));
        EXPECT_EQ(text, output);
        EXPECT_TRUE(run.presentedFiles.empty());
    }
}

// The note states the bytes dropped, counted from what is kept after the cut. In the first row
// "thr" goes, 8 bytes stay, and 3145728 - 8 = 3145720 are reported; in the second, 3000 - 8 gives
// 2,992. Where the kept text already ends in a line feed, substr(1) takes off the note's leading
// one, so no blank line appears.
TEST(EndCappedText, EndsOnALineBoundaryAndSaysHowMuchMoreCame) {
    const struct {
        std::string text;
        uint64_t total;  // what the program wrote; 0: unknown
        std::string expected;
    } rows[] = {
        // Cut mid-line: the part line goes, and counts into what was dropped.
        {"one\ntwo\nthr", 3 * 1048576, "one\ntwo\n" + CaptureCapNote(3 * 1048576 - 8).substr(1)},
        {"one\ntwo\n", 3000,
         "one\ntwo\n[Corvantis output capture cap reached; at least 2,992 more bytes of output were "
         "discarded.]\n"},
        // Nothing known of the rest: the runner's plain note.
        {"one\npart", 0, "one\n" + std::string(kCaptureCapNote).substr(1)},
        // No line break at all: the bytes stay, the note on its own line.
        {std::string(10, 'z'), 0, std::string(10, 'z') + kCaptureCapNote},
    };
    for (const auto& row : rows) {
        // The text is edited in place and the rows are const, so each round works on a copy.
        std::string text = row.text;
        EndCappedText(text, row.total);
        EXPECT_EQ(text, row.expected) << row.text;
    }
}
