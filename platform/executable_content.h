#pragma once

// Whether opening a file "with its default application" could run it. The
// transcript never offers "[Open]" on such a file and the open tool never
// launches one: a click or a model's call must not start a program the user
// has not looked at.

#include <string>

namespace platform {

// True for files with an execute bit (scripts with a shebang among them),
// desktop entries, AppImages, Windows programs and Java archives (names that
// launchers run), and ELF binaries whatever their mode. Follows symbolic
// links. A missing file or a folder is not executable content.
bool IsExecutableContent(const std::string& path);

}  // namespace platform
