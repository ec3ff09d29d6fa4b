// edit: one unique stretch replaced in the file's own line-break style,
// checked against the bytes read before it lands, never outside the roots.

#include <fcntl.h>
#include <sys/stat.h>

#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/child_output.h"
#include "tests/tools/files/write_tree_fixture.h"
#include "tools/files/edit_tool.h"

namespace {

using cvtest::ReadFile;
using cvtest::WriteFile;
using Stage = NativeFileChangeGuard::CommitStage;

// Built on the source folder, so the golden files are found whatever folder the test runs in.
const std::string kGolden = CV_SOURCE_DIR "/tests/tools/files/golden/";

// The break before the NEW marker belongs to the marker and not to the old text. Nothing follows
// the new text, so it arrives exactly as given.
std::string EditArgs(const std::string& path, const std::string& oldText, const std::string& newText) {
    return path + "\n<<<OLD>>>\n" + oldText + "\n<<<NEW>>>\n" + newText;
}

// Runs cmp and diff as independent judges of the tool's result, for at most 30 seconds.
cvtest::ChildOutput RunProgram(std::vector<std::string> argv) {
    platform::SpawnOptions options;
    options.argv = std::move(argv);
    return cvtest::RunCollectingOutput(options, std::chrono::seconds(30));
}

// The "-" and "+" lines of a diff, headers and hunk lines left out.
std::vector<std::string> ChangedLines(const std::string& diff) {
    std::vector<std::string> lines;
    std::istringstream in(diff);
    for (std::string line; std::getline(in, line);) {
        // A changed line whose own text starts with "--" or "++" would be taken for a header here,
        // so test texts must avoid such lines.
        if (line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0) continue;
        if (!line.empty() && (line[0] == '-' || line[0] == '+')) lines.push_back(line);
    }
    return lines;
}

TEST(EditArguments, Grammar) {
    const std::string grammar =
        "missing <<<OLD>>> sentinel. The grammar is:\n  <args>path/to/file\n  <<<OLD>>>\n  text being "
        "replaced\n  "
        "<<<NEW>>>\n  text replacing it\n  </args>";
    // A marker counts only when alone on its line: "x <<<NEW>>>" is old text, and an indented OLD
    // marker is not found. The old text loses the break before the NEW marker, while the new text
    // keeps its last one. CR LF becomes LF, lines between path and OLD marker are ignored, and a
    // second OLD marker after NEW is plain text.
    const struct {
        std::string args;
        std::string path, oldText, newText, error;
    } cases[] = {
        {"a.txt\n<<<OLD>>>\nx\n<<<NEW>>>\ny\n", "a.txt", "x", "y\n", ""},
        {"a.txt \r\n<<<OLD>>>\r\nx\r\nz\r\n<<<NEW>>>\r\ny", "a.txt", "x\nz", "y", ""},
        {"a.txt\nignored\n<<<OLD>>>\nx\n<<<NEW>>>\n", "a.txt", "x", "", ""},
        {"a.txt\n<<<OLD>>>\nx <<<NEW>>>\n<<<NEW>>>\ny\n<<<OLD>>>\nz", "a.txt", "x <<<NEW>>>",
         "y\n<<<OLD>>>\nz", ""},
        {"", "", "", "", "edit args are empty."},
        {"a.txt", "", "", "",
         "edit args must contain a path on the first line, then <<<OLD>>>...<<<NEW>>>... blocks."},
        {" \n<<<OLD>>>\nx\n<<<NEW>>>\ny", "", "", "", "edit requires a path on the first line of <args>."},
        {"a.txt\n <<<OLD>>>\nx\n<<<NEW>>>\ny", "a.txt", "", "", grammar},
        {"a.txt\n<<<OLD>>>", "a.txt", "", "", "missing <<<NEW>>> sentinel after <<<OLD>>>."},
        {"a.txt\n<<<OLD>>>\nx\n<<<NEW>>>x", "a.txt", "", "", "missing <<<NEW>>> sentinel."},
        {"a.txt\n<<<OLD>>>\n<<<NEW>>>\ny", "a.txt", "", "y", ""},
    };
    for (const auto& c : cases) {
        const EditArguments parsed = ParseEditArguments(c.args);
        // A row with neither an error nor old text stands for the empty OLD block. Its long
        // message is checked by its start and one phrase.
        const bool empty = c.error.empty() && c.oldText.empty();
        EXPECT_EQ(parsed.ok, c.error.empty() && !empty) << c.args;
        if (empty) {
            EXPECT_EQ(parsed.error.rfind("<<<OLD>>> block is empty.", 0), 0u) << c.args;
            EXPECT_NE(parsed.error.find("To prepend, include the file's first line as OLD"),
                      std::string::npos);
            continue;
        }
        EXPECT_EQ(parsed.error, c.error) << c.args;
        // Checked for failures too: once the path line has been read, the path is kept beside the
        // error.
        EXPECT_EQ(parsed.path, c.path) << c.args;
        if (parsed.ok) {
            EXPECT_EQ(parsed.oldText, c.oldText) << c.args;
            EXPECT_EQ(parsed.newText, c.newText) << c.args;
        }
    }
}

TEST(EditMatching, OccurrencesOffsetsAndLineBreakStyle) {
    // Overlapping hits count: "aa" starts at 0 and at 1. Counting without overlap would give 1,
    // and an ambiguous edit would pass as unique.
    EXPECT_EQ(CountOccurrences("aaa", "aa"), 2);
    EXPECT_EQ(OccurrenceLineNumbers("x\nfoo\nfoo\n", "foo"), (std::vector<int>{2, 3}));
    // Counting stops at 16, so this result means "16 or more".
    EXPECT_EQ(CountOccurrences(std::string(40, 'a'), "a"), 16);
    std::vector<size_t> offsets;
    EXPECT_EQ(NormalizeCrlfWithOffsets("a\r\nb\rc", &offsets), "a\nb\rc");
    // One source offset for each character kept, plus the source length at the end. The joined
    // break maps to its CR at 1, "b" is at 3, and the lone CR stays as a character at 4.
    EXPECT_EQ(offsets, (std::vector<size_t>{0, 1, 3, 4, 5, 6}));
    // Unlike the function above, this one turns a lone CR into LF as well.
    EXPECT_EQ(NormalizeLineBreaks("a\r\nb\rc\n"), "a\nb\nc\n");
    EXPECT_EQ(LfToCrlf("a\nb"), "a\r\nb");
    const struct {
        std::string text;
        size_t start, end;
        bool crlf;
    } cases[] = {
        {"a\r\nb\r\nc\n", 0, 9, true},                          // two of three: CR LF
        {"a\r\nb\nc\n", 0, 7, false},                           // one of three
        {"a\r\nb\n", 0, 6, true},                               // a tie is CR LF
        {"xx\r\ny\n", 0, 1, true},                              // none inside: the next one after
        {"a\nxx", 2, 3, false},                                 // none after: the last one before
        {"a\r\nxx", 3, 4, true},       {"plain", 0, 5, false},  // no line break at all
    };
    for (const auto& c : cases) EXPECT_EQ(RegionUsesCrlf(c.text, c.start, c.end), c.crlf) << c.text;
}

class EditTool : public cvtest::WriteTreeTest {};

TEST_F(EditTool, ACrlfFileKeepsItsStyleModeAndMatchesTheGoldenBytes) {
    const std::string target = work + "/notes.txt";
    WriteFile(target, ReadFile(kGolden + "edit_crlf_before.txt"));
    // A mode that differs from the usual default, so the check further down shows that it was
    // carried over to the edited file.
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    ToolResult result = RunEditTool(EditArgs("notes.txt", "old middle", "new middle"), context);
    ASSERT_EQ(result.error, "");
    // cmp exits with 0 only when the two files are the same byte for byte, line breaks included.
    EXPECT_EQ(RunProgram({"cmp", target, kGolden + "edit_crlf_after.txt"}).exitCode, 0);
    ASSERT_EQ(result.chips.size(), 4u);
    EXPECT_EQ(result.chips[0], "edited");
    EXPECT_EQ(result.chips[1], "1-");
    EXPECT_EQ(result.chips[2], "1+");
    EXPECT_EQ(result.detail, "diff");
    // The diff is given with plain LF breaks although the file uses CR LF.
    EXPECT_EQ(result.output,
              " first line\n second line\n-old middle\n+new middle\n fourth line\n fifth line\n");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file may stay behind after a successful edit.
    EXPECT_TRUE(StagedIn(work).empty());
    const std::string beforeLf = dir.Sub("before.lf");
    const std::string afterLf = dir.Sub("after.lf");
    // Both sides are turned to LF first, or the lines from diff would end in a CR that the tool's
    // output does not have.
    WriteFile(beforeLf, CrlfToLf(ReadFile(kGolden + "edit_crlf_before.txt")));
    WriteFile(afterLf, CrlfToLf(ReadFile(target)));
    cvtest::ChildOutput reference = RunProgram({"diff", "-u", beforeLf, afterLf});
    // diff exits with 1 when the files differ; 0 would mean no change and 2 trouble.
    ASSERT_EQ(reference.exitCode, 1) << reference.stderrText;
    EXPECT_EQ(ChangedLines(result.output), ChangedLines(reference.stdoutText));

    // LF text spanning a line break lands as CR LF too.
    WriteFile(target, ReadFile(kGolden + "edit_crlf_before.txt"));
    // The old text has an LF where the file has CR LF, so the match works on normalized text and
    // has to be mapped back to the file's bytes.
    result =
        RunEditTool(EditArgs("notes.txt", "old middle\nfourth", "new middle\nadded line\nfourth"), context);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(RunProgram({"cmp", target, kGolden + "edit_crlf_after_added.txt"}).exitCode, 0);
    // The hit touches two whole lines, and three lines take their place.
    EXPECT_EQ(result.chips[1], "2-");
    EXPECT_EQ(result.chips[2], "3+");
    // Only the later side is written anew; the earlier one still holds the same starting text.
    WriteFile(afterLf, CrlfToLf(ReadFile(target)));
    reference = RunProgram({"diff", "-u", beforeLf, afterLf});
    ASSERT_EQ(reference.exitCode, 1) << reference.stderrText;
    // diff -u pairs the unchanged "fourth line" as context; ours shows the
    // whole lines the hit touched.
    std::vector<std::string> ours = ChangedLines(result.output);
    std::vector<std::string> theirs = ChangedLines(reference.stdoutText);
    EXPECT_EQ(theirs, (std::vector<std::string>{"-old middle", "+new middle", "+added line"}));
    EXPECT_EQ(ours, (std::vector<std::string>{"-old middle", "-fourth line", "+new middle", "+added line",
                                              "+fourth line"}));
}

TEST_F(EditTool, AnLfFileStaysLfAndTheDiffMatchesDiffU) {
    const std::string target = work + "/code.py";
    WriteFile(target, "a\nb\nc\nfoo\nd\ne\nf\ng\n");
    const ToolResult result = RunEditTool(EditArgs("code.py", "foo", "bar"), context);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(ReadFile(target), "a\nb\nc\nbar\nd\ne\nf\ng\n");
    // Three lines of context on each side, so "g" is not shown.
    EXPECT_EQ(result.output, " a\n b\n c\n-foo\n+bar\n d\n e\n f\n");
    // The target has already been edited, so the earlier text is written out again for diff to
    // compare.
    WriteFile(dir.Sub("before"), "a\nb\nc\nfoo\nd\ne\nf\ng\n");
    const cvtest::ChildOutput reference = RunProgram({"diff", "-u", dir.Sub("before"), target});
    EXPECT_EQ(ChangedLines(result.output), ChangedLines(reference.stdoutText));
}

TEST_F(EditTool, AmbiguousMissingBinaryAndLongReplacements) {
    WriteFile(work + "/aaa.txt", "aaa");
    ToolResult result = RunEditTool(EditArgs("aaa.txt", "aa", "b"), context);
    EXPECT_EQ(result.chips.at(0), "ambiguous");
    EXPECT_EQ(result.chips.at(1), "2x");
    EXPECT_NE(result.error.find("OLD string matches 2 places in " + work + "/aaa.txt (lines 1, 1)."),
              std::string::npos)
        << result.error;
    // An edit that is refused for its matches has no diff to show.
    EXPECT_EQ(result.output, "");

    WriteFile(work + "/many.txt", std::string(40, 'q'));
    result = RunEditTool(EditArgs("many.txt", "q", "r"), context);
    // The plus sign marks that counting stopped at 16, though the file holds 40.
    EXPECT_EQ(result.chips.at(1), "16+x");
    EXPECT_NE(result.error.find("matches 16 or more places"), std::string::npos);

    result = RunEditTool(EditArgs("aaa.txt", "zzz", "b"), context);
    EXPECT_EQ(result.chips.at(0), "not found");
    EXPECT_EQ(result.error.rfind("OLD string not found in file: " + work + "/aaa.txt.\n", 0), 0u);

    // The length is passed because the text holds NUL bytes, at which a plain string literal would
    // end.
    WriteFile(work + "/utf16.txt", std::string("a\0b\0", 4));
    result = RunEditTool(EditArgs("utf16.txt", "a", "b"), context);
    EXPECT_EQ(result.chips.at(0), "blocked");
    EXPECT_EQ(result.error,
              "Refuses to edit files that appear to be binary or UTF-16 encoded (NUL bytes found): " + work +
                  "/utf16.txt");

    // One byte over the cap is enough for a refusal.
    WriteFile(work + "/big.txt", std::string(kEditFileCap + 1, 'x'));
    EXPECT_EQ(RunEditTool(EditArgs("big.txt", "y", "z"), context).chips.at(0), "too large");
    WriteFile(work + "/grow.txt", std::string(kEditFileCap - 2, 'x') + "MARK");
    EXPECT_EQ(RunEditTool(EditArgs("grow.txt", "MARK", "LONGER"), context).chips.at(0), "too large");
    EXPECT_EQ(ReadFile(work + "/grow.txt").size(), kEditFileCap + 2);

    std::string lines;
    for (int i = 1; i <= 21; ++i) lines += "line " + std::to_string(i) + "\n";
    WriteFile(work + "/one.txt", "keep\nswap me\nkeep too\n");
    // The last break is cut off because "swap me" leaves its own in the file; with it the new text
    // would count as 22 lines.
    result = RunEditTool(EditArgs("one.txt", "swap me", lines.substr(0, lines.size() - 1)), context);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.chips.at(1), "1-");
    EXPECT_EQ(result.chips.at(2), "21+");
    EXPECT_NE(result.output.find("+line 10\n+[... 1 more lines omitted ...]\n+line 12\n"), std::string::npos)
        << result.output;

