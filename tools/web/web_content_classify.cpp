/*
 * Sorts a response by its declared media type first, and by its leading bytes where the type is
 * missing or says too little. Header values go through MimeTypeOf and are then matched against
 * fixed tables with lower-case keys. The extension functions return a string with its dot, which
 * is the key the label functions look up, so the tables have to agree on spelling. Only a prefix
 * of the body is searched for zero bytes or HTML tags, which bounds that work on large bodies.
 */
#include "tools/web/web_content_classify.h"

#include <algorithm>

#include "tools/web/web_url.h"

namespace {

constexpr size_t kBinaryScan = 4096;
constexpr size_t kHtmlScan = 1024;

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool EndsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool BeginsWith(std::string_view text, std::string_view head) {
    return text.size() >= head.size() && text.compare(0, head.size(), head) == 0;
}

// Compares with char literals, so it holds whether char is signed or not.
bool HasUtf16Bom(std::string_view body) {
    return body.size() >= 2 &&
           ((body[0] == '\xFF' && body[1] == '\xFE') || (body[0] == '\xFE' && body[1] == '\xFF'));
}

struct Row {
    const char* key;
    const char* value;
};

// An exact, case-sensitive search; null when no row has the key.
const char* Lookup(const Row* rows, size_t count, std::string_view key) {
    for (size_t i = 0; i < count; ++i)
        if (key == rows[i].key) return rows[i].value;
    return nullptr;
}

// An extension added here also needs a row in kBinaryLabels, or BinaryKindLabel falls back to its
// general word.
const Row kBinaryMediaTypes[] = {
    {"application/pdf", ".pdf"},
    {"image/png", ".png"},
    {"image/jpeg", ".jpg"},
    {"image/jpg", ".jpg"},
    {"image/gif", ".gif"},
    {"image/webp", ".webp"},
    {"image/bmp", ".bmp"},
    {"image/svg+xml", ".svg"},
    {"application/zip", ".zip"},
    {"application/x-zip-compressed", ".zip"},
    {"application/gzip", ".gz"},
    {"application/x-gzip", ".gz"},
    {"application/x-7z-compressed", ".7z"},
    {"application/x-rar-compressed", ".rar"},
    {"application/vnd.rar", ".rar"},
    {"application/vnd.ms-excel", ".xls"},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
    {"application/msword", ".doc"},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
    {"application/vnd.ms-powerpoint", ".ppt"},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation", ".pptx"},
};

const Row kBinaryLabels[] = {
    {".pdf", "PDF"},           {".png", "image"},    {".jpg", "image"},     {".gif", "image"},
    {".webp", "image"},        {".bmp", "image"},    {".svg", "image"},     {".zip", "archive"},
    {".gz", "archive"},        {".7z", "archive"},   {".rar", "archive"},   {".xls", "spreadsheet"},
    {".xlsx", "spreadsheet"},  {".doc", "document"}, {".docx", "document"}, {".ppt", "presentation"},
    {".pptx", "presentation"},
};

// .txt has no row on purpose of the default: TextKindLabel answers "plain text" for an extension
// it does not find.
const Row kTextLabels[] = {
    {".json", "JSON"},   {".xml", "XML"},       {".csv", "CSV"}, {".tsv", "TSV"},
    {".md", "Markdown"}, {".js", "JavaScript"}, {".css", "CSS"}, {".yaml", "YAML"},
};

// Types ending in +json, +xml or +yaml need no row, since TextResponseExtension tests those
// suffixes first.
const Row kTextMediaTypes[] = {
    {"application/json", ".json"},
    {"text/json", ".json"},
    {"application/xml", ".xml"},
    {"text/xml", ".xml"},
    {"text/csv", ".csv"},
    {"text/tab-separated-values", ".tsv"},
    {"text/markdown", ".md"},
    {"text/x-markdown", ".md"},
    {"text/javascript", ".js"},
    {"application/javascript", ".js"},
    {"application/x-javascript", ".js"},
    {"text/css", ".css"},
    {"application/yaml", ".yaml"},
    {"text/yaml", ".yaml"},
    {"text/x-yaml", ".yaml"},
    {"application/x-yaml", ".yaml"},
};

// Takes the row count from the array's type, so a table can grow without a count to update.
template <size_t N>
const char* Lookup(const Row (&rows)[N], std::string_view key) {
    return Lookup(rows, N, key);
}

}  // namespace

// `Text/HTML; charset=utf-8` becomes text/html. Without a ';' find gives npos, and substr then
// takes the whole value.
std::string MimeTypeOf(std::string_view contentType) {
    return LowerAscii(TrimWebText(contentType.substr(0, contentType.find(';'))));
}

