/*
 * Derives a file's texts from two lower-cased keys: the extension of its display name and its
 * language tag. The label and title functions test these keys in a fixed order and return at the
 * first match, so moving a test can change the result for files that match several. FileMetaLine
 * then adds a line count or size to the type label. The last two functions build the matching
 * monospace styles.
 */
#include "widgets/file_labels.h"

#include <charconv>
#include <initializer_list>

#include "app/glyphs.h"
#include "app/path_helpers.h"

namespace {

// A path ending in '/' gives an empty string, which is why PresentedFileDisplayName checks the
// result before using it.
std::string FileNamePart(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The comparison is exact and the word lists are lower case, so callers pass lower-cased values.
bool IsOneOf(const std::string& value, std::initializer_list<const char*> words) {
    for (const char* word : words) {
        if (value == word) return true;
    }
    return false;
}

std::string Tag(const PresentedFile& file) {
    return ToLowerCopy(file.language);
}

// to_chars ignores the locale, so the decimal point is always '.'. It writes no terminating null;
// result.ptr marks the end.
std::string Fixed(double value, int decimals) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return std::string(buffer, result.ptr);
}

std::string LineCountText(int64_t lines) {
    return std::to_string(lines) + (lines == 1 ? " line" : " lines");
}

// The same text BuildFileBox puts between the name and the description.
const char kSeparator[] = "  " GLYPH_BULLET "  ";

}  // namespace

std::string PresentedFileDisplayName(const PresentedFile& file) {
    if (!file.displayName.empty()) return file.displayName;
    if (!file.diskPath.empty()) {
        std::string name = FileNamePart(file.diskPath);
        if (!name.empty()) return name;
    }
    return "file";
}

std::string PresentedFileExtension(const PresentedFile& file) {
    // Directories are stripped again because a display name may itself hold a path: "a.b/Makefile"
    // must not yield "b/makefile".
    std::string name = FileNamePart(PresentedFileDisplayName(file));
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    return ToLowerCopy(name.substr(dot + 1));
}

// Either key is enough. Plain text is in neither list, so a ".txt" file without a listed tag can
// still be offered "[Open]".
bool IsCodeOrTextFile(const PresentedFile& file) {
    if (IsOneOf(Tag(file),
                {"cpp",        "c++",  "c",          "h",    "hpp",  "python", "py",       "js",
                 "javascript", "ts",   "typescript", "json", "xml",  "html",   "css",      "powershell",
                 "ps1",        "bash", "sh",         "sql",  "yaml", "yml",    "markdown", "md"})) {
        return true;
    }
    return IsOneOf(PresentedFileExtension(file),
                   {"c",   "cc",   "cpp", "cxx", "h",    "hh",  "hpp",  "hxx", "py",  "js",  "ts",  "tsx",
                    "jsx", "java", "cs",  "go",  "rs",   "ps1", "psm1", "bat", "cmd", "sh",  "sql", "json",
                    "xml", "html", "htm", "css", "scss", "md",  "yaml", "yml", "ini", "toml"});
}

bool IsMarkdownFile(const PresentedFile& file) {
    return IsOneOf(Tag(file), {"markdown", "md"}) ||
           IsOneOf(PresentedFileExtension(file), {"md", "markdown"});
}

std::string FormatPresentedFileSize(uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " B";
    // One decimal below 10 KB, none above: 1536 bytes give "1.5 KB", 20480 give "20 KB".
    if (bytes < 1048576) return Fixed(static_cast<double>(bytes) / 1024.0, bytes < 10240 ? 1 : 0) + " KB";
    return Fixed(static_cast<double>(bytes) / 1048576.0, 1) + " MB";
}

// Extension and tag are tested together at most steps, so a tag can win over an extension tested
// later: "notes.txt" tagged "python" becomes "Python script".
std::string FileTypeLabel(const PresentedFile& file) {
    const std::string ext = PresentedFileExtension(file);
    const std::string tag = Tag(file);
    if (IsOneOf(ext, {"cpp", "cc", "cxx"}) || IsOneOf(tag, {"cpp", "c++"})) return "C++ source";
    if (IsOneOf(ext, {"h", "hpp", "hh", "hxx"})) return "C/C++ header";
    if (ext == "py" || IsOneOf(tag, {"python", "py"})) return "Python script";
    if (ext == "ps1" || IsOneOf(tag, {"powershell", "ps1"})) return "PowerShell script";
    if (ext == "js" || IsOneOf(tag, {"javascript", "js"})) return "JavaScript file";
    if (IsOneOf(ext, {"ts", "tsx"}) || IsOneOf(tag, {"typescript", "ts"})) return "TypeScript file";
    if (ext == "json") return "JSON file";
    if (ext == "md" || IsOneOf(tag, {"markdown", "md"})) return "Markdown document";
    if (ext == "txt") return "Text document";
    if (ext == "pdf") return "PDF document";
    if (ext == "docx") return "Word document";
    if (ext == "xlsx") return "Excel workbook";
    if (ext == "csv") return "CSV spreadsheet";
    if (IsOneOf(ext, {"png", "jpg", "jpeg", "webp"})) return "Image file";
    // The tag is shown in its original spelling and goes before the extension: "q.sql" tagged
    // "SQL" gives "SQL file", untagged "sql file".
    if (!file.language.empty()) return file.language + " file";
    if (!ext.empty()) return ext + " file";
    return "File";
}

std::string FileKindTitle(const PresentedFile& file) {
    const std::string ext = PresentedFileExtension(file);
    const std::string tag = Tag(file);
    if (ext == "docx") return "Word Document";
    if (IsOneOf(ext, {"xlsx", "csv"})) return "Spreadsheet";
    if (ext == "pdf") return "PDF";
    // Markdown and Python also pass IsCodeOrTextFile, so their tests must stay above it or they
    // would be titled "Code File".
    if (IsOneOf(ext, {"md", "markdown"}) || IsOneOf(tag, {"markdown", "md"})) return "Markdown Document";
    if (ext == "txt" || tag == "text") return "Text Document";
    if (IsOneOf(ext, {"png", "jpg", "jpeg", "webp"})) return "Image";
    if (ext == "py" || IsOneOf(tag, {"python", "py"})) return "Python Script";
    if (IsCodeOrTextFile(file)) return "Code File";
    return "File";
}

std::string FileMetaLine(const PresentedFile& file) {
    std::string line = FileTypeLabel(file);
    // Code is described by its lines, other files by size first; a zero counts as unknown and
    // falls through. A script of 120 lines gives "Python script  •  120 lines", a PDF of 20480
    // bytes "PDF document  •  20 KB".
    if (IsCodeOrTextFile(file) && file.lineCount > 0)
        return line + kSeparator + LineCountText(file.lineCount);
    if (file.sizeBytes != 0) return line + kSeparator + FormatPresentedFileSize(file.sizeBytes);
    if (file.lineCount > 0) return line + kSeparator + LineCountText(file.lineCount);
    return line;
}

// Only the attributes set here are flagged, so applying the result leaves the weight of existing
// text alone.
wxRichTextAttr MakeMonospaceAttr(const wxColour& colour, int pointSize, wxFontStyle style) {
    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    attr.SetFontPointSize(pointSize);
    attr.SetFontStyle(style);
    attr.SetFontFaceName(kToolFace);
    return attr;
}

RunStyle ToolMonoStyle(const wxColour& colour, bool italic) {
    // Fields other than face and italic keep what PlainStyle gives them.
    RunStyle style = PlainStyle(colour);
    style.face = kToolFace;
    style.italic = italic;
    return style;
}