    EXPECT_EQ(RunEditTool(EditArgs("sub", "a", "b"), context).error,
              "Path is a directory, not a file: " + work + "/sub");
    EXPECT_EQ(RunEditTool(EditArgs("nope.txt", "a", "b"), context).error,
              "File does not exist: " + work + "/nope.txt.\nUse write to create new files.");
    EXPECT_EQ(RunEditTool(EditArgs("run.bat", "a", "b"), context).chips.at(0), "blocked");
    // Here the folder itself is missing, so the edit fails while locking the parent and gives
    // another message than for a missing file in an existing folder.
    EXPECT_EQ(RunEditTool(EditArgs("nodir/x.txt", "a", "b"), context).error,
              "Cannot safely lock a parent directory (error 2, ENOENT).");
}

TEST_F(EditTool, AByteChangedBeforeTheCommitIsAConflictThatKeepsTheDiff) {
    const std::string target = work + "/doc.txt";
    WriteFile(target, "alpha\nbeta\n");
    // The observer is called in the middle of the commit, which lets the test change the file
    // after the tool has read it and before it checks the content again.
    NativeFileChangeGuard::SetCommitStageObserver([&](Stage stage) {
        if (stage != Stage::BeforeVerify) return;
        // Same size and times: only the content check can tell.
        struct stat st {};
        ::stat(target.c_str(), &st);
        // "Beta" is as long as "beta", and the old times are put back afterwards, so size and time
        // give no hint.
        WriteFile(target, "alpha\nBeta\n");
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, target.c_str(), times, 0);
    });
    // The edit touches the first line and the other change the second. It is still a conflict,
    // since the whole content is compared.
    const ToolResult result = RunEditTool(EditArgs("doc.txt", "alpha", "gamma"), context);
    ASSERT_EQ(StagedIn(work).size(), 1u);
    // The name of the staged file is not known beforehand, so it is read from the folder.
    const std::string staged = work + "/" + StagedIn(work)[0];
    EXPECT_EQ(result.chips.at(0), "conflict");
    EXPECT_EQ(result.error,
              "File conflict: original content changed; read again and retry.\nThe attempted edit is "
              "preserved at: " +
                  staged);
    EXPECT_EQ(result.output, "-alpha\n+gamma\n beta\n");
    EXPECT_EQ(result.detail, "diff");
    // The other change survives in the target, while the staged file holds the edit applied to the
    // bytes read before.
    EXPECT_EQ(ReadFile(target), "alpha\nBeta\n");
    EXPECT_EQ(ReadFile(staged), "gamma\nbeta\n");
}

