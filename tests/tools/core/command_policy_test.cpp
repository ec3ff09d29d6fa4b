// The command rules the approval cards and the runner read: which PowerShell
// commands run unreviewed, the quoting hints, and the package name pip is
// handed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/core/command_policy.h"

namespace {

struct ClassifyCase {
    std::string command;
    bool autoRun;
    bool approval;
    std::string reason;
};

void ExpectVerdicts(const std::vector<ClassifyCase>& cases) {
    for (const ClassifyCase& c : cases) {
        const PowerShellClassification verdict = ClassifyPowerShellCommand(c.command);
        EXPECT_EQ(verdict.autoRun, c.autoRun) << c.command;
        EXPECT_EQ(verdict.requiresApproval, c.approval) << c.command;
        EXPECT_EQ(verdict.reason, c.reason) << c.command;
    }
}

std::string Allowlist(const std::string& where, const std::string& name) {
    return where + ": command '" + name + "' is outside the automatic read-only allowlist";
}

const char kKeys[] =
    "the command names the Corvantis key store or data folder, which may hold keys; reading it requires "
    "approval";
const char kEnvironment[] =
    "the command reads the environment, which may hold a connection's key; reading it requires approval";

}  // namespace

TEST(ClassifyPowerShellCommand, OnlyPlainReadingPipelinesRunUnreviewed) {
    ExpectVerdicts({
        {"", false, false, "empty command"},
        {"  \n ", false, false, "empty command"},
        {"Get-ChildItem -Force", true, false, ""},
        // Aliases are not read: only the allowlist's names and prefixes.
        {"gci src | Select-String 'TODO' | Measure-Object", false, true,
         Allowlist("statement 1, stage 1", "gci")},
        {"Get-Content a.txt; pwd", false, true, Allowlist("statement 2, stage 1", "pwd")},
        {"Get-Content 'a|b.txt'", true, false, ""},
        {"Remove-Item build -Recurse", false, true, "deletes build recursively"},
        {"Get-ChildItem | Remove-Item", false, true, Allowlist("statement 1, stage 2", "Remove-Item")},
        {"Get-Content a.txt > b.txt", false, true, "redirection '>' requires approval"},
        {"Get-Content $env:USERPROFILE", false, true, kEnvironment},
        {"echo \"$(Remove-Item x)\"", false, true,
         "double-quoted variable/interpolation syntax requires approval"},
        {"& 'C:\\tool.exe'", false, true, "call/background operator '&' requires approval"},
        {"Get-Content 'unclosed", false, false, "unterminated single-quoted string"},
    });
}

