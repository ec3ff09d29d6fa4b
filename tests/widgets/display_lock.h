#pragma once

// Window tests that move the pointer, type, use the clipboard or read the
// screen need the X display to themselves: ctest runs test cases in
// parallel on one Xvfb display. A fixture holds this lock for its lifetime;
// every holder on the same display waits for the others.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace cvtest {

class DisplayLock {
public:
    DisplayLock() {
        std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "none";
        for (char& c : display) {
            if (c == '/' || c == ':' || c == '.') c = '_';
        }
        const std::string path = "/tmp/corvantis-display" + display + ".lock";
        m_fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) flock(m_fd, LOCK_EX);
    }
    ~DisplayLock() {
        if (m_fd >= 0) close(m_fd);  // releases the lock
    }
    DisplayLock(const DisplayLock&) = delete;
    DisplayLock& operator=(const DisplayLock&) = delete;

private:
    int m_fd = -1;
};

}  // namespace cvtest
