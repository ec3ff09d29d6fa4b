#pragma once

// The fixture trees of the read, ls and grep tests (made by
// make_inspection_fixtures.sh beside this file) and the reference programs
// their results are held against.

#include <string>
#include <vector>

#include "tools/core/tool_context.h"

namespace cvtest {

// Runs the fixture script on `dir` with `args` ("tree", "special", ...);
// fails the current test when it does not succeed.
void MakeInspectionFixtures(const std::string& dir, const std::vector<std::string>& args);

// Standard output of a program run with an argument vector; `exitCode` gets
// its exit status (-1 when it did not start or exit).
std::string RunProgram(const std::vector<std::string>& argv, const std::string& workingDir = std::string(),
                       int* exitCode = nullptr);

// A tool context on `workingDir` whose protected store is
// `dir`/store/secrets.json.
ToolContext FixtureContext(const std::string& dir, const std::string& workingDir, int contextTokens = 8192);

// `head -c 256 FILE | hexdump -C -v` without its closing offset line.
std::string HexdumpReference(const std::string& file);

}  // namespace cvtest
