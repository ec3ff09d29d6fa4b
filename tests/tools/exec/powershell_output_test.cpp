// The runner's clean-up of a finished command's output: error records back
// to plain lines, copy-line folding and the two Get-ChildItem hints.

#include <gtest/gtest.h>

#include <string>

#include "tools/core/tool_format.h"
#include "tools/exec/powershell_output.h"

namespace {

// The two escapes at the end stand for a carriage return and a line feed, so a decoded record
// brings its own line break. The text goes in as it is, so callers must escape markup characters
// themselves.
std::string ErrorRecord(const std::string& text) {
    return "<S S=\"Error\">" + text + "_x000D__x000A_</S>";
}

// Compared byte for byte. The adjacent literals are joined with nothing between them, so each
// blank at a seam has to be inside one of the pieces.
const char kIncludeHint[] =
    "[hint] Get-ChildItem -Include matches NOTHING unless -Recurse is used or the -Path value ends with /*. "
    "This "
    "command most likely selected zero files, so anything piped from it (e.g. Compress-Archive, Copy-Item) "
    "did "
    "nothing. Rewrite as -Path \"<dir>/*\" -Include *.h,*.cpp (top level only), or -Path \"<dir>\" -Recurse "
    "-Include *.h,*.cpp (subfolders too; no trailing /* when recursing), or use -Filter for one pattern.";

std::string WildcardHint(const std::string& path, const std::string& folder) {
    return "[hint] -Path '" + path +
           "' combined with -Recurse -File can silently return NOTHING in some PowerShell versions "
           "(measured: 0 of "
           "62,392 files on a drive, exit 0, no error), so an empty or short result here does NOT mean no "
           "files "
           "match. Re-run with a plain folder path and no wildcard: -Path '" +
           folder + "' -Recurse -File (keep -Filter / -Include as needed).";
}

}  // namespace

TEST(DecodeClixmlErrorStream, ErrorRecordsBecomePlainLines) {
    // The progress object must vanish and just the two error records remain. Between them they
    // cover entities, a character escape and the escaped line breaks.
    const std::string block =
        "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" xmlns=\"http://schemas.microsoft.com/"
        "powershell/2004/04\"><Obj S=\"progress\" RefId=\"0\"><TN><T>x</T></TN></Obj>" +
        ErrorRecord("Get-Item : Cannot find path &apos;/tmp/n&amp;o&apos;") +
        ErrorRecord("At line:1 char:1 &lt;caf_x00E9_&gt;") + "</Objs>";
    // The line break right after a block goes with it, since the records bring their own; without
    // that the first row would end in an empty line. A block that lacks its closing tag is left
    // exactly as it came, so output that was cut off is not lost.
    const struct {
        std::string in;
        std::string out;
    } rows[] = {
        {block + "\r\n", "Get-Item : Cannot find path '/tmp/n&o'\r\nAt line:1 char:1 <caf\xC3\xA9>\r\n"},
        {"before\n" + block + "\nafter",
         "before\nGet-Item : Cannot find path '/tmp/n&o'\r\nAt line:1 char:1 <caf\xC3\xA9>\r\nafter"},
        // No records: the block goes, with its line break.
        {"a\n#< CLIXML\n<Objs><S S=\"Output\">x</S></Objs>\nb", "a\nb"},
        // A record without a line break of its own gets one.
        {"#< CLIXML<Objs><S S=\"Error\">oops</S></Objs>", "oops\r\n"},
        {"#< CLIXML\n<Objs><S S=\"Error\">cut", "#< CLIXML\n<Objs><S S=\"Error\">cut"},
        // Two blocks; the second is found after the first one's text.
        {"#< CLIXML<Objs><S S=\"Error\">1</S></Objs>#< CLIXML<Objs><S S=\"Error\">2</S></Objs>",
         "1\r\n2\r\n"},
    };
    for (const auto& row : rows) {
        // Decoding happens in place, and text before and after a block has to survive it
        // unchanged.
        std::string text = row.in;
        DecodeClixmlErrorStream(text);
        EXPECT_EQ(text, row.out) << row.in;
    }
}

// An escape needs a small x, four hex digits in either case and the closing underscore; anything
// else stays as written. Each piece of the input is decoded once: "&amp;lt;" becomes "&lt;" and
// not "<", because the result is not read again. Entities outside the five of XML, such as &nbsp;,
// are kept.
TEST(DecodeClixmlString, EntitiesAndEscapes) {
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"_x00E9_", "\xC3\xA9"},
        {"_x20AC_ _x0041_", "\xE2\x82\xAC A"},
        {"_x00e9_", "\xC3\xA9"},
        {"_x00G9_ _x00E9 _X00E9_ _x00E", "_x00G9_ _x00E9 _X00E9_ _x00E"},
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&amp;lt; &nbsp; &", "&lt; &nbsp; &"},
    };
    for (const auto& row : rows) EXPECT_EQ(DecodeClixmlString(row.in), row.out) << row.in;
}

