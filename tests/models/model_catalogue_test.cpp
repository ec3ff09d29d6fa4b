// The downloader's catalogue helpers: row order, hub links, where files land,
// the row state read from disk, and the transfer texts.

#include "models/model_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <wx/fileconf.h>

#include "app/app_config.h"
#include "app/app_folders.h"
#include "tests/support/temp_home.h"

namespace {

// A row with a projector, so the tests below can check both files of a pair. Tests that need a
// text-only row copy it and clear projectorFileName.
DownloadableModel VisionRow() {
    DownloadableModel m;
    m.repoOwner = "owner";
    m.repoName = "repo-GGUF";
    m.m_fileName = "vis-Q4_K_M.gguf";
    m.projectorFileName = "mmproj-vis-f16.gguf";
    m.projectorSizeText = "1.0 GB";
    return m;
}

// The order is a list of indexes into the models, not a sorted copy. On a first run index 1 moves
// to the front and index 0 drops to second place, while 2 to 8 stay where they were.
TEST(ModelCatalogueTest, FirstRunPutsTheStartHereRowFirstAndKeepsTheRestInOrder) {
    const std::vector<DownloadableModel>& models = MakeDownloadableModelList();
    // Fatal on a mismatch, because models[1] is read further down.
    ASSERT_EQ(models.size(), 9u);
    EXPECT_EQ(DownloaderRowOrder(models, false), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(DownloaderRowOrder(models, true), (std::vector<int>{1, 0, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(models[1].displayName, "Llama 3.2 3B");
}

TEST(ModelCatalogueTest, LinksUseTheHubOfTheSettings) {
    cvtest::TempHome home;
    {
        auto config = OpenConfig();
        // The base ends in "/", yet the links below have a single slash before the owner, so the
        // trailing one must not be doubled.
        config->Write("ModelHubBaseUrl", "https://hub.example.test:8443/");
        // The setting has to be written out before the link helpers look it up.
        config->Flush();
    }
    const DownloadableModel m = VisionRow();
    EXPECT_EQ(HubFileUrl(m), "https://hub.example.test:8443/owner/repo-GGUF/resolve/main/vis-Q4_K_M.gguf");
    EXPECT_EQ(HubProjectorFileUrl(m),
              "https://hub.example.test:8443/owner/repo-GGUF/resolve/main/mmproj-vis-f16.gguf");
    DownloadableModel plain = m;
    plain.projectorFileName.clear();
    // No projector name gives an empty link, not a link to the bare repository folder.
    EXPECT_EQ(HubProjectorFileUrl(plain), "");
}

TEST(ModelCatalogueTest, DefaultFolderGivesEachModelABundleAndAnOverrideTakesFilesDirectly) {
    const DownloadableModel m = VisionRow();
    EXPECT_EQ(ModelFileStem(m), "vis-Q4_K_M");
    EXPECT_EQ(CatalogueModelPath(m, "/d", false), "/d/vis-Q4_K_M/vis-Q4_K_M.gguf");
    EXPECT_EQ(CatalogueProjectorPath(m, "/d", false), "/d/vis-Q4_K_M/mmproj-vis-f16.gguf");
    EXPECT_EQ(CatalogueModelPath(m, "/o", true), "/o/vis-Q4_K_M.gguf");
    EXPECT_EQ(CatalogueProjectorPath(m, "/o", true), "/o/mmproj-vis-f16.gguf");
    // One "/" is always inserted, whatever the folder ends with.
    EXPECT_EQ(CatalogueModelPath(m, "/o/", true), "/o//vis-Q4_K_M.gguf");

    // The one-argument forms take the folder from the settings, so a temporary home must be in
    // place before they are called.
    cvtest::TempHome home;
    const DownloadableModel& first = MakeDownloadableModelList()[0];
    EXPECT_EQ(CatalogueModelPath(first),
              GetDefaultModelsDir() + "/google_gemma-3-1b-it-Q4_K_M/google_gemma-3-1b-it-Q4_K_M.gguf");
    WriteModelsFolderOverride(home.Sub("mine"));
    EXPECT_EQ(CatalogueModelPath(first), home.Sub("mine") + "/google_gemma-3-1b-it-Q4_K_M.gguf");
    // This row has no projector, so its path is empty even with an override set.
    EXPECT_EQ(CatalogueProjectorPath(first), "");
}

TEST(ModelCatalogueTest, RowStateFollowsTheFilesOnDisk) {
    cvtest::TempDir dir;
    const DownloadableModel m = VisionRow();
    EXPECT_EQ(CatalogueRowStateOf(m, dir.Path(), true), CatalogueRowState::NotDownloaded);
    // Four bytes are enough here: this row state does not depend on the file having its full size.
    cvtest::WriteFile(CatalogueModelPath(m, dir.Path(), true), "GGUF");
    EXPECT_EQ(CatalogueRowStateOf(m, dir.Path(), true), CatalogueRowState::VisionMissing);
    EXPECT_EQ(VisionMissingText(m),
              "Model downloaded; vision component missing (1.0 GB). Text chat works now.");
    cvtest::WriteFile(CatalogueProjectorPath(m, dir.Path(), true), "GGUF");
    EXPECT_EQ(CatalogueRowStateOf(m, dir.Path(), true), CatalogueRowState::Downloaded);
    // Bundle paths are looked up in the bundle folder, not beside it.
    EXPECT_EQ(CatalogueRowStateOf(m, dir.Path(), false), CatalogueRowState::NotDownloaded);

    // Nothing on disk changes here. An empty projector name must not be reported as a missing
    // vision component.
    DownloadableModel plain = m;
    plain.projectorFileName.clear();
    EXPECT_EQ(CatalogueRowStateOf(plain, dir.Path(), true), CatalogueRowState::Downloaded);
}

TEST(ModelCatalogueTest, TransferSizesStopAtGigabytes) {
    struct Case {
        int64_t bytes;
        const char* text;
    } cases[] = {
        {-1, "?"},
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1572864, "1.5 MB"},
        {int64_t{3} << 30, "3.0 GB"},
        {int64_t{2048} << 30, "2048.0 GB"},
    };
    // The byte count is streamed so that a failure names its case.
    for (const Case& c : cases) EXPECT_EQ(FormatTransferSize(c.bytes), c.text) << c.bytes;
}

TEST(ModelCatalogueTest, ProgressTextShowsTheTotalOnlyWhenKnown) {
    // The second argument is "received|total" in bytes, and the percentage comes in separately.
    EXPECT_EQ(DownloaderProgressText(50, "1048576|2097152"), "1.0 MB / 2.0 MB  (50%)");
    EXPECT_EQ(DownloaderProgressText(0, "2048|0"), "2.0 KB downloaded");
    EXPECT_EQ(DownloaderProgressText(0, "2048"), "2.0 KB downloaded");
    EXPECT_EQ(DownloaderProgressText(0, "-3|x"), "? downloaded");
    // Text that is no number counts as 0. The 7% is shown as passed in, not worked out again from
    // 0 of 1024.
    EXPECT_EQ(DownloaderProgressText(7, "junk|1024"), "0 B / 1.0 KB  (7%)");
}

}  // namespace
