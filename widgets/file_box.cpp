/*
 * Lays out a presented file as a text frame cut into pieces, so that each action label stands
 * apart from the frame text around it. BuildFileBox measures every part first, settles one inner
 * width, and only then emits the lines from top to bottom. Widths are counted in code points, not
 * bytes, because names and frame glyphs can take several bytes in UTF-8.
 */
#include "widgets/file_box.h"

#include <algorithm>
#include <cstdint>

#include "app/glyphs.h"
#include "platform/executable_content.h"
#include "widgets/file_labels.h"
#include "widgets/transcript_model.h"

namespace {

constexpr size_t kMinBoxWidth = 44;

std::string Repeat(const char* piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

}  // namespace

std::vector<FileAction> FileBoxActions(const PresentedFile& file) {
    std::vector<FileAction> actions;
    const bool onDisk = !file.diskPath.empty();
    // Markdown also counts as code or text, so it needs its own exception. The executable check
    // runs last, only for files that passed the others.
    if (onDisk && (!IsCodeOrTextFile(file) || IsMarkdownFile(file)) &&
        !platform::IsExecutableContent(file.diskPath)) {
        actions.push_back(FileAction::Open);
    }
    if (!file.content.empty() || onDisk) actions.push_back(FileAction::SaveAs);
    if (onDisk) actions.push_back(FileAction::OpenFolder);
    return actions;
}

const char* FileActionLabel(FileAction action) {
    switch (action) {
        case FileAction::Open:
            return "[Open]";
        case FileAction::SaveAs:
            return "[Save As...]";
        case FileAction::OpenFolder:
            return "[Open Folder]";
    }
    return "";
}

// Cuts on decoded characters, so a multi-byte UTF-8 sequence is never split.
std::string ShortenInMiddle(const std::string& text, size_t limit) {
    const std::u32string chars = DecodeUtf8(text);
    if (chars.size() <= limit) return text;
    if (limit == 0) return std::string();
    // The ellipsis takes one place. A limit of 10 keeps 9 characters, 3 from the start and 6 from
    // the end; a limit of 1 leaves the ellipsis alone.
    const size_t keep = limit - 1;
    const size_t head = keep * 2 / 5;
    return EncodeUtf8(chars.substr(0, head)) + GLYPH_ELLIPSIS +
           EncodeUtf8(chars.substr(chars.size() - (keep - head)));
}

std::vector<FileBoxPiece> BuildFileBox(const PresentedFile& file, const std::vector<FileAction>& actions,
                                       size_t maxColumns) {
    std::string name = PresentedFileDisplayName(file);
    std::string meta = FileMetaLine(file);
    const std::string separator = "  " GLYPH_BULLET "  ";
    // Counts two columns between neighbours, matching the gaps emitted below: "[Save As...]" and
    // "[Open Folder]" need 12 + 2 + 13 = 27.
    size_t actionLength = 0;
    for (size_t i = 0; i < actions.size(); ++i)
        actionLength += (i ? 2 : 0) + CountCodePoints(FileActionLabel(actions[i]));
    const std::string title = " " + FileKindTitle(file) + " ";
    const size_t titleLength = CountCodePoints(title);
    // The frame takes four columns ("│ " and " │"); what is left is the
    // widest a line inside may be.
    size_t widest = SIZE_MAX;
    // Actions and title are never shortened, so they can push the box beyond maxColumns.
    if (maxColumns > 4) widest = std::max({maxColumns - 4, actionLength, titleLength + 2, size_t{12}});
    const size_t minWidth = std::min(kMinBoxWidth, widest);
    size_t metaLength = meta.empty() ? 0 : CountCodePoints(separator) + CountCodePoints(meta);
    // The description goes before the name is cut below a third of the box.
    if (metaLength > 0 && widest != SIZE_MAX && CountCodePoints(name) + metaLength > widest &&
        widest < metaLength + widest / 3) {
        meta.clear();
        metaLength = 0;
    }
    if (widest != SIZE_MAX) name = ShortenInMiddle(name, widest - metaLength);
    std::string header = name;
    if (!meta.empty()) header += separator + meta;
    const size_t headerLength = CountCodePoints(header);
    const size_t width = std::max({minWidth, headerLength, actionLength});
    // The edge spans width + 2 because side lines pad with a space at each end. Width 44 and "
    // Code File " (11) give 35 dashes.
    const size_t dashes = width + 2 > titleLength ? std::max<size_t>(2, width + 2 - titleLength) : 2;

    std::vector<FileBoxPiece> pieces;
    // Joins consecutive frame text into one piece; only an action starts a new one.
    auto frame = [&pieces](const std::string& text) {
        if (!pieces.empty() && !pieces.back().isAction) {
            pieces.back().text += text;
        } else {
            pieces.push_back({text, false, FileAction::SaveAs});
        }
    };
    frame(GLYPH_BOX_TOP_LEFT + title + Repeat(GLYPH_BOX_HORIZONTAL, dashes) + GLYPH_BOX_TOP_RIGHT "\n");
    frame(GLYPH_BOX_VERTICAL " " + header + std::string(width - headerLength, ' ') +
          " " GLYPH_BOX_VERTICAL "\n");
    if (!actions.empty()) {
        frame(GLYPH_BOX_VERTICAL " " + std::string(width, ' ') + " " GLYPH_BOX_VERTICAL "\n");
        frame(GLYPH_BOX_VERTICAL " ");
        for (size_t i = 0; i < actions.size(); ++i) {
            if (i) frame("  ");
            pieces.push_back({FileActionLabel(actions[i]), true, actions[i]});
        }
        frame(std::string(width - actionLength, ' ') + " " GLYPH_BOX_VERTICAL "\n");
    }
    frame(GLYPH_BOX_BOTTOM_LEFT + Repeat(GLYPH_BOX_HORIZONTAL, width + 2) + GLYPH_BOX_BOTTOM_RIGHT);
    return pieces;
}