// A missing type counts as text, which leaves the decision to the zero-byte search in LooksBinary.
bool IsTextLikeMime(std::string_view contentType) {
    std::string mime = MimeTypeOf(contentType);
    return mime.empty() || BeginsWith(mime, "text/") || mime == "application/json" ||
           mime == "application/xml" || mime == "application/xhtml+xml" || mime == "text/xml" ||
           EndsWith(mime, "+xml") || EndsWith(mime, "+json");
}

bool LooksBinary(std::string_view contentType, std::string_view body) {
    if (!IsTextLikeMime(contentType)) return true;
    // Has to come before the zero-byte search: in UTF-16 the letter A is the bytes 41 and 00, so
    // such text would be taken for binary.
    if (HasUtf16Bom(body)) return false;
    if (body.empty()) return false;
    std::string_view head = body.substr(0, kBinaryScan);
    return head.find('\0') != std::string_view::npos;
}

// A media type found in the table wins even when the bytes say otherwise. The magic bytes decide
// for the rest, such as application/octet-stream.
std::string ClassifyWebContent(std::string_view contentType, std::string_view body) {
    if (const char* ext = Lookup(kBinaryMediaTypes, MimeTypeOf(contentType))) return ext;
    auto byteAt = [&body](size_t i) { return static_cast<unsigned char>(body[i]); };
    if (BeginsWith(body, "%PDF-")) return ".pdf";
    if (body.size() >= 8 && BeginsWith(body, "\x89PNG")) return ".png";
    if (BeginsWith(body, "\xFF\xD8\xFF")) return ".jpg";
    if (BeginsWith(body, "GIF87a") || BeginsWith(body, "GIF89a")) return ".gif";
    // A RIFF file holds its size in bytes 4 to 7 and the name of its format in bytes 8 to 11,
    // hence the minimum of 12.
    if (body.size() >= 12 && BeginsWith(body, "RIFF") && body.compare(8, 4, "WEBP") == 0) return ".webp";
    // Keeps the byteAt calls below inside the body.
    if (body.size() < 4) return ".bin";
    // The letters PK and then 03 04, 05 06 or 07 08, the marks of ZIP records. A .docx or .xlsx
    // file is a ZIP archive too, so without its own media type it gets .zip.
    if (byteAt(0) == 0x50 && byteAt(1) == 0x4B &&
        (byteAt(2) == 0x03 || byteAt(2) == 0x05 || byteAt(2) == 0x07) &&
        (byteAt(3) == 0x04 || byteAt(3) == 0x06 || byteAt(3) == 0x08))
        return ".zip";
    return ".bin";
}

std::string BinaryKindLabel(std::string_view extension) {
    const char* label = Lookup(kBinaryLabels, extension);
    return label ? label : "binary";
}

// A tag that starts after the first 1024 bytes, say behind a long comment, is not seen.
bool LooksLikeHtml(std::string_view body) {
    std::string head = LowerAscii(body.substr(0, kHtmlScan));
    return head.find("<!doctype html") != std::string::npos || head.find("<html") != std::string::npos;
}

// Only a missing type or text/plain is checked against the body. Under another type, such as
// text/xml, an html tag in the body changes nothing.
bool IsHtmlResponse(std::string_view contentType, std::string_view body) {
    std::string mime = MimeTypeOf(contentType);
    if (mime == "text/html" || mime == "application/xhtml+xml") return true;
    if (mime.empty() || mime == "text/plain") return LooksLikeHtml(body);
    return false;
}

// application/problem+json gives .json by its suffix, and image/svg+xml gives .xml.
std::string TextResponseExtension(std::string_view contentType, std::string_view body) {
    std::string mime = MimeTypeOf(contentType);
    if (EndsWith(mime, "+json")) return ".json";
    if (EndsWith(mime, "+xml")) return ".xml";
    if (EndsWith(mime, "+yaml")) return ".yaml";
    if (const char* ext = Lookup(kTextMediaTypes, mime)) return ext;
    // Only a body without a type is looked into: [1,2] gives .json here, but .txt when it was
    // declared as text/plain.
    if (mime.empty()) {
        size_t first = body.find_first_not_of(" \t\r\n");
        if (first != std::string_view::npos && (body[first] == '{' || body[first] == '[')) return ".json";
    }
    return ".txt";
}

std::string TextKindLabel(std::string_view extension) {
    const char* label = Lookup(kTextLabels, extension);
    return label ? label : "plain text";
}
