/*
 * Writes content to disk, either a presented file's inline content into the conversation's folder
 * or a copy of another file over a target. Both routes work out the final mode from the file about
 * to be replaced, pass the bytes to a durable writer and end in Finish, which commits them. A
 * failed write or copy becomes one sentence in the caller's error string, if one was given.
 */
#include "widgets/artifact_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"

namespace {

// The umask call can read the mask only by setting it, which would briefly affect files created by
// other threads. Reading the status file changes nothing. The value is octal, and 022 stands in
// when the line cannot be found.
mode_t ProcessUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    }
    return 022;
}

// The mode a saved file ends with: the replaced file's, else 0666 less the umask.
mode_t TargetMode(const std::string& target) {
    struct stat st {};
    // The mask 07777 carries over the setuid, setgid and sticky bits along with the permissions.
    // Anything but a regular file gets the mode of a new one: with umask 022, 0666 becomes 0644.
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return 0666 & ~ProcessUmask();
}

bool Fail(std::string* error, const std::string& target, const std::string& what, int code) {
    if (error) *error = "Could not write \"" + target + "\": " + what + " (" + std::strerror(code) + ").";
    return false;
}

// The save's sentence for a write that stopped at `file`'s failed step.
bool FailedWrite(std::string* error, const platform::DurableFileWriter& file) {
    platform::DurableStep step = file.FailedStep();
    // A missing folder is reported with the phrase for a failed creation.
    if (step == platform::DurableStep::NoFolder) step = platform::DurableStep::Create;
    const char* what = step == platform::DurableStep::Rename ? "it could not be replaced"
                                                             : platform::DurableStepPhrase(step);
    return Fail(error, file.Target(), what, file.ErrorCode());
}

// A durable replace that keeps the replaced file's mode. A folder that
// cannot be flushed after the rename does not fail the save: the file is in
// place.
platform::DurableWriteOptions ReplaceOptions(const std::string& target) {
    platform::DurableWriteOptions options;
    options.mode = TargetMode(target);
    options.exactMode = true;
    return options;
}

bool Finish(platform::DurableFileWriter& file, std::string* error) {
    if (file.Commit() || file.Committed()) return true;
    return FailedWrite(error, file);
}

}  // namespace

std::string ArtifactFileName(int64_t messageIndex, int64_t counter, const std::string& displayName) {
    return std::to_string(messageIndex) + "_" + std::to_string(counter) + "_" +
           MakeSafeFileName(displayName, "file");
}

bool SaveInlineArtifact(ArtifactContext& context, PresentedFile& file) {
    // A file that already has a disk path is left alone, so a second call for it writes no second
    // copy.
    if (context.folder.empty() || file.content.empty() || !file.diskPath.empty()) return false;
    if (!platform::IsDirectory(context.folder) && !MakeUserDirs(context.folder)) return false;
    const std::string name = ArtifactFileName(context.messageIndex, context.counter, file.displayName);
    ++context.counter;
    const std::string path = JoinPath(context.folder, name);
    if (!WriteContentToFile(path, file.content, nullptr)) return false;
    // Set only after the write succeeded, so a disk path set here names a finished file.
    file.diskPath = path;
    return true;
}

bool WriteContentToFile(const std::string& target, const std::string& content, std::string* error) {
    platform::DurableFileWriter file(target, ReplaceOptions(target));
    if (!file.Write(content.data(), content.size())) return FailedWrite(error, file);
    return Finish(file, error);
}

bool CopyFileOver(const std::string& source, const std::string& target, std::string* error) {
    // Opened before the writer for the target is set up, so an unreadable source ends the copy
    // with the target untouched.
    const platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return Fail(error, target, "\"" + source + "\" could not be read", errno);
    platform::DurableFileWriter file(target, ReplaceOptions(target));
    if (file.WriteFrom(in.Get())) return Finish(file, error);
    // A failure on the reading side names the source; the other steps concern the target and get
    // the usual sentence.
    if (file.FailedStep() == platform::DurableStep::Read)
        return Fail(error, target, "reading \"" + source + "\" failed", file.ErrorCode());
    return FailedWrite(error, file);
}
