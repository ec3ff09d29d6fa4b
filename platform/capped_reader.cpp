#include "platform/capped_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

CappedPipeReader::CappedPipeReader(int stdoutFd, int stderrFd, size_t keepBytes, ChunkSink sink)
    : m_keep(keepBytes), m_sink(std::move(sink)) {
    m_out.fd = stdoutFd;
    m_err.fd = stderrFd;
    // Only these ends, not the child's: a read past what is waiting returns
    // at once instead of holding up the other stream and the deadline.
    for (int fd : {stdoutFd, stderrFd}) {
        if (fd < 0) continue;
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    }
}

bool CappedPipeReader::ReadOnce(Stream& stream) {
    char buffer[kReadSize];
    ssize_t got = ::read(stream.fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (got <= 0) {
        // Forgotten, not closed: the owner closes it.
        stream.fd = -1;
        return false;
    }
    const size_t size = static_cast<size_t>(got);
    if (m_sink) m_sink(buffer, size);
    const size_t room = stream.text.size() < m_keep ? m_keep - stream.text.size() : 0;
    const size_t kept = std::min(room, size);
    stream.text.append(buffer, kept);
    if (kept < size) stream.truncated = true;
    return size == sizeof buffer;
}

bool CappedPipeReader::ReadUntil(Clock::time_point deadline) {
    while (!Ended()) {
        const auto now = Clock::now();
        if (now >= deadline) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
        pollfd fds[2];
        nfds_t count = 0;
        Stream* streams[2];
        for (Stream* stream : {&m_out, &m_err}) {
            if (stream->fd < 0) continue;
            fds[count] = pollfd{stream->fd, POLLIN, 0};
            streams[count] = stream;
            ++count;
        }
        const int ready = ::poll(fds, count, static_cast<int>(std::max<long long>(1, left)));
        if (ready < 0) {
            if (errno == EINTR) continue;
            // poll itself failed: nothing more can be read.
            m_out.fd = -1;
            m_err.fd = -1;
            break;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) continue;
            for (int reads = 0; reads < kReadsPerWake && ReadOnce(*streams[i]); ++reads) {
            }
        }
    }
    return true;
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

std::string CappedPipeReader::Take(Stream& stream) {
    std::string text = std::move(stream.text);
    stream.text.clear();
    if (stream.truncated) TrimCutUtf8Tail(text);
    return text;
}

}  // namespace platform
