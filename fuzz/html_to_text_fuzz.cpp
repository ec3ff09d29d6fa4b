// HTML to text as the fetch runs it (StripNonContentHtml, then HtmlToText
// with the page's address): valid UTF-8 in, valid UTF-8 out, bounded by the
// input, the same twice, a clean-up that changes nothing when run again,
// and nothing of a script, style, textarea, noscript or iframe shown, what
// its start tag and content hold.
#include <algorithm>
#include <cstring>

#include "app/path_helpers.h"
#include "fuzz/fuzz_support.h"
#include "tools/web/html_to_text.h"

namespace {

const std::string kPage = "https://docs.example.com/guide/intro.html?q=1";
// Stands inside the hidden element only; nothing the passes write makes it.
constexpr char kMark = '\x01';

std::string Without(const std::string& text, const char* drop) {
    std::string out;
    for (char c : text)
        if (!std::strchr(drop, c)) out += c;
    return out;
}

void CheckText(const std::string& html) {
    const std::string stripped = StripNonContentHtml(html);
    const std::string text = HtmlToText(stripped, kPage);
    fuzz::Check(fuzz::IsValidUtf8(text), "the text is valid UTF-8", text);
    fuzz::Check(!text.empty() && text.back() == '\n', "the text ends with a line feed");
    fuzz::Check(text.size() == 1 || text[text.size() - 2] != '\n', "the text ends with exactly one line feed",
                text);
    fuzz::Check(
        text[0] == '\n' ? text.size() == 1 : !(text[0] == ' ' || (text[0] >= '\t' && text[0] <= '\r')),
        "the text never begins with white space", text);
    const size_t tags = static_cast<size_t>(std::count(stripped.begin(), stripped.end(), '<'));
    fuzz::Check(text.size() <= 6 * html.size() + tags * (kPage.size() + 8) + 16, "the text is bounded",
                std::to_string(text.size()) + " from " + std::to_string(html.size()));
    fuzz::Check(HtmlToText(StripNonContentHtml(html), kPage) == text, "the conversion is deterministic");
    fuzz::Check(CleanUpConvertedText(text) == text, "the clean-up is idempotent", text);
    const std::string title = ExtractHtmlTitle(stripped);
    fuzz::Check(fuzz::IsValidUtf8(title), "the title is valid UTF-8", title);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 65536) return 0;
    const fuzz::SplitInput input = fuzz::Split(data, size);
    const std::string html = RepairUtf8(input.body);
    CheckText(html);

    // The same bytes as the parts of a page around one hidden element: text
    // before it, the start tag's attributes, its content, text after it.
    static const char* const kHidden[] = {"script", "style", "textarea", "noscript", "iframe"};
    const std::string name = kHidden[(data[0] / 17) % 5];
    const std::vector<std::string> chunks = fuzz::Chunks(input);
    auto piece = [&](size_t i) { return i < chunks.size() ? RepairUtf8(chunks[i]) : std::string(); };
    const std::string before = Without(piece(0), "<\x01");
    // No ">" among the attributes: it would end the start tag there, and
    // what follows it would be content of the page's own choosing.
    const std::string attributes = Without(piece(1), ">\x01");
    const std::string content = Without(piece(2), "\x01");
    const std::string after = Without(piece(3), "<\x01");
    const std::string page =
        before + "<" + name + " " + attributes + ">" + kMark + content + "</" + name + ">" + after;
    const std::string text = HtmlToText(StripNonContentHtml(page), kPage);
    fuzz::Check(text.find(kMark) == std::string::npos, "nothing of a hidden element shows", page);
    CheckText(page);
    return 0;
}
