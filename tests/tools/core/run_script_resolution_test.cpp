// Which file a python_run_script reference runs, or the sentence that tells
// the model why none does.

#include "tools/core/run_script_resolution.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/tools/core/script_lanes_fixture.h"

namespace {

// Sends script references through ResolvePythonRunScriptArguments against a real temporary tree
// and checks the file chosen or the exact refusal. Each test builds a ScriptLaneTree, writes the
// files its rows rely on and calls Resolve, which gathers the return value and the three outputs
// in a Resolved. The tests cover refusals, then the forms that reach each lane, then the order in
// which lanes are tried for a bare name. Success must leave the error empty, and a refusal must
// leave path and name empty.
struct Resolved {
    bool ok = false;
    std::string path, name, error;
};

// An empty project path stands for no active project, even though the tree still has the project
// folder on disk.
Resolved Resolve(const cvtest::ScriptLaneTree& tree, const std::string& reference, bool withProject) {
    Resolved r;
    // Set beforehand so that an output the call forgets to write shows up as "stale". Unlike
    // ValidateRunScriptTarget, this call has to clear the error on success.
    r.path = r.name = r.error = "stale";
    r.ok =
        ResolvePythonRunScriptArguments(reference, tree.workspace, withProject ? tree.project : std::string(),
                                        tree.Lookups(), r.path, r.name, r.error);
    return r;
}

// The sentence repeats the name as the reference spelled it, so the "Python_Health.py" row writes
// its text out instead of using this constant.
const std::string kReserved =
    "Reserved Python helper filename: python_health.py. Built-in helpers are run through their tool names, "
    "not through python_run_script.";
// Longer than the sentence ValidateRunScriptTarget gives for the same "report.txt", so the two
// expected texts are not interchangeable.
const std::string kLaneRule =
    "python_run_script only runs .py files from the conversation Scripts folder, the active project "
    "Workflows folder, or the Corvantis Skills folder. Use the bare filename (e.g. report.py), or pin a lane "
    "with Scripts\\name.py, Workflows\\name.py (active project), or Skills\\name.py.";

}  // namespace

TEST(ResolvePythonRunScriptArguments, RefusedReferencesGetTheirSentence) {
    cvtest::ScriptLaneTree tree;
    // Present so that the last row is refused for the spelling of its folder while the real
    // Scripts folder does hold a report.py.
    cvtest::WriteFile(tree.scripts + "/report.py", "print(1)\n");
    cvtest::WriteFile(tree.skills + "/beta/SKILL.md", "# beta\n");
    // Only beta holds s.py, while alpha has just its contract. A request for "Skills\alpha\s.py"
    // therefore finds beta's copy and must be refused, with the place it was found in the
    // sentence.
    cvtest::WriteFile(tree.skills + "/beta/s.py", "print(1)\n");
    tree.Skill("alpha");
    // Two Workspace files for two sentences: loose.py is asked for by bare name, draft.py by
    // absolute path.
    cvtest::WriteFile(tree.workspace + "/loose.py", "print(1)\n");
    cvtest::WriteFile(tree.workspace + "/draft.py", "print(1)\n");
    // A pipe has a directory entry but is not a regular file, so it must be reported as not found.
    // If it could not be made, the row would pass merely because nothing was there.
    ASSERT_EQ(::mkfifo((tree.scripts + "/pipe.py").c_str(), 0600), 0);
    // The sentences name the full path that was tried, with the extension added: "zzz_missing" is
    // reported as this prefix plus "zzz_missing.py".
    const std::string checked = tree.scripts + "/";
    const struct {
        std::string reference;
        bool withProject;
        // No python_health.py exists in the tree, so the rows for it show that a reserved name is
        // refused as such and not as a missing file. "Skills/beta/python_health" shows that this
        // holds without the extension too.
        std::string error;
    } cases[] = {
        {"  \r\n", true, "python_run_script requires a script filename or script path."},
        {"Scripts/a/b.py", true,
         "python_run_script Scripts\\... takes one filename (Scripts\\<script>.py) \xE2\x80\x94 the "
         "conversation "
         "Scripts folder is flat. For a script elsewhere on disk, pass its absolute path."},
        {"Scripts\\a.txt", true, "python_run_script Scripts\\... paths must point to a .py file."},
        {"scripts/", true, "python_run_script Scripts\\... path must include a script filename."},
        {"Scripts/pipe.py", true, "Python script not found in the conversation Scripts folder: pipe.py"},
        {"Workflows\\x.py", false, "python_run_script Workflows\\... paths require an active project."},
        {"project/workflows/c:x.py", true,
         "python_run_script Workflows\\... does not accept drive-letter paths. Use Workflows\\<script>.py, "
         "Workflows\\<folder>\\<script>.py, or the script's absolute path."},
        {"Workflows/sub/", true, "python_run_script Workflows\\... path must end in a script filename."},
        {"Workflows/a..b.py", true, "Unsafe Python workflow script filename: a..b.py"},
        {"Skills\\alpha\\s.py", true,
         "Skill script s.py resolved outside the requested Skills\\alpha\\ folder (found: " + tree.skills +
             "/beta/s.py). Use the bare form Skills\\s.py or the script's absolute path."},
        {"Skills/alpha/", true,
         "python_run_script Skills\\... path must end in a script filename, e.g. "
         "Skills\\<skill>\\<script>.py."},
        {"Skills/nothing_like_it.py", true, "No matching Skill script found: nothing_like_it.py"},
        {"Scripts/python_health.py", true, kReserved},
        {"Workflows/Python_Health.py", true,
         "Reserved Python helper filename: Python_Health.py. Built-in helpers are run through their tool "
         "names, "
         "not through python_run_script."},
        {"Skills/beta/python_health", true, kReserved},
        {tree.scripts + "/python_health.py", true, kReserved},
        {"python_health", true,
         kReserved + " Use a project-specific filename such as custom_python_health.py for user scripts."},
        {tree.workspace + "/draft.py", true,
         "Python script exists in the conversation Workspace, but python_run_script does not run Workspace "
         "files created by write/overwrite_file. Recreate the runnable script with python_create_script, "
         "then "
         "run python_run_script with that script filename. Workspace path: " +
             tree.workspace + "/draft.py"},
        {"loose.py", true,
         "Python script not found in runnable script lanes. A file named loose.py exists in the conversation "
         "Workspace, but python_run_script does not run Workspace files created by write/overwrite_file. "
         "Recreate the runnable script with python_create_script loose.py, then run python_run_script with "
         "that filename. Workspace path: " +
             tree.workspace + "/loose.py. Conversation Scripts path checked: " + checked + "loose.py"},
        {"zzz_missing", true,
         "Python script not found in this conversation's Scripts folder, the active project Workflows "
         "folder, "
         "or the Corvantis Skills folder. Conversation Scripts path checked: " +
             checked + "zzz_missing.py"},
        {"report.txt", true, kLaneRule},
        {"a..b.py", true, "Unsafe Python script filename: a..b.py"},
        {"C:\\data\\tool.py", true, "Could not resolve Python script path: C:\\data\\tool.py"},
        {"C:\\data\\tool", true, "python_run_script path arguments must point to a .py file."},
        {tree.scripts + "/gone.py", true, "Python script not found at: " + tree.scripts + "/gone.py"},
        // Folder names compare exactly: "scripts" is not the Scripts lane.
        {tree.conversation + "/scripts/report.py", true, kLaneRule},
    };
    for (const auto& c : cases) {
        const Resolved r = Resolve(tree, c.reference, c.withProject);
        EXPECT_FALSE(r.ok) << c.reference;
        EXPECT_EQ(r.error, c.error) << c.reference;
        // Must be empty even where a file was found and turned down, as with beta's s.py and
        // draft.py, so no refused path reaches the caller.
        EXPECT_EQ(r.path, "") << c.reference;
        EXPECT_EQ(r.name, "") << c.reference;
    }
}

