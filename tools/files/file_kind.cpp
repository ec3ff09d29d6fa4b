/*
 * Judges a file by its name alone, without touching the disk. The extension is looked up among the
 * executable ones, then among the text ones, and the whole file name is tried last. Folders are
 * cut off and the rest is lower-cased before each lookup, so the table entries must be lower-case,
 * and extensions stand there without their dot.
 */
#include "tools/files/file_kind.h"

#include <set>

namespace {

const std::set<std::string>& ExecutableExtensions() {
    static const std::set<std::string> table = {
        "exe",         "com",       "scr",    "cpl", "msi", "msp",  "msu",  "bat",  "cmd",  "ps1",  "psm1",
        "psd1",        "vbs",       "vbe",    "js",  "jse", "wsf",  "wsh",  "hta",  "reg",  "lnk",  "pif",
        "application", "appref-ms", "gadget", "jar", "url", "docm", "dotm", "xlsm", "xltm", "pptm", "potm"};
    return table;
}

const std::set<std::string>& TextExtensions() {
    static const std::set<std::string> table = {
        "txt",  "md",      "log",     "json", "xml",   "yaml",       "yml",       "toml",
        "csv",  "tsv",     "ini",     "cfg",  "env",   "c",          "h",         "cpp",
        "hpp",  "cc",      "cxx",     "hh",   "py",    "rs",         "go",        "java",
        "kt",   "swift",   "rb",      "php",  "sql",   "pl",         "lua",       "ts",
        "tsx",  "js",      "jsx",     "html", "htm",   "css",        "scss",      "sass",
        "less", "sh",      "ps1",     "diff", "patch", "dockerfile", "gitignore", "gitattributes",
        "rc",   "vcxproj", "filters", "slnx", "sln"};
    return table;
}

// Needed for names that yield no extension, such as makefile or .env; here the leading dot is part
// of the entry.
const std::set<std::string>& TextFileNames() {
    static const std::set<std::string> table = {"dockerfile",    "makefile",       ".env",
                                                ".gitignore",    ".gitattributes", ".editorconfig",
                                                ".clang-format", ".clang-tidy"};
    return table;
}

std::string FileNameOf(const std::string& path) {
    const size_t cut = path.find_last_of("/\\");
    // A path that ends in a separator gives an empty name, which no table holds.
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

std::string AsciiLowerCopy(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string LowerFileNameOf(const std::string& path) {
    return AsciiLowerCopy(FileNameOf(path));
}

std::string LowerExtensionOf(const std::string& path) {
    const std::string name = FileNameOf(path);
    const size_t dot = name.rfind('.');
    // So .env has no extension, while a.tar.GZ gives gz, since only the last dot counts.
    if (dot == std::string::npos || dot == 0) return "";
    return AsciiLowerCopy(name.substr(dot + 1));
}

FileKind ClassifyFileKind(const std::string& path) {
    const std::string extension = LowerExtensionOf(path);
    // Must come before the text lookup: js and ps1 stand in both tables, and build.ps1 has to come
    // out as Executable.
    if (!extension.empty() && ExecutableExtensions().count(extension)) return FileKind::Executable;
    if (!extension.empty() && TextExtensions().count(extension)) return FileKind::Text;
    if (TextFileNames().count(LowerFileNameOf(path))) return FileKind::Text;
    return FileKind::Other;
}
