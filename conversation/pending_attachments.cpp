/*
 * Collects the files, images and pasted text waiting to go out with a message, as an ordered list
 * of items. Each adding method checks the item limit and its input first, so a refused attachment
 * leaves the list unchanged and notifies nobody. An accepted one is appended, and Appended then
 * logs it and calls the change callback. Images are held as Base64 and small texts as decoded
 * UTF-8, while large texts are reduced to a preview card and documents to the argument a tool
 * needs to open them. BuildAttachmentInfos turns the list into descriptions without the content.
 */
#include "platform/fs.h"
#include "conversation/pending_attachments.h"

#include <sys/stat.h>

#include <Poco/Logger.h>

#include "app/path_helpers.h"
#include "conversation/file_kinds.h"
#include "conversation/json_text.h"
#include "conversation/large_output.h"

namespace {

constexpr int64_t kMaxImageBytes = 52428800;      // 50 MiB
// 52428800 bytes fill 17476267 groups of three, the last one padded, at four characters each:
// 69905068, and 16 more make this value.
constexpr size_t kMaxClipboardBase64 = 69905084;  // Base64 of 50 MiB, plus 16
constexpr int64_t kMaxTextFileBytes = 102400;     // 100 KiB
constexpr int64_t kMaxLargeTextBytes = 67108864;  // 64 MiB

// stat follows links, so a link to a regular file is accepted while folders, pipes and devices are
// not. size is left unset on false, so callers must test the result before they read it.
bool RegularFileSize(const std::string& path, int64_t& size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<int64_t>(st.st_size);
    return true;
}

bool IsExistingFile(const std::string& path) {
    int64_t size;
    return RegularFileSize(path, size);
}

// UTF-16 to UTF-8; false for odd lengths, lone surrogates or no text.
bool Utf16ToUtf8(const std::string& bytes, size_t from, bool bigEndian, std::string& out) {
    // A text that consists of nothing but its byte-order mark is refused by the first test.
    if (from >= bytes.size() || (bytes.size() - from) % 2 != 0) return false;
    std::wstring wide;
    wide.reserve((bytes.size() - from) / 2);
    auto unit = [&](size_t i) {
        const unsigned char a = static_cast<unsigned char>(bytes[i]),
                            b = static_cast<unsigned char>(bytes[i + 1]);
        // Little-endian bytes 3D D8 give 0xD83D; in big-endian order the same unit is stored as D8
        // 3D.
        return static_cast<uint32_t>(bigEndian ? (a << 8) | b : (b << 8) | a);
    };
    for (size_t i = from; i < bytes.size(); i += 2) {
        uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF) {
            // The second half of the pair needs bytes i + 2 and i + 3, so a text that ends after
            // the first half is refused.
            if (i + 3 >= bytes.size()) return false;
            uint32_t lo = unit(i + 2);
            if (lo < 0xDC00 || lo > 0xDFFF) return false;
            // Joins the pair into one code point: 0xD83D and 0xDE00 give 0x10000 + 0xF400 + 0x200
            // = 0x1F600. This relies on wchar_t being 32 bits wide, as it is on Linux.
            wide.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00)));
            // Skips the second half; the loop's own step covers the first.
            i += 2;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        } else {
            wide.push_back(static_cast<wchar_t>(u));
        }
    }
    out = WideToUtf8(wide);
    return !out.empty();
}

// Decodes by byte-order mark. Whatever the bytes were, the result is valid
// UTF-8: a Latin-1 or otherwise broken text is repaired, not passed on.
std::string DecodeTextBytes(const std::string& bytes, bool* utf16Mark) {
    // Starts as the raw bytes, so a failed UTF-16 conversion leaves them in place for the repair
    // at the end.
    std::string text = bytes;
    bool utf16 = false;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        utf16 = true;
        std::string converted;
        if (Utf16ToUtf8(bytes, 2, false, converted)) text = converted;
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        utf16 = true;
        std::string converted;
        if (Utf16ToUtf8(bytes, 2, true, converted)) text = converted;
    } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        // The mark is dropped so that the text doesn't begin with an invisible U+FEFF.
        text = bytes.substr(3);
    }
    // Reports which mark was found, independent of how the conversion went.
    if (utf16Mark) *utf16Mark = utf16;
    return ValidUtf8(std::move(text));
}

// File names on this platform can be arbitrary bytes, so the name is repaired before it is shown,
// logged or stored in an item.
std::string DisplayFileName(const std::string& path) {
    return ValidUtf8(FileNameOfPath(path));
}

}  // namespace

void PendingAttachments::Log(const std::string& line) const {
    if (m_logger) m_logger->information(line);
}

void PendingAttachments::LogError(const std::string& line) const {
    if (m_logger) m_logger->error(line);
}

// Reads the current size, so it must be called after the item was added for the count to include
// it.
std::string PendingAttachments::PendingSuffix() const {
    return " [" + std::to_string(m_items.size()) + " pending]";
}

