/*
 * Writes transport messages to the application logger after redacting URL credentials; a missing
 * logger or an exception drops the line silently.
 */
#include "transport/transport_log.h"

#include <Poco/Logger.h>

#include "app/app_log.h"
#include "transport/request_safety.h"

namespace {

void Write(bool warning, const std::string& text) {
    try {
        // has() only looks the logger up and never creates it.
        Poco::Logger::Ptr logger = Poco::Logger::has(kAppLoggerName);
        if (!logger) return;
        const std::string line = RedactUrlCredentials(text);
        if (warning)
            logger->warning(line);
        else
            logger->information(line);
    } catch (...) {
        // Logging never fails a request.
    }
}

}  // namespace

void TransportLogInfo(const std::string& text) {
    Write(false, text);
}
void TransportLogWarning(const std::string& text) {
    Write(true, text);
}
