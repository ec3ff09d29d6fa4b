#include "frame/composer_paste.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <wx/defs.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "conversation/base64_text.h"
#include "conversation/pending_attachments.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"

namespace {

constexpr const char* kTextPatterns =
    "*.txt;*.md;*.json;*.cpp;*.h;*.hpp;*.py;*.js;*.ts;*.jsx;*.tsx;*.css;*.html;*.xml;*.yaml;*.yml;*.toml;*."
    "log;"
    "*.ini;*.cfg;*.sh;*.bat;*.rs;*.go;*.java;*.kt;*.swift;*.rb;*.php;*.sql;*.dockerfile;.env;.gitignore";

}  // namespace

std::string PastedTextFileName(const std::tm& localTime, int attempt) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &localTime);
    std::string name = std::string("Pasted-text-") + stamp;
    if (attempt > 0) name += "-" + std::to_string(attempt);
    return name + ".txt";
}

std::string PasteRefusalReason(size_t bytes, size_t pendingCount) {
    if (bytes > kPasteAttachmentMaxBytes) return "This paste exceeds the 64 MiB attachment limit.";
    if (pendingCount >= kComposerMaxAttachments) return "Remove an attachment before adding another.";
    return std::string();
}

std::string PasteRefusalMessage(const std::string& reason) {
    return reason +
           "\n\nYour draft and clipboard have not been changed. Ctrl+Shift+V pastes directly into the "
           "message "
           "instead.";
}

PastedTextFile SavePastedTextFile(const std::string& folder, const std::string& text,
                                  const std::tm& localTime) {
    PastedTextFile result;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string path = folder + "/" + PastedTextFileName(localTime, attempt);
        if (platform::PathExists(path)) continue;
        platform::DurableWriteOptions options;
        options.mode = 0666;
        options.replace = false;
        platform::DurableFileWriter file(path, options);
        if (!file.Ok()) {
            result.error = "Could not save the pasted text attachment.";
            return result;
        }
        if (!file.Write(text.data(), text.size()) || (!file.Commit() && !file.Committed())) {
            // Someone took the name while the text was written: try the next one.
            if (file.FailedStep() == platform::DurableStep::Rename && file.ErrorCode() == EEXIST) continue;
            result.error = "Could not finish saving the pasted text attachment.";
            return result;
        }
        result.ok = true;
        result.path = path;
        return result;
    }
    result.error = "Could not choose a filename for this attachment.";
    return result;
}

std::string AttachmentKindLabel(const PendingAttachment& item) {
    switch (item.kind) {
        case PendingAttachmentKind::Image:
            return "Image";
        case PendingAttachmentKind::Text:
            return "Text file";
        case PendingAttachmentKind::LargeText:
            return "Text file (workspace)";
        case PendingAttachmentKind::Pdf:
            return "PDF document";
        case PendingAttachmentKind::Spreadsheet:
            return "Spreadsheet";
        case PendingAttachmentKind::WordDocument:
            return "Word document";
        case PendingAttachmentKind::Csv:
            return "CSV data";
        case PendingAttachmentKind::Zip:
            return "ZIP archive";
    }
    return "File";
}

std::string AttachmentThumbnailKey(const PendingAttachment& item) {
    return item.filename + "|" + std::to_string(item.content.size()) + "|" +
           item.content.substr(0, std::min<size_t>(24, item.content.size()));
}

wxImage DecodeAttachmentImage(const PendingAttachment& item) {
    std::string bytes;
    if (item.content.empty() || !DecodeBase64(item.content, bytes) || bytes.empty()) return wxImage();
    wxLogNull quiet;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk()) return wxImage();
    return image;
}

