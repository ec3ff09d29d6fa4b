/*
 * Builds the part of the system prompt that describes the Skills and the attached project, and
 * avoids listing folders and composing text when nothing has changed. GetPromptContext asks
 * BuildSnapshot for the state of the files, which is reused for a short time, and composes new
 * text only when that state differs from the one behind the stored text. Text and snapshot come
 * from the same stored listings, so these have to be replaced together. Refresh keeps its own
 * cache of file counts, and Invalidate ends the lifetime of both the snapshot and the counts.
 */
#include "agent/project_context_cache.h"

#include <sys/stat.h>

#include <chrono>

#include "agent/host_facts.h"
#include "app/path_helpers.h"
#include "conversation/chat_history.h"
#include "projects/skill_files.h"

namespace {

constexpr uint64_t kFingerprintBasis = 0x14650fb0739d0383ULL;
constexpr uint64_t kGoldenRatio = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kFnvBasis = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr size_t kDescriptionLimit = 500;

// A steady clock is not moved by changes to the system time, so the age of a cached value can't
// jump. Only differences between two readings mean anything.
int64_t SteadyNowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Bytes are taken as unsigned: a signed char from 0x80 up, as in a UTF-8 name, would be
// sign-extended and flip the upper bits of the hash too.
uint64_t Fnv1a(const std::string& bytes) {
    uint64_t h = kFnvBasis;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= kFnvPrime;
    }
    return h;
}

// Mixes shifted copies of the old value into the new one, so the order of the values matters and a
// swap of two list items normally gives another fingerprint.
void Combine(uint64_t& h, uint64_t v) {
    h ^= v + kGoldenRatio + (h << 6) + (h >> 2);
}

void AppendItem(std::string& text, const ProjectWorkflowInfo& item) {
    text += "    - " + item.name + " (" + PromptSizeText(item.size) + ")\n";
    text += "      " + item.path + "\n";
}

// An empty list gets a sentence in place of the heading, so the model is told that there is
// nothing instead of finding a gap.
void AppendList(std::string& text, const std::vector<ProjectWorkflowInfo>& items, const char* whenEmpty,
                const char* heading) {
    if (items.empty()) {
        text += whenEmpty;
        return;
    }
    text += heading;
    for (const ProjectWorkflowInfo& item : items) AppendItem(text, item);
}

// Fixed lines of the project section, in the reference wording with the
// Linux host facts put in.
std::string Fixed(const std::string& text) {
    // Give this literals only. A name or path sent through it would be altered wherever it
    // happened to contain a row's Windows text. The table is rebuilt on each call.
    return ApplyHostFacts(text, LinuxHostFacts());
}

}  // namespace

// Binds each listing to the static ProjectManager function of the same purpose. A hand-built
// ProjectListings may leave members unset, because the code here tests each one before calling it.
ProjectListings ProjectListings::FromProjectManager() {
    ProjectListings l;
    l.listSkills = [](size_t limit) { return ProjectManager::ListSkills(limit); };
    l.listSkillScripts = [](size_t limit) { return ProjectManager::ListSkillScripts(limit); };
    l.listSources = [](const std::string& root, size_t limit) {
        return ProjectManager::ListSources(root, limit);
    };
    l.listWorkflows = [](const std::string& root, size_t limit) {
        return ProjectManager::ListWorkflows(root, limit);
    };
    l.listWorkflowScripts = [](const std::string& root, size_t limit) {
        return ProjectManager::ListWorkflowScripts(root, limit);
    };
    l.loadProjectMd = [](const std::string& root, std::string& text, std::string& note) {
        return ProjectManager::LoadProjectMd(root, text, note);
    };
    return l;
}

// Counts in steps of 100 nanoseconds: 2 seconds and 500 nanoseconds give 20,000,005. An empty path
// and a failed stat both give 0, so a file that appears or vanishes changes the value as an edit
// does.
int64_t LastWriteTimeOrZero(const std::string& path) {
    if (path.empty()) return 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 +
           static_cast<int64_t>(st.st_mtim.tv_nsec / 100);
}

