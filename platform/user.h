#pragma once

// The current user: login name, home and runtime folders, and the fallback
// channel for messages when no log exists.

#include <string>

namespace platform {

// The login name of the effective user (the password database entry), or
// $USER / $LOGNAME, or the numeric user id as a last resort.
std::string LoginName();

// The per-user runtime folder: $XDG_RUNTIME_DIR when it is an absolute folder
// owned by us that nobody else can write, else "/tmp/corvantis-<uid>",
// created 0700 and verified to be ours and private. Empty when neither is
// usable.
std::string RuntimeDir();

// $HOME when set, else the home folder of the password database entry.
std::string HomeDir();

// The Linux form of debugger output: one line on standard error.
void DebugOutput(const std::string& message);

}  // namespace platform
