#pragma once

// Reads a child's standard output and standard error on two threads of its
// own, one per pipe, so the child never blocks on a full pipe however long
// its owner is busy elsewhere. Each thread polls its pipe and one wake-up
// descriptor shared by both: Stop() makes them return at once even while a
// process the child left behind still holds a write end, and nothing is
// ever closed under a read (the descriptors stay their owner's, the
// ChildProcess, which closes them after Stop). 4096 bytes a read; the first
// `keepBytes` of each stream are kept and the rest drained and dropped
// (spliced into /dev/null when no sink watches the chunks).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace platform {

class PipeReaders {
public:
    static constexpr size_t kReadSize = 4096;
    static constexpr int kPipeSize = 1 << 20;
    // One move past the cap when nothing watches the chunks.
    static constexpr size_t kDrainSize = 1 << 20;
    using Clock = std::chrono::steady_clock;
    // Sees every chunk read, kept or dropped, on the reading thread (the
    // live output line). Called from both threads: it locks for itself.
    using ChunkSink = std::function<void(const char* data, size_t size)>;

    // -1 for a stream that is not there; it counts as ended. The threads
    // start here.
    PipeReaders(int stdoutFd, int stderrFd, size_t keepBytes, ChunkSink sink = nullptr);
    // Stops and joins.
    ~PipeReaders();
    PipeReaders(const PipeReaders&) = delete;
    PipeReaders& operator=(const PipeReaders&) = delete;

    // Waits until both streams have ended (end of data or a read error) or
    // `deadline` passes. True once both have ended.
    bool WaitUntil(Clock::time_point deadline);
    bool Ended() const;
    // Wakes both threads, which return without reading further, and joins
    // them. Idempotent; what was read so far stays.
    void Stop();

    // The kept bytes; these stop and join the readers first. The Take*
    // pair cuts an incomplete character at a cut, so the text ends on a
    // whole UTF-8 character; the *Bytes pair gives the bytes as they came.
    std::string TakeStdout();
    std::string TakeStderr();
    std::string TakeStdoutBytes();
    std::string TakeStderrBytes();
    bool StdoutTruncated() const { return m_out.truncated.load(); }
    bool StderrTruncated() const { return m_err.truncated.load(); }
    // Bytes read past the cap and dropped: how much more the stream carried.
    uint64_t StdoutDropped() const { return m_out.dropped.load(); }
    uint64_t StderrDropped() const { return m_err.dropped.load(); }

private:
    struct Stream {
        int fd = -1;
        std::string text;  // the reading thread's until it is joined
        std::atomic<bool> truncated{false};
        std::atomic<uint64_t> dropped{0};
        bool ended = false;  // under m_mutex
        bool splice = true;  // the reading thread's
        std::thread thread;
    };
    void Read(Stream& stream);
    std::string Take(Stream& stream, bool cutWhole);

    Stream m_out;
    Stream m_err;
    size_t m_keep;
    ChunkSink m_sink;
    int m_wake = -1;  // eventfd, readable once Stop() was called
    // Where a stream past its cap is spliced when there is no sink.
    int m_devNull = -1;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_joined = false;
};

// Removes a UTF-8 lead byte and its continuation bytes at the end of `text`
// when the character they start is incomplete.
void TrimCutUtf8Tail(std::string& text);

}  // namespace platform