// Returns the name of the folder that holds the file. For "/skills/pdf/SKILL.md" the last
// separator is at 11 and the one before at 7, so the 3 characters from 8 give "pdf".
std::string MakeDisplayRelativePath(const ProjectWorkflowInfo& item) {
    const size_t last = item.path.find_last_of("/\\");
    // With no separator, or only the leading one, there is no folder to name. The test for 0 also
    // keeps `last - 1` from wrapping around.
    if (last == std::string::npos || last == 0) return item.name;
    const size_t before = item.path.find_last_of("/\\", last - 1);
    const size_t start = before == std::string::npos ? 0 : before + 1;
    const std::string folder = item.path.substr(start, last - start);
    // Two separators in a row, as in "a//b", leave nothing between them.
    return folder.empty() ? item.name : folder;
}

// A negative size is shown as 0; the cast alone would turn it into a huge number.
std::string PromptSizeText(int64_t bytes) {
    return FormatSizeOneDecimal(bytes > 0 ? static_cast<uint64_t>(bytes) : 0);
}

// Covers name, path, size and change time of each item in list order, so a rename, an edit, an
// addition or a removal shows up. An edit that keeps the size is noticed by its time. It costs one
// stat call per item.
uint64_t ProjectContextCache::Fingerprint(const std::vector<ProjectWorkflowInfo>& items) {
    uint64_t h = kFingerprintBasis;
    Combine(h, static_cast<uint64_t>(items.size()));
    for (const ProjectWorkflowInfo& item : items) {
        Combine(h, Fnv1a(item.name));
        Combine(h, Fnv1a(item.path));
        Combine(h, static_cast<uint64_t>(item.size));
        Combine(h, static_cast<uint64_t>(LastWriteTimeOrZero(item.path)));
    }
    return h;
}

// Appends to `text` and adds nothing, not even the heading, when both lists are empty. The head of
// each SKILL.md is read here, so that reading happens when text is composed and not on every
// request.
void BuildSkillsPromptSection(std::string& text, const std::vector<ProjectWorkflowInfo>& skills,
                              const std::vector<ProjectWorkflowInfo>& scripts) {
    if (skills.empty() && scripts.empty()) return;
    text += "Corvantis Skills (cross-project; available even when no project is attached):\n";
    text += "  Folder: " + ProjectManager::SkillsFolder() + "\n";
    text += Fixed(
        "  Skill execution grounding rule: when the user asks to use, run, invoke, or continue a named "
        "Skill, "
        "the first tool call for that Skill request MUST read the listed SKILL.md contract path, even if "
        "that "
        "Skill was just drafted or used earlier in this same chat. Do not run a Skill helper, PowerShell "
        "step, "
        "or one-off replacement before reading the saved Skill contract.\n");
    text += Fixed(
        "  After the saved SKILL.md is read, treat that contract and the saved files in the Skill folder as "
        "the source of truth. Do not substitute temporary workspace scripts, design-time test scripts, or "
        "remembered helper names from an earlier Skill-design conversation unless the saved SKILL.md "
        "explicitly directs that exact file.\n");
    text += Fixed(
        "  Use a Skill by reading its SKILL.md contract first, then following its steps using normal tools "
        "and "
        "approval rules. python_run_script can run a Skill's .py helper (same folder or its scripts "
        "subfolder) "
        "by filename or in-lane path. If the helper needs runtime inputs, put the helper filename/path on "
        "the "
        "first args line and each optional command-line argument on its own later line; never call "
        "python_run_script with only data arguments and no .py script filename/path. Skill helper scripts "
        "are "
        "files, not tool names: never call the .py filename or Skill name directly as a tool. If an active "
        "project has a project workflow with the same name, the project workflow takes precedence.\n");
    if (!skills.empty()) {
        text += "  Skills (read the listed SKILL.md contract path before using one):\n";
        for (const ProjectWorkflowInfo& skill : skills) {
            // Shows the folder's name, since the contract files are all called SKILL.md and their
            // own names would not tell the Skills apart.
            text += "    - " + MakeDisplayRelativePath(skill) + " contract (" + PromptSizeText(skill.size) +
                    ")\n";
            text += "      SKILL.md: " + skill.path + "\n";
            // Without a description the line is left out and the Skill is still listed.
            const std::string description =
                ReadFrontmatterField(ReadSkillFileHead(skill.path), "description", kDescriptionLimit);
            if (!description.empty()) text += "      Description: " + description + "\n";
        }
    }
    if (!scripts.empty()) {
        text +=
            "  Skill Python helper scripts (run only after reading the matching Skill and only when "
            "needed):\n";
        for (const ProjectWorkflowInfo& script : scripts) AppendItem(text, script);
    }
}

