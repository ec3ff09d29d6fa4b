// write, overwrite_file and write_powershell_script: what lands, what is
// refused, and that no link, traversal or race carries a change outside the
// write roots.

#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "tests/tools/files/write_tree_fixture.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_dispatch.h"
#include "tools/files/file_change_guard.h"
#include "tools/files/write_file_tool.h"
#include "tools/files/write_roots.h"

namespace {

using cvtest::ReadFile;
using cvtest::WriteFile;
using Stage = NativeFileChangeGuard::CommitStage;

enum class Tool { Write, Overwrite, PowerShell };

// The tools differ only in two flags, overwrite and PowerShell: Write gives false and false,
// Overwrite true and false, PowerShell true and true. The script tool therefore replaces existing
// files as overwrite_file does.
FileToolResult RunTool(Tool tool, const std::string& args, const ToolContext& context) {
    return RunWriteFileTool(args, context, tool != Tool::Write, tool == Tool::PowerShell);
}

// The mask drops the file type bits and keeps the permissions with setuid, setgid and sticky. A
// failed stat is recorded without ending the test, and the zeroed struct then gives mode 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A loose check, because the elapsed time varies from run to run: "0.1s" passes, while "2s" fails
// for want of a point.
bool EndsWithSeconds(const std::string& chip) {
    return chip.size() >= 2 && chip.back() == 's' && chip.find('.') != std::string::npos;
}

TEST(WriteArguments, PathLineAndContent) {
    struct Case {
        std::string args, path, content;
    };
    // Blanks and a CR at the end of the path line are dropped, while leading spaces belong to the
    // name. Content that doesn't end in LF gets one, and a lone CR doesn't count as an ending, so
    // "x\r" becomes "x\r\n". Empty content stays empty, with or without the LF after the path.
    const Case cases[] = {
        {"notes.txt", "notes.txt", ""},
        {"notes.txt\nhello", "notes.txt", "hello\n"},
        {"notes.txt \t\r\nhello\n", "notes.txt", "hello\n"},
        {"a.txt\nx\r", "a.txt", "x\r\n"},
        {"a.txt\nx\r\n\r\ny", "a.txt", "x\r\n\r\ny\n"},
        {"a.txt\n", "a.txt", ""},
        {"  spaced.txt\nz\n", "  spaced.txt", "z\n"},
    };
    for (const Case& c : cases) {
        const auto [path, content] = SplitPathAndContent(c.args);
        EXPECT_EQ(path, c.path) << c.args;
        EXPECT_EQ(content, c.content) << c.args;
    }
    EXPECT_TRUE(IsPythonSourcePath("x.py"));
    EXPECT_TRUE(IsPythonSourcePath("X.PYW"));
    EXPECT_FALSE(IsPythonSourcePath("x.pyc"));
    EXPECT_TRUE(IsPowerShellScriptPath("Build.PS1"));
    // A bare "ps1" has no dot, so it is a name without an extension.
    EXPECT_FALSE(IsPowerShellScriptPath("ps1"));
}

// The subclass is empty and gives the suite its name; the folders and the context that the tests
// use come from the base fixture.
class WriteFileTool : public cvtest::WriteTreeTest {};

TEST_F(WriteFileTool, WritesANewFileWithTheUsersDefaultMode) {
    // The umask makes the expected mode independent of the user's own setting: 0666 without the
    // bits of 027 is 0640. It belongs to the whole process, so it is put back straight after the
    // write, before any assertion can leave the test.
    const mode_t old = ::umask(027);
    const FileToolResult result = RunTool(Tool::Write, "notes.txt\nhello", context);
    ::umask(old);
    const std::string target = work + "/notes.txt";
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(ReadFile(target), "hello\n");
    EXPECT_EQ(ModeOf(target), 0640u);
    ASSERT_EQ(result.chips.size(), 4u);
    EXPECT_EQ(result.chips[0], "created");
    EXPECT_EQ(result.chips[2], "1 lines");
    EXPECT_TRUE(EndsWithSeconds(result.chips[3])) << result.chips[3];
    EXPECT_EQ(result.output, "Wrote " + result.chips[1] + " to " + target + "\n");
    EXPECT_EQ(result.path, target);
    EXPECT_EQ(result.fileName, "notes.txt");
    // The five letters of "hello" and the LF that was added make 6 bytes and one line.
    EXPECT_EQ(result.sizeBytes, 6);
    EXPECT_EQ(result.lineCount, 1);
    EXPECT_TRUE(StagedIn(work).empty());
}

TEST_F(WriteFileTool, EmptyContentAndOverwriteWording) {
    FileToolResult result = RunTool(Tool::Write, "empty.txt", context);
    EXPECT_EQ(ReadFile(work + "/empty.txt"), "");
    EXPECT_EQ(result.chips[0], "created");
    // For an empty file the size chip is a word, and the output sentence uses the same word in
    // place of a size.
    EXPECT_EQ(result.chips[1], "empty");
    EXPECT_EQ(result.output, "Wrote empty file to " + work + "/empty.txt\n");
    // overwrite_file says "overwritten" also when it created the file.
    result = RunTool(Tool::Overwrite, "fresh.txt\na\nb\n", context);
    EXPECT_EQ(ReadFile(work + "/fresh.txt"), "a\nb\n");
    EXPECT_EQ(result.chips[0], "overwritten");
    EXPECT_EQ(result.chips[2], "2 lines");
    // Finding the text at position 0 with rfind is a prefix test, so the size and path that follow
    // are left open.
    EXPECT_EQ(result.output.rfind("Overwrote ", 0), 0u) << result.output;
}

TEST_F(WriteFileTool, OverwriteKeepsTheFilesModeAndLeavesNoStagedFile) {
    // The modes are chosen so that the usual default can't produce them: under umask 022 a new
    // file would get 0644. Each must therefore be carried over from the file that is replaced.
    const struct {
        const char* name;
        mode_t mode;
    } cases[] = {{"private.txt", 0600}, {"run.sh", 0755}, {"shared.md", 0664}};
    for (const auto& c : cases) {
        const std::string target = work + "/" + c.name;
        WriteFile(target, "old\n");
        // The mode is set with chmod because, unlike the mode given at creation, it isn't cut down
        // by the umask.
        ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        const FileToolResult result =
            RunTool(Tool::Overwrite, std::string(c.name) + "\nnew content", context);
        ASSERT_EQ(result.error, "") << c.name;
        EXPECT_EQ(ReadFile(target), "new content\n");
        EXPECT_EQ(ModeOf(target), c.mode) << c.name;
    }
    EXPECT_TRUE(StagedIn(work).empty());
}

TEST_F(WriteFileTool, RefusalsNameTheProblemAndChangeNothing) {
    WriteFile(work + "/existing.txt", "keep\n");
    struct Case {
        Tool tool;
        std::string args;
        std::string chip;
        std::string error;  // the error starts with this
    };
    // The same target can be refused for different reasons: "sub" already exists for write, but is
    // a directory that can't be overwritten for overwrite_file. The script tool reports a missing
    // path under the name overwrite_file. For an unsafe name the error offers a usable one, with
    // an underscore in front of "con" or in place of the bad characters.
    const Case cases[] = {
        {Tool::Write, "\nhello", "failed", "write requires a path on the first line of <args>."},
        {Tool::PowerShell, " \nhello", "failed",
         "overwrite_file requires a path on the first line of <args>."},
        {Tool::Write, "existing.txt\nnew", "exists",
         "File or directory already exists: " + work +
             "/existing.txt.\nUse overwrite_file to replace the whole file, or edit for a small unique text "
             "replacement."},
        {Tool::Write, "sub\nnew", "exists", "File or directory already exists: " + work + "/sub."},
        {Tool::Overwrite, "sub\nnew", "blocked", "Refuses to overwrite a directory: " + work + "/sub"},
        {Tool::Write, "script.ps1\nx", "blocked",
         "Refuses to create files with executable or scriptable extensions."},
        {Tool::Overwrite, "tool.EXE\nx", "blocked",
         "Refuses to overwrite files with executable or scriptable"},
        {Tool::Overwrite, "page.js\nx", "blocked",
         "Refuses to overwrite files with executable or scriptable"},
        {Tool::PowerShell, "notes.txt\nx", "blocked",
         "write_powershell_script only creates or replaces .ps1 files."},
        {Tool::Write, "con.txt\nx", "blocked",
         "Filename 'con.txt' has characters or a shape that aren't safe on Windows. Try '_con.txt'."},
        {Tool::Write, "a..b.txt\nx", "blocked",
         "Filename 'a..b.txt' has characters or a shape that aren't safe on "
         "Windows. Try 'a__b.txt'."},
        {Tool::Write, "co:lon.txt\nx", "blocked",
         "Filename 'co:lon.txt' has characters or a shape that aren't safe "
         "on Windows. Try 'co_lon.txt'."},
        // "\" is a separator in a model-written path: the folder is missing.
        {Tool::Write, "nofolder\\x.txt\nx", "blocked",
         "Cannot safely lock a parent directory (error 2, ENOENT)."},
        {Tool::Write, "nofolder/x.txt\nx", "blocked",
         "Cannot safely lock a parent directory (error 2, ENOENT)."},
    };
    for (const Case& c : cases) {
        const FileToolResult result = RunTool(c.tool, c.args, context);
        EXPECT_EQ(result.error.substr(0, c.error.size()), c.error) << c.args;
        // A refusal carries just the verdict and the elapsed time, without the size and line chips
        // of a successful write. Indexing below relies on this count, so it is an assertion that
        // stops the test.
        ASSERT_EQ(result.chips.size(), 2u) << c.args;
        EXPECT_EQ(result.chips[0], c.chip) << c.args;
        EXPECT_TRUE(EndsWithSeconds(result.chips[1])) << c.args;
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.path, "");
    }
    EXPECT_EQ(ReadFile(work + "/existing.txt"), "keep\n");
    // Comparing the whole folder catches a stray target as well as a staged file left by any of
    // the refusals. Apart from existing.txt, the names were there before the test began.
    EXPECT_EQ(cvtest::ListDir(work),
              (std::vector<std::string>{"dangling", "existing.txt", "link_in_dir", "link_in_file",
                                        "link_out_dir", "link_out_file", "sub"}));
    // write_powershell_script passes the kind rule for any letter case.
    EXPECT_EQ(RunTool(Tool::PowerShell, "Build.PS1\nWrite-Host hi", context).error, "");
}

