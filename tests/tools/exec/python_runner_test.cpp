/*
 * Checks, against exact expected results, the helpers that decode a child's output, quote Windows
 * arguments, build Python command lines and take injected values out of text. The command test
 * goes from chosen programs to script and pip commands, then to an argument vector or a rendered
 * line. The inputs are literals, so no interpreter is started.
 */
#include "tools/exec/python_runner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(DecodeProcessOutput, UnchangedCutLenientOrWindows1252) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain caf\xC3\xA9 \xF0\x9F\x98\x80\n", "plain caf\xC3\xA9 \xF0\x9F\x98\x80\n"},
        // A capped or killed stream cut the last character.
        {"ok \xE2\x82", "ok "},
        {"\xC3", ""},
        // Stray bytes beside well-formed sequences: lenient UTF-8.
        {"\xC3\xA9\xFF!", "\xC3\xA9\xEF\xBF\xBD!"},
        {"\xE2\x82\xAC \x80", "\xE2\x82\xAC \xEF\xBF\xBD"},
        // Nothing well-formed: the ANSI code page, Windows-1252 here.
        {"caf\xE9 au lait", "caf\xC3\xA9 au lait"},
        {"\x80 \x93quoted\x94", "\xE2\x82\xAC \xE2\x80\x9Cquoted\xE2\x80\x9D"},
        // An overlong or surrogate form is not well-formed UTF-8.
        {"\xE0\x80\xAF \xED\xA0\x80", "\xC3\xA0\xE2\x82\xAC\xC2\xAF \xC3\xAD\xC2\xA0\xE2\x82\xAC"},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeProcessOutput(c.in), c.out) << c.in;
}

TEST(QuoteWindowsArgument, TheParserGetsTheArgumentBack) {
    const struct {
        std::u16string in, out;
    } cases[] = {
        {u"", u"\"\""},
        {u"plain", u"\"plain\""},
        {u"two words", u"\"two words\""},
        {u"say \"hi\"", u"\"say \\\"hi\\\"\""},
        {u"C:\\dir\\", u"\"C:\\dir\\\\\""},
        {u"a\\\\\"b", u"\"a\\\\\\\\\\\"b\""},
        {u"a\\b", u"\"a\\b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(QuoteWindowsArgument(c.in), c.out);
}

TEST(PythonCommands, RowsKeepTheirLabelsAndOptions) {
    const std::vector<PythonProgram> programs = ChoosePythonPrograms("/opt/py/bin/python3");
    ASSERT_EQ(programs.size(), 3u);
    const char* labels[] = {"py -3", "python", "python3"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(programs[i].label, labels[i]);
        EXPECT_EQ(programs[i].program, "/opt/py/bin/python3");
    }
    const std::vector<PythonCommand> script = FindPythonInterpreter(programs, "/w/s.py", {"a b", ""});
    EXPECT_EQ(PythonCommandArgv(script[1]), (std::vector<std::string>{"/opt/py/bin/python3", "-X", "utf8",
                                                                      "-B", "-u", "/w/s.py", "a b", ""}));
    // Row 0 is labelled py -3, yet no -3 is rendered once an absolute path takes the program's
    // place. The empty argument must survive as a pair of quotes.
    EXPECT_EQ(RenderPythonCommandLine(script[0]),
              u"/opt/py/bin/python3 -X utf8 -B -u \"/w/s.py\" \"a b\" \"\"");
    const std::vector<PythonCommand> pip = BuildPipInstallCommand(programs, "openpyxl");
    EXPECT_EQ(PythonCommandArgv(pip[2]),
              (std::vector<std::string>{"/opt/py/bin/python3", "-X", "utf8", "-B", "-m", "pip", "install",
                                        "--user", "--disable-pip-version-check", "openpyxl"}));
    // A relative setting is not used: the rows fall back to their own names.
    EXPECT_EQ(ChoosePythonPrograms("python3.11")[1].program, "python");
    EXPECT_EQ(ChoosePythonPrograms("", "/nonexistent/python3")[0].program, "python3");
}

TEST(RedactInjectedValues, LongValuesLongestFirstShortOnesKept) {
    std::string text = "a=abcdefgh1234 b=abcdefgh c=short7x d=abcdefgh1234abcdefgh";
    // One value begins the other, so replacing abcdefgh first would leave [redacted:SHORT]1234.
    // The seven characters of short7x are kept; a value of eight is replaced.
    RedactInjectedValues(
        text, {{"SHORT", "abcdefgh"}, {"LONG", "abcdefgh1234"}, {"TINY", "short7x"}, {"", "abcdefgh1234"}});
    EXPECT_EQ(text, "a=[redacted:LONG] b=[redacted:SHORT] c=short7x d=[redacted:LONG][redacted:SHORT]");
}

}  // namespace