TEST(ResolvePythonRunScriptArguments, EachLaneFormNamesItsFile) {
    cvtest::ScriptLaneTree tree;
    // Each lane gets a file name of its own, so a row can succeed only through the lane it is
    // meant for.
    cvtest::WriteFile(tree.scripts + "/report.py", "print(1)\n");
    cvtest::WriteFile(tree.workflows + "/flow.py", "print(1)\n");
    const std::string skill = tree.Skill("beta");
    cvtest::WriteFile(skill + "/s.py", "print(1)\n");
    const struct {
        // A relative path starts from the Workspace folder, so "../Scripts/report.py" climbs to
        // the conversation and down into its Scripts folder.
        std::string reference;
        std::string path;
    } cases[] = {
        {"Scripts/report.py", tree.scripts + "/report.py"},
        {" SCRIPTS\\report ", tree.scripts + "/report.py"},
        {"report", tree.scripts + "/report.py"},
        {tree.scripts + "/report.py", tree.scripts + "/report.py"},
        {"../Scripts/report.py", tree.scripts + "/report.py"},
        {"workflows\\flow", tree.workflows + "/flow.py"},
        {"Project/Workflows/flow.py", tree.workflows + "/flow.py"},
        {tree.workflows + "/flow.py", tree.workflows + "/flow.py"},
        {"Skills/beta/s.py", skill + "/s.py"},
        {"skills\\s", skill + "/s.py"},
        {skill + "/s.py", skill + "/s.py"},
    };
    for (const auto& c : cases) {
        const Resolved r = Resolve(tree, c.reference, true);
        EXPECT_TRUE(r.ok) << c.reference << ": " << r.error;
        EXPECT_EQ(r.path, c.path) << c.reference;
        // The name is whatever follows the last slash of the resolved path, so the reference
        // "report" yields "report.py" with its extension.
        EXPECT_EQ(r.name, c.path.substr(c.path.rfind('/') + 1)) << c.reference;
        EXPECT_EQ(r.error, "") << c.reference;
    }
}

TEST(ResolvePythonRunScriptArguments, ABareNameTakesTheFirstLaneThatHasIt) {
    cvtest::ScriptLaneTree tree;
    const std::string inScripts = tree.scripts + "/report.py";
    const std::string inWorkflows = tree.workflows + "/report.py";
    const std::string inSkill = tree.Skill("beta") + "/report.py";
    for (const std::string& path : {inScripts, inWorkflows, inSkill}) cvtest::WriteFile(path, "print(1)\n");
    // Each pass removes the file it has just found, which makes the next lane the first with a
    // match: Scripts, then Workflows, then the Skill. The list must stay in search order.
    for (const std::string& expected : {inScripts, inWorkflows, inSkill}) {
        const Resolved r = Resolve(tree, "report", true);
        EXPECT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.path, expected);
        // A file left behind would win the next pass again and make that failure misleading, so
        // the test stops here.
        ASSERT_EQ(::unlink(expected.c_str()), 0);
    }
    // All three copies are gone by now, so even with a project nothing is left to find.
    EXPECT_FALSE(Resolve(tree, "report", true).ok);
    // Without a project the Workflows lane is never searched.
    cvtest::WriteFile(inWorkflows, "print(1)\n");
    EXPECT_FALSE(Resolve(tree, "report", false).ok);
}
