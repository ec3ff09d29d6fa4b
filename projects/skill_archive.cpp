// Skill import and export: the guarded folder walk, the import check, the
// copy into the Skills folder, and the .zip extraction and export.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include <wx/filename.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "app/path_helpers.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"
#include "platform/unique_fd.h"
#include "projects/project_manager.h"
#include "projects/skill_files.h"
#include "projects/skill_removal.h"

namespace {

constexpr uint64_t kMaxSkillFiles = 400;
constexpr uint64_t kMaxSkillBytes = 67108864;
constexpr size_t kCopyBlock = 65536;

void RemoveQuietly(const std::string& path) {
    bool removed = false;
    std::string error;
    if (!path.empty()) RemoveTreeNoFollow(path, &removed, &error);
}

// The files of an import or an extraction: new names in a folder of our
// own, with the mode any new file gets (0666 less the umask). They are
// written whole or not at all; the folder is removed as a whole when the
// copy fails, so they are not flushed one by one.
platform::DurableWriteOptions CopiedFileOptions() {
    platform::DurableWriteOptions options;
    options.mode = 0666;
    options.durable = false;
    return options;
}

bool CopyFileBytes(const std::string& from, const std::string& to) {
    const platform::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    platform::DurableWriteOptions options = CopiedFileOptions();
    options.replace = false;  // the folder is new: a name already taken is never written through
    platform::DurableFileWriter out(to, options);
    return out.WriteFrom(in.Get()) && out.Commit();
}

// An exported archive replaces the chosen file durably and keeps its mode;
// a new one gets 0666 less the umask.
platform::DurableWriteOptions ExportOptions(const std::string& destZip) {
    platform::DurableWriteOptions options;
    options.mode = 0666;
    struct stat st {};
    if (::stat(destZip.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        options.mode = st.st_mode & 07777;
        options.exactMode = true;
    }
    return options;
}

}  // namespace

bool ProjectManager::IsSkippedSkillFolderName(const std::string& name) {
    const std::string lower = ToLowerCopy(name);
    for (const char* skipped : {".git", ".vs", "__pycache__", "node_modules", ".venv", "venv"})
        if (lower == skipped) return true;
    return false;
}

bool ProjectManager::CopySkillTree(const std::string& source, const std::string& prefix, int depth,
                                   uint64_t& fileCount, uint64_t& totalBytes, const FolderCallback& onFolder,
                                   const FileCallback& onFile, std::string& error) {
    if (depth >= 9) {
        error = "Skill folder is nested deeper than 8 levels; this does not look like a Skill folder.";
        return false;
    }
    std::vector<FolderEntry> entries;
    if (!ListFolder(source, entries)) {
        error = "Could not open folder: " + source;
        return false;
    }
    // Links are passed over whatever they point at: a Skill never carries
    // files from outside its own folder.
    for (const FolderEntry& entry : entries) {
        if (entry.isLink || !entry.isFile) continue;
        const std::string full = JoinPath(source, entry.name);
        fileCount += 1;
        totalBytes += static_cast<uint64_t>(FileSizeOf(full));
        if (fileCount > kMaxSkillFiles) {
            error = "Skill folder has more than 400 files; this does not look like a Skill folder.";
            return false;
        }
        if (totalBytes > kMaxSkillBytes) {
            error = "Skill folder is larger than 64 MB; this does not look like a Skill folder.";
            return false;
        }
        if (onFile && !onFile(full, prefix + entry.name)) {
            error = "Could not copy file: " + full;
            return false;
        }
    }
    for (const FolderEntry& entry : entries) {
        if (entry.isLink || !entry.isDir || IsSkippedSkillFolderName(entry.name)) continue;
        const std::string relative = prefix + entry.name;
        if (onFolder && !onFolder(relative)) {
            error = "Could not create folder: " + relative;
            return false;
        }
        if (!CopySkillTree(JoinPath(source, entry.name), relative + "/", depth + 1, fileCount, totalBytes,
                           onFolder, onFile, error))
            return false;
    }
    return true;
}

bool ProjectManager::ValidateSkillFolder(const std::string& folder, SkillImportPreview& preview,
                                         std::string& error) {
    preview = SkillImportPreview();
    error.clear();
    if (folder.empty() || !platform::IsDirectory(folder)) {
        error = "The selected path is not a folder.";
        return false;
    }
    const std::string contract = JoinPath(folder, "SKILL.md");
    if (!platform::IsRegularFile(contract)) {
        error =
            "The selected folder has no SKILL.md, so it is not a Skill folder. Pick the folder that contains "
            "SKILL.md directly (not its parent).";
        return false;
    }
    const std::string root = NormalizeFolderKey(SkillsFolder());
    const std::string key = NormalizeFolderKey(folder);
    if (!root.empty() && !key.empty()) {
        if (key == root || key.rfind(root + "/", 0) == 0) {
            error = "That folder is already inside your Corvantis Skills folder.";
            return false;
        }
        if (root.rfind(key + "/", 0) == 0 || key == "/") {
            error =
                "That folder contains your Corvantis Skills folder; pick the single Skill folder instead.";
            return false;
        }
    }
    const std::string head = ReadSkillFileHead(contract);
    const std::string frontName = ReadFrontmatterField(head, "name", 128);
    preview.description = ReadFrontmatterField(head, "description", 300);
    preview.name = SkillSlugFromName(frontName.empty() ? LastPathComponent(folder) : frontName);
    preview.targetName = MakeUniqueChildName(SkillsFolder(), preview.name, true);
    return CopySkillTree(folder, "", 1, preview.fileCount, preview.totalBytes, {}, {}, error);
}

bool ProjectManager::ImportSkillFolder(const std::string& sourceFolder, ProjectWorkflowInfo& imported,
                                       std::string& error) {
    imported = ProjectWorkflowInfo();
    error.clear();
    SkillImportPreview preview;
    if (!ValidateSkillFolder(sourceFolder, preview, error)) return false;
    if (!EnsureSkillsFolder()) {
        error = "Could not create the Corvantis Skills folder.";
        return false;
    }
    const std::string targetName = MakeUniqueChildName(SkillsFolder(), preview.name, true);
    const std::string target = JoinPath(SkillsFolder(), targetName);
    // A fresh folder of our own: an existing name (a race) is never written into.
    if (::mkdir(target.c_str(), 0700) != 0) {
        error = "Could not create the Skill folder: " + target;
        return false;
    }
    uint64_t count = 0, bytes = 0;
    const bool copied = CopySkillTree(
        sourceFolder, "", 1, count, bytes,
        [&](const std::string& relative) { return MakeFolder(JoinPath(target, relative)); },
        [&](const std::string& full, const std::string& relative) {
            return CopyFileBytes(full, JoinPath(target, relative));
        },
        error);
    if (!copied) {
        RemoveQuietly(target);
        if (error.empty()) error = "Copying the Skill folder failed.";
        return false;
    }
    const std::string skillMd = JoinPath(target, "SKILL.md");
    std::string text;
    if (platform::ReadWholeFile(skillMd, text)) {
        const std::string fixed = SetFrontmatterName(EnsureSkillFrontmatter(text, targetName), targetName);
        if (fixed != text) WriteTextFile(skillMd, fixed);
    }
    imported = {targetName + ".workflow.md", skillMd, FileSizeOf(skillMd)};
    return true;
}

bool ProjectManager::ImportSkillZip(const std::string& zipPath, std::string& tempFolder,
                                    std::string& skillFolder, std::string& error) {
    tempFolder.clear();
    skillFolder.clear();
    error.clear();
    if (zipPath.empty() || !platform::IsRegularFile(zipPath)) {
        error = "The selected .zip file does not exist.";
        return false;
    }
    const std::string base = WxToUtf8(wxFileName::GetTempDir());
    for (int i = 0; i < 64 && tempFolder.empty(); ++i) {
        const std::string candidate =
            JoinPath(base, "CvSkillImport-" + std::to_string(::getpid()) + "-" + std::to_string(i));
        if (::mkdir(candidate.c_str(), 0700) == 0) tempFolder = candidate;
    }
    if (tempFolder.empty()) {
        error = "Could not create a temporary extraction folder.";
        return false;
    }
    bool failed = false;
    {
        wxFFileInputStream file(wxString::FromUTF8(zipPath), "rb");
        if (!file.IsOk()) {
            error = "Could not open the .zip file.";
            failed = true;
        } else {
            wxZipInputStream zip(file, wxConvLocal);
            uint64_t written = 0, files = 0;
            std::vector<char> block(kCopyBlock);
            while (!failed) {
                std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry());
                if (!entry) break;
                const std::string name = WxToUtf8(entry->GetName(wxPATH_UNIX));
                std::string relative;
                if (!SafeArchiveEntryPath(name, relative)) {
                    error = "The archive contains an unsafe entry name: " + name;
                    failed = true;
                    break;
                }
                const std::string dest = JoinPath(tempFolder, relative);
                if (entry->IsDir()) {
                    if (!MakeFolder(dest)) {
                        error = "Could not create folder: " + dest;
                        failed = true;
                    }
                    continue;
                }
                if (++files > kMaxSkillFiles) {
                    error = "The archive has more than 400 files; this does not look like a Skill.";
                    failed = true;
                    break;
                }
                MakeFolder(ParentDirectory(dest));
                platform::DurableFileWriter out(dest, CopiedFileOptions());
                if (!out.Ok()) {
                    error = "Could not write file: " + dest;
                    failed = true;
                    break;
                }
                while (true) {
                    zip.Read(block.data(), block.size());
                    const size_t got = zip.LastRead();
                    if (got == 0) break;
                    written += got;
                    if (written > kMaxSkillBytes) {
                        error = "The archive expands past 64 MB; this does not look like a Skill.";
                        failed = true;
                        break;
                    }
                    if (!out.Write(block.data(), got)) {
                        error = "Could not write file: " + dest;
                        failed = true;
                        break;
                    }
                }
                if (!failed && !out.Commit()) {
                    error = "Could not write file: " + dest;
                    failed = true;
                }
            }
            if (!failed && zip.GetLastError() != wxSTREAM_NO_ERROR && zip.GetLastError() != wxSTREAM_EOF)
                failed = true;
            if (!failed && files == 0) {
                error = "The archive contains no files.";
                failed = true;
            }
        }
    }
    if (failed) {
        RemoveQuietly(tempFolder);
        tempFolder.clear();
        if (error.empty()) error = "Extracting the .zip failed.";
        return false;
    }
    if (platform::IsRegularFile(JoinPath(tempFolder, "SKILL.md"))) {
        skillFolder = tempFolder;
        return true;
    }
    std::vector<FolderEntry> entries;
    int found = 0;
    if (ListFolder(tempFolder, entries)) {
        for (const FolderEntry& entry : entries) {
            if (entry.isLink || !entry.isDir) continue;
            const std::string candidate = JoinPath(tempFolder, entry.name);
            if (!platform::IsRegularFile(JoinPath(candidate, "SKILL.md"))) continue;
            if (++found == 1) skillFolder = candidate;
        }
    }
    if (found != 1) {
        RemoveQuietly(tempFolder);
        tempFolder.clear();
        skillFolder.clear();
        error =
            "The archive does not contain exactly one Skill (no SKILL.md at the root or in a single "
            "top-level "
            "folder).";
        return false;
    }
    return true;
}

