/*
 * Opens, creates, renames, removes and stats entries by a single name under a folder descriptor. A
 * non-empty name first passes IsOneComponent, so one with a slash or ".." ends in EINVAL before
 * the kernel sees it. The opens of children share OpenBeneath, which tries openat2 and falls back
 * to openat; Result then turns descriptor and errno into what the caller gets. OpenDirectoryPath
 * is the one open here that takes a whole path and follows links.
 */
#include "platform/dir_relative.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace platform {

namespace {

void SetErr(int* err, int value) {
    if (err) *err = value;
}

// Reads errno itself, so no call that could change it may come between the failed open and this
// one.
UniqueFd Result(int fd, int* err) {
    SetErr(err, fd >= 0 ? 0 : errno);
    return UniqueFd(fd);
}

// An embedded NUL is refused because c_str() would end there and the kernel would act on a shorter
// name.
bool IsOneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// openat2 where the kernel has it (5.6 and later); -1 with ENOSYS otherwise.
int OpenAt2(int dirFd, const std::string& name, uint64_t flags, uint64_t mode) {
#ifdef SYS_openat2
    open_how how{};
    how.flags = flags;
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    int fd;
    do {
        fd = static_cast<int>(::syscall(SYS_openat2, dirFd, name.c_str(), &how, sizeof how));
    } while (fd < 0 && errno == EINTR);
    return fd;
#else
    errno = ENOSYS;
    return -1;
#endif
}

int OpenBeneath(int dirFd, const std::string& name, int flags, mode_t mode) {
    if (!IsOneComponent(name)) {
        errno = EINVAL;
        return -1;
    }
    // In the openat fallback O_NOFOLLOW is enough: it guards the last component, and a checked
    // name has no other.
    const int full = flags | O_NOFOLLOW | O_CLOEXEC;
    // openat2 rejects a mode without O_CREAT as EINVAL, where openat ignores it, hence the 0.
    int fd = OpenAt2(dirFd, name, static_cast<uint64_t>(full), (full & O_CREAT) ? mode : 0);
    // Seccomp filters of some sandboxes answer EPERM for an unknown call.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
    do {
        fd = ::openat(dirFd, name.c_str(), full, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// At most one of the three kind flags is set; a FIFO, socket or device leaves them all false.
void FillIdentity(const struct statx& sx, EntryIdentity* out) {
    out->exists = true;
    out->isLink = S_ISLNK(sx.stx_mode);
    out->isDirectory = S_ISDIR(sx.stx_mode);
    out->isRegular = S_ISREG(sx.stx_mode);
    out->device = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out->inode = sx.stx_ino;
    out->size = sx.stx_size;
    out->mode = sx.stx_mode;
    out->mtimeSec = sx.stx_mtime.tv_sec;
    out->mtimeNsec = sx.stx_mtime.tv_nsec;
    // Not every file system records a birth time; the returned mask says whether stx_btime was
    // filled in.
    out->hasBirthTime = (sx.stx_mask & STATX_BTIME) != 0;
    out->birthSec = out->hasBirthTime ? sx.stx_btime.tv_sec : 0;
    out->birthNsec = out->hasBirthTime ? sx.stx_btime.tv_nsec : 0;
    out->linkCount = sx.stx_nlink;
}

}  // namespace

UniqueFd OpenDirectoryPath(const std::string& path, int* err) {
    return Result(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), err);
}

UniqueFd OpenChildDirectory(int dirFd, const std::string& name, int* err) {
    const int fd = OpenBeneath(dirFd, name, O_RDONLY | O_DIRECTORY, 0);
    if (fd < 0 && errno == ENOTDIR) {
        // O_DIRECTORY is judged before O_NOFOLLOW: tell a link apart.
        struct stat st {};
        // fstatat may overwrite errno, so both branches set it again before Result reads it.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return Result(fd, err);
}

UniqueFd OpenChildForRead(int dirFd, const std::string& name, int* err) {
    // O_NONBLOCK stays set on the descriptor handed back; it makes no difference to reads of a
    // regular file.
    return Result(OpenBeneath(dirFd, name, O_RDONLY | O_NONBLOCK, 0), err);
}

UniqueFd CreateExclusiveAt(int dirFd, const std::string& name, mode_t mode, int* err) {
    return Result(OpenBeneath(dirFd, name, O_WRONLY | O_CREAT | O_EXCL, mode), err);
}

bool RenameAt(int dirFd, const std::string& from, const std::string& to, bool replace, int* err) {
    if (!IsOneComponent(from) || !IsOneComponent(to)) {
        SetErr(err, EINVAL);
        return false;
    }
    if (replace) {
        const bool ok = ::renameat(dirFd, from.c_str(), dirFd, to.c_str()) == 0;
        SetErr(err, ok ? 0 : errno);
        return ok;
    }
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, dirFd, from.c_str(), dirFd, to.c_str(), RENAME_NOREPLACE) == 0) {
        SetErr(err, 0);
        return true;
    }
    // EEXIST and other real failures are final. Only EINVAL (flag not supported) or ENOSYS (no
    // such call) goes on to the hard link.
    const int e = errno;
    if (e != EINVAL && e != ENOSYS) {
        SetErr(err, e);
        return false;
    }
#endif
    // The file system does not know the flag: a hard link cannot replace
    // either. Only files move this way.
    if (::linkat(dirFd, from.c_str(), dirFd, to.c_str(), 0) != 0) {
        SetErr(err, errno);
        return false;
    }
    ::unlinkat(dirFd, from.c_str(), 0);
    SetErr(err, 0);
    return true;
}

bool UnlinkAt(int dirFd, const std::string& name, bool directory, int* err) {
    if (!IsOneComponent(name)) {
        SetErr(err, EINVAL);
        return false;
    }
    // AT_REMOVEDIR makes this an rmdir, so a folder that still has entries is refused.
    const bool ok = ::unlinkat(dirFd, name.c_str(), directory ? AT_REMOVEDIR : 0) == 0;
    SetErr(err, ok ? 0 : errno);
    return ok;
}

bool MakeDirectoryAt(int dirFd, const std::string& name, mode_t mode, int* err) {
    if (!IsOneComponent(name)) {
        SetErr(err, EINVAL);
        return false;
    }
    // The kernel takes the umask out of `mode`: 0777 under umask 022 makes a 0755 folder.
    const bool ok = ::mkdirat(dirFd, name.c_str(), mode) == 0;
    SetErr(err, ok ? 0 : errno);
    return ok;
}

// `out` is reset first, so after a failure it reads as an absent entry; only the return value
// tells that from a true absence. An empty name describes `dirFd` itself.
bool StatEntryAt(int dirFd, const std::string& name, EntryIdentity* out, int* err) {
    *out = EntryIdentity{};
    if (!name.empty() && !IsOneComponent(name)) {
        SetErr(err, EINVAL);
        return false;
    }
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0);
    if (::statx(dirFd, name.c_str(), flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        const int e = errno;
        if (e == ENOENT && !name.empty()) {
            SetErr(err, 0);
            return true;
        }
        SetErr(err, e);
        return false;
    }
    FillIdentity(sx, out);
    SetErr(err, 0);
    return true;
}

bool StatDescriptor(int fd, EntryIdentity* out, int* err) {
    return StatEntryAt(fd, "", out, err);
}

mode_t CurrentUmask() {
    // umask(2) would change it for every thread for a moment; the kernel
    // reports it in /proc (4.7 and later).
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // For "Umask:\t0022", +6 skips the label, strtoul skips the tab, and base 8 gives 022.
        // Without such a line the usual 022 is assumed.
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

}  // namespace platform
