/*
 * Removes one file or one empty folder after a chain of refusals, and shapes the result for the
 * dispatcher. ExecuteDeleteTool hands the raw arguments to RunDeleteTool, which resolves the path,
 * tests it against the write roots and then works through a NativeFileChangeGuard. The order
 * matters: the guard must have begun before its target info, parent descriptor and leaf name are
 * used, the target is verified again right before removal, and its handle is closed before the
 * unlink. The removal goes by parent descriptor and leaf name, not by the full path.
 */
#include "tools/files/delete_tool.h"

#include <cerrno>
#include <utility>

#include "app/glyphs.h"
#include "app/path_helpers.h"
#include "platform/dir_reader.h"
#include "tools/core/tool_context.h"
#include "tools/core/tool_dispatch.h"
#include "tools/files/file_change_guard.h"
#include "tools/core/system_error_text.h"
#include "tools/files/file_kind.h"
#include "tools/core/tool_format.h"
#include "tools/files/write_roots.h"
#include "tools/files/write_store_guard.h"

namespace {

// Stops at one character, so the root "/" stays as it is.
std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

}  // namespace

// Trailing slashes are dropped so that "/work/" is still recognised as the working folder "/work"
// by the refusals that rely on this. An empty path equals nothing, not even another empty path.
bool IsSamePath(const std::string& a, const std::string& b) {
    return !a.empty() && !b.empty() &&
           WithoutTrailingSlashes(PathKey(a)) == WithoutTrailingSlashes(PathKey(b));
}

// The result serves the "not empty" message. A 0 for a folder that could not be opened does no
// harm, because the later rmdir itself fails on a folder with entries.
int CountDirectoryEntries(int dirFd, const std::string& name) {
    int err = 0;
    platform::UniqueFd folder = platform::OpenChildDirectory(dirFd, name, &err);
    if (!folder) return 0;
    platform::DirReader listing(std::move(folder));
    platform::DirEntry entry;
    int count = 0;
    while (count < 16 && listing.Next(&entry)) ++count;
    return count;
}

