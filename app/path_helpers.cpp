/*
 * Helpers for UTF-8 text, file names, paths and small formatting jobs, with no state kept between
 * calls. DecodeOne and AppendUtf8 are the two halves of the text conversions: the first turns
 * damaged bytes into U+FFFD, the second never writes an invalid code point. MakeSafeFileName
 * chains the file-name helpers in a fixed order. Path keys are worked out from the text, with the
 * home and current folders as the outside input, while RealPath asks the file system. Case changes
 * and blank trimming treat ASCII alone and ignore the locale.
 */
#include "app/path_helpers.h"

#include <cstdio>

#include <Poco/JSON/Stringifier.h>
#include <unistd.h>
#include <wx/string.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "platform/durable_file_writer.h"
#include "platform/user.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;
// Counted in bytes, not characters, so a name in a non-Latin script reaches the limit with fewer
// letters.
constexpr size_t kMaxFileNameBytes = 200;
// The dot is part of this length.
constexpr size_t kMaxKeptExtensionBytes = 16;

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Decodes one character at `i`. Malformed input yields U+FFFD and consumes
// the maximal ill-formed prefix (at least one byte), the usual rule that
// keeps the following valid character intact.
char32_t DecodeOne(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    int need;
    char32_t cp;
    // These bounds apply to the first continuation byte alone; later ones use the full 0x80 to
    // 0xBF. The narrower ranges set below shut out overlong forms, surrogates and values above
    // U+10FFFF, so the finished code point needs no further check.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        need = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        need = 2;
        cp = c & 0x0F;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        need = 3;
        cp = c & 0x07;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        ++i;
        return kReplacement;
    }
    size_t j = i + 1;
    for (int k = 0; k < need; ++k, ++j) {
        if (j >= s.size()) {
            i = j;
            return kReplacement;
        }
        unsigned char b = static_cast<unsigned char>(s[j]);
        unsigned char first = k == 0 ? lo : 0x80, last = k == 0 ? hi : 0xBF;
        if (b < first || b > last) {
            // The byte that did not fit is left for the next call. For E2 82 41 the first call
            // returns U+FFFD and moves by two bytes, and the next one returns "A".
            i = j;
            return kReplacement;
        }
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, the euro
        // sign.
        cp = (cp << 6) | (b & 0x3F);
    }
    i = j;
    return cp;
}

bool EndsWithSeparator(const std::string& folder) {
    return !folder.empty() && folder.back() == '/';
}

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void StripTrailingDotsAndSpaces(std::string& s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

char AsciiUpper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}
char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Device names are compared without case and up to the first dot after any leading one:
// "nul.tar.gz" gives "NUL" and is reserved, while "console" and "com0" are not.
bool IsReservedDeviceName(const std::string& text) {
    size_t from = (!text.empty() && text[0] == '.') ? 1 : 0;
    size_t dot = text.find('.', from);
    std::string base = text.substr(0, dot);
    for (char& c : base) c = AsciiUpper(c);
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
    if (base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0))
        return base[3] >= '1' && base[3] <= '9';
    return false;
}

}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
    // Surrogates and values past the Unicode range have no valid UTF-8 form, so they are replaced
    // before the length is chosen.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string JoinPath(const std::string& folder, const std::string& name) {
    // An empty folder leaves the name relative; adding the slash would turn it into a path at the
    // root.
    if (folder.empty()) return name;
    if (EndsWithSeparator(folder)) return folder + name;
    return folder + "/" + name;
}

std::string JoinAppFolderPath(const std::string& folder, const std::string& name) {
    return JoinPath(folder, name);
}

std::string JoinDirAndName(const wxString& folder, const wxString& name) {
    return WxToUtf8(folder) + "/" + WxToUtf8(name);
}

std::wstring Utf8ToWide(const std::string& text) {
    std::wstring out;
    // A character takes at least one byte, so the byte count is enough room for the wide text.
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) out.push_back(static_cast<wchar_t>(DecodeOne(text, i)));
    return out;
}

std::string WideToUtf8(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) AppendUtf8(out, static_cast<char32_t>(static_cast<uint32_t>(wc)));
    return out;
}

