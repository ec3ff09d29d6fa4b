#pragma once

// Recognises a model stuck in a loop: the tail of a growing text (tool-call
// arguments or reply text) repeating one fragment that looks like content.

#include <cstdint>
#include <stdexcept>
#include <string_view>

struct RepetitionGuardParams {
    uint64_t minPeriod = 16;
    uint64_t maxPeriod = 4096;
    uint64_t shortPeriodRepeats = 8;  // for periods below m_longPeriodFrom
    uint64_t longPeriodFrom = 256;
    uint64_t longPeriodRepeats = 4;
    uint64_t minWindow = 32768;  // 1000 for reply text inside thinking
};

namespace cv_responses {

// Thrown by the Responses decoder when a function call's streamed arguments
// keep repeating; the worker ends the stream as a repetition stop.
class ToolArgumentRepetition : public std::runtime_error {
public:
    ToolArgumentRepetition() : std::runtime_error("The model kept repeating tool-call arguments.") {}
};

}  // namespace cv_responses

// True when the tail of `text` repeats with the smallest tried period over
// its window and one unit of it holds at least six distinct bytes, one of
// them a letter or a byte >= 128. Pure; never fails.
bool DetectRepeatingToolArguments(std::string_view text, const RepetitionGuardParams& params);
