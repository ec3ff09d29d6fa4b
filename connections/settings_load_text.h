#pragma once

// The text of the question asked when a saved connections or keys file
// could not be read: what failed, where the copy is, and what each of
// Retry, Start Fresh and Cancel does.

#include <string>

// `what` names the file for the user ("connections", "API keys"); an empty
// `backupPath` says that no copy could be made.
std::string SettingsLoadFailureText(const std::string& what, const std::string& path,
                                    const std::string& error, const std::string& backupPath);
