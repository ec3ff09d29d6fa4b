// The project store on disk: folders, project.json, listing and the naming
// helpers the Skill files share.

#include "projects/project_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sstream>

#include <Poco/JSON/Object.h>
#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <wx/filename.h>

#include "app/app_folders.h"
#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "platform/durable_file_writer.h"
#include "platform/fs.h"
#include "platform/regular_file_read.h"
#include "projects/skill_removal.h"

namespace {

// Fixed ranges instead of isalnum keep ids and slugs independent of the locale. Bytes above 127,
// which make up non-ASCII characters in UTF-8, count as separators.
bool IsAsciiAlnum(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// gmtime_r fills a local record, so threads do not share one. A four-digit year gives 20
// characters, which fit the buffer with their terminator.
std::string UtcNowText() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buffer;
}

// The Sources, Workflows and Outputs folders named in this text are the ones CreateProject makes,
// so a rename must be done in both places.
std::string ProjectMdStarter(const std::string& name) {
    std::string t;
    t += "# " + name + "\n\n";
    t += "This file is the project contract. While this project is attached to a chat, Corvantis loads it "
         "into the "
         "model context on every request and treats it as the source of truth for project-related work.\n\n";
    t += "> New project: replace the placeholder below. Tell Corvantis what this project is for and ask it "
         "to fill in "
         "PROJECT.md, or edit this file directly.\n\n";
    t += "## Purpose\n\n";
    t += "_Replace this line with what the project is for, who it serves, and what a good result looks "
         "like._\n\n";
    t += "## Project Rules\n\n";
    t += "- Answer normal unrelated questions normally; do not force every request into this project.\n";
    t += "- Follow these instructions when the user's request is related to this project.\n";
    t += "- Do not invent sources, policies, or workflows that are not provided.\n";
    t += "- Do not modify project files unless the user explicitly asks.\n\n";
    t += "## Layout\n\n";
    t += "Reference files live in `Sources/` (add them by dragging files into the chat while this project is "
         "attached). Reusable instruction plans live in `Workflows/`. Durable notes go to `Notes/NOTES.md` "
         "(say \"save "
         "this to project notes\"). Deliverables can be written to `Outputs/` when a request asks for it.\n";
    return t;
}

// Null throws on purpose: ReadProjectJson catches it and rejects the whole file, whereas an absent
// key never gets here and merely leaves its field empty. Other scalars become text, so an id
// stored as 7 reads as "7".
std::string VarText(const Poco::Dynamic::Var& value) {
    if (value.isEmpty()) throw std::runtime_error("null");
    if (value.isString()) return value.extract<std::string>();
    if (value.isBoolean()) return value.convert<bool>() ? "true" : "false";
    return value.convert<std::string>();
}

// Lists the subfolders that hold `contractFile`. The reported name is the folder's name plus
// ".workflow.md" whatever the contract is called: "Plan/SKILL.md" appears as "Plan.workflow.md".
// An unreadable folder gives an empty list, the same as one without entries.
std::vector<ProjectWorkflowInfo> ListEntriesWithFile(const std::string& folder,
                                                     const std::string& contractFile, size_t limit) {
    std::vector<ProjectWorkflowInfo> out;
    std::vector<FolderEntry> entries;
    if (folder.empty() || !ListFolder(folder, entries)) return out;
    for (const FolderEntry& entry : entries) {
        // isDir is also set for a link that leads to a folder, so linked folders are listed too.
        if (!entry.isDir) continue;
        const std::string contract = JoinPath(JoinPath(folder, entry.name), contractFile);
        // One stat says both that the contract is there (a file or a
        // folder) and its size (0 unless a regular file).
        struct stat st {};
        if (::stat(contract.c_str(), &st) != 0) continue;
        out.push_back({entry.name + ".workflow.md", contract, S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0});
    }
    std::sort(out.begin(), out.end(),
              [](const ProjectWorkflowInfo& a, const ProjectWorkflowInfo& b) { return a.name < b.name; });
    // The cut comes after the sort, so a limit keeps the first names in order, not whichever the
    // file system returned first. A limit of 0 means no limit.
    if (limit != 0 && out.size() > limit) out.resize(limit);
    return out;
}

}  // namespace

bool MakeFolder(const std::string& path) {
    return !path.empty() && platform::MakeDirs(path, 0700);
}

