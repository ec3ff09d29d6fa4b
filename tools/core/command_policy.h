#pragma once

// The two command rules the approval cards need before the command tools
// land: which PowerShell commands run without review, and the package name
// a pip install hands to pip. Pure text work.

#include <string>

struct PowerShellClassification {
    bool auto_run = false;           // clearly read-only: runs at once
    bool requires_approval = false;  // valid, but must be reviewed first
    std::string reason;              // why; may be empty
};

// Read-only inspection (every pipeline stage a known reading cmdlet, no
// redirection, no sub-expression, no call operator) runs at once; anything
// else that parses asks; an empty command or unbalanced quotes is neither
// (the executor refuses it).
PowerShellClassification ClassifyPowerShellCommand(const std::string& command);

// The one plain package name pip will see: trimmed of blanks and quotes,
// lower-cased, "_" as "-", the short aliases (docx, fitz, pil, pptx, bs4)
// expanded. False with a sentence for flags, versions, paths, URLs,
// requirement files or anything but letters, digits, "." and "-" that
// starts and ends with a letter or digit.
bool NormalizePipPackageName(const std::string& argument, std::string& name, std::string& error);
