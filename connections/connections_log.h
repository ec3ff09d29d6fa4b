#pragma once

// Log lines of connection setup ("connections: " prefix), written to the
// application log when it exists. Callers name providers, keys and
// connection ids, never a key's value.

#include <string>

void ConnectionsLogInfo(const std::string& text);
void ConnectionsLogWarning(const std::string& text);