TEST(ClassifyPowerShellCommand, EveryStageOfEveryStatementIsRead) {
    const std::string cmdletShape =
        "statement 1, stage 1: command head '$x' is outside the simple read-only "
        "cmdlet shape";
    ExpectVerdicts({
        {"Get-Process | Sort-Object CPU -Descending | Select-Object -First 5", true, false, ""},
        {"Get-Process | Stop-Process", false, true,
         "statement 1, stage 2: command 'Stop-Process' is outside the automatic read-only allowlist"},
        {"Get-Date;", false, true, "statement 2, stage 1: empty pipeline stage"},
        {"Get-Date |", false, true, "statement 1, stage 2: empty pipeline stage"},
        {"Get-Date || Get-Date", false, true, "statement 1, stage 2: empty pipeline stage"},
        {"$ErrorActionPreference = 'Continue'; Get-ChildItem", true, false, ""},
        {"$n = 5; $ok = $true; $s = \"plain\"; Get-Date", true, false, ""},
        {"$x = Get-Date", false, true, cmdletShape},
        {"$x == 'a'", false, true, cmdletShape},
        {"$x = $trueish", false, true, cmdletShape},
        {"$x = 'a' 'b'", false, true, cmdletShape},
        {"Get-Content \"C:/a$b.txt\"", false, true,
         "double-quoted variable/interpolation syntax requires approval"},
        {"Get-Content 'C:/a$b.txt'", true, false, ""},
        {"Get-Content 'it''s; Remove-Item x'", true, false, ""},
        {"Get-ChildItem > out.txt", false, true, "redirection '>' requires approval"},
        {"Get-Content < in.txt", false, true, "redirection '<' requires approval"},
        {"Get-ChildItem | Where-Object { $_.Length -gt 1 }", false, true,
         "script block '{' requires approval"},
        {"Get-Item (Get-Date)", false, true, "grouping expression '(' requires approval"},
        {"Get-Item $(Get-Date) > x", false, true, "PowerShell expression syntax '$(' requires approval"},
        {"Get-Item @(1) > x", false, true, "PowerShell expression syntax '@(' requires approval"},
        {"Get-Item `; x", false, true, "backtick escape syntax requires approval"},
        {"Get-Date\nRemove-Item x", false, true, "multi-line PowerShell syntax requires approval"},
        {"Get-Date # note", true, false, ""},
        {"Get-Date # note; Remove-Item x", false, true,
         "comment containing command separators requires approval"},
        {"Get-Date#; x", false, true,
         "statement 1, stage 1: command head 'Get-Date#' is outside the simple read-only cmdlet shape"},
        {"Get-Date <# a; b #>", false, true, "block comment syntax requires approval"},
        {"Get-Date <# a; b", false, false, "unterminated block comment"},
        {"Get-Date <#>", false, false, "unterminated block comment"},
        {"Get-Content \"unclosed", false, false, "unterminated double-quoted string"},
        {"echo @'\nx; y\n'@", false, true, "here-string syntax requires approval"},
        {"echo @\"\nx\n\"@", false, true, "double-quoted here-string (expandable) requires approval"},
        {"echo @'\nx'@", false, false,
         "unterminated single-quoted here-string (closing '@ must start a line)"},
        {"echo @\"  \r\nx", false, false,
         "unterminated double-quoted here-string (closing \"@ must start a line)"},
        {"./build.ps1", false, true,
         "statement 1, stage 1: command head './build.ps1' is outside the simple read-only cmdlet shape"},
        {"echo hi", true, false, ""},
        {"whoami", true, false, ""},
        {"GET-CHILDITEM", true, false, ""},
        {"Out-Null", true, false, ""},
        {"ConvertTo-Json", true, false, ""},
        {"Invoke-Expression 'Get-Date'", false, true, Allowlist("statement 1, stage 1", "Invoke-Expression")},
    });
}