// Call only after the item is in the list: the callback may read the list at once and should find
// the new entry.
void PendingAttachments::Appended(const std::string& logLine) {
    Log(logLine);
    if (m_onChanged) m_onChanged();
}

bool PendingAttachments::HasKind(PendingAttachmentKind kind) const {
    for (const PendingAttachment& item : m_items)
        if (item.kind == kind) return true;
    return false;
}

bool PendingAttachments::AddImageFile(const std::string& path) {
    if (m_items.size() >= kMaxItems) return false;
    int64_t size;
    // The size is checked before reading, so an oversized file is not loaded. Exactly 50 MiB is
    // still accepted.
    if (!RegularFileSize(path, size) || size > kMaxImageBytes) return false;
    std::string base64 = ReadFileAsBase64(path);
    if (base64.empty()) return false;
    const std::string name = DisplayFileName(path);
    // Taken before the move below, which leaves base64 without its content.
    const size_t length = base64.size();
    m_items.push_back({PendingAttachmentKind::Image, std::move(base64), name, size, std::string()});
    Appended("Image attached: " + name + " (" + std::to_string(length) + " bytes base64)" + PendingSuffix());
    return true;
}

bool PendingAttachments::AddClipboardImage(const std::string& base64, const std::string& name) {
    if (m_items.size() >= kMaxItems) return false;
    if (base64.empty() || base64.size() > kMaxClipboardBase64) return false;
    const std::string shown = ValidUtf8(name);
    // The size is recorded as 0 because only the encoded text is known here and it is not decoded
    // to measure it.
    m_items.push_back({PendingAttachmentKind::Image, base64, shown, 0, std::string()});
    Appended("Image attached (clipboard): " + shown + " (" + std::to_string(base64.size()) +
             " bytes base64)" + PendingSuffix());
    return true;
}

// The item records the size on disk, while the log line gives the decoded length. They differ for
// UTF-16: "hi" with its mark takes 6 bytes in the file and 2 as text.
bool PendingAttachments::AddTextFile(const std::string& path) {
    if (m_items.size() >= kMaxItems) return false;
    int64_t size;
    if (!RegularFileSize(path, size) || size > kMaxTextFileBytes) return false;
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes)) return false;
    std::string text = DecodeTextBytes(bytes, nullptr);
    const std::string name = DisplayFileName(path);
    const size_t length = text.size();
    m_items.push_back({PendingAttachmentKind::Text, std::move(text), name, size, std::string()});
    Appended("Text file attached: " + name + " (" + std::to_string(length) + " bytes)" + PendingSuffix());
    return true;
}

// Expects the caller to have saved the text already. This is the one adding method that fills the
// item's last field, with the path of that saved copy.
bool PendingAttachments::AddPastedText(const std::string& text, const std::string& savedPath) {
    if (m_items.size() >= kMaxItems) return false;
    if (text.empty() || text.size() > static_cast<size_t>(kMaxLargeTextBytes)) return false;
    int64_t size;
    // Requires an absolute path to a regular file of the same length as the text, which catches a
    // missing or partly written copy. Only lengths are compared, not contents.
    if (savedPath.empty() || savedPath[0] != '/' || !RegularFileSize(savedPath, size) ||
        size != static_cast<int64_t>(text.size()))
        return false;
    const std::string name = DisplayFileName(savedPath);
    // The recorded size is that of the text as pasted; repairing malformed UTF-8 can make the
    // stored text longer.
    m_items.push_back(
        {PendingAttachmentKind::Text, ValidUtf8(text), name, static_cast<int64_t>(text.size()), savedPath});
    Appended("Pasted text attached: " + name + " (" + std::to_string(text.size()) + " bytes)");
    return true;
}

// Keeps only the preview card, so up to 64 MiB of text don't stay in memory or enter the message.
// The file remains where it is, and the card names it by toolArgument, or by its file name when
// that is empty.
bool PendingAttachments::AddLargeTextAsVariable(const std::string& path, const std::string& toolArgument) {
    if (m_items.size() >= kMaxItems) return false;
    int64_t size;
    if (!RegularFileSize(path, size) || size > kMaxLargeTextBytes) return false;
    std::string bytes;
    if (!platform::ReadWholeFile(path, bytes)) return false;
    bool utf16 = false;
    const std::string text = DecodeTextBytes(bytes, &utf16);
    // Gives the raw bytes back before the card is built; clear() would normally keep the memory
    // allocated.
    std::string().swap(bytes);
    const std::string name = DisplayFileName(path);
    const std::string display = toolArgument.empty() ? name : ValidUtf8(toolArgument);
    LargeOutputLimits limits;  // 12288, 14, 8, 2560, 24, 2048
    // The outline is chosen by the real file name, not by display, so the tool argument has no
    // influence on it.
    std::string card = BuildLargeOutputPreviewCard(display, text, name, limits, false, utf16);
    m_items.push_back({PendingAttachmentKind::LargeText, std::move(card), name, size, std::string()});
    Appended("Large text attached as variable: " + name + " -> " + display + PendingSuffix());
    return true;
}

