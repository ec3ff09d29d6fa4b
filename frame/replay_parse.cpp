/*
 * Turns stored tool text back into card data. ParseSavedToolBlock splits the text into lines and
 * walks them once, giving status lines to ParseToolStatusLine, artifact lines to ParseFileCardJson
 * and fenced runs to ReadFenced. Title and icon are looked up from the tool's name, not read from
 * the text. IsFolderRelativeName stands apart and judges a name by its characters alone, without
 * looking at the disk. Nothing is kept between calls.
 */
#include "frame/replay_parse.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "tools/core/tool_card_look.h"

namespace {

constexpr const char* kToolPrefix = "[tool: ";
constexpr const char* kStatusPrefix = "[status:";

// Lines split at "\n", each without a final "\r" (files written on Windows).
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        // The piece after the last newline counts as a line, so "a\n" gives "a" and "", and an
        // empty text gives one empty line.
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The run of backticks that opens a fence (three or more), or 0.
size_t FenceLength(const std::string& line) {
    size_t n = 0;
    while (n < line.size() && line[n] == '`') ++n;
    return n >= 3 ? n : 0;
}

// Appends the lines after the fence at `open` up to the line equal to its
// backtick run (or the end); returns the index of the closing line.
size_t ReadFenced(const std::vector<std::string>& lines, size_t open, std::string& into) {
    // Only the backticks of the opening line count, so "```text" is closed by "```". The whole
    // line must match, which lets a four-backtick fence hold "```" as content.
    const std::string closing(FenceLength(lines[open]), '`');
    size_t i = open + 1;
    for (; i < lines.size() && lines[i] != closing; ++i) into += lines[i] + "\n";
    // For a fence that is never closed this is lines.size(), which also ends the caller's loop.
    return i;
}

}  // namespace

bool ParseSavedToolBlock(const std::string& text, ToolBlock& out) {
    // Requiring a newline guarantees that lines[1] exists below.
    if (text.rfind(kToolPrefix, 0) != 0 || text.find('\n') == std::string::npos) return false;
    const std::vector<std::string> lines = SplitLines(text);
    const std::string& first = lines[0];
    const size_t prefix = std::char_traits<char>::length(kToolPrefix);
    if (first.size() < prefix + 1 || first.back() != ']') return false;

    // Written only after the header tests have passed, so a refused text leaves the caller's block
    // alone.
    out = ToolBlock();
    // For "[tool: read]" the prefix is 7 of 12 characters, so 12 - 7 - 1 = 4 characters remain:
    // "read".
    const std::string name = first.substr(prefix, first.size() - prefix - 1);
    out.title = ToolDisplayName(name);
    out.commandEcho = lines[1].rfind("> ", 0) == 0 ? lines[1].substr(2) : lines[1];

    bool inArtifacts = false;
    for (size_t i = 2; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.rfind(kStatusPrefix, 0) == 0) {
            out.chips = ParseToolStatusLine(line);
            inArtifacts = false;
        } else if (line == "[artifacts]") {
            inArtifacts = true;
        } else if (inArtifacts) {
            const std::string card = TrimCopy(line);
            PresentedFile file;
            // A line that does not parse as a card is skipped; it does not fail the whole block.
            if (!card.empty() && ParseFileCardJson(card, file)) out.presentedFiles.push_back(std::move(file));
        } else if (line == "[error]") {
            // A heading without its block ends what can be read.
            if (i + 1 >= lines.size() || FenceLength(lines[i + 1]) == 0) break;
            // `i` now stands on the closing fence and the loop's increment steps past it.
            i = ReadFenced(lines, i + 1, out.error);
        } else if (const size_t fence = FenceLength(line)) {
            // The first text found after an opening fence becomes the detail. Bodies of several
            // fences are joined in `out.body`.
            if (out.detail.empty()) out.detail = TrimCopy(line.substr(fence));
            i = ReadFenced(lines, i, out.body);
        }
    }
    // The same icon the live card had: the tool's, or the warning sign.
    out.icon = ToolCardIcon(name, std::string(), out);
    return true;
}

std::vector<std::string> ParseToolStatusLine(const std::string& line) {
    std::vector<std::string> chips;
    if (line.rfind(kStatusPrefix, 0) != 0) return chips;
    const size_t start = std::char_traits<char>::length(kStatusPrefix);
    const size_t close = line.find(']', start);
    // Without a "]" the items run to the end of the line.
    const std::string items =
        TrimCopy(line.substr(start, close == std::string::npos ? close : close - start));
    size_t from = 0;
    for (;;) {
        const size_t comma = items.find(',', from);
        const std::string chip =
            TrimCopy(items.substr(from, comma == std::string::npos ? comma : comma - from));
        // Empty items are dropped: "[status: ok,, exit 0]" gives two chips.
        if (!chip.empty()) chips.push_back(chip);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    return chips;
}

bool ParseFileCardJson(const std::string& text, PresentedFile& out) {
    // Malformed JSON and values that cannot be converted both throw and end as false. `out` is
    // assigned only in the last step, so a failure leaves it unchanged.
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(text);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) return false;
        const Poco::JSON::Object::Ptr card = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!card) return false;
        // A null value counts as absent, so the field keeps its default instead of the conversion
        // throwing and losing the card.
        auto present = [&card](const char* key) { return card->has(key) && !card->isNull(key); };
        PresentedFile file;
        if (present("display_name")) file.displayName = card->get("display_name").convert<std::string>();
        if (present("language")) file.language = card->get("language").convert<std::string>();
        if (present("disk_path")) file.diskPath = card->get("disk_path").convert<std::string>();
        // Negative sizes become 0 before the cast; -1 would otherwise turn into the largest
        // unsigned value.
        if (present("size_bytes"))
            file.sizeBytes =
                static_cast<uint64_t>(std::max<int64_t>(0, card->get("size_bytes").convert<int64_t>()));
        if (present("line_count")) {
            // Read as 64 bits and then clamped, so 3000000000 becomes 2147483647 and -5 becomes 0.
            const int64_t lines = card->get("line_count").convert<int64_t>();
            file.lineCount =
                static_cast<int32_t>(std::clamp<int64_t>(lines, 0, std::numeric_limits<int32_t>::max()));
        }
        if (file.diskPath.empty()) return false;
        if (file.displayName.empty()) {
            // Both separators are searched, so Windows paths and paths with "/" each give their
            // last part.
            const size_t sep = file.diskPath.find_last_of("\\/");
            file.displayName = sep == std::string::npos ? file.diskPath : file.diskPath.substr(sep + 1);
        }
        // The file may have been edited by hand: what reaches a window is
        // valid UTF-8.
        file.displayName = RepairUtf8(file.displayName);
        file.language = RepairUtf8(file.language);
        out = std::move(file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string ToolDisplayName(const std::string& toolName) {
    return ToolCardLookFor(toolName).title;
}

std::string ToolIconForName(const std::string& toolName) {
    return ToolCardLookFor(toolName).icon;
}

bool IsFolderRelativeName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.find('\0') != std::string::npos) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = name.find('/', start);
        const size_t length = end == std::string::npos ? std::string::npos : end - start;
        // Whole steps are compared: "a/../b" is refused, while "a..b/c" passes.
        if (name.compare(start, length, "..") == 0) return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}
