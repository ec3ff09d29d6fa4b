// The py tool's text rules: the echo and label of a call, the validator's
// refusals, and the card of a window with no session manager.

#include "tools/exec/py_tool.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/core/tool_dispatch.h"
#include "tools/core/tool_invocation.h"
#include "tools/exec/python_session_manager.h"

namespace {

// The label is "/py " plus at most 120 bytes of the first line, and " ..." follows only when the
// code holds a newline. So 200 letters without a newline are cut with no dots, while "
// indented\n" gets dots although nothing follows. In the straddle case the two-byte character
// takes indices 119 and 120, so the cut falls back to 119 bytes; after 118 letters the same
// character ends exactly at 120 and stays whole.
TEST(PyTool, TheLabelIsTheFirstLineCutOnACharacterBoundary) {
    const std::string line200(200, 'a');
    // A two-byte character whose second byte is byte 120 (index 120).
    const std::string straddle = std::string(119, 'b') + "\xC3\xA9" + "tail";
    struct Case {
        std::string code;
        std::string label;
    };
    const Case cases[] = {
        {"x = 1", "/py x = 1"},
        {"a = 1\nb = 2", "/py a = 1 ..."},
        {"  indented\n", "/py   indented ..."},  // not trimmed
        {line200, "/py " + line200.substr(0, 120)},
        {line200 + "\nmore", "/py " + line200.substr(0, 120) + " ..."},
        {straddle, "/py " + std::string(119, 'b')},
        {std::string(118, 'c') + "\xC3\xA9", "/py " + std::string(118, 'c') + "\xC3\xA9"},
        {"", "/py "},
    };
    for (const Case& c : cases) EXPECT_EQ(PyCallLabel(c.code), c.label) << c.code;
}

TEST(PyTool, TheValidatorRefusesEmptyAndOversizedCode) {
    std::string error;
    EXPECT_FALSE(ValidatePyArgs(" \r\n\t\n", error));
    EXPECT_EQ(error, "py requires Python source code as its argument.");
    // The size counts after trimming.
    const std::string atLimit(kPyCodeMaxBytes, 'x');
    // The raw text is five bytes over the limit, all of them whitespace, and still passes.
    EXPECT_TRUE(ValidatePyArgs("\n  " + atLimit + " \n", error));
    EXPECT_FALSE(ValidatePyArgs(atLimit + "y", error));
    EXPECT_EQ(error,
              "py code is too large (524289 bytes; limit 524288). Write it to a script with "
              "python_create_script and run it with python_run_script instead.");
}

TEST(PyTool, WithoutAManagerTheCardSaysSo) {
    ToolInvocation call;
    call.name = "py";
    call.args = "print(1)\nprint(2)";
    // The default DispatchDeps brings no session manager, so the call ends in an error card that
    // still carries its title, icon and echo.
    const DispatchOutcome outcome = ExecutePyTool(call, ToolContext(), DispatchDeps());
    EXPECT_EQ(outcome.status, DispatchStatus::Error);
    EXPECT_EQ(outcome.result.title, "Python Session");
    EXPECT_EQ(outcome.result.icon, "\xF0\x9F\x90\x8D");
    EXPECT_EQ(outcome.result.commandEcho, "/py print(1) ...");
    EXPECT_EQ(outcome.result.error, "Python session manager not available in this context.");
    EXPECT_EQ(outcome.result.chips, std::vector<std::string>{"error"});
}

}  // namespace
