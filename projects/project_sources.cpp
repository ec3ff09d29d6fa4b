// Files added to a project's Sources: copied under a free name, never over
// an existing one, and never held in memory whole.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "app/path_helpers.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"
#include "platform/regular_file_read.h"
#include "platform/unique_fd.h"
#include "projects/project_manager.h"

namespace {

bool NameTaken(const std::string& path) {
    struct stat st {};
    // A link counts as taken too, dangling or not: the copy would not get
    // past it anyway.
    return ::lstat(path.c_str(), &st) == 0;
}

// The copy as a new file beside the target, fsynced and renamed without
// replacing. True when `target` holds the copy.
bool CopyInto(int sourceFd, const std::string& target) {
    platform::DurableWriteOptions options;
    options.replace = false;
    platform::DurableFileWriter file(target, options);
    if (!file.WriteFrom(sourceFd)) return false;
    file.Commit();
    // Past the rename the copy is in place even when the folder's fsync
    // failed; only a failed rename (EEXIST: the name was taken meanwhile)
    // or an earlier step leaves nothing behind.
    return file.Committed();
}

}  // namespace

std::string MakeUniqueSourcePath(const std::string& sourcesFolder, const std::string& fileName) {
    const std::string safe = MakeSafeFileName(fileName, "source_file");
    // Named copies, not a structured binding: clang before 16 cannot capture one.
    const auto split = SplitFileExtension(safe);
    std::string stem = split.first;
    const std::string ext = split.second;  // keeps its dot
    if (stem.empty()) stem = "source_file";
    auto candidate = [&](int n) {
        std::string name = stem;
        if (n > 1) name += " (" + std::to_string(n) + ")";
        return JoinPath(sourcesFolder, name + ext);
    };
    // The whole name with its extension is tested, never the stem alone.
    for (int n = 1; n <= 9999; ++n) {
        std::string path = candidate(n);
        if (!NameTaken(path)) return path;
    }
    return candidate(10000);
}

bool ProjectManager::AddSourceFiles(const std::string& projectRoot, const std::vector<std::string>& files,
                                    std::vector<ProjectWorkflowInfo>& added,
                                    std::vector<std::string>& skipped, std::string& error) {
    added.clear();
    skipped.clear();
    error.clear();
    if (projectRoot.empty() || !platform::IsDirectory(projectRoot)) {
        error = "The active project folder does not exist.";
        return false;
    }
    const std::string sources = JoinPath(projectRoot, "Sources");
    if (!MakeFolder(sources) && !platform::IsDirectory(sources)) {
        error = "Could not create the project Sources folder.";
        return false;
    }
    for (const std::string& path : files) {
        if (path.empty()) {
            skipped.push_back("<blank path>");
            continue;
        }
        // A folder, FIFO, socket or device is skipped before it is opened.
        if (!platform::IsRegularFile(path)) {
            skipped.push_back(path);
            continue;
        }
        platform::UniqueFd source = platform::OpenRegularFile(path);
        if (!source) {
            skipped.push_back(path);
            continue;
        }
        const std::string target = MakeUniqueSourcePath(sources, PathLeafName(path));
        if (!CopyInto(source.Get(), target)) {
            skipped.push_back(path);
            continue;
        }
        added.push_back({PathLeafName(target), target, FileSizeOf(target)});
    }
    if (added.empty() && !files.empty()) {
        error = "No files were copied into the project Sources folder.";
        return false;
    }
    return true;
}
