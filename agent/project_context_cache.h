#pragma once

// The Skills and active-project text that ends every agent system prompt,
// and the project strip's counts. Listing folders and reading PROJECT.md
// for every request would be slow, so one cache per window keeps a snapshot
// of what the text depends on for 2 seconds and rebuilds the text only when
// the snapshot changed. GUI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "conversation/current_history.h"
#include "projects/project_manager.h"

class ChatHistory;

// Where the cache reads the disk: ProjectManager by default; tests wrap the
// calls to count them.
struct ProjectListings {
    std::function<std::vector<ProjectWorkflowInfo>(size_t limit)> listSkills;
    std::function<std::vector<ProjectWorkflowInfo>(size_t limit)> listSkillScripts;
    std::function<std::vector<ProjectWorkflowInfo>(const std::string& root, size_t limit)> listSources;
    std::function<std::vector<ProjectWorkflowInfo>(const std::string& root, size_t limit)> listWorkflows;
    std::function<std::vector<ProjectWorkflowInfo>(const std::string& root, size_t limit)>
        listWorkflowScripts;
    std::function<bool(const std::string& root, std::string& text, std::string& note)> loadProjectMd;

    static ProjectListings FromProjectManager();
};

// What the prompt text depends on. Two snapshots are equal only when every
// field is; the project values are 0 or empty without a project.
struct ProjectContextSnapshot {
    bool hasProject = false;
    std::string projectRoot;
    std::string projectName;
    int64_t skillsFolderTime = 0;
    uint64_t skillsFingerprint = 0;
    uint64_t skillScriptsFingerprint = 0;
    int64_t projectJsonTime = 0;
    int64_t projectMdTime = 0;
    int64_t sourcesFolderTime = 0;
    uint64_t sourcesFingerprint = 0;
    int64_t workflowsFolderTime = 0;
    uint64_t workflowsFingerprint = 0;
    uint64_t workflowScriptsFingerprint = 0;

    bool operator==(const ProjectContextSnapshot&) const = default;
};

// The listings one text is built from (at most 30 of each).
struct ProjectContextListings {
    std::vector<ProjectWorkflowInfo> skills;
    std::vector<ProjectWorkflowInfo> skillScripts;
    std::vector<ProjectWorkflowInfo> sources;
    std::vector<ProjectWorkflowInfo> workflows;
    std::vector<ProjectWorkflowInfo> workflowScripts;
};

class ProjectContextCache {
public:
    // Steady-clock time in nanoseconds.
    using Clock = std::function<int64_t()>;
    static constexpr int64_t kSnapshotLifetimeNs = 2000000000;
    static constexpr size_t kPromptListLimit = 30;

    // `history` is the window's conversation slot (the conversation object is
    // replaced when another chat opens); the cache never owns it.
    explicit ProjectContextCache(CurrentHistory history, Clock clock = Clock(),
                                 ProjectListings listings = ProjectListings::FromProjectManager());

    std::string GetPromptContext();
    ProjectCounts Refresh(const std::string& projectRoot);
    ProjectContextSnapshot BuildSnapshot();
    // Drops the snapshot and the counts, for changes the window itself made
    // on disk (a source added, a workflow created).
    void Invalidate();

    static uint64_t Fingerprint(const std::vector<ProjectWorkflowInfo>& items);

private:
    struct Project {
        bool attached = false;
        std::string root;
        std::string name;
    };
    Project CurrentProject() const;

    CurrentHistory m_history;
    Clock m_clock;
    ProjectListings m_listings;

    bool m_promptValid = false;
    ProjectContextSnapshot m_promptSnapshot;
    std::string m_promptText;

    bool m_snapshotValid = false;
    ProjectContextSnapshot m_snapshot;
    ProjectContextListings m_snapshotListings;
    int64_t m_snapshotTime = 0;

    bool m_countsValid = false;
    std::string m_countsRoot;
    ProjectCounts m_counts;
    int64_t m_countsTime = 0;
};

// The file system's modification time in 100-nanosecond ticks (links
// followed), or 0 for an empty path or one whose status cannot be read.
int64_t LastWriteTimeOrZero(const std::string& path);
// The folder that holds the item ("my-skill" for ".../my-skill/SKILL.md"),
// "/" and "\" both separating; the item's name when there is none.
std::string MakeDisplayRelativePath(const ProjectWorkflowInfo& item);
// "1023 B", "1.5 KB", "2.0 MB", "1.1 GB".
std::string PromptSizeText(int64_t bytes);

void BuildSkillsPromptSection(std::string& text, const std::vector<ProjectWorkflowInfo>& skills,
                              const std::vector<ProjectWorkflowInfo>& scripts);
// The skills section, then the project section when `root` is not empty.
std::string BuildActiveProjectPromptSection(const ProjectContextListings& listings, const std::string& name,
                                            const std::string& root, const ProjectListings& reader);
