/*
 * Checks JSON with Python's own parser: text goes through a temporary file, and exit status 0
 * means that it was accepted.
 */
#include "tests/conversation/python_json.h"

#include "tests/support/temp_home.h"

namespace cvtest {

bool PythonJsonReads(const std::string& path) {
    return RunPython("import json,sys; json.load(open(sys.argv[1], encoding='utf-8'))", {path}).status == 0;
}

bool PythonJsonParses(const std::string& text) {
    TempDir dir;
    const std::string path = dir.Sub("body.json");
    WriteFile(path, text);
    return PythonJsonReads(path);
}

}  // namespace cvtest