bool ProjectManager::ExportSkillToZip(const std::string& skillMdPath, const std::string& destZip,
                                      std::string& error) {
    error.clear();
    if (destZip.empty()) {
        error = "No destination .zip path was given.";
        return false;
    }
    const size_t cut = skillMdPath.find_last_of("/\\");
    if (cut == std::string::npos) {
        error = "Not a Skill contract path.";
        return false;
    }
    const std::string folder = skillMdPath.substr(0, cut);
    if (folder.empty() || !platform::IsDirectory(folder) ||
        !platform::IsRegularFile(JoinPath(folder, "SKILL.md"))) {
        error = "The Skill folder or its SKILL.md could not be found.";
        return false;
    }
    const std::string root = LastPathComponent(folder);
    // The archive is made in memory (a Skill is at most 64 MB) and replaces
    // the chosen file only once whole: a failure leaves that file as it was.
    platform::DurableFileWriter out(destZip, ExportOptions(destZip));
    if (!out.Ok()) {
        error = "Could not create the .zip file: " + destZip;
        return false;
    }
    wxMemoryOutputStream file;
    bool walked = false;
    bool closed = false;
    {
        wxZipOutputStream zip(file, -1, wxConvUTF8);
        uint64_t count = 0, bytes = 0;
        std::vector<char> block(kCopyBlock);
        walked = CopySkillTree(
            folder, "", 1, count, bytes, {},
            [&](const std::string& full, const std::string& relative) {
                if (!zip.PutNextEntry(wxString::FromUTF8(root + "/" + relative), wxDateTime::Now()))
                    return false;
                std::ifstream in(full, std::ios::binary);
                if (!in) return false;
                while (in) {
                    in.read(block.data(), static_cast<std::streamsize>(block.size()));
                    const std::streamsize got = in.gcount();
                    if (got > 0 && !zip.WriteAll(block.data(), static_cast<size_t>(got))) return false;
                }
                return !in.bad();
            },
            error);
        const bool zipClosed = zip.Close();
        const bool fileClosed = file.Close();
        closed = zipClosed && fileClosed;
    }
    if (walked && closed) {
        const wxStreamBuffer* bytes = file.GetOutputStreamBuffer();
        closed = out.Write(bytes->GetBufferStart(), static_cast<size_t>(file.GetLength())) &&
                 (out.Commit() || out.Committed());
    }
    if (!walked || !closed) {
        if (walked)
            error = "Finalizing the .zip file failed.";
        else if (error.empty())
            error = "Zipping the Skill folder failed.";
        return false;
    }
    return true;
}
