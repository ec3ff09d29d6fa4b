#pragma once

// Projects and Skills as plain folders under the user root: "Projects/<name>"
// with project.json and PROJECT.md, "Skills/<slug>/SKILL.md". Static
// operations only; everything is read fresh from disk on every call.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct ProjectInfo {
    std::string id;
    std::string name;
    std::string rootPath;
    std::string createdAt;
    std::string updatedAt;
};

struct ProjectWorkflowInfo {
    std::string name;
    std::string path;
    int64_t size = 0;
};

// Sources, workflows and workflow scripts of one project (the project strip
// and the attach notice).
struct ProjectCounts {
    int sources = 0;
    int workflows = 0;
    int scripts = 0;
};

struct SkillImportPreview {
    std::string name;
    std::string targetName;
    std::string description;
    uint64_t fileCount = 0;
    uint64_t totalBytes = 0;
};

class ProjectManager {
public:
    static bool EnsureProjectsFolder();
    static std::string ProjectsFolder();
    static std::string SkillsFolder();
    static bool EnsureSkillsFolder();
    static std::string WorkflowsFolder(const std::string& projectRoot);

    static bool CreateProject(const std::string& name, ProjectInfo& created, std::string& error);
    static bool ReadProjectJson(const std::string& folder, ProjectInfo& info);
    static std::vector<ProjectInfo> ListProjects();
    static bool FindProjectById(const std::string& id, ProjectInfo& info);
    static bool IsUnderProjectsFolder(const std::string& path);
    static bool DeleteProject(const ProjectInfo& project, std::string& error);

    // Skills folders that hold a SKILL.md, sorted; cut to `limit` unless 0.
    static std::vector<ProjectWorkflowInfo> ListSkills(size_t limit = 0);
    static std::vector<ProjectWorkflowInfo> ListWorkflows(const std::string& projectRoot, size_t limit = 0);

    // Candidates for short references, sorted by name (reference resolution,
    // project_references.cpp).
    static std::vector<ProjectWorkflowInfo> ListSources(const std::string& projectRoot, size_t limit = 0);
    static std::vector<ProjectWorkflowInfo> ListWorkflowScripts(const std::string& projectRoot,
                                                                size_t limit = 0);
    static std::vector<ProjectWorkflowInfo> ListSkillScripts(size_t limit = 0);

    // The project's PROJECT.md contract for the prompt, byte order mark
    // removed, not trimmed, cut to at most 8000 bytes on a whole UTF-8
    // character: true when it was loaded. `status` is the sentence beside
    // either answer: missing, not openable, blank (false), truncated (true).
    static bool LoadProjectMd(const std::string& projectRoot, std::string& text, std::string& status);

    // Copies `files` into the project's Sources under names that never
    // replace one already there: streamed from a non-blocking descriptor of a
    // regular file, durably, and put in place by a rename that fails when the
    // name was taken meanwhile. `added` lists the copies in order, `skipped`
    // the paths left out ("<blank path>" for an empty one). False with
    // `error` when the project folder is gone, Sources cannot be made, or
    // nothing of a non-empty list was copied.
    static bool AddSourceFiles(const std::string& projectRoot, const std::vector<std::string>& files,
                               std::vector<ProjectWorkflowInfo>& added, std::vector<std::string>& skipped,
                               std::string& error);

    // One file for a short reference ("sources/q3 report", "skill/weekly",
    // "workflow script/run"): true with `out` set, or false with `out` empty
    // and a sentence in `error` (blank, not such a reference, ambiguous, not
    // found). Absolute paths are never resolved here.
    static bool ResolveSourceReference(const std::string& projectRoot, const std::string& reference,
                                       ProjectWorkflowInfo& out, std::string& error);
    static bool ResolveWorkflowReference(const std::string& projectRoot, const std::string& reference,
                                         ProjectWorkflowInfo& out, std::string& error);
    static bool ResolveWorkflowScriptReference(const std::string& projectRoot, const std::string& reference,
                                               ProjectWorkflowInfo& out, std::string& error);
    static bool ResolveSkillReference(const std::string& reference, ProjectWorkflowInfo& out,
                                      std::string& error);
    static bool ResolveSkillScriptReference(const std::string& reference, ProjectWorkflowInfo& out,
                                            std::string& error);

    static bool CreateSkillOrWorkflow(const std::string& baseFolder, bool isSkill, const std::string& name,
                                      bool withScript, ProjectWorkflowInfo& created,
                                      ProjectWorkflowInfo* script, std::string& error);
    static bool CreateWorkflow(const std::string& projectRoot, const std::string& name, bool withScript,
                               ProjectWorkflowInfo& created, ProjectWorkflowInfo* script, std::string& error);

    // Import and export (skill_archive.cpp).
    using FolderCallback = std::function<bool(const std::string& relative)>;
    using FileCallback = std::function<bool(const std::string& full, const std::string& relative)>;
    static bool IsSkippedSkillFolderName(const std::string& name);
    static bool CopySkillTree(const std::string& source, const std::string& prefix, int depth,
                              uint64_t& fileCount, uint64_t& totalBytes, const FolderCallback& onFolder,
                              const FileCallback& onFile, std::string& error);
    static bool ValidateSkillFolder(const std::string& folder, SkillImportPreview& preview,
                                    std::string& error);
    static bool ImportSkillFolder(const std::string& sourceFolder, ProjectWorkflowInfo& imported,
                                  std::string& error);
    static bool ImportSkillZip(const std::string& zipPath, std::string& tempFolder, std::string& skillFolder,
                               std::string& error);
    static bool ExportSkillToZip(const std::string& skillMdPath, const std::string& destZip,
                                 std::string& error);
};

// Store helpers shared by the project and Skill files.
std::string ProjectIdFromName(const std::string& name);
std::string SkillSlugFromName(const std::string& name);
std::string MakeUniqueChildName(const std::string& folder, const std::string& base, bool dashStyle);
std::string LastPathComponent(const std::string& path);
std::string NormalizeFolderKey(const std::string& path);
bool SafeArchiveEntryPath(const std::string& entry, std::string& normalized);
bool WriteTextFile(const std::string& path, const std::string& bytes);
// A durable write that never replaces: false when the name exists.
bool WriteNewTextFile(const std::string& path, const std::string& bytes);
// The full path of the first free name for a copy of `fileName` in
// `sourcesFolder`: the safe name, then "stem (2).ext" ... "stem (9999).ext"
// (only the last extension split off), then "(10000)" untested.
std::string MakeUniqueSourcePath(const std::string& sourcesFolder, const std::string& fileName);
int64_t FileSizeOf(const std::string& path);
bool EndsWithNoCase(const std::string& text, const std::string& lowerSuffix);
// Creates the folder with missing parents (0700); true when it exists afterwards.
bool MakeFolder(const std::string& path);
// Names of the entries directly in `folder`, sorted byte-wise; hidden ones
// (leading ".") left out. Links are reported with `isLink` so walkers can
// pass over them.
struct FolderEntry {
    std::string name;
    bool isDir = false;
    bool isFile = false;
    bool isLink = false;
};
bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries);
// The older layouts: global workflow files beside the user root's
// "Workflows" move into Skills; flat "<stem>.workflow.md" files become
// "<stem>/<contract>" folders. Existing targets are never replaced.
void MoveLegacyWorkflowsToSkills(const std::string& skillsFolder);
void MigrateFlatContractFiles(const std::string& folder, const std::string& contractFileName);
