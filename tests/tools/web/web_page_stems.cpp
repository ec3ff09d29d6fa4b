/*
 * Runs web_page_stems.py on the cases, one tab-separated line each, and returns the stems it
 * prints, one per line and in the same order.
 */
#include "tests/tools/web/web_page_stems.h"

#include <cstdio>

#include <gtest/gtest.h>

#include "tests/support/temp_home.h"

namespace cvtest {

std::vector<std::string> PythonStems(const std::vector<StemCase>& cases) {
    // The script lies beside this file.
    std::string script = __FILE__;
    // Without a slash, npos + 1 wraps to 0 and the bare script name remains.
    script = script.substr(0, script.rfind('/') + 1) + "web_page_stems.py";
    TempDir dir;
    std::string input;
    for (const StemCase& c : cases) input += c.host + "\t" + c.path + "\t" + c.url + "\n";
    WriteFile(dir.Sub("in.txt"), input);
    const std::string command = "python3 '" + script + "' < '" + dir.Sub("in.txt") + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    if (pipe) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0);
    }
    std::vector<std::string> stems;
    size_t start = 0;
    // Only text ended by a line feed counts as a stem, so an unfinished last line shows up as a
    // wrong count.
    for (size_t lf; (lf = out.find('\n', start)) != std::string::npos; start = lf + 1)
        stems.push_back(out.substr(start, lf - start));
    EXPECT_EQ(stems.size(), cases.size()) << command;
    return stems;
}

}  // namespace cvtest
