// Tagged "Pwsh": holds the classifier's reading of typographic quotes against
// PowerShell's own parser where pwsh is installed; elsewhere it reports
// itself skipped with the reason.

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/support/child_output.h"
#include "tools/core/command_policy.h"

namespace {

// One line per statement: the command names of its stages joined by "|",
// "?" for a stage that is not a command; "ERROR" first when it did not parse.
const char kParseScript[] = R"(
$tokens = $null; $errors = $null
$ast = [System.Management.Automation.Language.Parser]::ParseInput($env:CV_PS_TEXT, [ref]$tokens, [ref]$errors)
if ($errors.Count -gt 0) { 'ERROR' }
foreach ($s in $ast.EndBlock.Statements) {
  if ($s -is [System.Management.Automation.Language.PipelineAst]) {
    ($s.PipelineElements | ForEach-Object {
      if ($_ -is [System.Management.Automation.Language.CommandAst]) { $_.GetCommandName() } else { '?' }
    }) -join '|'
  } else { '?' }
}
)";

bool IsCommandName(const std::string& head) {
    if (head.empty()) return false;
    for (char c : head)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
    return true;
}

}  // namespace

TEST(PwshParser, TypographicQuotesSplitStatementsWhereTheClassifierSplits) {
    const std::string pwsh = platform::FindProgram("pwsh", {});
    if (pwsh.empty())
        GTEST_SKIP() << "pwsh (PowerShell 7) is not installed and Debian does not package it, so the "
                        "typographic-quote rows are not held against PowerShell's own parser here";
    const char* const commands[] = {
        "Get-Content 'a\u2019; Remove-Item -Recurse ./x; \u2018b'",
        "Get-Content \"a\u201D; Remove-Item -Recurse ./x; \u201Cb\"",
        "Get-Content \u201Aa'; Remove-Item x; 'b\u201B",
        "Get-Content \u201Ea\"; Remove-Item x; \"b\u201C",
        "Get-Content \u2018it\u2019's; x\u2019 | Sort-Object",
        "$a = \u2018x\u2019; Get-Date",
    };
    for (const char* command : commands) {
        platform::SpawnOptions options;
        options.argv = {pwsh, "-NoProfile", "-NonInteractive", "-Command", kParseScript};
        options.extraEnv = {{"CV_PS_TEXT", command}};
        const cvtest::ChildOutput child = cvtest::RunCollectingOutput(options, std::chrono::seconds(60));
        ASSERT_TRUE(child.started) << child.stderrText;
        ASSERT_EQ(child.exitCode, 0) << child.stderrText;

        std::vector<std::string> parsed;
        std::istringstream lines(child.stdoutText);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            parsed.push_back(line);
        }
        const PowerShellScan scan = ScanPowerShellSyntax(command);
        ASSERT_TRUE(scan.parsed) << command;
        std::vector<std::string> assumed;
        for (const std::vector<std::string>& statement : scan.statements) {
            std::string names;
            for (size_t j = 0; j < statement.size(); ++j) {
                const std::string head = StageCommandHead(statement[j]);
                const bool literal = statement.size() == 1 && IsLiteralAssignmentStatement(statement[j]);
                names += (j ? "|" : "") + (IsCommandName(head) && !literal ? head : std::string("?"));
            }
            assumed.push_back(names);
        }
        EXPECT_EQ(parsed, assumed) << command;
    }
}
