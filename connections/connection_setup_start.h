#pragma once

// Where the connection-setup command starts the wizard, without windows:
// the provider text names a preset exactly, and a stored connection of the
// preset's id is edited rather than replaced.

#include <string>

#include "transport/endpoint_store.h"

// 0 for "openai", 1 for "openrouter", 2 for "custom"; -1 for any other text
// (letter case and spaces included).
int ConnectionSetupPresetKind(const std::string& provider);

// The connection the wizard opens on for preset `kind`, and whether it is
// new: a copy of the stored connection of the same id when there is one.
struct ConnectionSetupStart {
    EndpointStore::Endpoint endpoint;
    bool isNew = true;
};
ConnectionSetupStart MakeConnectionSetupStart(int kind, const EndpointStore& store);