std::string WxToUtf8(const wxString& text) {
    // Through our own encoder: a string holding an invalid code point is
    // repaired instead of losing all of its text.
    std::wstring wide(text.wc_str(), text.length());
    // The result ends at the first NUL, even though a wxString can hold more text behind it: "a",
    // NUL, "b" gives "a".
    size_t nul = wide.find(L'\0');
    if (nul != std::wstring::npos) wide.resize(nul);
    return WideToUtf8(wide);
}

wxString Utf8ToWx(const std::string& text) {
    std::wstring wide = Utf8ToWide(text);
    // The length is passed along, so a NUL inside the text does not end the string here as it does
    // in WxToUtf8.
    return wxString(wide.c_str(), wide.size());
}

std::string RepairUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        char32_t cp = DecodeOne(text, i);
        // U+FFFD from the decoder means either damage or a real EF BF BD in the text. The length
        // alone cannot tell them apart, since a four-byte character cut after its third byte also
        // consumes three, so the bytes are compared. Everything that decoded properly is copied
        // unchanged.
        if (cp == kReplacement && !(i - start == 3 && text.compare(start, 3, "\xEF\xBF\xBD") == 0))
            AppendUtf8(out, kReplacement);
        else
            out.append(text, start, i - start);
    }
    return out;
}

bool IsValidUtf8(std::string_view text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        // ASCII runs eight bytes at a time.
        while (end - p >= 8) {
            uint64_t w;
            // Copying avoids a misaligned read, as p can stand at any address.
            std::memcpy(&w, p, 8);
            // The mask picks the top bit of each of the eight bytes; one set bit means a non-ASCII
            // byte, and the code below then steps forward one character before this loop tries
            // again.
            if (w & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int need;
        // These ranges repeat those in DecodeOne and have to change together with them, or text
        // accepted here would still be altered by RepairUtf8.
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF)
            need = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return false;
        }
        // The lead byte and its followers must fit in what is left, which is what makes the reads
        // of p[1] to p[need] below stay in bounds.
        if (end - p <= need) return false;
        if (p[1] < lo || p[1] > hi) return false;
        for (int k = 2; k <= need; ++k)
            if ((p[k] & 0xC0) != 0x80) return false;
        p += need + 1;
    }
    return true;
}

size_t Utf8SafeCutLength(const std::string& text, size_t maxBytes) {
    if (maxBytes >= text.size()) return text.size();
    size_t cut = maxBytes;
    // A cut inside a character moves back to where the character starts;
    // stray continuation bytes are not characters and do not move it.
    for (size_t back = 1; back <= 3 && back <= cut; ++back) {
        unsigned char c = static_cast<unsigned char>(text[cut - back]);
        if (c < 0x80) break;
        if (IsContinuation(c)) continue;
        size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        // The character is split only if it is longer than the bytes before the cut. For "a" plus
        // the euro sign (61 E2 82 AC) and a limit of 3, the lead E2 is found two bytes back, needs
        // three, and the cut moves to 1.
        if (len > back) cut -= back;
        break;
    }
    return cut;
}