wxImage AttachmentThumbnailCache::Get(const PendingAttachment& item) {
    const std::string key = AttachmentThumbnailKey(item);
    if (auto it = m_images.find(key); it != m_images.end()) return it->second;
    wxImage image = DecodeAttachmentImage(item);
    if (!image.IsOk()) return image;
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    if (width > kThumbnailMaxSide || height > kThumbnailMaxSide) {
        const double factor = std::min(static_cast<double>(kThumbnailMaxSide) / width,
                                       static_cast<double>(kThumbnailMaxSide) / height);
        image = image.Scale(std::max(1, static_cast<int>(width * factor)),
                            std::max(1, static_cast<int>(height * factor)), wxIMAGE_QUALITY_HIGH);
    }
    if (m_images.size() > kThumbnailCacheEntries - 1) m_images.clear();
    m_images[key] = image;
    return image;
}

int ComposerAutoHeightFor(int charHeight, int lines) {
    const int lineHeight = charHeight + 4;
    if (lines < 2) return std::max(lineHeight, kComposerMinHeight);
    return std::max(lineHeight * std::min(lines, 5), kComposerMinHeight);
}

int ComposerHeightCap(int clientHeight) {
    return std::max(clientHeight / 2, kComposerMinHeight);
}

int DraggedComposerHeight(int startHeight, int startScreenY, int screenY, int clientHeight) {
    const int wanted = startHeight + startScreenY - screenY;
    return std::max(std::min(wanted, ComposerHeightCap(clientHeight)), kComposerMinHeight);
}

std::string AttachFilesWildcard() {
    const std::string text = kTextPatterns;
    return "All supported files|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;*.pdf;*.xlsx;*.docx;*.csv;*.zip;" +
           text +
           "|Image files (*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp)|*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp"
           "|PDF documents (*.pdf)|*.pdf"
           "|Word documents (*.docx)|*.docx"
           "|Spreadsheets (*.xlsx;*.csv)|*.xlsx;*.csv"
           "|Archives (*.zip)|*.zip"
           "|Text & code files|" +
           text + "|All files (*.*)|*.*";
}

std::string WithUpperCasePatterns(const std::string& wildcard) {
    // Fields alternate: a filter's name, then its ";"-separated patterns.
    std::string out;
    size_t start = 0;
    for (int field = 0;; ++field) {
        const size_t bar = wildcard.find('|', start);
        const std::string text =
            wildcard.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (field % 2 == 0) {
            out += text;
        } else {
            std::string patterns;
            size_t from = 0;
            for (;;) {
                const size_t semi = text.find(';', from);
                const std::string pattern =
                    text.substr(from, semi == std::string::npos ? std::string::npos : semi - from);
                patterns += (patterns.empty() ? "" : ";") + pattern;
                std::string upper = pattern;
                for (char& c : upper)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                if (pattern.rfind("*.", 0) == 0 && upper != pattern) patterns += ";" + upper;
                if (semi == std::string::npos) break;
                from = semi + 1;
            }
            out += patterns;
        }
        if (bar == std::string::npos) break;
        out += '|';
        start = bar + 1;
    }
    return out;
}

AttachNotice AttachLimitNotice() {
    return {true,
            "Maximum of " + std::to_string(kComposerMaxAttachments) +
                " attachments reached.\nRemove some before adding more.",
            "Attachment Limit", wxOK | wxICON_INFORMATION};
}

AttachNotice AttachSkippedNotice(int attachedSoFar) {
    return {true,
            "Attached " + std::to_string(attachedSoFar) + " file(s). Remaining skipped (max " +
                std::to_string(kComposerMaxAttachments) + " attachments).",
            "Attachment Limit", wxOK | wxICON_INFORMATION};
}

AttachNotice AttachSummaryNotice(int attached, int failed, int unsupported, size_t chosen) {
    if (unsupported > 0 && attached == 0 && failed == 0)
        return {true,
                "Unsupported file type.\n\nSupported: images (png, jpg, gif, bmp, webp), PDF, XLSX, DOCX, "
                "ZIP, and "
                "text/code files (txt, md, json, cpp, h, py, js, csv, etc.).",
                "Unsupported File", wxOK | wxICON_INFORMATION};
    if (failed > 0 || unsupported > 0)
        return {true,
                std::to_string(failed + unsupported) + " of " + std::to_string(chosen) +
                    " file(s) could not be attached.",
                "Attachment Warning", wxOK | wxICON_WARNING};
    return {};
}
