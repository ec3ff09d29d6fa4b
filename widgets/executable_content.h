#pragma once

// Whether opening a file "with its default application" could run it. Such
// files are never offered "[Open]" in the transcript: a tool produced them,
// and a click must not start a program the user has not looked at.

#include <string>

// True for files with an execute bit (scripts with a shebang among them),
// desktop entries, AppImages, Windows programs and Java archives (names that
// launchers run), and ELF binaries whatever their mode. Follows symbolic
// links. A missing file is not executable content.
bool IsExecutableContent(const std::string& path);