// Shared by all document kinds. The file's contents are not read: the item's content is just the
// argument for the tool that will open it, or the file name when none was given.
bool PendingAttachments::AddDocument(const std::string& path, const std::string& toolArgument,
                                     std::initializer_list<const char*> extensions,
                                     PendingAttachmentKind kind, const char* logStart,
                                     const char* logMiddle) {
    if (m_items.size() >= kMaxItems || !IsExistingFile(path)) return false;
    const std::string ext = FileNameExtension(path);
    bool accepted = false;
    // Compares text, not pointers, since ext is a std::string. The listed extensions carry no dot.
    for (const char* e : extensions) accepted |= ext == e;
    if (!accepted) return false;
    int64_t size = 0;
    // A second look at the file: if it has vanished since the check above, the item is still
    // added, with size 0.
    if (!RegularFileSize(path, size)) size = 0;
    const std::string name = DisplayFileName(path);
    const std::string content = toolArgument.empty() ? name : ValidUtf8(toolArgument);
    m_items.push_back({kind, content, name, size, std::string()});
    Appended(std::string(logStart) + name + logMiddle + content + PendingSuffix());
    return true;
}

bool PendingAttachments::AddPdf(const std::string& path, const std::string& toolArgument) {
    return AddDocument(path, toolArgument, {"pdf"}, PendingAttachmentKind::Pdf,
                       "PDF attached: ", " -> pdf_extract_text arg: ");
}

bool PendingAttachments::AddSpreadsheet(const std::string& path, const std::string& toolArgument) {
    return AddDocument(path, toolArgument, {"xlsx"}, PendingAttachmentKind::Spreadsheet,
                       "Spreadsheet attached: ", " -> xlsx tool arg: ");
}

// Macro-enabled documents (docm) share the kind, and so the tool, of docx files.
bool PendingAttachments::AddWordDocument(const std::string& path, const std::string& toolArgument) {
    return AddDocument(path, toolArgument, {"docx", "docm"}, PendingAttachmentKind::WordDocument,
                       "DOCX attached: ", " -> docx tool arg: ");
}

bool PendingAttachments::AddCsv(const std::string& path, const std::string& toolArgument) {
    return AddDocument(path, toolArgument, {"csv"}, PendingAttachmentKind::Csv,
                       "CSV attached: ", " -> csv tool arg: ");
}

bool PendingAttachments::AddZip(const std::string& path, const std::string& toolArgument) {
    return AddDocument(path, toolArgument, {"zip"}, PendingAttachmentKind::Zip,
                       "ZIP attached: ", " -> zip tool arg: ");
}

void PendingAttachments::Remove(size_t index) {
    if (index >= m_items.size()) return;
    // Logged before the erase because the name is read from the item; the count is lowered by one
    // for the same reason. An index out of range does nothing, not even notify.
    Log("Attachment removed: " + m_items[index].filename + " [" + std::to_string(m_items.size() - 1) +
        " remaining]");
    m_items.erase(m_items.begin() + static_cast<std::ptrdiff_t>(index));
    if (m_onChanged) m_onChanged();
}

void PendingAttachments::Clear() {
    // An empty list returns early, so the callback runs only when something really changed.
    if (m_items.empty()) return;
    Log("All attachments cleared (" + std::to_string(m_items.size()) + " removed)");
    m_items.clear();
    if (m_onChanged) m_onChanged();
}

// Names come in list order, so a position in this result is also the index Remove expects, until
// the list changes.
std::vector<std::string> PendingAttachments::DisplayNames() const {
    std::vector<std::string> names;
    for (const PendingAttachment& item : m_items) names.push_back(item.filename);
    return names;
}

// Yields one entry per item in the same order, with the content left out.
std::vector<AttachmentInfo> PendingAttachments::BuildAttachmentInfos() const {
    std::vector<AttachmentInfo> infos;
    for (const PendingAttachment& item : m_items) {
        AttachmentInfo info;
        switch (item.kind) {
            case PendingAttachmentKind::Image:
                info.kind = AttachmentKind::Image;
                break;
            case PendingAttachmentKind::Pdf:
                info.kind = AttachmentKind::PdfFile;
                break;
            case PendingAttachmentKind::Spreadsheet:
                info.kind = AttachmentKind::SpreadsheetFile;
                break;
            case PendingAttachmentKind::WordDocument:
                info.kind = AttachmentKind::WordDocument;
                break;
            case PendingAttachmentKind::Csv:
                info.kind = AttachmentKind::CsvFile;
                break;
            case PendingAttachmentKind::Zip:
                info.kind = AttachmentKind::ZipFile;
                break;
            // Text and LargeText both end up here, so a preview card is described as an ordinary
            // text file.
            default:
                info.kind = AttachmentKind::TextFile;
                break;
        }
        info.filename = item.filename;
        // Derived from the displayed name alone, so a clipboard image depends on the name its
        // caller supplied.
        info.mimeType = MimeTypeForFileName(item.filename);
        info.byteSize = item.byteSize;
        infos.push_back(std::move(info));
    }
    return infos;
}