TEST_F(EditTool, EscapesAndStoresAreRefused) {
    // A sibling folder whose name differs from the work folder by case alone. It must count as
    // outside the roots.
    WriteFile(dir.Sub("Work/twin.txt"), "twin\n");
    const std::string roots = "Refuses to edit outside the allowed write roots.\n  resolved: ";
    // A link on the way is refused wherever it leads, even to a folder inside the root. Paths with
    // ".." are resolved first, and the refusal shows the resolved path.
    const struct {
        std::string args;
        std::string error;
    } cases[] = {
        {EditArgs("link_out_dir/victim.txt", "outside", "x"), kLinkOnTheWayBlocked},
        {EditArgs("link_in_dir/real.txt", "inside", "x"), kLinkOnTheWayBlocked},
        {EditArgs("link_out_file", "outside", "x"), kLinkOnTheWayBlocked},
        {EditArgs("../outside/victim.txt", "outside", "x"), roots + outside + "/victim.txt"},
        {EditArgs("../Work/twin.txt", "twin", "x"), roots + dir.Sub("Work/twin.txt")},
        {EditArgs("a/../../outside/victim.txt", "outside", "x"), roots + outside + "/victim.txt"},
        // No NEW block, so no card was built: still the roots refusal.
        {"../outside/victim.txt\n<<<OLD>>>\noutside", roots + outside + "/victim.txt"},
    };
    for (const auto& c : cases) {
        const ToolResult result = RunEditTool(c.args, context);
        EXPECT_EQ(result.chips.at(0), "blocked") << c.args;
        // Just the start is compared, since the message may go on after the resolved path.
        EXPECT_EQ(result.error.substr(0, c.error.size()), c.error) << c.args;
    }
    EXPECT_EQ(ReadFile(dir.Sub("Work/twin.txt")), "twin\n");
    EXPECT_EQ(ReadFile(work + "/sub/real.txt"), "inside bytes\n");

    const std::string data = dir.Sub("data");
    cvtest::MakeDirs(data);
    WriteFile(data + "/secrets.json", "{\"k\":\"sk-1\"}\n");
    // The folder is granted as a write root, so the refusal has to come from the protected store
    // and not from the roots.
    context.grantedWriteRoots = {data};
    context.protectedStoreFiles = {data + "/secrets.json"};
    const ToolResult store = RunEditTool(EditArgs(data + "/secrets.json", "sk-1", "sk-2"), context);
    EXPECT_EQ(store.chips.at(0), "blocked");
    EXPECT_EQ(ReadFile(data + "/secrets.json"), "{\"k\":\"sk-1\"}\n");

    std::string error;
    // The check made ahead of the run has its own wording for a missing NEW marker, different from
    // the parser's.
    EXPECT_FALSE(ValidateEditArgs("a.txt\n<<<OLD>>>\nx", error));
    EXPECT_EQ(error, "edit args must include a <<<NEW>>> sentinel on its own line");
}

TEST_F(EditTool, AFolderSwappedForALinkBeforeTheCommitLeavesTheOutsideUntouched) {
    cvtest::MakeDirs(work + "/swapped");
    WriteFile(work + "/swapped/victim.txt", "outside bytes\n");
    // Once the tool has read the file, its folder is moved away and a link to the outside folder
    // takes its name. A commit that followed the path again would now write through that link.
    NativeFileChangeGuard::SetCommitStageObserver([&](Stage stage) {
        if (stage != Stage::BeforeVerify) return;
        ASSERT_EQ(::rename((work + "/swapped").c_str(), (work + "/moved").c_str()), 0);
        Link(outside, work + "/swapped");
    });
    const ToolResult result = RunEditTool(EditArgs("swapped/victim.txt", "outside", "pwned"), context);
    // The swap is reported as a conflict and the diff is still returned, as for changed content.
    EXPECT_EQ(result.chips.at(0), "conflict");
    EXPECT_EQ(result.detail, "diff");
    // The original file now lies in the moved folder and must still hold its old bytes.
    EXPECT_EQ(ReadFile(work + "/moved/victim.txt"), "outside bytes\n");
}

}  // namespace