TEST_F(WriteFileTool, SizeCapComesBeforeEverythingElse) {
    // This context has no working directory, which is itself a reason to refuse. Getting "too
    // large" first shows that the cap is checked earlier; the small write below then meets the
    // folder error.
    ToolContext noFolder;
    const std::string tooBig = "big.txt\n" + std::string(kWriteContentCap, 'x');  // the LF makes it one more
    const FileToolResult refused = RunTool(Tool::Write, tooBig, noFolder);
    EXPECT_EQ(refused.chips[0], "too large");
    EXPECT_EQ(refused.error.rfind("Content exceeds write cap: ", 0), 0u) << refused.error;
    EXPECT_EQ(RunTool(Tool::Write, "x.txt\nx", noFolder).error, "No working directory set; refuse to write.");
    // One byte under the cap plus the added LF is exactly the cap, which is still accepted. The
    // limit applies to the content after the LF is added.
    const FileToolResult exact =
        RunTool(Tool::Write, "exact.txt\n" + std::string(kWriteContentCap - 1, 'x'), context);
    EXPECT_EQ(exact.error, "");
    EXPECT_EQ(exact.sizeBytes, static_cast<int64_t>(kWriteContentCap));
}

TEST_F(WriteFileTool, EscapesAreRefusedThroughEveryRoute) {
    context.projectRoot = dir.Sub("project");
    cvtest::MakeDirs(context.projectRoot);
    const std::string rootsRefusal = "Refuses to write outside the allowed write roots.\n  resolved: ";
    // Links below a root are refused wherever they lead. The other rows are judged by the resolved
    // path: "a/../../x.txt" goes into a, back to the working folder and up once more, so it ends
    // beside that folder. "../Work" differs from the working folder only in case and still counts
    // as outside.
    const struct {
        std::string path;
        std::string error;  // the error starts with this
    } cases[] = {
        {"link_out_dir/x.txt", kLinkOnTheWayBlocked},
        {"link_in_dir/x.txt", kLinkOnTheWayBlocked},
        {"link_out_file", kLinkOnTheWayBlocked},
        {"link_in_file", kLinkOnTheWayBlocked},
        {"dangling", kLinkOnTheWayBlocked},
        {"../Work/x.txt", rootsRefusal + dir.Sub("Work/x.txt")},
        {"../x.txt", rootsRefusal + dir.Sub("x.txt")},
        {"a/../../x.txt", rootsRefusal + dir.Sub("x.txt")},
        {"../outside/victim.txt", rootsRefusal + outside + "/victim.txt"},
        {outside + "/deep/other.txt", rootsRefusal + outside + "/deep/other.txt"},
    };
    // Both tools run through every row, since permission to replace a file must not widen where a
    // change may land.
    for (Tool tool : {Tool::Write, Tool::Overwrite}) {
        for (const auto& c : cases) {
            const FileToolResult result = RunTool(tool, c.path + "\nescaped", context);
            EXPECT_EQ(result.chips.at(0), "blocked") << c.path;
            EXPECT_EQ(result.error.substr(0, c.error.size()), c.error) << c.path;
        }
    }
    EXPECT_EQ(ReadFile(work + "/sub/real.txt"), "inside bytes\n");
    EXPECT_TRUE(cvtest::ListDir(dir.Sub("Work")).empty());
    EXPECT_FALSE(cvtest::Exists(dir.Sub("x.txt")));
    // The root lines line up under "resolved: ".
    context.grantedWriteRoots = {"", dir.Sub("granted")};
    // The empty granted root adds no line to the message; only the real one is listed.
    EXPECT_EQ(RunTool(Tool::Write, "../x.txt\nx", context).error,
              rootsRefusal + dir.Sub("x.txt") + "\n  cwd:      " + work +
                  "\n  project:  " + context.projectRoot + "\n  granted:  " + dir.Sub("granted"));
}

