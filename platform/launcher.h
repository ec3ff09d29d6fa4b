#pragma once

// Opening files and folders with the user's default application (xdg-open).

#include <string>

namespace platform {

// Opens `path` with its default application (an "http://" or "https://"
// address in the default browser). The path travels as one argument, made
// absolute (addresses as they are) so it can never read as an option. xdg-open runs
// detached. False with one sentence when xdg-open is missing or cannot start.
bool OpenWithDefaultApp(const std::string& path, std::string* error);

// Opens the folder that contains `path` in the file manager.
bool ShowInFolder(const std::string& path, std::string* error);

// The folder that contains `path` ("/" for "/x"); trailing "/" ignored.
std::string ContainingFolder(const std::string& path);

}  // namespace platform
