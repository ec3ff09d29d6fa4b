// The folders listed lately, read back from stored tool results, and the
// bounded folder searches behind loose names.

#include "tools/files/recent_listings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/temp_home.h"
#include "tools/files/file_inspection_bodies.h"

namespace {

// A stored ls result as the conversation keeps it.
StoredMessage LsResult(const std::string& folder, const std::string& rows) {
    // An empty folder gives the bare echo "/ls", any other gives "/ls folder". The rows must end
    // with a line break, or the closing fence would join the last row. The status line says 2
    // entries whatever the rows hold, so no expectation can rest on that count.
    return {"user", "[tool: ls]\n> /ls" + (folder.empty() ? std::string() : " " + folder) + "\n\n```\n" +
                        rows + "```\n\n[status: 2 entries, 0.01s]"};
}

// The stored output names only "x", which no test creates on disk. A name expected from one of
// these results can therefore come only from the folder itself.
StoredMessage PowerShellResult(const std::string& command) {
    return {"user",
            "[tool: powershell]\n> " + command + "\n\n```powershell\nName\n----\nx\n```\n\n[status: ok]"};
}

// Directory entries come back from the file system in no fixed order, so names read from disk are
// sorted before they are compared.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(RecentListings, TheThreeNewestListingsNewestFirstAndOlderOnesNeverRead) {
    cvtest::TempDir dir;
    std::vector<StoredMessage> messages;
    // Each round adds a listing and then an assistant message, so the listings sit at even
    // indexes: d0 at 0 up to d4 at 8.
    for (int i = 0; i < 5; ++i) {
        cvtest::MakeDirs(dir.Sub("d" + std::to_string(i)));
        messages.push_back(
            LsResult(dir.Sub("d" + std::to_string(i)), "file" + std::to_string(i) + ".txt  1 KB\n"));
        // This has the shape of a listing but comes from the assistant and must not use up one of
        // the three places.
        messages.push_back({"assistant", "[tool: ls]\n> /ls /nowhere\n```\nx\n```"});
    }
    size_t oldestRead = 0;
    // This overload pulls messages through a callback, which lets the test see how far back the
    // harvest goes. Returning false tells it that the history has ended.
    const auto listings = CollectRecentListingPaths(
        [&](size_t newestFirst, StoredMessage& message) {
            if (newestFirst >= messages.size()) return false;
            oldestRead = std::max(oldestRead, newestFirst);
            // The stored order is oldest first, so position 0 from the newest is index 9 here.
            message = messages[messages.size() - 1 - newestFirst];
            return true;
        },
        dir.Path());
    ASSERT_EQ(listings.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(listings[i].folder, dir.Sub("d" + std::to_string(4 - i)));
        EXPECT_EQ(listings[i].names, std::vector<std::string>{"file" + std::to_string(4 - i) + ".txt"});
    }
    // Counted from the newest, the assistant messages are at 0, 2 and 4, and the listings of d4,
    // d3 and d2 at 1, 3 and 5. The third listing is complete at position 5, so asking for 6 would
    // be needless reading.
    EXPECT_EQ(oldestRead, 5u) << "the harvest read past its third listing";
}

