// Stands in for the Python session kernel where the real one cannot show a
// fault: started as the interpreter of a session row (its arguments are the
// interpreter options, the script and the folder, all ignored), it answers
// the handshake ping and then, for the next request, does what
// CV_KERNEL_STANDIN_MODE says:
//   header64  64 bytes without a line feed, then exits after 200 ms
//   header65  65 bytes without a line feed, then waits
//   badlength a header announcing 33554433 bytes, then waits
//   maxlength a well-formed reply of exactly 33554432 bytes
//   flood     16 MiB on standard error, then the ping reply again
//   trickle   a header of 100 bytes, then one byte every 20 ms
//   split     the ping reply again, one byte at a time
//   stall     nothing, waits
// Two modes act on the ping itself: "die" writes "standin died\n" on
// standard error and exits 1, "mute" never answers.
// With the single argument "own-session" it is instead a session's owner:
// it starts a real session under /usr/bin/python3, prints the kernel's pid
// and a line feed, and waits to be killed.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "tools/exec/py_kernel_launcher.h"
#include "tools/exec/py_session.h"

namespace {

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) std::_Exit(4);
        done += static_cast<size_t>(n);
    }
}

bool ReadExactly(std::string& out, size_t size) {
    out.clear();
    char c;
    while (out.size() < size) {
        if (::read(0, &c, 1) != 1) return false;
        out += c;
    }
    return true;
}

bool ReadRequest() {
    std::string header;
    char c;
    while (header.size() < 64) {
        if (::read(0, &c, 1) != 1) return false;
        if (c == '\n') break;
        header += c;
    }
    if (header.compare(0, 6, "CVPY1 ") != 0) return false;
    std::string payload;
    return ReadExactly(payload, std::strtoul(header.c_str() + 6, nullptr, 10));
}

// Until the session closes our input (or kills us).
[[noreturn]] void WaitForEnd() {
    char c;
    while (::read(0, &c, 1) == 1) {
    }
    std::_Exit(0);
}

std::string Frame(const std::string& payload) {
    return "CVPY1 " + std::to_string(payload.size()) + "\n" + payload;
}

const char kReply[] = "{\"id\": 0, \"ok\": true, \"op\": \"ping\", \"python\": \"standin\"}";

int OwnSession() {
    PyKernelLauncher launcher;
    PySessionStart start;
    start.programs = {{"python3", "/usr/bin/python3"}};
    start.launcher = &launcher;
    std::string error;
    std::shared_ptr<PySession> session = StartPySession(start, error);
    if (!session) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    WriteAll(1, std::to_string(session->Pid()) + "\n");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "own-session") == 0) return OwnSession();
    const char* env = std::getenv("CV_KERNEL_STANDIN_MODE");
    const std::string mode = env ? env : "";
    if (!ReadRequest()) return 5;
    if (mode == "die") {
        WriteAll(2, "standin died\n");
        return 1;
    }
    if (mode == "mute") WaitForEnd();
    WriteAll(1, Frame(kReply));
    if (!ReadRequest()) return 0;
    if (mode == "header64") {
        WriteAll(1, std::string(64, 'x'));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return 0;
    }
    if (mode == "header65") {
        WriteAll(1, std::string(65, 'x'));
        WaitForEnd();
    }
    if (mode == "badlength") {
        WriteAll(1, "CVPY1 33554433\n");
        WaitForEnd();
    }
    if (mode == "maxlength") {
        std::string payload = "{\"pad\": \"";
        payload += std::string(33554432 - payload.size() - 2, 'a');
        payload += "\"}";
        WriteAll(1, Frame(payload));
        WaitForEnd();
    }
    if (mode == "flood") {
        WriteAll(2, std::string(16 << 20, 'e'));
        WriteAll(1, Frame(kReply));
        WaitForEnd();
    }
    if (mode == "trickle") {
        WriteAll(1, "CVPY1 100\n");
        for (;;) {
            WriteAll(1, "a");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    if (mode == "split") {
        for (const char c : Frame(kReply)) {
            WriteAll(1, std::string(1, c));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        WaitForEnd();
    }
    WaitForEnd();
}
