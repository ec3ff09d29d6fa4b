// python_run_script's argument text as text: where the script ends and its
// arguments begin, and which script lines can name a runnable file.

#include "tools/core/run_script_args.h"

#include <gtest/gtest.h>

// Checks two steps that work on text alone: SplitArgLines separates the script from its arguments,
// and ValidateRunScriptTarget accepts a script line or writes the sentence for refusing it. No
// file is created, so acceptance says only that the line has a runnable form. Sentences are
// compared whole, so a change of wording breaks its row.
TEST(SplitArgLines, ScriptLineThenOneArgumentPerLine) {
    struct Case {
        std::string args;
        // The first line is cut after a ".py" that is followed by a blank, in either case.
        // "report.pyc x" has no such place and stays whole.
        std::string script;
        // Each line is trimmed and empty ones are dropped. With an empty first line the script is
        // empty and "later" is still an argument.
        std::vector<std::string> argLines;
    } cases[] = {
        {"  report.py \r\n\r\n --mode \n\n fast\r\n", "report.py", {"--mode", "fast"}},
        {"\nlater", "", {"later"}},
        {"s.py --mode fast", "s.py", {"--mode fast"}},  // one line: the rest is one argument
        {"S.PY\tx", "S.PY", {"x"}},
        {"my.python/run.py  a b ", "my.python/run.py", {"a b"}},  // ".py" inside a folder name passes
        {"report.pyc x", "report.pyc x", {}},
        {" report ", "report", {}},
        {"", "", {}},
    };
    for (const Case& c : cases) {
        // Both outputs start filled, so the empty input also proves that they are cleared rather
        // than added to.
        std::string script = "stale";
        std::vector<std::string> argLines = {"stale"};
        SplitArgLines(c.args, script, argLines);
        EXPECT_EQ(script, c.script) << c.args;
        EXPECT_EQ(argLines, c.argLines) << c.args;
    }
}

TEST(ValidateRunScriptTarget, RunnableScriptLinesAndTheSentenceForEachOther) {
    // Bare names and Workflows names may leave out ".py". The drive path passes here on its form,
    // although ResolvePythonRunScriptArguments cannot resolve such a path.
    for (const char* line :
         {"report", "report.py", " Report.PY ", "Workflows/report", "WORKFLOWS\\report.py",
          "project/workflows/x", "Scripts/tool.py", "/home/u/tool.py", "C:\\data\\tool.py"}) {
        // Success must leave the caller's text alone, so a preset value has to survive.
        std::string error = "untouched";
        EXPECT_TRUE(ValidateRunScriptTarget(line, error)) << line;
        EXPECT_EQ(error, "untouched") << line;
    }
    struct Case {
        const char* line;
        // The extension is added to a bare name before the name is checked, which is why "a*b" is
        // reported as "a*b.py".
        std::string message;
    } refused[] = {
        {" \t", "python_run_script requires a script filename or script path."},
        {"Workflows\\", "python_run_script Workflows\\... path must include a script filename."},
        {"workflows/sub/report.py",
         "python_run_script Workflows\\... takes one filename (Workflows\\<script>.py) \xE2\x80\x94 project "
         "workflow scripts are not nested. For a script elsewhere on disk, pass its absolute path."},
        {"Workflows\\c:x.py",
         "python_run_script Workflows\\... takes one filename (Workflows\\<script>.py) \xE2\x80\x94 project "
         "workflow scripts are not nested. For a script elsewhere on disk, pass its absolute path."},
        {"Project\\Workflows\\notes.txt", "python_run_script Workflows\\... paths must point to a .py file."},
        {"report.txt",
         "python_run_script only runs .py files from the conversation Scripts folder, the active project "
         "Workflows folder, or the Corvantis Skills folder."},
        {"C:\\data\\tool", "python_run_script path arguments must point to a .py file."},
        {"Scripts\\a..b.py", "Unsafe Python script filename in path: a..b.py"},
        {"Workflows/a..b.py", "Unsafe Python script filename in path: a..b.py"},
        {"Workflows/a..b", "python_run_script Workflows\\... paths must point to a .py file."},
        {"a..b.py", "Unsafe Python script filename: a..b.py"},
        {"a*b", "Unsafe Python script filename: a*b.py"},
    };
    for (const Case& c : refused) {
        std::string error;
        EXPECT_FALSE(ValidateRunScriptTarget(c.line, error)) << c.line;
        EXPECT_EQ(error, c.message) << c.line;
    }
}
