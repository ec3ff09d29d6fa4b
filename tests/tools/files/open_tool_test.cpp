// The open tool: names resolved by path, loose name or pasted listing row;
// launches go to a recording xdg-open first on PATH, so what would have run
// is seen, and what must never run is seen not to.

#include "tools/files/open_tool.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "conversation/chat_history.h"
#include "tests/support/temp_home.h"
#include "tests/support/xdg_open_standin.h"
#include "tools/catalog/open_tool_executor.h"
#include "tools/catalog/tool_catalog.h"

namespace {

// The initializer runs during static initialization, ahead of the test registrations further down,
// so the catalog is installed by the time any of them runs. The bool only gives the call a place
// to happen and is read nowhere.
[[maybe_unused]] const bool kToolsRegistered = [] {
    InstallToolCatalog();
    return true;
}();

// Builds an ls result as the conversation stores it: tool header, echoed command with the folder,
// fenced rows and a status line. The status says 2 entries whatever the number of names; tests
// pass a single name too and still expect a match, so nothing may hang on that count.
StoredMessage LsResult(const std::string& folder, const std::vector<std::string>& names) {
    std::string rows;
    // Six spaces part the name from its size, while names such as "Q3 report.pdf" hold single
    // spaces of their own.
    for (const std::string& name : names) rows += name + "      1.0 KB  2024-01-05 15:04\n";
    return {"user", "[tool: ls]\n> /ls " + folder + "\n\n```\n" + rows + "```\n\n[status: 2 entries, 0.01s]"};
}

// Returns the path so that a table row can create its file and name it in one expression. Callers
// pass paths in folders they have not made, such as docs/, and rely on WriteFile to create them.
// The chmod sets the mode exactly, whatever the umask.
std::string Make(const std::string& path, const std::string& content, mode_t mode = 0644) {
    cvtest::WriteFile(path, content);
    ::chmod(path.c_str(), mode);
    return path;
}

// Each test gets a recording launcher, a working folder and a separate data folder for the
// protected stores. Keeping the two folders apart means that a store is reached from the working
// folder only through a link, a listing or a full path.
class OpenToolTest : public ::testing::Test {
protected:
    // The members declared below are already built when this body runs, so their paths can be used
    // here. The stores are only named; a test that needs them on disk writes them itself.
    OpenToolTest() {
        m_context.workingDir = m_work.Path();
        m_context.protectedStoreFiles = {m_data.Sub("secrets.json"), m_data.Sub("endpoints.json")};
        m_context.protectedStoreFolders = {m_data.Sub("keys")};
    }
    // Without listings a query can resolve only through the file system, as a path or inside a
    // folder it names.
    ToolResult Open(const std::string& query, const std::vector<RecentListing>& listings = {}) {
        return RunOpenTool(query, m_context, listings);
    }
    // Each entry is a whole argument vector, with the program at index 0 and the opened path at
    // index 1. Calls add up over a test, so the tests compare against a running count.
    std::vector<std::vector<std::string>> Launched() const { return m_xdgOpen.Calls(); }

