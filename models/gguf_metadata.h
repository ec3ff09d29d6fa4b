#pragma once

// Whether a GGUF model file carries multi-token-prediction heads, read from
// its metadata alone. The scan skips every value it does not need by moving
// the read position, bounds every count and length, and answers 0 for any
// file it cannot read or does not trust; it never throws.

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "platform/unique_fd.h"

// Value types as GGUF numbers them.
enum GgufType : uint32_t {
    kGgufUint8 = 0,
    kGgufInt8 = 1,
    kGgufUint16 = 2,
    kGgufInt16 = 3,
    kGgufUint32 = 4,
    kGgufInt32 = 5,
    kGgufFloat32 = 6,
    kGgufBool = 7,
    kGgufString = 8,
    kGgufArray = 9,
    kGgufUint64 = 10,
    kGgufInt64 = 11,
    kGgufFloat64 = 12,
};

// Every read(2) a scan made, as (file offset, bytes asked for), so a caller
// can tell which parts of the file were touched.
struct GgufReadStats {
    std::vector<std::pair<uint64_t, uint64_t>> reads;
    uint64_t BytesRead() const;
};

// A read buffer over one file whose seeks only move a position: a skip that
// stays inside the buffer costs nothing, one past it reads nothing until the
// next byte is wanted, so skipped payloads are never fetched.
class GgufFileBuf : public std::streambuf {
public:
    explicit GgufFileBuf(const std::string& path);
    bool IsOpen() const { return m_fd.Valid(); }
    const GgufReadStats& Stats() const { return m_stats; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char* out, std::streamsize count) override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    int64_t Position() const { return m_bufferStart + (gptr() - eback()); }

    platform::UniqueFd m_fd;
    int64_t m_fileSize = 0;
    int64_t m_bufferStart = 0;  // file offset of eback()
    std::vector<char> m_buffer;
    GgufReadStats m_stats;
};

// The input stream the reader works on; closed when the file is missing, is
// not a regular file or the path holds a NUL byte.
class GgufFileStream : public std::istream {
public:
    explicit GgufFileStream(const std::string& path);
    bool is_open() const { return m_buf.IsOpen(); }
    const GgufReadStats& Stats() const { return m_buf.Stats(); }

private:
    GgufFileBuf m_buf;
};

GgufFileStream OpenGgufStream(const std::string& path);

// 1, 2, 4 or 8 for the fixed-size types; 0 for STRING, ARRAY and unknown ones.
int GgufScalarSize(uint32_t type);

// Moves `in` past one value of `type` found at nesting `depth` (0 for a
// top-level value). False when the value breaks a limit, is truncated, or
// the skip ends at the end of the file.
bool SkipGgufValue(std::istream& in, uint32_t type, int depth);

// The value of the first metadata key ending in ".nextn_predict_layers"
// when it is an integer from 0 to 64; 0 otherwise and on every failure.
// `stats`, when given, receives the reads the scan made.
int ReadGgufNextnLayers(const std::string& path, GgufReadStats* stats = nullptr);
