/*
 * Produces a scaled-down image for a file, using a folder of PNG files to avoid decoding and
 * scaling large sources again. The cache file name is a hash of the source's path, modification
 * time, size and the thumbnail limit, so a changed source gets another name and its old file stays
 * until pruning. Pruning happens at most once between resets, just before a thumbnail is saved.
 */
#include "widgets/thumbnail_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include <wx/log.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/fs.h"

namespace {

bool g_pruned = false;

// The modification time in milliseconds; false when it cannot be read.
bool ModifiedMs(const std::string& path, int64_t* ms, uint64_t* size) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    *size = static_cast<uint64_t>(st.st_size);
    return true;
}

// Silences the toolkit's error messages while loading. The size check also protects the later
// division by width and height.
bool LoadQuietly(const std::string& path, wxImage& image) {
    wxLogNull quiet;
    return image.LoadFile(Utf8ToWx(path), wxBITMAP_TYPE_ANY) && image.IsOk() && image.GetWidth() > 0 &&
           image.GetHeight() > 0;
}

}  // namespace

std::string ThumbnailCacheKey(const std::string& path, int64_t modifiedMs, uint64_t sizeBytes) {
    return path + "|" + std::to_string(modifiedMs) + "|" + std::to_string(sizeBytes) + "|" +
           std::to_string(kThumbnailMaxSide) + "x" + std::to_string(kThumbnailMaxSide);
}

// The result names files on disk, so changing either constant makes existing cache files
// unreachable.
uint64_t HashThumbnailKey(const std::string& key) {
    uint64_t hash = 0x14650fb0739d0383ull;
    for (unsigned char byte : key) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string ThumbnailCacheFileName(const std::string& key) {
    char name[32];
    std::snprintf(name, sizeof name, "%016llx.png", static_cast<unsigned long long>(HashThumbnailKey(key)));
    return name;
}

std::string GetThumbnailCacheDir() {
    return JoinPath(GetUserDataDir(), "thumbcache");
}

// Does nothing up to the limit; above it, the oldest written files go until kThumbnailCacheKeep
// remain. The count covers only files really deleted.
size_t PruneThumbnailCache(const std::string& folder) {
    if (folder.empty()) return 0;
    namespace fs = std::filesystem;
    struct Entry {
        fs::path path;
        fs::file_time_type written;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entryError;
        if (!it->is_regular_file(entryError) || it->path().extension() != ".png") continue;
        fs::file_time_type written = it->last_write_time(entryError);
        // An entry whose time cannot be read is left alone.
        if (entryError) continue;
        entries.push_back({it->path(), written});
    }
    if (entries.size() <= kThumbnailCacheLimit) return 0;
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.written < b.written; });
    size_t deleted = 0;
    // Adding on the left avoids an unsigned subtraction that could wrap below zero.
    for (size_t i = 0; i + kThumbnailCacheKeep < entries.size(); ++i) {
        std::error_code removeError;
        if (fs::remove(entries[i].path, removeError)) ++deleted;
    }
    return deleted;
}

// An unreadable time or size only disables the cache; decoding is still tried. False means the
// source itself could not be loaded.
bool LoadOrCreateThumbnail(const std::string& path, wxImage& thumbnail) {
    std::string cachePath;
    int64_t modified = 0;
    uint64_t size = 0;
    if (ModifiedMs(path, &modified, &size)) {
        cachePath =
            JoinPath(GetThumbnailCacheDir(), ThumbnailCacheFileName(ThumbnailCacheKey(path, modified, size)));
    }
    if (!cachePath.empty() && platform::IsRegularFile(cachePath)) {
        if (LoadQuietly(cachePath, thumbnail)) return true;
        // Clears whatever the failed load left. A large source is then scaled again and saved
        // under the same name.
        thumbnail = wxImage();
    }

    wxImage image;
    if (!LoadQuietly(path, image)) return false;
    const int width = image.GetWidth();
    const int height = image.GetHeight();
    // Small images are returned unscaled and are not cached.
    if (width <= kThumbnailMaxSide && height <= kThumbnailMaxSide) {
        thumbnail = image;
        return true;
    }
    // The smaller ratio fits both sides: an image four times as wide as high is limited by its
    // width. Very thin images keep at least one pixel per side.
    const double scale = std::min(static_cast<double>(kThumbnailMaxSide) / width,
                                  static_cast<double>(kThumbnailMaxSide) / height);
    const int w = std::max(1, static_cast<int>(width * scale));
    const int h = std::max(1, static_cast<int>(height * scale));
    thumbnail = image.Scale(w, h, wxIMAGE_QUALITY_HIGH);

    if (!cachePath.empty()) {
        const std::string folder = GetThumbnailCacheDir();
        if (platform::IsDirectory(folder) || MakeUserDirs(folder)) {
            if (!g_pruned) {
                g_pruned = true;
                PruneThumbnailCache(folder);
            }
            wxLogNull quiet;
            // A failed save is ignored, as the thumbnail is already in memory.
            thumbnail.SaveFile(Utf8ToWx(cachePath), wxBITMAP_TYPE_PNG);
        }
    }
    return true;
}

// Lets the next saved thumbnail trigger pruning again.
void ResetThumbnailCachePruning() {
    g_pruned = false;
}
