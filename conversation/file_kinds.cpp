/*
 * Sorts files by name alone: the yes/no checks take the lower-cased extension from
 * FileNameExtension and compare it with fixed lists, so a file's content plays no part.
 * MimeTypeForFileName does its own splitting and lookup and falls back to application/octet-stream
 * for names it does not know. Only ReadFileAsBase64 opens a file. Nothing here keeps state between
 * calls except one constant table.
 */
#include "platform/fs.h"
#include "conversation/file_kinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "app/path_helpers.h"
#include "conversation/base64_text.h"

namespace {

// The comparison is exact, so `ext` must already be lower case and without its dot, as
// FileNameExtension returns it.
bool InSet(const std::string& ext, std::initializer_list<const char*> set) {
    for (const char* e : set)
        if (ext == e) return true;
    return false;
}

}  // namespace

// Only '/' separates here; a backslash stays part of the name. A path that ends in '/' gives "".
std::string FileNameOfPath(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileNameExtension(const std::string& path) {
    const std::string name = FileNameOfPath(path);
    size_t dot = name.rfind('.');
    // "archive.tar.gz" gives "gz". ".env" has its only dot at 0 and gives "", which is why such
    // names need a check of their own in IsTextLikeFileName.
    if (dot == std::string::npos || dot == 0) return std::string();
    return ToLowerCopy(name.substr(dot + 1));
}

bool IsImageFileName(const std::string& path) {
    return InSet(FileNameExtension(path), {"png", "jpg", "jpeg", "gif", "bmp", "webp"});
}

bool IsXlsxFileName(const std::string& path) {
    return FileNameExtension(path) == "xlsx";
}
bool IsCsvFileName(const std::string& path) {
    return FileNameExtension(path) == "csv";
}
bool IsZipFileName(const std::string& path) {
    return FileNameExtension(path) == "zip";
}

// Csv is absent from the list, so a .csv file is not text-like here although its MIME type is
// text/csv; IsCsvFileName answers for it.
bool IsTextLikeFileName(const std::string& path) {
    if (InSet(FileNameExtension(path),
              {"txt", "md",   "json", "cpp",   "h",   "hpp", "c",   "cc",        "cxx", "hh",
               "hxx", "ps1",  "psm1", "py",    "js",  "ts",  "css", "html",      "xml", "yaml",
               "yml", "toml", "log",  "ini",   "cfg", "sh",  "bat", "tsx",       "jsx", "rs",
               "go",  "java", "kt",   "swift", "rb",  "php", "sql", "dockerfile"}))
        return true;
    // Names without a usable extension are compared whole, in lower case, so "Dockerfile" matches
    // too.
    const std::string name = ToLowerCopy(FileNameOfPath(path));
    return name == ".env" || name == ".gitignore" || name == "dockerfile";
}

std::string MimeTypeForFileName(const std::string& name) {
    static const std::unordered_map<std::string, const char*> kTypes = {
        {"pdf", "application/pdf"},
        {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"docm", "application/vnd.ms-word.document.macroEnabled.12"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"bmp", "image/bmp"},
        {"webp", "image/webp"},
        {"txt", "text/plain"},
        {"log", "text/plain"},
        {"md", "text/markdown"},
        {"json", "application/json"},
        {"html", "text/html"},
        {"xml", "text/xml"},
        {"css", "text/css"},
        {"csv", "text/csv"},
        {"yaml", "text/yaml"},
        {"yml", "text/yaml"},
        {"toml", "text/plain"},
        {"ini", "text/plain"},
        {"cfg", "text/plain"},
        {"sh", "text/plain"},
        {"bat", "text/plain"},
        {"cpp", "text/x-c++src"},
        {"h", "text/x-c++src"},
        {"hpp", "text/x-c++src"},
        {"cc", "text/x-c++src"},
        {"cxx", "text/x-c++src"},
        {"hh", "text/x-c++src"},
        {"hxx", "text/x-c++src"},
        {"c", "text/x-csrc"},
        {"ps1", "text/plain"},
        {"psm1", "text/plain"},
        {"py", "text/x-python"},
        {"js", "text/javascript"},
        {"jsx", "text/javascript"},
        {"ts", "text/typescript"},
        {"tsx", "text/typescript"},
        {"rs", "text/x-rust"},
        {"go", "text/x-go"},
        {"java", "text/x-java-source"},
        {"kt", "text/x-kotlin"},
        {"swift", "text/x-swift"},
        {"rb", "text/x-ruby"},
        {"php", "application/x-httpd-php"},
        {"sql", "application/sql"},
    };
    std::string lower = ToLowerCopy(name);
    // Unlike FileNameOfPath this cuts at a backslash as well, so "C:\docs\A.PNG" becomes "a.png"
    // and yields image/png.
    size_t sep = lower.find_last_of("/\\");
    if (sep != std::string::npos) lower = lower.substr(sep + 1);
    if (lower == ".env" || lower == ".gitignore" || lower == "dockerfile") return "text/plain";
    // A leading dot counts as an extension start here: ".png" gives image/png, while
    // FileNameExtension returns "" for it.
    size_t dot = lower.rfind('.');
    if (lower.empty() || dot == std::string::npos) return "application/octet-stream";
    auto it = kTypes.find(lower.substr(dot + 1));
    return it == kTypes.end() ? "application/octet-stream" : it->second;
}

std::string ReadFileAsBase64(const std::string& path) {
    std::string bytes;
    // The whole file is held in memory, and its Base64 form, a third larger, is built beside it
    // before the raw bytes are released.
    if (!platform::ReadWholeFile(path, bytes)) return std::string();
    return EncodeBase64(bytes);
}
