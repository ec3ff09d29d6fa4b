/*
 * Turns the raw bytes of a fetched body into UTF-8 text. DecodeToUtf8ByCharset works down a ladder
 * of sources, from declared encodings to guesses, and a step that yields an empty string hands
 * over to the next one. Labels are trimmed and lower-cased, then mapped to a code page number,
 * which picks the iconv converter. An empty result is therefore the failure signal of the
 * conversion helpers; one that returned partial text on failure would stop the ladder too early.
 * Nothing is kept between calls: each conversion opens and closes its own converter.
 */
#include "tools/web/web_charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/path_helpers.h"
#include "tools/web/web_url.h"

namespace {

constexpr size_t kMetaWindow = 8192;
// Applies only to a meta tag whose '>' is not inside the window; its scan then stops 512 bytes
// after the '<', or at the window's end.
constexpr size_t kMetaTagLimit = 512;
constexpr uint32_t kUtf8 = 65001;
// The ANSI code page of the guessing step.
constexpr uint32_t kFallbackCodePage = 1252;
constexpr const char* kReplacement = "\xEF\xBF\xBD";

bool IsSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Changes A to Z only, whatever the locale, so the bytes of multi-byte characters and the length
// of the text stay as they were.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string NormalLabel(std::string_view label) {
    return LowerAscii(TrimWebText(label));
}

// Expects lower-cased text: capitals do not count as name characters here.
bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The shift_jis row fills all five places; shorter rows leave null pointers, which
// CodePageForCharset skips. A sixth label needs a larger array.
struct CodePageRow {
    const char* labels[5];
    uint32_t codePage;
};

// A new row also needs a case in IconvName, or its label is recognised but converts to an empty
// string. 65001 is the exception, because ConvertCodePageToUtf8 handles it without iconv.
const CodePageRow kCodePages[] = {
    {{"utf-8", "utf8"}, 65001},
    {{"us-ascii", "ascii"}, 20127},
    {{"windows-1250", "cp1250"}, 1250},
    {{"windows-1251", "cp1251"}, 1251},
    {{"windows-1252", "cp1252"}, 1252},
    {{"windows-1253", "cp1253"}, 1253},
    {{"windows-1254", "cp1254"}, 1254},
    {{"windows-1255", "cp1255"}, 1255},
    {{"windows-1256", "cp1256"}, 1256},
    {{"windows-1257", "cp1257"}, 1257},
    {{"windows-1258", "cp1258"}, 1258},
    {{"iso-8859-1", "latin1", "latin-1"}, 28591},
    {{"iso-8859-2", "latin2", "latin-2"}, 28592},
    {{"iso-8859-3"}, 28593},
    {{"iso-8859-4"}, 28594},
    {{"iso-8859-5"}, 28595},
    {{"iso-8859-6"}, 28596},
    {{"iso-8859-7"}, 28597},
    {{"iso-8859-8"}, 28598},
    {{"iso-8859-9"}, 28599},
    {{"iso-8859-13"}, 28603},
    {{"iso-8859-15"}, 28605},
    {{"shift_jis", "shift-jis", "sjis", "windows-31j", "cp932"}, 932},
    {{"euc-jp"}, 51932},
    {{"gbk", "gb2312", "gb18030"}, 54936},
    {{"big5", "big5-hkscs"}, 950},
    {{"euc-kr", "ks_c_5601-1987", "ks_c_5601-1989"}, 949},
    {{"koi8-r"}, 20866},
    {{"koi8-u"}, 21866},
};

// The iconv converter of each code page of the table.
const char* IconvName(uint32_t codePage) {
    switch (codePage) {
        case 20127:
            return "ASCII";
        case 1250:
            return "CP1250";
        case 1251:
            return "CP1251";
        case 1252:
            return "CP1252";
        case 1253:
            return "CP1253";
        case 1254:
            return "CP1254";
        case 1255:
            return "CP1255";
        case 1256:
            return "CP1256";
        case 1257:
            return "CP1257";
        case 1258:
            return "CP1258";
        case 28591:
            return "ISO-8859-1";
        case 28592:
            return "ISO-8859-2";
        case 28593:
            return "ISO-8859-3";
        case 28594:
            return "ISO-8859-4";
        case 28595:
            return "ISO-8859-5";
        case 28596:
            return "ISO-8859-6";
        case 28597:
            return "ISO-8859-7";
        case 28598:
            return "ISO-8859-8";
        case 28599:
            return "ISO-8859-9";
        case 28603:
            return "ISO-8859-13";
        case 28605:
            return "ISO-8859-15";
        case 932:
            return "CP932";
        case 51932:
            return "EUC-JP";
        case 54936:
            return "GB18030";
        case 950:
            return "CP950";
        case 949:
            return "CP949";
        case 20866:
            return "KOI8-R";
        case 21866:
            return "KOI8-U";
        default:
            // ConvertCodePageToUtf8 turns the null into an empty result.
            return nullptr;
    }
}