TEST(RecentListings, RowsOfAStoredLsResult) {
    cvtest::TempDir dir;
    // A name ends at the first run of two blanks. "Q3 report.pdf" keeps its single blank, while
    // "two  spaces.txt" is cut to "two". The slash after a folder is dropped, and the blank row
    // and the truncation note give no name.
    const std::string rows =
        "src/                              2024-01-05 15:04\n"
        "Q3 report.pdf          12.0 KB  2024-01-05 15:04\n"
        "two  spaces.txt         1.0 KB  2024-01-05 15:04\n"
        "\n"
        "[... truncated: showing 3 of 9 entries ...]\n";
    std::string folder;
    std::vector<std::string> names;
    // The parser works on the text alone: "docs" comes back as it was typed, and resolving it
    // against the working folder is left to the collector.
    ASSERT_TRUE(ParseListingLines(LsResult("docs", rows).content, folder, names));
    EXPECT_EQ(folder, "docs");
    EXPECT_EQ(names, (std::vector<std::string>{"src", "Q3 report.pdf", "two"}));

    // A failed call carries no listing, whatever its error says.
    EXPECT_FALSE(ParseListingLines(
        "[tool: ls]\n> /ls /x\n\n[tool outcome]\nTOOL FAILED\n\n[error]\n```\nDirectory not found: /x\n```\n",
        folder, names));
    // Not an ls result.
    EXPECT_FALSE(ParseListingLines("[tool: ls]\n> /lsx\n```\na\n```", folder, names));
    // The header is right, but without a fence there are no rows to read. That is reported as no
    // listing, not as an empty one.
    EXPECT_FALSE(ParseListingLines("[tool: ls]\n> /ls\nno fence here", folder, names));
    // A bare /ls lists the working folder.
    ASSERT_TRUE(ParseListingLines("[tool: ls]\n> /ls\n```\na.txt  1 B  -\n", folder, names));
    // The closing fence is missing here and the rows still count. Folder and names still hold
    // "docs" and its entries from the first parse, so both must be replaced, not added to.
    EXPECT_EQ(folder, "");
    EXPECT_EQ(names, std::vector<std::string>{"a.txt"});
}

TEST(RecentListings, WhatTheLsToolWritesReadsBackAsTheFolderEntries) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("Q3 report.pdf"), "x");
    cvtest::WriteFile(dir.Sub("report-old.txt"), "x");
    cvtest::MakeDirs(dir.Sub("src"));
    ToolContext context;
    context.workingDir = dir.Path();
    const ToolResult ls = RunListDirectoryTool(dir.Path(), context);
    ASSERT_EQ(ls.error, "");
    // The working folder is "/" on purpose: the right folder can then come only from the path in
    // the echo.
    const auto listings = CollectRecentListingPaths({LsResult(dir.Path(), ls.output)}, "/");
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].folder, dir.Path());
    EXPECT_EQ(Sorted(listings[0].names),
              (std::vector<std::string>{"Q3 report.pdf", "report-old.txt", "src"}));
}

TEST(RecentListings, AnEmptyStoredListingIsReadFromDiskNow) {
    cvtest::TempDir dir;
    // Neither line may turn into a name. Read as an ordinary row, the hint would give "HINT: this
    // directory is empty." because two blanks follow the full stop.
    const std::string rows =
        "HINT: this directory is empty.  If the user is asking about source code, call notes_read FIRST.\n"
        "(empty directory: " +
        dir.Path() + ")\n";
    std::string folder;
    std::vector<std::string> names;
    // An empty listing still parses as a listing. This success without names is what lets the
    // collector tell it from a failed call and look at the folder again.
    ASSERT_TRUE(ParseListingLines(LsResult(dir.Path(), rows).content, folder, names));
    EXPECT_TRUE(names.empty());

    cvtest::WriteFile(dir.Sub("added later.pdf"), "x");
    const auto listings = CollectRecentListingPaths({LsResult(dir.Path(), rows)}, "/");
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].names, std::vector<std::string>{"added later.pdf"});
}

TEST(RecentListings, GoneFoldersArePassedOverAndRelativeOnesFollowTheWorkingFolder) {
    cvtest::TempDir dir;
    // Only this folder exists. The file old.txt is never created, so finding it below shows that
    // stored rows which do hold names are used as they stand, without a look at the disk.
    cvtest::MakeDirs(dir.Sub("kept"));
    const std::vector<StoredMessage> messages = {
        LsResult("kept", "old.txt  1 B  -\n"),
        LsResult(dir.Sub("deleted since"), "gone.txt  1 B  -\n"),
        {"user", "plain words"},
    };
    const auto listings = CollectRecentListingPaths(messages, dir.Path());
    ASSERT_EQ(listings.size(), 1u);
    EXPECT_EQ(listings[0].folder, dir.Sub("kept"));
    EXPECT_EQ(listings[0].names, std::vector<std::string>{"old.txt"});
}

