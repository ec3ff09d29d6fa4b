#pragma once

// The stems web_page_stems.py computes for (host, path, page URL) cases.

#include <string>
#include <vector>

namespace cvtest {

struct StemCase {
    std::string host;
    std::string path;
    std::string url;
};

std::vector<std::string> PythonStems(const std::vector<StemCase>& cases);

}  // namespace cvtest
