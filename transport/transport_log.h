#pragma once

// Log lines of the transport, written to the application log when it exists.
// Callers pass text that is already free of secrets; URLs are redacted here
// once more so no credential slips through.

#include <string>

void TransportLogInfo(const std::string& text);
void TransportLogWarning(const std::string& text);