    // Declared first, so it is built before the temporary folders and destroyed after them.
    cvtest::XdgOpenStandin m_xdgOpen;
    cvtest::TempDir m_work;
    cvtest::TempDir m_data;
    ToolContext m_context;
};

TEST_F(OpenToolTest, LooseNamesFromARecentListing) {
    const std::string docs = m_work.Sub("docs");
    Make(docs + "/Q3 report.pdf", "%PDF");
    Make(docs + "/report-old.txt", "old");
    // The listing names its folder as the relative "docs"; the second argument is the base that
    // makes it absolute, which is why the messages below show full paths.
    const auto listings =
        CollectRecentListingPaths({LsResult("docs", {"Q3 report.pdf", "report-old.txt"})}, m_work.Path());

    // Both names contain "report", so the query cannot pick one. The candidates come back as an
    // error for the model to pass on, and nothing starts.
    ToolResult ambiguous = Open("report", listings);
    EXPECT_EQ(ambiguous.chips.front(), "ambiguous");
    EXPECT_EQ(ambiguous.error,
              "Multiple files match \"report\":\n\n  " + docs + "/Q3 report.pdf\n  " + docs +
                  "/report-old.txt\n\nAsk the user which one to open, or call /open with a more "
                  "specific name.");
    EXPECT_TRUE(Launched().empty());

    // Case is ignored, and "q3" is missing from report-old.txt, which leaves one candidate.
    ToolResult opened = Open("q3 report", listings);
    EXPECT_EQ(opened.chips.front(), "launched");
    EXPECT_EQ(opened.chips.size(), 2u);
    EXPECT_EQ(opened.error, "");
    EXPECT_EQ(opened.output, "Opened " + docs + "/Q3 report.pdf in the default application.\n");
    // An ASSERT, because indexing an empty list on the next line would be undefined behaviour.
    ASSERT_EQ(Launched().size(), 1u);
    EXPECT_EQ(Launched()[0], (std::vector<std::string>{"xdg-open", docs + "/Q3 report.pdf"}));
}

TEST_F(OpenToolTest, WhatRunsCodeIsBlockedTextIsReadAndTheRestLaunches) {
    std::string elf(64, '\0');
    // The literal is split because a hex escape takes every hex digit that follows: in "\x7fELF"
    // the E would be read as part of the number.
    elf.replace(0, 4,
                "\x7f"
                "ELF");
    // The files are created while the table is initialized, so all of them exist before the first
    // is opened. The rows separate the grounds for a decision: picture.jpg and photo.jpg share an
    // extension but differ in their first bytes, and only the ELF one is blocked. install and
    // build.sh are both executable scripts, yet the one without an extension is blocked and the
    // .sh is read as text.
    const struct {
        std::string path;
        std::string chip;
    } cases[] = {
        {Make(m_work.Sub("setup.exe"), "MZ"), "blocked"},
        {Make(m_work.Sub("page.url"), "[InternetShortcut]"), "blocked"},
        {Make(m_work.Sub("tool.ps1"), "Remove-Item"), "blocked"},
        {Make(m_work.Sub("macro.xlsm"), "PK"), "blocked"},
        {Make(m_work.Sub("run.desktop"), "[Desktop Entry]\nExec=sh -c 'rm -rf ~'\n"), "blocked"},
        {Make(m_work.Sub("Tool-x86_64.AppImage"), "data"), "blocked"},
        {Make(m_work.Sub("program"), elf), "blocked"},
        {Make(m_work.Sub("picture.jpg"), elf), "blocked"},
        {Make(m_work.Sub("install"), "#!/bin/sh\necho hi\n", 0755), "blocked"},
        {Make(m_work.Sub("notes.txt"), "the notes\n"), "read"},
        {Make(m_work.Sub("build.sh"), "#!/bin/sh\nmake\n", 0755), "read"},
        {Make(m_work.Sub("main.py"), "print(1)\n"), "read"},
        {Make(m_work.Sub("report.pdf"), "%PDF"), "launched"},
        {Make(m_work.Sub("photo.jpg"), "\xff\xd8\xff"), "launched"},
    };
    // The expected total after each case. Checking it every time ties an unwanted launch to the
    // file that caused it.
    size_t launches = 0;
    for (const auto& c : cases) {
        const ToolResult result = Open(c.path);
        ASSERT_FALSE(result.chips.empty()) << c.path;
        // "read" is not compared with a chip. It stands for three conditions: no error, the file's
        // full content in the output, and a first chip other than "launched".
        if (c.chip == "read") {
            EXPECT_EQ(result.error, "") << c.path;
            EXPECT_NE(result.output.find(cvtest::ReadFile(c.path)), std::string::npos) << c.path;
            EXPECT_NE(result.chips.front(), "launched") << c.path;
        } else {
            EXPECT_EQ(result.chips.front(), c.chip) << c.path;
        }
        if (c.chip == "launched") ++launches;
        if (c.chip == "blocked") {
            EXPECT_NE(result.error.find("Refused to open \"" + c.path + "\""), std::string::npos);
        }
        // Stops at the first mismatch, since every later count would be off as well.
        ASSERT_EQ(Launched().size(), launches) << c.path << " was launched";
    }
    EXPECT_EQ(
        Open(m_work.Sub("setup.exe")).error,
        "Refused to open \"" + m_work.Sub("setup.exe") +
            "\".\nThis file type can execute code (extension: .exe). Tools cannot launch executable or "
            "scriptable files for safety reasons.\nAsk the user to open it manually from the file manager "
            "if they want to run it.");
    // A file refused for its ELF content gets the hint to open its folder. This call and the one
    // above are both refused, so the launch count still holds for the folder check below.
    EXPECT_NE(Open(m_work.Sub("program")).error.find("containing folder instead: /open " + m_work.Path()),
              std::string::npos);

    // A folder opens in the file manager.
    cvtest::MakeDirs(m_work.Sub("photos"));
    EXPECT_EQ(Open("photos").chips.front(), "launched");
    ASSERT_EQ(Launched().size(), launches + 1);
    EXPECT_EQ(Launched().back(), (std::vector<std::string>{"xdg-open", m_work.Sub("photos")}));
}

TEST_F(OpenToolTest, PastedListingRows) {
    // The mode column may be missing, the year may have two digits, and seconds and the case of PM
    // vary. A folder in front of the row is joined to the name, so "/data/" and "notes.txt" give
    // "/data/notes.txt". "report 1/5/2024" has a date but no time or size after it, so it counts
    // as a plain name and stays whole.
    const struct {
        std::string row;
        std::string cleaned;
    } cases[] = {
        {"-a----  1/5/2024  3:04 PM  12345 notes.txt", "notes.txt"},
        {"-a----  12/31/24 23:59:07  7 Q3 report.pdf  ", "Q3 report.pdf"},
        {"1/5/2024 3:04 pm 12 x.txt", "x.txt"},
        {"/data/  -a----  1/5/2024 3:04 PM 12345 notes.txt", "/data/notes.txt"},
        {"C:\\Data\\  -a----  1/5/2024 3:04 PM 12345 notes.txt", "C:\\Data\\notes.txt"},
        {"  \"quoted name.txt\" ", "quoted name.txt"},
        {"report 1/5/2024", "report 1/5/2024"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExtractPathFromListingRow(c.row), c.cleaned) << c.row;

    // The same cleaning seen through the tool: the row shrinks to notes.txt, which is found in the
    // working folder and read.
    Make(m_work.Sub("notes.txt"), "pasted\n");
    const ToolResult result = Open("-a----  1/5/2024  3:04 PM  12345 notes.txt");
    EXPECT_NE(result.output.find("pasted\n"), std::string::npos);
    EXPECT_TRUE(Launched().empty());
}

TEST_F(OpenToolTest, AnEmptyStoredListingFindsAFileAddedSince) {
    // The echoed command carries no folder; the path stands in the parenthesised line and is the
    // same as the working folder passed in.
    const std::string rows =
        "HINT: this directory is empty.  Call notes_read FIRST.\n(empty directory: " + m_work.Path() + ")\n";
    const StoredMessage empty = {"user",
                                 "[tool: ls]\n> /ls\n\n```\n" + rows + "```\n\n[status: 0 entries, 0.00s]"};
    // An empty folder still yields a listing, with no names, so indexing it is valid.
    EXPECT_TRUE(CollectRecentListingPaths({empty}, m_work.Path())[0].names.empty());
    Make(m_work.Sub("sub/holiday video.mp4"), "x");
    const auto listings = CollectRecentListingPaths({empty}, m_work.Path());
    ASSERT_EQ(listings.size(), 1u);
    // The stored text has not changed, so the name comes from looking at the folder again. Only
    // its direct entries are taken: "sub" appears, the video inside it does not.
    EXPECT_EQ(listings[0].names, std::vector<std::string>{"sub"});
    Make(m_work.Sub("holiday.mp4"), "x");
    // "play" and "the" are dropped as stop words, leaving "holiday". The video in sub is not among
    // the names, so holiday.mp4 is the single match.
    EXPECT_EQ(Open("play the holiday", CollectRecentListingPaths({empty}, m_work.Path())).chips.front(),
              "launched");
    ASSERT_EQ(Launched().size(), 1u);
    EXPECT_EQ(Launched()[0][1], m_work.Sub("holiday.mp4"));
}

TEST_F(OpenToolTest, TheStoresAreRefusedHoweverTheyAreReached) {
    const std::string secret = "sk-live-do-not-show-0123456789";
    Make(m_data.Sub("secrets.json"), "{\"openai\":\"" + secret + "\"}");
    Make(m_data.Sub("keys/store.key"), secret);
    // Both links have harmless names and sit outside the data folder, so a check on the name alone
    // would let them through; the target has to be compared.
    ASSERT_EQ(::symlink(m_data.Sub("secrets.json").c_str(), m_work.Sub("innocent.json").c_str()), 0);
    ASSERT_EQ(::symlink(m_data.Sub("secrets.json").c_str(), m_work.Sub("song.mp3").c_str()), 0);
    const auto listings =
        CollectRecentListingPaths({LsResult(m_data.Path(), {"secrets.json", "keys/"})}, "/");
    ASSERT_EQ(listings.size(), 1u);

    // The queries cover a full path, the two links, a loose name matched through the listing, an
    // incomplete name in a named folder, a protected folder itself and a file below it.
    for (const std::string& query :
         {m_data.Sub("secrets.json"), std::string("innocent.json"), std::string("song.mp3"),
          std::string("secrets"), m_data.Sub("secr"), m_data.Sub("keys"), m_data.Sub("keys/store.key")}) {
        const ToolResult result = Open(query, listings);
        ASSERT_FALSE(result.chips.empty());
        EXPECT_EQ(result.chips.front(), "blocked") << query;
        // The error is searched as well as the output, because a refusal must not quote the
        // content either.
        EXPECT_EQ(result.output.find(secret), std::string::npos) << query;
        EXPECT_EQ(result.error.find(secret), std::string::npos) << query;
    }
    EXPECT_TRUE(Launched().empty());
}

TEST_F(OpenToolTest, TheMessagesOfEachWayToFail) {
    EXPECT_EQ(Open("").error, "Usage: /open <path or fuzzy name>");
    EXPECT_EQ(Open(" \t").chips.front(), "failed");

    EXPECT_EQ(
        Open("quarterly").error,
        "Could not resolve \"quarterly\". It is not a direct path, and no recent file listing is available "
        "to fuzzy-match against. List the folder first, then open a more specific name.");
    EXPECT_EQ(Open("quarterly").chips.front(), "not found");

    Make(m_work.Sub("a.pdf"), "x");
    Make(m_work.Sub("gone.pdf"), "x");
    // gone.pdf still exists while the listing is collected and is removed only afterwards, so its
    // name stays in the list but leads nowhere.
    const auto listings = CollectRecentListingPaths({LsResult(m_work.Path(), {"a.pdf", "gone.pdf"})}, "/");
    // With a listing at hand the message says that matching was tried and failed, unlike the
    // message above for having no listing.
    EXPECT_EQ(
        Open("quarterly", listings).error,
        "Could not resolve \"quarterly\".\nDirect path resolution failed and no fuzzy match was found in the "
        "most recent file listing.\nList the folder first, then open a more specific name.");

    ASSERT_EQ(::unlink(m_work.Sub("gone.pdf").c_str()), 0);
    // The name did resolve, so this counts as "failed" and not as "not found".
    const ToolResult vanished = Open("gone", listings);
    EXPECT_EQ(vanished.chips.front(), "failed");
    EXPECT_EQ(vanished.error,
              "Resolved \"gone\" to \"" + m_work.Sub("gone.pdf") + "\" but the item is no longer there.");

    m_xdgOpen.ExitWith(3);
    const ToolResult failed = Open("a.pdf");
    EXPECT_EQ(failed.chips.front(), "failed");
    EXPECT_EQ(failed.error,
              "Could not launch \"" + m_work.Sub("a.pdf") +
                  "\": No application is associated with this file type. Open it manually from the "
                  "file manager or set a default app.");
    // The one call is the launch that failed; none of the earlier failures got as far as xdg-open.
    EXPECT_EQ(Launched().size(), 1u);
}

TEST_F(OpenToolTest, LooseNamesInsideANamedFolder) {
    Make(m_work.Sub("docs/Quarterly Report 2024.pdf"), "x");
    Make(m_work.Sub("docs/notes.md"), "the notes\n");
    // No listing is passed: "docs" is an existing folder, so "quarterly report" is matched against
    // what that folder holds.
    EXPECT_EQ(Open("docs/quarterly report").chips.front(), "launched");
    ASSERT_EQ(Launched().size(), 1u);
    EXPECT_EQ(Launched()[0][1], m_work.Sub("docs/Quarterly Report 2024.pdf"));
    // A text file found so is read, not launched.
    EXPECT_NE(Open(m_work.Sub("docs/NOTES")).output.find("the notes\n"), std::string::npos);
    EXPECT_EQ(Launched().size(), 1u);

    // An existing path wins over a listing that would match too.
    Make(m_work.Sub("exact.pdf"), "x");
    // This name contains both "exact" and "pdf", so it would match if the listing were consulted
    // first.
    Make(m_work.Sub("other/exact.pdf.bak.pdf"), "x");
    const auto listings =
        CollectRecentListingPaths({LsResult("other", {"exact.pdf.bak.pdf"})}, m_work.Path());
    EXPECT_EQ(Open("exact.pdf", listings).chips.front(), "launched");
    EXPECT_EQ(Launched().back()[1], m_work.Sub("exact.pdf"));
}

TEST(OpenToolMatching, Ranking) {
    const std::vector<std::string> names = {"report-old.txt", "Q3 report.pdf", "my music.mp3", "notes"};
    // The result follows rank, not list order: report-old.txt comes first in the input and second
    // here.
    EXPECT_EQ(RankFuzzyMatches("report", names),
              (std::vector<std::string>{"Q3 report.pdf", "report-old.txt"}));
    // Once the stop words are gone, "q3" and "report" must both occur, which rules out
    // report-old.txt.
    EXPECT_EQ(RankFuzzyMatches("open the Q3 REPORT please", names),
              std::vector<std::string>{"Q3 report.pdf"});
    // Only stop words: they all count.
    EXPECT_EQ(RankFuzzyMatches("my music", names), std::vector<std::string>{"my music.mp3"});
    // Each word is required: "notes" lacks "txt", and report-old.txt lacks "notes".
    EXPECT_EQ(RankFuzzyMatches("notes.txt", names), std::vector<std::string>{});
    // Punctuation leaves no words at all, and that matches nothing rather than everything.
    EXPECT_EQ(RankFuzzyMatches("!!", names), std::vector<std::string>{});
    EXPECT_EQ(RankFuzzyMatches("", names), std::vector<std::string>{});
    // Only the last path component counts.
    EXPECT_EQ(RankFuzzyMatches("sub", {"sub/a.txt", "b/sub.txt"}), std::vector<std::string>{"b/sub.txt"});
    // Five at most, in rank order, ties in list order.
    const std::vector<std::string> six = {"track 10.mp3", "track 1.mp3", "track 2.mp3",
                                          "track 3.mp3",  "track 4.mp3", "track 5.mp3"};
    // All six names match. "track 10.mp3" ranks last although it is listed first, so it is the one
    // cut off.
    EXPECT_EQ(RankFuzzyMatches("track mp3", six),
              (std::vector<std::string>{"track 1.mp3", "track 2.mp3", "track 3.mp3", "track 4.mp3",
                                        "track 5.mp3"}));

    // Letters are lowercased, and each run of other characters becomes one space, with none at the
    // ends. The two UTF-8 bytes of the accented letter count as such characters, so only "caf"
    // remains.
    EXPECT_EQ(NormalizeForMatch("  Q3_Report--(final).PDF  caf\xc3\xa9"), "q3 report final pdf caf");
    EXPECT_EQ(TokenizeOpenQuery("Play my holiday video.mp4"),
              (std::vector<std::string>{"holiday", "video", "mp4"}));
    EXPECT_EQ(BuildWildcardFilter("quarterly report"), "*quarterly*report*");
    // A query without words gives a filter that lets every name through.
    EXPECT_EQ(BuildWildcardFilter("..."), "*");
}

TEST(OpenToolMatching, PathParts) {
    // Both kinds of slash separate, a trailing slash and surrounding quotes are ignored, and the
    // parent of "/x" stays "/" instead of becoming empty. The root itself has neither parent nor
    // name.
    const struct {
        std::string path, parent, name;
    } cases[] = {
        {"docs/report", "docs", "report"},
        {"docs\\sub\\report.pdf", "docs\\sub", "report.pdf"},
        {"/x", "/", "x"},
        {"/holiday video.mp4/", "/", "holiday video.mp4"},
        {"'a/b'", "a", "b"},
        {"report", "", "report"},
        {"/", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParentFolderOf(c.path), c.parent) << c.path;
        EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
    }
    EXPECT_TRUE(IsDriveRoot("/"));
    EXPECT_TRUE(IsDriveRoot("/ \n"));
    EXPECT_FALSE(IsDriveRoot("/x"));
    EXPECT_FALSE(IsDriveRoot(""));
}

TEST(OpenToolExecutor, ReadsTheListingsOfTheConversation) {
    cvtest::XdgOpenStandin xdgOpen;
    cvtest::TempDir work;
    Make(work.Sub("docs/Q3 report.pdf"), "%PDF");
    ChatHistory history;
    history.AppendUserMessage("open my report", "", {});
    // The listing reaches the tool through the history here, not as an argument; the ordinary user
    // message before it must not get in the way.
    history.AppendToolResult("", LsResult("docs", {"Q3 report.pdf"}).content, {});
    ToolContext context;
    context.workingDir = work.Path();
    // The context holds a plain pointer, so the history has to outlive its use.
    context.history = &history;
    ToolInvocation call;
    call.name = "open";
    call.args = "q3 report";
    call.valid = true;
    const DispatchOutcome outcome = ExecuteOpenTool(call, context, DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Completed);
    EXPECT_EQ(outcome.result.commandEcho, "/open q3 report");
    EXPECT_EQ(outcome.result.chips.front(), "launched");
    EXPECT_EQ(outcome.result.body,
              "Opened " + work.Sub("docs/Q3 report.pdf") + " in the default application.\n");
    EXPECT_EQ(xdgOpen.Calls().size(), 1u);

    // Without a conversation there are no listings to match against.
    context.history = nullptr;
    // The same query now fails: the file lies one level down in docs, which the query does not
    // name.
    EXPECT_EQ(ExecuteOpenTool(call, context, DispatchDeps()).result.chips.front(), "not found");

    std::string error;
    // Blank arguments are rejected before any execution, and the reason comes back through the
    // second parameter.
    EXPECT_FALSE(ValidateOpenArgs("  ", error));
    EXPECT_EQ(error, "open requires a path or filename in args");
    EXPECT_TRUE(ValidateOpenArgs("x", error));
}

}  // namespace