TEST(RecentListings, PowerShellListingCommands) {
    // The rows cover what separates a path from the rest: the value of -ErrorAction is not taken
    // for one, a bar inside quotes does not end the command, a parameter may carry its value after
    // a colon, and the first of two loose paths wins. A line that starts with a bar has no first
    // command and is no listing.
    const struct {
        std::string command;
        bool listing;
        std::string path;
        std::string filter;
        bool recurse;
    } cases[] = {
        {"Get-ChildItem -Path /data -Filter *.csv -Recurse | Select-Object Name", true, "/data", "*.csv",
         true},
        {"dir /data", true, "/data", "", false},
        {"gci '/My Data'", true, "/My Data", "", false},
        {"dir -ErrorAction SilentlyContinue /data", true, "/data", "", false},
        {"Get-ChildItem -Filter *.csv /data", true, "/data", "*.csv", false},
        {"GCI -LiteralPath:/x -Filter:a.txt -recurse", true, "/x", "a.txt", true},
        {"dir \"/a | b\" | sort", true, "/a | b", "", false},
        {"dir -Force /first /second", true, "/first", "", false},
        {"Get-Process", false, "", "", false},
        {"| dir", false, "", "", false},
    };
    for (const auto& c : cases) {
        // A fresh result for each case keeps values from leaking over, and lets the rows that are
        // no listing expect empty fields.
        PowerShellListingCommand parsed;
        ASSERT_EQ(ParsePowerShellListingCommand(c.command, parsed), c.listing) << c.command;
        EXPECT_EQ(parsed.path, c.path) << c.command;
        EXPECT_EQ(parsed.filter, c.filter) << c.command;
        EXPECT_EQ(parsed.recurse, c.recurse) << c.command;
    }
    PowerShellListingCommand parsed;
    // The command is taken from the line marked "> ". Without that mark the same words are not
    // read as a command.
    EXPECT_FALSE(ParsePowerShellToolResultHeader("[tool: powershell]\ndir /data\n```\n```", parsed));
    EXPECT_TRUE(ParsePowerShellToolResultHeader(PowerShellResult("dir /data").content, parsed));
}

TEST(RecentListings, PowerShellResultsAreReadFromDisk) {
    cvtest::TempDir dir;
    cvtest::WriteFile(dir.Sub("b.CSV"), "x");
    cvtest::WriteFile(dir.Sub("notes.txt"), "x");
    cvtest::WriteFile(dir.Sub("sub/a.csv"), "x");
    // Recursive with a filter: the matches below the folder, letter case
    // folded, each once although several patterns find it.
    auto listings = CollectRecentListingPaths(
        {PowerShellResult("Get-ChildItem -Path " + dir.Path() + " -Filter csv -Recurse")}, "/");
    ASSERT_EQ(listings.size(), 1u);
    // Matches deeper down carry their path relative to the listed folder, and the folder "sub" is
    // left out because its own name does not match.
    EXPECT_EQ(Sorted(listings[0].names), (std::vector<std::string>{"b.CSV", "sub/a.csv"}));
    // Without -Recurse the filter is not applied.
    listings = CollectRecentListingPaths({PowerShellResult("gci -Filter *.csv " + dir.Path())}, "/");
    ASSERT_EQ(listings.size(), 1u);
    // This is one level only: "sub" is a plain name here and the file inside it does not appear.
    EXPECT_EQ(Sorted(listings[0].names), (std::vector<std::string>{"b.CSV", "notes.txt", "sub"}));
    // A recursive search that finds nothing leaves the listing out.
    listings =
        CollectRecentListingPaths({PowerShellResult("dir -Recurse -Filter *.xlsx " + dir.Path())}, "/");
    EXPECT_TRUE(listings.empty());
}

