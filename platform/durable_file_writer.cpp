/*
 * Writes a file's new contents to a temporary beside the target and renames it into place, so the
 * target is not seen half-written. The constructor creates the temporary, Write and WriteFrom fill
 * it, and Commit flushes, closes and renames it. A failure up to the rename goes through Fail,
 * which records the step and closes the descriptor, so later calls return false. A writer
 * destroyed without Commit leaves the target untouched.
 */
#include "platform/durable_file_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/fs.h"

namespace platform {

namespace {

constexpr int kTempAttempts = 64;

// The folder part of a path: empty for a bare name, "/" for a name in the root.
std::string FolderOf(const std::string& path) {
    // "/a/b.txt" gives "/a", "/b.txt" gives "/", and "b.txt" gives "", which callers treat as an
    // error.
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

uint64_t MillisecondTick() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

}  // namespace

const char* DurableStepPhrase(DurableStep step) {
    switch (step) {
        case DurableStep::None:
            return "";
        case DurableStep::NoFolder:
            return "the path has no folder";
        case DurableStep::Create:
            return "the temporary file could not be created";
        case DurableStep::Permissions:
            return "setting its permissions failed";
        case DurableStep::Read:
            return "reading the source failed";
        case DurableStep::Write:
            return "writing failed";
        case DurableStep::Sync:
            return "flushing to disk failed";
        case DurableStep::Close:
            return "closing the file failed";
        case DurableStep::Rename:
            return "the file could not be replaced";
        case DurableStep::SyncFolder:
            return "the folder could not be flushed to disk";
    }
    return "";
}

// The process id and tick keep names apart between processes and moments; the attempt number
// separates calls that share both. On failure `path` holds the name that was tried, but stays
// empty when there is no folder or all 64 names were taken.
TempFile CreateTempFileBeside(const std::string& target, mode_t mode, uint64_t tick) {
    TempFile result;
    const std::string folder = FolderOf(target);
    if (folder.empty()) {
        result.error = EINVAL;
        return result;
    }
    const std::string prefix = folder + (folder.back() == '/' ? "" : "/") + ".corvantis-" +
                               std::to_string(static_cast<long long>(::getpid())) + "-" +
                               std::to_string(tick) + "-";
    for (int attempt = 0; attempt < kTempAttempts; ++attempt) {
        std::string name = prefix + std::to_string(attempt) + ".tmp";
        if (name.find('\0') != std::string::npos) {
            result.path = std::move(name);
            result.error = EINVAL;
            return result;
        }
        result.fd = CreateExclusive(name, mode);
        if (result.fd) {
            result.path = std::move(name);
            return result;
        }
        // Only a taken name is worth another number; other errors would meet the next name too.
        if (errno == EEXIST) continue;
        result.error = errno;
        result.path = std::move(name);
        return result;
    }
    result.error = EEXIST;
    return result;
}

TempFile CreateTempFileBeside(const std::string& target, mode_t mode) {
    return CreateTempFileBeside(target, mode, MillisecondTick());
}

DurableFileWriter::DurableFileWriter(std::string target, DurableWriteOptions options)
    : m_target(std::move(target)), m_options(options) {
    if (FolderOf(m_target).empty()) {
        Fail(DurableStep::NoFolder, EINVAL);
        return;
    }
    TempFile temp;
    if (m_options.tempPath.empty()) {
        temp = CreateTempFileBeside(m_target, m_options.mode);
    } else {
        temp.path = m_options.tempPath;
        // The folders are compared as text, so "/a/./t" is refused for a target "/a/x" although
        // both name the same folder.
        if (temp.path.find('\0') != std::string::npos || FolderOf(temp.path) != FolderOf(m_target)) {
            temp.error = EINVAL;  // it must sit beside the target, or the rename is no move
        } else {
            temp.fd = CreateExclusive(temp.path, m_options.mode);
            if (!temp.fd) temp.error = errno;
        }
    }
    m_tempName = temp.path;
    if (!temp.fd) {
        Fail(DurableStep::Create, temp.error);  // nothing of ours to remove
        return;
    }
    // From here a non-empty m_tempPath means a temporary that this object must remove. m_tempName
    // keeps the name after m_tempPath is cleared.
    m_tempPath = std::move(temp.path);
    m_fd = std::move(temp.fd);
    // The umask may have cut the mode at creation (0666 under 022 gives 0644); fchmod is not
    // subject to it.
    if (m_options.exactMode && ::fchmod(m_fd.Get(), m_options.mode) != 0)
        Fail(DurableStep::Permissions, errno);
}

DurableFileWriter::~DurableFileWriter() {
    m_fd.Reset();
    if (!m_tempPath.empty()) ::unlink(m_tempPath.c_str());
}

// Keeps the first failure and returns false, so callers can end with `return Fail(...)`. Callers
// pass errno as an argument, so it is read before the close and unlink here can change it.
bool DurableFileWriter::Fail(DurableStep step, int code) {
    if (m_step == DurableStep::None) {
        m_step = step;
        m_code = code;
    }
    m_fd.Reset();
    const bool keep = step == DurableStep::Rename && m_options.keepTempOnRenameFailure;
    if (!m_tempPath.empty() && !keep) ::unlink(m_tempPath.c_str());
    // Cleared even when the temporary is kept, or the destructor would delete it after all.
    m_tempPath.clear();
    return false;
}

bool DurableFileWriter::Write(const void* data, size_t size) {
    if (!Ok() || !m_fd) return false;
    if (WriteAll(m_fd.Get(), static_cast<const char*>(data), size)) return true;
    return Fail(DurableStep::Write, errno);
}

// Copies from the source's current position to its end, 64 KiB at a time. True means only that the
// copy is complete; the target changes in Commit.
bool DurableFileWriter::WriteFrom(int sourceFd) {
    char buffer[1 << 16];
    for (;;) {
        if (!Ok() || !m_fd) return false;
        const ssize_t n = ::read(sourceFd, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(DurableStep::Read, errno);
        }
        if (!Write(buffer, static_cast<size_t>(n))) return false;
    }
}

// The order matters: contents reach the disk before the rename, or a crash could leave the
// target's name on missing data. The folder is flushed last because the rename is a change to the
// folder.
bool DurableFileWriter::Commit() {
    if (!Ok() || !m_fd) return false;
    if (m_options.durable && !SyncFd(m_fd.Get())) return Fail(DurableStep::Sync, errno);
    if (!m_fd.Close()) return Fail(DurableStep::Close, errno);
    int code = 0;
    const bool moved = m_options.replace ? RenameReplace(m_tempPath, m_target, &code)
                                         : RenameNoReplace(m_tempPath, m_target, &code);
    if (!moved) return Fail(DurableStep::Rename, code);
    m_tempPath.clear();  // it is the target now
    m_committed = true;
    if (m_options.durable && !SyncDirectory(FolderOf(m_target))) {
        // Fail is not used here, since the target already has the new contents and no temporary is
        // left. The caller gets false with m_committed true.
        m_step = DurableStep::SyncFolder;
        m_code = errno;
        return false;
    }
    return true;
}

}  // namespace platform
