#pragma once

// Which per-type function takes a dropped or picked file, the import kinds
// handed to the DropImporter, and the notice for macro-enabled Word files.

#include <cstdint>
#include <string>

#include "tools/files/drop_importer.h"

enum class FileRoute {
    None,
    Pdf,
    Spreadsheet,
    WordDocument,
    MacroWordDocument,  // drops only: refused with a notice
    Csv,
    Zip,
    Image,
    Text,
};

constexpr uint64_t kDropDocumentMaxBytes = 104857600;  // 100 MiB
constexpr uint64_t kDropLargeTextMaxBytes = 67108864;  // 64 MiB
constexpr uint64_t kDirectTextMaxBytes = 12288;        // attached inline up to this size

// The first matching type in the fixed order; `forDrop` adds the .docm row.
FileRoute RouteForFile(const std::string& path, bool forDrop);

// The importer's item for an importer route (PDF to ZIP, and Text for a large
// text file); the handler is the matching callback of `callbacks`.
DropImportItem DropImportItemFor(FileRoute route, const DropImporter::Callbacks& callbacks);

// The transcript notice for a dropped .docm file (the name without its folder).
std::string MacroDocumentNotice(const std::string& path);
