// Short references to project sources, workflows, Skills and their scripts,
// resolved to one file each. Every call lists its folder afresh.

#include <algorithm>
#include <functional>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/fs.h"
#include "projects/project_manager.h"

namespace {

using Infos = std::vector<ProjectWorkflowInfo>;

// Sorting comes before the cut, so a limit keeps the first names in byte order, where "Z.py"
// precedes "a.py". A limit of 0 leaves the list whole. Entries with equal names from different
// folders may come out in either order.
void SortAndLimit(Infos& list, size_t limit) {
    std::sort(list.begin(), list.end(),
              [](const ProjectWorkflowInfo& a, const ProjectWorkflowInfo& b) { return a.name < b.name; });
    if (limit != 0 && list.size() > limit) list.resize(limit);
}

// Links are passed over, so a script is listed from the folder that really holds it.
bool IsPyFile(const FolderEntry& entry) {
    return entry.isFile && !entry.isLink && EndsWithNoCase(entry.name, ".py");
}

// Appends to `out` without clearing it, so one list can be built from several folders. A folder
// that can't be listed adds nothing, which lets callers pass a "scripts" subfolder without
// checking that it exists.
void AddPyFiles(const std::string& folder, Infos& out) {
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, entries)) return;
    for (const FolderEntry& entry : entries)
        if (IsPyFile(entry)) {
            const std::string path = JoinPath(folder, entry.name);
            out.push_back({entry.name, path, FileSizeOf(path)});
        }
}

// Collects scripts from three places: directly in `folder`, in each subfolder that holds
// `contractFile`, and in that subfolder's "scripts". It goes no deeper. Names are bare filenames,
// so two subfolders can both contribute a "run.py", told apart by path.
Infos ListScriptsInFolder(const std::string& folder, const std::string& contractFile, size_t limit) {
    Infos out;
    std::vector<FolderEntry> entries;
    if (folder.empty() || !ListFolder(folder, entries)) return out;
    AddPyFiles(folder, out);
    for (const FolderEntry& entry : entries) {
        if (!entry.isDir || entry.isLink) continue;
        const std::string sub = JoinPath(folder, entry.name);
        // The contract file is what makes a subfolder a workflow or Skill. Without it, neither the
        // subfolder nor its "scripts" is searched.
        if (!platform::PathExists(JoinPath(sub, contractFile))) continue;
        AddPyFiles(sub, out);
        AddPyFiles(JoinPath(sub, "scripts"), out);
    }
    // Each folder was listed in its own order, so the combined list has to be sorted again before
    // the limit applies.
    SortAndLimit(out, limit);
    return out;
}

// Quotes, "\" and leading "./" cleaned, then the set's prefixes removed as
// often as one matches.
std::string StripPrefixes(const std::string& reference, const std::vector<std::string>& prefixes) {
    std::string text = NormalizeReferenceText(StripQuotesAndTrim(reference));
    bool again = true;
    // After a removal the search starts over from the first prefix, so stacked ones go too: with
    // kNamedPrefixes, "Skills/workflow/weekly" becomes "workflow/weekly", then "weekly". Each
    // removal shortens the text, so the loop ends.
    while (again) {
        again = false;
        for (const std::string& prefix : prefixes)
            if (StartsWithNoCase(text, prefix)) {
                text.erase(0, prefix.size());
                again = true;
                break;
            }
    }
    // Removing a prefix can expose a space, as in "sources/ q3", so the text is trimmed once more.
    // A reference that was nothing but a prefix ends up empty here.
    return TrimCopy(text);
}

// The closing "/" in each prefix keeps a file called "sources.txt" intact. It also means no prefix
// is the start of another, so their order in these lists doesn't affect the result.
const std::vector<std::string> kSourcePrefixes = {"sources/", "source/", "project sources/",
                                                  "project source/"};
// Shared by the workflow and Skill resolvers. The prefix doesn't choose the kind; the method
// called does, so "skill/weekly" given to the workflow resolver is looked up as "weekly" among
// workflows.
const std::vector<std::string> kNamedPrefixes = {
    "skills/", "skill/", "workflows/", "workflow/", "project workflows/", "project workflow/"};
const std::vector<std::string> kScriptPrefixes = {"skill scripts/",
                                                  "skill script/",
                                                  "skills/",
                                                  "skill/",
                                                  "workflow scripts/",
                                                  "workflow script/",
                                                  "project workflow scripts/",
                                                  "project workflow script/",
                                                  "workflows/",
                                                  "workflow/",
                                                  "project workflows/",
                                                  "project workflow/"};

// Refuses a ":" anywhere, as in a drive letter or a URL, and a leading "/". It is applied after
// the prefixes are gone, so it judges what remains of the reference.
bool NotAReference(const std::string& key) {
    return key.find(':') != std::string::npos || key.rfind("/", 0) == 0;
}