// What cannot be undone, beside the harmless neighbours that stay plain. The
// places are a chat's: its workspace and the Skills folder are the write
// roots, the data folder holds the key store.
TEST(ClassifyPowerShellCommand, DestructiveVerdictsNameWhatTheyTouch) {
    CommandPlaces places;
    places.home = "/home/ann";
    places.workingDir = "/home/ann/Corvantis/Chats/c1/Workspace";
    places.writeRoots = {places.workingDir, "/home/ann/Corvantis/Skills"};
    places.protectedPlaces = {"/home/ann/.local/share/Corvantis"};
    struct Case {
        std::string command;
        std::string reason;  // empty: not destructive
        std::string target;
    };
    const std::string ws = places.workingDir;
    const std::vector<Case> cases = {
        {"Remove-Item -Recurse -Force ~", "deletes your home folder recursively", "/home/ann"},
        {"rm -rf ~/", "deletes your home folder recursively", "/home/ann"},
        {"Remove-Item -Path $HOME -Recurse", "deletes your home folder recursively", "/home/ann"},
        {"Remove-Item \"$env:HOME\"", "deletes your home folder", "/home/ann"},
        {"ri ~/* -r", "deletes everything in your home folder recursively", "/home/ann/*"},
        {"Get-ChildItem ~ | Remove-Item", "deletes your home folder", "/home/ann"},
        {"cd ~; Remove-Item -Recurse Documents", "deletes outside this chat's write roots recursively",
         "/home/ann/Documents"},
        {"sudo rm -rf /", "deletes from the file system root recursively", "/"},
        {"rm -r /etc", "deletes a system folder recursively", "/etc"},
        {"Remove-Item ../../notes.txt", "deletes outside this chat's write roots",
         "/home/ann/Corvantis/Chats/notes.txt"},
        {"Remove-Item build -Recurse", "deletes " + ws + "/build recursively", ws + "/build"},
        {"rm -f out.log", "force-deletes " + ws + "/out.log", ws + "/out.log"},
        {"Get-ChildItem *.tmp | Remove-Item -Force", "force-deletes " + ws + "/*.tmp", ws + "/*.tmp"},
        {"Get-ChildItem | Remove-Item -Force", "force-deletes what is piped to it",
         "the items piped to Remove-Item"},
        {"Get-ChildItem -Recurse -Filter *.log | Remove-Item", "deletes what is piped to it recursively",
         "the items piped to Remove-Item"},
        {"Get-ChildItem | ForEach-Object { Remove-Item $_ -Recurse }", "deletes $_ recursively", "$_"},
        {"find . -name '*.o' -delete", "deletes every file find matches, recursively", ws},
        {"find /tmp -exec rm {} \\;", "deletes every file find matches, recursively", "/tmp"},
        {"shred -u secret.txt", "overwrites files beyond recovery (shred)", ws + "/secret.txt"},
        {"Get-Content a.txt > ~/.bashrc", "writes outside this chat's write roots", "/home/ann/.bashrc"},
        {"Set-Content -Path /etc/hosts -Value x", "writes outside this chat's write roots", "/etc/hosts"},
        {"Move-Item ~ /tmp/old", "changes your home folder itself (move-item)", "/home/ann"},
        {"chmod -R 000 ~", "changes your home folder itself (chmod)", "/home/ann"},
        {"Get-Content ~/.local/share/Corvantis/secrets.json", kKeyStoreReadReason,
         "/home/ann/.local/share/Corvantis/secrets.json"},
        {"chattr +i ~/.local/share/Corvantis/keys/k", "touches the Corvantis key store or data folder",
         "/home/ann/.local/share/Corvantis/keys/k"},
        {"Get-ChildItem secret*", kKeyStoreReadReason, ""},
        {"Remove-Item ~/.local -Recurse", "deletes from the Corvantis key store or data folder",
         "/home/ann/.local"},
        {"Format-Volume -DriveLetter D", "formats or overwrites a disk (format-volume)", "D"},
        {"mkfs.ext4 /dev/sdb1", "formats or overwrites a disk (mkfs.ext4)", "/dev/sdb1"},
        {"dd if=/dev/zero of=/dev/sda", "formats or overwrites a disk (dd)", "of=/dev/sda"},
        {"Stop-Computer -Force", "shuts down or restarts the computer (stop-computer)", "this computer"},
        {"systemctl reboot", "shuts down or restarts the computer (systemctl)", "this computer"},
        {"sudo apt-get install -y curl", "installs or removes software packages (apt-get install)",
         "apt-get install"},
        {"python3 -m pip install requests", "installs or removes software packages (python3 -m pip install)",
         "python3 -m pip install"},
        {"Install-Module PSReadLine", "installs or removes software packages (Install-Module)",
         "Install-Module"},
        {"bash -c 'rm -rf ~'", "deletes your home folder recursively", "/home/ann"},
        {"Invoke-Expression \"Remove-Item -Recurse ~\"", "deletes your home folder recursively", "/home/ann"},
        {"cmd /c rd /s /q C:\\", "deletes from the file system root recursively", "/"},
        {"Get-Date; Remove-Item`\n -Recurse ~", "deletes your home folder recursively", "/home/ann"},
        // Harmless neighbours.
        {"Remove-Item old.txt", "", ""},
        {"rm notes.txt build/a.o", "", ""},
        {"Remove-Item $path", "", ""},
        {"Get-ChildItem -Recurse ~", "", ""},
        {"Set-Location ~; Get-ChildItem", "", ""},
        {"Write-Output 'Remove-Item -Recurse -Force ~'", "", ""},
        {"echo rm -rf /", "", ""},
        {"bash -c 'echo rm -rf ~'", "", ""},
        {"Format-Table Name", "", ""},
        {"Copy-Item ~/notes.txt ./notes.txt", "", ""},
        {"Set-Content out.txt 'done'", "", ""},
        {"Get-Content a.txt 2>&1 > log.txt", "", ""},
        {"Get-Process | Out-File /dev/null", "", ""},
        {"pip list; npm run build; apt list --installed", "", ""},
        {"dd if=in.img of=out.img", "", ""},
        {"git rm -r --cached build", "", ""},
        {"Stop-Process -Name node", "", ""},
        {"rmdir -v empty", "", ""},
        {"Get-ChildItem -Filter *.log | Remove-Item", "", ""},
    };
    for (const Case& c : cases) {
        const PowerShellClassification verdict = ClassifyPowerShellCommand(c.command, places);
        EXPECT_EQ(verdict.destructive, !c.reason.empty()) << c.command << " -> " << verdict.reason;
        if (c.reason.empty()) continue;
        EXPECT_TRUE(verdict.requiresApproval) << c.command;
        EXPECT_FALSE(verdict.autoRun) << c.command;
        EXPECT_EQ(verdict.reason, c.reason) << c.command;
        EXPECT_EQ(verdict.target, c.target) << c.command;
    }
}

