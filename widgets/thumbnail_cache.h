#pragma once

// Thumbnails of transcript images, at most 440 x 440 pixels. Shrunk copies of
// large images are kept as PNG files in "thumbcache" under the user data
// folder, so replaying a conversation does not decode and shrink every
// picture again. GUI thread only.

#include <cstdint>
#include <string>

#include <wx/image.h>

inline constexpr int kThumbnailMaxSide = 440;
// Pruning starts above this many cached files and keeps the newest half.
inline constexpr size_t kThumbnailCacheLimit = 1500;
inline constexpr size_t kThumbnailCacheKeep = 750;

// path "|" modification time in ms since 1970 UTC "|" size in bytes "|440x440".
std::string ThumbnailCacheKey(const std::string& path, int64_t modifiedMs, uint64_t sizeBytes);
// 64-bit FNV-1a with the start value 0x14650fb0739d0383 (not the usual
// offset basis): names of caches already on disk depend on it.
uint64_t HashThumbnailKey(const std::string& key);
// Sixteen lower-case hex digits of the key's hash and ".png".
std::string ThumbnailCacheFileName(const std::string& key);

std::string GetThumbnailCacheDir();

// With more than 1500 "*.png" files in the folder, deletes the oldest (by
// modification time) until 750 remain. Returns how many were deleted.
// Failures are ignored.
size_t PruneThumbnailCache(const std::string& folder);

// True with `thumbnail` at most 440 x 440; false when the file cannot be
// loaded as an image or has no pixels. An image that already fits is
// returned as it is and never cached. The first thumbnail this process
// writes prunes the cache folder first.
bool LoadOrCreateThumbnail(const std::string& path, wxImage& thumbnail);

// Forgets that this process already pruned (tests stand for a new process).
void ResetThumbnailCachePruning();