// The file-name part without its last extension, lower-cased ('Q3
// Report.PDF' gives 'q3 report'; a leading dot starts a name, not an
// extension).
std::string LowerStemOf(const std::string& nameOrPath) {
    const size_t slash = nameOrPath.rfind('/');
    const std::string leaf = slash == std::string::npos ? nameOrPath : nameOrPath.substr(slash + 1);
    return ToLowerCopy(SplitFileExtension(leaf).first);
}

// Drops a further ".workflow" from the stem, so "Weekly.workflow.md" gives "weekly" where
// LowerStemOf gives "weekly.workflow".
std::string LowerBareStem(const std::string& nameOrPath) {
    std::string stem = LowerStemOf(nameOrPath);
    const std::string suffix = ".workflow";
    // The suffix is 9 characters long. Requiring more than that keeps a stem that is just
    // ".workflow" from becoming empty, and also keeps the subtraction from wrapping around.
    if (stem.size() > 9 && stem.compare(stem.size() - suffix.size(), suffix.size(), suffix) == 0)
        stem.resize(stem.size() - suffix.size());
    return stem;
}

// Paths compare byte for byte: "Report.pdf" and "report.pdf" are two files
// here, so a name that fits both is ambiguous, never quietly the first.
void AddMatchUnique(Infos& matches, const ProjectWorkflowInfo& entry) {
    for (const ProjectWorkflowInfo& m : matches)
        if (m.path == entry.path) return;
    matches.push_back(entry);
}

// An entry with the lower-cased forms every pass compares, made once per
// resolution rather than once per pass.
struct Candidate {
    // Points into the list given to Candidates(), so that list must outlive the candidates and
    // must not be resized meanwhile.
    const ProjectWorkflowInfo* entry;
    std::string name;      // lower-cased
    std::string stem;      // LowerStemOf
    std::string bareStem;  // LowerBareStem
};

std::vector<Candidate> Candidates(const Infos& entries) {
    std::vector<Candidate> out;
    out.reserve(entries.size());
    for (const ProjectWorkflowInfo& entry : entries) {
        std::string stem = LowerStemOf(entry.name);
        std::string bare = LowerBareStem(entry.name);
        out.push_back({&entry, ToLowerCopy(entry.name), std::move(stem), std::move(bare)});
    }
    return out;
}

using PassFn = std::function<bool(const Candidate&)>;

// Runs the passes in order: one match resolves, several are ambiguous, none
// goes on to the next pass.
bool RunPasses(const Infos& entries, const std::vector<PassFn>& passes, const std::string& key,
               const std::string& ambiguous, const std::string& missing, ProjectWorkflowInfo& out,
               std::string& error) {
    const std::vector<Candidate> candidates = Candidates(entries);
    // Passes run from strict to loose, and the first one with a match decides. With "q3.pdf",
    // "q3.txt" and "q3 notes.txt", the key "q3.pdf" resolves on the exact name, while "q3" fits
    // two stems and stops as ambiguous without reaching the substring pass.
    for (const PassFn& pass : passes) {
        Infos matches;
        for (const Candidate& candidate : candidates)
            if (pass(candidate)) AddMatchUnique(matches, *candidate.entry);
        if (matches.size() == 1) {
            // `out` is written on success alone; after a failure it still holds what the caller
            // put there, which CleanKey has already emptied.
            out = matches[0];
            return true;
        }
        if (matches.size() > 1) {
            error = ambiguous + key;
            return false;
        }
    }
    error = missing + key;
    return false;
}

// Tries the exact name, then the stem with or without ".workflow", then a substring of the name.
// Both "weekly" and "weekly.workflow" therefore find "weekly.workflow.md" in the second pass.
// `kindWord` is used for the error sentences.
bool MatchNamedEntry(const Infos& entries, const std::string& key, const std::string& kindWord,
                     ProjectWorkflowInfo& out, std::string& error) {
    if (entries.empty()) {
        error = "No matching " + kindWord + " found.";
        return false;
    }
    const std::string w = ToLowerCopy(NormalizeReferenceText(key));
    // The lambdas hold `w` by reference, so they must not outlive this call.
    const std::vector<PassFn> passes = {
        [&](const Candidate& c) { return c.name == w; },
        [&](const Candidate& c) { return c.bareStem == w || c.stem == w; },
        [&](const Candidate& c) { return c.name.find(w) != std::string::npos; }};
    return RunPasses(entries, passes, key,
                     kindWord + " reference is ambiguous: ", "No matching " + kindWord + " found: ", out,
                     error);
}

