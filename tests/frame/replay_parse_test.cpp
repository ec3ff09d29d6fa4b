// Saved tool results read back into their cards: the texts the tool result
// formatter writes, texts from older or hand-edited files, and the picture
// names a conversation file may carry.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/tool_result_text.h"
#include "app/glyphs.h"
#include "frame/replay_parse.h"

namespace {

using Chips = std::vector<std::string>;

PresentedFile Artifact(const std::string& path, const std::string& name, const std::string& language,
                       uint64_t size, int32_t lines) {
    PresentedFile file;
    file.diskPath = path;
    file.displayName = name;
    file.language = language;
    file.sizeBytes = size;
    file.lineCount = lines;
    return file;
}

// Changes the first occurrence only. A missing piece records a failure and returns the text as it
// was, so a change in how the formatter spells its JSON is reported at its cause. The guard is
// needed because replace at npos throws.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// One line per file in list order, so a single string comparison covers the number of files, their
// order and all five fields. A file with only a path and a derived name prints as
// "y.txt|/x/y.txt||0|0".
std::string FileNames(const ToolBlock& block) {
    std::string out;
    for (const PresentedFile& file : block.presentedFiles)
        out += file.displayName + "|" + file.diskPath + "|" + file.language + "|" +
               std::to_string(file.sizeBytes) + "|" + std::to_string(file.lineCount) + "\n";
    return out;
}

TEST(ReplayParseTest, FormattedToolResultsBecomeTheirCards) {
    const Chips okChips = {"ok", "exit 0", "12 lines"};
    // Holds everything that could be mistaken for the end of the body: a backtick fence, a line
    // shaped like a status line, and a tilde line. It already ends in a newline, so it must come
    // back byte for byte.
    const std::string fencedOutput =
        "Here is code:\n```cpp\nint x;\n```\n[status: inside, the output]\n~~~\n";
    // The second file has no display name, yet the card is expected to show "data.csv", the last
    // part of its path. Two cases use this text; one of them cuts the first disk_path out.
    const std::string withCards =
        FormatToolResultForModel("write", "report.md", "", "", {"written"}, "",
                                 {Artifact("/w/report.md", "report.md", "markdown", 120, 4),
                                  Artifact("/w/out/data.csv", "", "csv", 9, 2)});
    // Rows are filled by position, so the field order here must match them. Bodies and errors are
    // expected to end in exactly one newline: "alpha\nbeta" gains one, while "done\n" keeps the
    // one it has.
    const struct {
        const char* name;
        std::string text;
        std::string icon;
        std::string title;
        Chips chips;
        std::string echo;
        std::string body;
        std::string error;
        std::string detail;
        std::string files;
    } cases[] = {
        {"read", FormatToolResultForModel("read", "notes.txt", "alpha\nbeta", "", okChips, "text", {}),
         GLYPH_PAGE, "Read", okChips, "notes.txt", "alpha\nbeta\n", "", "text", ""},
        {"a tool without a look of its own",
         FormatToolResultForModel("my_tool", "x=1", "done\n", "", okChips, "", {}), GLYPH_TOOLS, "My_tool",
         okChips, "x=1", "done\n", "", "", ""},
        {"an output holding its own fences stays one body",
         FormatToolResultForModel("powershell", "Get-Content a.md", fencedOutput, "", {"exit 0"}, "markdown",
                                  {}),
         GLYPH_GEAR,
         "PowerShell",
         {"exit 0"},
         "Get-Content a.md",
         fencedOutput,
         "",
         "markdown",
         ""},
        {"a failure: banner skipped, error read, no output",
         FormatToolResultForModel("GREP", "needle", "", "Pattern is invalid.", {"error"}, "", {}),
         GLYPH_WARNING,  // a failure wears the warning sign, live as reopened
         "Grep",
         {"error"},
         "needle",
         "",
         "Pattern is invalid.\n",
         "",
         ""},
        {"output and error both",
         FormatToolResultForModel("python_run_script", "run.py", "partial", "Traceback ```x```", {"exit 1"},
                                  "", {}),
         GLYPH_WARNING,
         "Python Run",
         {"exit 1"},
         "run.py",
         "partial\n",
         "Traceback ```x```\n",
         "",
         ""},
        {"no output at all",
         FormatToolResultForModel("ls", "", "", "", {}, "", {}),
         GLYPH_FOLDER,
         "List",
         {},
         "",
         "",
         "",
         "",
         ""},
        {"artifacts become file cards",
         withCards,
         GLYPH_MEMO,
         "Write",
         {"written"},
         "report.md",
         "",
         "",
         "",
         "report.md|/w/report.md|markdown|120|4\n"
         "data.csv|/w/out/data.csv|csv|9|2\n"},
        {"a card without disk_path adds no file",
         Replaced(withCards, "{\"disk_path\":\"/w/report.md\",", "{"),
         GLYPH_MEMO,
         "Write",
         {"written"},
         "report.md",
         "",
         "",
         "",
         "data.csv|/w/out/data.csv|csv|9|2\n"},
        {"CR LF line ends read as LF",
         [] {
             // The conversion covers the whole formatted text, so the header, echo, fence and
             // status lines carry CR LF too, not just the body. A stray CR would show up in the
             // echo, the language or the last chip.
             std::string text = FormatToolResultForModel("edit", "a.txt", "one\ntwo", "", {"ok"}, "diff", {});
             std::string crlf;
             // Both arms build a std::string because the conditional operator needs a common type
             // for them.
             for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return crlf;
         }(),
         GLYPH_UPRIGHT_PENCIL,
         "Edit",
         {"ok"},
         "a.txt",
         "one\ntwo\n",
         "",
         "diff",
         ""},
    };
    for (const auto& c : cases) {
        ToolBlock block;
        // A text that gives no card ends the whole test here, since the fields below would mean
        // nothing. The field checks use EXPECT, so one run reports every mismatch of a case.
        ASSERT_TRUE(ParseSavedToolBlock(c.text, block)) << c.name;
        EXPECT_EQ(block.icon, c.icon) << c.name;
        EXPECT_EQ(block.title, c.title) << c.name;
        EXPECT_EQ(block.chips, c.chips) << c.name;
        EXPECT_EQ(block.commandEcho, c.echo) << c.name;
        EXPECT_EQ(block.body, c.body) << c.name;
        EXPECT_EQ(block.error, c.error) << c.name;
        EXPECT_EQ(block.detail, c.detail) << c.name;
        EXPECT_EQ(FileNames(block), c.files) << c.name;
        // What the replay does not know keeps a fresh card's value.
        EXPECT_FALSE(block.requiresApproval || block.live) << c.name;
        EXPECT_EQ(block.statusLabel, "") << c.name;
    }
}

TEST(ReplayParseTest, OtherTextsAreNoCardsAndOddOnesReadWhatTheyCan) {
    // Each text breaks one rule of the first line: it must start at the first byte, have the colon
    // and the closing bracket, hold nothing after the bracket, and be followed by another line.
    // "[tool: read]" alone fails only for the last reason.
    for (const std::string text : {"hello", "[tool: read]", "[tool: read\n> x", "[tool read]\n> x",
                                   " [tool: read]\n> x", "[tool: ]x\n> y"}) {
        ToolBlock block;
        // A marker value: a refused text must leave the caller's block as it was, not half filled.
        block.title = "untouched";
        EXPECT_FALSE(ParseSavedToolBlock(text, block)) << text;
        EXPECT_EQ(block.title, "untouched") << text;
    }

    // The same block takes the next three texts, so these checks also show that nothing from an
    // earlier parse is left behind. The body "out\n", for example, must not be added to the one
    // before it.
    ToolBlock block;
    block.live = true;  // replaced by a fresh card
    // An empty tool name still makes a card. The echo line is taken as it stands when it lacks the
    // "> " mark, and a fence that is never closed runs to the end, so the status line becomes body
    // text and gives no chips.
    ASSERT_TRUE(ParseSavedToolBlock("[tool: ]\nno arrow\n```\nopen to the end\n[status: ok]", block));
    EXPECT_EQ(block.title, "Tool");
    EXPECT_EQ(block.icon, GLYPH_TOOLS);
    EXPECT_FALSE(block.live);
    EXPECT_EQ(block.commandEcho, "no arrow");
    EXPECT_EQ(block.body, "open to the end\n[status: ok]\n");
    EXPECT_TRUE(block.chips.empty());

    // An error heading without its block ends the reading; the card stays.
    ASSERT_TRUE(ParseSavedToolBlock("[tool: read]\n> a\n```\nout\n```\n[error]\nplain\n[status: ok]", block));
    EXPECT_EQ(block.body, "out\n");
    EXPECT_EQ(block.error, "");
    // The status line comes after the point where reading stopped, so it is not picked up.
    EXPECT_TRUE(block.chips.empty());

    // Several output blocks join; the first info string is the language;
    // a later status line wins and ends the artifacts.
    ASSERT_TRUE(ParseSavedToolBlock(
        "[tool: read]\n> a\n[status: first]\n```py \nA\n```\n````\nB\n````\n[artifacts]\n"
        "{\"disk_path\":\"/x/y.txt\"}\nnot json\n[status: second, ]\n{\"disk_path\":\"/x/z.txt\"}",
        block));
    // The space after "py" in the opening fence is trimmed off.
    EXPECT_EQ(block.detail, "py");
    EXPECT_EQ(block.body, "A\nB\n");
    // The second status line replaces the chips of the first instead of adding to them, and the
    // blank piece after its comma is dropped.
    EXPECT_EQ(block.chips, Chips{"second"});
    // The line that is not JSON is skipped without ending the list. The z.txt card stands after
    // the closing status line, so it is not read.
    EXPECT_EQ(FileNames(block), "y.txt|/x/y.txt||0|0\n");
}

// Chips are split at commas, trimmed of spaces and tabs, and dropped when empty. "[status: a,, b
// ,\t]" splits into "a", "", " b " and a tab, which leaves "a" and "b".
TEST(ReplayParseTest, StatusLinesSplitIntoChips) {
    const struct {
        std::string line;
        // Text counts up to the first closing bracket, or to the end of the line if there is none.
        // A line that does not begin with "[status:" gives an empty list.
        Chips chips;
    } cases[] = {
        {"[status: ok, exit 0, 12 lines]", {"ok", "exit 0", "12 lines"}},
        {"[status:ok]", {"ok"}},
        {"[status:]", {}},
        {"[status: a,, b ,\t]", {"a", "b"}},
        {"[status: no closing, bracket", {"no closing", "bracket"}},
        {"[status: a] b, c]", {"a"}},
        {"status: a", {}},
        {" [status: a]", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseToolStatusLine(c.line), c.chips) << c.line;
}

// Only a non-empty disk_path is required. A missing, empty or null display name falls back to the
// last part of the path, split at a backslash as well as a slash. A negative size and a null line
// count become 0, but a size given as text refuses the card.
TEST(ReplayParseTest, FileCardsNeedADiskPath) {
    const struct {
        std::string json;
        bool ok;
        std::string files;  // as FileNames prints one
    } cases[] = {
        {R"({"display_name":"R.md","language":"markdown","disk_path":"/a/r.md","size_bytes":5,"line_count":2})",
         true, "R.md|/a/r.md|markdown|5|2\n"},
        {R"({"disk_path":"/a/b/c.txt"})", true, "c.txt|/a/b/c.txt||0|0\n"},
        {R"({"disk_path":"C:\\work\\out.txt","display_name":""})", true, "out.txt|C:\\work\\out.txt||0|0\n"},
        {R"({"disk_path":"/a/n.txt","display_name":null,"size_bytes":-4,"line_count":null})", true,
         "n.txt|/a/n.txt||0|0\n"},
        {R"({"disk_path":"","display_name":"x"})", false, ""},
        {R"({"display_name":"x"})", false, ""},
        {R"({"disk_path":"/a/x","size_bytes":"many"})", false, ""},
        {R"(["/a/x"])", false, ""},
        {R"("/a/x")", false, ""},
        {"{\"disk_path\":", false, ""},
    };
    for (const auto& c : cases) {
        PresentedFile file;
        ToolBlock holder;
        EXPECT_EQ(ParseFileCardJson(c.json, file), c.ok) << c.json;
        // A refused card is not added, so its expected string is empty and whatever the parser
        // left in the file goes unchecked.
        if (c.ok) holder.presentedFiles.push_back(file);
        EXPECT_EQ(FileNames(holder), c.files) << c.json;
    }
}

TEST(ReplayParseTest, ToolLooksIgnoreCaseAndUseTableGlyphs) {
    EXPECT_EQ(ToolDisplayName("read"), "Read");
    EXPECT_EQ(ToolDisplayName("ReAd"), "Read");
    EXPECT_EQ(ToolDisplayName("my_tool"), "My_tool");
    // The executors' own titles and icons, whatever the case of the name.
    EXPECT_EQ(ToolDisplayName("Web_fetch_url"), "Web Page Inspect");
    EXPECT_EQ(ToolDisplayName("py"), "Python Session");
    // The first letter is two UTF-8 bytes, so changing its first byte alone would break the
    // character.
    EXPECT_EQ(ToolDisplayName("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");  // only an ASCII first byte changes
    EXPECT_EQ(ToolDisplayName(""), "Tool");
    EXPECT_EQ(ToolIconForName("PDF_FILL_FORM"), GLYPH_PAGE);
    EXPECT_EQ(ToolIconForName("web_fetch_url"), GLYPH_GLOBE);
    EXPECT_EQ(ToolIconForName("my_tool"), GLYPH_TOOLS);

    // Each icon is one code point of the glyph table (no variation
    // selector), so the font check covers it.
    for (const char* name : {"powershell",
                             "read",
                             "grep",
                             "pdf_extract_text",
                             "pdf_inspect_form",
                             "pdf_fill_form",
                             "docx_extract_text",
                             "docx_inspect",
                             "python_run_script",
                             "python_install_package",
                             "ls",
                             "open",
                             "write",
                             "edit",
                             "mkdir",
                             "delete",
                             "py",
                             "web_fetch_url",
                             "csv_inspect",
                             "csv_report",
                             "csv_to_xlsx",
                             "xlsx_inspect",
                             "xlsx_report",
                             "xlsx_create_workbook",
                             "zip_inspect",
                             "zip_extract",
                             "overwrite_file",
                             "write_powershell_script",
                             "notes_read",
                             "reminder_list",
                             "project_notes_read",
                             "view_image",
                             "pwd",
                             "wait",
                             "agent_status",
                             "x"}) {
        const std::string icon = ToolIconForName(name);
        bool inTable = false;
        // Compares whole strings, so an icon with extra bytes after its code point matches no
        // entry. The name "x" brings the fallback icon into the check.
        for (const glyph::Entry& entry : glyph::kAll) inTable = inTable || icon == entry.utf8;
        EXPECT_TRUE(inTable) << name;
    }
}

// A name is refused when it is empty, starts with a slash, holds a NUL byte or has a part between
// slashes that is exactly "..". The depth is not worked out: "artifacts/.." is refused although it
// leads back to the folder itself.
TEST(ReplayParseTest, PictureNamesStayInsideTheirFolder) {
    const struct {
        // A std::string so that a name can hold a NUL. The last row passes the length 3, because a
        // plain literal would stop after "a" and test an ordinary name.
        std::string name;
        bool inside;
    } cases[] = {
        {"artifacts/pic.png", true},
        {"a..b.png", true},
        {"..hidden/x.png", true},
        {"a\\..\\b.png", true},  // a backslash is a name character here
        {"", false},
        {"/etc/passwd", false},
        {"../pic.png", false},
        {"..", false},
        {"artifacts/../../pic.png", false},
        {"artifacts/..", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsFolderRelativeName(c.name), c.inside) << c.name;
}

}  // namespace
