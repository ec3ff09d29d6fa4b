/*
 * Compares test output with golden files stored beside the test sources, or rewrites those files
 * on request, and cuts texts into pieces that join up to the original again.
 */
#include "tests/widgets/transcript_dump.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace cvtest {

std::string GoldenPath(const std::string& name) {
    // The path is the one the compiler was given, so it needs forward slashes and must still be
    // reachable when the tests run.
    std::string here = __FILE__;
    return here.substr(0, here.rfind('/')) + "/golden/" + name;
}

std::string ReadGolden(const std::string& name) {
    std::ifstream in(GoldenPath(name), std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void ExpectMatchesGolden(const std::string& name, const std::string& actual) {
    const char* update = std::getenv("CV_UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        std::ofstream out(GoldenPath(name), std::ios::binary | std::ios::trunc);
        out << actual;
        return;
    }
    std::string expected = ReadGolden(name);
    // A file that can't be opened reads as empty, so an empty golden file counts as missing.
    ASSERT_FALSE(expected.empty()) << "missing golden file " << GoldenPath(name);
    EXPECT_EQ(expected, actual) << "differs from " << GoldenPath(name);
}

std::vector<std::string> CutEvery(const std::string& text, size_t size) {
    std::vector<std::string> pieces;
    // The size must not be 0, or the loop would never advance.
    for (size_t i = 0; i < text.size(); i += size) pieces.push_back(text.substr(i, size));
    return pieces;
}

std::vector<std::string> CutRandomly(const std::string& text, uint32_t seed, size_t maxSize) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<size_t> length(1, maxSize);
    std::vector<std::string> pieces;
    for (size_t i = 0; i < text.size();) {
        size_t n = length(rng);
        // The last piece may be shorter than n, since substr stops at the end.
        pieces.push_back(text.substr(i, n));
        i += n;
    }
    return pieces;
}

}  // namespace cvtest