// Like MatchNamedEntry, but it also compares the key without its extension, because the script
// resolvers have made sure that the key ends in ".py".
bool MatchNamedScript(const Infos& entries, const std::string& key, const std::string& kindWord,
                      ProjectWorkflowInfo& out, std::string& error) {
    if (entries.empty()) {
        error = "No matching " + kindWord + " found.";
        return false;
    }
    const std::string w = ToLowerCopy(NormalizeReferenceText(key));
    const std::string ws = LowerStemOf(key);
    const std::vector<PassFn> passes = {
        [&](const Candidate& c) { return c.name == w; }, [&](const Candidate& c) { return c.stem == ws; },
        [&](const Candidate& c) {
            // The stem test makes the loose pass useful for keys with an extension: "run.py" is
            // not contained in "run_all.py", but "run" is contained in "run_all".
            return c.name.find(w) != std::string::npos || c.stem.find(ws) != std::string::npos;
        }};
    return RunPasses(entries, passes, key,
                     kindWord + " reference is ambiguous: ", "No matching " + kindWord + " found: ", out,
                     error);
}

// Shared first steps: clear the outputs, clean the key, check its shape.
bool CleanKey(const std::string& reference, const std::vector<std::string>& prefixes, const char* blank,
              const char* shape, std::string& key, ProjectWorkflowInfo& out, std::string& error) {
    // Both outputs are reset before the first check, so an early return leaves `out` empty and a
    // later success leaves no old sentence in `error`.
    out = ProjectWorkflowInfo();
    error.clear();
    key = StripPrefixes(reference, prefixes);
    // Tested after the prefixes are removed, so "sources/" alone counts as blank.
    if (key.empty()) {
        error = blank;
        return false;
    }
    if (NotAReference(key)) {
        error = shape;
        return false;
    }
    return true;
}

bool EndsWithPy(const std::string& key) {
    return EndsWithNoCase(key, ".py");
}

}  // namespace

// Lists the files directly in Sources and doesn't descend into subfolders. An empty root or a
// folder that can't be listed gives an empty list, the same answer as a project without sources.
std::vector<ProjectWorkflowInfo> ProjectManager::ListSources(const std::string& projectRoot, size_t limit) {
    Infos out;
    if (projectRoot.empty()) return out;
    const std::string folder = JoinPath(projectRoot, "Sources");
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, entries)) return out;
    for (const FolderEntry& entry : entries)
        if (entry.isFile) {
            const std::string path = JoinPath(folder, entry.name);
            out.push_back({entry.name, path, FileSizeOf(path)});
        }
    SortAndLimit(out, limit);
    return out;
}

std::vector<ProjectWorkflowInfo> ProjectManager::ListWorkflowScripts(const std::string& projectRoot,
                                                                     size_t limit) {
    if (projectRoot.empty()) return {};
    // Must run before the listing: flat "<stem>.workflow.md" files become folders with a
    // WORKFLOW.md, and subfolders are searched for scripts only when they hold one. Listing can
    // therefore change the disk.
    MigrateFlatContractFiles(WorkflowsFolder(projectRoot), "WORKFLOW.md");
    return ListScriptsInFolder(WorkflowsFolder(projectRoot), "WORKFLOW.md", limit);
}

std::vector<ProjectWorkflowInfo> ProjectManager::ListSkillScripts(size_t limit) {
    // The Skills folder is created if needed; when that fails, the result is an empty list rather
    // than an error.
    if (!EnsureSkillsFolder()) return {};
    return ListScriptsInFolder(SkillsFolder(), "SKILL.md", limit);
}

bool ProjectManager::ResolveSourceReference(const std::string& projectRoot, const std::string& reference,
                                            ProjectWorkflowInfo& out, std::string& error) {
    std::string key;
    if (!CleanKey(reference, kSourcePrefixes, "Project source reference is blank.",
                  "Not a project source reference.", key, out, error))
        return false;
    // The list is taken without a limit, because a cut one could hide a second match and make an
    // ambiguous reference look unique.
    const Infos sources = ListSources(projectRoot, 0);
    if (sources.empty()) {
        error = "This project has no source files in Sources/.";
        return false;
    }
    const std::string w = ToLowerCopy(NormalizeReferenceText(key));
    // The stem is compared with the whole key, extension included. "q3 report" finds "Q3
    // Report.PDF", but "q3 report.docx" does not.
    const std::vector<PassFn> passes = {
        [&](const Candidate& c) { return c.name == w; }, [&](const Candidate& c) { return c.stem == w; },
        [&](const Candidate& c) { return c.name.find(w) != std::string::npos; }};
    const bool found = RunPasses(sources, passes, key, "Project source reference is ambiguous: ",
                                 "No matching project source found in Sources/: ", out, error);
    if (!found) out = ProjectWorkflowInfo();
    return found;
}

