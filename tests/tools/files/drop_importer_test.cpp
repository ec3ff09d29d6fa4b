/*
 * Checks how a dropped file gets into the working folder, is handed on with its relative path and
 * is answered with a notice. The import tests work in a temporary folder with a probe whose fields
 * back the importer's callbacks, so a changed field takes effect on the next drop without a new
 * importer. Results are read from the return value, the recorded notices and hand-overs, the
 * counters and the files on disk. Size texts and the relative path rules are checked on their own,
 * without an importer.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/comma_locale.h"
#include "tests/support/temp_home.h"
#include "tools/files/drop_importer.h"

namespace {

// A window stand-in: it records notices and hand-overs and answers from fields.
struct ImporterProbe {
    std::vector<std::string> notices;
    std::vector<std::pair<std::string, std::string>> handed;
    // Counts copies made. A file used in place leaves it alone, and a refused hand-over does not
    // take the copy back.
    int copies = 0;
    int focusRestores = 0;
    bool busy = false;
    // What the hand-over answers; the importer passes it on as its own result.
    bool accept = true;
    std::string folder;

    // The callbacks hold a pointer to this probe, so the probe must outlive the importer and stay
    // where it is. Tests therefore declare the probe first.
    DropImporter Make() {
        DropImporter::Callbacks callbacks;
        callbacks.isBusy = [this](const std::string&, const DropImportItem&) { return busy; };
        callbacks.postStatus = [this](const std::string& text) { notices.push_back(text); };
        callbacks.workingFolder = [this] { return folder; };
        callbacks.afterImport = [this] { ++focusRestores; };
        callbacks.afterCopy = [this] { ++copies; };
        return DropImporter(std::move(callbacks));
    }
    // An empty extension lets files of different kinds through, as the archive and README drops
    // show. The limit is in bytes and is itself still allowed.
    DropImportItem Item(const std::string& ext, const std::string& label, uint64_t limit) {
        DropImportItem item;
        item.extension = ext;
        item.label = label;
        // Must be the same bytes as kPdfIcon, or the comparisons of whole notices fail.
        item.icon = "\xF0\x9F\x93\x84";
        item.maxBytes = limit;
        item.onImported = [this](const std::string& full, const std::string& relative) {
            // Recorded before answering, so a refused hand-over is in the list as well.
            handed.emplace_back(full, relative);
            return accept;
        };
        return item;
    }
};

const std::string kPdfIcon = "\xF0\x9F\x93\x84";

}  // namespace

// One decimal is kept above plain bytes: 1572864 / 1048576 is 1.5, and one byte over 100 MB still
// rounds to 100.0.
TEST(DropSize, UnitsAndRounding) {
    EXPECT_EQ(FormatDropSize(0), "0 B");
    EXPECT_EQ(FormatDropSize(1023), "1023 B");
    EXPECT_EQ(FormatDropSize(1024), "1.0 KB");
    EXPECT_EQ(FormatDropSize(1572864), "1.5 MB");
    EXPECT_EQ(FormatDropSize(104857601), "100.0 MB");
    EXPECT_EQ(FormatDropSize(1073741824ull * 3 / 2), "1.5 GB");
    // In a locale with a decimal comma, ordinary number formatting would give "100,0 MB"; the text
    // must keep its point.
    cvtest::CommaDecimalLocale comma;
    ASSERT_TRUE(comma.Ok()) << comma.Describe();
    EXPECT_EQ(FormatDropSize(100ull * 1048576), "100.0 MB");  // the notice's "Limit: 100.0 MB"
}

TEST(DropImport, CopiesUnderFreeNamesAndHandsOverRelativePaths) {
    cvtest::TempDir dir;
    ImporterProbe probe;
    probe.folder = dir.Sub("work");
    cvtest::MakeDirs(probe.folder);
    cvtest::WriteFile(dir.Sub("report.pdf"), "%PDF-1.4 x");
    cvtest::WriteFile(dir.Sub("archive.tar.gz"), "gz");
    cvtest::WriteFile(dir.Sub("README"), "plain");
    DropImporter importer = probe.Make();

    ASSERT_TRUE(importer.ImportDroppedFile(dir.Sub("report.pdf"), probe.Item("pdf", "PDF", 100)));
    // The same file again: its name is now taken, so the second copy gets " (1)" and the first
    // stays as it is.
    ASSERT_TRUE(importer.ImportDroppedFile(dir.Sub("report.pdf"), probe.Item("pdf", "PDF", 100)));
    ASSERT_EQ(probe.handed.size(), 2u);
    EXPECT_EQ(probe.handed[0], std::make_pair(probe.folder + "/report.pdf", std::string("report.pdf")));
    EXPECT_EQ(probe.handed[1],
              std::make_pair(probe.folder + "/report (1).pdf", std::string("report (1).pdf")));
    EXPECT_EQ(cvtest::ReadFile(probe.folder + "/report (1).pdf"), "%PDF-1.4 x");
    EXPECT_EQ(probe.copies, 2);
    // Focus is given back after each of the two imports, apart from the count of copies.
    EXPECT_EQ(probe.focusRestores, 2);
    // The "10 B" is the length of the test text "%PDF-1.4 x". The notice quotes the dropped name
    // first and the full path of the copy last.
    EXPECT_EQ(probe.notices[0], kPdfIcon +
                                    " PDF Imported  \xC2\xB7  copied  \xC2\xB7  10 B\n> report.pdf\n\n"
                                    "Saved to working directory:\n" +
                                    probe.folder + "/report.pdf");

    // The suffix goes before the last extension only, and without a dot when there is none.
    for (const char* name : {"archive.tar.gz", "README"}) {
        // Fills the name beforehand with other text, so an overwritten file would be noticed.
        cvtest::WriteFile(probe.folder + "/" + name, "taken");
        ASSERT_TRUE(importer.ImportDroppedFile(dir.Sub(name), probe.Item("", "Text file", 100)));
    }
    EXPECT_EQ(probe.handed[2].second, "archive.tar (1).gz");
    EXPECT_EQ(probe.handed[3].second, "README (1)");
    EXPECT_EQ(cvtest::ReadFile(probe.folder + "/README"), "taken");
}

TEST(DropImport, FileInsideWorkingFolderIsUsedInPlace) {
    cvtest::TempDir dir;
    ImporterProbe probe;
    probe.folder = dir.Path() + "/";  // a trailing separator does not matter
    cvtest::MakeDirs(dir.Sub("sub"));
    cvtest::WriteFile(dir.Sub("sub/Report.PDF"), "%PDF");
    DropImporter importer = probe.Make();
    // The detour through ".." must be resolved before the path is compared with the folder, and
    // the hand-over gets the resolved path. The upper-case extension matches "pdf", so case does
    // not count there.
    ASSERT_TRUE(importer.ImportDroppedFile(dir.Sub("sub/../sub/Report.PDF"), probe.Item("pdf", "PDF", 100)));
    ASSERT_EQ(probe.handed.size(), 1u);
    EXPECT_EQ(probe.handed[0], std::make_pair(dir.Sub("sub/Report.PDF"), std::string("sub/Report.PDF")));
    // Nothing is copied, and the relative path keeps its subfolder "sub/".
    EXPECT_EQ(probe.copies, 0);
    EXPECT_EQ(probe.notices,
              std::vector<std::string>{kPdfIcon + " PDF Ready  \xC2\xB7  already in working directory\n> "
                                                  "Report.PDF"});
}

TEST(DropImport, RefusalsAndTheirNotices) {
    cvtest::TempDir dir;
    ImporterProbe probe;
    probe.folder = dir.Sub("work");
    cvtest::MakeDirs(probe.folder);
    // One byte over and exactly at the limit of 100: the first is blocked, the second is imported.
    cvtest::WriteFile(dir.Sub("big.pdf"), std::string(101, 'x'));
    cvtest::WriteFile(dir.Sub("edge.pdf"), std::string(100, 'x'));
    cvtest::WriteFile(dir.Sub("notes.txt"), "text");
    DropImporter importer = probe.Make();

    // Wrong extension and a missing file: silent.
    EXPECT_FALSE(importer.ImportDroppedFile(dir.Sub("notes.txt"), probe.Item("pdf", "PDF", 100)));
    EXPECT_FALSE(importer.ImportDroppedFile(dir.Sub("gone.pdf"), probe.Item("pdf", "PDF", 100)));
    EXPECT_TRUE(probe.notices.empty());

    EXPECT_FALSE(importer.ImportDroppedFile(dir.Sub("big.pdf"), probe.Item("pdf", "PDF", 100)));
    ASSERT_EQ(probe.notices.size(), 1u);
    // The notice gives both the limit and the real size, so the user sees by how much the file is
    // over.
    EXPECT_EQ(probe.notices[0], kPdfIcon +
                                    " PDF Import  \xC2\xB7  blocked\n> big.pdf\n\nThat PDF is too large for "
                                    "drag-and-drop import.\nLimit: 100 B\nFile size: 101 B");
    EXPECT_TRUE(importer.ImportDroppedFile(dir.Sub("edge.pdf"), probe.Item("pdf", "PDF", 100)));

    // The same file was accepted just before, so the refusal can come from the busy answer alone.
    probe.busy = true;
    EXPECT_FALSE(importer.ImportDroppedFile(dir.Sub("edge.pdf"), probe.Item("pdf", "PDF", 100)));
    EXPECT_EQ(probe.notices.back(), kPdfIcon +
                                        " PDF Drop\nCorvantis is busy right now. Drop the PDF again after "
                                        "the current task finishes.");
    probe.busy = false;

    // The working folder is asked for at each drop, so a folder that does not exist is noticed
    // now. The notice names it.
    probe.folder = dir.Sub("missing");
    EXPECT_FALSE(importer.ImportDroppedFile(dir.Sub("edge.pdf"), probe.Item("pdf", "PDF", 100)));
    EXPECT_EQ(probe.notices.back(), kPdfIcon +
                                        " PDF Drop\nThe current Corvantis working directory was not found."
                                        "\n\nCurrent working directory:\n" +
                                        dir.Sub("missing"));

    // A handler that refuses (a full composer) is answered as it is; the copy stays.
    probe.folder = dir.Sub("work");
    probe.accept = false;
    const size_t copiesBefore = static_cast<size_t>(probe.copies);
    EXPECT_FALSE(importer.ImportDroppedFile(dir.Sub("notes.txt"), probe.Item("", "Text file", 100)));
    // The copy counts although the import returns false, because the handler is asked after the
    // file has been copied.
    EXPECT_EQ(static_cast<size_t>(probe.copies), copiesBefore + 1);
    EXPECT_TRUE(cvtest::Exists(dir.Sub("work/notes.txt")));
}

TEST(DropImport, CopyFailureLeavesNothingAndSaysSo) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    cvtest::TempDir dir;
    ImporterProbe probe;
    probe.folder = dir.Sub("locked");
    cvtest::MakeDirs(probe.folder);
    cvtest::WriteFile(dir.Sub("data.csv"), "a,b\n");
    ::chmod(probe.folder.c_str(), 0500);
    DropImporter importer = probe.Make();
    // With mode 0500 the folder can be entered and listed but takes no new files, so the copy
    // fails when its file is created.
    EXPECT_FALSE(importer.ImportDroppedFile(dir.Sub("data.csv"), probe.Item("csv", "CSV", 100)));
    ::chmod(probe.folder.c_str(), 0700);
    ASSERT_EQ(probe.notices.size(), 1u);
    EXPECT_EQ(probe.notices[0], kPdfIcon +
                                    " CSV Import  \xC2\xB7  failed\n> data.csv\n\nCorvantis could not copy "
                                    "the CSV into the current working directory.\n\nCurrent working "
                                    "directory:\n" +
                                    probe.folder);
    // After a failed copy neither the hand-over nor the copy callback may run.
    EXPECT_TRUE(probe.handed.empty());
    EXPECT_EQ(probe.copies, 0);
}

// A path outside the base, the base itself and a name with a colon have no relative form; the
// caller learns this from the false result.
TEST(DropImport, RelativePathRules) {
    std::string out;
    EXPECT_TRUE(MakeToolRelativePath("/w/a/b.txt", "/w", out));
    EXPECT_EQ(out, "a/b.txt");
    EXPECT_FALSE(MakeToolRelativePath("/other/b.txt", "/w", out));
    EXPECT_FALSE(MakeToolRelativePath("/w", "/w", out));
    EXPECT_FALSE(MakeToolRelativePath("/w/x:y.txt", "/w", out));
}

TEST(DropImport, UnreadableSourceLeavesNoPartialCopy) {
    // /proc/self/mem is a regular file whose first page cannot be read.
    cvtest::TempDir dir;
    ImporterProbe probe;
    probe.folder = dir.Path();
    DropImporter importer = probe.Make();
    // The size limit does not stop this source, since its reported size is 0. The failure comes at
    // the first read, when a destination may already exist, so the test looks for a leftover "mem"
    // in the folder.
    EXPECT_FALSE(importer.ImportDroppedFile("/proc/self/mem", probe.Item("", "Text file", 100)));
    ASSERT_EQ(probe.notices.size(), 1u);
    EXPECT_NE(probe.notices[0].find("Text file Import  \xC2\xB7  failed\n> mem\n"), std::string::npos);
    EXPECT_FALSE(cvtest::Exists(dir.Sub("mem")));
    EXPECT_TRUE(probe.handed.empty());
}
