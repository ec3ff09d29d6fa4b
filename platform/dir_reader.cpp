/*
 * Wraps one directory stream and the errno of its last failure in a move-only owner. A path, an
 * owned descriptor or a duplicate of a borrowed one each end in an open m_dir or a set m_error.
 * Next then walks the stream until it returns false.
 */
#include "platform/dir_reader.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform {

DirReader::DirReader(const std::string& path) {
    m_dir = ::opendir(path.c_str());
    if (!m_dir) m_error = errno;
}

DirReader::DirReader(UniqueFd folder) {
    if (!folder) {
        m_error = EBADF;
        return;
    }
    // fdopendir takes the descriptor over only on success; after a failure `folder` still owns it
    // and closes it.
    m_dir = ::fdopendir(folder.Get());
    if (m_dir)
        folder.Release();  // the stream owns it now
    else
        m_error = errno;
}

DirReader DirReader::OfDuplicate(int fd) {
    // The copy shares its read position with `fd`, so listing moves the caller's descriptor too.
    const int copy = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy < 0) {
        DirReader failed;
        failed.m_error = fd >= 0 ? errno : EBADF;
        return failed;
    }
    return DirReader(UniqueFd(copy));
}

DirReader::~DirReader() {
    Close();
}

DirReader::DirReader(DirReader&& other) noexcept
    : m_dir(std::exchange(other.m_dir, nullptr)), m_error(other.m_error) {}

DirReader& DirReader::operator=(DirReader&& other) noexcept {
    if (this != &other) {
        Close();
        m_dir = std::exchange(other.m_dir, nullptr);
        m_error = other.m_error;
    }
    return *this;
}

void DirReader::Close() {
    if (m_dir) ::closedir(m_dir);
    m_dir = nullptr;
}

int DirReader::Fd() const {
    return m_dir ? ::dirfd(m_dir) : -1;
}

bool DirReader::Next(DirEntry* entry) {
    if (!m_dir) return false;
    while (true) {
        // readdir returns null both at the end and on an error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent* item = ::readdir(m_dir);
        if (!item) {
            if (errno != 0) m_error = errno;
            return false;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        entry->name = item->d_name;
        entry->type = item->d_type;
        return true;
    }
}

}  // namespace platform
