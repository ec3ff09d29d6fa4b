#pragma once

// The argument text of python_run_script as text alone: its split into the
// script reference and the script's argument lines, and the check of the
// script line that runs before any lane is searched. No file access, no
// state; any thread.

#include <string>
#include <vector>

// Line 1 (trimmed) is the script; each later non-blank line, trimmed, is one
// argument. A single line splits after its first ".py" that ends the text or
// is followed by a blank or tab: the trimmed rest, when not empty, is one
// argument (never split at blanks). Both outputs are cleared first.
void SplitArgLines(const std::string& args, std::string& script, std::vector<std::string>& argLines);

// False with a sentence in `error` when the script line cannot name a
// runnable .py file: empty, a nested or non-.py Workflows reference, another
// extension, a path without one, or a file name that is not already safe. A
// bare name without an extension implies ".py". Rewrites nothing: the runner
// resolves the lanes itself and may accept forms this refuses.
bool ValidateRunScriptTarget(const std::string& scriptLine, std::string& error);