TEST(RecentListings, FilterPatternVariants) {
    // A filter without wildcards is widened at both ends, so "data.csv" also finds "old
    // data.csv.bak" through the last pattern.
    EXPECT_EQ(FilterPatternVariants("data.csv"),
              (std::vector<std::string>{"data.csv", "*data.csv", "*data.csv*"}));
    // A star already in front leaves nothing to widen there, and a filter that has a wildcard gets
    // no star at its end.
    EXPECT_EQ(FilterPatternVariants("*.csv"), std::vector<std::string>{"*.csv"});
    // The question mark counts as a wildcard, so no star is added behind, but one still goes in
    // front.
    EXPECT_EQ(FilterPatternVariants("a?c"), (std::vector<std::string>{"a?c", "*a?c"}));
    // Blanks and quotes are stripped first. Nothing is left, and no pattern comes back instead of
    // one that matches everything.
    EXPECT_EQ(FilterPatternVariants(" '' "), std::vector<std::string>{});
}

TEST(RecentListings, RecursiveSearchBounds) {
    cvtest::TempDir dir;
    // 66 folders deep, a match in each: the visit stops below depth 64.
    std::string folder = dir.Path();
    for (int depth = 0; depth <= 66; ++depth) {
        cvtest::WriteFile(folder + "/hit.txt", "x");
        folder += "/d";
    }
    std::vector<std::string> names;
    ASSERT_TRUE(EnumerateDirectoryEntryNamesRecursiveFiltered(dir.Path(), "HIT.*", names));
    // The loop wrote 67 files, at depths 0 to 66. Depths 0 to 64 are visited, which makes 65
    // names. The upper-case filter also shows that letter case is ignored.
    EXPECT_EQ(names.size(), 65u);
    // The second name lies one level down, so a folder's own matches come before those of its
    // subfolders.
    EXPECT_EQ(names[1], "d/hit.txt");

    // A link is never followed, even to a folder full of matches.
    cvtest::TempDir other;
    cvtest::WriteFile(other.Sub("hit.txt"), "x");
    cvtest::TempDir linked;
    ASSERT_EQ(::symlink(other.Path().c_str(), linked.Sub("link").c_str()), 0);
    ASSERT_TRUE(EnumerateDirectoryEntryNamesRecursiveFiltered(linked.Path(), "hit*", names));
    // The 65 names of the search before are gone: each successful call replaces the list, and
    // finding nothing is still a success.
    EXPECT_TRUE(names.empty());
    ASSERT_TRUE(EnumerateDirectoryEntryNamesRecursiveFiltered(linked.Path(), "li*", names));
    // The link itself is an entry of the folder and may match by its own name.
    EXPECT_EQ(names, std::vector<std::string>{"link"});

    // At most 500 names.
    cvtest::TempDir many;
    for (int i = 0; i < 520; ++i) cvtest::WriteFile(many.Sub("f" + std::to_string(i) + ".log"), "");
    ASSERT_TRUE(EnumerateDirectoryEntryNamesRecursiveFiltered(many.Path(), "*.log", names));
    // There are 520 matches; reaching the limit cuts the list but does not make the search fail.
    EXPECT_EQ(names.size(), 500u);

    // Brackets are plain characters, as in the listing commands' wildcards.
    cvtest::WriteFile(many.Sub("[a].txt"), "");
    // Read as a character class, "[a]*" would want names that start with "a", and this folder has
    // none.
    ASSERT_TRUE(EnumerateDirectoryEntryNamesRecursiveFiltered(many.Path(), "[a]*", names));
    EXPECT_EQ(names, std::vector<std::string>{"[a].txt"});

    // A filter with a separator, an empty one or a missing root: no search.
    EXPECT_FALSE(EnumerateDirectoryEntryNamesRecursiveFiltered(dir.Path(), "d/*.txt", names));
    EXPECT_FALSE(EnumerateDirectoryEntryNamesRecursiveFiltered(dir.Path(), "d\\*.txt", names));
    EXPECT_FALSE(EnumerateDirectoryEntryNamesRecursiveFiltered(dir.Path(), "  ", names));
    EXPECT_FALSE(EnumerateDirectoryEntryNamesRecursiveFiltered(dir.Sub("missing"), "*", names));
}

}  // namespace
