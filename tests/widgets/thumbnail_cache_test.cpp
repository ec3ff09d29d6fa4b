// The thumbnail cache: file names against an independent computation,
// sizes, reuse, and pruning that keeps the newest files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <vector>

#include <wx/image.h>

#include "platform/process.h"
#include "tests/support/temp_home.h"
#include "widgets/thumbnail_cache.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own home folder, so cached files from one test cannot satisfy another.
class ThumbnailCacheTest : public ::testing::Test {
protected:
    // wxWidgets can read and write PNG only after its image handlers are registered, and once for
    // the suite is enough.
    static void SetUpTestSuite() { wxInitAllImageHandlers(); }
    // Pruning happens once per process, and these tests may share one. Without the reset, an
    // earlier test's write could use up the pruning that a later test expects.
    void SetUp() override { ResetThumbnailCachePruning(); }

    std::string SaveImage(const std::string& name, int w, int h) {
        wxImage image(w, h);
        image.SetRGB(wxRect(0, 0, w, h), 40, 120, 200);
        std::string path = m_home.Sub(name);
        EXPECT_TRUE(image.SaveFile(path, wxBITMAP_TYPE_PNG));
        return path;
    }
    // Works out where the cache should put the thumbnail of a file as it is now. The modification
    // time goes into the key in milliseconds, so 1600000000 seconds becomes 1600000000000. Call it
    // again after changing the file, since the time or size may give a new name.
    std::string CachePathFor(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        int64_t ms = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
        return GetThumbnailCacheDir() + "/" +
               ThumbnailCacheFileName(ThumbnailCacheKey(path, ms, static_cast<uint64_t>(st.st_size)));
    }
    // Sets access and modification time to the same whole second, which makes the cache key
    // repeatable.
    static void SetModified(const std::string& path, time_t seconds) {
        struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    // Looks only at the folder itself and skips directories, even ones whose name ends in .png.
    static size_t CountPng(const std::string& folder) {
        size_t n = 0;
        for (const auto& entry : fs::directory_iterator(folder)) {
            n += entry.is_regular_file() && entry.path().extension() == ".png";
        }
        return n;
    }

    cvtest::TempHome m_home;
};

// Python's own FNV-1a over each key's bytes, with the given start value; one
// name per line.
std::string PythonNames(const std::vector<std::string>& keys, const char* basis) {
    // Python integers do not wrap, so the remainder by 2^64 imitates unsigned 64-bit overflow.
    // os.fsencode restores the original bytes of each argument, including those that are not
    // ASCII.
    const std::string script =
        "import os, sys\n"
        "for key in sys.argv[2:]:\n"
        "    h = int(sys.argv[1], 16)\n"
        "    for b in os.fsencode(key):\n"
        "        h = ((h ^ b) * 0x100000001b3) % (1 << 64)\n"
        "    sys.stdout.write('%016x.png\\n' % h)\n";
    platform::SpawnOptions options;
    options.argv = {"python3", "-c", script, basis};
    options.argv.insert(options.argv.end(), keys.begin(), keys.end());
    options.stdoutMode = platform::ChildStdio::Pipe;
    platform::ChildProcess child;
    std::string error;
    // The error text is returned as the result, so the caller's comparison fails and displays it.
    if (!child.Spawn(options, &error)) return "spawn failed: " + error;
    std::string out;
    char buffer[256];
    // Reads to the end of the output before waiting; a child blocked on a full pipe would never
    // exit.
    for (ssize_t n; (n = ::read(child.StdoutFd(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
    child.CloseStdout();
    child.Wait(10000);
    return out;
}

}  // namespace

TEST(ThumbnailNames, MatchAnIndependentComputation) {
    const std::vector<std::string> keys = {
        ThumbnailCacheKey("/home/u/Pictures/cat.png", 1718000000123, 48213),
        ThumbnailCacheKey("/home/u/Bilder/Bäume \"quoted\" \xE2\x9C\x93.jpg", -1500, 0),
        ThumbnailCacheKey("relative/x.webp", 0, 18446744073709551615ull),
        "",
    };
    EXPECT_EQ(keys[0], "/home/u/Pictures/cat.png|1718000000123|48213|440x440");
    // The ending has exactly 20 bytes, which leaves the non-ASCII part of the path out. A time
    // before 1970 keeps its minus sign.
    EXPECT_EQ(keys[1].substr(keys[1].size() - 20), ".jpg|-1500|0|440x440");
    std::string ours;
    for (const auto& key : keys) ours += ThumbnailCacheFileName(key) + "\n";
    EXPECT_EQ(ours, PythonNames(keys, "14650fb0739d0383"));
    // The usual FNV offset basis names every file differently.
    const std::string usual = PythonNames(keys, "cbf29ce484222325");
    ASSERT_EQ(usual.size(), ours.size());
    // Each line is 21 bytes: 16 hex digits, ".png" and a line break. The comparison takes the
    // first 20.
    for (size_t line = 0; line < usual.size(); line += 21)
        EXPECT_NE(usual.substr(line, 20), ours.substr(line, 20));
    EXPECT_EQ(HashThumbnailKey(""), 0x14650fb0739d0383ull);
    EXPECT_EQ(ThumbnailCacheFileName(""), "14650fb0739d0383.png");
}

TEST_F(ThumbnailCacheTest, LargeImagesShrinkAndAreCachedSmallOnesAreNot) {
    const std::string wide = SaveImage("wide.png", 4000, 1000);
    wxImage thumb;
    ASSERT_TRUE(LoadOrCreateThumbnail(wide, thumb));
    // The longer side is brought to 440 and the other follows: 1000 * 440 / 4000 = 110.
    EXPECT_EQ(thumb.GetWidth(), 440);
    EXPECT_EQ(thumb.GetHeight(), 110);
    const std::string cached = CachePathFor(wide);
    EXPECT_TRUE(cvtest::Exists(cached));
    // The cache folder is readable, writable and searchable by its owner and closed to others.
    EXPECT_EQ(fs::status(GetThumbnailCacheDir()).permissions() & fs::perms::all, fs::perms::owner_all);

    const std::string tall = SaveImage("tall.png", 3, 2000);
    ASSERT_TRUE(LoadOrCreateThumbnail(tall, thumb));
    // 3 * 440 / 2000 is 0.66, which would otherwise become zero, an invalid image width.
    EXPECT_EQ(thumb.GetWidth(), 1);  // never below one pixel
    EXPECT_EQ(thumb.GetHeight(), 440);

    const std::string small = SaveImage("small.png", 300, 200);
    ASSERT_TRUE(LoadOrCreateThumbnail(small, thumb));
    // An image that already fits is returned at its own size, and no copy is stored, so the count
    // below stays at two.
    EXPECT_EQ(thumb.GetSize(), wxSize(300, 200));
    EXPECT_FALSE(cvtest::Exists(CachePathFor(small)));
    EXPECT_EQ(CountPng(GetThumbnailCacheDir()), 2u);
}

TEST_F(ThumbnailCacheTest, CachedFileIsUsedUntilTheImageChanges) {
    const std::string path = SaveImage("photo.png", 1000, 1000);
    wxImage thumb;
    ASSERT_TRUE(LoadOrCreateThumbnail(path, thumb));
    const std::string cached = CachePathFor(path);
    ASSERT_TRUE(cvtest::Exists(cached));

    // A stand-in in the cache proves the next call reads the cache.
    wxImage marker(17, 9);
    ASSERT_TRUE(marker.SaveFile(cached, wxBITMAP_TYPE_PNG));
    ASSERT_TRUE(LoadOrCreateThumbnail(path, thumb));
    EXPECT_EQ(thumb.GetSize(), wxSize(17, 9));

    // A corrupt cache file is ignored and written again.
    cvtest::WriteFile(cached, "not a png");
    ASSERT_TRUE(LoadOrCreateThumbnail(path, thumb));
    EXPECT_EQ(thumb.GetSize(), wxSize(440, 440));
    wxImage rewritten;
    EXPECT_TRUE(rewritten.LoadFile(cached, wxBITMAP_TYPE_PNG));

    // A new modification time or a new size gives a new name.
    SetModified(path, 1600000000);
    const std::string touched = CachePathFor(path);
    EXPECT_NE(touched, cached);
    SaveImage("photo.png", 1200, 900);
    // Saving gave the file a new time, so the old one is put back. Only the file size can then
    // account for the different name.
    SetModified(path, 1600000000);
    EXPECT_NE(CachePathFor(path), touched);
    // The same file gives the same name every time.
    EXPECT_EQ(CachePathFor(path), CachePathFor(path));
}

TEST_F(ThumbnailCacheTest, UnloadableFilesGiveFalse) {
    wxImage thumb;
    EXPECT_FALSE(LoadOrCreateThumbnail(m_home.Sub("missing.png"), thumb));
    // Begins like a PNG but cannot be decoded, so this covers a failure in decoding rather than in
    // opening the file.
    cvtest::WriteFile(m_home.Sub("broken.png"), "\x89PNG garbage");
    EXPECT_FALSE(LoadOrCreateThumbnail(m_home.Sub("broken.png"), thumb));
    EXPECT_FALSE(LoadOrCreateThumbnail("", thumb));
}

TEST_F(ThumbnailCacheTest, FirstWriteOfAProcessKeepsTheNewest750) {
    const std::string folder = GetThumbnailCacheDir();
    cvtest::MakeDirs(folder);
    std::set<std::string> newest;
    // 1600 files are above the limit of 1500 at which pruning starts.
    for (int i = 0; i < 1600; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%016x.png", i * 7919);
        std::string path = folder + "/" + name;
        cvtest::WriteFile(path, "x");
        // Modification order differs from name order.
        SetModified(path, 1500000000 + (i * 37) % 1600);
        // The values 850 to 1599 are the 750 newest.
        if ((i * 37) % 1600 >= 850) newest.insert(name);
    }
    // Neither this file nor the directory with a .png name counts as a thumbnail, so pruning must
    // leave both.
    cvtest::WriteFile(folder + "/notes.txt", "kept");
    cvtest::MakeDirs(folder + "/sub.png");

    const std::string image = SaveImage("big.png", 900, 500);
    wxImage thumb;
    ASSERT_TRUE(LoadOrCreateThumbnail(image, thumb));
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".png")
            left.insert(entry.path().filename());
    }
    const std::string fresh = fs::path(CachePathFor(image)).filename();
    // 750 old files plus the thumbnail just written, which is not counted against the 750.
    EXPECT_EQ(left.size(), 751u);
    EXPECT_TRUE(left.count(fresh));
    left.erase(fresh);
    EXPECT_EQ(left, newest);
    EXPECT_TRUE(cvtest::Exists(folder + "/notes.txt"));
    EXPECT_TRUE(fs::is_directory(folder + "/sub.png"));

    // Later writes of the same process never prune again.
    for (int i = 0; i < 800; ++i) cvtest::WriteFile(folder + "/extra" + std::to_string(i) + ".png", "x");
    ASSERT_TRUE(LoadOrCreateThumbnail(SaveImage("big2.png", 900, 600), thumb));
    // 751 files were left, 800 were added and one new thumbnail was written. That is above 1500,
    // so a second pruning would have shown.
    EXPECT_EQ(CountPng(folder), 1552u);
}

TEST(ThumbnailPrune, SmallOrMissingFoldersAreLeftAlone) {
    cvtest::TempDir dir;
    for (int i = 0; i < 1500; ++i) cvtest::WriteFile(dir.Sub(std::to_string(i) + ".png"), "x");
    // Exactly 1500 files is still within the limit, so nothing is removed.
    EXPECT_EQ(PruneThumbnailCache(dir.Path()), 0u);
    EXPECT_EQ(PruneThumbnailCache(""), 0u);
    EXPECT_EQ(PruneThumbnailCache(dir.Sub("absent")), 0u);
    cvtest::WriteFile(dir.Sub("1500.png"), "x");
    // One file more crosses the limit, and pruning goes down to 750 rather than back to 1500: 1501
    // - 750 = 751 removed. The gap keeps the next pruning far off.
    EXPECT_EQ(PruneThumbnailCache(dir.Path()), 751u);
}
