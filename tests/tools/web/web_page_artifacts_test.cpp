// Saved web pages: names against an independent Python computation, the
// folder each context gets, the inspect report, and writes that never
// destroy an earlier file or follow a planted link.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"
#include "tests/tools/web/web_page_stems.h"
#include "tools/web/web_page_artifacts.h"

namespace {

using cvtest::PythonStems;
using cvtest::StemCase;

// Cuts at the last underscore, because the readable part can hold underscores of its own: what
// remains of a stem is everything before its hash suffix.
std::string Readable(const std::string& stem) {
    return stem.substr(0, stem.rfind('_'));
}

}  // namespace

TEST(WebPageArtifacts, StemsMatchTheIndependentComputation) {
    const std::string kLongPath(121, 'a');
    // The two searches share host and path and differ only in the URL's query, so any difference
    // between their stems has to come from the URL.
    const std::vector<StemCase> cases = {
        {"example.com", "/", "https://example.com/"},
        {"example.com", "/docs/Page%20One.html", "https://example.com/docs/Page%20One.html"},
        {"example.com", "/search", "https://example.com/search?q=one"},
        {"example.com", "/search", "https://example.com/search?q=two"},
        {"con.example", "/", "http://con.example/"},
        {"con", "/", "http://con/"},
        {"com1.example", "/a", "http://com1.example/a"},
        {"", "/%%%/", "http://[::1]/%%%/"},
        {"example.com", kLongPath, "https://example.com/long"},
        {"example.com", "/x", ""},
    };
    const std::vector<std::string> expected = PythonStems(cases);
    // The loop and the checks after it index expected by case number, so a short list has to end
    // the test here.
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].url);
        EXPECT_EQ(MakeWebPageFileStem(cases[i].host, cases[i].path, cases[i].url), expected[i]);
    }
    // What the shared computation must show, beyond agreeing.
    EXPECT_EQ(Readable(expected[0]), "example.com");
    EXPECT_EQ(Readable(expected[1]), "example.com_docs_Page_20One.html");
    EXPECT_EQ(Readable(expected[2]), Readable(expected[3]));
    // The readable parts are equal, so the suffix alone keeps two queries of one page from sharing
    // a file name.
    EXPECT_NE(expected[2], expected[3]);
    // Windows reserves con and com1 even when an extension follows, so con.example gets "page_" in
    // front. The bare host con needs no prefix: with "_" and the suffix added, its name is no
    // longer the reserved one.
    EXPECT_EQ(expected[4].rfind("page_con.example_", 0), 0u);
    EXPECT_EQ(expected[5].rfind("con_", 0), 0u);
    EXPECT_EQ(expected[6].rfind("page_com1.example_a_", 0), 0u);
    // With an empty host and a path of only slashes and percent signs, no readable character is
    // left, and a fixed word takes the place.
    EXPECT_EQ(Readable(expected[7]), "webpage");
    // Host and path come to 132 characters here, so 71 shows that the readable part is cut while
    // the suffix still follows it.
    EXPECT_EQ(Readable(expected[8]).size(), 71u);
    EXPECT_EQ(expected[0].size(), std::string("example.com_").size() + 8);
    // Fixed values pin the hash and its eight-digit form without the script, so a change in either
    // shows up here on its own.
    EXPECT_EQ(FormatHex8(Fnv1a32("")), "811c9dc5");
    EXPECT_EQ(FormatHex8(Fnv1a32("a")), "e40c292c");
}

TEST(WebPageArtifacts, TheFolderFollowsTheWorkingFolder) {
    cvtest::TempHome home;
    const std::string conversation = home.Sub("Corvantis/Chats/2026-12-27_pages_0a1b2c3d");
    ToolContext context;
    context.workingDir = conversation + "/workspace";
    const std::string inConversation = GetWebPagesFolder(context);
    context.workingDir = home.Sub("project");
    const std::string inWorkingFolder = GetWebPagesFolder(context);
    context.workingDir.clear();
    const std::string shared = GetWebPagesFolder(context);
    // A folder named workspace inside a conversation gets its pages beside it, not in it; an
    // ordinary working folder gets them inside.
    EXPECT_EQ(inConversation, conversation + "/Web Pages");
    EXPECT_EQ(inWorkingFolder, home.Sub("project/Web Pages"));
    // Never relative to wherever the process runs.
    ASSERT_FALSE(shared.empty());
    EXPECT_EQ(shared.front(), '/');
    EXPECT_EQ(shared.substr(shared.size() - std::string("/Shared/Web Pages").size()), "/Shared/Web Pages");
    // An empty folder must add no slash, since "/a" would point at the root. Otherwise exactly one
    // slash separates the two, whether or not the folder already ends with one.
    EXPECT_EQ(JoinWebPath("", "a"), "a");
    EXPECT_EQ(JoinWebPath("/f/", "a"), "/f/a");
    EXPECT_EQ(JoinWebPath("/f", "a"), "/f/a");
}

