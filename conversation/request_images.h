#pragma once

// Pictures in request bodies: data URLs, their process-wide cache, which
// pictures a request carries, and the parts that hold them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "conversation/request_message.h"

constexpr uint64_t kImageCacheLimitBytes = 67108864;  // 64 MiB of URL text
constexpr int kMaxRequestImages = 8;                  // per request and per kind

// "data:" + MIME (image/png when empty) + ";base64," + the file's bytes;
// "" when the file cannot be read, is empty or is not an image.
std::string MakeImageDataUrl(const std::string& path, const std::string& mime);
// The same through the cache; a URL over the limit is returned, not kept.
std::string GetCachedImageDataUrl(const std::string& path, const std::string& mime);
// Magic numbers of PNG, JPEG, GIF, BMP and WebP.
bool LooksLikeImageBytes(std::string_view bytes);

struct ImageCacheStats {
    size_t m_entries = 0;
    uint64_t totalBytes = 0;
};
ImageCacheStats GetImageCacheStats();
bool ImageCacheHolds(const std::string& path);
void ClearImageCache();

// The stored attachment picture as a real path inside the conversation's
// "attachments" folder, or "" when the stored path would lead elsewhere.
std::string ResolveAttachmentImagePath(const std::string& conversationFolder, const std::string& storagePath);
// The tool picture as a real path inside one of the allowed folders, or "".
std::string ResolveToolImagePath(const std::string& path, const std::vector<std::string>& allowedRoots);

// One part of a structured message content.
struct ContentPart {
    bool image = false;
    std::string text;  // the text, or the data URL of an image part
};

// Labels and image parts for the message's tool pictures; returns the number
// of image parts appended.
int BuildImageContentParts(const RequestMessage& message, std::vector<ContentPart>& parts,
                           const std::vector<std::string>& allowedRoots);

// The pictures of native tool results wait here for one carrier message.
struct CarrierCollection {
    bool exists = false;
    std::vector<ContentPart> parts;
    int imageCount = 0;
};

// Appends the carrier message (as JSON, after a comma when not first) when
// the collection holds a picture; then empties the collection.
void BuildViewImageCarrierMessage(CarrierCollection& carrier, std::string& messagesJson, bool& firstMessage);

void AppendContentParts(std::string& out, const std::vector<ContentPart>& parts);

// Marks which tool-result pictures fit this request (at most 8, newest
// first, only from the current turn).
void SelectToolImages(std::vector<RequestMessage>& messages);
