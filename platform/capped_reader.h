#pragma once

// Reads a child's standard output and standard error together from one
// thread: poll over both pipes, 4096 bytes a read, the first `keepBytes` of
// each stream kept and the rest read and dropped, so the child never blocks
// on a full pipe and memory stays bounded whatever it prints. The reader
// never closes the descriptors: their owner (the ChildProcess) does, after
// the reader is done with them, so no descriptor is closed under a read.
// It makes its ends non-blocking and, after each wake, reads a stream on
// while whole 4096-byte reads keep coming, so a flood costs one poll per
// pipeful rather than per read.

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace platform {

class CappedPipeReader {
public:
    static constexpr size_t kReadSize = 4096;
    // Reads of one stream after one wake before the deadline is looked at
    // again (64 pipe pages).
    static constexpr int kReadsPerWake = 64;
    using Clock = std::chrono::steady_clock;
    // Sees every chunk read, kept or dropped (the live output line).
    using ChunkSink = std::function<void(const char* data, size_t size)>;

    // -1 for a stream that is not there; it counts as ended.
    CappedPipeReader(int stdoutFd, int stderrFd, size_t keepBytes, ChunkSink sink = nullptr);

    // Reads until both streams have ended or `deadline` passes. True once
    // both have ended (end of data or a read error).
    bool ReadUntil(Clock::time_point deadline);
    bool Ended() const { return m_out.fd < 0 && m_err.fd < 0; }

    // The kept bytes; when a stream was cut, an incomplete character at the
    // cut is removed, so the text ends on a whole UTF-8 character.
    std::string TakeStdout() { return Take(m_out); }
    std::string TakeStderr() { return Take(m_err); }
    bool StdoutTruncated() const { return m_out.truncated; }
    bool StderrTruncated() const { return m_err.truncated; }

private:
    struct Stream {
        int fd = -1;
        std::string text;
        bool truncated = false;
    };
    // True when the read filled the whole buffer: more may be waiting.
    bool ReadOnce(Stream& stream);
    static std::string Take(Stream& stream);

    Stream m_out;
    Stream m_err;
    size_t m_keep;
    ChunkSink m_sink;
};

// Removes a UTF-8 lead byte and its continuation bytes at the end of `text`
// when the character they start is incomplete.
void TrimCutUtf8Tail(std::string& text);

}  // namespace platform
