#pragma once

// Small path, file-name and text helpers shared by every folder. Text is
// UTF-8 in byte strings; wide strings exist only for the few callers that
// still speak in wide characters (UTF-32 on Linux).

#include <Poco/Dynamic/Var.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

class wxString;

// Folder + name; no separator is added when the folder is empty or already
// ends with one. The name is appended as it is.
std::string JoinPath(const std::string& folder, const std::string& name);
std::string JoinAppFolderPath(const std::string& folder, const std::string& name);
// Always inserts one "/" between the two parts, even when the folder already
// ends with one.
std::string JoinDirAndName(const wxString& folder, const wxString& name);

// Malformed UTF-8 becomes U+FFFD; conversions never fail.
std::wstring Utf8ToWide(const std::string& text);
std::string WideToUtf8(const std::wstring& text);
std::string WxToUtf8(const wxString& text);
wxString Utf8ToWx(const std::string& text);
// Appends one code point as UTF-8; surrogates and values past U+10FFFF
// become U+FFFD.
void AppendUtf8(std::string& out, char32_t codePoint);
// Replaces malformed sequences with U+FFFD so the text is valid UTF-8.
std::string RepairUtf8(const std::string& text);
// True when every byte sequence is well-formed UTF-8: no overlong forms, no
// surrogates, nothing past U+10FFFF.
bool IsValidUtf8(std::string_view text);
// Largest length <= maxBytes that does not end inside a UTF-8 character.
size_t Utf8SafeCutLength(const std::string& text, size_t maxBytes);

std::string MakeSafeFileName(const std::string& name, const std::string& fallback);
std::string SanitizeFileNameChars(const std::string& name);
std::pair<std::string, std::string> SplitFileExtension(const std::string& name);
std::string LimitFileNameLength(const std::string& name);

// Path identity. The file system is case-sensitive, so keys keep case.
std::string PathKey(const std::string& path);
std::string NormalizePathKey(const std::string& path);
bool SamePath(const std::string& a, const std::string& b);
std::string ParentDirectory(const std::string& path);
// The text after the last "/" (a backslash is a name character here); the
// whole text when there is none.
std::string PathLeafName(const std::string& path);
// Where `path` really is, every link resolved; empty when it does not resolve.
std::string RealPath(const std::string& path);

std::string TrimCopy(const std::string& text);
// The value with `decimals` digits after the point (no grouping, a point
// whatever the process locale), then one blank and the unit when there is
// one. forceSign puts "+" before a value that does not start with "-".
std::string FormatFixed(double value, const std::string& unit, int decimals, bool forceSign = false);
// Sizes in the menus, the project controller and the drop notices: "512 B",
// "1.5 KB", "2.0 MB", "1.1 GB" (powers of 1024, one decimal past bytes).
// The file tools print sizes with their own rule (FormatByteSize).
std::string FormatSizeOneDecimal(uint64_t bytes);
// Line feeds, plus one when the text does not end in one; 0 for "".
size_t CountLines(const std::string& text);
// Trims spaces, tabs, carriage returns and line feeds only.
std::string TrimAsciiBlanks(const std::string& text);
std::string StripQuotesAndTrim(const std::string& text);
std::string NormalizeReferenceText(const std::string& text);
std::string ToLowerCopy(const std::string& text);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

// Compact JSON (no white space); a bare string is written quoted.
std::string StringifyJsonCompact(const Poco::Dynamic::Var& value);

// A durable replace of `targetPath` (platform::DurableFileWriter, 0600):
// durable adds the fsyncs of the file and its folder. A failed write leaves
// the old file; `error` receives one sentence naming the target.
bool WriteFileAtomically(const std::string& targetPath, const std::string& content, bool durable,
                         std::string* error);
