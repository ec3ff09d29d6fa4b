/*
 * Holds fixed captions, reasons and labels as constants, and builds the sentences that carry a
 * reason, a number or a name in small functions. A paste refusal is put together from a reason and
 * a fixed tail; the other builders put counts, patterns or a file name into set text. The
 * functions read nothing but their arguments and literals and keep no state, so they can be called
 * in any order. Everything is inline, so several source files can include the header without
 * duplicate definitions.
 */
#pragma once

// What the composer's attachments say: refused pastes, the attach dialog and
// its summaries, the chips' kind labels, the import kinds of drops and the
// notice for a macro-enabled Word file.

#include <cstddef>
#include <string>

#include "app/glyphs.h"

// A large paste.
inline constexpr const char* kPasteCaption = "Paste Text Attachment";
// The size is plain text here, so a change of the limit itself must be repeated in this sentence.
inline constexpr const char* kPasteTooLargeReason = "This paste exceeds the 64 MiB attachment limit.";
inline constexpr const char* kPasteLimitReason = "Remove an attachment before adding another.";
inline constexpr const char* kPasteFolderFailedReason = "Could not create the folder for this attachment.";
inline constexpr const char* kPasteAddFailedReason = "Could not add the pasted text attachment.";
inline constexpr const char* kPasteSaveFailedReason = "Could not save the pasted text attachment.";
inline constexpr const char* kPasteFinishFailedReason = "Could not finish saving the pasted text attachment.";
inline constexpr const char* kPasteNoNameReason = "Could not choose a filename for this attachment.";

// The reason must be a whole sentence without a line break at its end, since the tail brings its
// own blank line. The tail promises an unchanged draft and clipboard, so a caller may show this
// only if it has touched neither.
inline std::string PasteRefusalText(const std::string& reason) {
    return reason +
           "\n\nYour draft and clipboard have not been changed. Ctrl+Shift+V pastes directly into the "
           "message "
           "instead.";
}

// The "Attach files" dialog and what it says afterwards.
inline constexpr const char* kAttachFilesTitle = "Attach files";
inline constexpr const char* kAttachLimitCaption = "Attachment Limit";
inline constexpr const char* kUnsupportedFileCaption = "Unsupported File";
inline constexpr const char* kAttachWarningCaption = "Attachment Warning";

// The filter list around the text and code patterns.
inline std::string AttachFilesFilterText(const std::string& textPatterns) {
    // This is the wxWidgets wildcard form, pairs of description and patterns split by "|". The
    // given patterns go in twice, directly after "*.zip;" and as the text entry, so they must be
    // joined by ";" with no "|" and no ";" at either end, such as "*.txt;*.md". The order of the
    // pairs fixes the filter indexes: all supported files are 0, text and code files 6, all files
    // 7.
    return "All supported files|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;*.pdf;*.xlsx;*.docx;*.csv;*.zip;" +
           textPatterns +
           "|Image files (*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp)|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp"
           "|PDF documents (*.pdf)|*.pdf"
           "|Word documents (*.docx)|*.docx"
           "|Spreadsheets (*.xlsx;*.csv)|*.xlsx;*.csv"
           "|Archives (*.zip)|*.zip"
           "|Text & code files|" +
           textPatterns + "|All files (*.*)|*.*";
}

inline std::string AttachLimitText(size_t maxAttachments) {
    return "Maximum of " + std::to_string(maxAttachments) +
           " attachments reached.\nRemove some before adding more.";
}

inline std::string AttachSkippedText(int attachedSoFar, size_t maxAttachments) {
    return "Attached " + std::to_string(attachedSoFar) + " file(s). Remaining skipped (max " +
           std::to_string(maxAttachments) + " attachments).";
}

// This list is separate from the patterns in AttachFilesFilterText, so a type added there has to
// be added here by hand.
inline constexpr const char* kUnsupportedFileText =
    "Unsupported file type.\n\nSupported: images (png, jpg, gif, bmp, webp), PDF, XLSX, DOCX, "
    "ZIP, and "
    "text/code files (txt, md, json, cpp, h, py, js, csv, etc.).";

// The failures come first and the total second, so 2 and 5 give "2 of 5 file(s) could not be
// attached." Swapped arguments would still compile, because the integer types convert silently.
inline std::string AttachFailedCountText(int notAttached, size_t chosen) {
    return std::to_string(notAttached) + " of " + std::to_string(chosen) + " file(s) could not be attached.";
}

// The chips' kind labels.
inline constexpr const char* kImageKindLabel = "Image";
inline constexpr const char* kTextFileKindLabel = "Text file";
inline constexpr const char* kLargeTextKindLabel = "Text file (workspace)";
inline constexpr const char* kPdfKindLabel = "PDF document";
inline constexpr const char* kSpreadsheetKindLabel = "Spreadsheet";
inline constexpr const char* kWordDocumentKindLabel = "Word document";
inline constexpr const char* kCsvKindLabel = "CSV data";
inline constexpr const char* kZipKindLabel = "ZIP archive";
inline constexpr const char* kFileKindLabel = "File";

// The import kinds as the importer's transcript lines name them.
inline constexpr const char* kPdfImportLabel = "PDF";
// These differ from the chips' labels in wording and case, "Word Document" against "Word
// document", so the two sets cannot stand in for each other.
inline constexpr const char* kSpreadsheetImportLabel = "Spreadsheet";
inline constexpr const char* kWordDocumentImportLabel = "Word Document";
inline constexpr const char* kCsvImportLabel = "CSV";
inline constexpr const char* kZipImportLabel = "ZIP";
inline constexpr const char* kTextImportLabel = "Text file";

// The transcript notice for a dropped .docm file; `name` is the file's name
// without its folder.
inline std::string MacroDocumentNoticeText(const std::string& name) {
    std::string text = GLYPH_PAGE;
    // The glyph is joined to its neighbours at compile time, which works only while the macro is a
    // string literal. The "> " at the end puts the name on a quote line of its own, and the blank
    // line after the name ends that quote.
    text += " Word Document (.docm)  " GLYPH_MIDDLE_DOT "  not auto-attached\n> ";
    text += name;
    text +=
        "\n\nMacro-enabled .docm files can contain executable VBA macros, so Corvantis does not auto-attach "
        "them "
        "via drag-and-drop. If the file does not need macros, save it as .docx and try again. Otherwise "
        "place it "
        "manually in this conversation's working directory and ask the assistant to inspect it from there.";
    return text;
}