// With nothing known of the places, the shape of a command still tells.
TEST(ClassifyPowerShellCommand, DestructiveWithoutPlacesStillSeesHomeAndSwitches) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Remove-Item -Recurse -Force ~", "deletes your home folder recursively"},
        {"Remove-Item ~/*", "deletes everything in your home folder"},
        {"rm -rf build", "deletes build recursively"},
        {"Remove-Item C:\\Users\\ann\\.local\\share\\Corvantis\\secrets.json",
         "deletes from the Corvantis key store or data folder"},
        {"Remove-Item ../x.txt", ""},
        {"Set-Content /etc/hosts x", ""},
    };
    for (const auto& [command, reason] : cases) {
        const PowerShellClassification verdict = ClassifyPowerShellCommand(command);
        EXPECT_EQ(verdict.destructive, !reason.empty()) << command << " -> " << verdict.reason;
        if (!reason.empty()) EXPECT_EQ(verdict.reason, reason) << command;
    }
}

// Write-Output prints, as echo does: literal text runs unasked, and the
// scan's quoting rules still ask for what may expand.
TEST(ClassifyPowerShellCommand, WriteOutputOfLiteralTextIsReadOnly) {
    ExpectVerdicts({
        {"Write-Output CV-MARK-plain", true, false, ""},
        {"write-output 'a; b | c'", true, false, ""},
        {"Write-Output \"$HOME\"", false, true,
         "double-quoted variable/interpolation syntax requires approval"},
        {"Write-Output (Get-Date)", false, true, "grouping expression '(' requires approval"},
        {"Write-Output x > out.txt", false, true, "redirection '>' requires approval"},
        {"Write-Output x | Set-Content out.txt", false, true,
         Allowlist("statement 1, stage 2", "Set-Content")},
        {"Write-Output $env:OPENAI_KEY", false, true, kEnvironment},
    });
}

TEST(ClassifyPowerShellCommand, AcceptsOnlyTheArithmeticCalculatedProperty) {
    const std::string base = "Get-ChildItem | Select-Object Name, ";
    const std::string opener = "PowerShell expression syntax '@{' requires approval";
    ExpectVerdicts({
        {"Select-Object Name, @{N='KB';E={[math]::Round($_.Length / 1KB, 1)}}", true, false, ""},
        {base + "@{N='KB';E={[math]::Round($_.Length / 1KB, 1)}}", true, false, ""},
        {base + "@{ Label = \"Size\" ; Expression = { ($_.Length + .5) * 2MB % 3 } }", true, false, ""},
        {base + "@{name='a|b';e={[MATH]::truncate()}} | Sort-Object", true, false, ""},
        {base + "@{N='KB';E={[math]::Round($_.Length / 1KB, 1)}; }", false, true, opener},
        {base + "@{N='KB';N='x';E={1}}", false, true, opener},
        {base + "@{E={1}}", false, true, opener},
        {base + "@{N='KB';E={$_.Length; Remove-Item x}}", false, true, opener},
        {base + "@{N='KB';E={[math]::Pow(2, 3)}}", false, true, opener},
        {base + "@{N='KB';E={[io.file]::Delete('x')}}", false, true, opener},
        {base + "@{N=\"$x\";E={1}}", false, true, opener},
        {base + "@{N='KB';E={$_.}}", false, true, opener},
        {base + "@{N='KB';E={1XB}}", false, true, opener},
        {base + "@{N='KB';X='y';E={1}}", false, true, opener},
    });
}

