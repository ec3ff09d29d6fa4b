#pragma once

// The composer's window-free rules: when a paste becomes a text attachment
// and under which name it is saved, the attach dialog's filters and summary
// texts, chip labels and thumbnails, and the composer's height arithmetic.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <string>

#include <wx/image.h>

struct PendingAttachment;

constexpr size_t kPasteInlineMaxBytes = 12288;         // up to this a paste goes into the draft
constexpr size_t kPasteAttachmentMaxBytes = 67108864;  // 64 MiB
constexpr size_t kComposerMaxAttachments = 10;
constexpr int kComposerMinHeight = 30;
constexpr int kThumbnailMaxSide = 240;
constexpr size_t kThumbnailCacheEntries = 25;

// "Pasted-text-YYYYmmdd-HHMMSS" + ("" | "-n") + ".txt".
std::string PastedTextFileName(const std::tm& localTime, int attempt);

// The reason a large paste is refused before anything is written, or "".
std::string PasteRefusalReason(size_t bytes, size_t pendingCount);
// The message box text: the reason and the reassurance that nothing changed.
std::string PasteRefusalMessage(const std::string& reason);

struct PastedTextFile {
    bool ok = false;
    std::string path;   // the created file
    std::string error;  // the refusal reason when !ok
};
// Creates the first free name in `folder` exclusively and writes the text.
// A half-written file is deleted again.
PastedTextFile SavePastedTextFile(const std::string& folder, const std::string& text,
                                  const std::tm& localTime);

std::string AttachmentKindLabel(const PendingAttachment& item);
std::string AttachmentThumbnailKey(const PendingAttachment& item);
// Decodes the Base64 payload and loads the image with logging off; invalid on failure.
wxImage DecodeAttachmentImage(const PendingAttachment& item);

// Scaled thumbnails by key, emptied as a whole before it outgrows 25 entries.
class AttachmentThumbnailCache {
public:
    wxImage Get(const PendingAttachment& item);
    void Clear() { m_images.clear(); }
    size_t Size() const { return m_images.size(); }

private:
    std::map<std::string, wxImage> m_images;
};

// The composer's automatic height for a character height and a line count.
int ComposerAutoHeightFor(int charHeight, int lines);
// Half the client height, never below the minimum.
int ComposerHeightCap(int clientHeight);
// The height a grip drag asks for: start height plus how far the pointer rose,
// capped at half the client height and at least the minimum.
int DraggedComposerHeight(int startHeight, int startScreenY, int screenY, int clientHeight);

// The "Attach files" dialog's filter list.
std::string AttachFilesWildcard();
// The same list with an upper-case twin after every "*.ext" pattern: GTK's
// filters match case-sensitively, and "photo.JPG" must still be offered.
std::string WithUpperCasePatterns(const std::string& wildcard);

struct AttachNotice {
    bool show = false;
    std::string text;
    std::string caption;
    long style = 0;
};
AttachNotice AttachLimitNotice();
AttachNotice AttachSkippedNotice(int attachedSoFar);
AttachNotice AttachSummaryNotice(int attached, int failed, int unsupported, size_t chosen);