TEST_F(WriteFileTool, RootsReachedThroughALinkAndGrantedRootsAreWritable) {
    // A root that is itself a link (a home folder that is one, say) is the
    // user's own choice and is followed.
    Link(work, dir.Sub("worklink"));
    // Only the root itself may be a link. The file must turn up in the real folder behind it.
    context.workingDir = dir.Sub("worklink");
    EXPECT_EQ(RunTool(Tool::Write, "via-link.txt\nok", context).error, "");
    EXPECT_EQ(ReadFile(work + "/via-link.txt"), "ok\n");

    cvtest::MakeDirs(dir.Sub("granted/inner"));
    context.grantedWriteRoots = {dir.Sub("granted")};
    EXPECT_EQ(RunTool(Tool::Write, dir.Sub("granted/inner/g.txt") + "\ng", context).error, "");
    EXPECT_EQ(ReadFile(dir.Sub("granted/inner/g.txt")), "g\n");

    context.projectRoot = dir.Sub("project");
    cvtest::MakeDirs(context.projectRoot + "/Notes");
    // The working folder has no Notes folder, but the project root does, and the relative path is
    // resolved to that one.
    EXPECT_EQ(RunTool(Tool::Write, "Notes/n.md\nnote", context).error, "");
    EXPECT_EQ(ReadFile(context.projectRoot + "/Notes/n.md"), "note\n");
}

