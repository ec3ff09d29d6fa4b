#pragma once

// The command rules the approval cards and the command runner share: which
// PowerShell commands run without review, the quoting slips the model is
// warned about, and the package name a pip install hands to pip. Pure text
// work on UTF-8 bytes; letters and digits are ASCII.

#include <cstddef>
#include <string>
#include <vector>

struct PowerShellClassification {
    bool autoRun = false;           // a read-only inspection: runs at once, reason empty
    bool requiresApproval = false;  // valid, but must be reviewed first; reason says why
    std::string reason;             // both flags false: the command is malformed, reason is the error
};

struct PowerShellScan {
    bool parsed = false;                               // scanned to its end without a malformed construct
    bool needsApproval = false;                        // a construct that asks was found
    std::string reason;                                // the first such construct, or the malformed error
    std::vector<std::vector<std::string>> statements;  // stage texts, in text order, when parsed
};

// A conservative scanner, not a parser: every construct it does not follow
// asks, and a command runs unasked only when every stage of every statement
// begins with an allow-listed name. Typographic quotes count as PowerShell
// counts them, so a command hidden behind them is never read-only. A verdict
// that would let a command read the key store, the data folder or the
// environment asks instead, and so do `date` and `hostname` with arguments
// (on Linux they are the system programs that set the clock and host name).
PowerShellClassification ClassifyPowerShellCommand(const std::string& command);

PowerShellScan ScanPowerShellSyntax(const std::string& text);

// The stage trimmed of blanks and cut before its first blank.
std::string StageCommandHead(const std::string& stage);

bool CheckReadOnlyStage(const std::string& name, std::string& reason);

// `$name = <literal>` with nothing else: a quoted string, digits, $true or $false.
bool IsLiteralAssignmentStatement(const std::string& statement);

// 0: no here-string at `position`; 1: found, `position` moves to its closing
// @; 2: a header without its terminator (which has to begin a line).
int FindHereString(const std::string& text, size_t& position, char& quote, size_t& contentStart,
                   size_t& closing);

// The Select-Object table @{N='name'; E={arithmetic}} and its pieces. On
// success `position` moves past what was recognised; on failure it is not
// to be used.
bool ParseCalculatedProperty(const std::string& text, size_t& position);
bool ParsePlainStringLiteral(const std::string& text, size_t& position);
bool ParseArithmeticExpression(const std::string& text, size_t& position);
bool ParseExpressionTerm(const std::string& text, size_t& position);
bool ParseMathCall(const std::string& text, size_t& position);
bool ParsePipelineVariablePath(const std::string& text, size_t& position);
bool ParseNumberLiteral(const std::string& text, size_t& position);

// Hints printed above a command's output: an escaped double quote, and
// "$name_suffix" in an expandable string where only $name was meant.
std::vector<std::string> PowerShellLintHints(const std::string& command);
bool IsVariableAssignedInCommand(const std::string& command, const std::string& name);

// The one plain package name pip will see: trimmed of blanks and quotes,
// lower-cased, "_" as "-", the short aliases (docx, fitz, pil, pptx, bs4)
// expanded. False with a sentence for flags, versions, paths, URLs,
// requirement files or anything but letters, digits, "." and "-" that
// starts and ends with a letter or digit.
bool NormalizePipPackageName(const std::string& argument, std::string& name, std::string& error);
// "requirements.txt", or a ".txt" name that begins with "requirements-" or
// "requirements." or holds "-requirements" or ".requirements".
bool IsRequirementsFileName(const std::string& name);
