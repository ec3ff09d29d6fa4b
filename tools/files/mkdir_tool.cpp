/*
 * Creates a directory and the parents it lacks, inside the folders the context allows to be
 * written. RunMkdirTool settles the target and its write root, lets a guard take hold of the path,
 * then walks the missing names downwards, locking one folder before the next is made in it. Its
 * outcomes leave through one closure that appends the elapsed time. ExecuteMkdirTool copies that
 * result into the dispatcher's form, and ValidateMkdirArgs checks the raw argument separately.
 */
#include "tools/files/mkdir_tool.h"

#include <unistd.h>

#include <cerrno>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/fs.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_dispatch.h"
#include "tools/files/file_change_guard.h"
#include "tools/core/system_error_text.h"
#include "tools/core/tool_format.h"
#include "tools/files/write_roots.h"
#include "tools/files/write_store_guard.h"

ToolResult RunMkdirTool(const std::string& args, const ToolContext& context) {
    const int64_t start = SteadyNowNs();
    ToolResult result;
    // Each return below goes through this closure, which keeps the elapsed chip last. An already
    // existing directory is reported through output with an empty error, so callers can tell it
    // from a failure.
    auto finish = [&](std::vector<std::string> chips, const std::string& error,
                      const std::string& output = "") {
        result.chips = std::move(chips);
        result.chips.push_back(FormatElapsedChip(start));
        result.error = error;
        result.output = output;
        return result;
    };

    const std::string path = TrimAsciiBlanks(args);
    if (path.empty()) return finish({"failed"}, "mkdir requires a directory path in <args>.");
    if (context.workingDir.empty()) return finish({"blocked"}, "No working directory set; refuse to create.");
    const std::string target = ResolveWriteTarget(path, context);
    if (target.empty()) return finish({"failed"}, "Could not resolve path: " + path);
    if (!IsWithinWriteRoots(target, context))
        return finish({"blocked"},
                      WriteRootRefusal("Refuses to create directories outside the allowed write roots.",
                                       target, context));
    // A missing root is made too, but not what lies above it.
    const std::string root = FindWriteRoot(target, context);
    const std::string aboveRoot = ParentDirectory(root);
    // With a root of /a/b, a missing /a/b is accepted as long as /a exists; if /a is missing too,
    // the call stops here before anything is created.
    if (!platform::PathExists(root) && !aboveRoot.empty() && !platform::PathExists(aboveRoot))
        return finish({"failed"},
                      "A missing parent directory is outside the granted write roots: " + aboveRoot);

    NativeFileChangeGuard guard;
    if (!guard.Begin(target, root, true)) return finish({"blocked"}, guard.Message());
    // The target itself can exist only when no parent is missing, so its identity is looked at in
    // that case alone.
    if (guard.MissingFolders().empty()) {
        const platform::EntryIdentity& entry = guard.TargetInfo();
        if (entry.exists && entry.isDirectory)
            return finish({"exists"}, "", "Directory already exists: " + target + "\n");
        if (entry.exists) return finish({"failed"}, "A file already exists at this path: " + target);
    }
    // Order matters: parents first, the target's own name last, because each folder is created
    // inside the one before it.
    std::vector<std::string> names = guard.MissingFolders();
    names.push_back(guard.Leaf());
    // All names are checked before the first folder is made, so a bad name deep in the path leaves
    // no half-built chain behind.
    for (const std::string& name : names) {
        std::string suggestion;
        if (!IsSafeLeafName(name, &suggestion))
            return finish({"blocked"}, "Directory name '" + name +
                                           "' has characters or a shape that aren't safe on Windows.");
    }

    // The last moment before the first folder is made.
    guard.CloseTargetHandle();
    int created = 0;
    for (const std::string& name : names) {
        // The held folder is asked for again on each pass, since locking the previous name is what
        // moves the walk one level down.
        const std::string folder = JoinPath(guard.DeepestHeldPath(), name);
        if (!IsWithinWriteRoots(folder, context))
            return finish({"blocked"},
                          "A missing parent directory is outside the granted write roots: " + folder);
        if (WouldChangeStore(context, guard.DeepestHeldFd(), name))
            return finish({"blocked"}, StoreChangeRefusal("mkdir"));
        int err = 0;
        const bool made = platform::MakeDirectoryAt(guard.DeepestHeldFd(), name, 0777, &err);
        // EEXIST is not a failure here: someone else may have made the entry since the guard
        // looked, and the lock below decides whether it is usable. Folders made in earlier passes
        // stay in place when a later one fails.
        if (!made && err != EEXIST)
            return finish({"failed"}, "mkdir failed for " + folder + " (" + DescribeSystemError(err) + ").");
        if (made) guard.SyncHeldFolder();  // the new entry is durable in its folder
        // Made by us, or by someone else in between: either way it must be a
        // real folder, which holding it proves.
        if (!guard.LockCreatedDirectory(name)) {
            if (!made && guard.LastError() == ENOTDIR)
                return finish({"failed"}, "A file appeared where a directory is needed: " + folder);
            return finish({"blocked"}, guard.Message());
        }
        // Counts only folders this call made; one that appeared in between is used but not
        // claimed.
        if (made) ++created;
    }
    if (created == 0) return finish({"exists"}, "", "Directory already exists: " + target + "\n");
    std::string output = "Created directory " + target;
    // The target is not an intermediate folder, hence the minus one: creating a, b and c for a/b/c
    // gives 3 and reports "2 intermediate directories", while 2 gives "1 intermediate directory".
    if (created > 1)
        output += " (including " + std::to_string(created - 1) + " intermediate director" +
                  (created - 1 == 1 ? "y" : "ies") + ")";
    return finish({"created"}, "", output + "\n");
}

DispatchOutcome ExecuteMkdirTool(const ToolInvocation& call, const ToolContext& context,
                                 const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "mkdir", "Mkdir");
    outcome.result.icon = GLYPH_HEAVY_PLUS;  // set after the registry's, so it always wins
    const std::string path = TrimAsciiBlanks(call.args);
    outcome.result.commandEcho = path.empty() ? "/mkdir" : "/mkdir " + path;
    // The raw arguments go in because RunMkdirTool trims and checks for emptiness itself, and so
    // does not depend on validation having run first.
    const ToolResult body = RunMkdirTool(call.args, context);
    outcome.result.chips = body.chips;
    outcome.result.body = body.output;
    outcome.result.error = body.error;
    outcome.result.detail = body.detail;
    return outcome;
}

bool ValidateMkdirArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "mkdir requires a directory path in args");
}