// Fills `entries` with the visible names, sorted by bytes, so "Zoo" comes before "apple". False
// means the folder could not be opened, with `entries` left empty. Names starting with a dot are
// skipped, so hidden files are never listed, migrated or moved by the callers.
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
    entries.clear();
    platform::DirReader dir(folder);
    if (!dir) return false;
    platform::DirEntry item;
    while (dir.Next(&item)) {
        const std::string& name = item.name;
        if (name.empty() || name[0] == '.') continue;
        FolderEntry entry;
        entry.name = name;
        // The listing's own type answers for plain files and folders; only
        // links and file systems that leave it unknown cost a stat.
        if (item.type == DT_DIR || item.type == DT_REG) {
            entry.isDir = item.type == DT_DIR;
            entry.isFile = item.type == DT_REG;
            entries.push_back(std::move(entry));
            continue;
        }
        struct stat st {};
        // Looking the name up relative to the open folder keeps the test on the folder being read,
        // even if its path is renamed meanwhile. An entry that vanished since it was listed is
        // dropped.
        if (::fstatat(dir.Fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            entry.isLink = true;
            struct stat target {};
            // A second stat follows the link, so isDir and isFile describe its target. A dangling
            // link keeps both false but is still listed.
            if (::fstatat(dir.Fd(), name.c_str(), &target, 0) == 0) {
                entry.isDir = S_ISDIR(target.st_mode);
                entry.isFile = S_ISREG(target.st_mode);
            }
        } else {
            entry.isDir = S_ISDIR(st.st_mode);
            entry.isFile = S_ISREG(st.st_mode);
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return true;
}

// Turns each run of other characters into one underscore and trims the ends: "My  App (v2)" first
// becomes "my_app_v2_" and then "my_app_v2". Different names can share an id, as "A-B" and "A B"
// both give "a_b". A name with no ASCII letter or digit gives "project".
std::string ProjectIdFromName(const std::string& name) {
    std::string out;
    bool inRun = false;
    for (unsigned char c : name) {
        if (IsAsciiAlnum(c)) {
            out += LowerAscii(static_cast<char>(c));
            inRun = false;
        } else if (!inRun) {
            out += '_';
            inRun = true;
        }
    }
    const size_t first = out.find_first_not_of('_');
    if (first == std::string::npos) return "project";
    const size_t last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

// Works like ProjectIdFromName but with dashes, at most 64 characters, and "skill" when nothing is
// left. A dash is added only after a letter or digit, so the slug cannot start with one or hold
// two in a row.
std::string SkillSlugFromName(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (IsAsciiAlnum(c)) {
            out += LowerAscii(static_cast<char>(c));
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    // The output is pure ASCII, so cutting at byte 64 splits no character. The cut can leave a
    // dash at the end, hence the second trim.
    if (out.size() > 64) {
        out.resize(64);
        while (!out.empty() && out.back() == '-') out.pop_back();
    }
    return out.empty() ? "skill" : out;
}

// Tries `base`, then "base-2" or "base (2)", and so on. The name is only tested, not reserved, so
// the caller's own create or rename must still fail if another process takes it first.
std::string MakeUniqueChildName(const std::string& folder, const std::string& base, bool dashStyle) {
    for (int n = 1; n <= 9999; ++n) {
        std::string candidate = base;
        if (n > 1) candidate += dashStyle ? "-" + std::to_string(n) : " (" + std::to_string(n) + ")";
        struct stat st {};
        // lstat does not follow links, so a dangling link also counts as a taken name.
        if (::lstat(JoinPath(folder, candidate).c_str(), &st) != 0) return candidate;
    }
    return base + (dashStyle ? "-10000" : " (10000)");
}

// Accepts both kinds of slash and ignores trailing ones: "/a/b/" gives "b", while "/" gives an
// empty string.
std::string LastPathComponent(const std::string& path) {
    std::string text = path;
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.pop_back();
    const size_t cut = text.find_last_of("/\\");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

// Builds a key for comparing folders: "/r/x/../Projects/" and "/r/Projects" give the same one.
// Links are not resolved, so a folder reached through a link has a different key from the folder
// itself. Relative paths depend on the current folder.
std::string NormalizeFolderKey(const std::string& path) {
    if (path.empty()) return std::string();
    wxFileName name(wxString::FromUTF8(path), wxPATH_NATIVE);
    name.Normalize(wxPATH_NORM_DOTS | wxPATH_NORM_TILDE | wxPATH_NORM_ABSOLUTE);
    std::string key = WxToUtf8(name.GetFullPath());
    std::replace(key.begin(), key.end(), '\\', '/');
    while (key.size() > 1 && key.back() == '/') key.pop_back();
    // Case is kept: the file system tells "Skills" and "skills" apart.
    return key;
}

// Accepts a relative entry path of one to eight parts and writes it with forward slashes: "a\b/"
// becomes "a/b". Rooted paths, colons, "." and ".." parts and doubled slashes are refused.
// `normalized` is empty whenever the result is false.
bool SafeArchiveEntryPath(const std::string& entry, std::string& normalized) {
    normalized.clear();
    if (entry.empty()) return false;
    std::string text = entry;
    // Backslashes are converted before any test, so "a\..\b" is split into three parts and meets
    // the ".." check.
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text[0] == '/' || text.find(':') != std::string::npos) return false;
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    size_t nonEmpty = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == "." || parts[i] == "..") return false;
        // An empty part is allowed only at the end, where a folder entry's slash leaves one:
        // "a/b/" splits into "a", "b" and "". It is not counted towards the eight.
        if (parts[i].empty() && i + 1 < parts.size()) return false;
        if (!parts[i].empty()) ++nonEmpty;
    }
    if (nonEmpty == 0 || nonEmpty > 8) return false;
    while (!text.empty() && text.back() == '/') text.pop_back();
    normalized = text;
    return !normalized.empty();
}

bool WriteTextFile(const std::string& path, const std::string& bytes) {
    std::string error;
    return WriteFileAtomically(path, bytes, true, &error);
}

// Unlike WriteTextFile, this asks the writer not to replace an existing file. Commit runs only
// after a successful Write, and both must succeed.
bool WriteNewTextFile(const std::string& path, const std::string& bytes) {
    platform::DurableWriteOptions options;
    options.replace = false;
    platform::DurableFileWriter file(path, options);
    return file.Write(bytes.data(), bytes.size()) && file.Commit();
}

// 0 stands for a missing file and for anything that is not a regular file, as well as for an empty
// one.
int64_t FileSizeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<int64_t>(st.st_size);
}

// Only `text` is lowered, so the suffix must be passed in lower case or it cannot match.
bool EndsWithNoCase(const std::string& text, const std::string& lowerSuffix) {
    if (text.size() < lowerSuffix.size()) return false;
    const std::string tail = ToLowerCopy(text.substr(text.size() - lowerSuffix.size()));
    return tail == lowerSuffix;
}

std::string ProjectManager::ProjectsFolder() {
    return JoinPath(GetUserRootDir(), "Projects");
}
std::string ProjectManager::SkillsFolder() {
    return JoinPath(GetUserRootDir(), "Skills");
}
std::string ProjectManager::WorkflowsFolder(const std::string& projectRoot) {
    return JoinPath(projectRoot, "Workflows");
}

bool ProjectManager::EnsureProjectsFolder() {
    return MakeFolder(ProjectsFolder());
}

// The legacy files move first, so the flat contracts among them become skill folders in the same
// call. Neither step reports failure: true only says that the Skills folder is there, and
// leftovers are tried again next time.
bool ProjectManager::EnsureSkillsFolder() {
    const std::string skills = SkillsFolder();
    if (!MakeFolder(skills)) return false;
    MoveLegacyWorkflowsToSkills(skills);
    MigrateFlatContractFiles(skills, "SKILL.md");
    return true;
}

// Moves plain contract and script files only; links and folders stay. A file whose name already
// exists in the Skills folder is left where it was. Scripts travel along so that
// MigrateFlatContractFiles can pair them with their contracts.
void MoveLegacyWorkflowsToSkills(const std::string& skillsFolder) {
    const std::string legacy = JoinPath(GetUserRootDir(), "Workflows");
    if (legacy.empty() || skillsFolder.empty() ||
        NormalizeFolderKey(legacy) == NormalizeFolderKey(skillsFolder))
        return;
    std::vector<FolderEntry> entries;
    if (!ListFolder(legacy, entries)) return;
    for (const FolderEntry& entry : entries) {
        if (entry.isLink || !entry.isFile) continue;
        if (!EndsWithNoCase(entry.name, ".workflow.md") && !EndsWithNoCase(entry.name, ".py")) continue;
        platform::RenameNoReplace(JoinPath(legacy, entry.name), JoinPath(skillsFolder, entry.name));
    }
}

// Gives each flat contract a folder of its own: with "SKILL.md", "Plan.workflow.md" becomes
// "Plan/SKILL.md" and "Plan.py" becomes "Plan/Plan.py". A second run finds nothing left to move,
// so it can precede every listing.
void MigrateFlatContractFiles(const std::string& folder, const std::string& contractFileName) {
    std::vector<FolderEntry> entries;
    if (folder.empty() || !ListFolder(folder, entries)) return;
    std::vector<std::string> names;
    for (const FolderEntry& entry : entries)
        if (!entry.isLink && entry.isFile && EndsWithNoCase(entry.name, ".workflow.md"))
            names.push_back(entry.name);
    for (const std::string& name : names) {
        // ".workflow.md" has 12 characters, so the 16 of "Plan.workflow.md" leave "Plan".
        const std::string stem = name.size() > 12 ? name.substr(0, name.size() - 12) : name;
        if (stem.empty()) continue;
        const std::string target = JoinPath(folder, stem);
        struct stat st {};
        // Anything already called by the stem, even a dangling link, leaves the flat file
        // untouched.
        if (::lstat(target.c_str(), &st) == 0) continue;
        if (::mkdir(target.c_str(), 0700) != 0) continue;
        if (!platform::RenameNoReplace(JoinPath(folder, name), JoinPath(target, contractFileName))) {
            ::rmdir(target.c_str());
            // The folder made above is removed again before moving on; left behind, it would make
            // the lstat test skip this contract on every later run.
            continue;
        }
        const std::string script = JoinPath(folder, stem + ".py");
        // The script is optional and its move is not checked: the contract alone makes the entry
        // appear in listings.
        if (::lstat(script.c_str(), &st) == 0)
            platform::RenameNoReplace(script, JoinPath(target, stem + ".py"));
    }
}

// Makes the folder, its subfolders, project.json and PROJECT.md in that order. `created` is filled
// only once both files are written, so on failure it stays empty and `error` holds the sentence to
// show.
bool ProjectManager::CreateProject(const std::string& name, ProjectInfo& created, std::string& error) {
    created = ProjectInfo();
    error.clear();
    const std::string trimmed = TrimCopy(name);
    if (trimmed.empty()) {
        error = "Project name cannot be blank.";
        return false;
    }
    if (!EnsureProjectsFolder()) {
        error = "Could not create the Corvantis Projects folder.";
        return false;
    }
    // Only the folder uses the file-name form; the record keeps the trimmed name. Two names that
    // map to the same folder name therefore collide at the mkdir below.
    const std::string folder = JoinPath(ProjectsFolder(), MakeSafeFileName(trimmed, "Project"));
    // One mkdir decides who owns the name: a folder another window made a
    // moment ago (or any entry of that name) is never taken over.
    if (::mkdir(folder.c_str(), 0700) != 0) {
        error = errno == EEXIST ? "A project folder with that name already exists."
                                : "Could not create the project folder.";
        return false;
    }
    for (const char* sub : {"Sources", "Workflows", "Outputs"}) {
        if (::mkdir(JoinPath(folder, sub).c_str(), 0700) != 0) {
            error = std::string("Could not create project subfolder: ") + sub;
            return false;
        }
    }
    ProjectInfo record{ProjectIdFromName(trimmed), trimmed, folder, UtcNowText(), std::string()};
    // Copied rather than read from the clock again, so a new project's two times cannot differ by
    // a second.
    record.updatedAt = record.createdAt;

    // One member per line as "key" : value, the layout older files have.
    std::ostringstream json;
    json << "{\n  \"version\" : 1,\n";
    const std::pair<const char*, const std::string*> members[] = {{"id", &record.id},
                                                                  {"name", &record.name},
                                                                  {"root_path", &record.rootPath},
                                                                  {"created_at", &record.createdAt},
                                                                  {"updated_at", &record.updatedAt}};
    for (size_t i = 0; i < 5; ++i) {
        // Only the keys get their quotes here; the value must arrive from StringifyJsonCompact
        // already quoted and escaped.
        json << "  \"" << members[i].first
             << "\" : " << StringifyJsonCompact(Poco::Dynamic::Var(*members[i].second));
        json << (i + 1 < 5 ? ",\n" : "\n");
    }
    json << "}";
    // Once this file exists ListProjects can show the project, since it never looks at PROJECT.md.
    if (!WriteNewTextFile(JoinPath(folder, "project.json"), json.str())) {
        error = "Could not write project.json.";
        return false;
    }
    if (!WriteNewTextFile(JoinPath(folder, "PROJECT.md"), ProjectMdStarter(trimmed))) {
        error = "Could not write PROJECT.md.";
        return false;
    }
    created = record;
    return true;
}

// Reads one project record and fills the gaps from its folder. A missing, empty or malformed file
// gives false and a blank `info`. Absent keys are tolerated, so a record holding just a name is
// still usable.
bool ProjectManager::ReadProjectJson(const std::string& folder, ProjectInfo& info) {
    info = ProjectInfo();
    std::string bytes;
    if (!platform::ReadWholeFile(JoinPath(folder, "project.json"), bytes) || bytes.empty()) return false;
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var root = parser.parse(bytes);
        // A root that is not an object, such as an array, makes extract throw, which ends in the
        // catch below.
        Poco::JSON::Object::Ptr object = root.extract<Poco::JSON::Object::Ptr>();
        if (!object) return false;
        auto field = [&](const char* key, std::string& out) {
            if (object->has(key)) out = VarText(object->get(key));
        };
        field("id", info.id);
        field("name", info.name);
        field("root_path", info.rootPath);
        field("created_at", info.createdAt);
        field("updated_at", info.updatedAt);
    } catch (...) {
        info = ProjectInfo();
        return false;
    }
    // A stored root_path wins over the folder the file was read from, so `info` may name another
    // place; DeleteProject therefore tests the path itself.
    if (info.rootPath.empty()) info.rootPath = folder;
    // The id is settled before the name is filled in, so a record with neither takes its id from
    // the whole path: "/r/Projects/Demo" gives "r_projects_demo".
    if (info.id.empty()) info.id = ProjectIdFromName(info.name.empty() ? folder : info.name);
    if (info.name.empty()) info.name = WxToUtf8(wxFileName(wxString::FromUTF8(folder)).GetName());
    return !info.name.empty() && !info.rootPath.empty();
}

