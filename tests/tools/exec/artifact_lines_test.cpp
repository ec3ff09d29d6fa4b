// "artifact_file:" lines: which become cards, which stay as text, and how
// the output is put back together.

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tools/exec/exec_fixture.h"
#include "tools/core/store_guard.h"
#include "tools/core/tool_context.h"
#include "tools/exec/artifact_lines.h"
#include "tools/exec/output_capture.h"

namespace {

using cvtest::ConversationTree;
using cvtest::FakeRun;

// The base is built first, so the workspace folder exists before the report is written into it.
// The outside file lies in the same home but in neither the workspace nor the conversation folder,
// which makes it the path that must be refused.
struct ArtifactTree : ConversationTree {
    std::string report = workspace + "/report.md";
    std::string outside = home.Sub("elsewhere/notes.txt");
    ToolContext context;

    ArtifactTree() {
        cvtest::WriteFile(report, "# Report\n");
        cvtest::MakeDirs(home.Sub("elsewhere"));
        cvtest::WriteFile(outside, "private");
    }
    // Builds a guard from the context as it stands at the call, so a test that protects files must
    // fill the context first.
    StoreGuard Guard() const { return StoreGuard(context); }
};

}  // namespace

// The extension is matched without regard to case, and an unknown one gives an empty tag. A dot in
// a folder name does not count: "/w.d/Makefile" and "/w/a.txt/b" have no extension in their last
// part.
TEST(OutputLanguageTag, ByTheExtensionOfTheName) {
    const struct {
        const char* path;
        const char* tag;
    } cases[] = {
        {"/w/Build.PS1", "powershell"},
        {"/w/a.py", "python"},
        {"x.hpp", "cpp"},
        {"x.c", "cpp"},
        {"/w/README.md", "markdown"},
        {"d.json", "json"},
        {"t.CSV", "csv"},
        {"run.log", "text"},
        {"page.htm", "html"},
        {"feed.xml", "xml"},
        {"archive.zip", ""},
        {"/w.d/Makefile", ""},
        {"/w/a.txt/b", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(OutputLanguageTag(c.path), c.tag) << c.path;
}

TEST(CollectArtifactLines, MarkersBecomeOneCardAndTheRestStays) {
    ArtifactTree tree;
    FakeRun run;
    // Five lines go in. The first two markers name the same report, once by full path in backticks
    // and once relative in quotes, so they give one card and both disappear. The third names a
    // file outside the allowed folders and stays as text.
    run.stdoutText =
        "building\r\n"
        "  \tArtifact_File: `" +
        tree.report +
        "`\r\n"
        "ARTIFACT_FILE: \"report.md\"\n"
        "artifact_file: " +
        tree.outside +
        "\n"
        "done\n";
    // The view lends the fields of run, so the cards and the rewritten text are read from run
    // afterwards.
    RunRecordView view = run.View();
    CollectArtifactLines(view, tree.workspace, "", tree.Guard());

    ASSERT_EQ(run.presentedFiles.size(), 1u);
    const PresentedFile& card = run.presentedFiles[0];
    EXPECT_EQ(card.displayName, "report.md");
    EXPECT_EQ(card.language, "markdown");
    EXPECT_EQ(card.diskPath, tree.report);
    // "# Report" is 8 characters and the line feed makes 9 bytes. The line count stays 0 on cards
    // made from markers.
    EXPECT_EQ(card.sizeBytes, 9u);
    EXPECT_EQ(card.lineCount, 0);
    // The rebuilt text joins the remaining lines with single line feeds: the CR after "building"
    // and the line feed after "done" are gone.
    EXPECT_EQ(run.stdoutText, "building\nartifact_file: " + tree.outside + "\ndone");
}

TEST(CollectArtifactLines, TextWithoutMarkersComesBackAsItsLines) {
    ArtifactTree tree;
    // Each text joined from its lines, as a text with markers is rebuilt.
    for (const std::string text : {"a", "a\n", "a\n\n", "\n", "one\ntwo\n", "crlf\r\nend\r\n", "tail\r",
                                   "x\n\ny", "an artifact_file without its colon\n"}) {
        SCOPED_TRACE(text);
        const std::vector<std::string> lines = SplitTextLines(text);
        std::string expected;
        // The separator goes before each line but the first, so nothing follows the last one.
        for (size_t i = 0; i < lines.size(); ++i) expected += (i > 0 ? "\n" : "") + lines[i];
        FakeRun run;
        run.stdoutText = text;
        RunRecordView view = run.View();
        CollectArtifactLines(view, tree.workspace, "", tree.Guard());
        EXPECT_EQ(run.stdoutText, expected);
        EXPECT_TRUE(run.presentedFiles.empty());
    }
}

TEST(CollectArtifactLines, OnlyACleanRunIsBelieved) {
    ArtifactTree tree;
    const std::string output = "artifact_file: " + tree.report + "\r\nnext\r\n";
    // Each round departs from a clean outcome in one field: first the number is 1 instead of 0,
    // then one of the two flags is set.
    for (const RunOutcome outcome :
         {RunOutcome{1, false, false}, RunOutcome{0, true, false}, RunOutcome{0, false, true}}) {
        FakeRun run;
        run.stdoutText = output;
        run.outcome = outcome;
        RunRecordView view = run.View();
        CollectArtifactLines(view, tree.workspace, "", tree.Guard());
        // The text must match byte for byte, with its CRs and final line feed, so it is not even
        // split and rejoined as it would be after a clean run.
        EXPECT_EQ(run.stdoutText, output);
        EXPECT_TRUE(run.presentedFiles.empty());
    }
}

TEST(CollectArtifactLines, TwelveCardsAtMostAndAListedFileAddsNone) {
    ArtifactTree tree;
    FakeRun run;
    PresentedFile listed;
    // The same file in another spelling. The folder sub does not exist, yet the path must still be
    // recognised as report.md in the workspace.
    listed.diskPath = tree.workspace + "/./sub/../report.md";
    run.presentedFiles.push_back(listed);
    run.stdoutText = "artifact_file: report.md\n";
    for (int i = 1; i <= 13; ++i) {
        const std::string name = "f" + std::to_string(i) + ".csv";
        cvtest::WriteFile(tree.workspace + "/" + name, "a,b\n");
        run.stdoutText += "artifact_file: " + name + "\n";
    }
    RunRecordView view = run.View();
    CollectArtifactLines(view, tree.workspace, "", tree.Guard());
    // One card listed beforehand plus twelve new ones make 13. The report.md line is removed
    // without using up one of the twelve, so f12.csv still fits and the line for f13.csv stays as
    // text.
    EXPECT_EQ(run.presentedFiles.size(), 13u);
    EXPECT_EQ(run.presentedFiles.back().displayName, "f12.csv");
    EXPECT_EQ(run.stdoutText, "artifact_file: f13.csv");
}

TEST(ResolveArtifactLinePath, RelativePathsAndTheThreeFolders) {
    ArtifactTree tree;
    const std::string project = tree.home.Sub("project");
    cvtest::MakeDirs(project + "/out");
    cvtest::WriteFile(project + "/out/table.csv", "x");
    cvtest::WriteFile(tree.conversation + "/Documents.txt", "side");
    cvtest::MakeDirs(tree.workspace + "/folder");
    const StoreGuard guard = tree.Guard();

    std::string resolved;
    // Relative to the project root when one is attached, not to the working folder.
    EXPECT_TRUE(ResolveArtifactLinePath("out/table.csv", tree.workspace, project, guard, resolved));
    EXPECT_EQ(resolved, project + "/out/table.csv");
    // report.md exists in the workspace, but with a project attached the relative path is looked
    // up under the project root, where there is none. The full path on the next line is still
    // accepted.
    EXPECT_FALSE(ResolveArtifactLinePath("report.md", tree.workspace, project, guard, resolved));
    EXPECT_TRUE(ResolveArtifactLinePath(tree.report, tree.workspace, project, guard, resolved));
    // The conversation folder beside the workspace counts; its parent does not.
    EXPECT_TRUE(ResolveArtifactLinePath("../Documents.txt", tree.workspace, "", guard, resolved));
    EXPECT_EQ(resolved, tree.conversation + "/Documents.txt");
    EXPECT_FALSE(ResolveArtifactLinePath(tree.outside, tree.workspace, "", guard, resolved));
    // A folder is no artifact, even inside the workspace, and neither is a missing file.
    EXPECT_FALSE(ResolveArtifactLinePath("folder", tree.workspace, "", guard, resolved));
    EXPECT_FALSE(ResolveArtifactLinePath("missing.txt", tree.workspace, "", guard, resolved));
    // Once the blanks and backticks are stripped no path is left. The next call has a name but no
    // base folder to resolve it against.
    EXPECT_FALSE(ResolveArtifactLinePath(" `` ", tree.workspace, "", guard, resolved));
    EXPECT_FALSE(ResolveArtifactLinePath("report.md", "", "", guard, resolved));
    // Exact case: another spelling is another file.
    EXPECT_FALSE(ResolveArtifactLinePath("Report.md", tree.workspace, "", guard, resolved));
}

TEST(CollectArtifactLines, LinksAreJudgedByWhatTheyReach) {
    ArtifactTree tree;
    // A key store kept in the conversation folder, reached through a link in
    // the workspace: inside the allowed folders, but never a card.
    const std::string secrets = tree.conversation + "/secrets.json";
    cvtest::WriteFile(secrets, "{\"keys\":{}}");
    // Must be set before Guard() is called below, because the guard is built from this context.
    tree.context.protectedStoreFiles = {secrets};
    ASSERT_EQ(::symlink(secrets.c_str(), (tree.workspace + "/keys.json").c_str()), 0);
    ASSERT_EQ(::symlink(tree.outside.c_str(), (tree.workspace + "/notes.txt").c_str()), 0);
    ASSERT_EQ(::symlink(tree.report.c_str(), (tree.workspace + "/latest.md").c_str()), 0);

    FakeRun run;
    run.stdoutText = "artifact_file: keys.json\nartifact_file: notes.txt\nartifact_file: " + secrets +
                     "\nartifact_file: latest.md\n";
    RunRecordView view = run.View();
    CollectArtifactLines(view, tree.workspace, "", tree.Guard());
    ASSERT_EQ(run.presentedFiles.size(), 1u);
    // The card carries the path of the link's target, not that of latest.md. The other three lines
    // are refused and stay: a link to the key store, a link out of the allowed folders, and the
    // key store by its own path.
    EXPECT_EQ(run.presentedFiles[0].diskPath, tree.report);
    EXPECT_EQ(run.stdoutText,
              "artifact_file: keys.json\nartifact_file: notes.txt\nartifact_file: " + secrets);
}
