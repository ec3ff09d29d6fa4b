#include "widgets/tool_block_texts.h"

#include "app/glyphs.h"
#include "widgets/transcript_model.h"

namespace {

constexpr size_t kSummaryLimit = 200;
constexpr size_t kSummaryKept = 196;

}  // namespace

std::string ToolSummaryLine(const std::string& commandEcho, bool* cut) {
    std::string line;
    line.reserve(commandEcho.size());
    for (char c : commandEcho) {
        if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        if (c == ' ' && !line.empty() && line.back() == ' ') continue;
        line += c;
    }
    std::u32string chars = DecodeUtf8(line);
    const bool shortened = chars.size() > kSummaryLimit;
    if (cut) *cut = shortened;
    if (!shortened) return line;
    return EncodeUtf8(chars.substr(0, kSummaryKept)) + GLYPH_ELLIPSIS;
}

std::string TrimTrailingSpace(const std::string& text) {
    size_t end = text.find_last_not_of(" \t\r\n\f\v");
    return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

ToolBlockTexts BuildToolBlockTexts(const ToolBlock& block, bool startExpanded) {
    ToolBlockTexts texts;
    bool cut = false;
    texts.summary = ToolSummaryLine(block.commandEcho, &cut);
    texts.details = block.body;
    if (cut && !block.requiresApproval) {
        texts.details = "Full command:\n" + block.commandEcho;
        if (!block.body.empty()) texts.details += "\n\nOutput:\n" + block.body;
    }
    texts.hasDetails = !texts.details.empty() || !block.error.empty();
    texts.expanded = texts.hasDetails && (startExpanded || ToolBlockShowsFailure(block));
    if (!block.icon.empty() || !block.title.empty()) {
        if (!block.icon.empty()) texts.header = block.icon + " ";
        texts.header += block.title;
        for (const auto& chip : block.chips) texts.header += "  " GLYPH_MIDDLE_DOT "  " + chip;
    }
    return texts;
}