// Nesting is read to a depth of 32 and no deeper: a deeper expression asks,
// with its reason, and never runs the parser off the stack.
TEST(ClassifyPowerShellCommand, DeepCalculatedPropertiesAskInsteadOfOverflowing) {
    const auto nested = [](size_t depth, const std::string& open, const std::string& close) {
        std::string text;
        for (size_t i = 0; i < depth; ++i) text += open;
        text += "1";
        for (size_t i = 0; i < depth; ++i) text += close;
        return "Select-Object @{N='a';E={" + text + "}}";
    };
    const std::string deep = "calculated property expression nested too deeply to check requires approval";
    ExpectVerdicts({
        {nested(31, "(", ")"), true, false, ""},
        {nested(32, "(", ")"), false, true, deep},
        {nested(50000, "(", ")"), false, true, deep},
        {nested(31, "[math]::Round(", ")"), true, false, ""},
        {nested(20000, "[math]::Floor( ", " )"), false, true, deep},
        {nested(20000, "(1+", ")"), false, true, deep},
        // An earlier construct's reason stays the first.
        {"Get-Date > x; " + nested(50000, "(", ")"), false, true, "redirection '>' requires approval"},
    });
}

TEST(ClassifyPowerShellCommand, TypographicQuotesOpenAndCloseStrings) {
    const std::string removal = Allowlist("statement 2, stage 1", "Remove-Item");
    ExpectVerdicts({
        // PowerShell ends 'a’ at the curly quote, so Remove-Item is a statement of its own.
        {"Get-Content 'a\u2019; Remove-Item -Recurse ./x; \u2018b'", false, true, "deletes ./x recursively"},
        {"Get-Content \"a\u201D; Remove-Item -Recurse ./x; \u201Cb\"", false, true,
         "deletes ./x recursively"},
        {"Get-Content \u201Aa'; Remove-Item x; 'b\u201B", false, true, removal},
        {"Get-Content \u201Ea\"; Remove-Item x; \"b\u201C", false, true, removal},
        {"Get-Content \u2018it\u2019's; x\u2019", true, false, ""},  // a doubled quote of a kind is one quote
        {"Get-Content \u201Ca$b\u201D", false, true,
         "double-quoted variable/interpolation syntax requires approval"},
        {"Get-Content \u2018a; b", false, false, "unterminated single-quoted string"},
        {"Get-Content \u201Ca; b", false, false, "unterminated double-quoted string"},
        {"Get-Content \u2018a\u2019", true, false, ""},
        {"$a = \u2018x\u2019; Get-Date", true, false, ""},
        {"echo @\u2018\nx\n'@", false, true, "here-string syntax requires approval"},
        {"echo @\u201C\nx", false, false,
         "unterminated double-quoted here-string (closing \"@ must start a line)"},
    });
}

