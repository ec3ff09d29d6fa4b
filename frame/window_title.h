#pragma once

// The main window's title text. No window is involved here.

#include <string>

// "Corvantis" for a chat without a title worth showing (empty or
// "Untitled conversation"); else the title, past 40 bytes cut to 37 on a
// character start plus "...", then " - Corvantis". A chat in a project gets
// "[name] " in front, a name past 28 bytes cut to 25 plus "...".
std::string FormatWindowTitle(const std::string& chatTitle, bool inProject, const std::string& projectName);
