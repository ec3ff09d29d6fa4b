/*
 * Supplies the composer's naming, limits, texts and height arithmetic as functions that open no
 * window themselves. A large paste is checked by PasteRefusalReason() and written by
 * SavePastedTextFile(), which reports its outcome in a result struct for the caller to show.
 * Pending images go from Base64 through DecodeAttachmentImage() to a scaled thumbnail. The
 * thumbnail map is the one piece of state kept between calls; the rest is computed from the
 * arguments. The notice functions return text and style, and leave showing the box to the caller.
 */
#include "frame/composer_paste.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include <wx/defs.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "conversation/base64_text.h"
#include "frame/attachment_texts.h"
#include "conversation/pending_attachments.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"

namespace {

constexpr const char* kTextPatterns =
    "*.txt;*.md;*.json;*.cpp;*.h;*.hpp;*.py;*.js;*.ts;*.jsx;*.tsx;*.css;*.html;*.xml;*.yaml;*.yml;*.toml;*."
    "log;"
    "*.ini;*.cfg;*.sh;*.bat;*.rs;*.go;*.java;*.kt;*.swift;*.rb;*.php;*.sql;*.dockerfile;.env;.gitignore";

}  // namespace

// The stamp takes 15 characters for a four-digit year, so the 32-byte buffer has room to spare.
// Attempt 0 gives the plain name; attempt 2 ends in "-2.txt".
std::string PastedTextFileName(const std::tm& localTime, int attempt) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &localTime);
    std::string name = std::string("Pasted-text-") + stamp;
    if (attempt > 0) name += "-" + std::to_string(attempt);
    return name + ".txt";
}

// Size is tested before count, so a paste that breaks both rules is reported as too large. Exactly
// kPasteAttachmentMaxBytes still passes, while a list already holding kComposerMaxAttachments
// items takes no more.
std::string PasteRefusalReason(size_t bytes, size_t pendingCount) {
    if (bytes > kPasteAttachmentMaxBytes) return kPasteTooLargeReason;
    if (pendingCount >= kComposerMaxAttachments) return kPasteLimitReason;
    return std::string();
}

std::string PasteRefusalMessage(const std::string& reason) {
    return PasteRefusalText(reason);
}

// Each attempt asks for the next name in the same second: plain, then "-1", "-2" and so on. A
// taken name moves on to the next, while other failures end the search at once with their reason.
// On success only `path` is set, on failure only `error`.
PastedTextFile SavePastedTextFile(const std::string& folder, const std::string& text,
                                  const std::tm& localTime) {
    PastedTextFile result;
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const std::string path = folder + "/" + PastedTextFileName(localTime, attempt);
        // Just a shortcut past names already in use. Another process can still create the file
        // after this test, so replace = false and the EEXIST check below decide the matter.
        if (platform::PathExists(path)) continue;
        platform::DurableWriteOptions options;
        options.mode = 0666;
        options.replace = false;
        platform::DurableFileWriter file(path, options);
        if (!file.Ok()) {
            result.error = kPasteSaveFailedReason;
            return result;
        }
        // Commit() can report failure although the file is already in place. Committed() tells
        // that case apart, so the paste counts as saved and isn't written a second time under
        // another name.
        if (!file.Write(text.data(), text.size()) || (!file.Commit() && !file.Committed())) {
            // Someone took the name while the text was written: try the next one.
            if (file.FailedStep() == platform::DurableStep::Rename && file.ErrorCode() == EEXIST) continue;
            result.error = kPasteFinishFailedReason;
            return result;
        }
        result.ok = true;
        result.path = path;
        return result;
    }
    result.error = kPasteNoNameReason;
    return result;
}

std::string AttachmentKindLabel(const PendingAttachment& item) {
    switch (item.kind) {
        case PendingAttachmentKind::Image:
            return kImageKindLabel;
        case PendingAttachmentKind::Text:
            return kTextFileKindLabel;
        case PendingAttachmentKind::LargeText:
            return kLargeTextKindLabel;
        case PendingAttachmentKind::Pdf:
            return kPdfKindLabel;
        case PendingAttachmentKind::Spreadsheet:
            return kSpreadsheetKindLabel;
        case PendingAttachmentKind::WordDocument:
            return kWordDocumentKindLabel;
        case PendingAttachmentKind::Csv:
            return kCsvKindLabel;
        case PendingAttachmentKind::Zip:
            return kZipKindLabel;
    }
    // Reached only by a kind value without a case above, so the switch needs no default.
    return kFileKindLabel;
}

