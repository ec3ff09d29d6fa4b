#pragma once

#include <chrono>
#include <functional>

class wxButton;

namespace cvtest {

// Runs the toolkit's pending events (and idle handlers) for about `ms`
// milliseconds, or until `done` returns true.
bool PumpEvents(int ms, const std::function<bool()>& done = {});

// Sends the button's click event, as a press on it would.
void ClickButton(wxButton* button);

}  // namespace cvtest