// Creates the Projects folder if needed and skips subfolders without a readable project.json. The
// stable sort keeps projects of the same name in folder order, so the list does not shuffle
// between calls.
std::vector<ProjectInfo> ProjectManager::ListProjects() {
    std::vector<ProjectInfo> out;
    if (!EnsureProjectsFolder()) return out;
    std::vector<FolderEntry> entries;
    if (!ListFolder(ProjectsFolder(), entries)) return out;
    for (const FolderEntry& entry : entries) {
        if (!entry.isDir) continue;
        ProjectInfo info;
        if (ReadProjectJson(JoinPath(ProjectsFolder(), entry.name), info)) out.push_back(std::move(info));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ProjectInfo& a, const ProjectInfo& b) { return a.name < b.name; });
    return out;
}

// Reads all projects afresh on each call. Where several share an id, the first in ListProjects
// order is returned.
bool ProjectManager::FindProjectById(const std::string& id, ProjectInfo& info) {
    for (const ProjectInfo& project : ListProjects()) {
        if (project.id == id) {
            info = project;
            return true;
        }
    }
    info = ProjectInfo();
    return false;
}

// EnsureSkillsFolder also runs the migrations, so flat files from older layouts are already
// folders when the list is made.
std::vector<ProjectWorkflowInfo> ProjectManager::ListSkills(size_t limit) {
    if (!EnsureSkillsFolder()) return {};
    return ListEntriesWithFile(SkillsFolder(), "SKILL.md", limit);
}

