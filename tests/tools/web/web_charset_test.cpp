/*
 * Charset detection and decoding are checked against pages that Python encoded. Encode hands page
 * templates to Python, which puts the sample text in place of '@' and returns the encoded bytes
 * together with the text a reader without any charset hint should get. Page fills the same
 * template in UTF-8, and the decoder's output must equal one or the other, depending on whether a
 * header, meta tag or byte-order mark names the charset. Further tests use hand-written bytes for
 * label parsing, for repair of broken input and for cutting UTF-8 at a length limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/python_run.h"
#include "tools/web/web_charset.h"

namespace {

// Python encodes each page; prints, per page, the bytes in hex and what a
// reader that knows nothing of the charset should get: the bytes as UTF-8
// when they are valid UTF-8, else Windows-1252 with U+FFFD for the bytes it
// leaves undefined, also in hex (of UTF-8).
const char* kEncoder = R"PY(
import sys
codec, text = sys.argv[1], sys.argv[2]
for page in sys.argv[3:]:
    data = page.replace('@', text).encode(codec)
    try:
        blind = data.decode('utf-8')
    except UnicodeDecodeError:
        blind = data.decode('cp1252', errors='replace')
    print(data.hex(), blind.encode('utf-8').hex())
)PY";

// Reads two digits at a time, so "e9" becomes the byte 0xE9. A lone last character, such as a
// carriage return before the newline, is left out, and an empty string gives an empty result.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct Encoded {
    // May hold zero bytes, as UTF-16 pages do, so it must be passed on as a string with its length
    // and not as a C string.
    std::string bytes;
    std::string blind;
};

// Gives one entry per page, in the order of the pages. The script takes the codec and the text as
// its first two arguments and treats the rest as pages.
std::vector<Encoded> Encode(const std::string& codec, const std::string& text,
                            const std::vector<std::string>& pages) {
    std::vector<std::string> args = {codec, text};
    args.insert(args.end(), pages.begin(), pages.end());
    cvtest::PythonRun run = cvtest::RunPython(kEncoder, args);
    EXPECT_EQ(run.status, 0) << run.output;
    std::vector<Encoded> out;
    size_t at = 0;
    // Each line is two hex strings with one space between them. Hex keeps zero bytes and newlines
    // of the encoded page from being taken for the separators.
    while (at < run.output.size()) {
        size_t space = run.output.find(' ', at);
        size_t end = run.output.find('\n', at);
        // A line without its space or newline ends the parsing, and the size check below then
        // reports the shortfall.
        if (space == std::string::npos || end == std::string::npos) break;
        out.push_back({FromHex(run.output.substr(at, space - at)),
                       FromHex(run.output.substr(space + 1, end - space - 1))});
        at = end + 1;
    }
    EXPECT_EQ(out.size(), pages.size());
    // The check above does not stop the test, and callers index the result by page number. Padding
    // with empty entries keeps those accesses in range after a failed run.
    out.resize(pages.size());
    return out;
}

// Must replace '@' just as the script does, or the expected text and the encoded page drift apart.
// A template can therefore not use '@' for anything else.
std::string Page(const std::string& page, const std::string& text) {
    std::string out;
    for (char c : page) {
        if (c == '@')
            out += text;
        else
            out.push_back(c);
    }
    return out;
}

// Codec and label are kept apart because the name Python knows and the name a page declares may
// differ, as with cp1251 and Windows-1251.
struct Sample {
    const char* codec;  // Python's name
    const char* label;  // what the server declares
    const char* text;
};

TEST(WebCharset, DecodesWhatPythonEncodedFromTheHeaderTheMetaTagOrTheByteOrderMark) {
    const std::string russian =
        "\xD0\xA1\xD1\x8A\xD0\xB5\xD1\x88\xD1\x8C \xD0\xB6\xD0\xB5 \xD0\xB5\xD1\x89\xD1\x91 "
        "\xD1\x8D\xD1\x82\xD0\xB8"
        "\xD1\x85 \xD0\xBC\xD1\x8F\xD0\xB3\xD0\xBA\xD0\xB8\xD1\x85 \xD0\xB1\xD1\x83\xD0\xBB\xD0\xBE\xD0\xBA.";
    // The samples keep bare pointers into the string above, which must stay alive and unchanged as
    // long as they are used.
    const std::vector<Sample> samples = {
        {"cp1251", "Windows-1251", russian.c_str()},
        {"koi8-r", "koi8-r", russian.c_str()},
        // Japanese: "Iroha, a sentence of the Japanese language."
        {"shift_jis", "shift_jis",
         "\xE3\x81\x84\xE3\x82\x8D\xE3\x81\xAF\xE3\x81\xAB\xE3\x81\xBB\xE3\x81\xB8\xE3\x81\xA8\xE3\x80\x81"
         "\xE6\x97"
         "\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE6\x96\x87\xE3\x81\xA7\xE3\x81\x99\xE3\x80\x82"},
        // Declared as gbk, encoded as GB18030: the emoji exists only in the
        // latter, so a converter of plain GBK would lose it.
        {"gb18030", "gbk",
         "\xE6\x88\x91\xE8\x83\xBD\xE5\x90\x9E\xE4\xB8\x8B\xE7\x8E\xBB\xE7\x92\x83\xE8\x80\x8C\xE4\xB8\x8D"
         "\xE4\xBC"
         "\xA4\xE8\xBA\xAB\xE4\xBD\x93\xE3\x80\x82 \xF0\x9F\x98\x80"},
        // Python's utf-16 writes a byte-order mark; the text needs a
        // surrogate pair.
        {"utf-16", "utf-16",
         "Gr\xC3\xBC\xC3\x9F"
         "e \xD0\xA1\xD1\x8A \xE6\x97\xA5 \xF0\x9F\x98\x80"},
    };
    for (const Sample& s : samples) {
        SCOPED_TRACE(s.codec);
        const std::string plain = "<html><head><title>t</title></head><body><p>@</p></body></html>";
        const std::string meta = std::string("<html><head><meta charset=\"") + s.label +
                                 "\"><title>t</title></head><body><p>@</p></body></html>";
        // The label is wrong for every sample, so a decoder that trusted the tag over the header
        // would produce other text.
        const std::string wrongMeta =
            "<html><head><meta charset=\"iso-8859-5\"></head><body><p>@</p></body></html>";
        std::vector<Encoded> pages = Encode(s.codec, s.text, {plain, meta, wrongMeta});
        // The codec named plain "utf-16" is the one in the list that puts a mark in front of its
        // output.
        const bool hasBom = std::string(s.codec) == "utf-16";

        EXPECT_EQ(DecodeToUtf8ByCharset(pages[0].bytes, std::string("text/html; charset=") + s.label),
                  Page(plain, s.text));
        // For the UTF-16 sample the tag itself is written in two-byte units, so a byte search for
        // "<meta" finds nothing and the mark has to name the charset.
        EXPECT_EQ(DecodeToUtf8ByCharset(pages[1].bytes, "text/html"), Page(meta, s.text));
        // The header wins over the meta tag.
        EXPECT_EQ(DecodeToUtf8ByCharset(pages[2].bytes, std::string("text/html;charset=\"") + s.label + "\""),
                  Page(wrongMeta, s.text));
        // Undeclared: only a byte-order mark names the charset; otherwise
        // the bytes are read as Windows-1252.
        std::string blind = DecodeToUtf8ByCharset(pages[0].bytes, "text/html");
        if (hasBom)
            EXPECT_EQ(blind, Page(plain, s.text));
        else
            EXPECT_EQ(blind, pages[0].blind);
    }
}

TEST(WebCharset, AMetaTagAfterTheFirst8192BytesIsNotSeen) {
    const std::string russian = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
    // The tag is 27 bytes long. The page called inside therefore starts with 8165 spaces, and its
    // tag fills offsets 8165 to 8191.
    const std::string tag = "<meta charset=windows-1251>";
    const std::string near = tag + "<p>@</p>";
    // With 8192 spaces in front, the tag begins at offset 8192, the first byte outside the window.
    const std::string after = std::string(8192, ' ') + tag + "<p>@</p>";
    // The tag's last byte is the window's last byte.
    const std::string inside = std::string(8192 - tag.size(), ' ') + tag + "<p>@</p>";
    std::vector<Encoded> pages = Encode("cp1251", russian, {near, after, inside});
    EXPECT_EQ(CharsetFromMetaTag(pages[0].bytes), "windows-1251");
    EXPECT_EQ(CharsetFromMetaTag(pages[1].bytes), "");
    EXPECT_EQ(CharsetFromMetaTag(pages[2].bytes), "windows-1251");
    EXPECT_EQ(DecodeToUtf8ByCharset(pages[0].bytes, ""), Page(near, russian));
    EXPECT_EQ(DecodeToUtf8ByCharset(pages[2].bytes, ""), Page(inside, russian));
    // The first letter is the byte CF in windows-1251. These bytes are not valid UTF-8, so the
    // unseen tag leaves Windows-1252, where CF is a Latin letter.
    EXPECT_EQ(DecodeToUtf8ByCharset(pages[1].bytes, ""), pages[1].blind);
    // Shows that the check above can tell the difference: if both readings gave the same text, it
    // would pass even with the tag obeyed.
    EXPECT_NE(pages[1].blind, Page(after, russian));
}

TEST(WebCharset, FindsTheCharsetInHeadersAndMetaTags) {
    // Labels are expected in lower case, without quotes or surrounding blanks. A missing equals
    // sign gives an empty label, while a quote that is never closed still lets the value through.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"text/html; charset=\"Windows-1251\"", "windows-1251"},
        {"text/html; charset = utf-8", "utf-8"},
        {"text/html; charset utf-8", ""},
        {"text/html;charset=UTF-8;format=flowed", "utf-8"},
        {"text/html; charset='koi8-r", "koi8-r"},
        {"text/html; charset=ISO-8859-1 ; x=1", "iso-8859-1"},
        {"text/html", ""},
        {"charset", ""},
    };
    for (const auto& [header, label] : headers) EXPECT_EQ(CharsetFromContentType(header), label) << header;

    // The attribute name must match whole, so data-charset does not count. A tag with no usable
    // value, whether the equals sign is missing or the value is empty, passes the search on to the
    // next tag, and a tag cut off by the end of the body is still read.
    const std::vector<std::pair<std::string, std::string>> metas = {
        {"<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=ISO-8859-1\">", "iso-8859-1"},
        {"<meta data-charset=\"x\" charset=\"utf-8\">", "utf-8"},
        {"<meta charset utf-8><meta charset=koi8-r>", "koi8-r"},
        {"<meta charset=shift_jis/>", "shift_jis"},
        {"<meta charset=' gbk '>", "gbk"},
        {"<meta name=x><meta charset=\"\"><meta charset=big5>", "big5"},
        {"<meta charset=big5", "big5"},
        {"<p charset=utf-8>", ""},
    };
    for (const auto& [body, label] : metas) EXPECT_EQ(CharsetFromMetaTag(body), label) << body;

    bool littleEndian = false;
    EXPECT_TRUE(IsUtf16Charset(" UTF-16LE ", littleEndian));
    EXPECT_TRUE(littleEndian);
    // The flag is still true from the call before, so the false expected next proves that the
    // function writes it.
    EXPECT_TRUE(IsUtf16Charset("utf-16be", littleEndian));
    EXPECT_FALSE(littleEndian);
    EXPECT_FALSE(IsUtf16Charset("utf-32", littleEndian));
    // GBK and GB2312 both map to 54936, the Windows code page of their superset GB18030. That is
    // what lets the emoji sample declared as gbk survive.
    EXPECT_EQ(CodePageForCharset("GBK"), 54936u);
    EXPECT_EQ(CodePageForCharset(" gb2312 "), 54936u);
    // UTF-16 has no code page here and gives 0, the same answer as an empty label. IsUtf16Charset
    // is what recognises it.
    EXPECT_EQ(CodePageForCharset("utf-16"), 0u);
    EXPECT_EQ(CodePageForCharset(""), 0u);
}

TEST(WebCharset, DecodesByteOrderMarksAndRepairsInvalidInput) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::string body;
        std::string contentType;
        std::string text;
    };
    // Bodies with zero bytes are built with an explicit length, as a plain literal would end at
    // the first zero. A broken sequence costs one U+FFFD: E2 82 at the end is one cut-off
    // character and gives one mark, while FF and the C3 before a space give one each. An unpaired
    // surrogate, 00 D8 in little-endian order, also becomes one mark and the A after it survives.
    const std::vector<Case> cases = {
        {std::string("\xFF\xFE"
                     "A\0B\0",
                     6),
         "text/plain; charset=koi8-r", "AB"},
        {std::string("\xFE\xFF\0A", 4), "", "A"},
        // One odd byte after the mark: nothing from the mark, then the header.
        {"\xFF\xFE"
         "A",
         "text/plain; charset=windows-1252",
         "\xC3\xBF\xC3\xBE"
         "A"},
        {std::string("\xFF\xFE\0\xD8"
                     "A\0",
                     6),
         "", fffd + "A"},
        {std::string("A\0B\0", 4), "text/plain; charset=utf-16", "AB"},
        {std::string("\0A\0B", 4), "text/plain; charset=UTF-16BE", "AB"},
        // Declared UTF-8 is repaired, not guessed again.
        {"ok \xFF\xC3 \xE2\x82", "text/html; charset=utf-8", "ok " + fffd + fffd + " " + fffd},
        {"\xEF\xBB\xBFhi", "text/html; charset=utf-8", "\xEF\xBB\xBFhi"},
        {"\xEF\xBB\xBFhi", "text/html", "hi"},
        {"a\x81", "text/plain; charset=shift_jis", "a" + fffd},
        {"caf\xE9", "text/plain; charset=us-ascii", "caf" + fffd},
        {"caf\xE9 \x81", "", "caf\xC3\xA9 " + fffd},
        {"\xE9t\xE9", "text/plain; charset=latin1", "\xC3\xA9t\xC3\xA9"},
        {"", "text/plain; charset=utf-16", ""},
        // windows-1258 holds a letter back for a tone mark: the last one
        // and the one before a refused byte are written all the same.
        {"Viet Nam", "text/plain; charset=windows-1258", "Viet Nam"},
        {"a\x81"
         "b",
         "text/plain; charset=windows-1258", "a" + fffd + "b"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes the unprintable bytes, so a failing case can be recognised in the
        // log.
        SCOPED_TRACE(c.contentType + " / " + ::testing::PrintToString(c.body));
        EXPECT_EQ(DecodeToUtf8ByCharset(c.body, c.contentType), c.text);
    }
}

// The é fills bytes 1 and 2. A limit of 2 would split it, so the cut moves back to 1, while a
// limit of 3 keeps it whole. A limit beyond the end returns the full text, and three bytes of a
// four-byte emoji leave nothing.
TEST(WebCharset, PrefixesNeverEndInsideACharacter) {
    const std::string text = "a\xC3\xA9z";
    EXPECT_EQ(Utf8SafePrefix(text, 2), "a");
    EXPECT_EQ(Utf8SafePrefix(text, 3), "a\xC3\xA9");
    EXPECT_EQ(Utf8SafePrefix(text, 10), text);
    EXPECT_EQ(Utf8SafePrefix(text, 0), "");
    EXPECT_EQ(Utf8SafePrefix("\xF0\x9F\x98\x80!", 3), "");
    EXPECT_EQ(StripUtf8Bom("\xEF\xBB\xBF"), "");
    // Two of the mark's three bytes are not a mark and stay in place.
    EXPECT_EQ(StripUtf8Bom("\xEF\xBB"), "\xEF\xBB");
}

}  // namespace
