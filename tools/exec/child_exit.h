#pragma once

// How a runner turns its ended child into the exit code its callers see.

#include <memory>

#include "platform/process.h"

// The code as the shells count it: the exit status, or 128 + the signal.
// `stuck`: the child outlived its grace; it counts as -1 and is killed again
// and reaped by a thread of its own, so the result need not wait for it
// (`child` is empty afterwards).
int TakeShellExitCode(std::unique_ptr<platform::ChildProcess>& child, bool stuck);
