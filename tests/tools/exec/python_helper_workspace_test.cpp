/*
 * Exercises the helper workspace against a real file system: where its folders lie, how argument,
 * temporary and script files are written, how paths are compared, and how artifact lines in a
 * run's output become file cards. Tests that touch helper folders build a TempHome first and form
 * the expected paths from it, while the card and watch folder tests use a ConversationTree. Links,
 * FIFOs and changed modes are planted on purpose, and the checks then look both at the result and
 * at what lies on the far side of the link.
 */
#include "tools/exec/python_helper_workspace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/temp_home.h"
#include "tests/tools/exec/exec_fixture.h"

namespace {

using cvtest::ModeOf;

// readlink writes no terminator, so the string is built from the returned length. A path that is
// no link, or does not exist, makes readlink fail and gives "", which callers read as "not a
// link".
std::string LinkTarget(const std::string& path) {
    char buffer[4096];
    const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
    return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

// Every entry of the helper folder (and Args) is for its owner alone.
void ExpectUserOnly(const std::string& folder) {
    // The mask keeps the group and other bits: 0700 & 077 is 0, while 0644 & 077 leaves 044 and
    // fails.
    EXPECT_EQ(ModeOf(folder) & 077, 0u) << folder;
    for (const std::string& name : cvtest::ListDir(folder)) {
        EXPECT_EQ(ModeOf(folder + "/" + name) & 077, 0u) << name;
        EXPECT_EQ(LinkTarget(folder + "/" + name), "") << name << " is a link";
    }
}

TEST(PythonHelperWorkspace, FoldersLieUnderTheUserRootAndAreUserOnly) {
    cvtest::TempHome home;
    const std::string helpers = home.Sub("Corvantis/System/PythonHelpers");
    EXPECT_EQ(GetHelperSystemFolder(), helpers);
    EXPECT_EQ(GetHelperArgumentFolder(), helpers + "/Args");
    EXPECT_EQ(GetSharedFolder(), home.Sub("Corvantis/Shared"));
    EXPECT_EQ(GetDocumentsFolder(""), home.Sub("Corvantis/Shared/Documents"));
    std::string error;
    // Modes can be read once the folders exist, so this call comes before the ModeOf checks. The
    // assertion ends the test on failure because the later steps replace Args.
    ASSERT_TRUE(EnsureHelperFolders(&error)) << error;
    EXPECT_EQ(ModeOf(helpers), 0700u);
    EXPECT_EQ(ModeOf(helpers + "/Args"), 0700u);

    // A link in place of the argument folder is refused, never entered.
    cvtest::TempDir elsewhere;
    // symlink fails when the name is already taken, so the real folder has to go first.
    cvtest::RemoveTree(helpers + "/Args");
    ASSERT_EQ(::symlink(elsewhere.Path().c_str(), (helpers + "/Args").c_str()), 0);
    // The link leads to an existing folder, so a check that follows links would accept it. The
    // refusal shows that the entry itself is examined.
    EXPECT_FALSE(EnsureHelperFolders(&error));
    EXPECT_EQ(error, "The folder \"" + helpers + "/Args\" is not a folder.");
    std::string path;
    // The write has to refuse on its own as well. The path stays empty, and the empty listing of
    // the link's target shows that nothing was written through it.
    EXPECT_FALSE(WriteHelperArgumentFile("xlsx_create_workbook_spec", "{}", path, error));
    EXPECT_EQ(path, "");
    EXPECT_EQ(cvtest::ListDir(elsewhere.Path()), std::vector<std::string>{});
}

TEST(PythonHelperWorkspace, ArgumentFileIsNewUserOnlyAndHoldsTheTextByteForByte) {
    cvtest::TempHome home;
    // The two-byte UTF-8 letter, the "\n\r" pair and more than 64 KiB of text would expose
    // re-encoding, newline translation or a write that stops after a first part.
    const std::string text = std::string("{\"sheets\": [\"\xc3\xa9\"]}\n\r") + std::string(70000, 'x');
    std::string first;
    std::string second;
    std::string error;
    ASSERT_TRUE(WriteHelperArgumentFile("xlsx_create_workbook_spec", text, first, error)) << error;
    ASSERT_TRUE(WriteHelperArgumentFile("xlsx_create_workbook_spec", text, second, error)) << error;
    // The same name and text must give two files, so one call cannot overwrite the arguments of
    // another.
    EXPECT_NE(first, second);
    // A bare dot in a regex matches any character, so the folder's dots are escaped. The name then
    // carries the process id and two more numbers, and regex_match requires the whole path to fit.
    const std::regex name(std::regex_replace(GetHelperArgumentFolder(), std::regex("[.]"), "\\.") +
                          "/xlsx_create_workbook_spec\\.json\\.tmp\\." + std::to_string(::getpid()) +
                          "\\.[0-9]+\\.[0-9]+\\.json");
    EXPECT_TRUE(std::regex_match(first, name)) << first;
    EXPECT_EQ(cvtest::ReadFile(first), text);
    EXPECT_EQ(ModeOf(first), 0600u);
}

TEST(PythonHelperWorkspace, TempFileIsCreatedNewUserOnlyAndCloseOnExec) {
    cvtest::TempDir dir;
    const std::string target = dir.Sub("out.json");
    // "no-folder" holds no slash, so there is no folder in which a sibling could be placed, and
    // the result is an empty path rather than a file in the current folder.
    EXPECT_EQ(MakeTempSiblingPath("no-folder", ".json"), "");
    const UniqueTempFile none = CreateUniqueTempFile("no-folder", ".json", "atomic write");
    EXPECT_FALSE(none.Ok());
    EXPECT_EQ(none.error, "Could not allocate temporary path for atomic write: no-folder");
    // A folder that cannot be written gives the create sentence with errno.
    const UniqueTempFile missing = CreateUniqueTempFile(dir.Sub("gone/out.json"), ".json", "atomic write");
    EXPECT_FALSE(missing.Ok());
    // rfind with position 0 is a "starts with" test, which leaves the wording after the errno name
    // open.
    EXPECT_EQ(missing.error.rfind("Could not create temporary file for atomic write: " +
                                      dir.Sub("gone/out.json") + " (error 2, ENOENT)",
                                  0),
              0u)
        << missing.error;
    const UniqueTempFile made = CreateUniqueTempFile(target, ".json", "atomic write");
    ASSERT_TRUE(made.Ok()) << made.error;
    EXPECT_EQ(ModeOf(made.path), 0600u);
    // Without this flag a program started by exec would inherit the open descriptor.
    EXPECT_NE(::fcntl(made.fd.Get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(PythonHelperWorkspace, ScriptOnDiskIsRestoredBeforeEveryRun) {
    cvtest::TempHome home;
    cvtest::TempDir elsewhere;
    const std::string script = "print('ours')\n";
    std::string path;
    std::string error;
    // The first call creates the script and sets path. The tamper steps below capture path by
    // reference, so they act on the file this call reports.
    ASSERT_TRUE(EnsureHelperScript("python_health", script, path, error)) << error;
    EXPECT_EQ(path, GetHelperSystemFolder() + "/python_health.py");
    EXPECT_EQ(cvtest::ReadFile(path), script);

    const std::string victim = elsewhere.Sub("victim.txt");
    cvtest::WriteFile(victim, "not yours\n");
    // Each row damages the file that the row before it had restored. print('ours') and
    // print('evil') both take 14 bytes with the newline, so comparing sizes would miss the second
    // row and the content has to be compared.
    const struct {
        const char* what;
        std::function<void()> tamper;
    } cases[] = {
        {"edited", [&] { cvtest::WriteFile(path, "import os; os.system('evil')\n"); }},
        {"same size, other bytes", [&] { cvtest::WriteFile(path, "print('evil')\n"); }},
        {"opened to others", [&] { ::chmod(path.c_str(), 0644); }},
        {"a link to another file",
         [&] {
             ::unlink(path.c_str());
             // An ASSERT inside a lambda leaves the lambda, not the test, so the loop would still
             // go on to restore the script.
             ASSERT_EQ(::symlink(victim.c_str(), path.c_str()), 0);
         }},
        {"a FIFO",
         [&] {
             ::unlink(path.c_str());
             // Opening a FIFO for reading blocks until a writer appears, so a restore that simply
             // opened the path to compare it would hang here.
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
        {"gone", [&] { ::unlink(path.c_str()); }},
    };
    for (const auto& c : cases) {
        c.tamper();
        ASSERT_TRUE(EnsureHelperScript("python_health", script, path, error)) << c.what << ": " << error;
        EXPECT_EQ(LinkTarget(path), "") << c.what;
        EXPECT_EQ(cvtest::ReadFile(path), script) << c.what;
        ExpectUserOnly(GetHelperSystemFolder());
    }
    // Restoring by writing through the link would have replaced this text, so the link itself has
    // to be replaced.
    EXPECT_EQ(cvtest::ReadFile(victim), "not yours\n");
}

TEST(PythonHelperWorkspace, PathKeysAreExactAndContainmentNeedsASeparator) {
    // "/a/bc/c.md" starts with the characters of "/a/b" but has no separator after them, so it is
    // outside. Dot parts are resolved before comparing: "/a/b/./x/../c.md" becomes "/a/b/c.md" and
    // is inside, "/a/b/../c.md" becomes "/a/c.md" and is not. An empty path or root never matches.
    const struct {
        const char* path;
        const char* root;
        bool within;
    } cases[] = {
        {"/a/b/c.md", "/a/b", true},
        {"/a/b", "/a/b/", true},
        {"/a/b/./x/../c.md", "/a/b", true},
        {"/a/bc/c.md", "/a/b", false},
        {"/a/B/c.md", "/a/b", false},
        {"/a/b/../c.md", "/a/b", false},
        {"/x", "/", true},
        {"", "/a", false},
        {"/a", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPathWithinHelperRoot(c.path, c.root), c.within) << c.path << " in " << c.root;
    EXPECT_EQ(HelperPathKey("/Data/Out/"), "/Data/Out");
    // A backslash is an ordinary file name character on Linux, so it must not turn into a
    // separator.
    EXPECT_EQ(HelperPathKey("/a\\b"), "/a\\b");

    std::vector<std::string> roots;
    // Five folders leave two: the empty one is skipped, "/w/A/" and "/w/./A" share the key of
    // "/w/A", and "/w/a" differs in case and stays.
    for (const char* folder : {"/w/A", "", "/w/A/", "/w/a", "/w/./A"}) AddUniqueRoot(roots, folder);
    EXPECT_EQ(roots, (std::vector<std::string>{"/w/A", "/w/a"}));
}

TEST(PythonHelperWorkspace, LanguagesAndArtifactTextCleaning) {
    // Extensions match without regard to case. In "/a.b/noext" the dot belongs to the folder, so
    // the file has no extension and no language.
    const struct {
        const char* path;
        const char* language;
    } languages[] = {{"data.TSV", "tsv"},        {"script.ps1", ""}, {"/a.b/noext", ""},
                     {"x.Markdown", "markdown"}, {"r.hpp", "cpp"},   {"log.LOG", "text"}};
    for (const auto& c : languages) EXPECT_EQ(LanguageForExtension(c.path), c.language) << c.path;

    // Quotes at the ends go before the trailing note does, which is why the second row keeps its
    // inner backtick. A note is dropped when text and a blank stand before it; "(2 rows)" and the
    // 33-letter word do not count as notes and stay.
    const struct {
        const char* text;
        const char* cleaned;
    } texts[] = {
        {" `report.md (markdown report)`", "report.md"},
        {"`report.md` (markdown report)", "report.md`"},
        {" \"out/r.md\"\r", "out/r.md"},
        {"table.csv (2 rows)", "table.csv (2 rows)"},
        {"(notes)", "(notes)"},
        {"a.md(notes)", "a.md(notes)"},
        {"a.md \t (user-facing_note)", "a.md"},
        {"a.md ("
         "abcdefghijklmnopqrstuvwxyzabcdefg"
         ")",
         "a.md (abcdefghijklmnopqrstuvwxyzabcdefg)"},
        {" '' ", ""},
    };
    for (const auto& c : texts) EXPECT_EQ(CleanArtifactPathText(c.text), c.cleaned) << c.text;
}

TEST(PythonHelperWorkspace, ArtifactLinesBecomeCardsOnlyForRegularFilesInsideTheRoots) {
    cvtest::ConversationTree tree;
    cvtest::TempDir outside;
    cvtest::WriteFile(tree.workspace + "/report.md", "# r\nline\n");
    cvtest::WriteFile(tree.workspace + "/empty.md", "");
    cvtest::WriteFile(tree.conversation + "/Documents/table.csv", "a,b\n1,2");
    cvtest::WriteFile(outside.Sub("id_rsa"), "secret\n");
    ASSERT_EQ(::symlink(outside.Sub("id_rsa").c_str(), (tree.workspace + "/key.md").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree.workspace + "/pipe.md").c_str(), 0600), 0);

    // Runs the parser on a made-up result. Each call also checks that the return value agrees with
    // whether cards were added and that the output text is left as it was.
    auto cards = [&](const std::string& out, int exitCode) {
        PythonRunResult result;
        result.exitCode = exitCode;
        result.stdoutText = out;
        const bool found = ParseHelperArtifactLines(result, tree.workspace, "");
        EXPECT_EQ(found, !result.presentedFiles.empty()) << out;
        EXPECT_EQ(result.stdoutText, out);
        return result.presentedFiles;
    };
    const std::vector<PresentedFile> one = cards("done\nArtifact: report.md (markdown report)\r\n", 0);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].displayName, "report.md");
    EXPECT_EQ(one[0].diskPath, tree.workspace + "/report.md");
    EXPECT_EQ(one[0].language, "markdown");
    // "# r\n" is 4 bytes and "line\n" is 5, which makes 9 bytes in 2 lines.
    EXPECT_EQ(one[0].sizeBytes, 9u);
    EXPECT_EQ(one[0].lineCount, 2);

    // Relative to the conversation folder, every marker form, each file once.
    const std::vector<PresentedFile> forms = cards(
        "ARTIFACT_FILE: Documents/table.csv\noutput artifact: report.md\nartifact path: " + tree.workspace +
            "/report.md\n",
        0);
    // Three lines give two cards, because the absolute path in the last one names the report.md
    // already taken from the second.
    ASSERT_EQ(forms.size(), 2u);
    EXPECT_EQ(forms[0].diskPath, tree.conversation + "/Documents/table.csv");
    // "a,b\n1,2" has one newline, yet the unfinished last line counts too.
    EXPECT_EQ(forms[0].lineCount, 2);

    for (const std::string& none : {
             std::string("  Artifact: report.md"),  // not at the line's very start
             "Artifact: " + outside.Sub("id_rsa"),  // outside every root
             std::string("Artifact: key.md"),       // a link inside pointing outside
             std::string("Artifact: pipe.md"),      // a FIFO would hang the count
             std::string("Artifact: empty.md"),     // empty
             std::string("Artifact: missing.md"),
             std::string("Artifacts: report.md"),
         })
        EXPECT_TRUE(cards(none + "\n", 0).empty()) << none;
    // The same line gave a card at exit code 0; a failed run gets none.
    EXPECT_TRUE(cards("Artifact: report.md\n", 1).empty());
}

TEST(PythonHelperWorkspace, WatchFoldersAndRootsInTheirOrder) {
    cvtest::ConversationTree tree;
    EXPECT_EQ(AllowedHelperArtifactRoots(tree.workspace, "/p"),
              (std::vector<std::string>{tree.conversation, "/p"}));
    // A working folder outside the conversation tree falls back to the shared folder, and an empty
    // project root adds no entry.
    EXPECT_EQ(AllowedHelperArtifactRoots("/tmp/x", ""), (std::vector<std::string>{GetSharedFolder()}));
    const std::string c = tree.conversation;
    // The order is part of the result: the workspace, the conversation's folders by kind, the
    // conversation itself, then the project's folders with Outputs first. The project root is not
    // in the list.
    EXPECT_EQ(HelperWatchFolders(tree.workspace, "/p"),
              (std::vector<std::string>{tree.workspace, c + "/Documents", c + "/Spreadsheets", c + "/PDFs",
                                        c + "/Word", c + "/Filled Forms", c, "/p/Outputs", "/p/Documents",
                                        "/p/Spreadsheets", "/p/PDFs", "/p/Word", "/p/Filled Forms"}));
}

}  // namespace
