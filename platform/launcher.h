#pragma once

// Opening files and folders with the user's default application (xdg-open).

#include <string>

namespace platform {

// How long LaunchWithShell waits for xdg-open to answer.
constexpr int kLaunchBoundMs = 3000;

// Opens `path` with its default application (an "http://" or "https://"
// address in the default browser). The path travels as one argument, made
// absolute (addresses as they are) so it can never read as an option. xdg-open runs
// detached. False with one sentence when xdg-open is missing or cannot start.
bool OpenWithDefaultApp(const std::string& path, std::string* error);

// Opens `path` with its default application and waits for xdg-open to
// answer: empty on success, else one sentence saying why it failed. The
// path travels as one argument, made absolute. xdg-open's own exit codes
// (2 no such file, 3 no application for the type, 4 the application failed,
// 5 no permission) become sentences; an xdg-open still running after
// `boundMs` counts as a launch (it may be waiting on the application it
// started) and is reaped in the background, so no zombie is left behind.
std::string LaunchWithShell(const std::string& path, int boundMs = kLaunchBoundMs);

// The sentence for one xdg-open exit code (empty for 0).
std::string LaunchExitText(int exitCode);

// Opens the folder that contains `path` in the file manager.
bool ShowInFolder(const std::string& path, std::string* error);

// The folder that contains `path` ("/" for "/x"); trailing "/" ignored.
std::string ContainingFolder(const std::string& path);

}  // namespace platform
