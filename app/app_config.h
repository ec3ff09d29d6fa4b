#pragma once

// The per-user configuration store. Every caller opens its own object, reads
// or writes, flushes after writing and drops it: nothing is cached.

#include <memory>

class wxFileConfig;

std::unique_ptr<wxFileConfig> OpenConfig();
