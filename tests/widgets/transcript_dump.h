#pragma once

// Helpers for the transcript tests: golden files and ways to cut a text into
// streamed pieces.

#include <cstdint>
#include <string>
#include <vector>

namespace cvtest {

// tests/widgets/golden/<name>
std::string GoldenPath(const std::string& name);
std::string ReadGolden(const std::string& name);
// Compares with the golden file; with CV_UPDATE_GOLDEN=1 in the environment
// writes it instead (review the diff before keeping it).
void ExpectMatchesGolden(const std::string& name, const std::string& actual);

// Pieces of at most `size` bytes (1 = byte by byte).
std::vector<std::string> CutEvery(const std::string& text, size_t size);
// Pieces of random lengths 1..maxSize, reproducible from the seed.
std::vector<std::string> CutRandomly(const std::string& text, uint32_t seed, size_t maxSize = 9);

}  // namespace cvtest
