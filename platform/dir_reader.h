#pragma once

// An owned folder listing: the DIR* is closed when its owner goes away, so
// no path can forget it. Entries come in the order the kernel gives them,
// "." and ".." passed over; what an entry is comes from d_type, which some
// file systems leave DT_UNKNOWN (the caller then asks fstatat on Fd()).

#include <dirent.h>

#include <string>

#include "platform/unique_fd.h"

namespace platform {

struct DirEntry {
    std::string name;
    unsigned char type = DT_UNKNOWN;  // DT_DIR, DT_REG, DT_LNK, ...
};

class DirReader {
public:
    // Opens the folder at `path`, following links on the way.
    explicit DirReader(const std::string& path);
    // Reads the folder open on `folder`, which the reader then owns (closed
    // even when the listing cannot be made of it).
    explicit DirReader(UniqueFd folder);
    // Reads a duplicate of `fd`, which stays the caller's.
    static DirReader OfDuplicate(int fd);

    ~DirReader();
    DirReader(DirReader&& other) noexcept;
    DirReader& operator=(DirReader&& other) noexcept;
    DirReader(const DirReader&) = delete;
    DirReader& operator=(const DirReader&) = delete;

    bool IsOpen() const { return m_dir != nullptr; }
    explicit operator bool() const { return IsOpen(); }
    // The errno of the failed open, or of a read that ended the listing
    // early; 0 otherwise.
    int Error() const { return m_error; }
    // The open folder's descriptor, for *at calls while the reader lives.
    int Fd() const;

    // The next entry; false at the end, or on a read error (Error() says).
    bool Next(DirEntry* entry);

private:
    DirReader() = default;
    void Close();

    DIR* m_dir = nullptr;
    int m_error = 0;
};

}  // namespace platform
