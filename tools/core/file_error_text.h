#pragma once

// The one wording of a failed system call for every tool that touches files: the stem,
// then the errno value and its symbolic name, e.g.
// "Cannot inspect target identity (error 13, EACCES)."

#include <string>

std::string SystemErrorSentence(const std::string& stem, int err);
// "error 13, EACCES": the parenthesised part alone.
std::string DescribeSystemError(int err);
