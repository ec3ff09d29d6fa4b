// Skill import and export: the guarded folder walk, the import check, the
// copy into the Skills folder, and the .zip extraction and export.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/stream.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include "app/path_helpers.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"
#include "platform/regular_file_read.h"
#include "platform/unique_fd.h"
#include "projects/project_manager.h"
#include "projects/skill_archive.h"
#include "projects/skill_files.h"
#include "projects/skill_removal.h"

platform::UniqueFd OpenSkillSourceFile(const std::string& path) {
    return platform::OpenRegularFile(path, O_NOFOLLOW);
}

namespace {

constexpr uint64_t kMaxSkillFiles = 400;
constexpr uint64_t kMaxSkillBytes = 67108864;
constexpr size_t kCopyBlock = 65536;

void RemoveQuietly(const std::string& path) {
    bool removed = false;
    std::string error;
    if (!path.empty()) RemoveTreeNoFollow(path, &removed, &error);
}

constexpr uint64_t kMaxArchiveFolders = 400;
constexpr int kMaxRenameTries = 64;

// Copies `from` into the new file `to` (never an existing name) and
// fsyncs it, so the staged Skill is on disk before it gets its name.
bool CopyFileDurably(const std::string& from, const std::string& to) {
    const platform::UniqueFd in = OpenSkillSourceFile(from);
    if (!in) return false;
    platform::UniqueFd out = platform::CreateExclusive(to, 0666);
    if (!out) return false;
    std::vector<char> block(kCopyBlock);
    while (true) {
        const ssize_t got = ::read(in.Get(), block.data(), block.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) break;
        if (!platform::WriteAll(out.Get(), block.data(), static_cast<size_t>(got))) return false;
    }
    return platform::SyncFd(out.Get()) && ::close(out.Release()) == 0;
}

// Entry names without the archive's UTF-8 flag: read as UTF-8 (the local
// encoding here), malformed bytes becoming U+FFFD instead of an empty name.
class RepairingUtf8Conv : public wxMBConv {
public:
    size_t ToWChar(wchar_t* dst, size_t dstLen, const char* src, size_t srcLen = wxNO_LEN) const override {
        const bool terminated = srcLen == wxNO_LEN;
        const std::string bytes = terminated ? std::string(src) : std::string(src, srcLen);
        std::wstring wide = Utf8ToWide(bytes);
        if (terminated) wide.push_back(L'\0');
        if (dst) {
            if (dstLen < wide.size()) return wxCONV_FAILED;
            std::copy(wide.begin(), wide.end(), dst);
        }
        return wide.size();
    }
    size_t FromWChar(char* dst, size_t dstLen, const wchar_t* src, size_t srcLen = wxNO_LEN) const override {
        return wxConvUTF8.FromWChar(dst, dstLen, src, srcLen);
    }
    wxMBConv* Clone() const override { return new RepairingUtf8Conv; }
};

// One entry of the archive's central directory as its bytes stand: the
// reader normalises names ("/abs" becomes "abs"), so a name is judged here.
struct RawZipEntry {
    std::string name;  // UTF-8, malformed bytes as U+FFFD
    bool hasControl = false;
    bool isLink = false;
};

uint32_t Le(const std::string& bytes, size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<uint32_t>(value);
}

uint64_t Le64(const std::string& bytes, size_t at) {
    return (static_cast<uint64_t>(Le(bytes, at + 4, 4)) << 32) | Le(bytes, at, 4);
}

bool ReadAt(int fd, uint64_t offset, size_t size, std::string& out) {
    out.assign(size, '\0');
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, &out[done], size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The names of the central directory, in its order; false when the file
// is no readable archive.
bool ReadCentralDirectory(const std::string& zipPath, std::vector<RawZipEntry>& entries) {
    entries.clear();
    const platform::UniqueFd fd(::open(zipPath.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.Get(), &st) != 0 || st.st_size < 22) return false;
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    const size_t tailSize = static_cast<size_t>(std::min<uint64_t>(fileSize, 22 + 65535));
    std::string tail;
    if (!ReadAt(fd.Get(), fileSize - tailSize, tailSize, tail)) return false;
    size_t end = std::string::npos;
    for (size_t at = tailSize - 22 + 1; at-- > 0;)
        if (Le(tail, at, 4) == 0x06054b50) {
            end = at;
            break;
        }
    if (end == std::string::npos) return false;
    uint64_t count = Le(tail, end + 10, 2);
    uint64_t size = Le(tail, end + 12, 4);
    uint64_t offset = Le(tail, end + 16, 4);
    if ((count == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF) && end >= 20 &&
        Le(tail, end - 20, 4) == 0x07064b50) {
        std::string record;
        if (!ReadAt(fd.Get(), Le64(tail, end - 20 + 8), 56, record) || Le(record, 0, 4) != 0x06064b50)
            return false;
        count = Le64(record, 32);
        size = Le64(record, 40);
        offset = Le64(record, 48);
    }
    // Far more than the entries of any archive within the limits need.
    if (offset > fileSize || size > fileSize - offset || size > kMaxSkillBytes) return false;
    std::string directory;
    if (!ReadAt(fd.Get(), offset, static_cast<size_t>(size), directory)) return false;
    size_t at = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (at + 46 > directory.size() || Le(directory, at, 4) != 0x02014b50) return false;
        const size_t nameLength = Le(directory, at + 28, 2);
        const size_t next = at + 46 + nameLength + Le(directory, at + 30, 2) + Le(directory, at + 32, 2);
        if (next > directory.size()) return false;
        const std::string raw = directory.substr(at + 46, nameLength);
        RawZipEntry entry;
        entry.name = RepairUtf8(raw);
        for (unsigned char c : raw) entry.hasControl |= c < 0x20 || c == 0x7F;
        entry.isLink = ((Le(directory, at + 38, 4) >> 16) & S_IFMT) == S_IFLNK;
        entries.push_back(std::move(entry));
        at = next;
    }
    return true;
}

std::string TempBase() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? std::string(dir) : std::string("/tmp");
}