TEST_F(WriteFileTool, AFileThatAppearsBeforeTheRenameIsNeverReplaced) {
    const std::string target = work + "/race.txt";
    // By this stage the check of the target has already passed, so only a rename that refuses to
    // replace can still notice the new file.
    NativeFileChangeGuard::SetCommitStageObserver([&](Stage stage) {
        if (stage == Stage::BeforeCommit) WriteFile(target, "theirs\n");
    });
    const FileToolResult result = RunTool(Tool::Write, "race.txt\nours", context);
    // The refused content stays on disk under its staged name, so that neither side's text is
    // lost. The error has to give that exact path.
    ASSERT_EQ(StagedIn(work).size(), 1u);
    const std::string staged = work + "/" + StagedIn(work)[0];
    EXPECT_EQ(result.chips.at(0), "exists");
    EXPECT_EQ(result.chips.size(), 2u);
    EXPECT_EQ(result.error, "File appeared at the target path during write: " + target +
                                ".\nThe staged content is preserved at: " + staged);
    EXPECT_EQ(ReadFile(target), "theirs\n");
    EXPECT_EQ(ReadFile(staged), "ours\n");
}

TEST_F(WriteFileTool, ATargetChangedBeforeTheCommitIsAConflict) {
    const std::string target = work + "/doc.txt";
    WriteFile(target, "original\n");
    // doc.txt exists when the change begins and late.txt doesn't. A file that changed and a file
    // that appeared are both conflicts, even for the tool that is allowed to overwrite.
    for (const char* args : {"doc.txt\nours", "late.txt\nours"}) {
        SCOPED_TRACE(args);
        const std::string changed = work + "/" + PathLeafName(SplitPathAndContent(args).first);
        NativeFileChangeGuard::SetCommitStageObserver([&](Stage stage) {
            // The new text is longer than "original\n", so the change shows in the file's size and
            // not just in its timestamps.
            if (stage == Stage::BeforeVerify) WriteFile(changed, "theirs, longer\n");
        });
        const FileToolResult result = RunTool(Tool::Overwrite, args, context);
        // Exactly one staged file is expected in each round, which is why the loop removes it at
        // the end.
        ASSERT_EQ(StagedIn(work).size(), 1u);
        const std::string staged = work + "/" + StagedIn(work)[0];
        EXPECT_EQ(result.chips.at(0), "conflict");
        EXPECT_EQ(result.error,
                  std::string(kTargetChangedConflict) + "\nThe proposed file is preserved at: " + staged);
        EXPECT_EQ(ReadFile(changed), "theirs, longer\n");
        EXPECT_EQ(ReadFile(staged), "ours\n");
        ::unlink(staged.c_str());
    }
}

