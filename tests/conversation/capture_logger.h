#pragma once

#include <string>
#include <vector>

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

namespace cvtest {

// A logger whose lines (with their priority) are kept for the test.
class CaptureLogger {
public:
    explicit CaptureLogger(const std::string& name);
    ~CaptureLogger();
    Poco::Logger* Get() const { return m_logger; }
    const std::vector<std::string>& Lines() const;
    std::vector<Poco::Message::Priority> Priorities() const;
    void ClearLines();

private:
    class Channel;
    Poco::AutoPtr<Channel> m_channel;
    Poco::Logger* m_logger;
};

}  // namespace cvtest