// The Skills come first and stand alone when `root` is empty. File names are taken from `listings`
// as given; only PROJECT.md is loaded through `reader`, which makes this the place where its
// current content enters the prompt.
std::string BuildActiveProjectPromptSection(const ProjectContextListings& listings, const std::string& name,
                                            const std::string& root, const ProjectListings& reader) {
    std::string text;
    BuildSkillsPromptSection(text, listings.skills, listings.skillScripts);
    if (root.empty()) return RepairUtf8(text);

    std::string contract;
    std::string note;
    // Without a loader this is false and `note` stays empty, so the section ends with the plain
    // "was not loaded" line.
    const bool loaded = reader.loadProjectMd && reader.loadProjectMd(root, contract, note);
    text += "Active project:\n";
    text += "  Name: " + name + "\n";
    text += "  Root: " + root + "\n";
    text += "  PROJECT.md: " + JoinPath(root, "PROJECT.md") + "\n";
    text += "  Sources folder: " + JoinPath(root, "Sources") + "\n";
    // The root stays outside Fixed so that a user's path is not rewritten. The literal needs its
    // line end to match its row; with root "/home/p" the line ends in "/home/p/Notes".
    text += "  Notes folder: " + root + Fixed("\\Notes\n");
    text += "  Project Workflows folder: " + JoinPath(root, "Workflows") + "\n";
    // The compiler joins these literals into one string before the call, so a row still matches
    // where its text runs across several of them, as the list of lanes does. Moving part of such a
    // phrase into a separate call would break the match.
    text += Fixed(
        "  This is a long-lived project folder attached to the current chat. Chat workspace files remain "
        "separate from project files.\n"
        "  PROJECT.md is loaded into this system prompt on every request while the project is attached. "
        "Treat "
        "it as the project contract for project-related work.\n"
        "  Project-relative paths are supported by tools for the standard project lanes: Inputs\\, "
        "Outputs\\, "
        "Workflows\\, Notes\\, Sources\\, Templates\\, PROJECT.md, and project.json resolve under the active "
        "project root. Use those short project-relative paths for durable project files instead of writing "
        "them to the chat workspace.\n"
        "  The active project root is an allowed write root for write/mkdir/edit/delete. Other arbitrary "
        "relative paths still resolve against the chat workspace, so prefer the standard project lane "
        "prefixes "
        "above for project files.\n"
        "  Follow PROJECT.md for project-related requests. For unrelated general questions or casual chat, "
        "answer normally and do not force the request into this project.\n"
        "  Do not invent project sources, templates, workflows, or policies that are not provided. Do not "
        "modify PROJECT.md or other project files unless the user explicitly asks.\n"
        "  Project-aware file use: when the user asks to inspect, summarize, open, extract, report on, or "
        "fill "
        "a file that appears in Project Sources, use the listed project source path or the source filename "
        "with the appropriate read/open/helper tool. Source files are read-only reference inputs; built-in "
        "helper artifacts still save to the chat folder unless a project workflow or the user explicitly "
        "asks "
        "for a project output path.\n"
        "  Project workflows: workflow files are reusable Markdown instruction plans in Workflows/. When the "
        "user asks to run or use a workflow, read the relevant workflow file first, then follow its steps "
        "using normal tools and approval rules. A workflow file is not automatic code execution by itself.\n"
        "  Project workflow Python scripts: optional .py helper scripts may live in Workflows/. Do not run a "
        "project workflow script unless the workflow file or user request calls for it. python_run_script "
        "can "
        "run an active project's workflow script by filename or in-lane path; if the script needs runtime "
        "inputs, put the script filename/path on the first args line and each optional command-line argument "
        "on its own later line. read/open/ls/write/edit/delete/mkdir can use Workflows\\... project-relative "
        "paths; scripts run from the conversation workspace and can infer the project root from their own "
        "file path.\n"
        "  Project notes: durable project-specific memory lives in Notes/NOTES.md. If the user says save "
        "this "
        "to my notes while this project is active, use notes_append so the full note is saved to project "
        "notes "
        "and a compact pointer is saved to global NOTES.md. If the user specifically says project notes, use "
        "project_notes_append.\n");
    AppendList(
        text, listings.sources, "  Project sources: none attached yet.\n",
        "  Project source files in Sources/ (names and paths only; use tools/helpers to inspect contents "
        "when needed):\n");
    AppendList(text, listings.workflows, "  Project workflows: none created yet.\n",
               "  Project workflow files in Workflows/ (read the workflow file before running/using it):\n");
    AppendList(
        text, listings.workflowScripts, "  Project workflow Python scripts: none created yet.\n",
        "  Project workflow Python scripts in Workflows/ (run only after reading the matching workflow "
        "and only when needed):\n");
    // The contract goes in word for word between two marker lines, and an empty contract still
    // gets both. A note can accompany a successful load as well as a failed one.
    if (loaded) {
        text += "\nProject contract loaded from PROJECT.md:\n";
        text += "--- PROJECT.md START ---\n";
        text += contract;
        // Puts the END marker on a line of its own when the contract has no final line break.
        if (!contract.empty() && contract.back() != '\n') text += "\n";
        text += "--- PROJECT.md END ---\n";
        if (!note.empty()) text += "Project contract note: " + note + "\n";
    } else {
        text += "PROJECT.md was not loaded";
        if (!note.empty()) text += ": " + note;
        text += "\n";
    }
    // File names and PROJECT.md are the user's bytes; the prompt travels as
    // JSON and must be valid UTF-8.
    return RepairUtf8(text);
}

