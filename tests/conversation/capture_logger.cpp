/*
 * Records what a named Poco logger emits in two parallel vectors, so a test can read texts and
 * priorities back by the same index.
 */
#include "tests/conversation/capture_logger.h"

namespace cvtest {

class CaptureLogger::Channel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override {
        lines.push_back(msg.getText());
        priorities.push_back(msg.getPriority());
    }
    std::vector<std::string> lines;
    std::vector<Poco::Message::Priority> priorities;
};

CaptureLogger::CaptureLogger(const std::string& name)
    : m_channel(new Channel()), m_logger(&Poco::Logger::get(name)) {
    m_logger->setChannel(m_channel);
    m_logger->setLevel(Poco::Message::PRIO_TRACE);
}

CaptureLogger::~CaptureLogger() {
    // The logger stays in Poco's registry after this object is gone, so without this it would keep
    // feeding the old channel.
    m_logger->setChannel(nullptr);
}

const std::vector<std::string>& CaptureLogger::Lines() const {
    return m_channel->lines;
}
std::vector<Poco::Message::Priority> CaptureLogger::Priorities() const {
    return m_channel->priorities;
}
void CaptureLogger::ClearLines() {
    m_channel->lines.clear();
    m_channel->priorities.clear();
}

}  // namespace cvtest