ToolResult RunDeleteTool(const std::string& args, const ToolContext& context) {
    const int64_t start = SteadyNowNs();
    ToolResult result;
    // Ends the refusals and failures: the elapsed time becomes the last chip and a copy of the
    // result is returned. The two success paths fill the result themselves, since they set output
    // and no error.
    auto finish = [&](std::vector<std::string> chips, const std::string& error) {
        result.chips = std::move(chips);
        result.chips.push_back(FormatElapsedChip(start));
        result.error = error;
        return result;
    };

    const std::string path = TrimAsciiBlanks(args);
    if (path.empty()) return finish({"failed"}, "delete requires a path in <args>.");
    // Required even when the given path is absolute.
    if (context.workingDir.empty()) return finish({"blocked"}, "No working directory set; refuse to delete.");
    const std::string target = ResolveWriteTarget(path, context);
    if (target.empty()) return finish({"failed"}, "Could not resolve path: " + path);
    // Our own root test, whatever the approval card decided.
    if (!IsWithinWriteRoots(target, context))
        return finish({"blocked"}, WriteRootRefusal("Refuses to delete outside the allowed write roots.",
                                                    target, context));

    NativeFileChangeGuard guard;
    if (!guard.Begin(target, FindWriteRoot(target, context), false))
        return finish({"blocked"}, guard.Message());
    const platform::EntryIdentity& entry = guard.TargetInfo();
    // This and the following refusals come before the existence test, so a forbidden path is
    // reported as blocked even when nothing is there.
    if (IsSamePath(target, context.workingDir))
        return finish({"blocked"}, "Refuses to delete the working directory itself: " + target);
    if (!context.projectRoot.empty() && IsSamePath(target, context.projectRoot))
        return finish({"blocked"}, "Refuses to delete the active project root itself: " + target);
    for (const std::string& root : context.grantedWriteRoots) {
        // Only an existing folder is refused here; a granted path that is a single file passes
        // this test and can be deleted.
        if (!root.empty() && IsSamePath(target, root) && entry.exists && entry.isDirectory)
            return finish({"blocked"}, "Refuses to delete a chat-granted write root itself: " + target);
    }
    // Asked with the held parent folder and the leaf name, the same pair the unlink uses, so the
    // test and the removal concern the same entry.
    if (WouldChangeStore(context, guard.ParentFd(), guard.Leaf()))
        return finish({"blocked"}, StoreChangeRefusal("delete"));
    std::string suggestion;
    if (!IsSafeLeafName(guard.Leaf(), &suggestion))
        return finish({"blocked"},
                      "Filename '" + guard.Leaf() +
                          "' has characters or a shape that aren't safe on Windows; refuse to operate "
                          "on it.");
    if (!entry.exists) return finish({"not found"}, "Path does not exist: " + target);

    if (!entry.isDirectory) {
        // Only files are judged by kind; a folder skips this test whatever its name looks like.
        if (ClassifyFileKind(target) == FileKind::Executable)
            return finish(
                {"blocked"},
                "Refuses to delete files with executable or scriptable extensions. If the user wants this, "
                "they can delete the file manually.");
        // Kept for the chip and the message after the file is gone. A size of 0 leaves the size
        // out of both, giving "Deleted file: ...".
        const uint64_t size = entry.size;
        // Time has passed since the guard began, so a target changed meanwhile ends as a conflict
        // instead of being deleted.
        if (!guard.VerifyTargetUnchanged(nullptr)) return finish({"conflict"}, guard.Message());
        guard.CloseTargetHandle();
        int err = 0;
        if (!platform::UnlinkAt(guard.ParentFd(), guard.Leaf(), false, &err))
            return finish({"failed"}, SystemErrorSentence("unlink failed", err));
        guard.SyncHeldFolder();
        result.chips = {"deleted"};
        if (size > 0) result.chips.push_back(FormatByteSize(size));
        result.chips.push_back(FormatElapsedChip(start));
        result.output = "Deleted " + (size > 0 ? FormatByteSize(size) + " file: " : std::string("file: ")) +
                        target + "\n";
        return result;
    }

    const int entries = CountDirectoryEntries(guard.ParentFd(), guard.Leaf());
    // A count of 1 gives "1 entry", 5 gives "5 entries", and 16, where counting stops, gives "16+
    // entries".
    if (entries > 0)
        return finish(
            {"not empty",
             std::to_string(entries) + (entries >= 16 ? "+" : "") + (entries == 1 ? " entry" : " entries")},
            "Directory is not empty: " + target +
                ".\nDelete its contents first (one ls + one delete per entry), then retry deleting the "
                "directory.");
    if (!guard.VerifyTargetUnchanged(nullptr)) return finish({"conflict"}, guard.Message());
    guard.CloseTargetHandle();
    int err = 0;
    if (!platform::UnlinkAt(guard.ParentFd(), guard.Leaf(), true, &err)) {
        // Something can appear in the folder after the count above. rmdir then refuses, and POSIX
        // allows either of these two codes for it.
        if (err == ENOTEMPTY || err == EEXIST)
            return finish({"not empty"}, "Directory became non-empty during the operation: " + target);
        return finish({"failed"}, SystemErrorSentence("rmdir failed", err));
    }
    guard.SyncHeldFolder();
    result.chips = {"deleted", "directory", FormatElapsedChip(start)};
    result.output = "Deleted directory: " + target + "\n";
    return result;
}

DispatchOutcome ExecuteDeleteTool(const ToolInvocation& call, const ToolContext& context,
                                  const DispatchDeps&) {
    DispatchOutcome outcome = MakeCompletedToolOutcome(call, "delete", "Delete");
    if (outcome.result.icon.empty()) outcome.result.icon = GLYPH_WASTEBASKET;
    const std::string path = TrimAsciiBlanks(call.args);
    // The echo shows the trimmed path; RunDeleteTool gets the untrimmed arguments and trims them
    // itself.
    outcome.result.commandEcho = path.empty() ? "/delete" : "/delete " + path;
    const ToolResult body = RunDeleteTool(call.args, context);
    // Copied field by field, so the icon and the command echo set above are kept.
    outcome.result.chips = body.chips;
    outcome.result.body = body.output;
    outcome.result.error = body.error;
    outcome.result.detail = body.detail;
    return outcome;
}

bool ValidateDeleteArgs(const std::string& args, std::string& error) {
    // Checks only that some text remains after trimming; resolving the path and the root tests are
    // left to RunDeleteTool. On success, error is left untouched.
    if (!TrimToolCallText(args).empty()) return true;
    error = "delete requires a path in args";
    return false;
}
