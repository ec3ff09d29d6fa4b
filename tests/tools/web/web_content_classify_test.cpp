/*
 * Responses are sorted into binary, HTML or text from their declared type and their first bytes,
 * and a table of cases fixes the outcome. Kind puts the questions to the classifiers one after
 * another and joins the answer with its extension and label into one string, so a single
 * comparison covers the whole decision. A second test checks the limit of the HTML search and the
 * MIME helpers directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/web/web_content_classify.h"

namespace {

// The whole literal, 0 bytes included.
template <size_t N>
std::string Bytes(const char (&literal)[N]) {
    // N counts the literal's closing zero, which is left off. The RIFF headers have zeros in their
    // size field, where an ordinary conversion from a C string would stop.
    return std::string(literal, N - 1);
}

// What the fetch makes of a response, decided in the order it asks: binary
// (extension and label by type or magic), else HTML, else text (extension
// and label).
std::string Kind(const std::string& contentType, const std::string& body) {
    // Binary has to be asked first: an SVG body with a zero byte is "binary .svg", though the same
    // type without one goes on to be XML.
    if (LooksBinary(contentType, body)) {
        std::string ext = ClassifyWebContent(contentType, body);
        return "binary " + ext + " " + BinaryKindLabel(ext);
    }
    // HTML markup overrules a declared text/plain but not application/json, which stays JSON even
    // when its body starts with "<html>".
    if (IsHtmlResponse(contentType, body)) return "html";
    std::string ext = TextResponseExtension(contentType, body);
    return "text " + ext + " " + TextKindLabel(ext);
}

TEST(WebContentClassify, TellsBinaryHtmlAndTextApart) {
    // A string object, because appending "\0" as a literal would add nothing.
    const std::string nul(1, '\0');
    struct Case {
        std::string contentType;
        std::string body;
        std::string kind;
    };
    // A zero byte at offset 4096 no longer makes a body binary, and the zeros of UTF-16 text do
    // not count after a byte-order mark. A known declared type beats the magic, so a spreadsheet
    // that starts like a zip stays .xlsx. Magic must be complete: "%PDF" without its dash is .bin.
    const std::vector<Case> cases = {
        {"Text/HTML; charset=UTF-8", "<p>hi</p>", "html"},
        {" application/xhtml+xml ", "<x/>", "html"},
        {"", "\n<!DOCTYPE HTML><html>", "html"},
        {"text/plain", "<HTML><body>", "html"},
        {"text/plain", "plain words", "text .txt plain text"},
        {"application/json", "<html>", "text .json JSON"},
        {"", " \r\n\t{\"a\":1}", "text .json JSON"},
        {"", "[1,2]", "text .json JSON"},
        {"", "x{", "text .txt plain text"},
        {"", "", "text .txt plain text"},
        {"", "%PDF-1.7" + nul, "binary .pdf PDF"},
        {"", "\x89PNG\r\n\x1a\n" + nul, "binary .png image"},
        {"", "ab" + nul, "binary .bin binary"},
        {"", std::string(4096, 'a') + nul, "text .txt plain text"},
        {"application/octet-stream", "%PDF-1.4 text only", "binary .pdf PDF"},
        {"application/octet-stream", "%PDF", "binary .bin binary"},
        {"text/plain", "\xFF\xFEh" + nul + "i" + nul, "text .txt plain text"},
        {"", "\xFE\xFF" + nul + "{", "text .txt plain text"},
        {"application/vnd.api+json", "{}", "text .json JSON"},
        {"application/atom+xml", "<feed/>", "text .xml XML"},
        {"image/svg+xml", "<svg/>", "text .xml XML"},
        {"image/svg+xml", "<svg>" + nul, "binary .svg image"},
        {"text/csv", "a,b", "text .csv CSV"},
        {"text/tab-separated-values", "a\tb", "text .tsv TSV"},
        {"text/x-markdown", "# t", "text .md Markdown"},
        {"text/javascript", "f()", "text .js JavaScript"},
        {"application/javascript", "f()", "binary .bin binary"},
        {"text/css", "p{}", "text .css CSS"},
        {"application/x-yaml", "a: 1", "binary .bin binary"},
        {"text/yaml", "a: 1", "text .yaml YAML"},
        {"application/ld+yaml", "a: 1", "binary .bin binary"},
        {"image/x-unknown", "\xFF\xD8\xFF", "binary .jpg image"},
        {"image/x-unknown", "PK\x03", "binary .bin binary"},
        {"application/octet-stream", "PK\x03\x04rest", "binary .zip archive"},
        {"application/octet-stream", "PK\x05\x06", "binary .zip archive"},
        {"application/octet-stream", "PK\x03\x03", "binary .bin binary"},
        {"application/octet-stream", "GIF89a", "binary .gif image"},
        {"application/octet-stream", Bytes("RIFF\x10\0\0\0WEBPVP8 "), "binary .webp image"},
        {"application/octet-stream", Bytes("RIFF\x10\0\0\0WAVE"), "binary .bin binary"},
        {"application/octet-stream", Bytes("RIFF\x10\0\0\0WEB"), "binary .bin binary"},
        {"image/jpg", "", "binary .jpg image"},
        {"application/x-7z-compressed", "7z", "binary .7z archive"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "PK\x03\x04",
         "binary .xlsx spreadsheet"},
        {"application/msword", "", "binary .doc document"},
        {"application/vnd.ms-powerpoint", "", "binary .ppt presentation"},
        {"application/gzip", "\x1f\x8b", "binary .gz archive"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Kind(c.contentType, c.body), c.kind) << c.contentType << " / " << c.body;
}

TEST(WebContentClassify, HtmlIsLookedForInTheFirst1024BytesOnly) {
    // The five bytes of "<html" fill offsets 1019 to 1023, the end of the window. One more space
    // pushes the l to offset 1024, and the tag is missed.
    EXPECT_TRUE(LooksLikeHtml(std::string(1019, ' ') + "<html>"));
    EXPECT_FALSE(LooksLikeHtml(std::string(1020, ' ') + "<html>"));
    EXPECT_EQ(MimeTypeOf(" Text/HTML ; charset=x"), "text/html");
    // A missing type counts as text, which leaves the decision to the body.
    EXPECT_TRUE(IsTextLikeMime(""));
    EXPECT_FALSE(IsTextLikeMime("application/octet-stream"));
}

}  // namespace
