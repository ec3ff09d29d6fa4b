/*
 * Pins the exact results of the path, file-name, text, UTF-8 and JSON helpers, and the behaviour
 * of the atomic file write on a real folder. Most tests compare literal inputs with literal
 * outputs, so a changed rule shows up as a changed string. The tests that touch the disk work in
 * temporary folders, and one of them also switches the process's current folder and has to switch
 * it back.
 */
#include "app/path_helpers.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/string.h>

#include <cstdlib>

#include "tests/support/temp_home.h"

namespace {

using cvtest::ListDir;

struct Case {
    std::string in;
    std::string expected;
};

TEST(PathHelpersTest, JoinPathInsertsSlashOnlyWhenNeeded) {
    EXPECT_EQ(JoinPath("", "a.txt"), "a.txt");
    EXPECT_EQ(JoinPath("/data/", "a.txt"), "/data/a.txt");
    EXPECT_EQ(JoinPath("/data", "a.txt"), "/data/a.txt");
    // Only the end of the folder is examined, so a name that starts with a slash still gets a
    // separator and the result has two.
    EXPECT_EQ(JoinPath("/data", "/abs"), "/data//abs");  // the name is not inspected
    // A backslash is an ordinary file-name character here.
    EXPECT_EQ(JoinPath("dir\\", "a.txt"), "dir\\/a.txt");
    EXPECT_EQ(JoinAppFolderPath("/data", "a.txt"), "/data/a.txt");
    EXPECT_EQ(JoinDirAndName(wxString("/data"), wxString("a.txt")), "/data/a.txt");
    // Unlike JoinPath, this helper adds its slash without looking at the end of the folder, so
    // "/data/" gives a double slash.
    EXPECT_EQ(JoinDirAndName(wxString("/data/"), wxString("a.txt")), "/data//a.txt");
    EXPECT_EQ(JoinDirAndName(wxString::FromUTF8("/d\xC3\xA9"), wxString("a")), "/d\xC3\xA9/a");
}

TEST(PathHelpersTest, MakeSafeFileNameExamples) {
    // A run of two or more dots turns into underscores before trailing dots and spaces are
    // trimmed, so "..." gives "___" while "." is trimmed to nothing and yields the fallback.
    // Device names are matched without regard to case on the part before the first dot:
    // "Nul.tar.gz" gets a prefix, but ".nul" has nothing before its dot. COM10 and COM0 are not
    // device names here.
    const Case cases[] = {
        {"report: draft/2?.txt", "report_ draft_2_.txt"},
        {"notes..final", "notes__final"},
        {"draft. . .", "draft"},
        {"...", "___"},
        {".", "FALLBACK"},
        {" ", "FALLBACK"},
        {"", "FALLBACK"},
        {"aux.log", "_aux.log"},
        {"con.txt", "_con.txt"},
        {"LPT1", "_LPT1"},
        {"COM10", "COM10"},
        {"COM0", "COM0"},
        {"CONSOLE", "CONSOLE"},
        {".nul", ".nul"},
        {"Nul.tar.gz", "_Nul.tar.gz"},
        {"tab\there\x7F", "tab_here_"},
        {"  inner  spaces", "  inner  spaces"},
        {"caf\xC3\xA9.md", "caf\xC3\xA9.md"},
    };
    for (const Case& c : cases) EXPECT_EQ(MakeSafeFileName(c.in, "FALLBACK"), c.expected) << c.in;
}

TEST(PathHelpersTest, SanitizeKeepsLengthAndHighBytes) {
    // The NUL is added as a char because a literal passed as a C string would end at it. Every
    // replaced byte becomes one underscore, so the length stays at 24.
    std::string in = std::string("a/b\\c:d*e?f\"g<h>i|j") + '\0' + "\x1F\xE2\x82\xAC";
    std::string out = SanitizeFileNameChars(in);
    EXPECT_EQ(out.size(), in.size());
    EXPECT_EQ(out, std::string("a_b_c_d_e_f_g_h_i_j__\xE2\x82\xAC"));
}

TEST(PathHelpersTest, LimitFileNameLength) {
    EXPECT_EQ(LimitFileNameLength(std::string(200, 'a')), std::string(200, 'a'));

    // The input has 250 bytes. The 5 bytes of ".json" are kept and the stem gets the remaining 195
    // of the 200 allowed.
    std::string json = std::string(245, 'a') + ".json";
    EXPECT_EQ(LimitFileNameLength(json), std::string(195, 'a') + ".json");

    // The extension takes 20 bytes with its dot, too long to be kept, so the whole name is cut at
    // 200 as if it had none.
    std::string longExt = std::string(230, 'a') + "." + std::string(19, 'e');
    ASSERT_EQ(longExt.size(), 250u);
    EXPECT_EQ(LimitFileNameLength(longExt), longExt.substr(0, 200));

    // Cuts move back to a character boundary: "é" is two bytes, and 195 bytes
    // of stem would end inside the 98th.
    std::string accents;
    for (int i = 0; i < 120; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(LimitFileNameLength(accents + ".json"), accents.substr(0, 194) + ".json");
    // "€" is three bytes: 200 falls inside the 67th.
    std::string euros;
    for (int i = 0; i < 80; ++i) euros += "\xE2\x82\xAC";
    // The 21-byte extension is not kept either, and 66 whole characters of three bytes make 198.
    std::string cut = LimitFileNameLength(euros + "." + std::string(20, 'x'));
    EXPECT_EQ(cut, euros.substr(0, 198));
    // Repair leaves well-formed text alone, so an unchanged result proves that the cut did not
    // split a character.
    EXPECT_EQ(RepairUtf8(cut), cut);
    // A four-byte character straddling the limit of a safe name.
    std::string emoji = std::string(198, 'a') + "\xF0\x9F\x98\x80" + "tail";
    EXPECT_EQ(MakeSafeFileName(emoji, "f"), std::string(198, 'a'));
}

TEST(PathHelpersTest, Utf8SafeCutLength) {
    // The literal is split because a hex escape takes in all following hex digits, and "c" would
    // become part of the last byte.
    std::string s =
        "ab\xE2\x82\xAC"
        "c";  // a b € c
    EXPECT_EQ(Utf8SafeCutLength(s, 0), 0u);
    EXPECT_EQ(Utf8SafeCutLength(s, 2), 2u);
    // The three-byte character occupies offsets 2 to 4, so a cut at 3 or 4 moves back to 2, while
    // 5 falls just after it.
    EXPECT_EQ(Utf8SafeCutLength(s, 3), 2u);
    EXPECT_EQ(Utf8SafeCutLength(s, 4), 2u);
    EXPECT_EQ(Utf8SafeCutLength(s, 5), 5u);
    EXPECT_EQ(Utf8SafeCutLength(s, 99), s.size());
    // Stray continuation bytes are not a character to protect.
    EXPECT_EQ(Utf8SafeCutLength("a\x80\x80\x80\x80z", 3), 3u);
}

TEST(PathHelpersTest, SplitFileExtension) {
    using P = std::pair<std::string, std::string>;
    // A leading dot belongs to the stem, and only the last dot splits. A final dot is itself the
    // extension, so joining both halves restores the input.
    EXPECT_EQ(SplitFileExtension(".bashrc"), P(".bashrc", ""));
    EXPECT_EQ(SplitFileExtension("a.tar.gz"), P("a.tar", ".gz"));
    EXPECT_EQ(SplitFileExtension("noext"), P("noext", ""));
    EXPECT_EQ(SplitFileExtension("trail."), P("trail", "."));
    EXPECT_EQ(SplitFileExtension(""), P("", ""));
}

TEST(PathHelpersTest, ParentDirectoryLinuxForms) {
    // The path is cut at its last slash, so "/a/b/" loses only that slash. The root is its own
    // parent, and a name without a slash has an empty one.
    const Case cases[] = {
        {"/x.txt", "/"},        {"/", "/"},       {"x.txt", ""}, {"", ""}, {"/a/b/", "/a/b"},
        {"/a/b/c.txt", "/a/b"}, {"rel/c", "rel"}, {"a\\b", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ParentDirectory(c.in), c.expected) << c.in;
}

TEST(PathHelpersTest, PathKeysAreCaseSensitive) {
    EXPECT_EQ(PathKey("/Data/A.txt"), "/Data/A.txt");
    EXPECT_EQ(PathKey("a\\b/c"), "a\\b/c");
    EXPECT_EQ(NormalizePathKey(""), "");
    // Dot segments and repeated or trailing slashes are resolved away, and ".." at the root stays
    // at the root.
    EXPECT_EQ(NormalizePathKey("/A/../B"), "/B");
    EXPECT_EQ(NormalizePathKey("/a/./b//c/"), "/a/b/c");
    EXPECT_EQ(NormalizePathKey("/.."), "/");

    // Two empty paths do not count as the same path, although their keys are equal.
    EXPECT_FALSE(SamePath("", ""));
    EXPECT_TRUE(SamePath("/A/../B", "/B"));
    EXPECT_FALSE(SamePath("/A/../B", "/b"));
    EXPECT_FALSE(SamePath("/data/File", "/data/file"));
}

TEST(PathHelpersTest, NormalizePathKeyResolvesHomeAndCurrentFolder) {
    cvtest::TempHome home;
    EXPECT_EQ(NormalizePathKey("~"), home.Path());
    EXPECT_EQ(NormalizePathKey("~/Docs/../x"), home.Path() + "/x");
    EXPECT_EQ(NormalizePathKey("~other"), NormalizePathKey("./~other"));  // only "~" and "~/" expand

    // The current folder belongs to the whole process, so it is saved here and restored below. The
    // checks in between use EXPECT, since a failing ASSERT would return early and leave later
    // tests in the temporary home.
    char buf[4096];
    ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
    std::string cwd = buf;
    ASSERT_EQ(::chdir(home.Path().c_str()), 0);
    EXPECT_EQ(NormalizePathKey("sub/./a"), home.Path() + "/sub/a");
    EXPECT_TRUE(SamePath("sub/a", home.Path() + "/sub/a"));
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
}

TEST(PathHelpersTest, TextFunctions) {
    EXPECT_EQ(TrimCopy(" \t\r\n\v\fword x \n"), "word x");
    EXPECT_EQ(TrimCopy("   "), "");
    // One matching outer pair is removed and the inside is trimmed again. A different inner pair,
    // mismatched quotes or a lone quote stay.
    EXPECT_EQ(StripQuotesAndTrim("  \"'word'\"  "), "'word'");
    EXPECT_EQ(StripQuotesAndTrim("\" padded \""), "padded");
    EXPECT_EQ(StripQuotesAndTrim("\"mixed'"), "\"mixed'");
    EXPECT_EQ(StripQuotesAndTrim("\""), "\"");
    // Backslashes become slashes and leading "./" parts are dropped repeatedly, but ".." and
    // letter case are kept.
    EXPECT_EQ(NormalizeReferenceText(".\\sources\\a.md"), "sources/a.md");
    EXPECT_EQ(NormalizeReferenceText("././a"), "a");
    EXPECT_EQ(NormalizeReferenceText("./"), "");
    EXPECT_EQ(NormalizeReferenceText("../A/B"), "../A/B");
    // Only ASCII letters are lowered; the two bytes of the accented capital pass through
    // unchanged.
    EXPECT_EQ(ToLowerCopy("AbC\xC3\x89"), "abc\xC3\x89");
    EXPECT_TRUE(StartsWithNoCase("Chat_Unsaved", "chat_"));
    EXPECT_FALSE(StartsWithNoCase("ch", "chat"));
    EXPECT_TRUE(StartsWithNoCase("x", ""));
}

TEST(PathHelpersTest, Utf8ConversionsReplaceMalformedBytes) {
    EXPECT_EQ(Utf8ToWide(""), L"");
    EXPECT_EQ(Utf8ToWide("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), std::wstring(L"a\u00E9\u20AC\U0001F600"));
    struct WideCase {
        std::string in;
        std::wstring expected;
    };
    // One U+FFFD stands for a sequence that began correctly and broke off, as in E2 82 before "z".
    // Bytes that cannot form a valid start, such as C0 AF or ED A0 80, get one replacement each.
    const WideCase cases[] = {
        {"a\xFFz", L"a\uFFFDz"},                            // invalid byte
        {"\xC3", L"\uFFFD"},                                // truncated at the end
        {"\xE2\x82z", L"\uFFFDz"},                          // truncated sequence: one replacement
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // surrogate
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80x", L"\uFFFDx"},                              // stray continuation
    };
    for (const WideCase& c : cases) EXPECT_EQ(Utf8ToWide(c.in), c.expected) << c.in;

    EXPECT_EQ(WideToUtf8(L"a\u00E9\U0001F600"), "a\xC3\xA9\xF0\x9F\x98\x80");
    std::wstring bad = L"x";
    // Neither a surrogate nor a value above 0x10FFFF is a character, so both are pushed as
    // numbers, and each comes out as the three bytes of U+FFFD.
    bad.push_back(static_cast<wchar_t>(0xD800));
    bad.push_back(static_cast<wchar_t>(0x110000));
    EXPECT_EQ(WideToUtf8(bad), "x\xEF\xBF\xBD\xEF\xBF\xBD");

    EXPECT_EQ(RepairUtf8("ok \xEF\xBF\xBD \xC3\xA9"), "ok \xEF\xBF\xBD \xC3\xA9");
    EXPECT_EQ(RepairUtf8("a\xFF\xC3"), "a\xEF\xBF\xBD\xEF\xBF\xBD");

    wxString wx = Utf8ToWx("caf\xC3\xA9\xFF");
    // Four letters and one replacement character; the length counts characters, not bytes.
    EXPECT_EQ(wx.length(), 5u);
    EXPECT_EQ(WxToUtf8(wx), "caf\xC3\xA9\xEF\xBF\xBD");
    EXPECT_EQ(WxToUtf8(wxString(L"ab\0cd", 5)), "ab");  // up to the first NUL
}

TEST(PathHelpersTest, StringifyJsonCompactPinsEscapingAndOrder) {
    EXPECT_EQ(StringifyJsonCompact(Poco::Dynamic::Var(std::string("a\"b\\c\n\t\x01/\xC3\xA9"))),
              "\"a\\\"b\\\\c\\n\\t\\u0001/\xC3\xA9\"");
    EXPECT_EQ(StringifyJsonCompact(Poco::Dynamic::Var(42)), "42");
    EXPECT_EQ(StringifyJsonCompact(Poco::Dynamic::Var(true)), "true");

    Poco::JSON::Object::Ptr obj = new Poco::JSON::Object;
    // Keys come out in byte order, not insertion order: upper case sorts first, so "Alpha"
    // precedes "alpha". An empty Var is written as null.
    obj->set("zeta", 1);
    obj->set("Alpha", "x");
    obj->set("alpha", Poco::Dynamic::Var());
    Poco::JSON::Array::Ptr arr = new Poco::JSON::Array;
    arr->add(1);
    arr->add("two");
    obj->set("list", arr);
    EXPECT_EQ(StringifyJsonCompact(obj), "{\"Alpha\":\"x\",\"alpha\":null,\"list\":[1,\"two\"],\"zeta\":1}");
}

TEST(PathHelpersTest, WriteFileAtomicallyReplacesTarget) {
    cvtest::TempDir dir;
    std::string target = dir.Sub("conv.json");
    cvtest::WriteFile(target, "old");
    std::string error;
    // The second pass replaces the result of the first with a much larger one. The folder listing
    // shows that no temporary file remains beside the target.
    for (bool durable : {false, true}) {
        std::string content = durable ? std::string(100000, 'd') : "new";
        ASSERT_TRUE(WriteFileAtomically(target, content, durable, &error)) << error;
        EXPECT_EQ(cvtest::ReadFile(target), content);
        EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"conv.json"});
    }
}

TEST(PathHelpersTest, WriteFileAtomicallyLeavesNoTempOnFailure) {
    cvtest::TempDir dir;
    std::string error;
    // The target is a folder: the rename fails after the temporary file was
    // written, and the temporary file must go.
    cvtest::MakeDirs(dir.Sub("target"));
    // The file inside the folder shows that the failed save left the target's contents alone.
    cvtest::WriteFile(dir.Sub("target/keep"), "k");
    EXPECT_FALSE(WriteFileAtomically(dir.Sub("target"), "data", true, &error));
    EXPECT_EQ(error, "Could not save \"" + dir.Sub("target") +
                         "\": the file could not be replaced (Is a directory).");
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"target"});
    EXPECT_EQ(cvtest::ReadFile(dir.Sub("target/keep")), "k");

    error.clear();
    EXPECT_FALSE(WriteFileAtomically(dir.Sub("missing/x.json"), "data", false, &error));
    EXPECT_FALSE(error.empty());
    // A bare name is refused instead of being resolved against the current folder.
    EXPECT_FALSE(WriteFileAtomically("bare.json", "data", false, &error));
    EXPECT_EQ(error, "Could not save \"bare.json\": the path has no folder (Invalid argument).");
    EXPECT_EQ(ListDir(dir.Path()), std::vector<std::string>{"target"});
}

}  // namespace

TEST(PathHelpersTest, CountLinesCountsAnUnfinishedLastLine) {
    const struct {
        // Counts the newlines, plus one if text follows the last of them: "a\nb" has one newline
        // and an unfinished line, so 2, while "a\n" has 1.
        const char* text;
        size_t lines;
    } rows[] = {{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"\n", 1}, {"\n\n", 2}, {"a\r\nb\r\n", 2}};
    for (const auto& row : rows) EXPECT_EQ(CountLines(row.text), row.lines) << row.text;
}