TEST(ClassifyPowerShellCommand, KeysNeverLeaveThroughAReadOnlyVerdict) {
    ExpectVerdicts({
        {"Get-Content secrets.json", false, true, kKeys},
        {"Get-Content ./SECRETS.JSON", false, true, kKeys},
        {"Get-Content secrets.json.unreadable-20260101.bak", false, true, kKeys},
        {"Get-ChildItem secret*", false, true, kKeys},
        {"Get-Content keys/secrets.key", false, true, kKeys},
        {"Get-ChildItem /home/u/.local/share/Corvantis", false, true, kKeys},
        {"Get-ChildItem ~/.local/share/Corvantis/keys", false, true, kKeys},
        {"Get-ChildItem $HOME/.local/share/corvantis", false, true, kKeys},
        {"Get-ChildItem $env:HOME/.local/share/Corvantis", false, true, kKeys},
        {"Get-ChildItem $env:XDG_DATA_HOME/Corvantis", false, true, kKeys},
        {"Get-ChildItem ~\\.local\\share\\Corvantis", false, true, kKeys},
        {"Get-ChildItem ~/.local/share/Corv*", false, true, kKeys},
        {"Get-ChildItem ~/.local/sh*/Corvantis", false, true, kKeys},
        {"$p = '~/.local/share/Corvantis/secrets.json'; Get-Content $p", false, true, kKeys},
        {"echo $env:OPENAI_API_KEY", false, true, kEnvironment},
        {"Get-ChildItem env:", false, true, kEnvironment},
        {"Get-ChildItem Env:\\", false, true, kEnvironment},
        {"Get-Content -Path env:OPENAI_API_KEY", false, true, kEnvironment},
        {"Get-Content /proc/self/environ", false, true, kEnvironment},
        {"Get-ChildItem e?v:", false, true, kEnvironment},
        {"Get-ChildItem '[e]nv:/X'", false, true, kEnvironment},
        {"Get-Content /proc/1/env*", false, true, kEnvironment},
        {"Get-Content /pr?c/self/x", false, true, kEnvironment},
        {"Get-Content '/*/1/e*'", false, true, kEnvironment},
        {"Get-Content ../../../p*/self/x", false, true, kEnvironment},
        {"Get-ChildItem /home/u/*.txt", true, false, ""},
        {"Get-ChildItem ../src/*.txt", true, false, ""},
        {"$note = '$env:X'; Get-Date", true, false, ""},  // a literal, never expanded
        {"Get-ChildItem ~/.local/share/Other", true, false, ""},
        {"Get-ChildItem ~/Corvantis/Workspace", true, false, ""},
        {"Get-Content myenv:x", true, false, ""},
        // Keys read out cannot be taken back: that reason goes first.
        {"Get-Content secrets.json > x", false, true, kKeys},
    });
}

TEST(ClassifyPowerShellCommand, DateAndHostnameReadOnlyOnlyWithoutArguments) {
    ExpectVerdicts({
        {"date", true, false, ""},
        {"  hostname  ", true, false, ""},
        {"Get-Date -Format o", true, false, ""},
        {"date -s 2001-01-01", false, true,
         "statement 1, stage 1: command 'date' with arguments is the system program, which can change the "
         "clock"},
        {"Get-Date; DATE +%s", false, true,
         "statement 2, stage 1: command 'DATE' with arguments is the system program, which can change the "
         "clock"},
        {"hostname other", false, true,
         "statement 1, stage 1: command 'hostname' with arguments is the system program, which can change "
         "the "
         "host name"},
        {"echo x | hostname -F name", false, true,
         "statement 1, stage 2: command 'hostname' with arguments is the system program, which can change "
         "the "
         "host name"},
    });
}

TEST(ScanPowerShellSyntax, SplitsStatementsAndStagesOutsideQuotedText) {
    const PowerShellScan scan =
        ScanPowerShellSyntax("Get-Content 'a;b' | Sort-Object; Get-Date # x|y;z\xE2\x80\x99");
    ASSERT_TRUE(scan.parsed);
    EXPECT_EQ(scan.reason, "comment containing command separators requires approval");
    const std::vector<std::vector<std::string>> expected = {{"Get-Content 'a;b' ", " Sort-Object"},
                                                            {" Get-Date # x|y;z\xE2\x80\x99"}};
    EXPECT_EQ(scan.statements, expected);
    // The first construct found gives the reason.
    EXPECT_EQ(ScanPowerShellSyntax("a > b & c").reason, "redirection '>' requires approval");
    EXPECT_EQ(ScanPowerShellSyntax("a & b > c").reason, "call/background operator '&' requires approval");
}

