#pragma once

// What a file is, judged from its name alone: the file-changing tools
// refuse executable or scriptable files, the open tool keeps text inline.

#include <string>

enum class FileKind : int {
    Text = 0,        // a text or code file
    Other = 1,       // neither
    Executable = 2,  // executable or scriptable
};

FileKind ClassifyFileKind(const std::string& path);
// The file name's extension without its dot, lower-cased; a dot that starts
// the name starts no extension.
std::string LowerExtensionOf(const std::string& path);
// The text after the last "/" or "\", lower-cased.
std::string LowerFileNameOf(const std::string& path);
// Only ASCII A-Z are lower-cased; every other byte stays.
std::string AsciiLowerCopy(const std::string& text);