// Writes out what the converter still holds and returns it to its initial
// state. A converter that combines characters (windows-1258 keeps a base
// letter back to see whether a tone mark follows) holds one until then.
bool FlushIconv(iconv_t cd, std::string& out) {
    char buffer[64];
    char* o = buffer;
    size_t oLeft = sizeof buffer;
    const size_t rc = iconv(cd, nullptr, nullptr, &o, &oLeft);
    out.append(buffer, static_cast<size_t>(o - buffer));
    return rc != static_cast<size_t>(-1);
}

// Lenient: a byte the converter refuses, or an incomplete sequence at the
// end, becomes U+FFFD and decoding goes on with the next byte.
std::string IconvToUtf8(std::string_view bytes, const char* from) {
    iconv_t cd = iconv_open("UTF-8", from);
    // An iconv without this converter gives the empty result, so the caller can try its next step.
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    std::string out;
    // Room for half as much again, since accented letters grow to two bytes in UTF-8; the string
    // still grows when that is too little.
    out.reserve(bytes.size() + bytes.size() / 2);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[4096];
    bool failed = false;
    while (inLeft > 0) {
        char* o = buffer;
        size_t oLeft = sizeof buffer;
        // iconv moves `in` and `inLeft` past what it converted, so each turn resumes where the
        // last one stopped. After a refusal `in` points at the refused byte.
        size_t rc = iconv(cd, &in, &inLeft, &o, &oLeft);
        out.append(buffer, static_cast<size_t>(o - buffer));
        if (rc != static_cast<size_t>(-1)) continue;
        // The buffer was full but has just been emptied into `out`, so the next turn goes on with
        // the same input.
        if (errno == E2BIG) continue;
        if (errno != EILSEQ && errno != EINVAL) {
            failed = true;
            break;
        }
        // What came before the refused byte is written first.
        if (!FlushIconv(cd, out)) {
            failed = true;
            break;
        }
        // Stepping over exactly one byte guarantees progress; without it the loop would meet the
        // same byte again for ever.
        out += kReplacement;
        ++in;
        --inLeft;
    }
    if (!failed && !FlushIconv(cd, out)) failed = true;
    iconv_close(cd);
    if (failed) return {};
    return out;
}

bool IsContinuation(unsigned char c) {
    return c >= 0x80 && c <= 0xBF;
}

}  // namespace

// For `text/html; Charset = "UTF-8"` the search finds charset, skips the blanks around '=', reads
// up to the closing quote and gives utf-8. An unquoted value ends at ';' or at a blank. A header
// without charset, or with no '=' after it, gives an empty label.
std::string CharsetFromContentType(std::string_view contentType) {
    std::string lower = LowerAscii(contentType);
    size_t at = lower.find("charset");
    if (at == std::string::npos) return {};
    size_t i = at + 7;
    while (i < lower.size() && IsSpace(lower[i])) ++i;
    if (i >= lower.size() || lower[i] != '=') return {};
    ++i;
    while (i < lower.size() && IsSpace(lower[i])) ++i;
    size_t end;
    if (i < lower.size() && (lower[i] == '"' || lower[i] == '\'')) {
        char quote = lower[i++];
        end = lower.find(quote, i);
    } else {
        end = i;
        while (end < lower.size() && lower[end] != ';' && !IsSpace(lower[end])) ++end;
    }
    // npos means that the closing quote is missing; the rest of the header is then the value.
    if (end == std::string::npos) end = lower.size();
    return NormalLabel(std::string_view(lower).substr(i, end - i));
}

// Looks for the word charset anywhere in a tag, so it handles both `<meta charset="utf-8">` and
// `content="text/html; charset=utf-8"`. In the second form the value is unquoted and ends at the
// quote that closes the content attribute. A tag without a usable value passes the search on to
// the next tag.
std::string CharsetFromMetaTag(std::string_view body) {
    std::string window = LowerAscii(body.substr(0, kMetaWindow));
    size_t pos = 0;
    while ((pos = window.find("<meta", pos)) != std::string::npos) {
        size_t close = window.find('>', pos + 5);
        size_t tagEnd = close != std::string::npos ? close + 1 : std::min(pos + kMetaTagLimit, window.size());
        size_t search = pos + 5;
        while (search < tagEnd) {
            size_t at = window.find("charset", search);
            // The search runs over the whole window, so a hit may lie in text after this tag; it
            // counts only if it ends inside the tag.
            if (at == std::string::npos || at + 7 > tagEnd) break;
            // Skips charset as the tail of a longer name, such as accept-charset. `at` is at least
            // pos + 5, so at - 1 is a valid index.
            if (IsNameChar(window[at - 1])) {
                search = at + 7;
                continue;
            }
            size_t i = at + 7;
            while (i < tagEnd && IsSpace(window[i])) ++i;
            if (i >= tagEnd || window[i] != '=') break;
            ++i;
            while (i < tagEnd && IsSpace(window[i])) ++i;
            // An unquoted value also stops at a 0 byte, because strchr finds the terminator of its
            // own character list.
            size_t end = i;
            if (i < tagEnd && (window[i] == '"' || window[i] == '\'')) {
                char quote = window[i++];
                end = i;
                while (end < tagEnd && window[end] != quote) ++end;
            } else {
                while (end < tagEnd && !std::strchr("\"'/;>", window[end]) && !IsSpace(window[end])) ++end;
            }
            std::string value = NormalLabel(std::string_view(window).substr(i, end - i));
            if (!value.empty()) return value;
            break;
        }
        // tagEnd lies beyond pos with or without a '>', so the outer loop moves forward.
        pos = tagEnd;
    }
    return {};
}

