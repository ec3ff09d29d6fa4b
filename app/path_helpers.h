#pragma once

// Small path, file-name and text helpers shared by every folder. Text is
// UTF-8 in byte strings; wide strings exist only for the few callers that
// still speak in wide characters (UTF-32 on Linux).

#include <Poco/Dynamic/Var.h>

#include <cstdint>
#include <string>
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

std::string TrimCopy(const std::string& text);
// "512 B", "1.5 KB", "2.0 MB", "1.1 GB", always with a decimal point.
std::string FormatByteSize(uint64_t bytes);
// Trims spaces, tabs, carriage returns and line feeds only.
std::string TrimAsciiBlanks(const std::string& text);
std::string StripQuotesAndTrim(const std::string& text);
std::string NormalizeReferenceText(const std::string& text);
std::string ToLowerCopy(const std::string& text);
bool StartsWithNoCase(const std::string& text, const std::string& prefix);

// Compact JSON (no white space); a bare string is written quoted.
std::string StringifyJsonCompact(const Poco::Dynamic::Var& value);

// The temporary file of a durable write, created next to its target.
struct AtomicTempFile {
    std::string m_path;
    std::wstring m_widePath;
    int m_handle = -1;     // open descriptor, -1 when creation failed
    uint32_t m_error = 0;  // errno-style code, 0 on success
};

// Error codes of CreateAtomicTempFile (the Linux forms of "invalid name" and
// "already exists").
constexpr uint32_t kAtomicTempInvalidName = 22;  // EINVAL
constexpr uint32_t kAtomicTempExists = 17;       // EEXIST

// ".corvantis-<pid>-<ms tick>-<attempt>.tmp" beside the target, created new
// (0600); up to 64 attempts. kAtomicTempInvalidName when the target has no
// folder part, kAtomicTempExists when every name is taken.
AtomicTempFile CreateAtomicTempFile(const std::string& targetPath);
// The same with a given tick, so names can be predicted.
AtomicTempFile CreateAtomicTempFileForTick(const std::string& targetPath, uint64_t tick);

// The owner's sequence over CreateAtomicTempFile, for content written in
// pieces: Write as often as needed, then Commit: fsync (durable), close,
// rename over the target, fsync the folder (durable). The temporary file is
// removed on every failure, and when the writer goes away uncommitted.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string targetPath);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // False once anything failed; Error() says what.
    bool Ok() const { return m_error.empty(); }
    bool Write(const char* data, size_t size);
    bool Commit(bool durable);
    // One sentence naming the target, empty while nothing failed.
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const std::string& what, int code);
    void Abandon();

    std::string m_target;
    AtomicTempFile m_temp;
    std::string m_error;
};

// AtomicFileWriter over one piece of content; `error` receives one sentence.
bool WriteFileAtomically(const std::string& targetPath, const std::string& content, bool durable,
                         std::string* error);
