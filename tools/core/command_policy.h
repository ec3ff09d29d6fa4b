#pragma once

// The command rules the approval cards and the command runner share: which
// PowerShell commands run without review, the quoting slips the model is
// warned about, and the package name a pip install hands to pip. Pure text
// work on UTF-8 bytes; letters and digits are ASCII.

#include <cstddef>
#include <string>
#include <vector>

// Why a command that names the key store or the data folder asks, also in a
// chat that trusts its tools.
inline constexpr const char* kKeyStoreReadReason =
    "the command names the Corvantis key store or data folder, which may hold keys; reading it requires "
    "approval";

struct PowerShellClassification {
    bool autoRun = false;           // a read-only inspection: runs at once, reason empty
    bool requiresApproval = false;  // valid, but must be reviewed first; reason says why
    // What cannot be undone: asks whatever the chat's trust; requiresApproval
    // is set too and reason says what it does ("deletes your home folder
    // recursively").
    bool destructive = false;
    std::string reason;  // both flags false: the command is malformed, reason is the error
    std::string target;  // destructive: the path it touches, resolved where it could be
};

// Where a command's paths lead, for the destructive verdict. Empty members
// are unknown: with no home "~" stands for it, with no working folder
// relative paths resolve to nothing, with no write roots nothing counts as
// outside them.
struct CommandPlaces {
    std::string home;
    std::string workingDir;
    std::vector<std::string> writeRoots;
    // The key store's files and folders and the data folder.
    std::vector<std::string> protectedPlaces;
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
PowerShellClassification ClassifyPowerShellCommand(const std::string& command, const CommandPlaces& places);

// What a command does that cannot be undone, whatever its quoting: a
// recursive or forced delete, a delete or write outside the write roots,
// the home folder itself, the key store or data folder, a disk format, a
// shutdown, a package install or removal. Every simple command is looked
// at, also inside blocks, sub-expressions and the strings handed to a shell
// (bash -c, Invoke-Expression); the text a command only prints is not.
// False with the reason empty for anything else.
bool FindDestructiveCommand(const std::string& command, const CommandPlaces& places, std::string& reason,
                            std::string& target);

PowerShellScan ScanPowerShellSyntax(const std::string& text);

// The quote kind that begins at `position` ('\'', '"' or 0, where
// U+2018..U+201B count as single and U+201C..U+201E as double quotes) and
// its length in bytes.
char PowerShellQuoteAt(const std::string& text, size_t position, size_t& length);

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