// Without a clock the steady one is used. A clock passed in has to count nanoseconds, because its
// readings are compared with kSnapshotLifetimeNs.
ProjectContextCache::ProjectContextCache(CurrentHistory history, Clock clock, ProjectListings listings)
    : m_history(std::move(history)),
      m_clock(clock ? std::move(clock) : Clock(SteadyNowNs)),
      m_listings(std::move(listings)) {}

// A project counts as attached only when both its id and its root are set; otherwise all fields
// stay empty, so a leftover name or root can't reach the prompt. The name itself may be empty.
ProjectContextCache::Project ProjectContextCache::CurrentProject() const {
    Project project;
    const ChatHistory* history = m_history.get();
    if (!history || history->GetProjectId().empty() || history->GetProjectRoot().empty()) return project;
    project.attached = true;
    project.root = history->GetProjectRoot();
    project.name = history->GetProjectName();
    return project;
}

// Returns the stored snapshot while it is fresh and belongs to the current project; otherwise it
// lists everything again and replaces snapshot, listings and time.
ProjectContextSnapshot ProjectContextCache::BuildSnapshot() {
    const int64_t now = m_clock();
    const Project project = CurrentProject();
    // The conversation's own project fields cost nothing to read: a chat that
    // was attached, switched or opened meanwhile never gets the old project's
    // text, even inside the 2 seconds.
    const bool sameProject = m_snapshot.hasProject == project.attached &&
                             m_snapshot.projectRoot == project.root && m_snapshot.projectName == project.name;
    // The age has to be below the lifetime: with 2 seconds, a snapshot taken at 10 s still serves
    // at 11.9 s and is replaced at 12 s.
    if (m_snapshotValid && sameProject && now - m_snapshotTime < kSnapshotLifetimeNs) return m_snapshot;

    // Works on local copies until the end, so an exception from a listing leaves the stored
    // snapshot and its listings as they were.
    ProjectContextSnapshot s;
    ProjectContextListings lists;
    s.hasProject = project.attached;
    s.projectRoot = project.root;
    s.projectName = project.name;
    // A folder's time changes when entries are added or removed, not when a file in it is edited;
    // the fingerprint below covers the edits.
    s.skillsFolderTime = LastWriteTimeOrZero(ProjectManager::SkillsFolder());
    if (m_listings.listSkills) lists.skills = m_listings.listSkills(kPromptListLimit);
    s.skillsFingerprint = Fingerprint(lists.skills);
    if (m_listings.listSkillScripts) lists.skillScripts = m_listings.listSkillScripts(kPromptListLimit);
    s.skillScriptsFingerprint = Fingerprint(lists.skillScripts);
    // Without a project these fields keep their initial values and the project lists stay empty.
    if (project.attached) {
        s.projectJsonTime = LastWriteTimeOrZero(JoinPath(project.root, "project.json"));
        // PROJECT.md is in none of the lists, so its change time is recorded separately to stand
        // for its content.
        s.projectMdTime = LastWriteTimeOrZero(JoinPath(project.root, "PROJECT.md"));
        s.sourcesFolderTime = LastWriteTimeOrZero(JoinPath(project.root, "Sources"));
        if (m_listings.listSources) lists.sources = m_listings.listSources(project.root, kPromptListLimit);
        s.sourcesFingerprint = Fingerprint(lists.sources);
        s.workflowsFolderTime = LastWriteTimeOrZero(JoinPath(project.root, "Workflows"));
        if (m_listings.listWorkflows)
            lists.workflows = m_listings.listWorkflows(project.root, kPromptListLimit);
        s.workflowsFingerprint = Fingerprint(lists.workflows);
        if (m_listings.listWorkflowScripts)
            lists.workflowScripts = m_listings.listWorkflowScripts(project.root, kPromptListLimit);
        s.workflowScriptsFingerprint = Fingerprint(lists.workflowScripts);
    }
    m_snapshot = s;
    // Has to be replaced together with the snapshot: GetPromptContext composes its text from these
    // lists and stores it under that snapshot.
    m_snapshotListings = std::move(lists);
    // Uses the time read at the start, so slow listings count towards the snapshot's age.
    m_snapshotTime = now;
    m_snapshotValid = true;
    return m_snapshot;
}

