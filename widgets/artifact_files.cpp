#include "widgets/artifact_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/fs.h"

namespace {

mode_t ProcessUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

// The mode a saved file ends with: the replaced file's, else 0666 less the umask.
mode_t TargetMode(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0666 & ~ProcessUmask();
}

bool Fail(std::string* error, const std::string& target, const std::string& what, int code) {
    if (error) *error = "Could not write \"" + target + "\": " + what + " (" + std::strerror(code) + ").";
    return false;
}

// Fills a temporary file beside `target` through `fill`, then moves it over
// the target durably.
template <typename Fill>
bool ReplaceDurably(const std::string& target, std::string* error, Fill fill) {
    const mode_t mode = TargetMode(target);
    AtomicTempFile temp = CreateAtomicTempFile(target);
    if (temp.m_handle < 0) return Fail(error, target, "the temporary file could not be created", temp.m_error);
    auto abandon = [&](const std::string& what, int code, bool close) {
        if (close) platform::CloseFd(temp.m_handle);
        ::unlink(temp.m_path.c_str());
        return Fail(error, target, what, code);
    };
    int code = 0;
    std::string what;
    if (!fill(temp.m_handle, &what, &code)) return abandon(what, code, true);
    if (::fchmod(temp.m_handle, mode) != 0) return abandon("setting its permissions failed", errno, true);
    if (!platform::SyncFd(temp.m_handle)) return abandon("flushing to disk failed", errno, true);
    if (!platform::CloseFd(temp.m_handle)) return abandon("closing the file failed", errno, false);
    if (!platform::RenameReplace(temp.m_path, target, &code)) return abandon("it could not be replaced", code, false);
    platform::SyncDirectory(ParentDirectory(target));
    return true;
}

}  // namespace

std::string ArtifactFileName(int64_t messageIndex, int64_t counter, const std::string& displayName) {
    return std::to_string(messageIndex) + "_" + std::to_string(counter) + "_" + MakeSafeFileName(displayName, "file");
}

bool SaveInlineArtifact(ArtifactContext& context, PresentedFile& file) {
    if (context.folder.empty() || file.content.empty() || !file.disk_path.empty()) return false;
    if (!platform::IsDirectory(context.folder) && !MakeUserDirs(context.folder)) return false;
    const std::string name = ArtifactFileName(context.messageIndex, context.counter, file.display_name);
    ++context.counter;
    const std::string path = JoinPath(context.folder, name);
    if (!WriteContentToFile(path, file.content, nullptr)) return false;
    file.disk_path = path;
    return true;
}

bool WriteContentToFile(const std::string& target, const std::string& content, std::string* error) {
    return ReplaceDurably(target, error, [&](int fd, std::string* what, int* code) {
        if (platform::WriteAll(fd, content.data(), content.size())) return true;
        *code = errno;
        *what = "writing failed";
        return false;
    });
}

bool CopyFileOver(const std::string& source, const std::string& target, std::string* error) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return Fail(error, target, "\"" + source + "\" could not be read", errno);
    bool ok = ReplaceDurably(target, error, [&](int fd, std::string* what, int* code) {
        char buffer[1 << 16];
        for (;;) {
            ssize_t n = ::read(in, buffer, sizeof buffer);
            if (n == 0) return true;
            if (n < 0) {
                if (errno == EINTR) continue;
                *code = errno;
                *what = "reading \"" + source + "\" failed";
                return false;
            }
            if (!platform::WriteAll(fd, buffer, static_cast<size_t>(n))) {
                *code = errno;
                *what = "writing failed";
                return false;
            }
        }
    });
    ::close(in);
    return ok;
}
