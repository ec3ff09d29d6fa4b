#pragma once

// The one durable write: a temporary file created new beside the target,
// written (in as many pieces as the caller likes), fsynced, closed with its
// error checked, renamed onto the target (replacing it or not), and the
// folder fsynced. Whatever fails, the temporary file goes and the target is
// left as it was; callers turn the failed step into their own sentence.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

struct DurableWriteOptions {
    mode_t mode = 0600;      // of the new file (less the umask, unless exactMode)
    bool replace = true;     // false: an existing target is never replaced (EEXIST)
    bool durable = true;     // false skips both fsyncs (still atomic)
    bool exactMode = false;  // set `mode` as it is, whatever the umask
    // When set, the temporary file's exact name (created new, in the target's
    // folder); otherwise a name of CreateTempFileBeside.
    std::string tempPath;
    // A failed rename leaves the temporary file for the user to rescue.
    bool keepTempOnRenameFailure = false;
};

// Where a durable write stopped.
enum class DurableStep {
    None,         // nothing failed
    NoFolder,     // the target has no folder part
    Create,       // the temporary file could not be made
    Permissions,  // exactMode: its mode could not be set
    Read,         // WriteFrom: the source could not be read
    Write,
    Sync,
    Close,
    Rename,      // EEXIST here, without replace, means the name was taken
    SyncFolder,  // the target is in place, but its folder did not reach the disk
};

// The step as a short clause ("writing failed"), for a caller's sentence.
const char* DurableStepPhrase(DurableStep step);

// A new file ".corvantis-<pid>-<tick>-<attempt>.tmp" in the target's folder,
// created exclusively with `mode`; up to 64 attempts. On failure `fd` is not
// valid and `error` holds the errno: EINVAL when the target has no folder
// part (or holds a NUL), EEXIST when every name is taken. `path` names the
// file that was made, or the one whose creation failed for another reason.
struct TempFile {
    std::string path;
    UniqueFd fd;
    int error = 0;
};
TempFile CreateTempFileBeside(const std::string& target, mode_t mode);
// The same with a given tick, so the names can be predicted.
TempFile CreateTempFileBeside(const std::string& target, mode_t mode, uint64_t tick);

class DurableFileWriter {
public:
    explicit DurableFileWriter(std::string target, DurableWriteOptions options = {});
    // Uncommitted (or failed): the temporary file is removed.
    ~DurableFileWriter();
    DurableFileWriter(const DurableFileWriter&) = delete;
    DurableFileWriter& operator=(const DurableFileWriter&) = delete;

    // False once anything failed.
    bool Ok() const { return m_step == DurableStep::None; }
    // Appends every byte (short writes and EINTR retried). False after a
    // failure or once committed.
    bool Write(const void* data, size_t size);
    // Appends all that `sourceFd` reads until its end, a block at a time.
    bool WriteFrom(int sourceFd);
    // fsync, checked close, rename, folder fsync. True only when all of it
    // worked.
    bool Commit();
    // The target holds the new content: true after a Commit that got past
    // the rename, even when the folder fsync then failed.
    bool Committed() const { return m_committed; }

    DurableStep FailedStep() const { return m_step; }
    int ErrorCode() const { return m_code; }
    const std::string& Target() const { return m_target; }
    // The temporary file's name: the one made, or the one whose creation
    // failed; it stays known after the file is gone.
    const std::string& TempPath() const { return m_tempName; }

private:
    bool Fail(DurableStep step, int code);

    std::string m_target;
    DurableWriteOptions m_options;
    std::string m_tempPath;  // empty once nothing of ours is left to remove
    std::string m_tempName;
    UniqueFd m_fd;
    DurableStep m_step = DurableStep::None;
    int m_code = 0;
    bool m_committed = false;
};

}  // namespace platform
