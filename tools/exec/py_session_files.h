#pragma once

// The small file pieces of a persistent Python session: its key, its
// private folder under the runtime folder, the kernel script written into
// it, and the bounds and salvage of the kernel's capture files (out.log,
// err.log). Nothing here follows a symbolic link.

#include <cstddef>
#include <string>

// The capture files never stay above this (the kernel's 4 MiB cap and one
// byte, so the kernel still sees that its output was cut).
inline constexpr size_t kCaptureFileKeepBytes = 4194305;
// The most of a capture file a salvage reads.
inline constexpr size_t kCaptureHeadBytes = 262144;

inline constexpr const char* kKernelScriptName = "cv_kernel.py";
inline constexpr const char* kKernelOutLogName = "out.log";
inline constexpr const char* kKernelErrLogName = "err.log";

// The kernel script, compiled in byte for byte from kernel/cv_kernel.py.
extern const char kCvKernelScript[];
extern const size_t kCvKernelScriptSize;

// The workspace as one exact key: made absolute against our working folder,
// "." and ".." and repeated "/" folded, no trailing "/" (except "/" itself);
// no case folding, no link resolution, "\" an ordinary character. An empty
// workspace gives the empty key.
std::string NormalizeSessionKey(const std::string& workspace);

// "<runtime>/corvantis/PySessions"; empty without a runtime folder.
std::string PySessionsFolder();
// A new session folder under PySessionsFolder(): both parents made private
// (0700, ours, no link) and the folder itself from mkdtemp (0700, a name
// never used before). Empty, with one sentence in `error`, on failure.
std::string CreateSessionTempDir(std::string& error);
// Writes the kernel script as a new 0600 file at `path`: a temporary file
// created exclusively beside it, renamed without replacing, so no planted
// file or link is ever written through.
bool WriteKernelScript(const std::string& path, std::string& error);
// Removes cv_kernel.py, out.log and err.log from the folder (links as links)
// and then the folder; failures are ignored. Nothing for an empty path.
void DeleteSessionFiles(const std::string& folder);

// Cuts a capture file above kCaptureFileKeepBytes down to exactly that;
// anything but a regular file (a link included) is left alone. Failures
// are ignored. The bytes cut away (0 when none), so a capped output can say
// how much more came.
uint64_t TrimCaptureFile(const std::string& path);
// At most kCaptureHeadBytes of the file, ReplaceInvalidUtf8'd; `truncated`
// when more was there. Empty and not truncated when it cannot be opened or
// is not a regular file.
std::string ReadCaptureFileHead(const std::string& path, bool& truncated);
// Every byte that does not start a complete 2-, 3- or 4-byte sequence of
// the right shape (and every stray continuation byte) becomes "?". Overlong
// forms and surrogates are not looked at.
std::string ReplaceInvalidUtf8(const std::string& bytes);