std::string SanitizeFileNameChars(const std::string& name) {
    std::string out = name;
    for (char& ch : out) {
        unsigned char c = static_cast<unsigned char>(ch);
        // The control-character test also catches NUL, which strchr would otherwise match as its
        // terminator. Bytes from 0x80 up are kept, so UTF-8 characters stay whole.
        if (c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", ch)) ch = '_';
    }
    return out;
}

std::pair<std::string, std::string> SplitFileExtension(const std::string& name) {
    size_t dot = name.rfind('.');
    // A name whose one dot comes first, such as ".profile", is all stem. Otherwise the last dot
    // decides and stays with the extension: "a.tar.gz" gives "a.tar" and ".gz".
    if (dot == std::string::npos || dot == 0) return {name, std::string()};
    return {name.substr(0, dot), name.substr(dot)};
}

std::string LimitFileNameLength(const std::string& name) {
    if (name.size() <= kMaxFileNameBytes) return name;
    auto [stem, ext] = SplitFileExtension(name);
    if (ext.size() <= kMaxKeptExtensionBytes) {
        // The stem pays for the cut: 300 ASCII letters plus ".txt" become 196 letters plus ".txt",
        // 200 bytes together. A longer extension is treated as ordinary text and cut with the
        // rest.
        size_t keep = Utf8SafeCutLength(stem, kMaxFileNameBytes - ext.size());
        return stem.substr(0, keep) + ext;
    }
    return name.substr(0, Utf8SafeCutLength(name, kMaxFileNameBytes));
}

std::string MakeSafeFileName(const std::string& name, const std::string& fallback) {
    if (name.empty()) return fallback;
    // Separators are replaced before the dots are looked at, so "../x" is first ".._x" and then
    // "___x". The fallback is returned as given, without passing through these steps.
    std::string s = SanitizeFileNameChars(name);
    for (size_t i = 0; i < s.size();) {
        if (s[i] != '.') {
            ++i;
            continue;
        }
        size_t j = i;
        while (j < s.size() && s[j] == '.') ++j;
        // A single dot stays, as it may start an extension; a run of two or more becomes
        // underscores of the same length.
        if (j - i >= 2)
            std::fill(s.begin() + static_cast<std::ptrdiff_t>(i), s.begin() + static_cast<std::ptrdiff_t>(j),
                      '_');
        i = j;
    }
    StripTrailingDotsAndSpaces(s);
    if (s.empty()) return fallback;
    // The underscore makes the name one byte longer, so it goes in before the length is limited.
    if (IsReservedDeviceName(s)) s.insert(s.begin(), '_');
    s = LimitFileNameLength(s);
    // The cut can leave a dot or space at the end that was in the middle before, hence the second
    // pass.
    StripTrailingDotsAndSpaces(s);
    if (s.empty()) return fallback;
    return s;
}

std::string PathKey(const std::string& path) {
    // Case-sensitive file system: the key is the path itself, byte for byte.
    return path;
}

// Makes an absolute path from the text without touching the file itself: the path need not exist
// and symbolic links are not followed. On failure of the current-folder lookup the input comes
// back unchanged.
std::string NormalizePathKey(const std::string& path) {
    if (path.empty()) return std::string();
    if (path.find('\0') != std::string::npos) return path;  // not a file name
    std::string full = path;
    // The tilde counts only alone or before a slash; "~name/x" is taken as a relative path.
    if (full[0] == '~' && (full.size() == 1 || full[1] == '/')) {
        full = platform::HomeDir() + full.substr(1);
    }
    if (full.empty() || full[0] != '/') {
        std::string cwd(4096, '\0');
        while (!::getcwd(cwd.data(), cwd.size())) {
            // ERANGE means the buffer was too small, so it is doubled and tried again; another
            // error, or a buffer already above 1 MiB, ends the attempt.
            if (errno != ERANGE || cwd.size() > (1u << 20)) return path;
            cwd.resize(cwd.size() * 2);
        }
        // The buffer is still padded with zero bytes, which would otherwise end up inside the key.
        cwd.resize(std::strlen(cwd.c_str()));
        full = cwd + "/" + full;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        std::string part = full.substr(start, end - start);
        if (part == "..") {
            // At the root there is nothing to remove and ".." is dropped, so "/../a" gives "/a".
            // In the same way "/a/./b//../c" gives "/a/c".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string key;
    for (const std::string& part : parts) key += "/" + part;
    return key.empty() ? std::string("/") : key;
}

bool SamePath(const std::string& a, const std::string& b) {
    std::string ka = NormalizePathKey(a);
    // Two empty paths do not count as the same file.
    return !ka.empty() && ka == NormalizePathKey(b);
}

std::string ParentDirectory(const std::string& path) {
    size_t slash = path.rfind('/');
    // A bare name has no folder part and gives an empty string, which JoinPath accepts as a
    // folder.
    if (slash == std::string::npos) return std::string();
    // The root keeps itself: the parent of "/x" (and of "/") is "/".
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string PathLeafName(const std::string& path) {
    const size_t slash = path.rfind('/');
    // With a trailing slash the leaf is empty: "a/b/" gives "".
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TrimCopy(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && IsCSpace(text[b])) ++b;
    while (e > b && IsCSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

std::string FormatFixed(double value, const std::string& unit, int decimals, bool forceSign) {
    // The limit keeps the text within the buffer below: a sign, 309 digits, the point and 60
    // decimals are 371 characters.
    decimals = std::clamp(decimals, 0, 60);
    // to_chars never looks at the locale; the largest double needs 309 digits.
    char buffer[400];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text = ec == std::errc() ? std::string(buffer, end) : std::string("?");
    // Zero gets a plus too when the sign is forced.
    if (forceSign && text[0] != '-') text.insert(text.begin(), '+');
    if (!unit.empty()) text += " " + unit;
    return text;
}

std::string FormatSizeOneDecimal(uint64_t bytes) {
    const double size = static_cast<double>(bytes);
    // The unit is chosen from the exact byte count, with steps of 1024: 1023 gives "1023 B" and
    // 1536 gives "1.5 KB".
    if (bytes < 1024ULL) return std::to_string(bytes) + " B";
    if (bytes < 1048576ULL) return FormatFixed(size / 1024.0, "KB", 1);
    if (bytes < 1073741824ULL) return FormatFixed(size / 1048576.0, "MB", 1);
    return FormatFixed(size / 1073741824.0, "GB", 1);
}

std::string RealPath(const std::string& path) {
    if (path.empty()) return std::string();
    // With a null buffer realpath allocates the result, which must be released with free once it
    // is copied. It follows symbolic links and fails for a path that does not exist, which the
    // caller sees as an empty string.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::string();
    std::string real(resolved);
    std::free(resolved);
    return real;
}

size_t CountLines(const std::string& text) {
    if (text.empty()) return 0;
    const size_t feeds = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    // A final line feed ends the last line and does not open another: "a\nb" has two lines, "a\n"
    // has one.
    return text.back() == '\n' ? feeds : feeds + 1;
}

std::string TrimAsciiBlanks(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t begin = text.find_first_not_of(blanks);
    // Text made of blanks alone has to leave here, as substr would throw on npos. After this the
    // search from the end is sure to find something.
    if (begin == std::string::npos) return std::string();
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

std::string StripQuotesAndTrim(const std::string& text) {
    std::string s = TrimCopy(text);
    // The length test keeps a lone quote from serving as both ends. One pair is removed at most,
    // and the trim after it takes the blanks that stood inside the quotes.
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return TrimCopy(s);
}

std::string NormalizeReferenceText(const std::string& text) {
    std::string s = text;
    // Backslashes are turned first so that a leading ".\" is also recognised and removed below;
    // "././a" ends as "a".
    for (char& c : s)
        if (c == '\\') c = '/';
    size_t skip = 0;
    while (s.compare(skip, 2, "./") == 0) skip += 2;
    return s.substr(skip);
}

std::string ToLowerCopy(const std::string& text) {
    std::string s = text;
    // Bytes outside A to Z are left alone, so the length and any UTF-8 characters are preserved.
    for (char& c : s) c = AsciiLower(c);
    return s;
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix) {
    // This also keeps the index below within text. An empty prefix matches everything.
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
    return true;
}

std::string StringifyJsonCompact(const Poco::Dynamic::Var& value) {
    try {
        std::ostringstream out;
        // Indent 0 puts the JSON on one line. A failure shows up as an empty string, not as an
        // exception.
        Poco::JSON::Stringifier::stringify(value, out, 0, -1, Poco::JSON_WRAP_STRINGS);
        return out.str();
    } catch (const Poco::Exception&) {
        return std::string();
    } catch (const std::exception&) {
        return std::string();
    }
}

bool WriteFileAtomically(const std::string& targetPath, const std::string& content, bool durable,
                         std::string* error) {
    platform::DurableWriteOptions options;
    options.durable = durable;
    platform::DurableFileWriter file(targetPath, options);
    // Commit runs only after the full write succeeded; without it the call reports failure.
    if (file.Write(content.data(), content.size()) && file.Commit()) return true;
    // The failed step and its error code are read from the writer while it is still alive. On
    // success the caller's string is left untouched.
    if (error)
        *error = "Could not save \"" + targetPath + "\": " + platform::DurableStepPhrase(file.FailedStep()) +
                 " (" + std::strerror(file.ErrorCode()) + ").";
    return false;
}