// Works in two steps: the snapshot limits how often the disk is read, and comparing it with the
// previous one limits how often text is composed. An edit to a file can therefore go unseen until
// the current snapshot expires or Invalidate is called.
std::string ProjectContextCache::GetPromptContext() {
    const ProjectContextSnapshot snapshot = BuildSnapshot();
    if (m_promptValid && m_promptSnapshot == snapshot) return m_promptText;
    // The text comes from the listings the snapshot was taken from, so the
    // folders are listed once per snapshot.
    m_promptText = BuildActiveProjectPromptSection(m_snapshotListings, snapshot.projectName,
                                                   snapshot.hasProject ? snapshot.projectRoot : std::string(),
                                                   m_listings);
    // Recorded after the text is complete, so a failure while composing leaves the old text paired
    // with its old snapshot.
    m_promptSnapshot = snapshot;
    m_promptValid = true;
    return m_promptText;
}

// Takes the root from the caller and not from the chat history, and remembers it, so asking about
// another root counts afresh at once. It shares the lifetime length with the snapshot but has its
// own time and flag.
ProjectCounts ProjectContextCache::Refresh(const std::string& projectRoot) {
    const int64_t now = m_clock();
    if (m_countsValid && m_countsRoot == projectRoot && now - m_countsTime < kSnapshotLifetimeNs)
        return m_counts;
    ProjectCounts counts;
    // An empty root calls no listing. The listings get a limit of 0 here instead of the
    // kPromptListLimit used for the prompt.
    if (!projectRoot.empty()) {
        if (m_listings.listSources)
            counts.sources = static_cast<int>(m_listings.listSources(projectRoot, 0).size());
        if (m_listings.listWorkflows)
            counts.workflows = static_cast<int>(m_listings.listWorkflows(projectRoot, 0).size());
        if (m_listings.listWorkflowScripts)
            counts.scripts = static_cast<int>(m_listings.listWorkflowScripts(projectRoot, 0).size());
    }
    // The empty root is remembered like any other, so repeated calls without a project are
    // answered from the cache.
    m_countsRoot = projectRoot;
    m_counts = counts;
    m_countsTime = now;
    m_countsValid = true;
    return m_counts;
}

// The composed text stays stored on purpose of the comparison in GetPromptContext: the next call
// takes a new snapshot and reuses the text if that snapshot turns out equal.
void ProjectContextCache::Invalidate() {
    m_snapshotValid = false;
    m_countsValid = false;
}
