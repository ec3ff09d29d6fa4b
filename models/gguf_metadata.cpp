/*
 * Walks a GGUF file's metadata entry by entry until a key with the wanted suffix turns up, then
 * returns that key's small integer. ReadGgufNextnLayers opens a GgufFileStream and hands it to
 * ScanNextnLayers, which reads with ReadUnsigned and steps over other values with SkipGgufValue.
 * Underneath, GgufFileBuf turns a skip into a change of position and fetches up to 64 KiB when a
 * byte is wanted. The entries have no index, so one wrong skip would misread everything after it;
 * the first doubt therefore ends the scan with 0.
 */
#include "models/gguf_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kGgufMagic = 0x46554747;  // "GGUF"
// These limits apply to numbers the file claims about itself, so a damaged file ends the scan
// instead of causing a huge allocation or a very long loop. With at most 0x4000000 = 67,108,864
// elements of 8 bytes, the product in SkipGgufValue is 536,870,912 and cannot overflow.
constexpr uint64_t kMaxEntries = 4096;
constexpr uint64_t kMaxKeyLength = 65535;
constexpr uint64_t kMaxStringLength = 0x4000000;
constexpr uint64_t kMaxFixedElements = 0x4000000;
constexpr uint64_t kMaxNestedElements = 0x200000;
constexpr int kMaxArrayDepth = 3;
constexpr uint64_t kMaxLayers = 64;
constexpr size_t kBufferSize = 64 * 1024;

const char kNextnSuffix[] = ".nextn_predict_layers";
constexpr size_t kNextnSuffixLength = sizeof kNextnSuffix - 1;

// The scan works on the stream's buffer directly: hundreds of thousands of
// small values pass through here, and the stream's own state is not needed.
bool ReadExact(std::istream& in, void* out, size_t size) {
    // A short read counts as failure. Because the buffer is called directly, the stream's eof and
    // fail bits stay untouched, so callers must go by the returned bool.
    std::streambuf* buf = in.rdbuf();
    return buf && buf->sgetn(static_cast<char*>(out), static_cast<std::streamsize>(size)) ==
                      static_cast<std::streamsize>(size);
}

// Little-endian unsigned integer of `size` bytes (at most 8).
bool ReadUnsigned(std::istream& in, size_t size, uint64_t& value) {
    unsigned char bytes[8];
    if (!ReadExact(in, bytes, size)) return false;
    value = 0;
    // Starts at the highest byte, so the host's byte order does not matter: 2C 01 00 00 gives 0,
    // 0, 1, then 0x12C = 300.
    for (size_t i = size; i-- > 0;) value = (value << 8) | bytes[i];
    return true;
}

// A skipped value must leave something behind it: tensor information always
// follows the metadata, so ending exactly at the end of the file is a fault.
bool SkipBytes(std::istream& in, uint64_t count) {
    if (count > static_cast<uint64_t>(std::numeric_limits<std::streamoff>::max())) return false;
    std::streambuf* buf = in.rdbuf();
    if (!buf || buf->pubseekoff(static_cast<std::streamoff>(count), std::ios::cur, std::ios::in) ==
                    std::streambuf::pos_type(std::streambuf::off_type(-1)))
        return false;
    // GgufFileBuf accepts a seek beyond the end of the file, so it takes this peek to show that
    // the data was really there. It consumes nothing.
    return buf->sgetc() != std::streambuf::traits_type::eof();
}