TEST_F(WriteFileTool, AFolderSwappedForALinkLeavesTheOutsideUntouched) {
    // A swap before the check is noticed and becomes a conflict. A swap after it goes unnoticed,
    // and the write must then follow the folder it already holds instead of the path.
    for (Stage swapAt : {Stage::BeforeVerify, Stage::BeforeCommit}) {
        cvtest::MakeDirs(work + "/swapped");
        NativeFileChangeGuard::SetCommitStageObserver([&](Stage stage) {
            if (stage != swapAt) return;
            // The real folder moves away and a link to the outside takes its name. A write that
            // looked the path up again would hit the victim.txt that lies there.
            ASSERT_EQ(::rename((work + "/swapped").c_str(), (work + "/moved").c_str()), 0);
            Link(outside, work + "/swapped");
        });
        const FileToolResult result = RunTool(Tool::Overwrite, "swapped/victim.txt\npwned", context);
        if (swapAt == Stage::BeforeVerify) {
            EXPECT_EQ(result.chips.at(0), "conflict");
            // The staged file was made inside the real folder and moved along with it.
            EXPECT_EQ(StagedIn(work + "/moved").size(), 1u);
        } else {
            // Committed relative to the held folder: it landed where that went.
            EXPECT_EQ(result.error, "");
            EXPECT_EQ(ReadFile(work + "/moved/victim.txt"), "pwned\n");
        }
        EXPECT_EQ(ReadFile(outside + "/victim.txt"), "outside bytes\n");
        // The observer is removed before the cleanup because it refers to this round's loop
        // variable.
        NativeFileChangeGuard::SetCommitStageObserver(nullptr);
        ::unlink((work + "/swapped").c_str());
        // The next round renames onto this same name, which would fail if a folder with files in
        // it were still there.
        cvtest::RemoveTree(work + "/moved");
    }
}

TEST_F(WriteFileTool, TheApplicationsStoresAreNeverWritten) {
    const std::string data = dir.Sub("data");
    cvtest::MakeDirs(data + "/keys");
    WriteFile(data + "/secrets.json", "{\"k\":\"sk-1\"}\n");
    WriteFile(data + "/endpoints.json", "{}\n");
    WriteFile(data + "/keys/secrets.key", "KEY\n");
    WriteFile(data + "/readme.txt", "r\n");
    // A hard link gives the store's bytes a second name inside the working folder. Comparing paths
    // can't reveal that, so the refusal has to come from the identity of the file.
    ASSERT_EQ(::link((data + "/secrets.json").c_str(), (work + "/hardlink.json").c_str()), 0);
    // The data folder is granted as a write root, so the refusals below come from the store rule
    // and not from the rule about roots.
    context.grantedWriteRoots = {data};
    context.protectedStoreFiles = {data + "/secrets.json", data + "/endpoints.json"};
    context.protectedStoreFolders = {data + "/keys"};
    const auto before = cvtest::TreeListing(data);
    // The list goes beyond the stores themselves: a backup name beside one, a name shaped like a
    // staged file, and a new file in the protected folder are refused although none of them
    // exists.
    for (const std::string& path :
         {data + "/secrets.json", data + "/endpoints.json", data + "/secrets.json.bak",
          data + "/.corvantis-1-2-0.tmp", data + "/keys/secrets.key", data + "/keys/new.txt",
          work + "/hardlink.json"}) {
        for (Tool tool : {Tool::Write, Tool::Overwrite}) {
            const FileToolResult result = RunTool(tool, path + "\nstolen", context);
            // Even write, which answers "exists" for an ordinary file, says "blocked" here, so the
            // store rule comes before the check for an existing target.
            EXPECT_EQ(result.chips.at(0), "blocked") << path;
            EXPECT_NE(result.error.find("Corvantis's own key and connection stores"), std::string::npos)
                << path;
        }
    }
    EXPECT_EQ(cvtest::TreeListing(data), before);
    // An ordinary file in the same folder can still be replaced: the protection covers the stores
    // and not the whole root.
    EXPECT_EQ(RunTool(Tool::Overwrite, data + "/readme.txt\nfine", context).error, "");
}

