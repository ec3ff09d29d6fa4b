#pragma once

// An owned file descriptor: closed when its owner goes away, moved but never
// copied, so no path can forget to close it or close it twice.

namespace platform {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    explicit operator bool() const { return Valid(); }

    // Hands the descriptor over; this owner no longer closes it.
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    // Closes the current descriptor (errors ignored) and owns `fd` instead.
    void Reset(int fd = -1);
    // Closes now and says whether close succeeded, for writes whose last
    // error only close reports. The descriptor is gone either way; errno
    // holds the reason on failure. True when nothing was open.
    bool Close();

private:
    int m_fd = -1;
};

// A pipe, both ends close-on-exec: [0] reads, [1] writes. False, with errno,
// when the pipe could not be made.
bool MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd);

}  // namespace platform