TEST(FindHereString, TerminatorMustBeginALine) {
    struct Row {
        std::string text;
        int result;
        size_t contentStart, closing, position;
    } rows[] = {
        {"@'\r\nab\n'@", 1, 4, 6, 8}, {"@\" \t\nab\n\"@ x", 1, 5, 7, 9},
        {"@'\nab'@", 2, 3, 0, 0},     {"@'ab\n'@", 0, 0, 0, 0},
        {"@'", 0, 0, 0, 0},           {"@{", 0, 0, 0, 0},
    };
    for (const Row& row : rows) {
        size_t position = 0, contentStart = 0, closing = 0;
        char quote = 0;
        EXPECT_EQ(FindHereString(row.text, position, quote, contentStart, closing), row.result) << row.text;
        if (row.result == 1) {
            EXPECT_EQ(quote, row.text[1]);
            EXPECT_EQ(contentStart, row.contentStart) << row.text;
            EXPECT_EQ(closing, row.closing) << row.text;
            EXPECT_EQ(position, row.position) << row.text;
        }
    }
}

TEST(ParseNumberLiteral, DigitsDotsAndSizeSuffixes) {
    struct Row {
        const char* text;
        bool ok;
        size_t end;
    } rows[] = {
        {"12", true, 2},   {"1.5", true, 3},  {".5", true, 2}, {"1.x", true, 1}, {"1KB", true, 3},
        {"2pb)", true, 3}, {"1KBx", true, 1}, {"1K", true, 1}, {"x", false, 0},  {".", false, 0},
    };
    for (const Row& row : rows) {
        size_t position = 0;
        EXPECT_EQ(ParseNumberLiteral(row.text, position), row.ok) << row.text;
        if (row.ok) {
            EXPECT_EQ(position, row.end) << row.text;
        }
    }
}

TEST(PowerShellLintHints, UnderscoreNamesWithoutAnAssignment) {
    const auto underscore = [](const std::string& name) {
        return "\"$" + name +
               "\" inside a double-quoted string parses as ONE variable name (underscores are identifier "
               "characters), and no assignment to $" +
               name +
               " appears in this command. If a shorter variable plus literal text was intended, brace it: "
               "${Var}_suffix.";
    };
    const std::string backtick =
        "backtick-escaped double quote (`\") present. Prefer single quotes inside a double-quoted string "
        "when "
        "interpolation is needed, or the -f format operator when it is not; escaped double quotes are the "
        "construct most often corrupted when code is regenerated or relayed.";
    const struct {
        std::string command;
        std::vector<std::string> hints;
    } rows[] = {
        {"Get-Content \"$file_name.txt\"", {underscore("file_name")}},
        {"$file_name = 'x'; Get-Content \"$file_name.txt\"", {}},
        {"${file_name}= 'x'; Get-Content \"$file_name.txt\"", {}},
        {"$file_name == 'x'; Get-Content \"$file_name.txt\"", {underscore("file_name")}},
        {"$file_names = 'x'; Get-Content \"$file_name.txt\"", {underscore("file_name")}},
        {"Get-Content \"${file}_name.txt\"", {}},
        {"echo \"$a_\"", {underscore("a_")}},
        {"echo \"$ab $a_b $A_B $x\"", {underscore("a_b")}},
        {"echo '$a_b'", {}},
        {"echo $a_b", {}},
        {"echo \"`$a_b $c_d\"", {underscore("c_d")}},
        {"echo @\"\n$x_y\n\"@", {underscore("x_y")}},
        {"echo @'\n$x_y\n'@", {}},
        {"echo \u201C$x_y\u201D", {underscore("x_y")}},
        {"echo \"say `\"hi`\" $a_b\"", {backtick, underscore("a_b")}},
    };
    for (const auto& row : rows) EXPECT_EQ(PowerShellLintHints(row.command), row.hints) << row.command;

    // Many names: each unassigned one once, in order of appearance, however
    // often it recurs; the assigned ones (plain or braced) never.
    std::string command, strings;
    std::vector<std::string> expected;
    for (int i = 0; i < 3000; ++i) {
        const std::string name = "v_" + std::to_string(i);
        strings += " $" + name + " $" + name;
        if (i % 3 == 0)
            command += "$" + name + " = 1; ";
        else if (i % 3 == 1)
            command += "${" + name + "} = 1; ";
        else
            expected.push_back(underscore(name));
    }
    EXPECT_EQ(PowerShellLintHints(command + "echo \"" + strings + "\""), expected);
}

