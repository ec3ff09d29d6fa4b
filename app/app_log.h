#pragma once

// The application log: one rotating file "corvantis.log" behind a pattern
// formatter, wrapped in a channel that keeps every logging failure away from
// the caller.

#include <string>

namespace Poco {
class Logger;
}

// Name of the application logger and of its file inside the logs folder.
extern const char* const kAppLoggerName;   // "Corvantis"
extern const char* const kAppLogFileName;  // "corvantis.log"

// Builds the chain on `logFilePath` and returns the application logger. The
// file is opened at once so that an unusable folder shows here: that throws
// (a Poco or standard exception) and leaves the root logger as it was.
Poco::Logger* BuildAppLogger(const std::string& logFilePath);

// Where the one message about a missing log goes (there is no system debugger
// channel on Linux): standard error.
void WriteDebuggerOutput(const std::string& text);