// A new folder of our own under `base`: mkdtemp's random name (mode 0700),
// so nobody can take every name first.
std::string MakeUniqueTempFolder(const std::string& base, const std::string& prefix) {
    std::string pattern = JoinPath(base, prefix + "XXXXXX");
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) return std::string();
    return std::string(buffer.data());
}

// The folder a Skill at an archive's root is extracted into: the slug of
// the archive's stem ("Weekly Report.zip" gives "weekly-report"), "skill"
// when nothing of it is left.
std::string ArchiveFolderName(const std::string& zipPath) {
    std::string stem = LastPathComponent(zipPath);
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) stem.erase(dot);
    return SkillSlugFromName(stem);
}

// The contract of the staged Skill named `name`; fsynced like the rest.
// `text` is the contract as copied (read once, so a retry under another
// name starts from it again); a name other than the Skill's own makes the
// import a copy beside the original, marked so it does not answer the same
// requests.
bool FixStagedFrontmatter(const std::string& skillMd, const std::string& text, const std::string& name,
                          const std::string& original) {
    std::string fixed = SetFrontmatterName(EnsureSkillFrontmatter(text, name), name);
    if (name != original) fixed = MarkImportedSkillCopy(fixed, original, name);
    if (fixed == text) return true;
    platform::DurableWriteOptions options;
    options.mode = 0666;
    platform::DurableFileWriter out(skillMd, options);
    return out.Write(fixed.data(), fixed.size()) && out.Commit();
}

