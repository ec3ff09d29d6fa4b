/*
 * Looks up the application's logger anew on each call and, when it is registered, writes the text
 * at information or warning level; without it the line is dropped and the caller sees no
 * exception.
 */
#include "connections/connections_log.h"

#include <Poco/Logger.h>

#include "app/app_log.h"

namespace {

void Write(bool warning, const std::string& text) {
    try {
        Poco::Logger::Ptr logger = Poco::Logger::has(kAppLoggerName);
        if (!logger) return;
        if (warning)
            logger->warning("connections: " + text);
        else
            logger->information("connections: " + text);
    } catch (...) {
        // Logging never fails a dialog.
    }
}

}  // namespace

void ConnectionsLogInfo(const std::string& text) {
    Write(false, text);
}

void ConnectionsLogWarning(const std::string& text) {
    Write(true, text);
}
