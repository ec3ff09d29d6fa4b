#pragma once

// The attachments waiting in one window's composer until the next message
// is sent (at most 10). GUI thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "conversation/attachment_info.h"

namespace Poco {
class Logger;
}

enum class PendingAttachmentKind : int32_t {
    Image = 0,
    Text = 1,
    LargeText = 2,
    Pdf = 3,
    Spreadsheet = 4,
    WordDocument = 5,
    Csv = 6,
    Zip = 7,
};

struct PendingAttachment {
    PendingAttachmentKind kind = PendingAttachmentKind::Text;
    std::string content;   // Base64 (image), text, preview card, or tool argument (documents)
    std::string filename;  // file name with extension, no folder
    int64_t byteSize = 0;
    std::string savedPath;  // a pasted text's saved file
};

class PendingAttachments {
public:
    static constexpr size_t kMaxItems = 10;

    bool AddImageFile(const std::string& path);
    bool AddClipboardImage(const std::string& base64, const std::string& name);
    bool AddTextFile(const std::string& path);
    bool AddPastedText(const std::string& text, const std::string& savedPath);
    bool AddLargeTextAsVariable(const std::string& path, const std::string& toolArgument);
    bool AddPdf(const std::string& path, const std::string& toolArgument);
    bool AddSpreadsheet(const std::string& path, const std::string& toolArgument);
    bool AddWordDocument(const std::string& path, const std::string& toolArgument);
    bool AddCsv(const std::string& path, const std::string& toolArgument);
    bool AddZip(const std::string& path, const std::string& toolArgument);
    void Remove(size_t index);
    void Clear();

    std::vector<std::string> DisplayNames() const;
    std::vector<AttachmentInfo> BuildAttachmentInfos() const;
    const std::vector<PendingAttachment>& Items() const { return m_items; }
    size_t Count() const { return m_items.size(); }
    bool HasKind(PendingAttachmentKind kind) const;

    // Blocks put in front of the outgoing message text, one per item of a kind.
    std::string AppendTextBlocks(const std::string& text, bool cardsAllowed) const;
    std::string AppendLargeTextReferences(const std::string& text) const;
    std::string AppendPdfNotes(const std::string& text, bool agentMode) const;
    std::string AppendSpreadsheetNotes(const std::string& text, bool agentMode) const;
    std::string AppendWordNotes(const std::string& text, bool agentMode) const;
    std::string AppendCsvNotes(const std::string& text, bool agentMode) const;
    std::string AppendZipNotes(const std::string& text, bool agentMode) const;

    // Writes every pending image into attachmentsDir and fills the
    // storage_path of its (index-parallel) record.
    bool SaveImagesToDisk(const std::string& attachmentsDir, const std::string& storagePrefix,
                          unsigned messageIndex, std::vector<AttachmentInfo>& infos) const;
    // The body with the pending images in its last user message, or the body
    // unchanged.
    std::string InjectImagesIntoRequest(const std::string& requestJson) const;

    std::vector<PendingAttachment> m_items;
    Poco::Logger* m_logger = nullptr;
    std::function<void()> m_onChanged;

private:
    bool AddDocument(const std::string& path, const std::string& toolArgument,
                     std::initializer_list<const char*> extensions, PendingAttachmentKind kind,
                     const char* logStart, const char* logMiddle);
    void Appended(const std::string& logLine);
    void Log(const std::string& line) const;
    void LogError(const std::string& line) const;
    std::string PendingSuffix() const;
};

bool IsWholeWordPresent(const std::string& haystack, const std::string& word);
