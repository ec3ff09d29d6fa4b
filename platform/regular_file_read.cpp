/*
 * Loads a whole regular file into a string, or hands out a descriptor for one. ReadRegularFile
 * checks the name with stat first, so that a folder or device is turned away before an open
 * touches it. OpenRegularFile then opens the name and checks the kind again on the descriptor,
 * which a rename can no longer change. Failures travel between the two through errno and end in
 * Fail, which turns them into a status.
 */
#include "platform/regular_file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>

#include "platform/unique_fd.h"

namespace platform {

namespace {

// Clearing here drops whatever part was already read, so a failed read never leaves a prefix that
// looks like a file.
FileReadResult Fail(std::string& bytes, int error) {
    bytes.clear();
    FileReadResult result;
    result.status = error == ENOENT ? FileReadStatus::Missing : FileReadStatus::Failed;
    result.error = error;
    return result;
}

int KindError(mode_t mode) {
    return S_ISDIR(mode) ? EISDIR : EINVAL;
}

}  // namespace

UniqueFd OpenRegularFile(const std::string& path, int flags) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
    if (!fd) return fd;
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0) return UniqueFd();
    if (!S_ISREG(opened.st_mode)) {
        errno = KindError(opened.st_mode);
        return UniqueFd();
    }
    return fd;
}

FileReadResult ReadRegularFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    if (path.empty()) return Fail(bytes, ENOENT);
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return Fail(bytes, errno);
    if (!S_ISREG(named.st_mode)) return Fail(bytes, KindError(named.st_mode));

    const UniqueFd fd = OpenRegularFile(path);
    if (!fd) return Fail(bytes, errno);
    struct stat opened {};
    if (::fstat(fd.Get(), &opened) != 0) return Fail(bytes, errno);

    try {
        // The size is only a first guess: the file may grow while it is read.
        size_t capacity = static_cast<size_t>(opened.st_size) + 1;
        // The byte added to the size leaves room for the read that finds the end: a 10000-byte
        // file gets 10001 bytes and needs no doubling. The floor serves files that report size 0
        // yet have content, as many under /proc do.
        if (capacity < 4096) capacity = 4096;
        bytes.resize(capacity);
        size_t done = 0;
        for (;;) {
            // A full buffer must grow first: a read of 0 bytes returns 0, which would pass for the
            // end of the file.
            if (done == bytes.size()) bytes.resize(bytes.size() * 2);
            const ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Fail(bytes, errno);
            }
            if (n == 0) break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    } catch (const std::bad_alloc&) {
        return Fail(bytes, ENOMEM);
    } catch (const std::length_error&) {
        return Fail(bytes, EFBIG);
    }
    FileReadResult result;
    result.status = FileReadStatus::Read;
    return result;
}

}  // namespace platform