bool ProjectManager::ResolveWorkflowReference(const std::string& projectRoot, const std::string& reference,
                                              ProjectWorkflowInfo& out, std::string& error) {
    std::string key;
    if (!CleanKey(reference, kNamedPrefixes, "Project workflow reference is blank.",
                  "Not a project workflow reference.", key, out, error))
        return false;
    const Infos workflows = ListWorkflows(projectRoot, 0);
    if (workflows.empty()) {
        error = "This project has no workflow files in Workflows/.";
        return false;
    }
    return MatchNamedEntry(workflows, key, "project workflow", out, error);
}

bool ProjectManager::ResolveSkillReference(const std::string& reference, ProjectWorkflowInfo& out,
                                           std::string& error) {
    std::string key;
    if (!CleanKey(reference, kNamedPrefixes, "Skill reference is blank.", "Not a Skill reference.", key, out,
                  error))
        return false;
    const Infos skills = ListSkills(0);
    if (skills.empty()) {
        error = "There are no Skill files in Corvantis/Skills.";
        return false;
    }
    return MatchNamedEntry(skills, key, "Skill", out, error);
}

// Accepts a bare script name or a path with a workflow folder. "Workflows/reports/scripts/run"
// loses its prefix, splits into folder "reports" and key "run", and is then matched as "run.py".
bool ProjectManager::ResolveWorkflowScriptReference(const std::string& projectRoot,
                                                    const std::string& reference, ProjectWorkflowInfo& out,
                                                    std::string& error) {
    std::string key;
    if (!CleanKey(reference, kScriptPrefixes, "Project workflow script reference is blank.",
                  "Not a project workflow script reference.", key, out, error))
        return false;
    std::string folder;
    const size_t first = key.find_first_of("/\\");
    if (first != std::string::npos) {
        // The folder is the first part and the key the last; parts between them, such as
        // "scripts", are dropped. The folder must be read first, since the next line overwrites
        // the key.
        folder = key.substr(0, first);
        key = key.substr(key.find_last_of("/\\") + 1);
        // A path that stops at the folder, such as "reports/", leaves no script name to look for.
        if (folder.empty() || key.empty()) {
            error =
                "Project workflow script path must end in a script filename, e.g. "
                "Workflows/<folder>/<script>.py.";
            return false;
        }
    }
    // The extension is added only when the key has no dot at all: "run" becomes "run.py", while
    // "run.v2" stays as it is and is refused below.
    if (key.find('.') == std::string::npos) key += ".py";
    if (!EndsWithPy(key)) {
        error = "Project workflow scripts must be .py files.";
        return false;
    }
    const Infos scripts = ListWorkflowScripts(projectRoot, 0);
    if (scripts.empty()) {
        error =
            "This project has no runnable workflow scripts (.py) in Workflows/ " GLYPH_EM_DASH
            " checked flat "
            "files, workflow folders, and their scripts/ subfolders. Create one with python_create_script.";
        return false;
    }
    // Matching goes by filename over all the project's workflow scripts; the requested folder is
    // compared with the result afterwards.
    if (!MatchNamedScript(scripts, key, "project workflow script", out, error)) return false;
    // The slashes on both sides make the folder match as a whole path part, so "report" is not
    // satisfied by "/reports/". Case is ignored.
    if (!folder.empty() && ToLowerCopy(out.path).find("/" + ToLowerCopy(folder) + "/") == std::string::npos) {
        error = "Project workflow script " + key + " resolved outside the requested Workflows/" + folder +
                "/ folder (found: " + out.path + "). Use the bare form " + key +
                " or the script's absolute path.";
        // The match had already filled `out`, so it must be emptied to keep the promise for a
        // false return. This comes after the message, which still needs out.path.
        out = ProjectWorkflowInfo();
        return false;
    }
    return true;
}

// Takes a filename only: "skill script/run" becomes "run.py", while "skill/weekly/run.py" still
// contains a "/" after its prefix is removed and is refused. With no folder to compare, the result
// of the name match is final.
bool ProjectManager::ResolveSkillScriptReference(const std::string& reference, ProjectWorkflowInfo& out,
                                                 std::string& error) {
    std::string key;
    if (!CleanKey(reference, kScriptPrefixes, "Skill script reference is blank.",
                  "Not a Skill script reference.", key, out, error))
        return false;
    if (key.find_first_of("/\\") != std::string::npos) {
        error = "Skill script reference must be a filename, not a nested path.";
        return false;
    }
    if (key.find('.') == std::string::npos) key += ".py";
    if (!EndsWithPy(key)) {
        error = "Skill scripts must be .py files.";
        return false;
    }
    const Infos scripts = ListSkillScripts(0);
    if (scripts.empty()) {
        error = "There are no Python Skill scripts in Corvantis/Skills.";
        return false;
    }
    return MatchNamedScript(scripts, key, "Skill script", out, error);
}
