#pragma once

#include <chrono>
#include <functional>

namespace cvtest {

// Runs the toolkit's pending events (and idle handlers) for about `ms`
// milliseconds, or until `done` returns true.
bool PumpEvents(int ms, const std::function<bool()>& done = {});

}  // namespace cvtest