TEST(FoldFileCopyLines, RunsOfThreeOrMoreBecomeOneSummary) {
    // The sources mix bare names with one full path, and each line has its own destination folder.
    // The summary shows base names, so "/src/c.txt" appears as c.txt.
    const std::string eight =
        "copying\r\n"
        "  a.txt -> /out/1/a.txt done\r\n"
        "  b.txt -> /out/2/b.txt done\r\n"
        "  /src/c.txt -> /out/3/c.txt done\r\n"
        "  d.txt -> /out/4/d.txt done\r\n"
        "  e.txt -> /out/5/e.txt done\r\n"
        "  f.txt -> /out/6/f.txt done\r\n"
        "  g.txt -> /out/7/g.txt done\r\n"
        "  h.txt -> /out/8/h.txt done\r\n"
        "end";
    // The removed count is the run's length less one, because the summary takes one line's place:
    // 8 lines give 7, 3 give 2. At most six names are listed and the rest are counted, here 8 - 6
    // = 2. The destination is named only when all lines share one folder. Indent and line break
    // are those of the folded lines. A source that is empty or ends in a slash has no file name
    // and does not count towards a run.
    const struct {
        std::string in;
        std::string out;
        size_t removed;
    } rows[] = {
        {eight,
         "copying\r\n  [8 file-copy lines folded: a.txt, b.txt, c.txt, d.txt, e.txt, f.txt, ... (+2 more) -> "
         "various destinations]\r\nend",
         7},
        {"a.txt -> D:\\out\\a.txt done\nb.txt -> D:\\out\\b.txt done\nc.txt -> D:\\out\\c.txt done\n",
         "[3 file-copy lines folded: a.txt, b.txt, c.txt -> D:\\out\\]\n", 2},
        {"a -> /o/a done\nb -> /o/b done\n", "a -> /o/a done\nb -> /o/b done\n", 0},
        // A line naming an error ends the run, so neither side reaches three.
        {"a -> /o/a done\nb -> /o/b done\nc -> /o/c Error done\nd -> /o/d done\ne -> /o/e done\n",
         "a -> /o/a done\nb -> /o/b done\nc -> /o/c Error done\nd -> /o/d done\ne -> /o/e done\n", 0},
        // The last line has no line break: neither has the summary.
        {"a -> a done\nb -> b done\nc -> c done",
         "[3 file-copy lines folded: a, b, c -> various destinations]", 2},
        {"x/ -> /o/a done\n -> /o/b done\nc -> /o/c done\n",
         "x/ -> /o/a done\n -> /o/b done\nc -> /o/c done\n", 0},
        {"done", "done", 0},
    };
    for (const auto& row : rows) {
        std::string text = row.in;
        // The call both edits the text and returns the count, so it has to come before the
        // comparison of the text.
        EXPECT_EQ(FoldFileCopyLines(text), row.removed) << row.in;
        EXPECT_EQ(text, row.out) << row.in;
    }
}

TEST(GetChildItemHints, SilentEmptySelectionsAreNamed) {
    const struct {
        std::string command;
        std::string include;
        std::string wildcard;
    } rows[] = {
        {"gci . -Include *.txt", kIncludeHint, ""},
        {"gci -Path /x/* -Include *.txt", "", ""},
        {"gci -Path /x -Include *.txt -Recurse", "", ""},
        {"$gcix = 1 -Include", "", ""},
        {"Get-ChildItem . \xE2\x80\x93Include *.txt", kIncludeHint, ""},
        {"Get-ChildItem /src/*.cpp -Recurse -File", "", WildcardHint("/src/*.cpp", "/src/*.cpp")},
        {"Get-ChildItem /src/* -Recurse -File", "", WildcardHint("/src/*", "/src/")},
        {"Get-ChildItem -Path * -Recurse -File", "", WildcardHint("*", "<folder>")},
        {"Get-ChildItem -Path: \"/a b/*?\" -Recurse -File", "", WildcardHint("/a b/*?", "/a b/")},
        {"gci \xE2\x80\x94Path '/s/*' \xE2\x80\x95Recurse \xE2\x80\x93"
         "File",
         "", WildcardHint("/s/*", "/s/")},
        {"Get-ChildItem -LiteralPath /src/* -Recurse -File", "", ""},
        {"Get-ChildItem /src -Recurse -File", "", ""},
        {"Get-ChildItem -Recurse -File /src/*", "", ""},
        {"Get-ChildItem /src/* -Recurse", "", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(GetChildItemIncludeHint(row.command), row.include) << row.command;
        EXPECT_EQ(RecurseFileWildcardHint(row.command), row.wildcard) << row.command;
    }
}

TEST(ContainsPowerShellWord, WordsAreBoundedByNonWordBytes) {
    // The first hit lies inside "gcix" and fails at its right edge, so the search has to go on to
    // the second.
    EXPECT_TRUE(ContainsPowerShellWord("gcix; gci .", "gci"));
    EXPECT_TRUE(ContainsPowerShellWord("(gci)", "gci"));
    EXPECT_FALSE(ContainsPowerShellWord("$gcix = 1", "gci"));
    // Hyphen and underscore belong to a word, so neither of these is the alias standing alone.
    EXPECT_FALSE(ContainsPowerShellWord("my-gci x_gci", "gci"));
    EXPECT_FALSE(ContainsPowerShellWord("-filex", "-file"));
}

TEST(TrimIncompleteUtf8Tail, ACapInsideACharacterDropsOnlyThatCharacter) {
    // The runner cuts a stream at the cap wherever it falls.
    const std::string whole = "price: \xE2\x82\xAC\xE2\x82\xAC";
    // The text is 7 + 3 + 3 = 13 bytes long. Cuts at 11 and 12 leave one or two bytes of the
    // second euro sign, and both must shrink to the 10 bytes that end with the first.
    for (size_t cut = whole.size() - 2; cut < whole.size(); ++cut) {
        std::string text = whole.substr(0, cut);
        TrimIncompleteUtf8Tail(text);
        EXPECT_EQ(text, "price: \xE2\x82\xAC") << cut;
    }
    // A complete last character also ends in continuation bytes; it must not be mistaken for a cut
    // one.
    std::string complete = whole;
    TrimIncompleteUtf8Tail(complete);
    EXPECT_EQ(complete, whole);
}
