#pragma once

// Tool path arguments made absolute. Pure text work, no file access.

#include <string>

// The argument trimmed, unquoted and with $NAME / ${NAME} expanded; an
// absolute path stays, a relative one is joined to `base`; the result is
// normalised ("." and ".." folded, no trailing slash). Empty when the
// argument is empty or the base is needed but not absolute.
std::string ResolvePath(const std::string& argument, const std::string& base);

// True when `path` is `root` or lies below it (both normalised, compared
// case-sensitively).
bool IsPathWithin(const std::string& path, const std::string& root);