int ScanNextnLayers(std::istream& in) {
    uint64_t magic = 0;
    uint64_t version = 0;
    if (!ReadUnsigned(in, 4, magic) || magic != kGgufMagic) return 0;
    if (!ReadUnsigned(in, 4, version) || (version != 2 && version != 3)) return 0;
    uint64_t tensorCount = 0;
    uint64_t entryCount = 0;
    if (!ReadUnsigned(in, 8, tensorCount) || !ReadUnsigned(in, 8, entryCount)) return 0;
    if (entryCount == 0 || entryCount > kMaxEntries) return 0;

    std::string key;
    for (uint64_t entry = 0; entry < entryCount; ++entry) {
        uint64_t keyLength = 0;
        if (!ReadUnsigned(in, 8, keyLength) || keyLength < 1 || keyLength > kMaxKeyLength) return 0;
        key.resize(static_cast<size_t>(keyLength));
        uint64_t type = 0;
        if (!ReadExact(in, key.data(), key.size()) || !ReadUnsigned(in, 4, type)) return 0;
        // Any prefix is accepted, so "abc.nextn_predict_layers" matches. The size test comes first
        // because the subtraction would wrap for a shorter key. The first match decides the
        // answer, usable or not; later duplicates are not looked at.
        const bool match =
            key.size() >= kNextnSuffixLength &&
            key.compare(key.size() - kNextnSuffixLength, kNextnSuffixLength, kNextnSuffix) == 0;
        if (!match) {
            if (!SkipGgufValue(in, static_cast<uint32_t>(type), 0)) return 0;
            continue;
        }

        size_t size = 0;
        bool isSigned = false;
        switch (type) {
            case kGgufUint8:
                size = 1;
                break;
            case kGgufInt8:
                size = 1;
                isSigned = true;
                break;
            case kGgufUint16:
                size = 2;
                break;
            case kGgufInt16:
                size = 2;
                isSigned = true;
                break;
            case kGgufUint32:
                size = 4;
                break;
            case kGgufInt32:
                size = 4;
                isSigned = true;
                break;
            case kGgufUint64:
                size = 8;
                break;
            case kGgufInt64:
                size = 8;
                isSigned = true;
                break;
            default:
                return 0;  // floating point, bool, string, array
        }
        uint64_t value = 0;
        if (!ReadUnsigned(in, size, value)) return 0;
        // Narrow signed values are widened by filling the upper bits. An int8 of FF is read as
        // 255, its bit 7 is set, and it becomes 0xFFFFFFFFFFFFFFFF, which fails the limit below.
        // Size 8 is left out because a shift by 64 is undefined.
        if (isSigned && size < 8 && (value >> (size * 8 - 1)) != 0) value |= ~uint64_t{0} << (size * 8);
        // Compared as unsigned, so every negative value is out of range.
        return value <= kMaxLayers ? static_cast<int>(value) : 0;
    }
    return 0;
}

}  // namespace

uint64_t GgufReadStats::BytesRead() const {
    uint64_t total = 0;
    for (const auto& read : reads) total += read.second;
    return total;
}

// Every early return leaves m_fd invalid, which is what IsOpen reports; m_fd is set last, once
// size and buffer are ready. A path with an embedded NUL is refused because open would stop at it
// and take a different name.
GgufFileBuf::GgufFileBuf(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) return;
    // Non-blocking so that a FIFO cannot hold the caller; anything but a
    // regular file is refused before the first read.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.Valid()) return;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    m_fileSize = static_cast<int64_t>(info.st_size);
    m_buffer.resize(kBufferSize);
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
    m_fd = std::move(fd);
}

GgufFileBuf::int_type GgufFileBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (!m_fd.Valid()) return traits_type::eof();
    // Taken before setg empties the get area, because Position is computed from its pointers.
    // After a failed read the area stays empty and the next call tries the same position again.
    const int64_t position = Position();
    m_bufferStart = position;
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
    ssize_t got;
    do {
        got = ::pread(m_fd.Get(), m_buffer.data(), m_buffer.size(), static_cast<off_t>(position));
    } while (got < 0 && errno == EINTR);
    m_stats.reads.emplace_back(static_cast<uint64_t>(position), m_buffer.size());
    if (got <= 0) return traits_type::eof();
    setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
    return traits_type::to_int_type(*gptr());
}

std::streamsize GgufFileBuf::xsgetn(char* out, std::streamsize count) {
    std::streamsize done = 0;
    while (done < count) {
        if (gptr() == egptr() && underflow() == traits_type::eof()) break;
        const std::streamsize chunk = std::min<std::streamsize>(count - done, egptr() - gptr());
        std::memcpy(out + done, gptr(), static_cast<size_t>(chunk));
        gbump(static_cast<int>(chunk));
        done += chunk;
    }
    return done;
}

