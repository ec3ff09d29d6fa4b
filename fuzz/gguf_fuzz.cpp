// The GGUF metadata reader over the input as a file: it never throws, answers
// 0 to 64, and stops at the end of the file.
#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/fuzz_support.h"
#include "models/gguf_metadata.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A memory file is a regular file the reader opens by its /proc path.
    static const int fd = memfd_create("gguf", MFD_CLOEXEC);
    if (fd < 0) fuzz::Broken("memfd_create");
    if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        fuzz::Broken("writing the memory file");
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    GgufReadStats stats;
    const int layers = ReadGgufNextnLayers(path, &stats);
    fuzz::Check(layers >= 0 && layers <= 64, "the answer is 0 to 64");
    // A skip past the end reads nothing until a byte is wanted there; the
    // scan then stops, so at most one read finds the end of the file.
    size_t pastEnd = 0;
    for (const auto& [offset, length] : stats.reads) pastEnd += offset >= size;
    fuzz::Check(pastEnd <= 1, "the scan stops at the end of the file", std::to_string(pastEnd));
    return 0;
}
