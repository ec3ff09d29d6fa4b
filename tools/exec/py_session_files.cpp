/*
 * Works out a session's key and looks after its files on disk, from the private folder to its
 * removal. The key is pure text work, while the rest goes in order: CreateSessionTempDir makes the
 * folder, WriteKernelScript puts the script in it, the trim and head functions deal with the
 * capture files, and DeleteSessionFiles comes last. Failure shows as an empty string, false or 0.
 * The state shared between calls is the folder counter and the lock inside TrimCaptureFile.
 */
#include "tools/exec/py_session_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/durable_file_writer.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"
#include "platform/user.h"
#include "tools/core/system_error_text.h"

namespace {

// Atomic, so sessions started at the same moment in this process draw different numbers; the
// process id in the folder name separates processes.
std::atomic<unsigned> g_folderCounter{0};

// Starts with 4096 bytes and doubles while getcwd says ERANGE, up to a last try with 2 MiB.
// Another error, such as a working folder that was deleted, gives the empty string.
std::string CurrentFolder() {
    std::string buffer(4096, '\0');
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE || buffer.size() > (1u << 20)) return std::string();
        buffer.resize(buffer.size() * 2);
    }
    // getcwd ends the path with a zero byte and the rest of the buffer is still there; without
    // this cut the key would carry those zero bytes.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// Opened without following a link at the last step, never blocking on a
// FIFO; kept only when it is a regular file.
platform::UniqueFd OpenRegular(const std::string& path, int access, off_t* size) {
    platform::UniqueFd fd(::open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return fd;
    struct stat st;
    // The type is checked on the open descriptor, not on the path, so the file checked is the file
    // used even if the name is replaced meanwhile.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return platform::UniqueFd();
    if (size) *size = st.st_size;
    return fd;
}

}  // namespace

