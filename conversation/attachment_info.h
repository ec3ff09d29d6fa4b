#pragma once

// The metadata of one attachment sent with a user message.

#include <cstdint>
#include <string>

enum class AttachmentKind : int32_t {
    Image = 0,
    TextFile = 1,
    PdfFile = 2,
    SpreadsheetFile = 3,
    WordDocument = 4,
    CsvFile = 5,
    ZipFile = 6,
};

struct AttachmentInfo {
    AttachmentKind kind = AttachmentKind::TextFile;
    std::string filename;
    std::string mimeType;
    int64_t byteSize = 0;
    std::string storagePath;  // relative to the conversation folder; empty unless stored there
};

// The name written under "kind"; Word and CSV files have no name of their own.
inline const char* AttachmentKindJsonName(AttachmentKind kind) {
    switch (kind) {
        case AttachmentKind::Image:
            return "image";
        case AttachmentKind::PdfFile:
            return "pdf_file";
        case AttachmentKind::SpreadsheetFile:
            return "spreadsheet_file";
        case AttachmentKind::ZipFile:
            return "zip_file";
        default:
            return "text_file";
    }
}
