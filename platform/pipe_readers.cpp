#include "platform/pipe_readers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace platform {

PipeReaders::PipeReaders(int stdoutFd, int stderrFd, size_t keepBytes, ChunkSink sink)
    : m_keep(keepBytes), m_sink(std::move(sink)) {
    m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!m_sink) m_devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    m_out.fd = stdoutFd;
    m_err.fd = stderrFd;
    for (Stream* stream : {&m_out, &m_err}) {
        if (stream->fd < 0) {
            stream->ended = true;
            continue;
        }
        // Only these ends, not the child's: a read past what is waiting
        // returns to the poll, where the wake-up is seen.
        // A larger pipe lets a flooding child write more between wakes;
        // where the system refuses, the default stays.
        ::fcntl(stream->fd, F_SETPIPE_SZ, kPipeSize);
        const int flags = ::fcntl(stream->fd, F_GETFL);
        if (flags >= 0) ::fcntl(stream->fd, F_SETFL, flags | O_NONBLOCK);
        stream->thread = std::thread([this, stream] { Read(*stream); });
    }
}

PipeReaders::~PipeReaders() {
    Stop();
    if (m_wake >= 0) ::close(m_wake);
    if (m_devNull >= 0) ::close(m_devNull);
}

void PipeReaders::Read(Stream& stream) {
    char buffer[kReadSize];
    for (;;) {
        pollfd fds[2] = {{stream.fd, POLLIN, 0}, {m_wake, POLLIN, 0}};
        const int ready = ::poll(fds, m_wake >= 0 ? 2 : 1, m_wake >= 0 ? -1 : 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (fds[1].revents & POLLIN) break;
        if (m_wake < 0 && ready == 0) {
            // Without an eventfd the stop is only seen between polls.
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_joined) break;
            continue;
        }
        if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
        bool end = false;
        // Read on while data keeps coming, back to the poll once it pauses.
        for (;;) {
            if (m_devNull >= 0 && stream.splice && stream.text.size() >= m_keep) {
                // Past the cap nothing is kept or seen: the kernel drops the
                // pages without copying them out.
                const ssize_t moved = ::splice(stream.fd, nullptr, m_devNull, nullptr, kDrainSize,
                                               SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
                if (moved > 0) {
                    stream.truncated.store(true);
                    stream.dropped.fetch_add(static_cast<uint64_t>(moved));
                    continue;
                }
                if (moved == 0) {
                    end = true;
                    break;
                }
                if (errno == EINTR) continue;
                if (errno == EAGAIN) break;
                // No splice for this pipe: read and drop as below.
                stream.splice = false;
            }
            const ssize_t got = ::read(stream.fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0 && errno == EAGAIN) break;
            if (got <= 0) {
                end = true;
                break;
            }
            const size_t size = static_cast<size_t>(got);
            if (m_sink) m_sink(buffer, size);
            const size_t room = stream.text.size() < m_keep ? m_keep - stream.text.size() : 0;
            const size_t kept = std::min(room, size);
            stream.text.append(buffer, kept);
            if (kept < size) {
                stream.truncated.store(true);
                stream.dropped.fetch_add(size - kept);
            }
        }
        if (end) break;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    stream.ended = true;
    m_changed.notify_all();
}

bool PipeReaders::Ended() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_out.ended && m_err.ended;
}

bool PipeReaders::WaitUntil(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [this] { return m_out.ended && m_err.ended; });
}

void PipeReaders::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_joined) return;
        m_joined = true;
    }
    if (m_wake >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    }
    for (Stream* stream : {&m_out, &m_err})
        if (stream->thread.joinable()) stream->thread.join();
}

std::string PipeReaders::Take(Stream& stream, bool cutWhole) {
    Stop();
    std::string text = std::move(stream.text);
    stream.text.clear();
    if (cutWhole && stream.truncated.load()) TrimCutUtf8Tail(text);
    return text;
}

std::string PipeReaders::TakeStdout() {
    return Take(m_out, true);
}
std::string PipeReaders::TakeStderr() {
    return Take(m_err, true);
}
std::string PipeReaders::TakeStdoutBytes() {
    return Take(m_out, false);
}
std::string PipeReaders::TakeStderrBytes() {
    return Take(m_err, false);
}

void TrimCutUtf8Tail(std::string& text) {
    // Walk back over at most three continuation bytes to the lead byte.
    size_t i = text.size();
    size_t continuation = 0;
    while (i > 0 && continuation < 3 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    if (i == 0) return;
    const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
    size_t need = 0;
    if ((lead & 0xE0) == 0xC0)
        need = 1;
    else if ((lead & 0xF0) == 0xE0)
        need = 2;
    else if ((lead & 0xF8) == 0xF0)
        need = 3;
    else
        return;  // ASCII or a stray byte: nothing was cut in a character
    if (continuation < need) text.resize(i - 1);
}

}  // namespace platform
