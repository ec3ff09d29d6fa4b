/*
 * Wraps Linux file calls so that callers get a plain success value plus an errno they can report.
 * The two renames hand that errno out through `err`, while the primitives for writing and syncing
 * leave it in errno itself. CreateExclusive, WriteAll, SyncFd, a rename and SyncDirectory are the
 * steps of a durable write in that order; none calls the next rename or sync for the caller, who
 * must keep the order. The folder functions build on IsDirectory, but EnsurePrivateDirectory makes
 * its final checks on an open descriptor.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

namespace platform {

namespace {

void SetErr(int* err, int value) {
    if (err) *err = value;
}

// Largest single write: keeps every count well inside ssize_t on any kernel.
constexpr size_t kMaxWriteChunk = size_t(1) << 30;

}  // namespace

bool RenameNoReplace(const std::string& from, const std::string& to, int* err) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        SetErr(err, 0);
        return true;
    }
    int e = errno;
    // EINVAL and ENOSYS can mean that the flag or the call is not supported. Another errno, such
    // as EEXIST for a taken name, is the real answer and must not reach the fallback.
    if (e != EINVAL && e != ENOSYS) {
        SetErr(err, e);
        return false;
    }
#endif
    // The file system does not know the flag. A file can still move without
    // replacing through link + unlink; a folder gets a check right before
    // the rename.
    struct stat st;
    if (::lstat(from.c_str(), &st) != 0) {
        SetErr(err, errno);
        return false;
    }
    // Folders cannot be hard-linked, hence the two branches. For the rest, link itself fails with
    // EEXIST on a taken name, so the test and the creation are one step.
    if (!S_ISDIR(st.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) {
            SetErr(err, errno);
            return false;
        }
        ::unlink(from.c_str());
        SetErr(err, 0);
        return true;
    }
    struct stat target;
    // lstat, so that a dangling symbolic link also counts as a taken name.
    if (::lstat(to.c_str(), &target) == 0) {
        SetErr(err, EEXIST);
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        SetErr(err, errno);
        return false;
    }
    SetErr(err, 0);
    return true;
}

bool RenameReplace(const std::string& from, const std::string& to, int* err) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        SetErr(err, errno);
        return false;
    }
    SetErr(err, 0);
    return true;
}

UniqueFd CreateExclusive(const std::string& path, mode_t mode) {
    int fd;
    do {
        // O_EXCL refuses a symbolic link at this name too, even a dangling one, so a valid
        // descriptor is always for a file made by this call.
        fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_CLOEXEC | O_WRONLY, mode);
    } while (fd < 0 && errno == EINTR);
    return UniqueFd(fd);
}

// A `size` of 0 succeeds without a write. After a failure part of the data may already be in the
// file, and errno tells why.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // With 3 GiB to write, the first call asks for 1 GiB; a short write just leaves more for
        // the next round.
        size_t chunk = size < kMaxWriteChunk ? size : kMaxWriteChunk;
        ssize_t n = ::write(fd, data, chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            // A write of 0 bytes sets no errno and could repeat forever, so it becomes an I/O
            // error.
            errno = EIO;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool SyncFd(int fd) {
    int rc;
    do {
        rc = ::fsync(fd);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool SyncDirectory(const std::string& dir) {
    UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return false;
    bool ok = SyncFd(fd.Get());
    // Kept before the descriptor is closed, because closing may change errno, which both the test
    // below and the caller read.
    int e = errno;
    fd.Reset();
    // Some file systems cannot sync a folder; the rename is as durable as
    // they allow.
    if (!ok && (e == EINVAL || e == ENOTSUP)) ok = true;
    if (!ok) errno = e;
    return ok;
}

bool GetBirthTime(const std::string& path, std::time_t* out) {
    struct statx stx;
    std::memset(&stx, 0, sizeof stx);
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME, &stx) != 0) return false;
    // statx can succeed without a birth time; only the returned mask tells whether stx_btime was
    // filled in.
    if (!(stx.stx_mask & STATX_BTIME)) return false;
    if (out) *out = static_cast<std::time_t>(stx.stx_btime.tv_sec);
    return true;
}

bool MakeDirs(const std::string& path, mode_t mode) {
    if (path.empty()) return false;
    if (IsDirectory(path)) return true;
    size_t pos = 0;
    while (true) {
        // Each round takes a longer prefix: "/a/b" gives "/a", then "/a/b" when no slash is left.
        // The search starts at index 1, so a leading slash yields no empty part.
        pos = path.find('/', pos + 1);
        std::string part = path.substr(0, pos);
        if (!part.empty() && !(part.size() == 1 && part[0] == '/')) {
            if (::mkdir(part.c_str(), mode) != 0) {
                int e = errno;
                // An existing folder, or a link to one, is fine as a parent. Anything else under
                // that name is reported as ENOTDIR, which says more than EEXIST.
                if (e != EEXIST || !IsDirectory(part)) {
                    errno = e == EEXIST ? ENOTDIR : e;
                    return false;
                }
            } else {
                // The umask may have taken bits away: a folder made here has
                // exactly `mode`.
                ::chmod(part.c_str(), mode);
            }
        }
        if (pos == std::string::npos) break;
    }
    return IsDirectory(path);
}

bool EnsurePrivateDirectory(const std::string& path, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = "The folder \"" + path + "\" " + why;
        return false;
    };
    if (path.empty()) return fail("has no name.");
    // The single mkdir covers the usual case of an existing parent; MakeDirs steps in for other
    // failures, such as missing parents. EEXIST proves nothing about type or owner, so the checks
    // below run for old and new folders alike.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        if (!MakeDirs(path, 0700))
            return fail("could not be created (" + std::string(std::strerror(errno)) + ").");
    }
    // Checked through a descriptor opened without following links, so the
    // folder that is checked is the folder that is tightened.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOTDIR || errno == ELOOP) return fail("is not a folder.");
        return fail("could not be read (" + std::string(std::strerror(errno)) + ").");
    }
    struct stat st;
    bool ok = ::fstat(fd.Get(), &st) == 0;
    // The owner is compared before the mode is touched, so only our own folder is ever changed.
    // The mask 077 covers group and others: 0750 is tightened to 0700, while 0500 stays as it is.
    std::string why;
    if (!ok)
        why = "could not be read (" + std::string(std::strerror(errno)) + ").";
    else if (st.st_uid != ::geteuid())
        why = "belongs to another user.", ok = false;
    else if ((st.st_mode & 077) != 0 && ::fchmod(fd.Get(), 0700) != 0)
        why = "is open to other users and its permissions could not be restricted.", ok = false;
    return ok ? true : fail(why);
}

bool IsDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Unlike the two tests above it does not follow links, so a dangling symbolic link exists here but
// is neither a folder nor a regular file.
bool PathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    struct stat st {};
    bool ok = ::fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode);
    if (ok) {
        try {
            // The size from fstat fixes how much is read; bytes appended later are left out. A
            // size too large for memory ends in the bad_alloc branch and returns false.
            bytes.resize(static_cast<size_t>(st.st_size));
            size_t done = 0;
            while (done < bytes.size()) {
                const ssize_t n = ::read(fd.Get(), bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            bytes.resize(done);  // a file that shrank while it was read
        } catch (const std::bad_alloc&) {
            ok = false;
        }
    }
    if (!ok) bytes.clear();
    return ok;
}

}  // namespace platform
