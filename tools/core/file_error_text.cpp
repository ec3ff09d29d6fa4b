#include "tools/core/file_error_text.h"

#include <cstring>

std::string DescribeSystemError(int err) {
    std::string text = "error " + std::to_string(err);
    // The symbolic name reads the same in every locale.
    if (const char* name = ::strerrorname_np(err)) text += std::string(", ") + name;
    return text;
}

std::string SystemErrorSentence(const std::string& stem, int err) {
    return stem + " (" + DescribeSystemError(err) + ").";
}
