/*
 * Maps a file path to a route, and an importer route to the item that carries its label, icon,
 * size limit and callback. The path alone picks the route, so a renamed file is treated as what
 * its name says. A macro-enabled Word file gets a route of its own on a drop, and its notice text
 * is built here too.
 */
#include "frame/drop_routing.h"

#include "app/glyphs.h"
#include "conversation/file_kinds.h"

namespace {

constexpr const char* kPageIcon = GLYPH_PAGE;
constexpr const char* kChartIcon = GLYPH_BAR_CHART;
constexpr const char* kBoxIcon = GLYPH_PACKAGE;

// Fields not assigned here keep the defaults of DropImportItem.
DropImportItem Item(const char* ext, const char* label, const char* icon, uint64_t limit,
                    const DropImportHandler& handler) {
    DropImportItem item;
    item.extension = ext;
    item.label = label;
    item.icon = icon;
    item.maxBytes = limit;
    item.onImported = handler;
    return item;
}

}  // namespace

FileRoute RouteForFile(const std::string& path, bool forDrop) {
    // The direct comparisons below match only a lower-case extension without its dot.
    const std::string ext = FileNameExtension(path);
    if (ext == "pdf") return FileRoute::Pdf;
    if (IsXlsxFileName(path)) return FileRoute::Spreadsheet;
    if (ext == "docx") return FileRoute::WordDocument;
    // When forDrop is false, a .docm name is not refused here but goes on to the tests below.
    if (forDrop && ext == "docm") return FileRoute::MacroWordDocument;
    if (IsCsvFileName(path)) return FileRoute::Csv;
    if (IsZipFileName(path)) return FileRoute::Zip;
    if (IsImageFileName(path)) return FileRoute::Image;
    // Tested last, so a name that an earlier test also accepts never becomes Text.
    if (IsTextLikeFileName(path)) return FileRoute::Text;
    return FileRoute::None;
}

DropImportItem DropImportItemFor(FileRoute route, const DropImporter::Callbacks& callbacks) {
    switch (route) {
        case FileRoute::Pdf:
            return Item("pdf", "PDF", kPageIcon, kDropDocumentMaxBytes, callbacks.importPdf);
        case FileRoute::Spreadsheet:
            return Item("xlsx", "Spreadsheet", kChartIcon, kDropDocumentMaxBytes,
                        callbacks.importSpreadsheet);
        case FileRoute::WordDocument:
            return Item("docx", "Word Document", kPageIcon, kDropDocumentMaxBytes,
                        callbacks.importWordDocument);
        case FileRoute::Csv:
            return Item("csv", "CSV", kChartIcon, kDropDocumentMaxBytes, callbacks.importCsv);
        case FileRoute::Zip:
            return Item("zip", "ZIP", kBoxIcon, kDropDocumentMaxBytes, callbacks.importZip);
        // Text has the lower limit, 67108864 bytes against 104857600 for the other items.
        case FileRoute::Text:
            return Item("", "Text file", kPageIcon, kDropLargeTextMaxBytes, callbacks.importText);
        // None, Image and MacroWordDocument end here with a default item, so the caller has to
        // deal with those routes itself.
        default:
            return DropImportItem();
    }
}

std::string MacroDocumentNotice(const std::string& path) {
    std::string text = kPageIcon;
    // The glyph macro must expand to a string literal, as it is joined to its neighbours at
    // compile time. In Markdown the "> " makes the file name a quote, which the blank line after
    // it ends.
    text += " Word Document (.docm)  " GLYPH_MIDDLE_DOT "  not auto-attached\n> ";
    text += FileNameOfPath(path);
    text +=
        "\n\nMacro-enabled .docm files can contain executable VBA macros, so Corvantis does not auto-attach "
        "them "
        "via drag-and-drop. If the file does not need macros, save it as .docx and try again. Otherwise "
        "place it "
        "manually in this conversation's working directory and ask the assistant to inspect it from there.";
    return text;
}