// Built from the name, the payload's length and its first 24 characters, so a lookup doesn't have
// to keep or compare whole images. 24 Base64 characters stand for 18 bytes of the file.
std::string AttachmentThumbnailKey(const PendingAttachment& item) {
    return item.filename + "|" + std::to_string(item.content.size()) + "|" +
           item.content.substr(0, std::min<size_t>(24, item.content.size()));
}

wxImage DecodeAttachmentImage(const PendingAttachment& item) {
    std::string bytes;
    if (item.content.empty() || !DecodeBase64(item.content, bytes) || bytes.empty()) return wxImage();
    // Silences wxWidgets' log messages until the function returns; otherwise a damaged image would
    // raise an error box while the chips are drawn.
    wxLogNull quiet;
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_ANY) || !image.IsOk()) return wxImage();
    return image;
}

// Failed decodes are returned without being stored, so a broken image is decoded again on each
// call. Images already within the limit are stored at their own size and are not enlarged.
wxImage AttachmentThumbnailCache::Get(const PendingAttachment& item) {
    const std::string key = AttachmentThumbnailKey(item);
    if (auto it = m_images.find(key); it != m_images.end()) return it->second;
    wxImage image = DecodeAttachmentImage(item);
    if (!image.IsOk()) return image;
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    if (width > kThumbnailMaxSide || height > kThumbnailMaxSide) {
        // The smaller factor keeps the proportions and fits both sides: 960 x 480 gives min(0.25,
        // 0.5) = 0.25, so 240 x 120. A very flat image such as 4800 x 10 would round down to
        // height 0, which max(1, ...) prevents.
        const double factor = std::min(static_cast<double>(kThumbnailMaxSide) / width,
                                       static_cast<double>(kThumbnailMaxSide) / height);
        image = image.Scale(std::max(1, static_cast<int>(width * factor)),
                            std::max(1, static_cast<int>(height * factor)), wxIMAGE_QUALITY_HIGH);
    }
    // With 25 entries held, a new key empties the map first and leaves it with one entry.
    if (m_images.size() > kThumbnailCacheEntries - 1) m_images.clear();
    m_images[key] = image;
    return image;
}

// Grows with the text up to five lines. With a character height of 16 a line takes 20: one line
// gives the minimum of 30, three give 60, and eight stay at 100.
int ComposerAutoHeightFor(int charHeight, int lines) {
    const int lineHeight = charHeight + 4;
    if (lines < 2) return std::max(lineHeight, kComposerMinHeight);
    return std::max(lineHeight * std::min(lines, 5), kComposerMinHeight);
}

int ComposerHeightCap(int clientHeight) {
    return std::max(clientHeight / 2, kComposerMinHeight);
}

int DraggedComposerHeight(int startHeight, int startScreenY, int screenY, int clientHeight) {
    // Screen y grows downwards, so dragging up enlarges the composer. From height 60 at y 800,
    // moving to y 700 asks for 160; moving to y 400 asks for 460, which a client height of 600
    // cuts to 300.
    const int wanted = startHeight + startScreenY - screenY;
    return std::max(std::min(wanted, ComposerHeightCap(clientHeight)), kComposerMinHeight);
}

std::string AttachFilesWildcard() {
    return AttachFilesFilterText(kTextPatterns);
}

// Turns "Text|*.txt;.env" into "Text|*.txt;*.TXT;.env". Filter names and the order of the fields
// stay unchanged, so a filter index still means the same entry.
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
                // Only "*." patterns get a twin; exact names such as ".env" don't. One without
                // lower-case letters, such as "*.*", equals its upper-case form and isn't
                // repeated.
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
    return {true, AttachLimitText(kComposerMaxAttachments), kAttachLimitCaption, wxOK | wxICON_INFORMATION};
}

AttachNotice AttachSkippedNotice(int attachedSoFar) {
    return {true, AttachSkippedText(attachedSoFar, kComposerMaxAttachments), kAttachLimitCaption,
            wxOK | wxICON_INFORMATION};
}

// Unsupported files alone get an information box. Once something attached or failed, both kinds of
// miss are added up: 1 failed and 2 unsupported of 5 chosen reports 3 of 5 as a warning. With no
// misses the default notice has show = false.
AttachNotice AttachSummaryNotice(int attached, int failed, int unsupported, size_t chosen) {
    if (unsupported > 0 && attached == 0 && failed == 0)
        return {true, kUnsupportedFileText, kUnsupportedFileCaption, wxOK | wxICON_INFORMATION};
    if (failed > 0 || unsupported > 0)
        return {true, AttachFailedCountText(failed + unsupported, chosen), kAttachWarningCaption,
                wxOK | wxICON_WARNING};
    return {};
}
