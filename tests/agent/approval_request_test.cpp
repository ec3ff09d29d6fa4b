// The folder-access and approval cards: when each gate holds a call back and
// what its card says.

#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/fileconf.h>

#include "agent/approval_request.h"
#include "app/app_config.h"
#include "app/startup_tables.h"
#include "tests/support/temp_home.h"
#include "tests/tools/core/script_lanes_fixture.h"
#include "tools/catalog/tool_catalog.h"
#include "tools/core/tool_registry.h"

namespace {

// The gates are asked about tools by name, so the catalog is installed before any test runs.
[[maybe_unused]] const bool kToolsRegistered = [] {
    InstallToolCatalog();
    return true;
}();

// Builds an invocation directly, without parsing any reply text. Passing false for valid stands
// for a call that was recognized but is malformed, which neither gate should hold back.
ToolInvocation Call(const std::string& name, const std::string& args, bool valid = true) {
    ToolInvocation call;
    call.name = name;
    call.args = args;
    call.valid = valid;
    return call;
}

// Searching backwards from position 0 can match only at the start, so the rest of a long card body
// is not scanned.
bool StartsWith(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST(FolderAccessRequest, AsksOnlyForChangesOutsideEveryWriteRoot) {
    // Five unrelated folders: four become write roots of the context, each by a different route,
    // and "outside" belongs to none of them.
    cvtest::TempDir work, project, skills, granted, outside;
    ToolContext context;
    context.workingDir = work.Path();
    context.projectRoot = project.Path();
    context.skillsFolder = skills.Path();
    context.grantedWriteRoots = {granted.Path()};
    // The first line of the arguments is the path, and a relative one resolves against the working
    // folder. The folder to grant is the target's parent, even if it does not exist yet:
    // deep/new.txt asks for deep. For /topfolder the parent would be the root of the file system,
    // so the folder itself is named instead. Reads, invalid calls and edits whose blocks do not
    // parse never ask.
    struct Case {
        ToolInvocation call;
        bool asks;
        std::string folder;
    } cases[] = {
        {Call("write", "notes.txt\nbody"), false, ""},
        {Call("write", project.Sub("a.txt") + "\nbody"), false, ""},
        {Call("overwrite_file", skills.Sub("s/SKILL.md") + "\nx"), false, ""},
        {Call("delete", granted.Sub("old.txt")), false, ""},
        {Call("write", outside.Sub("deep/new.txt") + "\nbody"), true, outside.Sub("deep")},
        {Call("mkdir", outside.Sub("made")), true, outside.Path()},
        {Call("mkdir", "/topfolder"), true, "/topfolder"},                     // never the whole file system
        {Call("edit", outside.Sub("e.txt") + "\n<<<OLD>>>\na\n"), false, ""},  // blocks do not parse
        {Call("edit", outside.Sub("e.txt") + "\n<<<OLD>>>\na\n<<<NEW>>>\nb"), true, outside.Path()},
        {Call("read", outside.Sub("r.txt")), false, ""},
        {Call("delete", outside.Sub("x.txt"), false), false, ""},
    };
    for (const Case& c : cases) {
        ApprovalRequest request;
        // The stale value proves that the builder clears the field even when it returns false; a
        // leftover folder could otherwise be granted by a later approval.
        request.grantFolder = "stale";
        EXPECT_EQ(BuildFolderAccessRequest(c.call, context, request), c.asks)
            << c.call.name << " " << c.call.args;
        EXPECT_EQ(request.grantFolder, c.folder) << c.call.args;
        if (!c.asks) continue;
        EXPECT_EQ(request.card.title, "Folder Access Required");
        EXPECT_EQ(request.card.icon, "\xF0\x9F\x94\x92");
        EXPECT_EQ(request.card.approvalKind, kFolderAccessApproval);
        EXPECT_EQ(request.card.chips, (std::vector<std::string>{"pending", "write root"}));
        EXPECT_TRUE(StartsWith(request.card.body,
                               "Native editing access is required for this folder.\n\n"
                               "Requested target: "));
        // The folder must stand on its own line exactly as it will be granted, since this is what
        // the user agrees to.
        EXPECT_TRUE(Contains(request.card.body, "\nFolder to grant: " + c.folder + "\n\n"));
    }
    // A context with no folder set does not ask, although no root covers the target.
    ToolContext noFolder;
    ApprovalRequest request;
    EXPECT_FALSE(BuildFolderAccessRequest(Call("delete", outside.Sub("x.txt")), noFolder, request));
}

TEST(ApprovalRequest, CardsOfTheToolsThatAsk) {
    cvtest::TempHome home;
    cvtest::TempDir work;
    ToolContext context;
    context.workingDir = work.Path();
    // One line of 5000 characters, far over the preview limit. The card must report the full size,
    // 5000 bytes and 1 line, but show only the first 1200 characters and the truncation mark.
    const std::string script = std::string(5000, 's');
    // Among the rows: a pipeline that only reads needs no card, while Remove-Item does. The py
    // code is 8 + 1 + 8 = 17 bytes on 2 lines. The package " docx " is trimmed and mapped to
    // python-docx, and its command starts with whatever interpreter this machine would choose
    // first. Write, edit and mkdir have no card of their own; only the folder gate can stop them.
    struct Case {
        ToolInvocation call;
        bool asks;
        std::string firstLine;  // of the body
        std::vector<std::string> parts;
    } cases[] = {
        {Call("powershell", "Get-ChildItem -Force | Select-Object Name"), false, "", {}},
        {Call("powershell", "Remove-Item build -Recurse"),
         true,
         "Approval required: powershell PowerShell",
         {"Command:\nRemove-Item build -Recurse", "Policy note: "}},
        {Call("py", "print(1)\nprint(2)"),
         true,
         "Approval required: py",
         {"Session working directory: " + work.Path() + "\nBytes: 17\nLines: 2\n\n", "print(1)\nprint(2)"}},
        {Call("python_install_package", " docx "),
         true,
         "Approval required: python_install_package python-docx",
         {"Package: python-docx\n",
          "Command: " + ChoosePythonPrograms("").front().program +
              " -X utf8 -B -m pip install --user --disable-pip-version-check python-docx\n",
          "installs `python-docx` from the Python Package Index"}},
        {Call("python_create_script", "report\n" + script),
         true,
         "Approval required: python_create_script " + work.Path().substr(0, 0),
         {"Bytes: 5000\nLines: 1\n\n", std::string(1200, 's') + "\n... [preview truncated]",
          "Output: this chat's Scripts folder\n", "Target Python script: ", "/report.py\nOutput"}},
        {Call("delete", "old.txt"),
         true,
         "Approval required: delete " + work.Sub("old.txt"),
         {"Target: " + work.Sub("old.txt") +
          "\nWarning: this removes the file or empty directory if the tool's safety checks pass."}},
        {Call("write", "a.txt\nbody"), false, "", {}},
        {Call("edit", "a.txt\n<<<OLD>>>\na\n<<<NEW>>>\nb"), false, "", {}},
        {Call("mkdir", "sub"), false, "", {}},
        {Call("delete", "old.txt", false), false, "", {}},
    };
    for (const Case& c : cases) {
        ApprovalRequest request;
        // An ASSERT, because the checks on the card mean nothing if the decision itself is wrong.
        ASSERT_EQ(BuildApprovalRequest(c.call, context, request), c.asks)
            << c.call.name << " " << c.call.args;
        if (!c.asks) {
            // When no approval is needed the request must stay untouched, so that no half-built
            // card can be shown.
            EXPECT_TRUE(request.card.body.empty());
            continue;
        }
        const std::string& body = request.card.body;
        EXPECT_EQ(request.card.title, "Approval Required");
        EXPECT_EQ(request.card.approvalKind, 0);
        EXPECT_EQ(request.card.chips, (std::vector<std::string>{"pending", c.call.name}));
        EXPECT_TRUE(StartsWith(body, c.firstLine)) << body.substr(0, 200);
        // The prefix check above would also accept text after the tool's name. For py the header
        // has to end right there.
        if (c.call.name == "py") {
            EXPECT_TRUE(StartsWith(body, "Approval required: py\n\n")) << body.substr(0, 80);
        }
        for (const std::string& part : c.parts)
            EXPECT_TRUE(Contains(body, part)) << c.call.name << ": " << part;
        // Every card that asks ends with the same list of answers, including the warning that
        // approval for the chat does not cover destructive commands.
        EXPECT_TRUE(Contains(body,
                             "\n\nApprove options:\n  approve       Allow this chat's tools until "
                             "Corvantis restarts (destructive commands still ask).\n  approve once  Approve "
                             "only this action.\n  deny          Cancel.\nSlash forms also work."));
    }
}

TEST(ApprovalRequest, TheInstallCardSaysWhatRunsOnLinux) {
    cvtest::TempHome home;
    ToolContext context;
    context.workingDir = home.Path();
    // Builds a fresh request for each package, so settings written between two calls show up in
    // the next card. The body is returned by value, as the request dies with the call.
    auto body = [&context](const std::string& package) {
        ApprovalRequest request;
        EXPECT_TRUE(BuildApprovalRequest(Call("python_install_package", package), context, request));
        return request.card.body;
    };
    const std::string pip = " -X utf8 -B -m pip install --user --disable-pip-version-check ";
    const char rootSentence[] =
        "Corvantis is running as root, so pip runs as root and installs into root's own site-packages.";
    {
        // Replaces the user id the card sees for the length of this block, so the wording for an
        // ordinary user can be checked even when the tests run as root.
        const ScopedInstallCardUserId user(1000);
        // No setting: the runner's own order, Debian's interpreter first.
        const std::vector<PythonProgram> rows = ChoosePythonPrograms("");
        // The package name is put in lower case on its way into the command: Pillow becomes
        // pillow.
        const std::string card = body("Pillow");
        EXPECT_TRUE(Contains(card, "Command: " + rows[0].program + pip + "pillow\n")) << card;
        // The fallback line is checked only if the first choice is something other than plain
        // python3, which depends on the machine.
        if (rows[0].program != "python3") {
            EXPECT_TRUE(
                Contains(card, "If it cannot be started: python, then python3, with the same arguments.\n"))
                << card;
        }
        // Wording for another platform and the root sentence must both be absent from an ordinary
        // user's card on Linux.
        for (const char* windows : {"py -3", "Fallback launchers", "--break-system-packages", rootSentence})
            EXPECT_FALSE(Contains(card, windows)) << windows;

        // The interpreter setting is what every row runs.
        const std::string venv = home.Sub("venv/bin/python");
        std::unique_ptr<wxFileConfig> config = OpenConfig();
        config->Write(kPythonInterpreterPathSettingKey, wxString::FromUTF8(venv));
        // The config object stays alive until the end of the block, and wxFileConfig keeps changes
        // in memory until it is flushed or destroyed. Without this the card would not see the new
        // interpreter.
        config->Flush();
        const std::string set = body("openpyxl");
        // The blank line straight after the command shows that nothing stands between them: with a
        // configured interpreter there is no fallback to mention.
        EXPECT_TRUE(Contains(set, "Package: openpyxl\nCommand: " + venv + pip + "openpyxl\n\n")) << set;
        EXPECT_FALSE(Contains(set, "If it cannot be started")) << set;
    }
    {
        const ScopedInstallCardUserId root(0);
        // The interpreter saved above is still in the temporary home, so no fallback line comes
        // between the command and the root sentence.
        EXPECT_TRUE(Contains(body("openpyxl"), pip + "openpyxl\n" + rootSentence + "\n\nThis downloads"));
    }
    // The seam is gone with its scope: the card asks the process again.
    EXPECT_EQ(Contains(body("openpyxl"), rootSentence), ::geteuid() == 0);
}

TEST(ApprovalRequest, AScriptRunCardNamesTheFileThatWillRun) {
    cvtest::ScriptLaneTree tree;
    const ToolContext context = tree.Context(true);
    // The only script at this point, and its name merely contains "report". The bare reference
    // below has to be resolved to reach it.
    cvtest::WriteFile(tree.workflows + "/quarterly_report.py", "print(1)\n");
    // Returns the whole request and not just the body, because the resolved target and the folded
    // command line are checked as well.
    auto card = [&](const std::string& args) {
        ApprovalRequest request;
        EXPECT_TRUE(BuildApprovalRequest(Call("python_run_script", args), context, request)) << args;
        return request;
    };
    // A bare name may reach a file of another name: the card says which.
    ApprovalRequest request = card("report\n--year 2026\nq4");
    // The target is the resolved path, not the text the model wrote, so what is approved is the
    // file that runs.
    EXPECT_EQ(request.target, tree.workflows + "/quarterly_report.py");
    EXPECT_TRUE(Contains(request.card.body, "Approval required: python_run_script " + request.target + "\n"))
        << request.card.body;
    // Lines after the first are arguments, one per line and never split at spaces: "--year 2026"
    // stays a single argv entry.
    EXPECT_TRUE(
        Contains(request.card.body, "\n\nScript that will run: " + request.target +
                                        "\nScript reference: report\nWorking folder: " + tree.workspace +
                                        "\nArguments (one argv entry per line):\n  --year 2026\n  q4\n\n"))
        << request.card.body;
    // Folded, the card still shows the file and the argv that will run.
    EXPECT_EQ(request.card.commandEcho, "/python_run_script " + request.target + "\n--year 2026\nq4");
    // The first lane that has the name wins, and the card follows it.
    cvtest::WriteFile(tree.scripts + "/report.py", "print(1)\n");
    // The same reference now lands on another file, so the lookup is done each time a card is
    // built and is not remembered from the earlier one.
    request = card("report");
    EXPECT_EQ(request.target, tree.scripts + "/report.py");
    EXPECT_TRUE(Contains(request.card.body, "\nArguments: none")) << request.card.body;
    // A reference that resolves to nothing says so, with the runner's reason.
    request = card("python_health");
    // With no file to name, the target falls back to the reference as it was written.
    EXPECT_EQ(request.target, "python_health");
    EXPECT_EQ(request.card.commandEcho, "/python_run_script python_health");
    EXPECT_TRUE(Contains(request.card.body,
                         "Script reference: python_health\nIt names no runnable script, so nothing will run: "
                         "Reserved Python helper filename: python_health.py."))
        << request.card.body;
}

TEST(ApprovalRequest, ADeniedCallRecordsWhatDidNotRun) {
    ToolInvocation call = Call("delete", "x.txt");
    call.rawText = "<tool_call>...</tool_call>";
    // No message is passed, so the body is the standard denial line. The last check passes its own
    // text and a call without a name, whose result is filed under "tool".
    const ToolRunResult denied = MakeDeniedToolResult(call, std::string());
    EXPECT_EQ(denied.body, "Denied by user. Tool was not executed.");
    EXPECT_EQ(denied.chips, std::vector<std::string>{"denied"});
    EXPECT_EQ(denied.commandEcho, "/delete x.txt");
    // The original call text is carried over so the record still shows what the model asked for.
    EXPECT_EQ(denied.rawCallText, call.rawText);
    EXPECT_EQ(MakeDeniedToolResult(Call("", ""), "Cancelled.").toolName, "tool");
}

// The chat's trust covers its tools, never what cannot be undone: a
// destructive command or py code still asks, with a stronger card that says
// what it does while folded; plain tools run.
TEST(ApprovalRequest, TrustNeverCoversWhatCannotBeUndone) {
    cvtest::TempHome home;
    cvtest::TempDir work;
    ToolContext context;
    context.workingDir = work.Path();
    // Read after the temporary home is set up, so it is the same home folder the cards will name.
    const std::string homeFolder = std::getenv("HOME");
    // Relative targets are shown resolved, so build appears under the working folder. Set-Content
    // only fails the read-only check: it asks without trust and runs with it. A printed "rm -rf ~"
    // is just a string and not a deletion, while the same text passed to os.system is one.
    // Installing a package asks even under trust, though it has no notice.
    struct Case {
        ToolInvocation call;
        bool asksWhenTrusted;
        std::string notice;  // what the folded card says ("" for none)
    } cases[] = {
        {Call("powershell", "Remove-Item -Recurse -Force ~"), true,
         "Cannot be undone: deletes your home folder recursively (" + homeFolder + ")."},
        {Call("powershell", "rm -rf build"), true,
         "Cannot be undone: deletes " + work.Sub("build") + " recursively."},
        {Call("powershell", "Set-Content note.txt hi"), false,
         "Statement 1, stage 1: command 'Set-Content' is outside the automatic read-only allowlist."},
        {Call("py", "import shutil\nshutil.rmtree('/tmp/x')"), true,
         "Cannot be undone: deletes a folder tree (rmtree).\nimport shutil\nshutil.rmtree('/tmp/x')"},
        {Call("py", "import os\nos.system('rm -rf ~')"), true,
         "Cannot be undone: deletes your home folder recursively (" + homeFolder +
             ").\nimport os\nos.system('rm -rf ~')"},
        {Call("py", "print('rm -rf ~')"), false, "print('rm -rf ~')"},
        {Call("python_install_package", "requests"), true, ""},
        {Call("delete", "old.txt"), false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call.args);
        ApprovalRequest trusted;
        // The last argument is the chat's trust. It is left out below, where every row has to ask.
        EXPECT_EQ(BuildApprovalRequest(c.call, context, trusted, true), c.asksWhenTrusted);
        ApprovalRequest plain;
        ASSERT_TRUE(BuildApprovalRequest(c.call, context, plain));
        EXPECT_EQ(plain.card.notice, c.notice);
        // The destructive mark and the "Cannot be undone: " prefix must go together, so the card's
        // look never disagrees with its text. The package install has neither, although it still
        // asks.
        EXPECT_EQ(plain.card.destructive, c.notice.rfind("Cannot be undone: ", 0) == 0);
        EXPECT_EQ(plain.destructive, plain.card.destructive);
        // Trust decides whether a card appears, not what it says.
        if (c.asksWhenTrusted) EXPECT_EQ(trusted.card.notice, plain.card.notice);
    }
}

// A script the chat's trust would run is read first: one that deletes a tree
// or is too large to check still asks; a plain one runs.
TEST(ApprovalRequest, TrustNeverCoversAScriptThatCannotBeUndone) {
    cvtest::ScriptLaneTree tree;
    const ToolContext context = tree.Context(true);
    // The last source is a single comment of just over 1 << 20 bytes, harmless in itself, so only
    // its size can make it ask. An empty notice on a row that asks means the wording is not
    // checked here, unlike in the table above, where it means there is none.
    const struct {
        std::string source;
        bool asksWhenTrusted;
        std::string notice;
    } cases[] = {
        {"print('rm -rf ~')\n", false, ""},
        {"import shutil\nshutil.rmtree('data')\n", true, "Cannot be undone: deletes a folder tree (rmtree)."},
        {"import subprocess\nsubprocess.run(['rm', '-rf', '/'])\n", true, ""},
        {"# " + std::string((1 << 20) + 1, 'x') + "\n", true,
         "Cannot be undone: runs a script too large to check (" + tree.scripts + "/job.py)."},
    };
    for (const auto& c : cases) {
        // Cut to 60 characters, or a failure in the last row would print a megabyte of text.
        SCOPED_TRACE(c.source.substr(0, 60));
        // Each round overwrites the same path, so the decision has to come from the file's present
        // content and not from its name.
        cvtest::WriteFile(tree.scripts + "/job.py", c.source);
        ApprovalRequest trusted;
        EXPECT_EQ(BuildApprovalRequest(Call("python_run_script", "job.py"), context, trusted, true),
                  c.asksWhenTrusted);
        // A script that runs under trust has no card to look at.
        if (!c.asksWhenTrusted) continue;
        EXPECT_TRUE(trusted.card.destructive);
        if (!c.notice.empty()) EXPECT_EQ(trusted.card.notice, c.notice);
    }
}

// A py card shows its code while folded: the first ten lines, then how many
// more there are.
TEST(ApprovalRequest, APyCardShowsItsFirstLinesOfCode) {
    // Thirteen lines of code in full, the first ten as the preview should show them, and eleven
    // lines for the smallest case that folds.
    std::string code, first10, eleven;
    for (int i = 1; i <= 13; ++i) {
        const std::string line = "x" + std::to_string(i) + " = " + std::to_string(i);
        code += line + "\n";
        // The newline goes between lines and not after the last one, because the preview puts its
        // own before the "+N more" line.
        if (i <= 10) first10 += (i > 1 ? "\n" : "") + line;
        if (i <= 11) eleven += line + "\n";
    }
    // 13 lines less the 10 shown leaves 3. The next check has 11 lines, so 1 is left and the word
    // turns singular.
    EXPECT_EQ(FoldedCodePreview(code), first10 + "\n+3 more lines");
    EXPECT_EQ(FoldedCodePreview(eleven), first10 + "\n+1 more line");
    // Short code is shown whole with no counter, and its final newline does not count as a third
    // line.
    EXPECT_EQ(FoldedCodePreview("a\nb\n"), "a\nb");
    ToolContext context;
    context.workingDir = "/tmp";
    ApprovalRequest request;
    ASSERT_TRUE(BuildApprovalRequest(Call("py", code), context, request));
    // The wording of the preview is settled by the checks above; this one shows that the card
    // really uses it for its notice.
    EXPECT_EQ(request.card.notice, FoldedCodePreview(code.substr(0, code.size() - 1)));
    // Only the tool's name is echoed, since the notice already shows the code.
    EXPECT_EQ(request.card.commandEcho, "/py");
}
