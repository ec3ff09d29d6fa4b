#pragma once

// Brings a dropped document into the conversation's working folder so the
// tools can reach it by a relative path, then hands it to the composer.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// full path of the file in the working folder, its path relative to that folder
using DropImportHandler = std::function<bool(const std::string& fullPath, const std::string& relativePath)>;

// One kind of droppable file, built for each drop.
struct DropImportItem {
    std::string extension;  // lower case, without the dot; empty accepts any
    std::string label;      // the kind's name in messages
    std::string icon;       // one emoji put before the label
    uint64_t maxBytes = 0;
    DropImportHandler onImported;
};

class DropImporter {
public:
    struct Callbacks {
        std::function<bool(const std::string& path, const DropImportItem& item)> isBusy;
        std::function<void(const std::string& text)> postStatus;
        std::function<std::string()> workingFolder;
        std::function<void()> afterImport;
        std::function<void()> afterCopy;
        DropImportHandler importPdf;
        DropImportHandler importSpreadsheet;
        DropImportHandler importWordDocument;
        DropImportHandler importCsv;
        DropImportHandler importZip;
        DropImportHandler importText;
    };

    explicit DropImporter(Callbacks callbacks) : m_callbacks(std::move(callbacks)) {}

    // True exactly when the item's handler accepted the file. Refuses while
    // busy, for a missing file, a wrong extension, a file over the limit or
    // a missing working folder; copies a file from outside the working folder
    // under a free name. Every outcome is posted as a status line.
    bool ImportDroppedFile(const std::string& path, const DropImportItem& item);

    const Callbacks& GetCallbacks() const { return m_callbacks; }

private:
    Callbacks m_callbacks;
};

// The size text of the import notices: "1023 B", "1.0 KB", "1.5 MB".
std::string FormatDropSize(uint64_t bytes);

// The file's path relative to `base` ("sub/report.pdf"); false when the file
// does not lie inside the folder.
bool MakeToolRelativePath(const std::string& file, const std::string& base, std::string& out);

// A destination in `folder` that no file takes yet: the source's name, then
// "name (1).ext" to "name (9999).ext", then "name - imported.ext" untested.
std::string MakeUniqueImportName(const std::string& folder, const std::string& source);