TEST_F(WriteFileTool, APythonSourceThatDoesNotCompileNeverLands) {
    WriteFile(work + "/old.py", "print('old')\n");
    for (Tool tool : {Tool::Write, Tool::Overwrite}) {
        const std::string leaf = tool == Tool::Write ? "new.py" : "old.py";
        // The second line never closes its outer parenthesis, so Python can't compile it.
        const FileToolResult result = RunTool(tool, leaf + "\nx = 1\nprint((x)\n", context);
        ASSERT_EQ(result.chips.size(), 3u) << result.error;
        EXPECT_EQ(result.chips[0], "failed");
        EXPECT_EQ(result.chips[1], "syntax error");
        const std::string stem = std::string("Python syntax check failed; the file was not ") +
                                 (tool == Tool::Write ? "created" : "overwritten") + ".\n\n";
        EXPECT_EQ(result.error.substr(0, stem.size()), stem);
        EXPECT_NE(result.error.find("SyntaxError"), std::string::npos) << result.error;
        // Unlike a conflict, a failed syntax check keeps no staged copy.
        EXPECT_TRUE(StagedIn(work).empty());
    }
    EXPECT_FALSE(cvtest::Exists(work + "/new.py"));
    EXPECT_EQ(ReadFile(work + "/old.py"), "print('old')\n");
    EXPECT_EQ(RunTool(Tool::Write, "good.pyw\nprint(1)", context).error, "");
}

TEST_F(WriteFileTool, ExecutorsPresentTheWrittenFile) {
    // The tools have to be registered before one can be invoked by name.
    InstallToolCatalog();
    ToolInvocation call;
    call.name = "write_powershell_script";
    call.args = "deploy.ps1  \nWrite-Host 1\nWrite-Host 2";
    call.rawText = "raw";
    call.valid = true;
    const DispatchOutcome outcome = InvokeRegisteredTool(call, context, DispatchDeps{});
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.toolName, "write_powershell_script");
    // The echo shows the path without the blanks that followed it in the arguments.
    EXPECT_EQ(outcome.result.commandEcho, "/write_powershell_script deploy.ps1");
    EXPECT_EQ(outcome.result.error, "");
    EXPECT_EQ(outcome.result.chips.at(0), "overwritten");
    ASSERT_EQ(outcome.result.presentedFiles.size(), 1u);
    EXPECT_EQ(outcome.result.presentedFiles[0].displayName, "deploy.ps1");
    EXPECT_EQ(outcome.result.presentedFiles[0].diskPath, work + "/deploy.ps1");
    // Each "Write-Host" line has 12 characters and an LF, the last LF being added by the tool: 2
    // times 13 is 26 bytes.
    EXPECT_EQ(outcome.result.presentedFiles[0].sizeBytes, 26u);
    EXPECT_EQ(outcome.result.presentedFiles[0].lineCount, 2);

    call.name = "write";
    call.args = "../escape.txt\nx";
    const DispatchOutcome refused = InvokeRegisteredTool(call, context, DispatchDeps{});
    // A refusal is a normal tool result, so the dispatch still counts as completed. The chips and
    // the empty file list tell the caller that nothing was written.
    EXPECT_EQ(refused.status, DispatchStatus::Completed);
    EXPECT_EQ(refused.result.chips.at(0), "blocked");
    EXPECT_TRUE(refused.result.presentedFiles.empty());
    std::string error;
    // The validator rejects a path line that holds only blanks without running the tool, and its
    // wording differs from the error of the run itself.
    EXPECT_FALSE(ValidateWriteArgs(" \n", error));
    EXPECT_EQ(
        error,
        "write requires a path on the first line of args, with optional file content on subsequent lines");
}

}  // namespace