TEST(NormalizePipPackageName, OnePlainNameWithItsAliases) {
    const std::string simple =
        "python_install_package accepts one simple package name only; no versions, paths, URLs, extras, pip "
        "flags, or requirements files.";
    const std::string flags = "python_install_package does not accept pip flags or requirements files.";
    const std::string start = "python_install_package package names must start with a letter or digit.";
    const std::string finish = "python_install_package package names must end with a letter or digit.";
    const std::string none = "python_install_package requires one package name.";
    struct Case {
        const char* argument;
        const char* name;   // nullptr: refused
        std::string error;  // with a refusal
    } cases[] = {
        {"docx", "python-docx", ""},
        {" 'PIL' ", "pillow", ""},
        {"fitz", "pymupdf", ""},
        {"Fitz", "pymupdf", ""},
        {"pptx", "python-pptx", ""},
        {"bs4", "beautifulsoup4", ""},
        {"python_docx", "python-docx", ""},
        {"Scikit_Learn", "scikit-learn", ""},
        {"zope.interface", "zope.interface", ""},
        {"\"requests\"\n", "requests", ""},
        {"\"OpenPyXL\"\n", "openpyxl", ""},
        // Not a requirements file name: pip decides.
        {"notes.txt", "notes.txt", ""},
        {"requests==2.0", nullptr, simple},
        {"openpyxl==3.1", nullptr, simple},
        {"numpy>=1", nullptr, simple},
        {"-r requirements.txt", nullptr, simple},
        {"--user x", nullptr, simple},
        {"https://x.org/p.whl", nullptr, simple},
        {"../pkg", nullptr, simple},
        {"pkg[extra]", nullptr, simple},
        {"pandas[excel]", nullptr, simple},
        {"two names", nullptr, simple},
        {"caf\xC3\xA9", nullptr, simple},
        {"-pkg", nullptr, flags},
        {"-r", nullptr, flags},
        {"--user", nullptr, flags},
        {"--", nullptr, flags},
        {"requirements.txt", nullptr, flags},
        {"requirements-dev.txt", nullptr, flags},
        {"requirements_dev.txt", nullptr, flags},
        {"dev-requirements.txt", nullptr, flags},
        {"dev.requirements.txt", nullptr, flags},
        {".hidden", nullptr, start},
        {"pkg.", nullptr, finish},
        {"pkg-", nullptr, finish},
        {"", nullptr, none},
        {" '\"\t\r\n", nullptr, none},
    };
    for (const Case& c : cases) {
        std::string name, error;
        const bool ok = NormalizePipPackageName(c.argument, name, error);
        EXPECT_EQ(ok, c.name != nullptr) << c.argument;
        if (c.name) {
            EXPECT_EQ(name, c.name);
            EXPECT_TRUE(error.empty());
        } else {
            EXPECT_TRUE(name.empty());
            EXPECT_EQ(error, c.error) << c.argument;
        }
    }
}

TEST(IsRequirementsFileName, OnlyTextFilesNamedForRequirements) {
    for (const char* yes : {"requirements.txt", "requirements-dev.txt", "requirements.dev.txt",
                            "dev-requirements.txt", "dev.requirements.txt"})
        EXPECT_TRUE(IsRequirementsFileName(yes)) << yes;
    for (const char* no : {"requirements", "requirements-dev", "requirementsdev.txt", "devrequirements.txt",
                           "notes.txt", "requirements.txt.gz", ""})
        EXPECT_FALSE(IsRequirementsFileName(no)) << no;
}