uint32_t CodePageForCharset(std::string_view label) {
    std::string normal = NormalLabel(label);
    if (normal.empty()) return 0;
    for (const CodePageRow& row : kCodePages)
        for (const char* name : row.labels)
            if (name && normal == name) return row.codePage;
    return 0;
}

// `littleEndian` is written only when the result is true; otherwise the caller's value stays.
bool IsUtf16Charset(std::string_view label, bool& littleEndian) {
    std::string normal = NormalLabel(label);
    if (normal == "utf-16" || normal == "utf-16le") {
        littleEndian = true;
        return true;
    }
    if (normal == "utf-16be") {
        littleEndian = false;
        return true;
    }
    return false;
}

std::string DecodeUtf16ToUtf8(std::string_view bytes, size_t start, bool littleEndian) {
    std::string out;
    if (start >= bytes.size()) return out;
    // Reads two bytes, so both calls first make sure that i + 1 is inside `bytes`.
    auto unitAt = [&](size_t i) {
        unsigned char a = static_cast<unsigned char>(bytes[i]);
        unsigned char b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<char16_t>(littleEndian ? (a | (b << 8)) : ((a << 8) | b));
    };
    out.reserve(bytes.size() - start);
    size_t i = start;
    while (i + 1 < bytes.size()) {
        char16_t unit = unitAt(i);
        i += 2;
        // D83D followed by DE00 becomes 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. When the second
        // unit is not a low surrogate, `i` stays in front of it and the next turn decodes it on
        // its own.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
            char16_t low = unitAt(i);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                i += 2;
                AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (low - 0xDC00));
                continue;
            }
        }
        // A lone surrogate is written as U+FFFD by AppendUtf8.
        AppendUtf8(out, unit);
    }
    return out;
}

std::string ConvertCodePageToUtf8(std::string_view bytes, uint32_t codePage) {
    if (codePage == kUtf8) {
        if (IsValidUtf8(bytes)) return std::string(bytes);
        return RepairUtf8(std::string(bytes));
    }
    const char* name = IconvName(codePage);
    if (!name) return {};
    return IconvToUtf8(bytes, name);
}

std::string StripUtf8Bom(std::string text) {
    if (text.size() > 2 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    return text;
}

// text[cut] is the first byte left out. While it is a continuation byte the cut would split a
// character, so it moves back to that character's lead byte. For the bytes 61 C3 A9 and n = 2 the
// cut goes from 2 to 1, and only 61 is returned.
std::string Utf8SafePrefix(std::string_view text, size_t n) {
    if (text.size() <= n) return std::string(text);
    size_t cut = n;
    for (size_t steps = 0; steps < n && cut > 0 && IsContinuation(static_cast<unsigned char>(text[cut]));
         ++steps)
        --cut;
    return std::string(text.substr(0, cut));
}

std::string DecodeToUtf8ByCharset(std::string_view body, std::string_view contentType) {
    if (body.empty()) return {};
    if (body.size() >= 2) {
        unsigned char b0 = static_cast<unsigned char>(body[0]);
        unsigned char b1 = static_cast<unsigned char>(body[1]);
        // The mark outranks any label. Decoding starts at 2 to leave it out; a body that is
        // nothing but the mark decodes to nothing and falls through.
        if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
            std::string text = DecodeUtf16ToUtf8(body, 2, b0 == 0xFF);
            if (!text.empty()) return text;
        }
    }
    std::string label = CharsetFromContentType(contentType);
    // The tag is read only when the header gave no label at all. A header label that no table
    // knows does not bring it in but leads to the guesses.
    if (label.empty()) label = CharsetFromMetaTag(body);
    bool littleEndian = true;
    if (IsUtf16Charset(label, littleEndian)) {
        std::string text = DecodeUtf16ToUtf8(body, 0, littleEndian);
        if (!text.empty()) return text;
    }
    if (uint32_t codePage = CodePageForCharset(label)) {
        std::string text = ConvertCodePageToUtf8(body, codePage);
        if (!text.empty()) return text;
    }
    // UTF-8 is tried first because accented text in a single-byte code page seldom happens to be
    // valid UTF-8, while almost any bytes pass as Windows-1252.
    if (IsValidUtf8(body)) return StripUtf8Bom(std::string(body));
    std::string guessed = ConvertCodePageToUtf8(body, kFallbackCodePage);
    if (!guessed.empty()) return guessed;
    // Reached when the Windows-1252 conversion gave nothing, for instance because iconv lacks that
    // converter. The ASCII part of the text survives.
    std::string ascii(body);
    for (char& c : ascii)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    return ascii;
}
