#include "widgets/file_box.h"

#include <algorithm>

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

std::vector<FileBoxPiece> BuildFileBox(const PresentedFile& file, const std::vector<FileAction>& actions) {
    std::string header = PresentedFileDisplayName(file);
    const std::string meta = FileMetaLine(file);
    if (!meta.empty()) header += "  " GLYPH_BULLET "  " + meta;
    size_t actionLength = 0;
    for (size_t i = 0; i < actions.size(); ++i)
        actionLength += (i ? 2 : 0) + CountCodePoints(FileActionLabel(actions[i]));
    const size_t headerLength = CountCodePoints(header);
    const size_t width = std::max({kMinBoxWidth, headerLength, actionLength});
    const std::string title = " " + FileKindTitle(file) + " ";
    const size_t titleLength = CountCodePoints(title);
    const size_t dashes = width + 2 > titleLength ? std::max<size_t>(2, width + 2 - titleLength) : 2;

    std::vector<FileBoxPiece> pieces;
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