// The zip writer's output: the durable writer's temporary file. Not
// seekable, so each entry's sizes follow its data.
class DurableOutputStream : public wxOutputStream {
public:
    explicit DurableOutputStream(platform::DurableFileWriter& out) : m_out(out) {}
    bool IsSeekable() const override { return false; }

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override {
        if (!m_out.Write(buffer, size)) {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
        m_written += static_cast<wxFileOffset>(size);
        return size;
    }
    wxFileOffset OnSysTell() const override { return m_written; }

private:
    platform::DurableFileWriter& m_out;
    wxFileOffset m_written = 0;
};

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
    // The copy is staged in a hidden folder beside the Skills (no lister
    // shows a leading dot) and gets its name by one rename that never
    // replaces: a crash leaves at most that hidden folder, never half a Skill.
    const std::string skills = SkillsFolder();
    const std::string staging = MakeUniqueTempFolder(skills, ".import-");
    if (staging.empty()) {
        error = "Could not create the Skill folder: " + JoinPath(skills, preview.targetName);
        return false;
    }
    std::vector<std::string> folders{staging};
    uint64_t count = 0, bytes = 0;
    bool copied = CopySkillTree(
        sourceFolder, "", 1, count, bytes,
        [&](const std::string& relative) {
            const std::string folder = JoinPath(staging, relative);
            if (::mkdir(folder.c_str(), 0700) != 0) return false;
            folders.push_back(folder);
            return true;
        },
        [&](const std::string& full, const std::string& relative) {
            return CopyFileDurably(full, JoinPath(staging, relative));
        },
        error);
    // Deepest first, so each folder's entries are on disk before its parent's.
    for (auto it = folders.rbegin(); copied && it != folders.rend(); ++it)
        if (!platform::SyncDirectory(*it)) {
            error = "Could not copy file: " + *it;
            copied = false;
        }
    if (!copied) {
        RemoveQuietly(staging);
        if (error.empty()) error = "Copying the Skill folder failed.";
        return false;
    }
    const std::string stagedMd = JoinPath(staging, "SKILL.md");
    std::string stagedText;
    const bool haveContract = platform::ReadWholeFile(stagedMd, stagedText);
    std::string targetName;
    std::string target;
    bool placed = false;
    for (int attempt = 0; attempt < kMaxRenameTries && !placed; ++attempt) {
        targetName = MakeUniqueChildName(skills, preview.name, true);
        target = JoinPath(skills, targetName);
        if (haveContract && !FixStagedFrontmatter(stagedMd, stagedText, targetName, preview.name)) break;
        int err = 0;
        if (platform::RenameNoReplace(staging, target, &err))
            placed = true;
        else if (err != EEXIST && err != ENOTEMPTY)
            break;
        // EEXIST: another took the name since it was picked; the next free one.
    }
    if (!placed) {
        RemoveQuietly(staging);
        error = "Could not create the Skill folder: " + target;
        return false;
    }
    platform::SyncDirectory(skills);
    const std::string skillMd = JoinPath(target, "SKILL.md");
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
    tempFolder = MakeUniqueTempFolder(TempBase(), "CvSkillImport-");
    if (tempFolder.empty()) {
        error = "Could not create a temporary extraction folder.";
        return false;
    }
    bool failed = false;
    std::string extractRoot = tempFolder;
    {
        // The reader's own complaints (a bad CRC, a short entry) become our
        // sentence below, not a popup.
        wxLogNull quiet;
        wxFFileInputStream file(wxString::FromUTF8(zipPath), "rb");
        if (!file.IsOk()) {
            error = "Could not open the .zip file.";
            failed = true;
        } else {
            RepairingUtf8Conv names;
            wxZipInputStream zip(file, names);
            uint64_t written = 0, files = 0, folders = 0;
            std::vector<char> block(kCopyBlock);
            // Every name is judged before anything is written.
            std::vector<RawZipEntry> raw;
            if (!ReadCentralDirectory(zipPath, raw)) {
                error = "Could not open the .zip file.";
                failed = true;
            }
            bool rootContract = false;
            for (size_t i = 0; !failed && i < raw.size(); ++i) {
                std::string relative;
                if (raw[i].hasControl || raw[i].isLink || !SafeArchiveEntryPath(raw[i].name, relative)) {
                    error = "The archive contains an unsafe entry name: " + raw[i].name;
                    failed = true;
                }
                rootContract |= relative == "SKILL.md";
            }
            // A Skill at the archive's root gets a folder named after the
            // archive, so a contract without a name is imported under that
            // name, never under the temporary folder's random one.
            if (!failed && rootContract) {
                extractRoot = JoinPath(tempFolder, ArchiveFolderName(zipPath));
                if (::mkdir(extractRoot.c_str(), 0700) != 0) {
                    error = "Could not create folder: " + extractRoot;
                    failed = true;
                }
            }
            for (size_t index = 0; !failed; ++index) {
                std::unique_ptr<wxZipEntry> entry(zip.GetNextEntry());
                if (!entry) break;
                const std::string name = WxToUtf8(entry->GetName(wxPATH_UNIX));
                std::string relative, expected;
                // The reader's name must be the one judged above.
                if (index >= raw.size() || !SafeArchiveEntryPath(name, relative) ||
                    !SafeArchiveEntryPath(raw[index].name, expected) || relative != expected) {
                    error = "The archive contains an unsafe entry name: " +
                            (index < raw.size() ? raw[index].name : name);
                    failed = true;
                    break;
                }
                const std::string dest = JoinPath(extractRoot, relative);
                if (entry->IsDir()) {
                    if (++folders > kMaxArchiveFolders) {
                        error = "The archive has more than 400 folders; this does not look like a Skill.";
                        failed = true;
                    } else if (!MakeFolder(dest)) {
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
                platform::UniqueFd out = platform::CreateExclusive(dest, 0666);
                if (!out) {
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
                    if (!platform::WriteAll(out.Get(), block.data(), got)) {
                        error = "Could not write file: " + dest;
                        failed = true;
                        break;
                    }
                }
                if (failed) break;
                // The reader's state is reset by the next entry: a bad CRC or
                // a cut entry shows only here, at this entry's end.
                if (zip.GetLastError() != wxSTREAM_EOF && zip.GetLastError() != wxSTREAM_NO_ERROR) {
                    error = "The archive entry is damaged and could not be extracted: " + name;
                    failed = true;
                    break;
                }
                if (::close(out.Release()) != 0) {
                    error = "Could not write file: " + dest;
                    failed = true;
                    break;
                }
            }
            if (!failed && file.GetLastError() == wxSTREAM_READ_ERROR) {
                error = "Could not open the .zip file.";
                failed = true;
            }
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
    if (platform::IsRegularFile(JoinPath(extractRoot, "SKILL.md"))) {
        skillFolder = extractRoot;
        return true;
    }
    std::vector<FolderEntry> entries;
    int found = 0;
    if (ListFolder(extractRoot, entries)) {
        for (const FolderEntry& entry : entries) {
            if (entry.isLink || !entry.isDir) continue;
            const std::string candidate = JoinPath(extractRoot, entry.name);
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
            "top-level folder).";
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
    // The archive streams into a temporary file beside the chosen one,
    // which it replaces only once closed and fsynced: a failure leaves that
    // file as it was.
    platform::DurableFileWriter out(destZip, ExportOptions(destZip));
    if (!out.Ok()) {
        error = "Could not create the .zip file: " + destZip;
        return false;
    }
    DurableOutputStream file(out);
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
                const platform::UniqueFd in = OpenSkillSourceFile(full);
                if (!in) return false;
                while (true) {
                    const ssize_t got = ::read(in.Get(), block.data(), block.size());
                    if (got < 0 && errno == EINTR) continue;
                    if (got < 0) return false;
                    if (got == 0) return true;
                    if (!zip.WriteAll(block.data(), static_cast<size_t>(got))) return false;
                }
            },
            error);
        closed = zip.Close() && file.Close() && out.Ok();
    }
    // The archive itself could not be written: that, not the file being
    // copied, is what failed.
    if (!out.Ok()) walked = true;
    if (walked && closed) closed = out.Commit() || out.Committed();
    if (!walked || !closed) {
        if (walked)
            error = "Finalizing the .zip file failed.";
        else if (error.empty())
            error = "Zipping the Skill folder failed.";
        return false;
    }
    return true;
}
