#pragma once

// The elapsed-time chip and line count the changing tools share.

#include <chrono>
#include <cstdint>
#include <string>

using ToolClock = std::chrono::steady_clock;

std::string ElapsedChipSince(ToolClock::time_point start);
int32_t CountContentLines(const std::string& text);
