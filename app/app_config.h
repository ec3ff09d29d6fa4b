#pragma once

// The per-user configuration store. Every caller opens its own object, reads
// or writes, flushes after writing and drops it: nothing is cached.

#include <memory>
#include <string>

class wxFileConfig;

// The store under the application's name ($XDG_CONFIG_HOME/Corvantis.conf),
// plus the machine-wide file when one exists; writes go to the user file,
// created user-only (0600).
std::unique_ptr<wxFileConfig> OpenConfig();

// Full path of the per-user configuration file (it may not exist yet).
std::string GetConfigFilePath();

// Switches the toolkit's standard paths to the XDG layout. Idempotent; every
// path function calls it, so no caller can meet the classic layout, where the
// config file and the data folder would both be ~/.Corvantis.
void UseXdgFileLayout();