// Unlike ListSkills this does not create the folder; a project without one gives an empty list.
std::vector<ProjectWorkflowInfo> ProjectManager::ListWorkflows(const std::string& projectRoot, size_t limit) {
    if (projectRoot.empty()) return {};
    MigrateFlatContractFiles(WorkflowsFolder(projectRoot), "WORKFLOW.md");
    return ListEntriesWithFile(WorkflowsFolder(projectRoot), "WORKFLOW.md", limit);
}

// True for direct children only. With the root "/r/Projects", "/r/Projects/A" passes, while the
// root itself and "/r/Projects/A/B" do not. The added slash keeps "/r/ProjectsOld" from matching
// as a prefix.
bool ProjectManager::IsUnderProjectsFolder(const std::string& path) {
    const std::string key = NormalizeFolderKey(path);
    const std::string root = NormalizeFolderKey(ProjectsFolder());
    if (key.empty() || root.empty() || key == root) return false;
    if (key.rfind(root + "/", 0) != 0) return false;
    const std::string rest = key.substr(root.size() + 1);
    return !rest.empty() && rest.find('/') == std::string::npos;
}

// Each check must pass before anything is removed: a direct child of the Projects folder, a real
// folder, and one holding project.json. The last keeps an ordinary folder that merely sits among
// the projects from being deleted.
bool ProjectManager::DeleteProject(const ProjectInfo& project, std::string& error) {
    error.clear();
    if (project.rootPath.empty()) {
        error = "Project root path is blank.";
        return false;
    }
    if (!IsUnderProjectsFolder(project.rootPath)) {
        error =
            "Refusing to delete project because its folder is not a direct child of the Corvantis Projects "
            "folder.";
        return false;
    }
    struct stat st {};
    // A link named like a project is not a project folder: never follow it.
    if (::lstat(project.rootPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "Project folder no longer exists.";
        return false;
    }
    if (!platform::IsRegularFile(JoinPath(project.rootPath, "project.json"))) {
        error = "Refusing to delete this folder because it does not contain project.json.";
        return false;
    }
    bool removed = false;
    std::string systemError;
    if (!RemoveTreeNoFollow(project.rootPath, &removed, &systemError)) {
        error = "Could not delete the project folder. It may be open in another program.";
        return false;
    }
    return true;
}

// True with an empty `status` means the whole text, true with a `status` means a shortened one. On
// false `text` is empty and `status` says why.
bool ProjectManager::LoadProjectMd(const std::string& projectRoot, std::string& text, std::string& status) {
    constexpr size_t kMaxBytes = 8000;
    constexpr size_t kBomBytes = 3;
    // The byte order mark, the 8000 bytes and one more to know that a cut is due.
    constexpr size_t kKeep = kBomBytes + kMaxBytes + 1;
    text.clear();
    status.clear();
    // An empty root would name "PROJECT.md" in the process's current folder.
    if (projectRoot.empty()) {
        status = "PROJECT.md is missing.";
        return false;
    }
    const std::string path = JoinPath(projectRoot, "PROJECT.md");
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        status = "PROJECT.md is missing.";
        return false;
    }
    // Non-blocking, and a regular file once open: a FIFO swapped in after the
    // stat never holds the prompt up.
    const platform::UniqueFd fd = platform::OpenRegularFile(path);
    if (!fd) {
        status = "PROJECT.md could not be opened.";
        return false;
    }
    std::string head;
    char buffer[1 << 14];
    bool readFailed = false;
    auto readSome = [&](size_t wanted) -> size_t {
        for (;;) {
            const ssize_t n = ::read(fd.Get(), buffer, std::min(wanted, sizeof buffer));
            if (n >= 0) return static_cast<size_t>(n);
            if (errno == EINTR) continue;
            readFailed = true;
            return 0;
        }
    };
    // One read may return fewer bytes than asked for, so the loop runs until the head is full or
    // the file ends.
    while (head.size() < kKeep) {
        const size_t got = readSome(kKeep - head.size());
        if (got == 0) break;
        head.append(buffer, got);
    }
    // A full head is 3 + 8000 + 1 = 8004 bytes. A file of exactly that size also sets `more`; the
    // next read then returns 0.
    const bool more = head.size() == kKeep;
    // After the mark is removed a full head still has 8001 bytes, enough to show that a cut is
    // due. A mark followed by exactly 8000 bytes passes uncut.
    if (head.size() >= kBomBytes && head.compare(0, kBomBytes, "\xEF\xBB\xBF") == 0) head.erase(0, kBomBytes);
    bool blank = TrimCopy(head).empty();
    // Only the head is kept: past it the file is read on only while it is
    // still blank, until one byte that is not.
    while (more && blank && !readFailed) {
        const size_t got = readSome(sizeof buffer);
        if (got == 0) break;
        blank = std::all_of(buffer, buffer + got,
                            [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    }
    // Tested before `blank`, since a read that failed early leaves a partial head that could pass
    // for a blank or complete file.
    if (readFailed) {
        status = "PROJECT.md could not be opened.";
        return false;
    }
    if (blank) {
        status = "PROJECT.md is blank.";
        return false;
    }
    if (head.size() > kMaxBytes) {
        // Never half a character: the cut moves back to where one starts.
        text = head.substr(0, Utf8SafeCutLength(head, kMaxBytes));
        status = "PROJECT.md was truncated to the first 8000 characters.";
        return true;
    }
    text = std::move(head);
    return true;
}
