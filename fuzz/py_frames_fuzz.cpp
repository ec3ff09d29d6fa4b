// The Python session's reply frames ("CVPY1 " + length + LF + payload), fed
// through a pipe in the chunks the input names by a writer that then ends,
// as a kernel that dies mid-reply does: a whole frame is read with its exact
// payload, a header that breaks the rules (too long, no magic, a bad length)
// is a desync, and a frame the stream cuts is a pipe error, never a wait.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "fuzz/fuzz_support.h"
#include "tools/exec/output_capture.h"
#include "tools/exec/py_session.h"

namespace {

// What the stream must give, read from the rules alone.
int Expected(const std::string& stream, std::string& payload) {
    const size_t lf = stream.find('\n');
    if (lf == std::string::npos)
        return stream.size() > kPyFrameNoHeaderLimit ? kPyFrameDesync : kPyFramePipeError;
    if (lf > kPyFrameNoHeaderLimit) return kPyFrameDesync;
    if (lf > kPyFrameHeaderLineMax || stream.compare(0, 6, "CVPY1 ") != 0) return kPyFrameDesync;
    const std::string digits = stream.substr(6, lf - 6);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return kPyFrameDesync;
    const size_t first = digits.find_first_not_of('0');
    const std::string value = first == std::string::npos ? "0" : digits.substr(first);
    const std::string max = std::to_string(kPyFrameMaxPayload);
    if (value.size() > max.size() || (value.size() == max.size() && value > max)) return kPyFrameDesync;
    const size_t length = std::stoul(value);
    if (stream.size() - lf - 1 < length) return kPyFramePipeError;
    payload = stream.substr(lf + 1, length);
    return kPyFrameRead;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 49152) return 0;  // within one pipe buffer, so the writer never waits on the reader
    const fuzz::SplitInput input = fuzz::Split(data, size);
    const std::vector<std::string> chunks = fuzz::Chunks(input);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) fuzz::Broken("pipe2");
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    std::thread writer([&] {
        for (const std::string& chunk : chunks)
            if (::write(fds[1], chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                fuzz::Broken("write to the pipe");
        ::close(fds[1]);
    });
    PyFrameSource source;
    source.fd = fds[0];
    std::string payload, error;
    // Far longer than any read takes: reaching it is a wait on a stream
    // that has ended.
    const double deadline = MonotonicSeconds() + 30;
    const int result = ReadFrameFrom(source, nullptr, deadline, payload, error);
    writer.join();
    ::close(fds[0]);

    std::string expectedPayload;
    const int expected = Expected(input.body, expectedPayload);
    fuzz::Check(result != kPyFrameDeadline, "a cut frame is never a wait");
    fuzz::Check(result == expected, "the frame reads as its rules say",
                "got " + std::to_string(result) + ", expected " + std::to_string(expected));
    if (result == kPyFrameRead) {
        fuzz::Check(payload == expectedPayload, "the payload is read exactly");
    } else {
        fuzz::Check(!error.empty(), "a failed read says why");
    }
    size_t headerLength = 0, payloadLength = 0;
    std::string headerError;
    const int header = ParseFrameHeader(input.body, headerLength, payloadLength, headerError);
    if (header > 0) fuzz::Check(headerLength <= kPyFrameHeaderLineMax + 1, "a header is short");
    return 0;
}
