/*
 * Runs outside programs for the inspection tests and hands back what they print, so a tool's
 * result can be held against an independent one. The fixture maker and the hexdump reference both
 * go through RunProgram, which waits for the child under a 60-second limit and reports a failed
 * start to the current test. The tool context is built apart from these, without running anything.
 */
#include "tests/tools/files/inspection_fixtures.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/child_output.h"

namespace cvtest {

namespace {

// Built from __FILE__, so the script is looked for beside this source, not in the folder the test
// runs from.
std::string ScriptPath() {
    const std::string self = __FILE__;
    return self.substr(0, self.rfind('/') + 1) + "make_inspection_fixtures.sh";
}

}  // namespace

std::string RunProgram(const std::vector<std::string>& argv, const std::string& workingDir, int* exitCode) {
    platform::SpawnOptions options;
    options.argv = argv;
    options.workingDir = workingDir;
    ChildOutput run = RunCollectingOutput(std::move(options), std::chrono::seconds(60));
    if (exitCode) *exitCode = run.started ? run.exitCode : -1;
    if (!run.started) ADD_FAILURE() << argv.front() << " did not start: " << run.stderrText;
    return run.stdoutText;
}

void MakeInspectionFixtures(const std::string& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"bash", ScriptPath(), dir};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = -1;
    RunProgram(argv, std::string(), &code);
    // ASSERT_EQ leaves only this helper; the calling test goes on after the failure.
    ASSERT_EQ(code, 0) << "the fixture script failed";
}

ToolContext FixtureContext(const std::string& dir, const std::string& workingDir, int contextTokens) {
    ToolContext context;
    context.workingDir = workingDir;
    context.contextTokens = contextTokens;
    context.protectedStoreFiles = {dir + "/store/secrets.json"};
    return context;
}

std::string HexdumpReference(const std::string& file) {
    // The path travels as a positional argument, never inside the script.
    std::string dump = RunProgram({"sh", "-c", "head -c 256 \"$1\" | hexdump -C -v", "sh", file});
    // hexdump ends with a line holding only the offset after the last byte.
    if (!dump.empty() && dump.back() == '\n') {
        // Starting at size - 2 steps over the final LF, so the LF found ends the row before the
        // offset line.
        const size_t last = dump.rfind('\n', dump.size() - 2);
        dump.erase(last == std::string::npos ? 0 : last + 1);
    }
    return dump;
}

}  // namespace cvtest