GgufFileBuf::pos_type GgufFileBuf::seekoff(off_type offset, std::ios_base::seekdir dir,
                                           std::ios_base::openmode which) {
    const pos_type failed(off_type(-1));
    if (!m_fd.Valid() || !(which & std::ios_base::in)) return failed;
    int64_t base = 0;
    if (dir == std::ios_base::cur)
        base = Position();
    else if (dir == std::ios_base::end)
        base = m_fileSize;
    else if (dir != std::ios_base::beg)
        return failed;
    const int64_t delta = static_cast<int64_t>(offset);
    // Tested before the sum is formed, as signed overflow is undefined. A target before the start
    // of the file fails; one past its end is allowed.
    if ((delta > 0 && base > std::numeric_limits<int64_t>::max() - delta) || base + delta < 0) return failed;
    const int64_t target = base + delta;
    const int64_t buffered = egptr() - eback();
    // With 65,536 bytes buffered from offset 0 and the position at 100, a skip of 1,000 moves the
    // pointer to 1,100, while a skip of 1,000,000 empties the area and records 1,000,100. The
    // upper bound is inclusive: at the buffer's exact end, the next read simply starts there.
    if (target >= m_bufferStart && target <= m_bufferStart + buffered) {
        setg(eback(), eback() + (target - m_bufferStart), egptr());
    } else {
        // Past the buffer: nothing is read until a byte there is wanted.
        m_bufferStart = target;
        setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
    }
    return pos_type(off_type(target));
}

GgufFileBuf::pos_type GgufFileBuf::seekpos(pos_type position, std::ios_base::openmode which) {
    return seekoff(off_type(position), std::ios_base::beg, which);
}

// The base is built before m_buf exists, so it starts with a null buffer. rdbuf then clears the
// error state, which is why failbit has to be set after it and not before.
GgufFileStream::GgufFileStream(const std::string& path) : std::istream(nullptr), m_buf(path) {
    rdbuf(&m_buf);
    if (!m_buf.IsOpen()) setstate(std::ios::failbit);
}

GgufFileStream OpenGgufStream(const std::string& path) {
    return GgufFileStream(path);
}

int GgufScalarSize(uint32_t type) {
    switch (type) {
        case kGgufUint8:
        case kGgufInt8:
        case kGgufBool:
            return 1;
        case kGgufUint16:
        case kGgufInt16:
            return 2;
        case kGgufUint32:
        case kGgufInt32:
        case kGgufFloat32:
            return 4;
        case kGgufUint64:
        case kGgufInt64:
        case kGgufFloat64:
            return 8;
        default:
            return 0;
    }
}

bool SkipGgufValue(std::istream& in, uint32_t type, int depth) {
    if (!in.good()) return false;
    if (const int size = GgufScalarSize(type); size > 0) return SkipBytes(in, static_cast<uint64_t>(size));
    if (type == kGgufString) {
        uint64_t length = 0;
        if (!ReadUnsigned(in, 8, length) || length > kMaxStringLength) return false;
        return length == 0 || SkipBytes(in, length);
    }
    // A top-level value has depth 0, so arrays may nest four deep (0 to 3); a fifth level is
    // refused, which bounds the recursion.
    if (type != kGgufArray || depth > kMaxArrayDepth) return false;
    uint64_t elementType = 0;
    uint64_t count = 0;
    if (!ReadUnsigned(in, 4, elementType) || !ReadUnsigned(in, 8, count)) return false;
    const uint32_t element = static_cast<uint32_t>(elementType);
    if (const int size = GgufScalarSize(element); size > 0) {
        if (count > kMaxFixedElements) return false;
        return count == 0 || SkipBytes(in, count * static_cast<uint64_t>(size));
    }
    if (element != kGgufString && element != kGgufArray) return false;
    if (count > kMaxNestedElements) return false;
    for (uint64_t i = 0; i < count; ++i)
        if (!SkipGgufValue(in, element, depth + 1)) return false;
    return true;
}

int ReadGgufNextnLayers(const std::string& path, GgufReadStats* stats) {
    try {
        GgufFileStream in = OpenGgufStream(path);
        int layers = in.is_open() ? ScanNextnLayers(in) : 0;
        // Filled in even when the file did not open or the scan gave up early.
        if (stats) *stats = in.Stats();
        return layers;
    } catch (...) {
        // Only allocation can throw here; a file we cannot scan has no heads.
        return 0;
    }
}
