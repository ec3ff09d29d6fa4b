#pragma once

#include <cstdint>

// Thinking level chosen for a conversation; written to the file as "on",
// "off", "low", "medium", "high" (nothing for Unset).
enum class ThinkLevel : int32_t { Unset = 0, On = 1, Off = 2, Low = 3, Medium = 4, High = 5 };