TEST(WebPageArtifacts, TheReportHoldsItsFieldsInOrder) {
    const std::string full = BuildWebInspectReport("https://a.example/", 200, "text/html; charset=utf-8",
                                                   "A Title", "Body text\n");
    const size_t title = full.find("**Title:** A Title\n\n");
    const size_t url = full.find("**URL:** https://a.example/\n\n");
    const size_t status = full.find("**HTTP status:** 200\n\n");
    const size_t type = full.find("**Content-Type:** text/html; charset=utf-8\n\n");
    const size_t note = full.find("> Note: This is extracted webpage text.");
    const size_t rule = full.find("\n\n---\n\nBody text\n");
    EXPECT_EQ(full.rfind("# Web page inspect\n\n", 0), 0u);
    EXPECT_LT(title, url);
    EXPECT_LT(url, status);
    EXPECT_LT(status, type);
    EXPECT_LT(type, note);
    EXPECT_LT(note, rule);
    // A field that was not found has position npos, the largest size_t. The strict chain above
    // together with this check therefore proves that every field is present as well as in order.
    EXPECT_NE(rule, std::string::npos);
    EXPECT_EQ(full.substr(full.size() - 10), "Body text\n");

    // Status 0 and empty strings mean "not known", and their lines are left out instead of being
    // printed empty.
    const std::string bare = BuildWebInspectReport("https://a.example/", 0, "", "", "x");
    EXPECT_EQ(bare.find("**Title:**"), std::string::npos);
    EXPECT_EQ(bare.find("**HTTP status:**"), std::string::npos);
    EXPECT_EQ(bare.find("**Content-Type:**"), std::string::npos);
    EXPECT_EQ(CountWebTextLines(""), 0);
    EXPECT_EQ(CountWebTextLines("a"), 1);
    // The count is the line feeds plus one, so a final line feed opens another line; only empty
    // text counts as 0.
    EXPECT_EQ(CountWebTextLines("a\n"), 2);
}

TEST(WebPageArtifacts, TheTextDoesNotRepeatTheTitleItsHeadNames) {
    // The title line is matched after skipping blank lines, a leading "# ", surrounding spaces and
    // a carriage return. Blank lines after it go too, so the first row starts at "Body text".
    const struct {
        std::string text;
        std::string body;  // what follows the rule
    } rows[] = {
        {"A Title\n\nBody text\n", "Body text\n"},
        {"\n# A Title\nBody text\n", "Body text\n"},
        {"  A Title  \r\nBody\n", "Body\n"},
        {"A Title", ""},
        // Only a line that is the title alone goes.
        {"A Title and more\nBody\n", "A Title and more\nBody\n"},
        {"Intro\nA Title\n", "Intro\nA Title\n"},
    };
    for (const auto& row : rows) {
        const std::string report = BuildWebInspectReport("https://a.example/", 200, "", "A Title", row.text);
        const size_t rule = report.find("\n---\n\n");
        ASSERT_NE(rule, std::string::npos);
        // The searched mark is six characters long, so rule + 6 is where the body begins.
        EXPECT_EQ(report.substr(rule + 6), row.body) << row.text;
    }
    // Without a title the text is kept whole.
    const std::string untitled = BuildWebInspectReport("https://a.example/", 200, "", "", "A Title\nx\n");
    EXPECT_EQ(untitled.substr(untitled.find("\n---\n\n") + 6), "A Title\nx\n");
}

TEST(WebPageArtifacts, WritesReplaceNamesAndNeverFollowLinks) {
    cvtest::TempDir dir;
    const std::string folder = dir.Sub("chat/Web Pages");
    std::string error;
    // The length is given because a string built from the bare literal would end at the zero byte,
    // after 5 of the 11 bytes. Page bytes must be written and read back whole.
    ASSERT_TRUE(WriteWebArtifact(folder, "p_raw.html", std::string("first\0bytes", 11), error)) << error;
    EXPECT_EQ(cvtest::ReadFile(folder + "/p_raw.html"), std::string("first\0bytes", 11));
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    // The mask drops the file type bits; what is left must give access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A link planted at an artifact's name is replaced; its target is untouched.
    cvtest::WriteFile(dir.Sub("victim.txt"), "keep me");
    ASSERT_EQ(symlink(dir.Sub("victim.txt").c_str(), (folder + "/p_text.md").c_str()), 0);
    ASSERT_TRUE(WriteWebArtifact(folder, "p_text.md", "report", error)) << error;
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("victim.txt")), "keep me");
    // lstat looks at the name itself. stat would follow a surviving link and report the regular
    // file behind it, so the check would pass wrongly.
    ASSERT_EQ(lstat((folder + "/p_text.md").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(cvtest::ReadFile(folder + "/p_text.md"), "report");

    // A failed write leaves the earlier artifact whole, and no temporary file.
    SetWebArtifactWriteFault([](const std::string& name) { return name == "p_raw.html"; });
    EXPECT_FALSE(WriteWebArtifact(folder, "p_raw.html", "second", error));
    // The last write of this test uses p_raw.html again, so the fault has to be cleared or that
    // write could fail for the wrong reason.
    SetWebArtifactWriteFault(nullptr);
    EXPECT_EQ(error, "Failed while writing output file: " + folder + "/p_raw.html");
    EXPECT_EQ(cvtest::ReadFile(folder + "/p_raw.html"), std::string("first\0bytes", 11));
    // The exact listing is what would reveal a leftover temporary file, whatever its name.
    EXPECT_EQ(cvtest::ListDir(folder), (std::vector<std::string>{"p_raw.html", "p_text.md"}));

    // A link planted as the folder is refused: nothing lands where it points.
    cvtest::MakeDirs(dir.Sub("elsewhere"));
    // The parent is a real directory, so only the last part of the folder's path is a link.
    cvtest::MakeDirs(dir.Sub("other"));
    ASSERT_EQ(symlink(dir.Sub("elsewhere").c_str(), dir.Sub("other/Web Pages").c_str()), 0);
    EXPECT_FALSE(WriteWebArtifact(dir.Sub("other/Web Pages"), "p_raw.html", "x", error));
    // This wording differs from the "Failed while writing" of the injected fault, which tells a
    // refused folder from a write that broke off.
    EXPECT_EQ(error.rfind("Failed to write output file: ", 0), 0u) << error;
    EXPECT_TRUE(cvtest::ListDir(dir.Sub("elsewhere")).empty());
}
