// The file tools: the inspection tools (file_inspection_tools.cpp) and delete.

#include "tools/files/file_tools.h"

#include <filesystem>
#include <system_error>

#include "app/glyphs.h"
#include "tools/core/resolve_path.h"
#include "tools/core/tool_registry.h"
#include "tools/files/file_inspection_tools.h"

namespace {

const char* const kFileIcon = GLYPH_WASTEBASKET;

// Text that is empty after trimming counts as missing; error is written only on failure.
bool RequireArgs(const std::string& args, std::string& error, const char* message) {
    if (!TrimToolCallText(args).empty()) return true;
    error = message;
    return false;
}

// Removes one file or empty folder inside the write roots of the context.
ToolResult RunDeleteTool(const std::string& args, const ToolContext& context) {
    // The checks run from the path text to the disk: resolve, stay inside a root, spare the roots,
    // then look at the entry. Nothing is removed until all have passed.
    ToolResult result;
    const std::string target = ResolvePath(args, context.working_dir);
    auto fail = [&](const std::string& chip, const std::string& text) {
        result.chips = {chip};
        result.error = text;
        return result;
    };
    if (target.empty()) return fail("error", "delete could not resolve the path: " + TrimToolCallText(args));
    // The project root and the skills folder are optional, so an empty one is skipped rather than
    // compared.
    bool inside = IsPathWithin(target, context.working_dir) ||
                  (!context.project_root.empty() && IsPathWithin(target, context.project_root)) ||
                  (!context.skills_folder.empty() && IsPathWithin(target, context.skills_folder));
    for (const std::string& root : context.granted_write_roots) inside = inside || IsPathWithin(target, root);
    if (!inside) return fail("blocked", "delete is limited to this chat's writable folders: " + target);
    // A root lies within itself and so passes the test above; this loop keeps delete from removing
    // an emptied working folder, project root or skills folder.
    for (const std::string& root : {context.working_dir, context.project_root, context.skills_folder}) {
        // The root goes through ResolvePath too, so that both sides of the comparison have been
        // resolved the same way.
        if (!root.empty() && ResolvePath(root, "/") == target)
            return fail("blocked", "delete does not remove a write root itself: " + target);
    }
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::u8path(target);
    // Does not follow a symbolic link: a link to a full folder is no directory here, and remove
    // takes away the link, not its target.
    const auto status = std::filesystem::symlink_status(path, ec);
    if (ec || !std::filesystem::exists(status)) return fail("error", "Not found: " + target);
    // When the folder cannot be read, is_empty returns false, so the delete is refused then as
    // well.
    if (std::filesystem::is_directory(status) && !std::filesystem::is_empty(path, ec))
        return fail("error", "Directory is not empty: " + target);
    // remove returns false without an error code if the entry has vanished since the check, hence
    // the two conditions and the optional message.
    if (!std::filesystem::remove(path, ec) || ec)
        return fail("error", "Could not delete " + target + (ec ? ": " + ec.message() : std::string()));
    result.chips = {"deleted"};
    result.output = "Deleted " + target;
    return result;
}

}  // namespace

DispatchOutcome ExecuteDeleteTool(const ToolInvocation& call, const ToolContext& context,
                                  const DispatchDeps&) {
    return CompletedToolOutcome(call, kFileIcon, "Delete", "delete " + TrimToolCallText(call.args),
                                RunDeleteTool(call.args, context));
}

bool ValidateDeleteArgs(const std::string& args, std::string& error) {
    return RequireArgs(args, error, "delete requires a path in args");
}
