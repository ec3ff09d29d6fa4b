#pragma once

// A log channel that records the text of every line that reaches it.

#include <mutex>
#include <string>
#include <vector>

#include <Poco/Channel.h>
#include <Poco/Message.h>

namespace cvtest {

class CaptureChannel : public Poco::Channel {
public:
    void log(const Poco::Message& msg) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(msg.getText());
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

}  // namespace cvtest
