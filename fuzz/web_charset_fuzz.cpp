// Charset decoding of fetched bytes: whatever the body and the header say,
// the text is valid UTF-8, the same twice, and a body of plain ASCII comes
// out as it went in under every label but a UTF-16 one (an ASCII body
// carries no byte-order mark).
#include "fuzz/fuzz_support.h"
#include "tools/web/web_charset.h"

namespace {

// Every label of the table, a few outside it, and the UTF-16 ones.
const char* const kLabels[] = {
    "utf-8",        "us-ascii",     "windows-1250", "windows-1251", "windows-1252", "windows-1253",
    "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258", "iso-8859-1",
    "iso-8859-2",   "iso-8859-3",   "iso-8859-4",   "iso-8859-5",   "iso-8859-6",   "iso-8859-7",
    "iso-8859-8",   "iso-8859-9",   "iso-8859-13",  "iso-8859-15",  "shift_jis",    "euc-jp",
    "gbk",          "gb18030",      "big5",         "big5-hkscs",   "euc-kr",       "ks_c_5601-1987",
    "koi8-r",       "koi8-u",       "latin1",       "cp932",        "x-unknown",    "",
    "utf-16",       "utf-16le",     "utf-16be",
};
constexpr size_t kLabelCount = sizeof kLabels / sizeof kLabels[0];

bool IsAscii(const std::string& text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    // The first byte picks a label of the table; with 0xFF the header is the
    // input's own first line.
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string contentType;
    if (data[0] == 0xFF) {
        const size_t nl = body.find('\n');
        contentType = body.substr(0, nl);
        body = nl == std::string::npos ? std::string() : body.substr(nl + 1);
    } else {
        contentType = std::string("text/html; charset=") + kLabels[data[0] % kLabelCount];
    }

    const std::string text = DecodeToUtf8ByCharset(body, contentType);
    fuzz::Check(fuzz::IsValidUtf8(text), "the decoded text is valid UTF-8", contentType);
    fuzz::Check(DecodeToUtf8ByCharset(body, contentType) == text, "decoding is deterministic");
    if (body.empty()) fuzz::Check(text.empty(), "an empty body gives empty text");

    std::string label = CharsetFromContentType(contentType);
    if (label.empty()) label = CharsetFromMetaTag(body);
    bool littleEndian = false;
    if (IsAscii(body) && !IsUtf16Charset(label, littleEndian))
        fuzz::Check(text == body, "ASCII stays as it is under a non-UTF-16 label", label + ": " + text);

    const size_t cut = size % 97;
    const std::string prefix = Utf8SafePrefix(text, cut);
    fuzz::Check(
        prefix.size() <= cut && text.compare(0, prefix.size(), prefix) == 0 && fuzz::IsValidUtf8(prefix),
        "a safe prefix is a prefix, within its cap, on a character boundary");
    return 0;
}