// Splits the path at "/" and rebuilds it from the parts that count. In the working folder /home/u,
// "a/./b//../c/" pushes home, u, a and b, pops b at "..", pushes c, and gives "/home/u/a/c". As
// the disk is not asked, one folder reached by two link names has two keys.
std::string NormalizeSessionKey(const std::string& workspace) {
    if (workspace.empty()) return std::string();
    std::string path = workspace;
    if (path[0] != '/') {
        const std::string cwd = CurrentFolder();
        // Without our own folder the text is kept as it was.
        if (cwd.empty()) return workspace;
        path = cwd + "/" + path;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    // The "<=" admits one last empty part when the path ends in "/"; it is skipped, and start then
    // passes the size and ends the loop.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            // At the root ".." has nothing to remove and stays there, so "/../a" gives "/a".
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // The root leaves no parts. It needs its own answer, because the empty key belongs to the
    // empty workspace.
    if (parts.empty()) return "/";
    std::string key;
    for (const std::string& part : parts) key += "/" + part;
    return key;
}

std::string PySessionsFolder() {
    const std::string runtime = platform::RuntimeDir();
    if (runtime.empty()) return std::string();
    return runtime + "/corvantis/PySessions";
}

std::string CreateSessionTempDir(std::string& error) {
    const std::string runtime = platform::RuntimeDir();
    if (runtime.empty()) {
        error = "could not create session temp dir: there is no private runtime folder.";
        return std::string();
    }
    const std::string parent = runtime + "/corvantis";
    const std::string root = parent + "/PySessions";
    // The order matters: the second folder lies inside the first.
    for (const std::string& folder : {parent, root}) {
        std::string why;
        if (!platform::EnsurePrivateDirectory(folder, &why)) {
            error = "could not create session temp dir " + root + ": " + why;
            return std::string();
        }
    }
    // mkdtemp overwrites the six X in place, so this string is both the template and the result.
    // The third call in process 812 makes "s812_2_" and six characters of mkdtemp's choice.
    std::string name = root + "/s" + std::to_string(static_cast<long>(::getpid())) + "_" +
                       std::to_string(g_folderCounter.fetch_add(1)) + "_XXXXXX";
    if (!::mkdtemp(name.data())) {
        error = SystemErrorSentence("could not create session temp dir " + name, errno);
        return std::string();
    }
    return name;
}

// Write's outcome is not looked at here; Commit gives the verdict. FailedStep then only chooses
// the wording: the steps that set the file up count as create, the rename has its own text, and
// the rest are reported as write.
bool WriteKernelScript(const std::string& path, std::string& error) {
    platform::DurableWriteOptions options;
    options.mode = 0600;
    options.exactMode = true;
    options.replace = false;
    // A fresh private folder that goes with the session: nothing to keep
    // across a crash, so no fsync.
    options.durable = false;
    platform::DurableFileWriter writer(path, options);
    writer.Write(kCvKernelScript, kCvKernelScriptSize);
    if (writer.Commit()) return true;
    const char* step = "write(cv_kernel.py) failed";
    switch (writer.FailedStep()) {
        case platform::DurableStep::NoFolder:
        case platform::DurableStep::Create:
        case platform::DurableStep::Permissions:
            step = "create(cv_kernel.py) failed";
            break;
        case platform::DurableStep::Rename:
            step = "rename(cv_kernel.py) failed";
            break;
        default:
            break;
    }
    error = SystemErrorSentence(step, writer.ErrorCode());
    return false;
}

// The files go before the folder because rmdir removes only an empty one; a folder holding
// anything else stays. Without the check an empty path would name files in the root folder.
void DeleteSessionFiles(const std::string& folder) {
    if (folder.empty()) return;
    // unlink removes a link itself, never what it points at.
    for (const char* name : {kKernelScriptName, kKernelOutLogName, kKernelErrLogName})
        ::unlink((folder + "/" + name).c_str());
    ::rmdir(folder.c_str());
}

uint64_t TrimCaptureFile(const std::string& path) {
    // The session's reader and the manager's trimmer both trim: one at a
    // time, so no cut is counted twice.
    static std::mutex trimming;
    std::lock_guard<std::mutex> lock(trimming);
    struct stat st;
    // A look by path first, so the usual call on a small file ends without opening it. The size
    // that decides the cut is the one read from the descriptor below.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    if (static_cast<unsigned long long>(st.st_size) <= kCaptureFileKeepBytes) return 0;
    off_t size = 0;
    platform::UniqueFd fd = OpenRegular(path, O_WRONLY, &size);
    if (!fd) return 0;
    // Read again: the kernel may have cut it itself meanwhile.
    if (static_cast<unsigned long long>(size) <= kCaptureFileKeepBytes) return 0;
    // The head is kept and the tail goes. A file of 5000000 bytes is cut to 4194305, and 805695 is
    // returned.
    if (::ftruncate(fd.Get(), static_cast<off_t>(kCaptureFileKeepBytes)) != 0) return 0;
    // Bytes appended between the look and the cut are lost uncounted: the
    // count is a lower bound.
    return static_cast<uint64_t>(size) - kCaptureFileKeepBytes;
}

std::string ReadCaptureFileHead(const std::string& path, bool& truncated) {
    truncated = false;
    platform::UniqueFd fd = OpenRegular(path, O_RDONLY, nullptr);
    if (!fd) return std::string();
    std::string bytes;
    bytes.reserve(kCaptureHeadBytes);
    char piece[8192];
    // A read may bring less than asked, so the loop goes on until the limit or the end. A read
    // error also ends it, and what was gathered so far is still returned.
    while (bytes.size() < kCaptureHeadBytes) {
        const size_t want = std::min(sizeof piece, kCaptureHeadBytes - bytes.size());
        const ssize_t got = ::read(fd.Get(), piece, want);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(piece, static_cast<size_t>(got));
    }
    // A full buffer alone does not prove a cut, so one more byte is tried: a file of 262144 bytes
    // is not truncated, one of 262145 is.
    if (bytes.size() == kCaptureHeadBytes) {
        char one;
        ssize_t got;
        do {
            got = ::read(fd.Get(), &one, 1);
        } while (got < 0 && errno == EINTR);
        truncated = got == 1;
    }
    return ReplaceInvalidUtf8(bytes);
}

// Each bad byte becomes one "?", so the output is as long as the input. For E2 82 41 the lead asks
// for three bytes but 41 is no continuation: E2 gives "?", 82 is then a stray and gives "?", and
// 41 stays "A".
std::string ReplaceInvalidUtf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        size_t length = 0;
        if (lead < 0x80)
            length = 1;
        else if ((lead & 0xE0) == 0xC0)
            length = 2;
        else if ((lead & 0xF0) == 0xE0)
            length = 3;
        else if ((lead & 0xF8) == 0xF0)
            length = 4;
        // A length of 0 marks a byte that cannot lead. A sequence running past the end fails here,
        // before the loop could read beyond the string.
        bool whole = length > 0 && i + length <= bytes.size();
        for (size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            // Only one byte is skipped, so a good character right after a broken lead is kept.
            out += '?';
            ++i;
            continue;
        }
        out.append(bytes, i, length);
        i += length;
    }
    return out;
}
